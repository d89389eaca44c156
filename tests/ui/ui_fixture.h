// Helpers for tests that drive the real main window: dialog 100 under MainDlgProc,
// run by WinDlgBox as the program runs it, with the test acting from inside its loop.
//
//   uitest::RunMainWindow([](uitest::MainWindowRun& run) {
//       ASSERT_TRUE(run.WaitForRefreshes(1));
//       auto boxes = uitest::AnswerBoxes(QMessageBox::Cancel, [&] { run.Command(IDB_DELETE); });
//       ...
//   });
//
// The script runs on the window thread while the dialog is up; the fixture waits for the
// refresh to settle and closes the window when the script returns (or the script ends
// it itself). Waiting helpers run Qt's events, so posted messages keep being handled.
#pragma once

#include "platform/pm/pm.h"

#include <QMessageBox>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAbstractItemView;

namespace uitest {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds WAIT_LIMIT = 20s;

// Runs Qt's events until done() holds or timeout passes; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = WAIT_LIMIT);
// Runs Qt's events for a while.
void Pump(std::chrono::milliseconds duration);

// One message as the main window got it, before MainDlgProc saw it.
struct Handled {
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    int32_t entryCount; // entryCount as the window thread read it then
};

class MainWindowRun {
  public:
    HWND hwnd() const { return hwnd_; }
    const std::vector<Handled>& Log() const { return log_; }
    std::vector<Handled> LogOf(ULONG msg) const;
    size_t CountOf(ULONG msg) const;

    // Waits until n WM_REFRESH_DONE have been handled since the window opened, the
    // worker has reset hevRefresh and every row has reached the container.
    bool WaitForRefreshes(size_t n);
    // Waits until the window is idle: no refresh pending, buttons enabled, all rows in.
    bool WaitForIdle();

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

    // Called for every message before MainDlgProc; may replace its handling by
    // returning true and setting result.
    std::function<bool(ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT& result)> intercept;

  private:
    friend ULONG RunMainWindow(const std::function<void(MainWindowRun&)>& script);
    friend MRESULT WrapperDlgProc(HWND, ULONG, MPARAM, MPARAM);
    HWND hwnd_ = NULLHANDLE;
    std::vector<Handled> log_;
};

// Runs dialog 100 and the script; returns WinDlgBox's result.
ULONG RunMainWindow(const std::function<void(MainWindowRun&)>& script);

// A message box as the user saw it.
struct BoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    bool hasCancel;
};

// Runs action; every message box that opens meanwhile is recorded and answered with
// answer (OK where the box has no such button).
std::vector<BoxSeen> AnswerBoxes(QMessageBox::StandardButton answer,
                                 const std::function<void()>& action);

// The post count of hevRefresh: non-zero while a refresh is pending.
ULONG RefreshPostCount();

} // namespace uitest
