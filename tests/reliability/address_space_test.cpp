// Real allocation failure: each case runs an init... in a child process whose address space is
// capped (RLIMIT_AS) just above what it already uses, with sizes that cannot fit. The init... must
// return TOBREMA_ERR_NO_MEMORY, leave the record byte for byte as it was, give back what it had
// allocated, and leave the library usable.
#include "address_space_cap.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// What a child reports through its exit status.
enum Outcome {
    kPassed = 0,
    kWrongStatus = 1,
    kRecordChanged = 2,
    kNotGivenBack = 3,
    kUnusableAfterwards = 4,
    kNoLimit = 5,
};

const char *describe(int outcome)
{
    switch (outcome) {
    case kPassed:
        return "passed";
    case kWrongStatus:
        return "the status was not TOBREMA_ERR_NO_MEMORY";
    case kRecordChanged:
        return "the record was changed";
    case kNotGivenBack:
        return "memory allocated before the failure was not given back";
    case kUnusableAfterwards:
        return "a small set-up failed afterwards";
    case kNoLimit:
        return "the address space could not be limited";
    default:
        return "the child crashed or was killed";
    }
}

using capped::addressSpaceInUse;

// Runs body in a child whose address space may grow by only `headroom` bytes; the child's exit
// status is body's outcome.
int runCapped(std::size_t headroom, const std::function<int()> &body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const std::size_t cap = addressSpaceInUse() + headroom;
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(kNoLimit);
        }
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// After a failed init... a block of `bytes` can be allocated again, which would not be so if a
// buffer allocated before the failure had been kept. 0 checks nothing.
bool givenBack(std::size_t bytes)
{
    if (bytes == 0) {
        return true;
    }
    void *block = std::malloc(bytes);
    std::free(block);
    return block != nullptr;
}

// Fills the record with a pattern, runs init on it and checks the outcome; `reclaimable` bytes must
// be free again afterwards.
template <typename Record>
int failsCleanlyHere(const std::function<int(Record *)> &init, std::size_t reclaimable,
                     const std::function<bool()> &smallSetUpWorks)
{
    Record record;
    std::memset(static_cast<void *>(&record), 0x5c, sizeof record);
    Record before;
    std::memcpy(static_cast<void *>(&before), &record, sizeof record);
    if (init(&record) != TOBREMA_ERR_NO_MEMORY) {
        return kWrongStatus;
    }
    if (std::memcmp(&record, &before, sizeof record) != 0) {
        return kRecordChanged;
    }
    if (!givenBack(reclaimable)) {
        return kNotGivenBack;
    }
    return smallSetUpWorks() ? kPassed : kUnusableAfterwards;
}

// The same in a child capped at `headroom`, nearly all of which must be free again afterwards.
template <typename Record>
int failsCleanly(std::size_t headroom, const std::function<int(Record *)> &init,
                 const std::function<bool()> &smallSetUpWorks)
{
    return runCapped(headroom,
                     [&] { return failsCleanlyHere(init, headroom / 4 * 3, smallSetUpWorks); });
}

// 2^24 doubles: 128 MiB a buffer, so the caps below fail the first, second or third buffer.
constexpr int kHugeSize = 1 << 24;

bool smallAnalyserWorks()
{
    TOBREMA_FHT fht;
    const bool works = TOBREMA_initFHT(&fht, 64, 48000.0, 1.0, 5.0) == TOBREMA_OK;
    if (works) {
        TOBREMA_doneFHT(&fht);
    }
    return works;
}

TEST(AddressSpaceCap, AnalyserSetUpFailsCleanlyAtEachBuffer)
{
    SKIP_WITHOUT_REAL_ADDRESS_SPACE();
    // Room for none, one or two of the three buffers (and the dB calibration never runs).
    for (std::size_t headroom : {64 * kMiB, 192 * kMiB, 320 * kMiB}) {
        const int outcome = failsCleanly<TOBREMA_FHT>(
            headroom,
            [](TOBREMA_FHT *fht) { return TOBREMA_initFHT(fht, kHugeSize, 48000.0, 1.0, 5.0); },
            smallAnalyserWorks);
        EXPECT_EQ(outcome, kPassed)
            << "headroom " << headroom / kMiB << " MiB: " << describe(outcome);
    }
}

TEST(AddressSpaceCap, AnalyserOfTheLargestSizeFailsCleanly)
{
    SKIP_WITHOUT_REAL_ADDRESS_SPACE();
    // 2^30 doubles, 8 GiB a buffer.
    const int outcome = failsCleanly<TOBREMA_FHT>(
        256 * kMiB,
        [](TOBREMA_FHT *fht) { return TOBREMA_initFHT(fht, 1 << 30, 48000.0, -1.0, 0.0); },
        smallAnalyserWorks);
    EXPECT_EQ(outcome, kPassed) << describe(outcome);
}

bool smallFilterWorks()
{
    TOBREMA_FIR fir;
    const bool works =
        TOBREMA_initFIR(&fir, 48000.0, 31, TOBREMA_LOWPASS, 1000.0, 0.0, 1, 1.0) == TOBREMA_OK;
    if (works) {
        TOBREMA_doneFIR(&fir);
    }
    return works;
}

TEST(AddressSpaceCap, FilterSetUpFailsCleanlyAtEachBuffer)
{
    SKIP_WITHOUT_REAL_ADDRESS_SPACE();
    // Room for neither or one of the two buffers, for a linear and a rank kind.
    for (int kind : {TOBREMA_LOWPASS, TOBREMA_MEDIAN}) {
        for (std::size_t headroom : {64 * kMiB, 192 * kMiB}) {
            const int outcome = failsCleanly<TOBREMA_FIR>(
                headroom,
                [kind](TOBREMA_FIR *fir) {
                    return TOBREMA_initFIR(fir, 48000.0, kHugeSize, kind, 1000.0, 0.0, 0, 1.0);
                },
                smallFilterWorks);
            EXPECT_EQ(outcome, kPassed) << "kind " << kind << ", headroom " << headroom / kMiB
                                        << " MiB: " << describe(outcome);
        }
    }
}

TEST(AddressSpaceCap, FilterOfTheLargestLengthFailsCleanly)
{
    SKIP_WITHOUT_REAL_ADDRESS_SPACE();
    const int outcome = failsCleanly<TOBREMA_FIR>(
        256 * kMiB,
        [](TOBREMA_FIR *fir) {
            return TOBREMA_initFIR(fir, 48000.0, 2147483647, TOBREMA_BANDPASS, 100.0, 200.0, 1,
                                   1.0);
        },
        smallFilterWorks);
    EXPECT_EQ(outcome, kPassed) << describe(outcome);
}

TEST(AddressSpaceCap, EqualiserSetUpFailsCleanlyAtEachBuffer)
{
    SKIP_WITHOUT_REAL_ADDRESS_SPACE();
    // Two filters of two buffers of 8 MiB each (fewer taps than elsewhere: the first filter is
    // designed in full before the second allocates): room for none up to three of the four.
    for (std::size_t headroom : {4 * kMiB, 12 * kMiB, 20 * kMiB, 28 * kMiB}) {
        const int outcome = failsCleanly<TOBREMA_EQUCh>(
            headroom,
            [](TOBREMA_EQUCh *eq) {
                return TOBREMA_initEQUCh(eq, 48000.0, 1 << 20, 500.0, 2000.0, 12.0);
            },
            smallFilterWorks);
        EXPECT_EQ(outcome, kPassed)
            << "headroom " << headroom / kMiB << " MiB: " << describe(outcome);
    }
}

// Takes every byte the capped address space still has and keeps it (the blocks chained through
// their first bytes): blocks from 1 MiB down by halves, then every size from 2 KiB down to 8 bytes,
// since the allocator keeps freed small blocks by their exact size and hands them out only for that
// size. `spare` bytes allocated beforehand are given back at the end, so about that much is free
// afterwards.
void exhaustAddressSpace(std::size_t spare)
{
    void *reserve = spare > 0 ? std::malloc(spare) : nullptr;
    void *chain = nullptr;
    const auto takeAll = [&chain](std::size_t size) {
        while (void *block = std::malloc(size)) {
            *static_cast<void **>(block) = chain;
            chain = block;
        }
    };
    for (std::size_t size = kMiB; size > 2048; size /= 2) {
        takeAll(size);
    }
    for (std::size_t size = 2048; size >= 8; size -= 8) {
        takeAll(size);
    }
    std::free(reserve);
}

TEST(AddressSpaceCap, AutomaticDesignsFailCleanlyAtAnyTrial)
{
    SKIP_WITHOUT_REAL_ADDRESS_SPACE();
    using Design = int (*)(TOBREMA_FIR *, double, double, double);
    // With nothing left the first trial fails; with 6 KiB left the trials grow until a pair of
    // buffers no longer fits, a few hundred taps in. A NaN attenuation is never met, so only the
    // failed allocation ends the search.
    for (Design design : {TOBREMA_initLPFAuto, TOBREMA_initHPFAuto}) {
        for (std::size_t spare : {std::size_t{0}, std::size_t{6144}}) {
            const int outcome = runCapped(8 * kMiB, [design, spare] {
                exhaustAddressSpace(spare);
                return failsCleanlyHere<TOBREMA_FIR>(
                    [design](TOBREMA_FIR *fir) {
                        return design(fir, 48000.0, std::numeric_limits<double>::quiet_NaN(),
                                      1000.0);
                    },
                    // The freed trial buffers stay with the allocator in pieces of their own
                    // sizes, so what comes back is not checked here.
                    0, [] { return true; });
            });
            EXPECT_EQ(outcome, kPassed) << "spare " << spare << ": " << describe(outcome);
        }
    }
}

} // namespace
