// Lane helpers of the Hartley transform's vector code: taking one lane from another and transposing
// a square of vectors (the lane reversal is simd::reverseLanes).
#pragma once

#include "frame/simd_vectors.h"

namespace tobremak::hartley {

// A vector is `lanes` consecutive doubles; double itself is the one-lane vector.
using simd::Vector2;
using simd::Vector4;
using simd::Vector8;

using simd::reverseLanes;

// Replaces the last lane of x by that of y.
[[gnu::always_inline]] inline void takeLastLane(double &x, const double &y)
{
    x = y;
}

[[gnu::always_inline]] inline void takeLastLane(Vector2 &x, const Vector2 &y)
{
    x = __builtin_shufflevector(x, y, 0, 3);
}

[[gnu::always_inline]] inline void takeLastLane(Vector4 &x, const Vector4 &y)
{
    x = __builtin_shufflevector(x, y, 0, 1, 2, 7);
}

[[gnu::always_inline]] inline void takeLastLane(Vector8 &x, const Vector8 &y)
{
    x = __builtin_shufflevector(x, y, 0, 1, 2, 3, 4, 5, 6, 15);
}

// Transposes the square x[0 .. lanes-1] of lanes x lanes doubles: lane l of x[i] becomes lane i of
// x[l].
[[gnu::always_inline]] inline void transpose(double *) {}

[[gnu::always_inline]] inline void transpose(Vector2 *x)
{
    const Vector2 a = x[0];
    const Vector2 b = x[1];
    x[0] = __builtin_shufflevector(a, b, 0, 2);
    x[1] = __builtin_shufflevector(a, b, 1, 3);
}

[[gnu::always_inline]] inline void transpose(Vector4 *x)
{
    const Vector4 a = __builtin_shufflevector(x[0], x[1], 0, 4, 2, 6);
    const Vector4 b = __builtin_shufflevector(x[0], x[1], 1, 5, 3, 7);
    const Vector4 c = __builtin_shufflevector(x[2], x[3], 0, 4, 2, 6);
    const Vector4 d = __builtin_shufflevector(x[2], x[3], 1, 5, 3, 7);
    x[0] = __builtin_shufflevector(a, c, 0, 1, 4, 5);
    x[1] = __builtin_shufflevector(b, d, 0, 1, 4, 5);
    x[2] = __builtin_shufflevector(a, c, 2, 3, 6, 7);
    x[3] = __builtin_shufflevector(b, d, 2, 3, 6, 7);
}

[[gnu::always_inline]] inline void transpose(Vector8 *x)
{
    Vector8 u[8];
    for (int i = 0; i < 8; i += 2) {
        u[i] = __builtin_shufflevector(x[i], x[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        u[i + 1] = __builtin_shufflevector(x[i], x[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    Vector8 v[8];
    for (int i = 0; i < 8; i += 4) {
        v[i] = __builtin_shufflevector(u[i], u[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        v[i + 1] = __builtin_shufflevector(u[i + 1], u[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        v[i + 2] = __builtin_shufflevector(u[i], u[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        v[i + 3] = __builtin_shufflevector(u[i + 1], u[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i) {
        x[i] = __builtin_shufflevector(v[i], v[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        x[i + 4] = __builtin_shufflevector(v[i], v[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

} // namespace tobremak::hartley
