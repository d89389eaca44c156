// Message boxes on QMessageBox. The box is application-modal and runs its own nested
// event loop, so messages posted to any window (the refresh worker's among them) go
// on being handled while it is open. It opens centred on its owner, transient for it.
#include "platform/pm/internal.h"

#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QWidget>

namespace {

// Qt centres a box on its parent itself, but a title bar's height off: it takes the
// position it gives for the frame's while the window manager takes it for the client's.
class MessageBoxWidget final : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event); // the box takes its final size here
        if (!event->spontaneous() && parentWidget() != nullptr) {
            pmint::CentreOnOwner(this, parentWidget()->window());
        }
    }
};

constexpr ULONG kButtonMask = 0x000F;
constexpr ULONG kIconMask = 0x00F0;

QMessageBox::Icon MSGBOX_IconFromStyle(ULONG flStyle) {
    switch (flStyle & kIconMask) {
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONHAND:
        return QMessageBox::Critical;
    default:
        return QMessageBox::NoIcon;
    }
}

// The top-level widget that the box belongs to, or none for the desktop.
QWidget* MSGBOX_OwnerWidget(HWND hwndOwner) {
    if (hwndOwner == NULLHANDLE || hwndOwner == HWND_DESKTOP) {
        return nullptr;
    }
    const pmint::Window* owner = pmint::Find(hwndOwner);
    if (owner == nullptr || owner->widget == nullptr) {
        return nullptr;
    }
    return owner->widget->window();
}

} // namespace

// MB_OK: one OK button, which Escape and the window's Close also give. MB_OKCANCEL:
// OK (the default) and Cancel; Escape and Close give Cancel. Other button sets are not
// offered and return MBID_ERROR without showing anything.
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ text, PCSZ caption, ULONG idWindow,
                    ULONG flStyle) {
    (void)hwndParent;
    (void)idWindow;
    const ULONG buttons = flStyle & kButtonMask;
    if (buttons != MB_OK && buttons != MB_OKCANCEL) {
        return MBID_ERROR;
    }

    MessageBoxWidget box(MSGBOX_OwnerWidget(hwndOwner));
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(MSGBOX_IconFromStyle(flStyle));
    box.setWindowTitle(caption != nullptr ? pmint::FromCp866(caption) : QString());
    box.setText(text != nullptr ? pmint::FromCp866(text) : QString());
    box.setTextFormat(Qt::PlainText);

    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* cancel = nullptr;
    if (buttons == MB_OKCANCEL) {
        cancel = box.addButton(QMessageBox::Cancel);
        box.setEscapeButton(cancel);
    } else {
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);

    box.exec();
    // Closed in any way other than by a button: the escape button's answer.
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == nullptr) {
        clicked = box.escapeButton();
    }
    return clicked == ok ? MBID_OK : MBID_CANCEL;
}
