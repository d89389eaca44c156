// What a screen reader is told of the layer's own windows: a frame is a frame (the main
// window) or, owned, a dialog, named by its title or, without one, by its first line of
// text; an action bar holds the entries of its menu buttons beside its own, which sit
// in a bar of their own that Qt's view of the action bar would leave out; a plain frame
// drawn inside a window (the container's border, a line) is a pane or a separator, not
// what Qt calls it, a border, which a screen reader hears as another window. Controls,
// pull-downs, message boxes and the container's list are Qt's own.
#include "platform/pm/internal.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWindow>

#include <vector>

namespace {

// "&Edit" -> "Edit", "&&" -> "&", as Qt shows a menu text.
QString ACC_StripAmpersands(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

class FrameAccessible final : public QAccessibleWidget {
  public:
    explicit FrameAccessible(QWidget* frame)
        : QAccessibleWidget(frame, frame->parentWidget() == nullptr ? QAccessible::Window
                                                                    : QAccessible::Dialog) {}

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty()) {
            text = FirstLine();
        }
        return text;
    }

  private:
    // The topmost static text: a box without a title is known by what it says first.
    QString FirstLine() const {
        const QLabel* first = nullptr;
        for (const QLabel* label : widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (label->isVisibleTo(widget()) && !label->accessibleName().isEmpty() &&
                (first == nullptr || label->y() < first->y())) {
                first = label;
            }
        }
        return first != nullptr ? first->accessibleName() : QString();
    }
};

// Its shape may be set after Qt has first asked.
class PlainFrameAccessible final : public QAccessibleWidget {
  public:
    explicit PlainFrameAccessible(QFrame* frame) : QAccessibleWidget(frame, QAccessible::Pane) {}

    QAccessible::Role role() const override {
        const QFrame::Shape shape = static_cast<const QFrame*>(widget())->frameShape();
        return shape == QFrame::HLine || shape == QFrame::VLine ? QAccessible::Separator
                                                                : QAccessible::Pane;
    }
};

// All the actions an action bar shows, left to right.
std::vector<QAction*> ACC_Entries(const QObject* bar) {
    std::vector<QAction*> entries;
    for (QMenuBar* part : pmint::ActionBarParts(bar)) {
        const QList<QAction*> actions = part->actions();
        entries.insert(entries.end(), actions.begin(), actions.end());
    }
    return entries;
}

class ActionBarAccessible final : public QAccessibleWidget {
  public:
    explicit ActionBarAccessible(QMenuBar* bar) : QAccessibleWidget(bar, QAccessible::MenuBar) {}

    int childCount() const override { return static_cast<int>(ACC_Entries(object()).size()); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<QAction*> entries = ACC_Entries(object());
        if (index < 0 || static_cast<size_t>(index) >= entries.size()) {
            return nullptr;
        }
        return QAccessible::queryAccessibleInterface(entries[static_cast<size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<QAction*> entries = ACC_Entries(object());
        for (size_t i = 0; child != nullptr && i < entries.size(); ++i) {
            if (entries[i] == child->object()) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* entry = child(i);
            if (entry != nullptr && entry->rect().contains(x, y)) {
                return entry;
            }
        }
        return nullptr;
    }
};

// One entry of an action bar: a menu item that opens its pull-down.
class EntryAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    explicit EntryAccessible(QAction* action) : action_(action) {}

    bool isValid() const override { return action_ != nullptr && Shown() != nullptr; }
    QObject* object() const override { return action_; }
    QWindow* window() const override {
        QMenuBar* shown = Shown();
        return shown != nullptr ? shown->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return action_ != nullptr
                   ? QAccessible::queryAccessibleInterface(pmint::ActionBarOfEntry(action_))
                   : nullptr;
    }
    int childCount() const override { return Menu() != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && Menu() != nullptr ? QAccessible::queryAccessibleInterface(Menu())
                                               : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && Menu() != nullptr && child->object() == Menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (action_ == nullptr) {
            return {};
        }
        switch (t) {
        case QAccessible::Name:
            return ACC_StripAmpersands(action_->text());
        case QAccessible::Accelerator:
            return QKeySequence::mnemonic(action_->text()).toString(QKeySequence::NativeText);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        QMenuBar* shown = Shown();
        if (shown == nullptr) {
            return {};
        }
        const QRect r = shown->actionGeometry(action_);
        return {shown->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        QMenuBar* shown = Shown();
        if (shown == nullptr || !shown->isVisible() || !action_->isVisible()) {
            s.invisible = true;
        }
        s.disabled = action_ == nullptr || !action_->isEnabled();
        s.focusable = true;
        s.focused = shown != nullptr && shown->activeAction() == action_;
        s.hasPopup = Menu() != nullptr;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        return {Menu() != nullptr ? showMenuAction() : pressAction()};
    }
    void doAction(const QString& name) override {
        QMenuBar* shown = Shown();
        if (shown != nullptr && action_->isEnabled() &&
            (name == showMenuAction() || name == pressAction())) {
            shown->setActiveAction(action_);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QMenu* Menu() const { return action_ != nullptr ? action_->menu() : nullptr; }
    // The bar that shows the entry: the action bar's own or that of its menu buttons.
    QMenuBar* Shown() const {
        if (action_ == nullptr) {
            return nullptr;
        }
        for (QMenuBar* part : pmint::ActionBarParts(pmint::ActionBarOfEntry(action_))) {
            if (part->actions().contains(action_)) {
                return part;
            }
        }
        return nullptr;
    }

    QPointer<QAction> action_;
};

QAccessibleInterface* ACC_Factory(const QString&, QObject* object) {
    if (pmint::IsFrameWidget(object)) {
        return new FrameAccessible(static_cast<QWidget*>(object));
    }
    if (auto* plain = qobject_cast<QFrame*>(object);
        plain != nullptr && plain->metaObject() == &QFrame::staticMetaObject &&
        pmint::IsFrameWidget(plain->window())) {
        return new PlainFrameAccessible(plain);
    }
    if (!pmint::ActionBarParts(object).empty()) {
        return new ActionBarAccessible(static_cast<QMenuBar*>(object));
    }
    if (auto* action = qobject_cast<QAction*>(object);
        action != nullptr && pmint::ActionBarOfEntry(action) != nullptr) {
        return new EntryAccessible(action);
    }
    return nullptr;
}

} // namespace

namespace pmint {

void InstallAccessibility() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(ACC_Factory);
        installed = true;
    }
}

} // namespace pmint
