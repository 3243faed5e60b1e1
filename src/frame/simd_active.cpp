// The level the library's kernels run: always the supported one. Tests and the benchmark link
// their own definition of activeSimdLevel, which can force a lower level, instead of this object.
#include "frame/simd_level.h"

namespace tobremak {

SimdLevel activeSimdLevel()
{
    return supportedSimdLevel();
}

} // namespace tobremak
