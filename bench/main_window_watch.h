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

} // namespace bench
