// Dialog templates to windows: dialog units and fonts, the frame's widget and window
// flags, and its controls, placed in dialog units, given their tab order, widened to
// their texts where there is room, and named for a screen reader.
#include "platform/pm/internal.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace {

// The face that stands in for a named face that is not installed.
constexpr const char* kFallbackFace = "DejaVu Sans";
// The dialog font of a template that names none.
constexpr int kDefaultPointSize = 9;
// Dialog units: a quarter of the average character width across, an eighth of the
// character height down. The average is taken over the Latin letters: the figure that
// DejaVu Sans gives for itself is far below the width of real text, and the templates'
// texts would not fit.
constexpr double kUnitsPerCharWidth = 4.0;
constexpr double kUnitsPerCharHeight = 8.0;
constexpr const char* kAverageSample = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// An entry field with a margin has its border around the rectangle of the template,
// not inside it: the template gives the text's room.
constexpr int kEntryMarginX = 1;
constexpr int kEntryMarginY = 3;

// The frame of a dialog: Escape and the window manager's Close become messages to the
// dialog procedure; Qt never closes it by itself.
class DialogWidget final : public QWidget {
  public:
    DialogWidget(QWidget* owner, Qt::WindowFlags flags, bool drawnBorder)
        : QWidget(owner, flags), drawnBorder_(drawnBorder) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            WinPostMsg(pmint::FromWidget(this), WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                       MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (HWND hwnd = pmint::FromWidget(this)) {
            WinSendMsg(hwnd, WM_CLOSE, 0, 0);
        }
    }
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (drawnBorder_) {
            // A dark outline, then a raised panel inside it, as a dialog border is drawn.
            QPainter painter(this);
            painter.setPen(palette().color(QPalette::Shadow));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            qDrawWinPanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), false);
        }
    }

  private:
    bool drawnBorder_;
};

Qt::WindowFlags DLG_WindowFlags(ULONG frameFlags, bool owned) {
    Qt::WindowFlags flags = owned ? Qt::Dialog : Qt::Window;
    if ((frameFlags & FCF_TITLEBAR) == 0) {
        return flags | Qt::FramelessWindowHint;
    }
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (frameFlags & FCF_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (frameFlags & FCF_MINBUTTON) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (frameFlags & FCF_MAXBUTTON) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    return flags;
}

struct DialogUnits {
    double x;
    double y;
    int Across(LONG units) const { return static_cast<int>(std::lround(units * x)); }
    int Down(LONG units) const { return static_cast<int>(std::lround(units * y)); }
};

DialogUnits DLG_Units(const QFont& font) {
    QFontMetricsF metrics(font);
    const QString sample = QString::fromLatin1(kAverageSample);
    const double average = metrics.horizontalAdvance(sample) / sample.size();
    return {average / kUnitsPerCharWidth, metrics.height() / kUnitsPerCharHeight};
}

// Names for a screen reader: an entry field is named after the static text before it
// (a text that is only punctuation, such as the dash between two fields, does not
// count); fields that share one text are numbered.
void DLG_NameEntryFields(const std::vector<HWND>& controls) {
    QString label;
    std::map<QString, std::vector<QWidget*>> byLabel;
    std::vector<QString> order;
    for (HWND hwnd : controls) {
        pmint::Window* w = pmint::Find(hwnd);
        if (w == nullptr || w->widget == nullptr) {
            continue;
        }
        if (w->kind == pmint::Kind::Static) {
            const QString text = w->widget->accessibleName();
            if (std::any_of(text.begin(), text.end(),
                            [](QChar c) { return c.isLetterOrNumber(); })) {
                label = text;
            }
        } else if (w->kind == pmint::Kind::EntryField && !label.isEmpty()) {
            if (byLabel[label].empty()) {
                order.push_back(label);
            }
            byLabel[label].push_back(w->widget);
        }
    }
    for (const QString& name : order) {
        const std::vector<QWidget*>& fields = byLabel[name];
        for (size_t i = 0; i < fields.size(); ++i) {
            fields[i]->setAccessibleName(
                fields.size() == 1 ? name : QStringLiteral("%1, group %2").arg(name).arg(i + 1));
        }
    }
}

// A text or check box whose text is wider than its rectangle grows into free room
// beside it, where that touches no other control, so that the text stays readable.
void DLG_WidenTexts(const std::vector<HWND>& controls, const QRect& client) {
    for (HWND hwnd : controls) {
        pmint::Window* w = pmint::Find(hwnd);
        if (w == nullptr || w->widget == nullptr ||
            (w->kind != pmint::Kind::Static && w->kind != pmint::Kind::CheckBox)) {
            continue;
        }
        QWidget* widget = w->widget;
        const int extra = widget->sizeHint().width() - widget->width();
        if (extra <= 0) {
            continue;
        }
        QRect wider = widget->geometry();
        if (w->kind == pmint::Kind::Static && (w->style & DT_CENTER)) {
            wider.adjust(-(extra + 1) / 2, 0, (extra + 1) / 2, 0);
        } else if (w->kind == pmint::Kind::Static && (w->style & DT_RIGHT)) {
            wider.adjust(-extra, 0, 0, 0);
        } else {
            wider.adjust(0, 0, extra, 0);
        }
        bool free = client.contains(wider);
        for (HWND other : controls) {
            pmint::Window* o = pmint::Find(other);
            if (free && other != hwnd && o != nullptr && o->widget != nullptr &&
                o->widget->geometry().intersects(wider)) {
                free = false;
            }
        }
        if (free) {
            widget->setGeometry(wider);
        }
    }
}

// A static text with a mnemonic hands the focus to the next control that takes it.
void DLG_SetBuddies(const std::vector<HWND>& controls) {
    for (size_t i = 0; i < controls.size(); ++i) {
        pmint::Window* w = pmint::Find(controls[i]);
        if (w == nullptr || w->kind != pmint::Kind::Static) {
            continue;
        }
        auto* label = qobject_cast<QLabel*>(w->widget);
        if (label == nullptr || !label->text().contains(u'&')) {
            continue;
        }
        for (size_t j = i + 1; j < controls.size(); ++j) {
            pmint::Window* next = pmint::Find(controls[j]);
            if (next != nullptr && (next->style & WS_TABSTOP) && next->widget != nullptr) {
                label->setBuddy(next->widget);
                break;
            }
        }
    }
}

std::unique_ptr<pmint::Window> DLG_CreateControl(const DLGTITEM& item, QWidget* parent) {
    switch (item.windowClass) {
    case WC_STATIC:
        return pmint::CreateStaticControl(item, parent);
    case WC_BUTTON:
        return pmint::CreateButtonControl(item, parent);
    case WC_ENTRYFIELD:
        return pmint::CreateEntryFieldControl(item, parent);
    case WC_CONTAINER:
        return pmint::CreateContainerControl(item, parent);
    default:
        return nullptr;
    }
}

} // namespace

namespace pmint {

QFont FontFromPresParam(const char* fontNameSize) {
    QFont font(kFallbackFace, kDefaultPointSize);
    if (fontNameSize == nullptr) {
        return font;
    }
    char* end = nullptr;
    long size = std::strtol(fontNameSize, &end, 10);
    if (end == fontNameSize || *end != '.' || size <= 0) {
        return font;
    }
    QString face = QString::fromLatin1(end + 1);
    if (!face.isEmpty() && QFontDatabase::hasFamily(face)) {
        font.setFamily(face);
    }
    font.setPointSize(static_cast<int>(size));
    return font;
}

HWND CreateDialogWindow(HWND parent, HWND owner, PFNWP proc, const DLGTEMPLATE& tmpl) {
    const DLGTITEM& frame = tmpl.items[0];
    const QFont font = FontFromPresParam(frame.font);
    const DialogUnits units = DLG_Units(font);

    QWidget* ownerWidget = nullptr;
    if (Window* o = Find(owner); o != nullptr && o->widget != nullptr) {
        ownerWidget = o->widget->window();
    }
    const bool frameless = (frame.frameFlags & FCF_TITLEBAR) == 0;
    auto* widget = new DialogWidget(ownerWidget, DLG_WindowFlags(frame.frameFlags, ownerWidget),
                                    frameless && (frame.style & FS_DLGBORDER));
    widget->setFont(font);
    widget->setWindowTitle(FromCp866(frame.text));
    widget->setWindowModality(Qt::ApplicationModal);
    widget->setAttribute(Qt::WA_DeleteOnClose, false);

    const int width = units.Across(frame.cx);
    const int height = units.Down(frame.cy);
    widget->setFixedSize(width, height);
    // The frame is placed from the lower left of its parent, y upwards.
    QRect area = QGuiApplication::primaryScreen()->geometry();
    if (Window* p = Find(parent); p != nullptr && p->widget != nullptr) {
        area = QRect(p->widget->mapToGlobal(QPoint(0, 0)), p->widget->size());
    }
    widget->move(area.left() + units.Across(frame.x),
                 area.bottom() + 1 - units.Down(frame.y) - height);

    auto dialog = std::make_unique<DialogWindow>();
    dialog->kind = Kind::Frame;
    dialog->id = frame.id;
    dialog->parent = parent;
    dialog->owner = owner;
    dialog->style = frame.style;
    dialog->frameFlags = frame.frameFlags;
    dialog->proc = proc;
    dialog->widget = widget;
    const HWND hwnd = Register(std::move(dialog));

    std::vector<HWND> controls;
    QWidget* previousTabStop = nullptr;
    for (ULONG i = 1; i < tmpl.itemCount; ++i) {
        const DLGTITEM& item = tmpl.items[i];
        std::unique_ptr<Window> control = DLG_CreateControl(item, widget);
        if (!control || control->widget == nullptr) {
            continue;
        }
        control->id = item.id;
        control->parent = hwnd;
        control->owner = hwnd;
        control->style = item.style;
        QWidget* child = control->widget;
        if (item.font != nullptr) {
            child->setFont(FontFromPresParam(item.font));
        }
        QRect rect(units.Across(item.x), height - units.Down(item.y + item.cy),
                   units.Across(item.cx), units.Down(item.cy));
        if (control->kind == Kind::EntryField && (item.style & ES_MARGIN)) {
            rect.adjust(-kEntryMarginX, -kEntryMarginY, kEntryMarginX, kEntryMarginY);
        }
        child->setGeometry(rect);
        if (item.style & WS_TABSTOP) {
            if ((child->focusPolicy() & Qt::TabFocus) == 0) {
                child->setFocusPolicy(Qt::StrongFocus);
            }
            if (previousTabStop != nullptr) {
                QWidget::setTabOrder(previousTabStop, child);
            }
            previousTabStop = child;
        } else {
            child->setFocusPolicy(
                static_cast<Qt::FocusPolicy>(child->focusPolicy() & ~Qt::TabFocus));
        }
        child->setEnabled((item.style & WS_DISABLED) == 0);
        child->setVisible((item.style & WS_VISIBLE) != 0);
        controls.push_back(Register(std::move(control)));
    }
    DLG_WidenTexts(controls, QRect(0, 0, width, height));
    DLG_NameEntryFields(controls);
    DLG_SetBuddies(controls);
    return hwnd;
}

} // namespace pmint
