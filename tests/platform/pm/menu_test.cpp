// Menus: the action bar under its frame, pull-downs and the pop-up, WM_INITMENU before
// a menu shows, item attributes, and the commands that chosen items post.
#include "platform/pm/internal.h"
#include "resources/ids.h"
#include "tests/support/dialog_harness.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One recorded message. The frame's procedure appends it, and tests read it back through Only() in
// arrival order. hwnd tells which frame got it, which matters once a test has two frames sharing
// the one procedure and the one list.
struct Received {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    bool menuVisible; // WM_INITMENU: was the menu named by mp2 on the screen already
};

// What the test frame's procedure saw, and what it does on WM_INITMENU.
std::vector<Received> received;
// Runs inside the frame's procedure, so whatever it changes in the menu is done before the
// procedure returns. Most uses stand for the owner's rule that sets item attributes through mp2.
// Empty means the message is only recorded.
std::function<void(MPARAM, MPARAM)> onInitMenu;
// Called after the WM_COMMAND has been recorded, so a test can look at the menu's state at the
// very moment the owner learns of the choice.
std::function<void()> onCommand;

// Also false for a handle that no longer names a window and for a window without a widget, so a
// menu already destroyed counts as not visible.
bool MenuVisible(HWND hwndMenu) {
    const pmint::Window* menu = pmint::Find(hwndMenu);
    return menu != nullptr && menu->widget != nullptr && menu->widget->isVisible();
}

// Handles nothing beyond the two menu messages: any other message gets 0 without a trace. The
// record is made before the callback runs, so menuVisible describes the screen before the owner's
// rule has touched anything.
MRESULT TestFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITMENU || msg == WM_COMMAND) {
        // The message test comes first because mp2 is a menu handle only in WM_INITMENU; in
        // WM_COMMAND it holds the command source, which must not be looked up as a window.
        received.push_back({hwnd, msg, mp1, mp2, msg == WM_INITMENU && MenuVisible(mp2)});
    }
    if (msg == WM_INITMENU && onInitMenu) {
        onInitMenu(mp1, mp2);
    }
    if (msg == WM_COMMAND && onCommand) {
        onCommand();
    }
    return 0;
}

// Returns copies, so a test can keep the result while further messages are appended to the shared
// list or after the list is cleared.
std::vector<Received> Only(ULONG msg) {
    std::vector<Received> out;
    for (const Received& r : received) {
        if (r.msg == msg) {
            out.push_back(r);
        }
    }
    return out;
}

// Compares the whole text with its mnemonic mark, so "&Add" matches and "Add" does not. The first
// match wins, and nullptr means no item has that text.
QAction* ActionWithText(QWidget* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Delivers the key straight to the widget and returns once it has been handled, so neither
// keyboard focus nor the event loop is involved. Only the press is sent, with no release.
void Press(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// A frame window of its own, as a dialog would register it, with the action bar.
class MenuTest : public testing::Test {
  protected:
    // The list and the callbacks are globals shared by the tests, so they are emptied here before
    // the new frame can receive anything.
    void SetUp() override {
        received.clear();
        onInitMenu = nullptr;
        onCommand = nullptr;
        frame = MakeFrame();
        frameWidget = pmint::Find(frame)->widget;
    }

    // Builds the window by hand and gives it to the registry, which takes ownership; the caller
    // keeps only the handle. TearDown destroys the fixture's own frame, so a test that makes
    // another must destroy that one itself.
    static HWND MakeFrame() {
        auto window = std::make_unique<pmint::Window>();
        window->kind = pmint::Kind::Frame;
        window->id = IDD_MAIN;
        window->parent = HWND_DESKTOP;
        window->owner = HWND_DESKTOP;
        window->proc = TestFrameProc;
        window->widget = new QWidget;
        window->widget->resize(400, 300);
        window->widget->show();
        return pmint::Register(std::move(window));
    }

    void TearDown() override {
        // Close whatever is still open so that no menu outlives its test.
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        // Lets events still queued by the closed menus run while their owner frame exists; the
        // frame is destroyed only afterwards.
        dlgtest::Pump(20ms);
        pmint::Destroy(frame);
        onInitMenu = nullptr;
        onCommand = nullptr;
    }

    // Stores the handle in bar, which PullDown() reads, so this must come first in a test that
    // uses pull-downs. Gives nullptr when the menu did not load or its widget is not a QMenuBar. A
    // second call overwrites bar with the new handle.
    QMenuBar* LoadBar() {
        bar = WinLoadMenu(frame, 0, IDM_ACTIONBAR);
        if (bar == 0) {
            return nullptr;
        }
        // Placed and shown as the frame does it on WM_UPDATEFRAME.
        auto* menuBar = qobject_cast<QMenuBar*>(pmint::Find(bar)->widget);
        if (menuBar != nullptr) {
            menuBar->setGeometry(0, 0, frameWidget->width(), menuBar->sizeHint().height());
            menuBar->show();
        }
        return menuBar;
    }

    // Searches the bar's child windows by id, not the Qt widgets. That is why Help is found here
    // as well, although its button sits in a separate QMenuBar in the corner. nullptr means no
    // child has the id or it is not a QMenu.
    QMenu* PullDown(ULONG id) const {
        for (HWND child : pmint::Children(bar)) {
            if (WinQueryWindowUShortId(child) == id) {
                return qobject_cast<QMenu*>(pmint::Find(child)->widget);
            }
        }
        return nullptr;
    }

    // Gives nullptr once the pop-up's window has gone, or if its widget is not a QMenu.
    static QMenu* PopupWidget(HWND hwndPopup) {
        const pmint::Window* window = pmint::Find(hwndPopup);
        return window == nullptr ? nullptr : qobject_cast<QMenu*>(window->widget);
    }

    HWND frame = 0;
    QWidget* frameWidget = nullptr;
    HWND bar = 0;
};

// The plugin folders are the process's, not the bar's: a platform's shell integration and
// decorations are plugins too, loaded as the first window is made.
TEST_F(MenuTest, ActionBarLeavesThePluginFoldersAsTheyWere) {
    const QStringList folders = QCoreApplication::libraryPaths();
    ASSERT_FALSE(folders.isEmpty());
    QMenuBar* menuBar = LoadBar();
    ASSERT_NE(menuBar, nullptr);
    EXPECT_EQ(QCoreApplication::libraryPaths(), folders);
    // QMenuBar creates its extension button itself, whether or not anything overflows. The check
    // for an empty list keeps the loop below from passing without having looked at a button.
    const QList<QToolButton*> overflow = menuBar->findChildren<QToolButton*>();
    ASSERT_FALSE(overflow.isEmpty());
    for (const QToolButton* button : overflow) {
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    }
    frameWidget->show();
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return menuBar->isVisible(); }));
    QApplication::processEvents();
    // Asked a second time because showing the window and running its events may load plugins too;
    // the first comparison covers only the loading of the menu.
    EXPECT_EQ(QCoreApplication::libraryPaths(), folders);
}

TEST_F(MenuTest, ActionBarIsTheFramesMenuChild) {
    QMenuBar* menuBar = LoadBar();
    ASSERT_NE(menuBar, nullptr);
    EXPECT_EQ(WinWindowFromID(frame, FID_MENU), bar);
    EXPECT_EQ(WinQueryWindowUShortId(bar), FID_MENU);
    // Parent and owner are both the frame here. A pop-up differs: its parent is the desktop and
    // only its owner is the frame.
    EXPECT_EQ(pmint::Find(bar)->parent, frame);
    EXPECT_EQ(pmint::Find(bar)->owner, frame);
    EXPECT_EQ(pmint::Find(bar)->kind, pmint::Kind::Menu);
    EXPECT_EQ(menuBar->parentWidget(), frameWidget);

    // Edit in the bar itself; Help, the menu button, in a bar of its own at the end.
    ASSERT_EQ(menuBar->actions().size(), 1);
    // text() keeps the mnemonic mark and iconText() is the form without it: "&Edit" against
    // "Edit".
    EXPECT_EQ(menuBar->actions()[0]->text(), "&Edit");
    EXPECT_EQ(menuBar->actions()[0]->iconText(), "Edit");
    QWidget* corner = menuBar->cornerWidget(Qt::TopRightCorner);
    ASSERT_NE(corner, nullptr);
    // findChild() looks below the corner widget and not at the widget itself, so the second bar
    // has to sit inside a container.
    auto* buttons = corner->findChild<QMenuBar*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->actions().size(), 1);
    EXPECT_EQ(buttons->actions()[0]->text(), "&Help");
}

TEST_F(MenuTest, PullDownsHoldTheItemsInTemplateOrderAndState) {
    ASSERT_NE(LoadBar(), nullptr);
    QMenu* edit = PullDown(IDM_EDIT);
    QMenu* help = PullDown(IDM_HELP);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(help, nullptr);

    // One expected row of a pull-down. For a separator enabled is not compared.
    struct Shown {
        const char* text; // nullptr: a separator
        bool enabled;
    };
    const std::vector<Shown> editItems = {
        {"&Add", false},   {"&Delete", false}, {"&Change", false},       {nullptr, false},
        {"&Purge", false}, {nullptr, false},   {"&Follow changes", true}};
    // Seven entries, two of them separators. A wrong count stops the test here, before the loop
    // indexes the actions by the expected size.
    ASSERT_EQ(edit->actions().size(), static_cast<qsizetype>(editItems.size()));
    for (size_t i = 0; i < editItems.size(); ++i) {
        QAction* action = edit->actions()[static_cast<qsizetype>(i)];
        if (editItems[i].text == nullptr) {
            EXPECT_TRUE(action->isSeparator()) << i;
        } else {
            EXPECT_EQ(action->text(), editItems[i].text) << i;
            EXPECT_EQ(action->isEnabled(), editItems[i].enabled) << i;
            // No template item has a check: none is a check item until its owner says.
            EXPECT_FALSE(action->isCheckable()) << i;
        }
    }
    ASSERT_EQ(help->actions().size(), 1);
    EXPECT_EQ(help->actions()[0]->text(), "&About");
    EXPECT_TRUE(help->actions()[0]->isEnabled());
    // The pull-downs themselves must be open to choice even though most items in Edit start
    // disabled.
    EXPECT_TRUE(edit->menuAction()->isEnabled());
    EXPECT_TRUE(help->menuAction()->isEnabled());
}

TEST_F(MenuTest, SetItemAttrDisablesAndEnables) {
    ASSERT_NE(LoadBar(), nullptr);
    QAction* add = ActionWithText(PullDown(IDM_EDIT), "&Add");
    QAction* about = ActionWithText(PullDown(IDM_HELP), "&About");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(about, nullptr);

    // One MM_SETITEMATTR message with its expected reply and effect. action is nullptr where no
    // item exists to look at afterwards.
    struct Case {
        const char* what;
        ULONG item;
        USHORT searchSubmenus;
        MPARAM attr; // mask in the low word, value in the high
        MRESULT found;
        QAction* action;
        bool enabledAfter;
    };
    // The rows run in order and build on each other. 0x4000 has the disabled bit in the mask and 0
    // as value, so it clears the bit and enables; 0x40004000 has it in both halves and disables.
    // Add is enabled by the first row, disabled by the second and still disabled after the third,
    // whose message finds nothing.
    const Case cases[] = {
        {"enable, searched from the bar", IDM_ADD, TRUE, 0x4000, TRUE, add, true},
        {"disable, searched from the bar", IDM_ADD, TRUE, 0x40004000, TRUE, add, false},
        {"pull-downs not searched", IDM_ADD, FALSE, 0x4000, FALSE, add, false},
        {"disable About", IDM_ABOUT, TRUE, 0x40004000, TRUE, about, false},
        {"enable About", IDM_ABOUT, TRUE, 0x4000, TRUE, about, true},
        {"no such item", 999, TRUE, 0x4000, FALSE, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(c.item, c.searchSubmenus), c.attr),
                  c.found);
        if (c.action != nullptr) {
            EXPECT_EQ(c.action->isEnabled(), c.enabledAfter);
            // The query searches the submenus in each row, even where the setting message did not,
            // so the state can be read back after a message that reached no item.
            EXPECT_EQ(WinSendMsg(bar, MM_QUERYITEMATTR, MPFROM2SHORT(c.item, TRUE),
                                 MPFROMSHORT(MIA_DISABLED)),
                      c.enabledAfter ? 0u : MIA_DISABLED);
        }
    }

    // Sent to the pull-down itself, the item is found without searching.
    const HWND hwndEdit = pmint::FromWidget(PullDown(IDM_EDIT));
    ASSERT_NE(hwndEdit, 0u);
    EXPECT_EQ(WinSendMsg(hwndEdit, MM_SETITEMATTR, MPFROM2SHORT(IDM_PURGE, FALSE), 0x4000), TRUE);
    EXPECT_EQ(WinSendMsg(hwndEdit, MM_QUERYITEMATTR, MPFROM2SHORT(IDM_PURGE, FALSE),
                         MPFROMSHORT(MIA_DISABLED)),
              0u);

    // A check mark, and a mask that leaves the other bit alone.
    EXPECT_EQ(WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(IDM_ADD, TRUE),
                         MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)),
              TRUE);
    // Add was left disabled by the table above, so the query that follows must report both bits
    // together.
    EXPECT_TRUE(add->isChecked());
    EXPECT_EQ(WinSendMsg(bar, MM_QUERYITEMATTR, MPFROM2SHORT(IDM_ADD, TRUE),
                         MPFROMSHORT(MIA_CHECKED | MIA_DISABLED)),
              static_cast<MRESULT>(MIA_CHECKED | MIA_DISABLED));
    EXPECT_EQ(
        WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(IDM_ADD, TRUE), MPFROM2SHORT(MIA_CHECKED, 0)),
        TRUE);
    // The mask named only the check bit with value 0, so the check goes while the disabled bit set
    // earlier stays.
    EXPECT_FALSE(add->isChecked());
    EXPECT_FALSE(add->isEnabled());
}

// The owner's check, in the pull-down and in the pop-up: shown as MM_SETITEMATTR set it,
// answered by MM_QUERYITEMATTR, and left so when the user chooses the item, the command
// telling the owner to change it.
TEST_F(MenuTest, CheckItemKeepsTheOwnersCheckWhenChosen) {
    QMenuBar* menuBar = LoadBar();
    ASSERT_NE(menuBar, nullptr);
    QMenu* edit = PullDown(IDM_EDIT);
    ASSERT_NE(edit, nullptr);

    // One way to open the menu, set the check and choose the item.
    struct Case {
        const char* what;
        bool popup;
        bool checked; // what the owner's rule sets as the menu opens
        bool byMouse; // else Enter
    };
    const Case cases[] = {
        {"pull-down, checked, click", false, true, true},
        {"pull-down, cleared, click", false, false, true},
        {"pull-down, checked, Enter", false, true, false},
        {"pop-up, checked, click", true, true, true},
        {"pop-up, cleared, Enter", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        received.clear();
        // The same item has a different id in the pop-up than in the pull-down, and both the rule
        // and the expected command depend on it.
        const USHORT id = c.popup ? IDP_FOLLOW : IDM_FOLLOW;
        bool ruleRan = false;
        // Captures this row's locals by reference, so it has to be taken away before the row ends.
        // In a pull-down it runs twice, first for the bar and then for the menu; searching
        // submenus lets it find the item from either.
        onInitMenu = [&](MPARAM, MPARAM mp2) {
            ruleRan = true;
            WinSendMsg(mp2, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
                       MPFROM2SHORT(MIA_CHECKED, c.checked ? MIA_CHECKED : 0));
        };
        HWND hwndMenu = 0;
        QMenu* menu = nullptr;
        if (c.popup) {
            hwndMenu = WinLoadMenu(frame, 0, IDM_POPUP);
            menu = PopupWidget(hwndMenu);
            ASSERT_NE(menu, nullptr);
            ASSERT_EQ(WinPopupMenu(HWND_DESKTOP, frame, hwndMenu, 100, 100, 0, PU_KEYBOARD), TRUE);
        } else {
            hwndMenu = pmint::FromWidget(edit);
            menu = edit;
            // Making the action active opens its pull-down, so no pointer is needed to enter the
            // bar.
            menuBar->setActiveAction(edit->menuAction());
        }
        ASSERT_TRUE(dlgtest::WaitUntil([&] { return menu->isVisible(); }));
        ASSERT_TRUE(ruleRan);
        // A pop-up is destroyed after it closes, and its actions with it. QPointer turns null
        // then, where a plain pointer would be left dangling in onCommand.
        const QPointer<QAction> follow = ActionWithText(menu, "&Follow changes");
        ASSERT_NE(follow, nullptr);
        EXPECT_TRUE(follow->isCheckable());
        EXPECT_EQ(follow->isChecked(), c.checked);
        // No search is needed, as the handle is the menu that holds the item. Asking for the
        // disabled bit too proves that the item is enabled: the reply must be exactly MIA_CHECKED
        // or 0.
        EXPECT_EQ(WinSendMsg(hwndMenu, MM_QUERYITEMATTR, MPFROM2SHORT(id, FALSE),
                             MPFROMSHORT(MIA_CHECKED | MIA_DISABLED)),
                  static_cast<MRESULT>(c.checked ? MIA_CHECKED : 0));

        // What the owner finds as its command arrives, before it changes anything.
        int checkAtCommand = -1;
        onCommand = [&] {
            if (follow != nullptr) {
                checkAtCommand = follow->isChecked() ? 1 : 0;
            }
        };
        // The rule is removed before the choice. If it ran again it would set the check anew and
        // hide a change made by choosing the item.
        onInitMenu = nullptr;
        if (c.byMouse) {
            // Onto the item first, in steps: Qt 6.8 takes no release where the pointer has
            // not moved since the menu opened.
            const QRect item = menu->actionGeometry(follow);
            constexpr int MOTIONS = 8;
            // Nine moves, from one pixel inside the left edge to the centre. With left 0 and
            // centre 80, step 0 gives 1, step 4 gives 1 + 79 * 4 / 8 = 40 and step 8 gives 80,
            // where the click follows.
            for (int step = 0; step <= MOTIONS; ++step) {
                QTest::mouseMove(
                    menu->windowHandle(),
                    QPoint(item.left() + 1 + (item.center().x() - item.left() - 1) * step / MOTIONS,
                           item.center().y()));
            }
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item.center());
        } else {
            menu->setActiveAction(follow);
            Press(menu, Qt::Key_Return);
        }
        // Chosen and closed; a pop-up goes only after this.
        ASSERT_NE(follow, nullptr);
        EXPECT_FALSE(menu->isVisible());
        // A checkable QAction flips its own check when it is triggered, so an unchanged state here
        // shows that the flip did not stick.
        EXPECT_EQ(follow->isChecked(), c.checked);
        ASSERT_TRUE(dlgtest::WaitUntil([] { return !Only(WM_COMMAND).empty(); }));
        const std::vector<Received> commands = Only(WM_COMMAND);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].mp1, MPFROMSHORT(id));
        // The same source pair is expected for a click and for Enter.
        EXPECT_EQ(commands[0].mp2, MPFROM2SHORT(CMDSRC_MENU, FALSE));
        onCommand = nullptr;
        // In the pop-up the action may have gone before the command arrives, which leaves
        // checkAtCommand at -1, so it is only compared for the pull-down.
        if (!c.popup) {
            // The pull-down stays to be asked; the pop-up goes once it has closed.
            EXPECT_EQ(checkAtCommand, c.checked ? 1 : 0);
            EXPECT_EQ(follow->isChecked(), c.checked);
            EXPECT_EQ(WinSendMsg(hwndMenu, MM_QUERYITEMATTR, MPFROM2SHORT(id, FALSE),
                                 MPFROMSHORT(MIA_CHECKED)),
                      static_cast<MRESULT>(c.checked ? MIA_CHECKED : 0));
            // Leaves the bar, so that the next row enters it afresh and gets its WM_INITMENU
            // messages again.
            menuBar->setActiveAction(nullptr);
        } else {
            EXPECT_TRUE(dlgtest::WaitUntil([&] { return WinIsWindow(0, hwndMenu) == FALSE; }));
        }
        // Lets this row's remaining events run now, so they don't add to the list that the next
        // row clears and counts.
        dlgtest::Pump(20ms);
    }
}

TEST_F(MenuTest, InitMenuArrivesBeforeEachPullDownShows) {
    QMenuBar* menuBar = LoadBar();
    ASSERT_NE(menuBar, nullptr);
    QMenu* edit = PullDown(IDM_EDIT);
    QAction* add = ActionWithText(edit, "&Add");
    // The owner's rule, as the main window applies it: enable the item through mp2.
    onInitMenu = [](MPARAM mp1, MPARAM mp2) {
        if (SHORT1FROMMP(mp1) == IDM_EDIT) {
            WinSendMsg(mp2, MM_SETITEMATTR, MPFROM2SHORT(IDM_ADD, TRUE), 0x4000);
        }
    };
    // One activation must yield two messages, because entering the bar and opening the pull-down
    // are reported separately.
    menuBar->setActiveAction(edit->menuAction());
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return edit->isVisible(); }));

    std::vector<Received> inits = Only(WM_INITMENU);
    ASSERT_EQ(inits.size(), 2u);
    // Entering the bar, then the pull-down.
    EXPECT_EQ(SHORT1FROMMP(inits[0].mp1), FID_MENU);
    EXPECT_EQ(inits[0].mp2, bar);
    EXPECT_EQ(SHORT1FROMMP(inits[1].mp1), IDM_EDIT);
    EXPECT_EQ(inits[1].mp2, pmint::FromWidget(edit));
    // The flag was taken as the message arrived. Asking now would be of no use, since the menu is
    // already on the screen.
    EXPECT_FALSE(inits[1].menuVisible);
    EXPECT_TRUE(add->isEnabled()); // the owner's answer, in place before the menu showed

    // Left and entered again: the bar, then Help.
    edit->close();
    menuBar->setActiveAction(nullptr);
    dlgtest::Pump(20ms);
    // Drops the messages of the first visit, so the count of two below belongs to Help alone.
    received.clear();
    QMenu* help = PullDown(IDM_HELP);
    // Help has to be activated in the corner's own QMenuBar, as the main one does not hold its
    // action. The owner must still see the same sequence as for Edit, with FID_MENU first.
    auto* buttons = menuBar->cornerWidget(Qt::TopRightCorner)->findChild<QMenuBar*>();
    buttons->setActiveAction(help->menuAction());
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return help->isVisible(); }));
    inits = Only(WM_INITMENU);
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(SHORT1FROMMP(inits[0].mp1), FID_MENU);
    EXPECT_EQ(SHORT1FROMMP(inits[1].mp1), IDM_HELP);
    EXPECT_EQ(inits[1].mp2, pmint::FromWidget(help));
    EXPECT_FALSE(inits[1].menuVisible);
}

TEST_F(MenuTest, CursorKeysStayOffTheMenuButton) {
    QMenuBar* menuBar = LoadBar();
    ASSERT_NE(menuBar, nullptr);
    QMenu* edit = PullDown(IDM_EDIT);
    QMenu* help = PullDown(IDM_HELP);
    menuBar->setActiveAction(edit->menuAction());
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return edit->isVisible(); }));
    // The keys go to the open pull-down, since a QMenu hands on to its menu bar the Left and Right
    // it has no use for. Each key starts from what the one before left behind, so both directions
    // are tried without closing Edit.
    for (int key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Right}) {
        Press(edit, key);
        dlgtest::Pump(20ms);
        EXPECT_FALSE(help->isVisible()) << key;
        EXPECT_TRUE(edit->isVisible()) << key;
    }
}

TEST_F(MenuTest, ChosenItemPostsItsCommandToTheOwner) {
    ASSERT_NE(LoadBar(), nullptr);
    QAction* about = ActionWithText(PullDown(IDM_HELP), "&About");
    // Triggers the action without opening the menu, so no WM_INITMENU is needed for a command to
    // go out.
    about->trigger();
    EXPECT_TRUE(Only(WM_COMMAND).empty()); // posted, not sent
    ASSERT_TRUE(dlgtest::WaitUntil([] { return !Only(WM_COMMAND).empty(); }));
    const std::vector<Received> commands = Only(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].mp1, MPFROMSHORT(IDM_ABOUT));
    EXPECT_EQ(commands[0].mp2, MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

TEST_F(MenuTest, PopupIsNewEachTimeAndNotTheFramesMenu) {
    ASSERT_NE(LoadBar(), nullptr);
    const HWND first = WinLoadMenu(frame, 0, IDM_POPUP);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(WinQueryWindowUShortId(first), FID_MENU);
    // The pop-up carries the same id as the bar, yet the frame's lookup still finds the bar,
    // because the pop-up is a child of the desktop.
    EXPECT_EQ(WinWindowFromID(frame, FID_MENU), bar);
    EXPECT_EQ(pmint::Find(first)->parent, HWND_DESKTOP);
    EXPECT_EQ(pmint::Find(first)->owner, frame);
    QMenu* firstMenu = PopupWidget(first);
    ASSERT_NE(firstMenu, nullptr);

    const char* const texts[] = {"&Add",   "&Delete", "&Change",        nullptr,
                                 "&Purge", nullptr,   "&Follow changes"};
    constexpr int kItems = static_cast<int>(std::size(texts));
    ASSERT_EQ(firstMenu->actions().size(), kItems);
    for (int i = 0; i < kItems; ++i) {
        QAction* action = firstMenu->actions()[i];
        if (texts[i] == nullptr) {
            EXPECT_TRUE(action->isSeparator());
        } else {
            EXPECT_EQ(action->text(), texts[i]);
            // Follow changes is never disabled; the others are until the rule says.
            EXPECT_EQ(action->isEnabled(), i == kItems - 1) << texts[i];
        }
    }

    // Changes the first pop-up only. The second, loaded afterwards, must start from the template
    // with Add disabled, and the first must keep its change: two loads share no item state.
    EXPECT_EQ(WinSendMsg(first, MM_SETITEMATTR, MPFROM2SHORT(IDP_ADD, TRUE), 0x4000), TRUE);
    const HWND second = WinLoadMenu(frame, 0, IDM_POPUP);
    ASSERT_NE(second, first);
    EXPECT_EQ(WinSendMsg(second, MM_QUERYITEMATTR, MPFROM2SHORT(IDP_ADD, TRUE),
                         MPFROMSHORT(MIA_DISABLED)),
              MIA_DISABLED);
    EXPECT_EQ(
        WinSendMsg(first, MM_QUERYITEMATTR, MPFROM2SHORT(IDP_ADD, TRUE), MPFROMSHORT(MIA_DISABLED)),
        0u);
    // The bar is not a pop-up.
    EXPECT_EQ(WinPopupMenu(HWND_DESKTOP, frame, bar, 10, 10, 0, 0), FALSE);
    // A zero handle is refused with FALSE, like a menu of the wrong kind.
    EXPECT_EQ(WinPopupMenu(HWND_DESKTOP, frame, 0, 10, 10, 0, 0), FALSE);
    // Neither pop-up was ever shown, so there is no closing to remove them and they are destroyed
    // by hand.
    WinDestroyWindow(first);
    WinDestroyWindow(second);
}

TEST_F(MenuTest, PopupShowsAtThePointerAfterInitMenu) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Offsets from the screen's own corner, so the test also holds where the primary screen does
    // not start at 0,0.
    QCursor::setPos(screen.left() + 120, screen.top() + 80);
    POINTL ptl{};
    ASSERT_EQ(WinQueryPointerPos(HWND_DESKTOP, &ptl), TRUE);
    // Desktop coordinates count from the lower left, upwards.
    EXPECT_EQ(ptl.x, 120);
    // On a screen 600 high, 80 pixels down from the top is 600 - 1 - 80 = 519 up from the bottom.
    // The 1 is there because both counts start at 0.
    EXPECT_EQ(ptl.y, screen.height() - 1 - 80);

    const HWND popup = WinLoadMenu(frame, 0, IDM_POPUP);
    onInitMenu = [](MPARAM mp1, MPARAM mp2) {
        // A pop-up reports FID_MENU as its id, the same as the bar, and not the resource id it was
        // loaded by.
        if (SHORT1FROMMP(mp1) == FID_MENU) {
            WinSendMsg(mp2, MM_SETITEMATTR, MPFROM2SHORT(IDP_DELETE, TRUE), 0x4000);
        }
    };
    QMenu* menu = PopupWidget(popup);
    ASSERT_EQ(WinPopupMenu(HWND_DESKTOP, frame, popup, ptl.x, ptl.y, 0,
                           PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD),
              TRUE);
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return menu->isVisible(); }));
    // The position went in counted from the bottom and must come out as the Qt point where the
    // pointer was set, with the menu's upper left corner on it.
    EXPECT_EQ(menu->pos(), QPoint(screen.left() + 120, screen.top() + 80));

    const std::vector<Received> inits = Only(WM_INITMENU);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(SHORT1FROMMP(inits[0].mp1), FID_MENU);
    EXPECT_EQ(inits[0].mp2, popup);
    EXPECT_FALSE(inits[0].menuVisible);
    EXPECT_TRUE(ActionWithText(menu, "&Delete")->isEnabled());
    // The rule named only Delete, so Add must still have the template's disabled state.
    EXPECT_FALSE(ActionWithText(menu, "&Add")->isEnabled());
    menu->close();
}

TEST_F(MenuTest, PopupStaysOnTheScreenNearItsLowerRightCorner) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const HWND popup = WinLoadMenu(frame, 0, IDM_POPUP);
    QMenu* menu = PopupWidget(popup);
    // Three pixel columns remain from x = width - 3 to the right edge, and three rows from y = 2
    // down to the bottom, so a menu of any usual size has to be moved to fit.
    ASSERT_EQ(WinPopupMenu(HWND_DESKTOP, frame, popup, screen.width() - 3, 2, 0,
                           PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD),
              TRUE);
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(screen.contains(menu->geometry()))
        << menu->geometry().x() << "," << menu->geometry().y();
    menu->close();
}

TEST_F(MenuTest, PopupCommandArrivesAfterItClosedAndThePopupGoes) {
    const HWND popup = WinLoadMenu(frame, 0, IDM_POPUP);
    onInitMenu = [](MPARAM, MPARAM mp2) {
        // Purge starts disabled, and Enter on a disabled item would choose nothing, so the rule
        // has to enable it before the menu shows.
        WinSendMsg(mp2, MM_SETITEMATTR, MPFROM2SHORT(IDP_PURGE, TRUE), 0x4000);
    };
    QMenu* menu = PopupWidget(popup);
    ASSERT_EQ(WinPopupMenu(HWND_DESKTOP, frame, popup, 100, 100, 0, PU_KEYBOARD), TRUE);
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return menu->isVisible(); }));

    bool visibleAtCommand = true;
    onInitMenu = nullptr;
    menu->setActiveAction(ActionWithText(menu, "&Purge"));
    Press(menu, Qt::Key_Return);
    ASSERT_TRUE(dlgtest::WaitUntil([] { return !Only(WM_COMMAND).empty(); }));
    // Read once the wait has seen the command. It is false as well if the pop-up's window has
    // already been destroyed by then.
    visibleAtCommand = MenuVisible(popup);
    const std::vector<Received> commands = Only(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].mp1, MPFROMSHORT(IDP_PURGE));
    EXPECT_EQ(commands[0].mp2, MPFROM2SHORT(CMDSRC_MENU, FALSE));
    EXPECT_FALSE(visibleAtCommand);
    EXPECT_TRUE(dlgtest::WaitUntil([&] { return WinIsWindow(0, popup) == FALSE; }));
}

TEST_F(MenuTest, PopupReportsToTheOwnerItIsShownFor) {
    const HWND other = MakeFrame();
    // Loaded with the fixture's frame as owner but shown for the other one; the messages must
    // follow the owner given to WinPopupMenu.
    const HWND popup = WinLoadMenu(frame, 0, IDM_POPUP);
    QMenu* menu = PopupWidget(popup);
    ASSERT_EQ(WinPopupMenu(HWND_DESKTOP, other, popup, 100, 100, 0, PU_KEYBOARD), TRUE);
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return menu->isVisible(); }));
    // No rule is installed here, so the item is enabled directly on the action to make it open to
    // Enter.
    ActionWithText(menu, "&Add")->setEnabled(true);
    menu->setActiveAction(ActionWithText(menu, "&Add"));
    Press(menu, Qt::Key_Return);
    ASSERT_TRUE(dlgtest::WaitUntil([] { return !Only(WM_COMMAND).empty(); }));
    // Covers both kinds of message: not one may have reached the frame that loaded the menu.
    for (const Received& r : received) {
        EXPECT_EQ(r.hwnd, other) << r.msg;
    }
    EXPECT_EQ(Only(WM_INITMENU).size(), 1u);
    // Gives the closed pop-up time to finish before the frame it was shown for is destroyed.
    dlgtest::Pump(20ms);
    pmint::Destroy(other);
}

TEST_F(MenuTest, DismissedPopupPostsNothingAndGoes) {
    const HWND popup = WinLoadMenu(frame, 0, IDM_POPUP);
    QMenu* menu = PopupWidget(popup);
    ASSERT_EQ(WinPopupMenu(HWND_DESKTOP, frame, popup, 100, 100, 0, PU_KEYBOARD), TRUE);
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return menu->isVisible(); }));
    Press(menu, Qt::Key_Escape);
    EXPECT_TRUE(dlgtest::WaitUntil([&] { return WinIsWindow(0, popup) == FALSE; }));
    // The window has gone by now; the extra time lets a command that was posted late still arrive
    // and fail the check below.
    dlgtest::Pump(20ms);
    EXPECT_TRUE(Only(WM_COMMAND).empty());
}

TEST_F(MenuTest, SecondActionBarReplacesTheFirst) {
    ASSERT_NE(LoadBar(), nullptr);
    const HWND first = bar;
    ASSERT_NE(LoadBar(), nullptr);
    EXPECT_NE(bar, first);
    // No events are run between the second load and this check, so the old bar must be gone by the
    // time loading returns.
    EXPECT_FALSE(WinIsWindow(0, first));
    EXPECT_EQ(WinWindowFromID(frame, FID_MENU), bar);
    // Only direct children are counted, because the bar for Help is a QMenuBar too, deeper down in
    // the corner widget, and a full search would include it.
    EXPECT_EQ(frameWidget->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(MenuTest, UnknownMenuGivesNoWindow) {
    // An unknown id is answered with 0, which LoadBar() depends on to tell a failed load.
    EXPECT_EQ(WinLoadMenu(frame, 0, 999), 0u);
}

} // namespace
