// The vector types of the fast kernels and their loads and stores. The kernels use the compiler's
// generic vector types, so one template compiles to every instruction-set level; a product and a
// sum on them are two separate, correctly rounded operations (the build never contracts them into
// fused multiply-adds).
#pragma once

#include <cstdint>
#include <cstring>

namespace tobremak::simd {

// Doubles, two, four and eight lanes; double itself is the one-lane vector.
using Vector2 = double __attribute__((vector_size(16)));
using Vector4 = double __attribute__((vector_size(32)));
using Vector8 = double __attribute__((vector_size(64)));

// 32-bit words, unsigned and signed, eight and sixteen lanes.
using Words8 = std::uint32_t __attribute__((vector_size(32)));
using Words16 = std::uint32_t __attribute__((vector_size(64)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));
using Ints16 = std::int32_t __attribute__((vector_size(64)));

template <class V> constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

// Unaligned loads and stores of `lanes` consecutive doubles. Vectors are passed by reference: a
// vector returned by value from a function compiled for a narrower instruction set would change the
// calling convention.
template <class V> [[gnu::always_inline]] inline void load(V &v, const double *p)
{
    std::memcpy(&v, p, sizeof v);
}

template <class V> [[gnu::always_inline]] inline void store(double *p, const V &v)
{
    std::memcpy(p, &v, sizeof v);
}

// Every lane set to x.
template <class V> [[gnu::always_inline]] inline void broadcast(V &v, double x)
{
    double lanes[kLanes<V>];
    for (double &lane : lanes) {
        lane = x;
    }
    load(v, lanes);
}

// The lanes in reverse order; the one-lane vector stays as it is.
[[gnu::always_inline]] inline void reverseLanes(double &) {}

[[gnu::always_inline]] inline void reverseLanes(Vector2 &v)
{
    v = __builtin_shufflevector(v, v, 1, 0);
}

[[gnu::always_inline]] inline void reverseLanes(Vector4 &v)
{
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

[[gnu::always_inline]] inline void reverseLanes(Vector8 &v)
{
    v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

} // namespace tobremak::simd
