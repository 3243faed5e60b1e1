// Replaces the allocation functions of the whole test program with counting wrappers around glibc's
// own allocator (__libc_malloc and relatives). operator new and the C++ runtime allocate through
// malloc, so they are counted too. Only built without sanitizers, which replace these functions
// themselves.
#include "allocation_counter.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *block);
}

namespace {

// Plain thread-locals of the program itself live in static TLS: reading them allocates nothing.
thread_local bool counting = false;
thread_local long counted = 0;

void count()
{
    if (counting) {
        ++counted;
    }
}

} // namespace

namespace allocations {

void startCounting()
{
    counted = 0;
    counting = true;
}

long stopCounting()
{
    counting = false;
    return counted;
}

} // namespace allocations

extern "C" {

void *malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}

void *calloc(std::size_t count_, std::size_t size)
{
    count();
    return __libc_calloc(count_, size);
}

void *realloc(void *block, std::size_t size)
{
    count();
    return __libc_realloc(block, size);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **result, std::size_t alignment, std::size_t size)
{
    count();
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void *block = __libc_memalign(alignment, size);
    if (block == nullptr && size != 0) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}

void free(void *block)
{
    __libc_free(block);
}

} // extern "C"
