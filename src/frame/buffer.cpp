// The library's sample allocator. It sits in an object of its own so that a test build can link an
// allocator that fails on demand in its place.
#include "frame/buffer.h"

#include <cstdlib>

namespace tobremak {

double *allocateSamples(int count)
{
    return static_cast<double *>(std::calloc(static_cast<std::size_t>(count), sizeof(double)));
}

void freeSamples(double *buffer)
{
    std::free(buffer);
}

} // namespace tobremak
