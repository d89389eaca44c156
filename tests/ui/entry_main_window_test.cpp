// Add, Change and the menus as the main window runs them, on the simulated stack, with
// the refresh worker running: the entry dialog typed into and closed with its buttons,
// the stack's refusal, and the menus' states against a refresh that is really pending.
#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/ui/dialog_runner.h"
#include "tests/ui/ui_fixture.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace {

using simstack::Call;
using simstack::MakeEntry;
using uitest::MainWindowRun;
using uitest::RunMainWindow;
using namespace std::chrono_literals;

const simstack::Entry KNOWN = MakeEntry("10.0.0.1", "00:a0:c9:14:c8:29", 0x06);

size_t Dumps() {
    return simstack::CallsOf(Call::Os2Ioctl).size();
}
size_t Changes() {
    return simstack::RequestsOf(tcpip::SIOCSARP).size() +
           simstack::RequestsOf(tcpip::SIOCDARP).size();
}

// The dialog over the main window, once it is the active modal window.
QWidget* WaitForDialog(QWidget* mainWidget) {
    QWidget* dialog = nullptr;
    uitest::WaitUntil([&] {
        dialog = QApplication::activeModalWidget();
        return dialog != nullptr && dialog != mainWidget && dialog->isVisible() &&
               dialog->isActiveWindow();
    });
    return dialog;
}

void ClickButton(QWidget* dialog, const char* text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    ADD_FAILURE() << "no button " << text;
}

// Runs steps(dialog) once the entry dialog that command opens is up.
void WithEntryDialog(MainWindowRun& run, USHORT command, std::function<void(QWidget*)> steps) {
    QWidget* mainWidget = run.View()->window();
    QTimer::singleShot(0, [mainWidget, steps] {
        QWidget* dialog = WaitForDialog(mainWidget);
        ASSERT_NE(dialog, nullptr);
        steps(dialog);
    });
    EXPECT_EQ(run.Command(command), 0u);
}

class EntryFromMainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        simstack::Reset();
        selectedIndex = 0;
    }
    void TearDown() override { simstack::ReleaseDumps(); }
};

TEST_F(EntryFromMainWindow, AddTypedAsAPersonWouldShowsTheEntryAfterTheRefresh) {
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        WithEntryDialog(run, IDB_ADD, [](QWidget* dialog) {
            entrytest::TypeIntoFocus("192.0.2.7");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            entrytest::TypeIntoFocus("00a0c914c829"); // the auto-tab crosses the fields
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // Permanent
            QTest::keyClick(dialog, Qt::Key_O, Qt::AltModifier);
        });
        ASSERT_TRUE(run.WaitForRefreshes(2));
        ASSERT_EQ(run.RowCount(), 1u);
        EXPECT_EQ(run.CellText(0, 0), "192.0.2.7");
        auto added = simstack::FindEntry("192.0.2.7");
        ASSERT_TRUE(added);
        EXPECT_EQ(added->macAddress, KNOWN.macAddress);
        EXPECT_EQ(added->flags, tcpip::ATF_COM | tcpip::ATF_PERM);
    });
}

TEST_F(EntryFromMainWindow, CancelButtonSendsNothingAndTheRefreshStillFollows) {
    simstack::SetTable({KNOWN});
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        size_t refreshes = 1;
        for (USHORT command : {IDB_ADD, IDB_CHANGE}) {
            size_t dumps = Dumps();
            WithEntryDialog(run, command, [](QWidget* dialog) {
                entrytest::TypeIntoFocus("192.0.2.9");
                ClickButton(dialog, "&Cancel");
            });
            ASSERT_TRUE(run.WaitForRefreshes(++refreshes)) << command;
            EXPECT_EQ(Dumps(), dumps + 1) << command;
        }
        EXPECT_EQ(Changes(), 0u);
        EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{KNOWN});
    });
}

TEST_F(EntryFromMainWindow, ChangeOnAnEmptyCacheOpensNoDialogAndRefreshesNothing) {
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        ASSERT_EQ(entryCount.load(), 0);
        QWidget* mainWidget = run.View()->window();
        bool dialogOpened = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal != mainWidget) {
                dialogOpened = true;
                modal->close();
            }
        });
        watch.start(5);
        size_t dumps = Dumps();
        for (USHORT command : {IDB_CHANGE, IDM_CHANGE, IDP_CHANGE}) {
            EXPECT_EQ(run.Command(command), 0u);
        }
        uitest::Pump(100ms);
        EXPECT_FALSE(dialogOpened);
        EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 0u);
        EXPECT_EQ(Dumps(), dumps);
    });
}

TEST_F(EntryFromMainWindow, AboutBoxClosedWithEscapeRequestsNoRefresh) {
    simstack::SetTable({KNOWN});
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        QWidget* mainWidget = run.View()->window();
        bool shown = false;
        QTimer::singleShot(0, [mainWidget, &shown] {
            QWidget* box = WaitForDialog(mainWidget);
            ASSERT_NE(box, nullptr);
            shown = true;
            QTest::keyClick(box, Qt::Key_Escape);
        });
        size_t dumps = Dumps();
        EXPECT_EQ(run.Command(IDM_ABOUT), 0u);
        uitest::Pump(100ms);
        EXPECT_TRUE(shown);
        EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 0u);
        EXPECT_EQ(Dumps(), dumps);
        EXPECT_TRUE(run.Enabled(IDB_REFRESH));
        EXPECT_EQ(run.RowCount(), 1u);
    });
}

TEST_F(EntryFromMainWindow, RefusedChangeKeepsTheDialogAndTheOldEntryThenCancelRefreshes) {
    simstack::SetTable({KNOWN});
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        simstack::FailNextRequest(tcpip::SIOCSARP, EPERM);
        std::vector<uitest::BoxSeen> boxes;
        WithEntryDialog(run, IDB_CHANGE, [&boxes](QWidget* dialog) {
            boxes = uitest::AnswerBoxes(QMessageBox::Ok, [dialog] {
                // The mnemonic presses the button, which lets go of it 100 ms later.
                QTest::keyClick(dialog, Qt::Key_O, Qt::AltModifier);
                uitest::Pump(400ms);
            });
            EXPECT_TRUE(dialog->isVisible()) << "the refused change left the dialog open";
            ClickButton(dialog, "&Cancel");
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Tavnik 1.0");
        EXPECT_EQ(boxes[0].text, "Could not change ARP entry 10.0.0.1: changing the ARP cache "
                                 "needs administrator rights.");
        ASSERT_TRUE(run.WaitForRefreshes(2));
        ASSERT_EQ(run.RowCount(), 1u);
        EXPECT_EQ(run.CellText(0, 0), "10.0.0.1");
        EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{KNOWN});
    });
}

// ---- The menus against a refresh that the worker really has under way ----

std::vector<bool> DisabledActions(QMenu* menu) {
    std::vector<bool> states;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            states.push_back(!action->isEnabled());
        }
    }
    return states;
}

QMenu* WaitForPopup() {
    QWidget* popup = nullptr;
    uitest::WaitUntil([&] { return (popup = QApplication::activePopupWidget()) != nullptr; });
    return qobject_cast<QMenu*>(popup);
}

void ClosePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        uitest::Pump(5ms);
    }
    uitest::Pump(20ms);
}

const std::vector<bool> ALL_DISABLED(4, true);
const std::vector<bool> ALL_ENABLED(4, false);

// menu(run) opens one of the two menus and returns it.
void CheckMenuFollowsTheRefresh(const std::function<QMenu*(MainWindowRun&)>& open) {
    simstack::SetTable({KNOWN});
    simstack::HoldDumps();
    RunMainWindow([&open](MainWindowRun& run) {
        // The first refresh is held: the menu opens while it is pending, and stays as it
        // opened when the refresh ends.
        ASSERT_TRUE(simstack::WaitForHeldDump(5s));
        QMenu* menu = open(run);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(DisabledActions(menu), ALL_DISABLED);
        simstack::ReleaseDumps();
        ASSERT_TRUE(run.WaitForRefreshes(1));
        EXPECT_EQ(DisabledActions(menu), ALL_DISABLED);
        ClosePopups();

        // Opened when idle: enabled, and still so while a refresh begins.
        menu = open(run);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(DisabledActions(menu), ALL_ENABLED);
        simstack::HoldDumps();
        run.Send(WM_REFRESH_REQUEST, MPVOID, MPVOID);
        ASSERT_TRUE(simstack::WaitForHeldDump(5s));
        EXPECT_EQ(DisabledActions(menu), ALL_ENABLED);
        ClosePopups();
        simstack::ReleaseDumps();
        ASSERT_TRUE(run.WaitForRefreshes(2));
    });
}

TEST_F(EntryFromMainWindow, PopupMenuTakesTheRefreshStateWhenItOpens) {
    CheckMenuFollowsTheRefresh([](MainWindowRun& run) {
        EXPECT_EQ(run.Notify(IDC_CONTAINER, CN_CONTEXTMENU, nullptr), 1u);
        return WaitForPopup();
    });
}

TEST_F(EntryFromMainWindow, EditPullDownTakesTheRefreshStateWhenItOpens) {
    CheckMenuFollowsTheRefresh([](MainWindowRun& run) -> QMenu* {
        auto* bar = run.View()->window()->findChild<QMenuBar*>();
        if (bar == nullptr || bar->actions().isEmpty()) {
            ADD_FAILURE() << "the main window has no action bar";
            return nullptr;
        }
        QAction* edit = bar->actions().first();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(edit).center());
        QMenu* menu = WaitForPopup();
        EXPECT_EQ(menu, edit->menu());
        return menu;
    });
}

} // namespace
