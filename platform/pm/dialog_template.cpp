// Dialog templates to windows: dialog units and fonts scaled to the desktop's, the
// frame's widget and window flags, where the frame opens, and its controls, placed in
// dialog units, given their tab order, widened to their texts where there is room, and
// named for a screen reader.
#include "platform/pm/internal.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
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
// The desktop font the templates are drawn for: their own "9.WarpSans". A desktop whose
// default font is larger gets every font, and so every dialog unit, larger in step.
constexpr double kTemplatePointSize = 9.0;
constexpr double kPointsPerInch = 72.0;
// Dialog units: a quarter of the average character width across, an eighth of the
// character height down. The average is taken over the Latin letters: the figure that
// DejaVu Sans gives for itself is far below the width of real text, and the templates'
// texts would not fit.
constexpr double kUnitsPerCharWidth = 4.0;
constexpr double kUnitsPerCharHeight = 8.0;
constexpr const char* kAverageSample = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The border of an entry field with a margin (see DLG_AddMargins).
constexpr int kEntryMarginX = 1;
constexpr int kEntryMarginY = 3;

// The frame of a dialog: Escape and the window manager's Close become messages to the
// dialog procedure; Qt never closes it by itself.
class DialogWidget final : public QWidget {
  public:
    DialogWidget(QWidget* owner, Qt::WindowFlags flags, bool drawnBorder)
        : QWidget(owner, flags), drawnBorder_(drawnBorder) {}

  protected:
    // What reaches the frame is what its controls left: its accelerators come first.
    void keyPressEvent(QKeyEvent* event) override {
        if (pmint::TranslateAccel(pmint::FromWidget(this), *event)) {
            event->accept();
            return;
        }
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            PressForEnter()) {
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            WinPostMsg(pmint::FromWidget(this), WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                       MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // Enter presses the push button that has the focus, else the default one (BS_DEFAULT),
    // when it can be pressed; whether one was.
    bool PressForEnter() {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused != nullptr && focused->window() == this && focused->isEnabled()) {
            focused->click();
            return true;
        }
        for (HWND child : pmint::Children(pmint::FromWidget(this))) {
            const pmint::Window* control = pmint::Find(child);
            if (control != nullptr && control->kind == pmint::Kind::Button &&
                (control->style & BS_DEFAULT) != 0 && control->widget != nullptr &&
                control->widget->isVisible() && control->widget->isEnabled()) {
                static_cast<QPushButton*>(control->widget)->click();
                return true;
            }
        }
        return false;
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

// The desktop's default font size over the size the templates are drawn for.
double DLG_DesktopScale() {
    if (QGuiApplication::instance() == nullptr) {
        return 1.0;
    }
    // The platform theme's font: what the user chose for the desktop, not Qt's own.
    const QFont desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    double points = desktop.pointSizeF();
    if (points <= 0 && desktop.pixelSize() > 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        points = desktop.pixelSize() * kPointsPerInch /
                 (screen != nullptr ? screen->logicalDotsPerInchY() : 96.0);
    }
    return points > 0 ? points / kTemplatePointSize : 1.0;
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

// Whether rect lies in the client and clear of every control but self.
bool DLG_IsFree(const std::vector<HWND>& controls, HWND self, const QRect& rect,
                const QRect& client) {
    if (!client.contains(rect)) {
        return false;
    }
    for (HWND other : controls) {
        const pmint::Window* o = pmint::Find(other);
        if (other != self && o != nullptr && o->widget != nullptr &&
            o->widget->geometry().intersects(rect)) {
            return false;
        }
    }
    return true;
}

// An entry field with a margin has its border around the rectangle of the template,
// not inside it: the template gives the text's room. The border takes each side's
// margin where that leaves the field clear of the other controls.
void DLG_AddMargins(const std::vector<HWND>& controls, const QRect& client) {
    for (HWND hwnd : controls) {
        pmint::Window* w = pmint::Find(hwnd);
        if (w == nullptr || w->widget == nullptr || w->kind != pmint::Kind::EntryField ||
            (w->style & ES_MARGIN) == 0) {
            continue;
        }
        const QMargins sides[] = {{kEntryMarginX, 0, 0, 0},
                                  {0, kEntryMarginY, 0, 0},
                                  {0, 0, kEntryMarginX, 0},
                                  {0, 0, 0, kEntryMarginY}};
        QRect rect = w->widget->geometry();
        for (const QMargins& side : sides) {
            if (DLG_IsFree(controls, hwnd, rect.marginsAdded(side), client)) {
                rect = rect.marginsAdded(side);
            }
        }
        w->widget->setGeometry(rect);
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
        if (DLG_IsFree(controls, hwnd, wider, client)) {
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
    QFont font(kFallbackFace);
    long size = kDefaultPointSize;
    const char* end = nullptr;
    if (fontNameSize != nullptr) {
        char* parsed = nullptr;
        size = std::strtol(fontNameSize, &parsed, 10);
        end = parsed;
    }
    if (end == nullptr || end == fontNameSize || *end != '.' || size <= 0) {
        size = kDefaultPointSize;
    } else if (QString face = QString::fromLatin1(end + 1);
               !face.isEmpty() && QFontDatabase::hasFamily(face)) {
        font.setFamily(face);
    }
    font.setPointSizeF(static_cast<double>(size) * DLG_DesktopScale());
    return font;
}

bool IsFrameWidget(const QObject* object) {
    return dynamic_cast<const DialogWidget*>(object) != nullptr;
}

// Where a frame opens. Inside a window, at the template's place in it. On the desktop,
// a frame without a title bar, which no window manager places, keeps the template's
// place on the screen, counted from the lower left of the room the panels leave; one
// with a title bar opens centred on its owner, or, with none, where the window manager
// puts it. Qt centres only its own dialogs, and these frames are plain widgets.
void PlaceDialogWindow(DialogWindow& dialog) {
    QWidget* widget = dialog.widget;
    if (Window* p = Find(dialog.parent); p != nullptr && p->widget != nullptr) {
        const QPoint lowerLeft = p->widget->mapToGlobal(QPoint(0, p->widget->height()));
        widget->move(lowerLeft.x() + dialog.origin.x(),
                     lowerLeft.y() - dialog.origin.y() - widget->height());
        return;
    }
    QWidget* owner = widget->parentWidget();
    if (owner != nullptr && !owner->isVisible()) {
        owner = nullptr;
    }
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    if ((dialog.frameFlags & FCF_TITLEBAR) == 0) {
        widget->move(room.left() + dialog.origin.x(),
                     room.bottom() + 1 - dialog.origin.y() - widget->height());
        return;
    }
    if (owner != nullptr) {
        CentreOnOwner(widget, owner);
    }
}

void CentreOnOwner(QWidget* window, const QWidget* owner) {
    const QScreen* screen = owner->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    // Not shown yet, the window has no decoration of its own: it will get its owner's.
    const QRect ownerFrame = owner->frameGeometry();
    const QRect ownerClient = owner->geometry();
    const QMargins decoration(
        ownerClient.left() - ownerFrame.left(), ownerClient.top() - ownerFrame.top(),
        ownerFrame.right() - ownerClient.right(), ownerFrame.bottom() - ownerClient.bottom());
    QRect frame(QPoint(), window->size().grownBy(decoration));
    frame.moveCenter(ownerFrame.center());
    frame.moveRight(std::min(frame.right(), room.right()));
    frame.moveBottom(std::min(frame.bottom(), room.bottom()));
    frame.moveLeft(std::max(frame.left(), room.left()));
    frame.moveTop(std::max(frame.top(), room.top()));
    // Qt takes the position of a window that has no native window yet as its frame's,
    // and of one that has as its client's, while it knows no decoration.
    if (window->testAttribute(Qt::WA_WState_Created)) {
        window->move(frame.topLeft() + QPoint(decoration.left(), decoration.top()));
    } else {
        window->move(frame.topLeft());
    }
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

    auto dialog = std::make_unique<DialogWindow>();
    dialog->kind = Kind::Frame;
    dialog->id = frame.id;
    dialog->parent = parent;
    dialog->owner = owner;
    dialog->style = frame.style;
    dialog->frameFlags = frame.frameFlags;
    dialog->proc = proc;
    dialog->widget = widget;
    dialog->origin = QPoint(units.Across(frame.x), units.Down(frame.y));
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
        // Edges rounded, not sizes: controls that meet in the template meet here too.
        const int left = units.Across(item.x);
        const int top = height - units.Down(item.y + item.cy);
        child->setGeometry(left, top, units.Across(item.x + item.cx) - left,
                           height - units.Down(item.y) - top);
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
    DLG_AddMargins(controls, QRect(0, 0, width, height));
    DLG_WidenTexts(controls, QRect(0, 0, width, height));
    DLG_NameEntryFields(controls);
    DLG_SetBuddies(controls);
    return hwnd;
}

} // namespace pmint
