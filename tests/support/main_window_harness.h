// The main window under the dialog harness: dialog 100 under MainDlgProc, run by
// WinDlgBox as the program runs it, with its refresh worker, and a script whose steps
// get the window's state and the messages it has handled so far.
//
//   dlgtest::RunMainWindow(dlgtest::EndsWith(DID_CANCEL), {
//       {"delete, cancelled", [](dlgtest::MainWindow& w) {
//            ASSERT_TRUE(w.WaitForRefreshes(1));
//            auto boxes = dlgtest::AnswerBoxes(QMessageBox::Cancel, [&] { w.Command(IDB_DELETE);
//            });
//            ...
//        }},
//       dlgtest::CloseWhenIdle(),
//   });
//
// Waiting helpers run Qt's events, so that posted messages keep being handled.
#pragma once

#include "tests/support/dialog_harness.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QAbstractItemView;

namespace dlgtest {

// One message as the main window got it, before MainDlgProc saw it.
struct Handled {
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    int32_t entryCount; // entryCount as the window thread read it then
};

class MainWindow {
  public:
    HWND hwnd() const { return hwnd_; }
    QWidget* Frame() const;
    const std::vector<Handled>& Log() const { return log_; }
    std::vector<Handled> LogOf(ULONG msg) const;
    size_t CountOf(ULONG msg) const;

    // Waits until n WM_REFRESH_DONE have been handled since the window opened, the
    // worker has reset hevRefresh and every row has reached the container.
    bool WaitForRefreshes(size_t n);
    // Waits until the window is idle: no refresh pending, buttons enabled, all rows in.
    bool WaitForIdle(std::chrono::milliseconds timeout = WAIT_LIMIT);

    MRESULT Send(ULONG msg, MPARAM mp1, MPARAM mp2) const;
    // A WM_COMMAND as a push button sends it.
    MRESULT Command(USHORT id) const;
    // A WM_CONTROL from control id with the notification code and data.
    MRESULT Notify(USHORT id, USHORT code, const void* data) const;

    bool Enabled(ULONG id) const;
    ULONG RowCount() const; // records in the container
    std::string Title() const;
    // The container's list, for selecting and reading rows the way Qt shows them.
    QAbstractItemView* View() const;
    QString CellText(int row, int column) const;

  private:
    friend MRESULT LoggingMainDlgProc(HWND, ULONG, MPARAM, MPARAM);
    HWND hwnd_ = NULLHANDLE;
    std::vector<Handled> log_;
};

using MainStep = BasicStep<MainWindow&>;
using MainScript = std::vector<MainStep>;

// Whether the window follows the stack's changes, as the program does unless started
// with --no-follow. The tests of the refresh itself run without, as it always ran.
enum class Following { Off, On };
// Runs dialog 100 with the script; returns WinDlgBox's result. A failed script's window
// is left to finish its refresh, then ended.
ULONG RunMainWindow(const Ending& ending, const MainScript& script,
                    Following following = Following::Off);

// The usual first step: the refresh that the window starts by itself has ended.
MainStep FirstRefresh();
// The usual last step: once the refresh has settled (leaving none running into the next
// test's window), the frame's Close, which ends the window with DID_CANCEL.
MainStep CloseWhenIdle();

// The post count of hevRefresh: non-zero while a refresh is pending.
ULONG RefreshPostCount();

} // namespace dlgtest
