// Running a fast kernel on every instruction set this processor has, one at a time.
#pragma once

#include "frame/instruction_set.h"

#include <vector>

namespace sets {

// Every instruction set this processor runs, slowest first.
inline std::vector<tobremak::InstructionSet> runnable()
{
    using tobremak::InstructionSet;
    std::vector<InstructionSet> found;
    for (InstructionSet set : {InstructionSet::scalar, InstructionSet::sse2, InstructionSet::avx2,
                               InstructionSet::avx512}) {
        if (static_cast<int>(set) <= static_cast<int>(tobremak::supportedInstructionSet())) {
            found.push_back(set);
        }
    }
    return found;
}

// Forces one set through a kernel's switch for the scope; the fastest is back afterwards (forcing
// the highest set gives the supported one).
template <void (*force)(tobremak::InstructionSet)> class Forced {
public:
    explicit Forced(tobremak::InstructionSet set) { force(set); }
    ~Forced() { force(tobremak::InstructionSet::avx512); }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;
};

} // namespace sets
