// The instruction-set levels the library's fast kernels are compiled for, the level this processor
// runs, and the one selector through which every kernel picks its implementation.
#pragma once

namespace tobremak {

// Slowest first. scalar runs a kernel's vector code one lane wide; sse2 is the x86-64 baseline.
enum class SimdLevel { scalar, sse2, avx2, avx512 };

// The fastest level this processor and its operating system run, detected once per process.
SimdLevel supportedSimdLevel();

// "scalar", "sse2", "avx2" or "avx512".
const char *simdLevelName(SimdLevel level);

// The level the kernels run now. The library's own definition (simd_active.cpp) is the supported
// level; it sits in an object of its own so that a test build can link a definition that forces a
// lower one in its place.
SimdLevel activeSimdLevel();

// One kernel's implementations, one per level; a level the build has no code for is null (on
// x86-64 every level is present, elsewhere only scalar). scalar is never null.
template <class Function> struct SimdKernels {
    Function *scalar;
    Function *sse2;
    Function *avx2;
    Function *avx512;
};

// The implementation for the active level. A kernel calls this once per call, so a call runs one
// level from start to end. A level the kernel lacks falls back to the next lower one it has.
template <class Function> Function *selectSimdKernel(const SimdKernels<Function> &kernels)
{
    switch (activeSimdLevel()) {
    case SimdLevel::avx512:
        if (kernels.avx512 != nullptr) {
            return kernels.avx512;
        }
        [[fallthrough]];
    case SimdLevel::avx2:
        if (kernels.avx2 != nullptr) {
            return kernels.avx2;
        }
        [[fallthrough]];
    case SimdLevel::sse2:
        if (kernels.sse2 != nullptr) {
            return kernels.sse2;
        }
        [[fallthrough]];
    case SimdLevel::scalar:
        break;
    }
    return kernels.scalar;
}

} // namespace tobremak
