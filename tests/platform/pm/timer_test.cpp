// Window timers (WM_TIMER through the posted queue, one waiting at a time, under a modal
// message box too) and whether a window is showing.
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "tests/support/dialog_harness.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr ULONG WM_TEST_BUSY = WM_USER + 3;
constexpr ULONG kTimerId = 7;

// A tick as the window procedure saw it. The time is when the message was handled, which under a
// backlog can be long after the timer fired.
struct Tick {
    USHORT id;
    qint64 atMs;
};

// Started again in SetUp, so the recorded times count from the beginning of each Timers test.
QElapsedTimer clock_;
std::vector<Tick> ticks;
int busyHandled = 0;

// Records WM_TIMER, whose id is in the low half of mp1, and spends 30 microseconds on each
// WM_TEST_BUSY. It spins because a sleep that short may last many times longer and would make the
// length of the backlog unpredictable.
MRESULT TimerProc(HWND, ULONG msg, MPARAM mp1, MPARAM) {
    if (msg == WM_TIMER) {
        ticks.push_back({SHORT1FROMMP(mp1), clock_.elapsed()});
    } else if (msg == WM_TEST_BUSY) {
        const auto end = std::chrono::steady_clock::now() + 30us;
        while (std::chrono::steady_clock::now() < end) {
        }
        ++busyHandled;
    }
    return 0;
}

// If Find does not know the parent, the widget gets no Qt parent and is a top-level one; otherwise
// it sits inside the parent's widget.
HWND MakeWindow(HWND parent) {
    auto window = std::make_unique<pmint::Window>();
    window->kind = pmint::Kind::Frame;
    window->parent = parent;
    window->owner = parent;
    window->proc = TimerProc;
    const pmint::Window* p = pmint::Find(parent);
    window->widget = new QWidget(p != nullptr ? p->widget : nullptr);
    return pmint::Register(std::move(window));
}

size_t TicksOf(USHORT id) {
    size_t n = 0;
    for (const Tick& t : ticks) {
        n += t.id == id ? 1 : 0;
    }
    return n;
}

class Timers : public testing::Test {
  protected:
    void SetUp() override {
        ticks.clear();
        busyHandled = 0;
        clock_.start();
        window = MakeWindow(HWND_DESKTOP);
    }
    // Also ends timers that a test leaves running, such as the second one in the restart test.
    void TearDown() override { WinDestroyWindow(window); }
    HWND window = 0;
};

TEST_F(Timers, TicksCarryTheIdAndARestartChangesThePeriod) {
    EXPECT_EQ(WinStartTimer(1, window, 0, 10), 0u);            // no id 0
    EXPECT_EQ(WinStartTimer(1, 0x7FFFFFF0, kTimerId, 10), 0u); // no such window
    // A minute is far beyond the 100 ms pumped below, so a tick there would mean that the period
    // was not respected.
    ASSERT_EQ(WinStartTimer(1, window, kTimerId, 60000), kTimerId);
    ASSERT_EQ(WinStartTimer(1, window, kTimerId + 1, 60000), kTimerId + 1);
    dlgtest::Pump(100ms);
    EXPECT_TRUE(ticks.empty());
    // Started again: the new period, for that id alone.
    ASSERT_EQ(WinStartTimer(1, window, kTimerId, 10), kTimerId);
    // The 5 s limit tells the periods apart: three ticks at 10 ms fit easily even on a loaded
    // machine, while not one would come if the 60 s period were still in force.
    ASSERT_TRUE(dlgtest::WaitUntil([] { return TicksOf(kTimerId) >= 3; }, 5s));
    EXPECT_EQ(TicksOf(kTimerId + 1), 0u);
    EXPECT_EQ(WinStopTimer(1, window, kTimerId), TRUE);
    // The first stop removed the timer, so there is nothing left for the second to stop.
    EXPECT_EQ(WinStopTimer(1, window, kTimerId), FALSE);
    const size_t stopped = ticks.size();
    dlgtest::Pump(100ms);
    EXPECT_LE(ticks.size(), stopped + 1); // one already posted may still come
}

// A backlog of posted messages keeps the dispatcher busy for a while: the timer's
// message waits behind it once, not once a period.
TEST_F(Timers, ABusyQueueHoldsOneTickAtATime) {
    constexpr int kBacklog = 10000; // some 300 ms of work
    constexpr int kPeriodMs = 20;
    ASSERT_EQ(WinStartTimer(1, window, kTimerId, kPeriodMs), kTimerId);
    // Nothing is pumped between the posts, so the event loop gets its turn with the whole backlog
    // already queued.
    for (int i = 0; i < kBacklog; ++i) {
        ASSERT_EQ(WinPostMsg(window, WM_TEST_BUSY, 0, 0), TRUE);
    }
    ASSERT_TRUE(dlgtest::WaitUntil([] { return busyHandled == kBacklog; }, 20s));
    const qint64 drained = clock_.elapsed();
    // At least five periods, 100 ms, must have passed. With less, a queue that collected a tick
    // each period would look almost the same as one that holds a single tick.
    ASSERT_GE(drained, 5 * kPeriodMs) << "the backlog was too short to show anything";
    // Five more periods with the queue empty, to show that the timer resumes its normal pace.
    dlgtest::Pump(5 * std::chrono::milliseconds(kPeriodMs));
    WinStopTimer(1, window, kTimerId);
    // The one that waited, and at most one more that Qt's timer owed by then; one a
    // period that went by would be a dozen or more.
    size_t burst = 0;
    for (const Tick& t : ticks) {
        // Counts ticks handled up to half a period after the drain. If the backlog ended at 300
        // ms, one handled at 304 ms counts as having waited behind it and one at 320 ms does not.
        burst += t.atMs < drained + kPeriodMs / 2 ? 1 : 0;
    }
    EXPECT_GE(burst, 1u);
    EXPECT_LE(burst, 2u);
    EXPECT_GE(ticks.size(), 3u) << "ticks go on after the backlog";
}

TEST_F(Timers, TicksComeUnderAModalMessageBox) {
    pmint::Find(window)->widget->show();
    ASSERT_EQ(WinStartTimer(1, window, kTimerId, 10), kTimerId);
    bool answeredOnTicks = false;
    ULONG answer = 0;
    const auto handle = [&answeredOnTicks](QMessageBox* box) {
        // Owned by the box, so the polling ends when the box is gone.
        auto* poll = new QTimer(box);
        QObject::connect(poll, &QTimer::timeout, box, [box, &answeredOnTicks] {
            // The box is answered only after three ticks have been handled while it is open, so
            // the click itself proves that timers run under the modal loop.
            if (TicksOf(kTimerId) >= 3) {
                answeredOnTicks = true;
                box->buttons().first()->click();
            }
        });
        poll->start(5);
        // Way out if no ticks come: the box closes after 5 s and the test fails on answeredOnTicks
        // instead of hanging.
        QTimer::singleShot(5000, box, [box] { box->close(); });
    };
    const auto boxes = dlgtest::HandleBoxes(handle, [&] {
        answer = WinMessageBox(HWND_DESKTOP, window, "Waiting", "Tavnik", 0, MB_OK);
    });
    WinStopTimer(1, window, kTimerId);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(answer, MBID_OK);
    EXPECT_TRUE(answeredOnTicks);
}

TEST_F(Timers, ADestroyedWindowsTimerStops) {
    const HWND other = MakeWindow(HWND_DESKTOP);
    ASSERT_EQ(WinStartTimer(1, other, kTimerId, 5), kTimerId);
    WinDestroyWindow(other);
    // Ten periods of the destroyed window's timer. No events were pumped between its start and the
    // destruction, so not even one early tick is allowed.
    dlgtest::Pump(50ms);
    EXPECT_TRUE(ticks.empty());
    EXPECT_EQ(WinStartTimer(1, other, kTimerId, 5), 0u);
}

TEST(WindowShowing, FollowsShowHideAndMinimise) {
    auto frameWindow = std::make_unique<pmint::Window>();
    frameWindow->kind = pmint::Kind::Frame;
    frameWindow->parent = HWND_DESKTOP;
    frameWindow->proc = TimerProc;
    frameWindow->widget = new QWidget;
    // Taken before Register, because the move leaves frameWindow empty.
    QWidget* top = frameWindow->widget;
    top->resize(200, 100);
    const HWND frame = pmint::Register(std::move(frameWindow));
    const HWND child = MakeWindow(frame);
    QWidget* inner = pmint::Find(child)->widget;

    EXPECT_EQ(WinIsWindowShowing(frame), FALSE) << "never shown";
    top->show();
    ASSERT_TRUE(dlgtest::WaitUntil([top] { return top->isVisible(); }, 5s));
    EXPECT_EQ(WinIsWindowShowing(frame), TRUE);
    EXPECT_EQ(WinIsWindowShowing(child), TRUE);
    inner->hide();
    EXPECT_EQ(WinIsWindowShowing(child), FALSE);
    EXPECT_EQ(WinIsWindowShowing(frame), TRUE);
    // Shown again before the frame is minimised, so that the next FALSE for the child comes from
    // the frame's state and not from its own.
    inner->show();
    top->showMinimized();
    // Gives the window system a chance to deliver the change of state before it is asked about.
    dlgtest::Pump(20ms);
    EXPECT_EQ(WinIsWindowShowing(frame), FALSE) << "minimised";
    EXPECT_EQ(WinIsWindowShowing(child), FALSE) << "in a minimised window";
    top->showNormal();
    dlgtest::Pump(20ms);
    EXPECT_EQ(WinIsWindowShowing(child), TRUE) << "restored";
    top->hide();
    EXPECT_EQ(WinIsWindowShowing(child), FALSE) << "hidden";
    EXPECT_EQ(WinIsWindowShowing(0x7FFFFFF0), FALSE);
    WinDestroyWindow(frame);
}

} // namespace
