/*
 * Puts a wrapper procedure in front of MainDlgProc, so that during a run each message is logged
 * and offered to the test's hook before the real handling. RunMainWindow publishes its run object
 * through a file-level pointer, where the wrapper finds it, and a one-shot timer starts the script
 * inside the dialog's loop. The script sends messages and polls the window's state, and the waits
 * process Qt events between polls. AnswerBoxes uses a repeating timer in the same way, to click a
 * box while the action that opened it is still blocked.
 */
#include "tests/ui/ui_fixture.h"

#include "model/arp_snapshot.h"
#include "resources/ids.h"
#include "ui/main_window.h"
#include "worker/refresh_worker.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace uitest {

namespace {

constexpr int BOX_POLL_MS = 5;
const char* const ANSWERED = "uitestAnswered";

// Points at the run on RunMainWindow's stack while its dialog is up, so only one window can run at
// a time.
MainWindowRun* current = nullptr;

} // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            // Asked once more after the limit, so a condition met by the last events still counts.
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void Pump(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

ULONG RefreshPostCount() {
    ULONG count = 0;
    DosQueryEventSem(hevRefresh, &count);
    return count;
}

std::vector<Handled> MainWindowRun::LogOf(ULONG msg) const {
    std::vector<Handled> out;
    for (const Handled& h : log_) {
        if (h.msg == msg) {
            out.push_back(h);
        }
    }
    return out;
}

size_t MainWindowRun::CountOf(ULONG msg) const {
    return LogOf(msg).size();
}

bool MainWindowRun::WaitForRefreshes(size_t n) {
    // The log counts a message on arrival, before MainDlgProc handles it, and the rows follow as
    // posted insertions, so the count alone does not mean they are in.
    return WaitUntil([&] { return CountOf(WM_REFRESH_DONE) >= n; }) && WaitForIdle();
}

bool MainWindowRun::WaitForIdle() {
    auto idle = [&] {
        if (RefreshPostCount() != 0 || !Enabled(IDB_REFRESH)) {
            return false;
        }
        return RowCount() == static_cast<ULONG>(entryCount.load());
    };
    // Twice, a little apart: a refresh request may still be in the queue.
    if (!WaitUntil(idle)) {
        return false;
    }
    Pump(20ms);
    return WaitUntil(idle);
}

MRESULT MainWindowRun::Send(ULONG msg, MPARAM mp1, MPARAM mp2) const {
    return WinSendMsg(hwnd_, msg, mp1, mp2);
}

MRESULT MainWindowRun::Command(USHORT id) const {
    // Sent, not posted, so this returns only after the handling: a command that opens a message
    // box blocks here until the box is answered, which is why such calls go inside AnswerBoxes.
    return Send(WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

MRESULT MainWindowRun::Notify(USHORT id, USHORT code, const void* data) const {
    return Send(WM_CONTROL, MPFROM2SHORT(id, code), MPFROMP(data));
}

bool MainWindowRun::Enabled(ULONG id) const {
    return WinIsWindowEnabled(WinWindowFromID(hwnd_, id)) != FALSE;
}

ULONG MainWindowRun::RowCount() const {
    CNRINFO info = {};
    WinSendDlgItemMsg(hwnd_, IDC_CONTAINER, CM_QUERYCNRINFO, MPFROMP(&info),
                      MPFROMSHORT(sizeof info));
    return info.cRecords;
}

std::string MainWindowRun::Title() const {
    CNRINFO info = {};
    WinSendDlgItemMsg(hwnd_, IDC_CONTAINER, CM_QUERYCNRINFO, MPFROMP(&info),
                      MPFROMSHORT(sizeof info));
    // Copied, because the container hands back the address of a buffer that a later title change
    // overwrites.
    return info.pszCnrTitle != nullptr ? std::string(info.pszCnrTitle) : std::string();
}

QAbstractItemView* MainWindowRun::View() const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) {
            continue;
        }
        for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>()) {
            if (view->isVisible()) {
                return view;
            }
        }
    }
    return nullptr;
}

QString MainWindowRun::CellText(int row, int column) const {
    QAbstractItemView* view = View();
    if (view == nullptr) {
        return {};
    }
    QAbstractItemModel* model = view->model();
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

MRESULT WrapperDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    MainWindowRun* run = current;
    if (run == nullptr) {
        return MainDlgProc(hwnd, msg, mp1, mp2);
    }
    if (msg == WM_INITDLG) {
        // Taken from the message because WinDlgBox returns only when the dialog is over, while the
        // script needs the handle during it.
        run->hwnd_ = hwnd;
    }
    // Logged before the hook runs, so messages it replaces are in the log as well. Only the
    // parameters are kept: what a pointer in them refers to may be gone when the log is read.
    run->log_.push_back({msg, mp1, mp2, entryCount.load()});
    if (run->intercept) {
        MRESULT result = 0;
        if (run->intercept(msg, mp1, mp2, result)) {
            return result;
        }
    }
    return MainDlgProc(hwnd, msg, mp1, mp2);
}

ULONG RunMainWindow(const std::function<void(MainWindowRun&)>& script) {
    MainWindowRun run;
    current = &run;
    // Starts once the dialog's own loop runs, after WM_INITDLG. A timer, not a posted
    // call: a loop nested in the handling of a posted event is not woken by the window
    // system's queue, so the script would never see the worker's messages.
    QTimer::singleShot(1, Qt::PreciseTimer, [&] {
        QWidget* window = run.View() != nullptr ? run.View()->window() : nullptr;
        script(run);
        if (window != nullptr && window->isVisible()) {
            // Leave no refresh running into the next test's window.
            run.WaitForIdle();
            WinSendMsg(run.hwnd_, WM_CLOSE, MPVOID, MPVOID);
        }
    });
    ULONG result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, WrapperDlgProc, 0, IDD_MAIN, nullptr);
    // Cleared before run goes out of scope, so a later message goes straight to MainDlgProc.
    current = nullptr;
    return result;
}

std::vector<BoxSeen> AnswerBoxes(QMessageBox::StandardButton answer,
                                 const std::function<void()>& action) {
    std::vector<BoxSeen> seen;
    QTimer timer;
    timer.setInterval(BOX_POLL_MS);
    // Fires inside the box's own event loop, while action is still waiting for the box to close.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->property(ANSWERED).toBool()) {
            return;
        }
        // Marked before the click, since the box may still be the active one at the next tick and
        // would then be recorded and clicked twice.
        box->setProperty(ANSWERED, true);
        seen.push_back({box->windowTitle(), box->text(), box->icon(),
                        box->button(QMessageBox::Cancel) != nullptr});
        QAbstractButton* button = box->button(answer);
        if (button == nullptr) {
            button = box->button(QMessageBox::Ok);
        }
        button->click();
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

} // namespace uitest
