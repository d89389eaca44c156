// Window timers: WinStartTimer and WinStopTimer, each a Qt timer on the window thread
// that posts WM_TIMER through the queue, so that the message comes in its turn among
// the other posted messages and under a modal loop as well as the main one.
#include "platform/pm/internal.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace {

struct Timer {
    QTimer timer;
    // Its WM_TIMER is posted and not handled yet: a busy window gets one, not a pile.
    bool posted = false;
};

using TimerKey = std::pair<HWND, ULONG>;

// Window thread only.
std::map<TimerKey, std::unique_ptr<Timer>>& TIMER_All() {
    static auto* const timers = new std::map<TimerKey, std::unique_ptr<Timer>>;
    return *timers;
}

void TIMER_Fire(HWND hwnd, ULONG id) {
    auto& timers = TIMER_All();
    auto it = timers.find({hwnd, id});
    if (it == timers.end()) {
        return;
    }
    if (pmint::Find(hwnd) == nullptr) {
        // Handles are never given twice: the window is gone for good.
        timers.erase(it);
        return;
    }
    if (!it->second->posted &&
        WinPostMsg(hwnd, WM_TIMER, MPFROMSHORT(static_cast<USHORT>(id)), 0) == TRUE) {
        it->second->posted = true;
    }
}

} // namespace

namespace pmint {

void TimerDelivered(HWND hwnd, ULONG id) {
    auto& timers = TIMER_All();
    auto it = timers.find({hwnd, id});
    if (it != timers.end()) {
        it->second->posted = false;
    }
}

void StopTimers() {
    TIMER_All().clear();
}

} // namespace pmint

ULONG WinStartTimer(HAB, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
    if (!pmint::OnWindowThread() || pmint::Find(hwnd) == nullptr || idTimer == 0 ||
        idTimer > 0xFFFF) {
        return 0;
    }
    std::unique_ptr<Timer>& slot = TIMER_All()[{hwnd, idTimer}];
    if (!slot) {
        slot = std::make_unique<Timer>();
        QObject::connect(&slot->timer, &QTimer::timeout,
                         [hwnd, idTimer] { TIMER_Fire(hwnd, idTimer); });
    }
    slot->timer.start(static_cast<int>(std::min<ULONG>(dtTimeout, INT32_MAX)));
    return idTimer;
}

BOOL WinStopTimer(HAB, HWND hwnd, ULONG idTimer) {
    if (!pmint::OnWindowThread()) {
        return FALSE;
    }
    // A WM_TIMER already posted still arrives, as one posted by hand would.
    return TIMER_All().erase({hwnd, idTimer}) != 0 ? TRUE : FALSE;
}
