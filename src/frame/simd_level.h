// The instruction-set levels the library's fast kernels are compiled for, the level this processor
// runs, and the level the kernels run now.
#pragma once

namespace tobremak {

// The levels of this architecture, slowest first. scalar runs a kernel's vector code one lane wide
// and exists everywhere; sse2 is the x86-64 baseline, neon (Advanced SIMD, two doubles a vector)
// the AArch64 one.
#if defined(__x86_64__)
enum class SimdLevel { scalar, sse2, avx2, avx512 };
inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2,
                                            SimdLevel::avx512};
#elif defined(__aarch64__)
enum class SimdLevel { scalar, neon };
inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::scalar, SimdLevel::neon};
#else
enum class SimdLevel { scalar };
inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::scalar};
#endif

inline constexpr int kSimdLevelCount = static_cast<int>(sizeof kSimdLevels / sizeof kSimdLevels[0]);

inline constexpr SimdLevel kWidestSimdLevel = kSimdLevels[kSimdLevelCount - 1];

// The fastest level this processor and its operating system run, detected once per process.
SimdLevel supportedSimdLevel();

// "scalar", "sse2", "avx2", "avx512" or "neon".
const char *simdLevelName(SimdLevel level);

// The level the kernels run now. The library's own definition (simd_active.cpp) is the supported
// level; it sits in an object of its own so that a test build can link a definition that forces a
// lower one in its place.
SimdLevel activeSimdLevel();

} // namespace tobremak
