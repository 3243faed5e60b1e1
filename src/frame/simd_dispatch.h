// Every fast kernel compiled for each instruction-set level of the architecture from one template,
// and the choice of one of them per call.
//
// A kernel is a class with
//
//     using Function = R(A...);
//     static constexpr SimdLevel kWidest = ...;
//     template <SimdLevel level> [[gnu::always_inline]] static R run(A...);
//
// dispatchSimd<Kernel>(args...) calls Kernel's entry for the active level. Each entry is a function
// compiled for its level's instruction set, with run<level> and the always_inline templates under
// it inlined into it, so the whole body is compiled for that level. kWidest is the widest level
// with code of its own; the levels above it run kWidest's entry (the kernel says why: its vectors
// gain nothing from wider registers). Every level of the architecture has an entry in every table.
#pragma once

#include "frame/simd_level.h"
#include "frame/simd_vectors.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tobremak {

// Doubles in one vector at `level`; its vector type.
constexpr int simdLanes(SimdLevel level)
{
    switch (level) {
    case SimdLevel::scalar:
        return 1;
#if defined(__x86_64__)
    case SimdLevel::sse2:
        return 2;
    case SimdLevel::avx2:
        return 4;
    case SimdLevel::avx512:
        return 8;
#elif defined(__aarch64__)
    case SimdLevel::neon:
        return 2;
#endif
    }
    return 1;
}

namespace simd {

template <int lanes> struct VectorOfLanes;
template <> struct VectorOfLanes<1> {
    using Type = double;
};
template <> struct VectorOfLanes<2> {
    using Type = Vector2;
};
template <> struct VectorOfLanes<4> {
    using Type = Vector4;
};
template <> struct VectorOfLanes<8> {
    using Type = Vector8;
};

} // namespace simd

// The widest level whose vectors hold at most `lanes` doubles.
constexpr SimdLevel widestSimdLevelUpTo(int lanes)
{
    SimdLevel widest = SimdLevel::scalar;
    for (SimdLevel level : kSimdLevels) {
        if (simdLanes(level) <= lanes) {
            widest = level;
        }
    }
    return widest;
}

template <SimdLevel level> using SimdVector = typename simd::VectorOfLanes<simdLanes(level)>::Type;

// One kernel's entries, indexed by level.
template <class Function> struct SimdKernels {
    Function *byLevel[kSimdLevelCount];
};

// The entry for the active level. A kernel calls this once per call, so a call runs one level from
// start to end.
template <class Function> Function *selectSimdKernel(const SimdKernels<Function> &kernels)
{
    return kernels.byLevel[static_cast<int>(activeSimdLevel())];
}

namespace simd {

// The entry functions of one kernel, one per level. The attributes name the instruction sets; the
// x86-64 baseline (SSE2) and the AArch64 baseline (Advanced SIMD) need none.
template <class Kernel, class Function> struct Entries;

template <class Kernel, class R, class... A> struct Entries<Kernel, R(A...)> {
    static R scalar(A... a) { return Kernel::template run<SimdLevel::scalar>(a...); }
#if defined(__x86_64__)
    static R sse2(A... a)
    {
        return Kernel::template run<SimdLevel::sse2>(a...);
    }
    [[gnu::target("avx2")]] static R avx2(A... a)
    {
        return Kernel::template run<SimdLevel::avx2>(a...);
    }
    [[gnu::target("avx512f")]] static R avx512(A... a)
    {
        return Kernel::template run<SimdLevel::avx512>(a...);
    }
#elif defined(__aarch64__)
    static R neon(A... a)
    {
        return Kernel::template run<SimdLevel::neon>(a...);
    }
#endif
};

// The entry that runs `level`: its own, or kWidest's above kWidest.
template <class Kernel, SimdLevel level> constexpr typename Kernel::Function *entryFor()
{
    using E = Entries<Kernel, typename Kernel::Function>;
    constexpr SimdLevel used =
        static_cast<int>(level) > static_cast<int>(Kernel::kWidest) ? Kernel::kWidest : level;
    if constexpr (used == SimdLevel::scalar) {
        return &E::scalar;
    }
#if defined(__x86_64__)
    else if constexpr (used == SimdLevel::sse2) {
        return &E::sse2;
    } else if constexpr (used == SimdLevel::avx2) {
        return &E::avx2;
    } else {
        return &E::avx512;
    }
#elif defined(__aarch64__)
    else {
        return &E::neon;
    }
#endif
}

template <class Kernel, int... levels>
constexpr SimdKernels<typename Kernel::Function> tableOf(std::integer_sequence<int, levels...>)
{
    return {{entryFor<Kernel, static_cast<SimdLevel>(levels)>()...}};
}

} // namespace simd

// Kernel's table, every level of the architecture filled.
template <class Kernel>
constexpr SimdKernels<typename Kernel::Function>
    kSimdKernelsOf = simd::tableOf<Kernel>(std::make_integer_sequence<int, kSimdLevelCount>{});

// Runs Kernel at the active level.
template <class Kernel, class... A> [[gnu::always_inline]] inline auto dispatchSimd(A &&...a)
{
    return selectSimdKernel(kSimdKernelsOf<Kernel>)(std::forward<A>(a)...);
}

// True when the count doubles from a and the count doubles from b share memory (a block shares
// memory with itself). Vector code that reads ahead of what it writes needs blocks apart or equal.
inline bool blocksOverlap(const double *a, const double *b, std::ptrdiff_t count)
{
    if (count <= 0) {
        return false;
    }
    const auto aStart = reinterpret_cast<std::uintptr_t>(a);
    const auto bStart = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = sizeof(double) * static_cast<std::uintptr_t>(count);
    return aStart < bStart + bytes && bStart < aStart + bytes;
}

} // namespace tobremak
