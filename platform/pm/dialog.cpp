// Dialogs: the modal loop of WinDlgBox, WinDismissDlg, and the default dialog procedure.
// The windows come from their templates in dialog_template.cpp.
#include "platform/pm/internal.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QMenuBar>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

bool DLG_OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The first control in template order that takes the focus.
QWidget* DLG_FirstTabStop(HWND hwnd) {
    for (HWND child : pmint::Children(hwnd)) {
        pmint::Window* w = pmint::Find(child);
        if (w != nullptr && (w->style & WS_TABSTOP) && w->widget != nullptr &&
            w->widget->isEnabled() && (w->style & WS_VISIBLE)) {
            return w->widget;
        }
    }
    return nullptr;
}

void DLG_Activate(QWidget* window) {
    window->activateWindow();
}

// The action bar goes at the top, into the room that the template leaves above its
// controls (on the original desktop the title bar's and the bar's, inside the frame's
// size; here the title bar is the window manager's, outside it). The controls move up
// or down, and the frame shrinks or grows with them, by what the bar takes more or less
// than that room, so that they keep their places in dialog units right below it.
void DLG_LayOutMenu(pmint::DialogWindow& dialog) {
    pmint::Window* menu = pmint::Find(WinWindowFromID(dialog.hwnd, FID_MENU));
    if (menu == nullptr || menu->widget == nullptr) {
        return;
    }
    QWidget* frame = dialog.widget;
    QWidget* bar = menu->widget;
    std::vector<QWidget*> controls;
    int top = frame->height();
    for (HWND child : pmint::Children(dialog.hwnd)) {
        pmint::Window* w = pmint::Find(child);
        if (w != nullptr && w != menu && w->widget != nullptr &&
            w->widget->parentWidget() == frame) {
            controls.push_back(w->widget);
            top = std::min(top, w->widget->y() - dialog.menuShift);
        }
    }
    // The height that the bar takes for itself when its frame resizes.
    int height = bar->heightForWidth(frame->width());
    if (height <= 0) {
        height = bar->sizeHint().height();
    }
    const int delta = height - top - dialog.menuShift;
    if (delta != 0) {
        for (QWidget* control : controls) {
            control->move(control->x(), control->y() + delta);
        }
        frame->setFixedSize(frame->width(), frame->height() + delta);
        dialog.menuShift += delta;
    }
    bar->setGeometry(0, 0, frame->width(), height);
    bar->show();
}

} // namespace

pmint::DialogWindow::~DialogWindow() {
    modal->destroyed = true;
    if (modal->loop != nullptr) {
        modal->loop->exit();
    }
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
    const DLGTEMPLATE* tmpl = pmint::FindDialogTemplate(hmod, idDlg);
    if (!DLG_OnGuiThread() || tmpl == nullptr || tmpl->itemCount == 0 ||
        tmpl->items[0].windowClass != WC_FRAME || pfnDlgProc == nullptr) {
        return DID_ERROR;
    }
    const HWND hwnd = pmint::CreateDialogWindow(hwndParent, hwndOwner, pfnDlgProc, *tmpl);
    auto* dialog = pmint::FindAs<pmint::DialogWindow>(hwnd);
    std::shared_ptr<pmint::ModalState> modal = dialog->modal;
    QWidget* widget = dialog->widget;

    const MRESULT focusSet = WinSendMsg(hwnd, WM_INITDLG, 0, MPFROMP(pCreateParams));
    // A dismiss during WM_INITDLG ends the dialog before it is ever shown.
    if (!modal->ended && !modal->destroyed) {
        if (focusSet == FALSE) {
            if (QWidget* first = DLG_FirstTabStop(hwnd)) {
                first->setFocus(Qt::TabFocusReason);
            }
        }
        pmint::PlaceDialogWindow(*dialog);
        widget->show();
        DLG_Activate(widget);
        QEventLoop loop;
        modal->loop = &loop;
        while (!modal->ended && !modal->destroyed) {
            // Anything but our own exit is Qt leaving all its loops (the application
            // quits): the dialog cannot go on then.
            if (loop.exec(QEventLoop::DialogExec) != 0) {
                break;
            }
        }
        modal->loop = nullptr;
    }
    const ULONG result = modal->ended ? modal->result : DID_ERROR;
    if (!modal->destroyed) {
        pmint::Destroy(hwnd);
    }
    // The owner takes input again.
    if (pmint::Window* owner = pmint::Find(hwndOwner); owner != nullptr && owner->widget) {
        QWidget* top = owner->widget->window();
        if (top->isVisible()) {
            DLG_Activate(top);
        }
    }
    return result;
}

BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
    auto* dialog = pmint::FindAs<pmint::DialogWindow>(hwndDlg);
    if (dialog == nullptr) {
        return FALSE;
    }
    dialog->modal->ended = true;
    dialog->modal->result = usResult;
    dialog->widget->hide();
    if (dialog->modal->loop != nullptr) {
        dialog->modal->loop->exit();
    }
    return TRUE;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) {
    switch (msg) {
    case WM_INITDLG:
        return FALSE; // the dialog box gives the focus to the first tab stop
    case WM_COMMAND:
    case WM_CLOSE:
    case WM_SETICON:
    case WM_UPDATEFRAME:
        break;
    default:
        // Every other message, such as each row's of a refresh, without a look-up.
        return 0;
    }
    auto* dialog = pmint::FindAs<pmint::DialogWindow>(hwnd);
    if (dialog == nullptr) {
        return 0;
    }
    switch (msg) {
    case WM_COMMAND:
        WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
        return 0;
    case WM_CLOSE:
        WinDismissDlg(hwnd, DID_CANCEL);
        return 0;
    case WM_SETICON:
        dialog->widget->setWindowIcon(pmint::IconFromPointer(static_cast<HPOINTER>(mp1)));
        return TRUE;
    case WM_UPDATEFRAME:
        if (LONGFROMMP(mp1) & FCF_MENU) {
            DLG_LayOutMenu(*dialog);
        }
        return TRUE;
    default:
        return 0;
    }
}
