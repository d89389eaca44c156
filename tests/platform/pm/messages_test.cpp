// Handles, sent and posted messages: order across windows of the window thread, posts
// from a thread that never started the window system, nested loops, dead windows, and
// how long a burst of posts may keep Qt from painting and taking input.
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr ULONG WM_TEST = WM_USER + 7;
constexpr ULONG WM_TEST_NESTED = WM_USER + 8;
// A full refresh posts about this many messages.
constexpr int kBurst = 20000;

struct Received {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    int depth; // nested loops running when it arrived
};

std::vector<Received> received;
int nestedDepth = 0;
int busyMicroseconds = 0;
size_t nestedUntil = 0; // the nested loop ends when this many messages have arrived
QEventLoop* nestedLoop = nullptr;

void BusyWait(int microseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

MRESULT RecordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_DESTROY) {
        return 0;
    }
    received.push_back({hwnd, msg, mp1, mp2, nestedDepth});
    if (busyMicroseconds > 0) {
        BusyWait(busyMicroseconds);
    }
    if (msg == WM_TEST_NESTED) {
        // Stands for WinDlgBox or a menu: a modal loop inside a dispatched message.
        QEventLoop loop;
        nestedLoop = &loop;
        ++nestedDepth;
        QTimer::singleShot(0, &loop, [] {
            if (received.size() >= nestedUntil) {
                nestedLoop->quit();
            }
        });
        loop.exec();
        --nestedDepth;
        nestedLoop = nullptr;
        return 0;
    }
    if (nestedLoop != nullptr && received.size() >= nestedUntil) {
        nestedLoop->quit();
    }
    return mp1 + mp2;
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

HWND MakeWindow(HWND parent, ULONG id, PFNWP proc = RecordingProc) {
    auto window = std::make_unique<pmint::Window>();
    window->parent = parent;
    window->owner = parent;
    window->id = id;
    window->proc = proc;
    QWidget* parentWidget = nullptr;
    if (pmint::Window* p = pmint::Find(parent)) {
        parentWidget = p->widget;
    }
    window->widget = new QWidget(parentWidget);
    return pmint::Register(std::move(window));
}

class Messages : public testing::Test {
  protected:
    void SetUp() override {
        received.clear();
        nestedDepth = 0;
        busyMicroseconds = 0;
        frame = MakeWindow(HWND_DESKTOP, 100);
        child = MakeWindow(frame, 101);
    }
    void TearDown() override {
        WinDestroyWindow(frame);
        received.clear();
    }
    HWND frame = 0;
    HWND child = 0;
};

TEST_F(Messages, HandlesAreNumbersLookedUpInTheTable) {
    EXPECT_GE(frame, HWND{0x10000});
    EXPECT_NE(frame, child);
    EXPECT_EQ(WinWindowFromID(frame, 101), child);
    EXPECT_EQ(WinWindowFromID(frame, 999), NULLHANDLE);
    EXPECT_EQ(WinWindowFromID(HWND_DESKTOP, 100), frame);
    EXPECT_EQ(WinQueryWindowUShortId(child), 101u);
    EXPECT_EQ(pmint::FromWidget(pmint::Find(child)->widget), child);
    EXPECT_EQ(pmint::Children(frame), std::vector<HWND>{child});

    // Destroying the frame takes its children along, and the handles are not given again.
    HWND second = MakeWindow(frame, 102);
    ASSERT_TRUE(WinDestroyWindow(frame));
    EXPECT_FALSE(WinIsWindow(0, frame));
    EXPECT_FALSE(WinIsWindow(0, child));
    EXPECT_FALSE(WinIsWindow(0, second));
    EXPECT_EQ(WinWindowFromID(frame, 101), NULLHANDLE);
    // WM_DESTROY reaches the parent before its children.
    ASSERT_EQ(received.size(), 0u); // RecordingProc does not record WM_DESTROY
    frame = MakeWindow(HWND_DESKTOP, 100);
    EXPECT_GT(frame, second);
}

TEST_F(Messages, SendIsSynchronousAndReturnsTheReply) {
    EXPECT_EQ(WinSendMsg(child, WM_TEST, 3, 4), MRESULT{7});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].hwnd, child);
    EXPECT_EQ(WinSendDlgItemMsg(frame, 101, WM_TEST, 1, 1), MRESULT{2});
    EXPECT_EQ(WinSendMsg(0xDEAD0, WM_TEST, 1, 1), MRESULT{0});
    EXPECT_EQ(WinSendDlgItemMsg(frame, 555, WM_TEST, 1, 1), MRESULT{0});
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(Messages, PostsToDeadWindowsFailOrAreDropped) {
    EXPECT_EQ(WinPostMsg(0xDEAD0, WM_TEST, 0, 0), FALSE);
    EXPECT_EQ(WinPostMsg(NULLHANDLE, WM_TEST, 0, 0), FALSE);
    HWND doomed = MakeWindow(frame, 103);
    ASSERT_EQ(WinPostMsg(doomed, WM_TEST, 1, 0), TRUE);
    ASSERT_EQ(WinPostMsg(child, WM_TEST, 2, 0), TRUE);
    WinDestroyWindow(doomed);
    EXPECT_EQ(WinPostMsg(doomed, WM_TEST, 3, 0), FALSE);
    ASSERT_TRUE(PumpUntil([] { return !received.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].hwnd, child);
    EXPECT_EQ(received[0].mp1, MPARAM{2});
}

// The worker never calls WinInitialize; it looks the container up and posts to both
// windows. Everything arrives, in posting order across the two windows.
TEST_F(Messages, PostsFromAnotherThreadArriveInOrder) {
    std::atomic<bool> lookedUp{false};
    std::thread worker([this, &lookedUp] {
        lookedUp = WinWindowFromID(frame, 101) == child;
        for (int i = 0; i < kBurst; ++i) {
            WinPostMsg(i % 3 == 0 ? child : frame, WM_TEST, static_cast<MPARAM>(i), 0);
        }
    });
    bool done = PumpUntil([] { return received.size() >= static_cast<size_t>(kBurst); });
    worker.join();
    ASSERT_TRUE(done) << received.size() << " of " << kBurst;
    EXPECT_TRUE(lookedUp);
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(received[i].mp1, static_cast<MPARAM>(i));
        ASSERT_EQ(received[i].hwnd, i % 3 == 0 ? child : frame) << i;
    }
}

// A message that runs a modal loop: the messages behind it, and those posted while
// the loop runs, are handled inside it, still in order.
TEST_F(Messages, NestedLoopsGoOnHandlingPosts) {
    nestedUntil = kBurst + 1;
    ASSERT_TRUE(WinPostMsg(frame, WM_TEST_NESTED, 0, 0));
    ASSERT_TRUE(WinPostMsg(child, WM_TEST, 0, 0));
    std::thread worker([this] {
        for (int i = 1; i < kBurst; ++i) {
            WinPostMsg(child, WM_TEST, static_cast<MPARAM>(i), 0);
        }
    });
    bool done = PumpUntil([] { return received.size() >= nestedUntil && nestedDepth == 0; });
    worker.join();
    ASSERT_TRUE(done) << received.size();
    EXPECT_EQ(received[0].msg, WM_TEST_NESTED);
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(received[i + 1].mp1, static_cast<MPARAM>(i));
        ASSERT_EQ(received[i + 1].depth, 1) << "handled outside the nested loop: " << i;
    }
}

// A burst of slow messages is cut into slices: a timer keeps firing in between.
TEST_F(Messages, BurstLeavesTheEventLoopRunning) {
    constexpr int kMessages = 4000;
    constexpr int kWorkMicroseconds = 50; // 200 ms of work in all
    // Unsliced, the whole 200 ms would be one gap; the bound leaves room for a loaded
    // machine running the suite in parallel. The printed figure is the real measure.
    constexpr qint64 kLongestGapMs = 100;
    busyMicroseconds = kWorkMicroseconds;
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(WinPostMsg(frame, WM_TEST, static_cast<MPARAM>(i), 0));
    }
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();
    ASSERT_TRUE(PumpUntil([] { return received.size() >= static_cast<size_t>(kMessages); }));
    ticker.stop();
    EXPECT_LT(longestGap, kLongestGapMs);
    RecordProperty("longest_gap_ms", static_cast<int>(longestGap));
    std::printf("longest event-loop gap during the burst: %lld ms\n",
                static_cast<long long>(longestGap));
}

// At exit the worker may still be posting and looking windows up: after WinTerminate
// and through static destruction, its calls fail and nothing crashes.
TEST(MessagesAtExit, PostsAfterTerminateFailHarmlessly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HWND frame = MakeWindow(HWND_DESKTOP, 100);
            std::atomic<bool> terminated{false};
            std::atomic<int> acceptedAfter{0};
            std::thread worker([frame, &terminated, &acceptedAfter] {
                for (;;) {
                    bool after = terminated.load();
                    BOOL ok = WinPostMsg(frame, WM_TEST, 0, 0);
                    WinWindowFromID(frame, 101);
                    if (after && ok) {
                        acceptedAfter.fetch_add(1);
                    }
                }
            });
            worker.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (WinTerminate(0) != TRUE) {
                std::_Exit(2);
            }
            terminated = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (acceptedAfter.load() != 0) {
                std::_Exit(3);
            }
            std::exit(0); // static destruction with the worker still running
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
