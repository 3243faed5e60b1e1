// The fast Hartley transform written out step by step: the oracle that the library's transform must
// match bit for bit, in the tests and side by side in the benchmark.
//
// Radix-2 decimation in time, in place. The input is put into bit-reversed order, then blocks of
// length 2, 4, 8, ... up to N are combined. The first two stages multiply only by 0 and 1 and have
// their own loops; every later stage takes one cos and one sin and walks the twiddles of each block
// by a rotation recurrence that restarts in every block.
#pragma once

#include <cmath>
#include <utility>

namespace reference {

// Puts data into bit-reversed index order. The two counters i and j are 1-based positions: j is
// i's bit-reversed partner, advanced by a reversed-carry increment.
inline void plainBitReverse(double *data, int size)
{
    int j = 1;
    for (int i = 1; i < size; ++i) {
        if (i < j) {
            std::swap(data[i - 1], data[j - 1]);
        }
        int m = size / 2;
        while (m < j) {
            j = j - m;
            m = m / 2;
        }
        j = j + m;
    }
}

inline void plainFhtTransform(double *data, int size, int log2Size)
{
    // 2 pi to 14 decimals, the value every angle of the library is formed with.
    constexpr double twoPi = 6.28318530717958;

    if (size > 1) {
        plainBitReverse(data, size);
    }

    // Blocks of 2.
    for (int i = 0; i <= size - 2; i += 2) {
        const double x0 = data[i];
        const double x1 = data[i + 1];
        data[i] = x0 + x1;
        data[i + 1] = x0 - x1;
    }
    if (log2Size <= 1) {
        return;
    }

    // Blocks of 4.
    for (int i = 0; i <= size - 4; i += 4) {
        const double x0 = data[i];
        const double x1 = data[i + 1];
        const double x2 = data[i + 2];
        const double x3 = data[i + 3];
        data[i] = x0 + x2;
        data[i + 1] = x1 + x3;
        data[i + 2] = x0 - x2;
        data[i + 3] = x1 - x3;
    }
    if (log2Size <= 2) {
        return;
    }

    // Blocks of 2L for L = 4, 8, ... N/2: the even half E sits in data[b .. b+L-1], the odd half O
    // in data[b+L .. b+2L-1]; pair k and L-k are done together.
    for (int s = 2; s < log2Size; ++s) {
        const int half = 1 << s;                  // L
        const int step = 1 << (log2Size - s - 1); // N / (2L)
        const double theta = (static_cast<double>(step) * twoPi) / static_cast<double>(size);
        const double cosTheta = std::cos(theta);
        const double sinTheta = std::sin(theta);

        for (int b = 0; b < size; b += 2 * half) {
            const double first = data[b] + data[b + half];  // E[0] + O[0], for data[b]
            const double middle = data[b] - data[b + half]; // E[0] - O[0], for data[b+L]

            double ck = cosTheta;
            double sk = sinTheta;
            for (int k = 1; k <= half / 2; ++k) {
                const double p = data[b + half + k];
                const double q = data[b + 2 * half - k];
                const double r = data[b + k];
                const double u = data[b + half - k];
                const double t1 = ck * p + sk * q;
                const double t2 = sk * p - ck * q;
                // At k = L/2 the two pairs coincide: the second and fourth writes overwrite the
                // first and third, leaving r - t2 and r + t2.
                data[b + half + k] = r - t1;
                data[b + 2 * half - k] = u - t2;
                data[b + k] = r + t1;
                data[b + half - k] = u + t2;

                const double nextCk = cosTheta * ck - sinTheta * sk;
                const double nextSk = cosTheta * sk + sinTheta * ck;
                ck = nextCk;
                sk = nextSk;
            }

            data[b] = first;
            data[b + half] = middle;
        }
    }
}

} // namespace reference
