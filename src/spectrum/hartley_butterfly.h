// The butterfly of the Hartley transform, on single doubles or on vectors of consecutive k.
#pragma once

namespace tobremak::hartley {

// One butterfly with twiddle (c, s) on the elements p, q, r, u at b+L+k, b+2L-k, b+k and b+L-k:
// t1 = c p + s q and t2 = s p - c q; b+L+k becomes r - t1, b+2L-k becomes u - t2, b+k becomes
// r + t1 and b+L-k becomes u + t2. The outputs may be the inputs.
template <class V, class T>
[[gnu::always_inline]] inline void butterfly(const T &c, const T &s, const V &p, const V &q,
                                             const V &r, const V &u, V &pOut, V &qOut, V &rOut,
                                             V &uOut)
{
    const V t1 = c * p + s * q;
    const V t2 = s * p - c * q;
    const V rIn = r;
    const V uIn = u;
    pOut = rIn - t1;
    qOut = uIn - t2;
    rOut = rIn + t1;
    uOut = uIn + t2;
}

} // namespace tobremak::hartley
