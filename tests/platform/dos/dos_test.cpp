// The control program: event semaphores with post counts, detached threads and the
// mapping of the two thread priorities onto nice values.
#include "platform/dos/dos.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

int ThreadNice() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

struct SemStep {
    const char* what;
    enum { Post, Reset, Query, Poll } op;
    APIRET rc;
    ULONG count; // the count the call reports (Reset, Query), or the count afterwards
};

// One semaphore through the life the refresh protocol gives it: created posted, posted
// again while posted, reset by the worker, reset again, polled.
TEST(EventSem, PostCountsAndResults) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, TRUE), NO_ERROR);
    const SemStep steps[] = {
        {"created posted", SemStep::Query, NO_ERROR, 1},
        {"second post", SemStep::Post, ERROR_ALREADY_POSTED, 2},
        {"third post", SemStep::Post, ERROR_ALREADY_POSTED, 3},
        {"a posted wait returns at once", SemStep::Poll, NO_ERROR, 3},
        {"reset hands back the count", SemStep::Reset, NO_ERROR, 3},
        {"reset again", SemStep::Reset, ERROR_ALREADY_RESET, 0},
        {"reset leaves it at 0", SemStep::Query, NO_ERROR, 0},
        {"a reset wait times out", SemStep::Poll, ERROR_TIMEOUT, 0},
        {"first post", SemStep::Post, NO_ERROR, 1},
    };
    for (const SemStep& s : steps) {
        ULONG count = 99;
        APIRET rc = 0;
        switch (s.op) {
        case SemStep::Post:
            rc = DosPostEventSem(hev);
            DosQueryEventSem(hev, &count);
            break;
        case SemStep::Reset:
            rc = DosResetEventSem(hev, &count);
            break;
        case SemStep::Query:
            rc = DosQueryEventSem(hev, &count);
            break;
        case SemStep::Poll:
            rc = DosWaitEventSem(hev, 10);
            DosQueryEventSem(hev, &count);
            break;
        }
        EXPECT_EQ(rc, s.rc) << s.what;
        EXPECT_EQ(count, s.count) << s.what;
    }
    ASSERT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

TEST(EventSem, HandlesAreCheckedAndNeverGivenTwice) {
    HEV first = 0;
    HEV second = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &first, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCloseEventSem(first), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(nullptr, &second, 0, FALSE), NO_ERROR);
    EXPECT_NE(first, second);
    ULONG count = 0;
    EXPECT_EQ(DosPostEventSem(first), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitEventSem(first, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosResetEventSem(first, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryEventSem(first, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(first), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCreateEventSem(nullptr, nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
    DosCloseEventSem(second);
}

// The refresh protocol across two threads: a wait with no time-out wakes on a post from
// the other thread, and posts during the work are cleared by the one reset.
TEST(EventSem, IndefiniteWaitWakesOnAPostFromAnotherThread) {
    HEV request = 0;
    HEV done = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &request, DC_SEM_SHARED, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(nullptr, &done, DC_SEM_SHARED, FALSE), NO_ERROR);
    std::atomic<ULONG> seen{0};
    std::thread worker([&] {
        DosWaitEventSem(request, SEM_INDEFINITE_WAIT);
        ULONG count = 0;
        DosResetEventSem(request, &count);
        seen = count;
        DosPostEventSem(done);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(DosPostEventSem(request), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(done, 5000), NO_ERROR);
    worker.join();
    EXPECT_GE(seen.load(), 1u);
    DosCloseEventSem(request);
    DosCloseEventSem(done);
}

struct ThreadProbe {
    HEV started;
    ULONG_PTR param;
    size_t stackSize;
    int nice;
};

ThreadProbe probe;

void ProbeThread(ULONG_PTR param) {
    probe.param = param;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &probe.stackSize);
    pthread_attr_destroy(&attr);
    DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 15, 0);
    probe.nice = ThreadNice();
    DosPostEventSem(probe.started);
}

// The worker as the program starts it: 64 KiB asked for, the main window's handle as
// its parameter, +15 against the window thread's +16.
TEST(Threads, WorkerRunsOneLevelBelowTheWindowThread) {
    const int before = ThreadNice();
    ASSERT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 16, 0), NO_ERROR);
    const int windowNice = ThreadNice();
    EXPECT_EQ(windowNice, before) << "the window thread must not need privilege";

    ASSERT_EQ(DosCreateEventSem(nullptr, &probe.started, 0, FALSE), NO_ERROR);
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, ProbeThread, 0x12345, CREATE_READY, 65536), NO_ERROR);
    ASSERT_EQ(DosWaitEventSem(probe.started, 5000), NO_ERROR);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(probe.param, ULONG_PTR{0x12345});
    EXPECT_GE(probe.stackSize, size_t{1} << 20);
    EXPECT_GT(probe.nice, windowNice);
    EXPECT_EQ(probe.nice, windowNice + 1);
    DosCloseEventSem(probe.started);
}

TEST(Threads, LargeStacksAndBadArguments) {
    ASSERT_EQ(DosCreateEventSem(nullptr, &probe.started, 0, FALSE), NO_ERROR);
    TID tid = 0;
    constexpr ULONG kLarge = 8u << 20;
    ASSERT_EQ(DosCreateThread(&tid, ProbeThread, 7, CREATE_READY, kLarge), NO_ERROR);
    ASSERT_EQ(DosWaitEventSem(probe.started, 5000), NO_ERROR);
    EXPECT_GE(probe.stackSize, size_t{kLarge});
    DosCloseEventSem(probe.started);

    EXPECT_EQ(DosCreateThread(nullptr, ProbeThread, 0, CREATE_READY, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateThread(&tid, nullptr, 0, CREATE_READY, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetPriority(PRTYS_PROCESS, PRTYC_REGULAR, 16, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 32, 0), ERROR_INVALID_PARAMETER);
    // A delta above the top keeps the starting value rather than asking for privilege.
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 31, 0), NO_ERROR);
}

} // namespace
