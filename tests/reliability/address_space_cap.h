// Running a test body under a cap on the address space (RLIMIT_AS). AddressSanitizer,
// ThreadSanitizer, valgrind and an emulator running a cross build (qemu-user, which shares the
// process with the program it runs) reserve address space of their own far beyond any cap, so under
// them such tests are skipped.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOBREMAK_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOBREMAK_SHADOW_MEMORY 1
#endif
#endif

namespace capped {

inline bool underValgrind()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("vgpreload") != std::string::npos) {
            return true;
        }
    }
    return false;
}

#ifdef TOBREMAK_SHADOW_MEMORY
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif

// Set by the build when the tests run under an emulator (a cross build).
#ifdef TOBREMAK_EMULATED
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// The bytes of address space the process uses now.
inline std::size_t addressSpaceInUse()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace capped

// Skips the calling test where a cap on the address space cannot work.
#define SKIP_WITHOUT_REAL_ADDRESS_SPACE()                                                          \
    do {                                                                                           \
        if (capped::kShadowMemory) {                                                               \
            GTEST_SKIP()                                                                           \
                << "the sanitizer's shadow memory does not fit under an address-space cap";        \
        }                                                                                          \
        if (capped::underValgrind()) {                                                             \
            GTEST_SKIP() << "valgrind manages the address space itself";                           \
        }                                                                                          \
        if (capped::kEmulated) {                                                                   \
            GTEST_SKIP() << "the emulator's own memory counts against the cap";                    \
        }                                                                                          \
    } while (0)
