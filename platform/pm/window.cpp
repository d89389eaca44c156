// The handle table, the start and end of the window system, sent messages and the calls
// that work on any window. Handles are numbers handed out once; the table lives in a
// heap object that is never destroyed, so that the refresh worker can still look windows
// up while the process winds down. Posted messages are queue.cpp's.
#include "platform/pm/internal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Handles below this are reserved (HWND_DESKTOP is 1) and never given to a window.
constexpr HWND kFirstHandle = 0x10000;

// ---- The table of every window by handle ----

struct Table {
    std::mutex lock;
    std::unordered_map<HWND, std::unique_ptr<pmint::Window>> windows;
    std::unordered_map<HWND, std::vector<HWND>> children; // creation order
    std::unordered_map<const QWidget*, HWND> byWidget;
    HWND next = kFirstHandle;
};

// Made before main, when no thread but the first runs; never destroyed: see the file
// comment. Looked up on every message, so not behind a function's guard.
Table* const table = new Table;

Table& TABLE_Get() {
    return *table;
}

// Removes one window from the table and hands it back; the caller deletes it outside
// the lock. Window thread.
std::unique_ptr<pmint::Window> TABLE_Unregister(HWND hwnd) {
    Table& t = TABLE_Get();
    std::lock_guard guard(t.lock);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) {
        return nullptr;
    }
    std::unique_ptr<pmint::Window> window = std::move(it->second);
    t.windows.erase(it);
    auto siblings = t.children.find(window->parent);
    if (siblings != t.children.end()) {
        std::erase(siblings->second, hwnd);
        if (siblings->second.empty()) {
            t.children.erase(siblings);
        }
    }
    if (window->widget != nullptr) {
        t.byWidget.erase(window->widget);
    }
    return window;
}

// ---- The window thread and the application ----

std::atomic<bool> initialized{false};
std::thread::id windowThread;
QApplication* ownApplication = nullptr; // made by WinInitialize, deleted by WinTerminate

// Only the window thread changes the table (windows are widgets), so it reads the table
// without the lock; any other thread takes it.
class TableReadLock {
  public:
    explicit TableReadLock(Table& t) {
        if (!pmint::OnWindowThread()) {
            guard_ = std::unique_lock(t.lock);
        }
    }

  private:
    std::unique_lock<std::mutex> guard_;
};

} // namespace

namespace pmint {

bool OnWindowThread() {
    return initialized.load(std::memory_order_acquire) &&
           std::this_thread::get_id() == windowThread;
}

HWND Register(std::unique_ptr<Window> window) {
    Table& t = TABLE_Get();
    Window* raw = window.get();
    HWND hwnd;
    {
        std::lock_guard guard(t.lock);
        hwnd = t.next++;
        raw->hwnd = hwnd;
        t.children[raw->parent].push_back(hwnd);
        if (raw->widget != nullptr) {
            t.byWidget[raw->widget] = hwnd;
        }
        t.windows[hwnd] = std::move(window);
    }
    if (raw->widget != nullptr) {
        // A widget that Qt deletes by itself (with its parent widget) takes its window
        // out of the table, so that no handle ever leads to a deleted widget.
        QObject::connect(raw->widget, &QObject::destroyed, [hwnd] {
            std::unique_ptr<Window> gone = TABLE_Unregister(hwnd);
            if (gone) {
                gone->widget = nullptr;
            }
        });
    }
    return hwnd;
}

Window* Find(HWND hwnd) {
    Table& t = TABLE_Get();
    if (hwnd < kFirstHandle) {
        return nullptr;
    }
    TableReadLock guard(t);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? nullptr : it->second.get();
}

HWND FromWidget(const QWidget* widget) {
    Table& t = TABLE_Get();
    TableReadLock guard(t);
    auto it = t.byWidget.find(widget);
    return it == t.byWidget.end() ? 0 : it->second;
}

std::vector<HWND> Children(HWND parent) {
    Table& t = TABLE_Get();
    TableReadLock guard(t);
    auto it = t.children.find(parent);
    return it == t.children.end() ? std::vector<HWND>{} : it->second;
}

void Destroy(HWND hwnd) {
    Window* window = Find(hwnd);
    if (window == nullptr) {
        return;
    }
    if (window->proc != nullptr) {
        window->proc(hwnd, WM_DESTROY, 0, 0);
    }
    for (HWND child : Children(hwnd)) {
        Destroy(child);
    }
    std::unique_ptr<Window> gone = TABLE_Unregister(hwnd);
    if (!gone) {
        return; // the procedure destroyed it during WM_DESTROY
    }
    QWidget* widget = gone->widget;
    gone.reset();
    delete widget;
}

namespace {

QRect WINDOW_Desktop() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect();
}

} // namespace

QPoint DesktopToGlobal(POINTL point) {
    const QRect desktop = WINDOW_Desktop();
    return {desktop.left() + point.x, desktop.bottom() - point.y};
}

POINTL GlobalToDesktop(QPoint point) {
    const QRect desktop = WINDOW_Desktop();
    return {point.x() - desktop.left(), desktop.bottom() - point.y()};
}

} // namespace pmint

// ---- Start and end ----

HAB WinInitialize(ULONG) {
    if (initialized.load(std::memory_order_acquire)) {
        return 1;
    }
    if (QCoreApplication::instance() == nullptr) {
        ownApplication = pmint::StartApplication();
        if (ownApplication == nullptr) {
            return NULLHANDLE;
        }
        QApplication::setFont(pmint::FontFromPresParam(nullptr));
    }
    pmint::InstallAccessibility();
    windowThread = std::this_thread::get_id();
    pmint::StartQueue();
    initialized.store(true, std::memory_order_release);
    return 1;
}

BOOL WinTerminate(HAB) {
    if (!pmint::OnWindowThread()) {
        return FALSE;
    }
    for (HWND top : pmint::Children(HWND_DESKTOP)) {
        pmint::Destroy(top);
    }
    pmint::StopTimers();
    pmint::StopQueue();
    initialized.store(false, std::memory_order_release);
    delete ownApplication;
    ownApplication = nullptr;
    return TRUE;
}

// ---- Messages ----

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (!pmint::OnWindowThread()) {
        return 0; // a send crosses no thread here; only posts do
    }
    pmint::Window* window = pmint::Find(hwnd);
    if (window == nullptr || window->proc == nullptr) {
        return 0;
    }
    return window->proc(hwnd, msg, mp1, mp2);
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return WinSendMsg(WinWindowFromID(hwndDlg, idItem), msg, mp1, mp2);
}

MRESULT WinDefWindowProc(HWND, ULONG, MPARAM, MPARAM) {
    return 0;
}

// ---- Windows ----

BOOL WinIsWindow(HAB, HWND hwnd) {
    return pmint::Find(hwnd) != nullptr ? TRUE : FALSE;
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
    Table& t = TABLE_Get();
    TableReadLock guard(t);
    HWND found = 0;
    auto children = t.children.find(hwndParent);
    if (children != t.children.end()) {
        for (HWND child : children->second) {
            auto it = t.windows.find(child);
            if (it != t.windows.end() && it->second->id == id) {
                found = child;
                break;
            }
        }
    }
    return found;
}

ULONG WinQueryWindowUShortId(HWND hwnd) {
    pmint::Window* window = pmint::Find(hwnd);
    return window == nullptr ? 0 : window->id;
}

BOOL WinDestroyWindow(HWND hwnd) {
    if (!pmint::OnWindowThread() || pmint::Find(hwnd) == nullptr) {
        return FALSE;
    }
    pmint::Destroy(hwnd);
    return TRUE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
    pmint::Window* window = pmint::Find(hwnd);
    if (!pmint::OnWindowThread() || window == nullptr || window->widget == nullptr) {
        return FALSE;
    }
    window->widget->setEnabled(fEnable != FALSE);
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd) {
    pmint::Window* window = pmint::Find(hwnd);
    if (!pmint::OnWindowThread() || window == nullptr || window->widget == nullptr) {
        return FALSE;
    }
    return window->widget->isEnabled() ? TRUE : FALSE;
}

BOOL WinSetFocus(HWND, HWND hwndSetFocus) {
    pmint::Window* window = pmint::Find(hwndSetFocus);
    if (!pmint::OnWindowThread() || window == nullptr || window->widget == nullptr) {
        return FALSE;
    }
    QWidget* widget = window->widget;
    QWidget* top = widget->window();
    // A window not shown yet keeps the request: Qt gives the focus to it on activation.
    if (top->isVisible() && !top->isActiveWindow()) {
        top->activateWindow();
    }
    widget->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

HWND WinQueryFocus(HWND) {
    if (!pmint::OnWindowThread()) {
        return 0;
    }
    for (const QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (HWND hwnd = pmint::FromWidget(w)) {
            return hwnd;
        }
    }
    return 0;
}

// Only QWL_HWNDFOCUSSAVE. Qt keeps it itself, as the focus widget of a window, active
// or not; it is the live focus of an active frame, which the next deactivation would
// save anyway.
ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
    const pmint::Window* frame = pmint::Find(hwnd);
    if (!pmint::OnWindowThread() || frame == nullptr || frame->widget == nullptr ||
        frame->kind != pmint::Kind::Frame || index != QWL_HWNDFOCUSSAVE) {
        return 0;
    }
    for (const QWidget* w = frame->widget->focusWidget(); w != nullptr && w != frame->widget;
         w = w->parentWidget()) {
        if (HWND control = pmint::FromWidget(w)) {
            return static_cast<ULONG>(control); // handles are small numbers
        }
    }
    return 0;
}

// Only QWL_HWNDFOCUSSAVE, with a control of the frame. An active frame would save its
// focus on deactivation over it, so it keeps its own.
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
    const pmint::Window* frame = pmint::Find(hwnd);
    const pmint::Window* control = pmint::Find(static_cast<HWND>(ul));
    if (!pmint::OnWindowThread() || frame == nullptr || frame->widget == nullptr ||
        frame->kind != pmint::Kind::Frame || index != QWL_HWNDFOCUSSAVE || control == nullptr ||
        control->widget == nullptr || control->widget->window() != frame->widget) {
        return FALSE;
    }
    if (!frame->widget->isActiveWindow()) {
        // Qt records it as the window's focus widget and gives it the focus on activation.
        control->widget->setFocus(Qt::OtherFocusReason);
    }
    return TRUE;
}

// Qt's visibility already counts the parents; a minimised top level keeps its widgets
// "visible", so its state is asked as well.
BOOL WinIsWindowShowing(HWND hwnd) {
    const pmint::Window* window = pmint::Find(hwnd);
    if (!pmint::OnWindowThread() || window == nullptr || window->widget == nullptr) {
        return FALSE;
    }
    const QWidget* widget = window->widget;
    const QWidget* top = widget->window();
    return widget->isVisible() && !top->isMinimized() ? TRUE : FALSE;
}

BOOL WinQueryWindowRect(HWND hwnd, RECTL* prcl) {
    const pmint::Window* window = pmint::Find(hwnd);
    if (!pmint::OnWindowThread() || window == nullptr || window->widget == nullptr ||
        prcl == nullptr) {
        return FALSE;
    }
    *prcl = {0, 0, window->widget->width(), window->widget->height()};
    return TRUE;
}

// Through Qt's global coordinates, which every widget maps to and from (y down, from the
// top left; a window's own are from its lower left, y up).
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, POINTL* prgptl, LONG cwpt) {
    auto widgetOf = [](HWND hwnd) -> const QWidget* {
        const pmint::Window* window = pmint::Find(hwnd);
        return window != nullptr ? window->widget : nullptr;
    };
    const QWidget* from = hwndFrom == HWND_DESKTOP ? nullptr : widgetOf(hwndFrom);
    const QWidget* to = hwndTo == HWND_DESKTOP ? nullptr : widgetOf(hwndTo);
    if (!pmint::OnWindowThread() || prgptl == nullptr || cwpt < 0 ||
        (hwndFrom != HWND_DESKTOP && from == nullptr) ||
        (hwndTo != HWND_DESKTOP && to == nullptr)) {
        return FALSE;
    }
    for (LONG i = 0; i < cwpt; ++i) {
        POINTL& p = prgptl[i];
        const QPoint global = from == nullptr
                                  ? pmint::DesktopToGlobal(p)
                                  : from->mapToGlobal(QPoint(p.x, from->height() - p.y));
        if (to == nullptr) {
            p = pmint::GlobalToDesktop(global);
        } else {
            const QPoint local = to->mapFromGlobal(global);
            p = {local.x(), to->height() - local.y()};
        }
    }
    return TRUE;
}
