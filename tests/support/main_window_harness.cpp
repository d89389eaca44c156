/*
 * Runs the main dialog under a test script, keeping a log of the messages it receives.
 * RunMainWindow wraps the script's steps for RunDialog and publishes its MainWindow through
 * current, where LoggingMainDlgProc finds it to store the handle and append to the log. Steps then
 * act by sending messages to that handle, and wait by polling the log, hevRefresh, the Refresh
 * button and the container's record count.
 */
#include "tests/support/main_window_harness.h"

#include "model/arp_snapshot.h"
#include "platform/pm/internal.h"
#include "resources/ids.h"
#include "ui/main_window.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemView>
#include <QWidget>

#include <gtest/gtest.h>

namespace dlgtest {

namespace {

// A failed script's window gets this long to finish the refresh it has under way.
constexpr auto ABANDON_IDLE_LIMIT = 5s;

// Set only while RunMainWindow runs; when it is null, LoggingMainDlgProc just forwards.
MainWindow* current = nullptr;

} // namespace

ULONG RefreshPostCount() {
    ULONG count = 0;
    DosQueryEventSem(hevRefresh, &count);
    return count;
}

QWidget* MainWindow::Frame() const {
    return Widget(hwnd_);
}

std::vector<Handled> MainWindow::LogOf(ULONG msg) const {
    std::vector<Handled> out;
    for (const Handled& h : log_) {
        if (h.msg == msg) {
            out.push_back(h);
        }
    }
    return out;
}

size_t MainWindow::CountOf(ULONG msg) const {
    return LogOf(msg).size();
}

bool MainWindow::WaitForRefreshes(size_t n) {
    // The log gains WM_REFRESH_DONE before MainDlgProc handles it, so the count alone does not
    // show that the rows are in.
    return WaitUntil([&] { return CountOf(WM_REFRESH_DONE) >= n; }) && WaitForIdle();
}

bool MainWindow::WaitForIdle(std::chrono::milliseconds timeout) {
    auto idle = [&] {
        if (RefreshPostCount() != 0 || !Enabled(IDB_REFRESH)) {
            return false;
        }
        return RowCount() == static_cast<ULONG>(entryCount.load());
    };
    // Twice, a little apart: a refresh request may still be in the queue.
    if (!WaitUntil(idle, timeout)) {
        return false;
    }
    // Each of the two waits gets the full timeout, so a call can last about twice that: some 10 s
    // for the 5 s abandon limit.
    Pump(20ms);
    return WaitUntil(idle, timeout);
}

MRESULT MainWindow::Send(ULONG msg, MPARAM mp1, MPARAM mp2) const {
    return WinSendMsg(hwnd_, msg, mp1, mp2);
}

MRESULT MainWindow::Command(USHORT id) const {
    // WinSendMsg returns only once the message is handled, so a command that opens a modal box
    // blocks here until the box is answered.
    return Send(WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

MRESULT MainWindow::Notify(USHORT id, USHORT code, const void* data) const {
    return Send(WM_CONTROL, MPFROM2SHORT(id, code), MPFROMP(data));
}

bool MainWindow::Enabled(ULONG id) const {
    return WinIsWindowEnabled(WinWindowFromID(hwnd_, id)) != FALSE;
}

ULONG MainWindow::RowCount() const {
    CNRINFO info = {};
    WinSendDlgItemMsg(hwnd_, IDC_CONTAINER, CM_QUERYCNRINFO, MPFROMP(&info),
                      MPFROMSHORT(sizeof info));
    return info.cRecords;
}

std::string MainWindow::Title() const {
    CNRINFO info = {};
    WinSendDlgItemMsg(hwnd_, IDC_CONTAINER, CM_QUERYCNRINFO, MPFROMP(&info),
                      MPFROMSHORT(sizeof info));
    return info.pszCnrTitle != nullptr ? std::string(info.pszCnrTitle) : std::string();
}

QAbstractItemView* MainWindow::View() const {
    QWidget* container = Widget(hwnd_, IDC_CONTAINER);
    return container == nullptr ? nullptr : container->findChild<QAbstractItemView*>();
}

QString MainWindow::CellText(int row, int column) const {
    QAbstractItemView* view = View();
    if (view == nullptr) {
        return {};
    }
    QAbstractItemModel* model = view->model();
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

MRESULT LoggingMainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (current != nullptr) {
        // The handle is taken before the comparison below, so WM_INITDLG is itself logged;
        // anything earlier is forwarded unlogged.
        if (msg == WM_INITDLG) {
            current->hwnd_ = hwnd;
        }
        if (hwnd == current->hwnd_) {
            current->log_.push_back({msg, mp1, mp2, entryCount.load()});
        }
    }
    return MainDlgProc(hwnd, msg, mp1, mp2);
}

ULONG RunMainWindow(const Ending& ending, const MainScript& script, Following following) {
    EXPECT_EQ(current, nullptr) << "one main window at a time";
    noFollowOption = following == Following::Off ? TRUE : FALSE;
    MainWindow window;
    current = &window;
    Script steps;
    for (const MainStep& step : script) {
        // Both references stay valid because RunDialog returns before window and script go away.
        steps.push_back({step.name, [&window, &step](HWND) { step.run(window); }});
        steps.back().until = step.until;
    }
    DialogSpec dialog{LoggingMainDlgProc, IDD_MAIN};
    dialog.abandon = [&window](HWND) { window.WaitForIdle(ABANDON_IDLE_LIMIT); };
    const ULONG result = RunDialog(dialog, ending, steps);
    // Cleared before window is destroyed, so that a late message cannot reach a dead log.
    current = nullptr;
    return result;
}

MainStep FirstRefresh() {
    return {"first refresh", [](MainWindow& w) { ASSERT_TRUE(w.WaitForRefreshes(1)); }};
}

MainStep CloseWhenIdle() {
    return {"close when idle", [](MainWindow& w) {
                // EXPECT rather than ASSERT: WM_CLOSE must still be sent after a timeout.
                EXPECT_TRUE(w.WaitForIdle()) << "the window never became idle";
                w.Send(WM_CLOSE, MPVOID, MPVOID);
            }};
}

} // namespace dlgtest
