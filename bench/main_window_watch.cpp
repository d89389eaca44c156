/*
 * Wraps the main window's dialog procedure to count finished refreshes, and runs that window with
 * a script started from a timer, so that a benchmark can send commands and wait on the count.
 */
#include "bench/main_window_watch.h"

#include "resources/ids.h"
#include "ui/main_window.h"
#include "worker/refresh_worker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace bench {

HWND mainWindow = NULLHANDLE;
int refreshesDone = 0;
std::function<void()> onRefreshDone;

MRESULT WatchedMainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITDLG) {
        mainWindow = hwnd;
    }
    // Handled first, so that the count and the callback follow the window's own work on the
    // message.
    MRESULT result = MainDlgProc(hwnd, msg, mp1, mp2);
    if (msg == WM_REFRESH_DONE) {
        ++refreshesDone;
        if (onRefreshDone) {
            onRefreshDone();
        }
    }
    return result;
}

QAbstractItemView* MainWindowView() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>()) {
            return view;
        }
    }
    return nullptr;
}

void SettleFirstRefresh(const std::function<int()>& rows, int settleMs) {
    constexpr int WAIT_LIMIT_MS = 60000;
    constexpr int POLL_MS = 5;
    QElapsedTimer clock;
    clock.start();
    // rows() is asked anew on each pass; running out of time is not reported to the caller.
    while ((refreshesDone == 0 || MainWindowView() == nullptr ||
            MainWindowView()->model()->rowCount() != rows()) &&
           clock.elapsed() < WAIT_LIMIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, POLL_MS);
    }
    QElapsedTimer painted;
    painted.start();
    while (painted.elapsed() < settleMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, settleMs);
    }
}

void RunWatchedMainWindow(void (*script)()) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    // Set before WinDlgBox, which returns only when the window ends.
    QTimer::singleShot(1, Qt::PreciseTimer, script);
    WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, WatchedMainDlgProc, 0, IDD_MAIN, nullptr);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    // quick_exit does not flush stdio, so buffered results would be lost.
    std::fflush(stdout);
}

} // namespace bench
