/*
 * Runs a dialog procedure inside WinDlgBox with a wrapper procedure around it, so that test steps
 * execute from the dialog's own modal loop. RunDialog leaves the procedure, the steps and the
 * result in file-level pointers, which the wrapper reads because a window procedure has no other
 * way to get them here; one run at a time is therefore the rule. Opening the dialog posts a first
 * message that runs the steps, and these post a second that closes a dialog left open. The
 * remaining helpers act on the open dialog from within those steps.
 */
#include "tests/ui/dialog_runner.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace entrytest {
namespace {

// The wrapper handles both messages itself and does not pass them on to the tested procedure.
constexpr ULONG WM_RUN_STEPS = WM_USER + 0x100;
constexpr ULONG WM_END_STEPS = WM_USER + 0x101;
// What a dialog that the steps left open ends with.
constexpr ULONG LEFT_OPEN = 0x7E57;
constexpr int TEXT_BUFFER = 64;
constexpr int BOX_POLL_MS = 5;
constexpr int BOX_WAIT_MS = 5000;

PFNWP runProc = nullptr;
const std::function<void(HWND)>* runSteps = nullptr;
DialogRun* run = nullptr;
// The dialog's own window; a dismissed dialog is hidden at once.
QPointer<QWidget> runWidget;

MRESULT RunnerDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        MRESULT result = runProc(hwnd, msg, mp1, mp2);
        // Posted, not sent: the steps must wait until initialisation has returned and the modal
        // loop is running.
        WinPostMsg(hwnd, WM_RUN_STEPS, MPVOID, MPVOID);
        return result;
    }
    case WM_RUN_STEPS:
        runWidget = QApplication::activeModalWidget();
        if (runWidget) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(runWidget));
        }
        run->stepsRan = true;
        (*runSteps)(hwnd);
        // Also posted, so that messages the steps queued are handled before the dialog is judged
        // to be left open.
        WinPostMsg(hwnd, WM_END_STEPS, MPVOID, MPVOID);
        return 0;
    case WM_END_STEPS:
        // Messages already queued may still arrive once the dialog has been dismissed.
        if (runWidget && runWidget->isVisible()) {
            WinDismissDlg(hwnd, LEFT_OPEN);
        }
        return 0;
    default:
        return runProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

DialogRun RunDialog(PFNWP proc, ULONG id, HWND owner, const std::function<void(HWND)>& steps) {
    DialogRun result;
    runProc = proc;
    runSteps = &steps;
    run = &result;
    result.result = WinDlgBox(HWND_DESKTOP, owner, RunnerDlgProc, 0, id, nullptr);
    run = nullptr;
    runSteps = nullptr;
    runProc = nullptr;
    return result;
}

bool DialogIsOpen() {
    return runWidget && runWidget->isVisible();
}

MRESULT PressButton(HWND hwnd, USHORT id) {
    return WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

void TypeIntoFocus(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        // The focus is looked up again for each character, since a full field may have passed it
        // on.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no control has the focus for '" << *c << "'";
        QTest::keyClick(focus, *c);
    }
}

ULONG FocusedId() {
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    return focus == NULLHANDLE ? 0 : WinQueryWindowUShortId(focus);
}

QString ItemText(HWND hwnd, ULONG id) {
    char buffer[TEXT_BUFFER] = {};
    WinQueryDlgItemText(hwnd, id, sizeof buffer, buffer);
    return QString::fromLatin1(buffer);
}

bool IsChecked(HWND hwnd, ULONG id) {
    return WinSendDlgItemMsg(hwnd, id, BM_QUERYCHECK, MPVOID, MPVOID) != 0;
}

// The watcher frees its timer and counter when it fires or gives up, after 1000 polls of 5 ms.
// shown must live until then.
void AnswerNextMessageBox(std::vector<ShownBox>* shown) {
    auto* timer = new QTimer;
    auto* waited = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            *waited += BOX_POLL_MS;
            if (*waited < BOX_WAIT_MS) {
                return;
            }
            ADD_FAILURE() << "no message box appeared";
        } else {
            // Recorded before the click, which closes the box.
            shown->push_back({box->windowTitle(), box->text()});
            box->defaultButton()->click();
        }
        timer->stop();
        timer->deleteLater();
        delete waited;
    });
    timer->start(BOX_POLL_MS);
}

void Settle(int milliseconds) {
    QTest::qWait(milliseconds);
}

} // namespace entrytest
