// Real input on the main window and its boxes and menus, as a hand gives it.
#include "tests/support/main_window_input.h"

#include "model/arp_snapshot.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace dlgtest {

using namespace std::chrono_literals;

QWindow* WindowOf(const QWidget* widget) {
    return widget->window()->windowHandle();
}

void Click(QWidget* widget, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    ASSERT_NE(WindowOf(widget), nullptr);
    QTest::mouseClick(WindowOf(widget), button, modifiers, widget->mapTo(widget->window(), at));
}

void ClickItem(HWND dialog, ULONG id, Qt::MouseButton button) {
    QWidget* item = Widget(dialog, id);
    ASSERT_NE(item, nullptr) << "no item " << id;
    Click(item, item->rect().center(), button);
}

void Key(QWidget* window, int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(WindowOf(window), static_cast<Qt::Key>(key), modifiers);
}

void Type(QWidget* window, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        QTest::keyClick(WindowOf(window), *c);
    }
}

QAbstractItemView* ViewWithRows(MainWindow& w) {
    QAbstractItemView* view = w.View();
    EXPECT_NE(view, nullptr);
    if (view != nullptr) {
        EXPECT_TRUE(WaitUntil([&] { return view->model()->rowCount() == entryCount.load(); }));
    }
    return view;
}

void ClickRow(MainWindow& w, int row, Qt::MouseButton button) {
    QAbstractItemView* view = ViewWithRows(w);
    ASSERT_NE(view, nullptr);
    QModelIndex index = view->model()->index(row, 0);
    ASSERT_TRUE(index.isValid()) << "no row " << row;
    view->scrollTo(index);
    Click(view->viewport(), view->visualRect(index).center(), button);
}

// The rows the view shows selected: one row, -1 for none, -2 for more than one.
int ShownSelection(MainWindow& w) {
    QAbstractItemView* view = ViewWithRows(w);
    if (view == nullptr) {
        return -2;
    }
    QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.empty() ? -1 : rows.size() == 1 ? rows[0].row() : -2;
}

// Runs action, answering each message box that opens with the key key, typed to it,
// once beforeAnswer (if any) has run in the box's loop.
std::vector<BoxSeen> AnswerWithKey(int key, const std::function<void()>& action, size_t* answered,
                                   const std::function<void(QMessageBox*)>& beforeAnswer) {
    return HandleBoxes(
        [=](QMessageBox* box) {
            if (beforeAnswer) {
                beforeAnswer(box);
            }
            if (answered != nullptr) {
                ++*answered;
            }
            QTest::keyClick(box->windowHandle(), static_cast<Qt::Key>(key));
        },
        action);
}

// Runs action, which makes the window act through its queue, until expected boxes
// have been answered and closed, or a while when none is expected.
std::vector<BoxSeen> BoxesAnsweredWith(int key, size_t expected,
                                       const std::function<void()>& action,
                                       const std::function<void(QMessageBox*)>& beforeAnswer) {
    size_t answered = 0;
    return AnswerWithKey(
        key,
        [&] {
            action();
            if (expected == 0) {
                Pump(150ms);
                return;
            }
            EXPECT_TRUE(WaitUntil([&] {
                return answered >= expected &&
                       qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) == nullptr;
            })) << answered
                << " boxes answered";
        },
        &answered, beforeAnswer);
}

// The item of that text, without its mnemonic and its shortcut.
QAction* ActionNamed(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text().remove(u'&').section(u'\t', 0, 0) == text) {
            return action;
        }
    }
    return nullptr;
}

// A click on a menu's item as a hand makes it: the pointer comes onto the item first,
// which makes it the menu's active one (Qt 6.8 takes no release on an item the pointer
// never reached, as when the press opened the menu).
void ClickMenuItem(QMenu* menu, QAction* action) {
    // A menu takes the pointer for moved only after some motions or some distance from
    // where it was when the menu opened, which may be the item itself.
    constexpr int MOTIONS = 8;
    const QRect item = menu->actionGeometry(action);
    const QPoint at = item.center();
    for (int step = 0; step <= MOTIONS; ++step) {
        QTest::mouseMove(
            menu->windowHandle(),
            QPoint(item.left() + 1 + (at.x() - item.left() - 1) * step / MOTIONS, at.y()));
    }
    ASSERT_TRUE(WaitUntil([&] { return menu->activeAction() == action; }))
        << "the pointer never made " << action->text().toStdString() << " active";
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

void ChooseFromPopup(const QString& item) {
    QMenu* popup = WaitForPopup();
    ASSERT_NE(popup, nullptr) << "no pop-up menu";
    QAction* action = ActionNamed(popup, item);
    ASSERT_NE(action, nullptr) << "no item " << item.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return action->isEnabled(); }));
    ClickMenuItem(popup, action);
}

void ClickHeading(MainWindow& w, int column) {
    auto* view = qobject_cast<QTableView*>(w.View());
    ASSERT_NE(view, nullptr);
    QHeaderView* header = view->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    Click(header->viewport(), at);
    Pump(20ms);
}

} // namespace dlgtest
