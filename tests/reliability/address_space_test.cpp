// Real allocation failure: each case runs an init... in a child process whose address space is capped
// (RLIMIT_AS) just above what it already uses, with sizes that cannot fit. The init... must return
// TOBREMA_ERR_NO_MEMORY, leave the record byte for byte as it was, give back what it had allocated,
// and leave the library usable. AddressSanitizer, ThreadSanitizer and valgrind reserve address space
// of their own far beyond any cap, so under them these cases are skipped.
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
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOBREMAK_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOBREMAK_SHADOW_MEMORY 1
#endif
#endif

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

bool underValgrind()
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

// Skips the calling test where a cap on the address space cannot work.
#define SKIP_WITHOUT_REAL_ADDRESS_SPACE()                                                          \
    do {                                                                                           \
        if (kShadowMemory) {                                                                       \
            GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space cap"; \
        }                                                                                          \
        if (underValgrind()) {                                                                     \
            GTEST_SKIP() << "valgrind manages the address space itself";                           \
        }                                                                                          \
    } while (0)

std::size_t addressSpaceInUse()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs body in a child whose address space may grow by only `headroom` bytes; the child's exit status
// is body's outcome.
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

// After a failed init... nearly all of the headroom can be allocated again, which would not be so if
// a buffer allocated before the failure had been kept.
bool givenBack(std::size_t headroom)
{
    void *block = std::malloc(headroom - 16 * kMiB);
    std::free(block);
    return block != nullptr;
}

// Fills the record with a pattern, runs init on it and checks the outcome.
template <typename Record>
int failsCleanlyHere(const std::function<int(Record *)> &init, std::size_t headroom,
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
    if (!givenBack(headroom)) {
        return kNotGivenBack;
    }
    return smallSetUpWorks() ? kPassed : kUnusableAfterwards;
}

// Fills the record with a pattern, runs init on it in a child capped at `headroom` and checks the
// outcome.
template <typename Record>
int failsCleanly(std::size_t headroom, const std::function<int(Record *)> &init,
                 const std::function<bool()> &smallSetUpWorks)
{
    return runCapped(headroom, [&] { return failsCleanlyHere(init, headroom, smallSetUpWorks); });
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
        EXPECT_EQ(outcome, kPassed) << "headroom " << headroom / kMiB << " MiB: " << describe(outcome);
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

} // namespace
