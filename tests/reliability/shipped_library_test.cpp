// The shipped library, loaded as a plugin host or Python's ctypes loads it (dlopen), meeting an
// exhausted heap: a child process caps its address space, takes every byte malloc still has and
// then calls each allocating init..., first on a thread that has never called into the library,
// then on the main thread. Each must return TOBREMA_ERR_NO_MEMORY with the record byte for byte as
// it was; nothing the library does on a thread's first call may need memory of its own.
#include "address_space_cap.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Exit statuses of the child: 0 passed, 10 + i the i-th init returned another status, 30 + i it
// changed its record, 50 + i the same on the main thread after the new thread passed.
constexpr int kPassed = 0;
constexpr int kNoLibrary = 2;
constexpr int kNoLimit = 3;
constexpr int kWrongStatus = 10;
constexpr int kRecordChanged = 30;
constexpr int kMainThread = 50;

struct Library {
    decltype(&TOBREMA_initFIR) initFIR;
    decltype(&TOBREMA_initLPFAuto) initLPFAuto;
    decltype(&TOBREMA_initHPFAuto) initHPFAuto;
    decltype(&TOBREMA_initEQUCh) initEQUCh;
    decltype(&TOBREMA_initFHT) initFHT;
};

template <class Function> bool resolve(void *handle, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

// Runs init on a record filled with a pattern: 0 when it returned TOBREMA_ERR_NO_MEMORY and left
// every byte, otherwise kWrongStatus or kRecordChanged.
template <class Record, class Init> int failsUntouched(Init init)
{
    Record record;
    std::memset(static_cast<void *>(&record), 0x5c, sizeof record);
    Record before;
    std::memcpy(static_cast<void *>(&before), &record, sizeof record);
    if (init(&record) != TOBREMA_ERR_NO_MEMORY) {
        return kWrongStatus;
    }
    return std::memcmp(&record, &before, sizeof record) == 0 ? 0 : kRecordChanged;
}

// Every allocating init of the library, small sizes that any heap with room would hold.
int everyInitFails(const Library &library)
{
    const int outcomes[] = {
        failsUntouched<TOBREMA_FIR>([&](TOBREMA_FIR *fir) {
            return library.initFIR(fir, 48000.0, 101, TOBREMA_LOWPASS, 1000.0, 0.0,
                                   TOBREMA_WINDOW_SINC, 1.0);
        }),
        failsUntouched<TOBREMA_FIR>([&](TOBREMA_FIR *fir) {
            return library.initFIR(fir, 48000.0, 101, TOBREMA_MEDIAN, 0.0, 0.0, TOBREMA_WINDOW_SINC,
                                   1.0);
        }),
        failsUntouched<TOBREMA_FIR>(
            [&](TOBREMA_FIR *fir) { return library.initLPFAuto(fir, 48000.0, 20.0, 1000.0); }),
        failsUntouched<TOBREMA_FIR>(
            [&](TOBREMA_FIR *fir) { return library.initHPFAuto(fir, 48000.0, 20.0, 1000.0); }),
        failsUntouched<TOBREMA_EQUCh>([&](TOBREMA_EQUCh *eq) {
            return library.initEQUCh(eq, 48000.0, 101.0, 800.0, 1200.0, 12.0);
        }),
        failsUntouched<TOBREMA_FHT>(
            [&](TOBREMA_FHT *fht) { return library.initFHT(fht, 1024, 48000.0, 1.0, 5.0); }),
    };
    for (int i = 0; i < static_cast<int>(std::size(outcomes)); ++i) {
        if (outcomes[i] != 0) {
            return outcomes[i] + i;
        }
    }
    return kPassed;
}

// Takes every block malloc can still give, largest first, and keeps them chained, each holding the
// address of the one before, so that no allocation can be left out as unused. The child ends
// without freeing them.
void *exhaustHeap()
{
    void *chain = nullptr;
    for (std::size_t size = std::size_t{1} << 30; size >= sizeof(void *); size /= 2) {
        while (void *block = std::malloc(size)) {
            std::memcpy(block, &chain, sizeof chain);
            chain = block;
        }
    }
    return chain;
}

// Where the chains are kept, out of the compiler's sight.
void *volatile keptMainChain;
void *volatile keptThreadChain;

int child()
{
    void *handle = dlopen(TOBREMAK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    Library library{};
    if (handle == nullptr || !resolve(handle, "TOBREMA_initFIR", library.initFIR) ||
        !resolve(handle, "TOBREMA_initLPFAuto", library.initLPFAuto) ||
        !resolve(handle, "TOBREMA_initHPFAuto", library.initHPFAuto) ||
        !resolve(handle, "TOBREMA_initEQUCh", library.initEQUCh) ||
        !resolve(handle, "TOBREMA_initFHT", library.initFHT)) {
        return kNoLibrary;
    }
    // The new thread exists (its stack and its malloc arena) before the cap; it waits on a pipe,
    // which needs no memory, until the heap is exhausted.
    int go[2];
    if (pipe(go) != 0) {
        return kNoLimit;
    }
    int threadOutcome = -1;
    std::thread fresh([&] {
        std::free(std::malloc(64));
        char byte;
        if (read(go[0], &byte, 1) != 1) {
            return;
        }
        keptThreadChain = exhaustHeap();
        threadOutcome = everyInitFails(library);
    });
    const std::size_t cap = capped::addressSpaceInUse() + (std::size_t{1} << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        return kNoLimit;
    }
    keptMainChain = exhaustHeap();
    const char byte = 1;
    if (write(go[1], &byte, 1) != 1) {
        return kNoLimit;
    }
    fresh.join();
    if (threadOutcome != kPassed) {
        return threadOutcome;
    }
    const int mainOutcome = everyInitFails(library);
    return mainOutcome == kPassed ? kPassed : kMainThread + mainOutcome;
}

TEST(ShippedLibrary, EveryInitOnAnExhaustedHeapReturnsNoMemoryInNewAndMainThreads)
{
    SKIP_WITHOUT_REAL_ADDRESS_SPACE();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(child());
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kPassed)
        << "see the exit statuses above child(); 127 is the loader ending the process";
}

} // namespace
