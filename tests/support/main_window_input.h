// Real input on the main window, its boxes and its menus: QTest's events through the
// windows (the QWindow overloads, which also bring the context-menu event a right click
// makes), as a hand gives them.
#pragma once

#include "tests/support/main_window_harness.h"

#include <QPoint>
#include <QString>
#include <Qt>

#include <cstddef>
#include <functional>
#include <vector>

class QAbstractItemView;
class QAction;
class QMenu;
class QMessageBox;
class QWindow;

namespace dlgtest {

QWindow* WindowOf(const QWidget* widget);
void Click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void ClickItem(HWND dialog, ULONG id, Qt::MouseButton button = Qt::LeftButton);
void Key(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Type(QWidget* window, const char* text);

// The list, once it holds a row for every entry of the snapshot.
QAbstractItemView* ViewWithRows(MainWindow& w);
// Scrolls row into sight, then clicks it.
void ClickRow(MainWindow& w, int row, Qt::MouseButton button = Qt::LeftButton);
// A click on a column's heading, which sorts the list by it.
void ClickHeading(MainWindow& w, int column);
// The rows the view shows selected: one row, -1 for none, -2 for more than one.
int ShownSelection(MainWindow& w);

// Runs action, answering each message box that opens with the key key, typed to it,
// once beforeAnswer (if any) has run in the box's loop.
std::vector<BoxSeen> AnswerWithKey(int key, const std::function<void()>& action,
                                   size_t* answered = nullptr,
                                   const std::function<void(QMessageBox*)>& beforeAnswer = {});
// Runs action, which makes the window act through its queue, until expected boxes
// have been answered and closed, or a while when none is expected.
std::vector<BoxSeen> BoxesAnsweredWith(int key, size_t expected,
                                       const std::function<void()>& action,
                                       const std::function<void(QMessageBox*)>& beforeAnswer = {});

// The item of that text, without its mnemonic and its shortcut.
QAction* ActionNamed(QMenu* menu, const QString& text);
// A click on a menu's item as a hand makes it: the pointer moves onto the item first,
// which makes it the menu's active one (Qt 6.8 takes no release on an item the pointer
// has not moved to since the menu opened).
void ClickMenuItem(QMenu* menu, QAction* action);
// Clicks the item of the pop-up that opens next, once it is enabled.
void ChooseFromPopup(const QString& item);

} // namespace dlgtest
