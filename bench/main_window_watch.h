// The program's main window under a thin wrapper that notes the end of each refresh,
// for the benchmarks that drive it.
#pragma once

#include "platform/pm/pm.h"

#include <QAbstractItemView>

#include <functional>

namespace bench {

// The main window, once it has had WM_INITDLG.
extern HWND mainWindow;
// WM_REFRESH_DONE handled so far; onRefreshDone, if set, is called after each.
extern int refreshesDone;
extern std::function<void()> onRefreshDone;

// The main window's procedure, for WinDlgBox in place of MainDlgProc.
MRESULT WatchedMainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The list of the first top-level window that has one, or null.
QAbstractItemView* MainWindowView();

// Runs Qt's events until the window's first refresh has ended with rows() rows in its
// list (or a minute has passed), then settleMs more, for its frames to be painted.
void SettleFirstRefresh(const std::function<int()>& rows, int settleMs);

// Runs the main window (dialog 100) on the window system, with script called from its
// event loop once it has started, until the window ends; then the caller leaves with
// quick_exit, as the refresh worker may still use what an orderly exit would tear down.
void RunWatchedMainWindow(void (*script)());

} // namespace bench
