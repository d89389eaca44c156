// The simple controls: static text, push button, check box and entry field, each a Qt
// widget with a class procedure; NotifyOwner, which every control's WM_CONTROL goes
// through; and the window-text calls, which work on any of them.
#include "platform/pm/internal.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QWidget>

#include <algorithm>
#include <cstring>

namespace {

// An entry field takes this many characters until EM_SETTEXTLIMIT says otherwise.
constexpr int kDefaultTextLimit = 32;
// The window text as the program set it (code page 866 decoded, tildes kept), for
// controls whose widget shows it converted.
constexpr const char* kTextProperty = "pmText";

Qt::Alignment CTL_Alignment(ULONG style) {
    Qt::Alignment a = Qt::AlignLeft;
    if (style & DT_CENTER) {
        a = Qt::AlignHCenter;
    } else if (style & DT_RIGHT) {
        a = Qt::AlignRight;
    }
    if (style & DT_VCENTER) {
        a |= Qt::AlignVCenter;
    } else if (style & DT_BOTTOM) {
        a |= Qt::AlignBottom;
    } else {
        a |= Qt::AlignTop;
    }
    return a;
}

// A static text shows a tilde as a mnemonic only when there is one; otherwise the text
// stands as it is (Qt would show a lone '&' of a label without a buddy literally).
void CTL_SetLabelText(QLabel* label, const QString& text) {
    label->setProperty(kTextProperty, text);
    label->setText(text.contains(u'~') ? pmint::MnemonicToQt(text) : text);
    label->setAccessibleName(pmint::StripMnemonic(text));
}

void CTL_SetButtonText(QAbstractButton* button, const QString& text) {
    button->setProperty(kTextProperty, text);
    button->setText(pmint::MnemonicToQt(text));
    button->setAccessibleName(pmint::StripMnemonic(text));
}

// An entry field's text limit. Not Qt's maxLength, which cuts a longer paste or drop to
// the limit and may so leave another valid text: whatever comes, a text over the limit
// is refused whole and the field keeps what it held.
class EntryFieldLimit final : public QValidator {
  public:
    EntryFieldLimit(QObject* parent, int limit) : QValidator(parent), limit_(limit) {}
    int Limit() const { return limit_; }
    void SetLimit(int limit) { limit_ = limit; }
    State validate(QString& text, int&) const override {
        return text.size() <= limit_ ? Acceptable : Invalid;
    }

  private:
    int limit_;
};

struct EntryFieldWindow final : pmint::Window {
    QLineEdit* edit = nullptr;
    EntryFieldLimit* limit = nullptr; // the edit's validator
};

// Text set by the program is cut to the limit, as the field takes no more.
void CTL_SetEntryText(const EntryFieldWindow& field, const QString& text) {
    field.edit->setText(text.left(field.limit->Limit()));
}

QWidget* CTL_Widget(HWND hwnd) {
    pmint::Window* window = pmint::Find(hwnd);
    return window == nullptr ? nullptr : window->widget;
}

// The next control after this one, in template order, that takes the focus with Tab.
QWidget* CTL_NextTabStop(const pmint::Window& control) {
    std::vector<HWND> siblings = pmint::Children(control.parent);
    auto self = std::find(siblings.begin(), siblings.end(), control.hwnd);
    if (self == siblings.end()) {
        return nullptr;
    }
    const size_t start = static_cast<size_t>(self - siblings.begin());
    for (size_t step = 1; step < siblings.size(); ++step) {
        pmint::Window* w = pmint::Find(siblings[(start + step) % siblings.size()]);
        if (w != nullptr && (w->style & WS_TABSTOP) && w->widget != nullptr &&
            w->widget->isEnabled()) {
            return w->widget;
        }
    }
    return nullptr;
}

MRESULT CTL_StaticProc(HWND, ULONG, MPARAM, MPARAM) {
    return 0;
}

MRESULT CTL_ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) {
    auto* button = qobject_cast<QAbstractButton*>(CTL_Widget(hwnd));
    if (button == nullptr) {
        return 0;
    }
    switch (msg) {
    case BM_SETCHECK: {
        const bool was = button->isChecked();
        button->setChecked(SHORT1FROMMP(mp1) != 0);
        return was ? 1 : 0;
    }
    case BM_QUERYCHECK:
        return button->isChecked() ? 1 : 0;
    default:
        return 0;
    }
}

MRESULT CTL_EntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) {
    auto* field = pmint::FindAs<EntryFieldWindow>(hwnd);
    if (field == nullptr || field->widget == nullptr) {
        return 0;
    }
    switch (msg) {
    case EM_SETTEXTLIMIT:
        field->limit->SetLimit(std::max<int>(SHORT1FROMMP(mp1), 0));
        CTL_SetEntryText(*field, field->edit->text());
        return TRUE;
    default:
        return 0;
    }
}

// The text of any window, as the program sees it.
QString CTL_Text(const pmint::Window& window) {
    if (window.widget == nullptr) {
        return QString();
    }
    if (window.kind == pmint::Kind::Frame) {
        return window.widget->windowTitle();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(window.widget)) {
        return edit->text();
    }
    return window.widget->property(kTextProperty).toString();
}

} // namespace

namespace pmint {

std::unique_ptr<Window> CreateStaticControl(const DLGTITEM& item, QWidget* parent) {
    auto window = std::make_unique<Window>();
    window->kind = Kind::Static;
    window->id = item.id;
    window->style = item.style;
    window->proc = CTL_StaticProc;
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(CTL_Alignment(item.style));
    label->setFocusPolicy(Qt::NoFocus);
    CTL_SetLabelText(label, FromCp866(item.text));
    window->widget = label;
    return window;
}

std::unique_ptr<Window> CreateButtonControl(const DLGTITEM& item, QWidget* parent) {
    auto window = std::make_unique<Window>();
    window->id = item.id;
    window->style = item.style;
    window->proc = CTL_ButtonProc;
    const ULONG kind = item.style & (BS_CHECKBOX | BS_AUTOCHECKBOX);
    QAbstractButton* button;
    if (kind != 0) {
        window->kind = Kind::CheckBox;
        button = new QCheckBox(parent);
    } else {
        window->kind = Kind::Button;
        auto* push = new QPushButton(parent);
        push->setAutoDefault(false);
        push->setDefault((item.style & BS_DEFAULT) != 0);
        // A push button tells its owner by a posted WM_COMMAND, as a click is input
        // that the owner handles in turn with the rest of its queue.
        QObject::connect(push, &QPushButton::clicked, [push] {
            Window* self = Find(FromWidget(push));
            if (self != nullptr) {
                WinPostMsg(self->owner, WM_COMMAND, MPFROMSHORT(static_cast<USHORT>(self->id)),
                           MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
            }
        });
        button = push;
    }
    CTL_SetButtonText(button, FromCp866(item.text));
    window->widget = button;
    return window;
}

std::unique_ptr<Window> CreateEntryFieldControl(const DLGTITEM& item, QWidget* parent) {
    auto window = std::make_unique<EntryFieldWindow>();
    window->kind = Kind::EntryField;
    window->id = item.id;
    window->style = item.style;
    window->proc = CTL_EntryFieldProc;
    auto* edit = new QLineEdit(parent);
    window->edit = edit;
    window->limit = new EntryFieldLimit(edit, kDefaultTextLimit);
    edit->setValidator(window->limit);
    edit->setFrame((item.style & ES_MARGIN) != 0);
    CTL_SetEntryText(*window, FromCp866(item.text));
    if (item.style & ES_AUTOTAB) {
        // Typing that fills the field moves on, as a Tab would; setting the text does not.
        QObject::connect(edit, &QLineEdit::textEdited, [edit] {
            auto* self = FindAs<EntryFieldWindow>(FromWidget(edit));
            if (self == nullptr) {
                return;
            }
            const int limit = self->limit->Limit();
            if (edit->text().size() < limit || edit->cursorPosition() < limit) {
                return;
            }
            if (QWidget* next = CTL_NextTabStop(*self)) {
                next->setFocus(Qt::TabFocusReason);
            }
        });
    }
    window->widget = edit;
    return window;
}

MRESULT NotifyOwner(const Window& control, USHORT code, MPARAM mp2) {
    return WinSendMsg(control.owner, WM_CONTROL,
                      MPFROM2SHORT(static_cast<USHORT>(control.id), code), mp2);
}

} // namespace pmint

// ---- Window texts ----

BOOL WinSetWindowText(HWND hwnd, PCSZ text) {
    pmint::Window* window = pmint::Find(hwnd);
    if (window == nullptr || window->widget == nullptr) {
        return FALSE;
    }
    const QString value = pmint::FromCp866(text);
    QWidget* widget = window->widget;
    if (window->kind == pmint::Kind::Frame) {
        widget->setWindowTitle(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        CTL_SetLabelText(label, value);
        // Its mnemonic hands the focus on to the next control that takes it.
        if (value.contains(u'~') && label->buddy() == nullptr) {
            label->setBuddy(CTL_NextTabStop(*window));
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        CTL_SetButtonText(button, value);
    } else if (auto* field = dynamic_cast<EntryFieldWindow*>(window)) {
        CTL_SetEntryText(*field, value);
    } else {
        widget->setProperty(kTextProperty, value);
    }
    return TRUE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
    pmint::Window* window = pmint::Find(hwnd);
    if (pchBuffer == nullptr || cchBufferMax <= 0) {
        return 0;
    }
    pchBuffer[0] = '\0';
    if (window == nullptr) {
        return 0;
    }
    const std::string text = pmint::ToCp866(CTL_Text(*window));
    const size_t n = std::min(text.size(), static_cast<size_t>(cchBufferMax) - 1);
    std::memcpy(pchBuffer, text.data(), n);
    pchBuffer[n] = '\0';
    return static_cast<LONG>(n);
}

LONG WinQueryWindowTextLength(HWND hwnd) {
    pmint::Window* window = pmint::Find(hwnd);
    if (window == nullptr) {
        return 0;
    }
    return static_cast<LONG>(pmint::ToCp866(CTL_Text(*window)).size());
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ text) {
    return WinSetWindowText(WinWindowFromID(hwndDlg, idItem), text);
}

LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem) {
    return WinQueryWindowTextLength(WinWindowFromID(hwndDlg, idItem));
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer) {
    return static_cast<ULONG>(
        WinQueryWindowText(WinWindowFromID(hwndDlg, idItem), cchBufferMax, pchBuffer));
}
