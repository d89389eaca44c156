// Add, Change and the menus as the main window runs them, on the simulated stack, with
// the refresh worker running: the entry dialog typed into and closed with its buttons,
// the stack's refusal, and the menus' states against a refresh that is really pending.
#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/main_window_input.h"
#include "ui/follow_view.h"
#include "worker/refresh_worker.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

namespace {

using dlgtest::CloseWhenIdle;
using dlgtest::EndsWith;
using dlgtest::FirstRefresh;
using dlgtest::MainWindow;
using dlgtest::RunMainWindow;
using simstack::Call;
using simstack::MakeEntry;
using namespace std::chrono_literals;

// The Add test types this entry's MAC as "00a0c914c829", the same six bytes without colons, so its
// macAddress serves as the expected value there too.
const simstack::Entry KNOWN = MakeEntry("10.0.0.1", "00:a0:c9:14:c8:29", 0x06);

// Counts two kinds of call: every Os2Ioctl, and the table queries that ask for the whole table.
// The first refresh has already dumped by the time a step runs, so tests compare a reading before
// an action with one after it.
size_t Dumps() {
    // The worker dumps with arp_table_query (the ages beside the entries).
    size_t n = simstack::CallsOf(Call::Os2Ioctl).size();
    for (const simstack::CallRecord& call : simstack::CallsOf(Call::TableQuery)) {
        // Adds 1 for a query of the whole table and 0 for another kind, so a narrower query is not
        // taken for a refresh.
        n += call.what == tcpip::ARP_QUERY_ALL;
    }
    return n;
}
// Sets and deletes together, so zero means that neither kind of request reached the stack.
size_t Changes() {
    return simstack::RequestsOf(tcpip::SIOCSARP).size() +
           simstack::RequestsOf(tcpip::SIOCDARP).size();
}

class EntryFromMainWindow : public ::testing::Test {
  protected:
    // selectedIndex belongs to the program and not to the simulated stack, so Reset is not relied
    // on for it. Each test starts with the first row selected and none of the table an earlier
    // test set up.
    void SetUp() override {
        simstack::Reset();
        selectedIndex = 0;
    }
    // A failed ASSERT leaves its step at once, perhaps between HoldDumps and ReleaseDumps. Letting
    // go here keeps a hold from lasting past the test that made it.
    void TearDown() override { simstack::ReleaseDumps(); }
};

// No table is set, so the cache starts empty and the single row expected at the end can only be
// the entry typed here.
TEST_F(EntryFromMainWindow, AddTypedAsAPersonWouldShowsTheEntryAfterTheRefresh) {
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"Add, typed",
          [](MainWindow& w) {
              // The steps are handed over before the action that opens the dialog, because
              // w.Command returns only after the modal dialog has closed; they run from inside its
              // loop.
              dlgtest::RunNextDialog(
                  IDD_ENTRY, EndsWith(DID_OK),
                  {{"type the entry",
                    [](HWND) {
                        dlgtest::TypeIntoFocus("192.0.2.7");
                        // focusWidget() is asked afresh for each key, since the keys before it
                        // have moved the focus. A widget kept from earlier would get the key in
                        // the wrong field.
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                        dlgtest::TypeIntoFocus("00a0c914c829"); // the auto-tab crosses the fields
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // Permanent
                    }},
                   {"Alt+O",
                    [](HWND d) {
                        QTest::keyClick(dlgtest::Widget(d), Qt::Key_O, Qt::AltModifier);
                    }}},
                  [&] { EXPECT_EQ(w.Command(IDB_ADD), 0u); });
          }},
         {"the refresh after it",
          [](MainWindow& w) {
              // The number is a total since the window started: the first refresh is 1 and the one
              // that follows the dialog is 2. The row is read only after that, as the list would
              // still be empty before.
              ASSERT_TRUE(w.WaitForRefreshes(2));
              ASSERT_EQ(w.RowCount(), 1u);
              EXPECT_EQ(w.CellText(0, 0), "192.0.2.7");
              auto added = simstack::FindEntry("192.0.2.7");
              ASSERT_TRUE(added);
              EXPECT_EQ(added->macAddress, KNOWN.macAddress);
              // Only Permanent was ticked, yet the completed flag is expected with it. Comparing
              // for equality also fails on any further flag.
              EXPECT_EQ(added->flags, tcpip::ATF_COM | tcpip::ATF_PERM);
          }},
         CloseWhenIdle()});
}

TEST_F(EntryFromMainWindow, CancelButtonSendsNothingAndTheRefreshStillFollows) {
    simstack::SetTable({KNOWN});
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"Add and Change, cancelled",
                    [](MainWindow& w) {
                        // Starts at 1 for the first refresh, already done. Each pass waits for one
                        // more in total: 2 after Add, 3 after Change.
                        size_t refreshes = 1;
                        for (USHORT command : {IDB_ADD, IDB_CHANGE}) {
                            SCOPED_TRACE(command);
                            // Read anew in each pass, so that the check below allows exactly one
                            // dump for each cancelled dialog.
                            size_t dumps = Dumps();
                            dlgtest::RunNextDialog(IDD_ENTRY, EndsWith(DID_CANCEL),
                                                   {{"type, then Cancel",
                                                     [](HWND d) {
                                                         // Something is typed before Cancel so that a dialog
                                                         // which sent its fields anyway would show up in the
                                                         // request count or the table.
                                                         dlgtest::TypeIntoFocus("192.0.2.9");
                                                         dlgtest::Click(d, DID_CANCEL);
                                                     }}},
                                                   [&] { EXPECT_EQ(w.Command(command), 0u); });
                            ASSERT_TRUE(w.WaitForRefreshes(++refreshes));
                            EXPECT_EQ(Dumps(), dumps + 1);
                        }
                        EXPECT_EQ(Changes(), 0u);
                        EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{KNOWN});
                    }},
                   CloseWhenIdle()});
}

TEST_F(EntryFromMainWindow, ChangeOnAnEmptyCacheOpensNoDialogAndRefreshesNothing) {
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"Change three ways",
                    [](MainWindow& w) {
                        // The precondition of the whole test: with no entries listed, Change has
                        // nothing to act on.
                        ASSERT_EQ(entryCount.load(), 0);
                        size_t dumps = Dumps();
                        // The command returns 0 whether or not a dialog opens, as the tests above
                        // show, so its result proves nothing here. The dialogs are counted
                        // instead, over all three commands that ask for Change.
                        EXPECT_EQ(dlgtest::DialogsOpenedBy([&] {
                                      for (USHORT command : {IDB_CHANGE, IDM_CHANGE, IDP_CHANGE}) {
                                          EXPECT_EQ(w.Command(command), 0u);
                                      }
                                  }),
                                  0);
                        EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 0u);
                        EXPECT_EQ(Dumps(), dumps);
                    }},
                   CloseWhenIdle()});
}

TEST_F(EntryFromMainWindow, AboutBoxClosedWithEscapeRequestsNoRefresh) {
    simstack::SetTable({KNOWN});
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"About, then Escape",
          [](MainWindow& w) {
              size_t dumps = Dumps();
              dlgtest::RunNextDialog(
                  IDD_ABOUT, EndsWith(DID_CANCEL),
                  {{"Escape", [](HWND d) { QTest::keyClick(dlgtest::Widget(d), Qt::Key_Escape); }}},
                  [&] { EXPECT_EQ(w.Command(IDM_ABOUT), 0u); });
              // Time for a refresh requested by mistake to be handled and reach its dump. Without
              // it the two checks that nothing happened could pass too early.
              dlgtest::Pump(100ms);
              EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 0u);
              EXPECT_EQ(Dumps(), dumps);
              EXPECT_TRUE(w.Enabled(IDB_REFRESH));
              EXPECT_EQ(w.RowCount(), 1u);
          }},
         CloseWhenIdle()});
}

TEST_F(EntryFromMainWindow, RefusedChangeKeepsTheDialogAndTheOldEntryThenCancelRefreshes) {
    simstack::SetTable({KNOWN});
    // Declared outside the script because one step's dialog fills it and the checks after that
    // dialog read it.
    std::vector<dlgtest::BoxSeen> boxes;
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"Change, refused, then Cancel",
          [&boxes](MainWindow& w) {
              // Armed before the dialog opens, so the set request that OK sends is the one
              // refused.
              simstack::FailNextRequest(tcpip::SIOCSARP, EPERM);
              dlgtest::RunNextDialog(IDD_ENTRY, EndsWith(DID_CANCEL),
                                     {{"Alt+O, refused",
                                       [&boxes](HWND d) {
                                           boxes = dlgtest::AnswerBoxes(QMessageBox::Ok, [d] {
                                               // The mnemonic presses the button, which lets go of
                                               // it 100 ms later.
                                               QTest::keyClick(dlgtest::Widget(d), Qt::Key_O,
                                                               Qt::AltModifier);
                                               // The press takes effect only on the release, after
                                               // keyClick has returned, so the events must run
                                               // inside this action for the box to be opened and
                                               // answered. 400 ms leaves 300 ms to spare after the
                                               // release.
                                               dlgtest::Pump(400ms);
                                           });
                                           EXPECT_TRUE(dlgtest::IsOpen(d))
                                               << "the refused change left the dialog open";
                                       }},
                                      {"Cancel", [](HWND d) { dlgtest::Click(d, DID_CANCEL); }}},
                                     [&] { EXPECT_EQ(w.Command(IDB_CHANGE), 0u); });
              ASSERT_EQ(boxes.size(), 1u);
              EXPECT_EQ(boxes[0].caption, "Tavnik 1.0");
              EXPECT_EQ(boxes[0].text, "Could not change ARP entry 10.0.0.1: changing the ARP "
                                       "cache needs administrator rights.");
          }},
         {"the refresh after it",
          [](MainWindow& w) {
              // The total of 2 shows that leaving by Cancel after a refusal still brings a
              // refresh, and the row and the table must then be as they were.
              ASSERT_TRUE(w.WaitForRefreshes(2));
              ASSERT_EQ(w.RowCount(), 1u);
              EXPECT_EQ(w.CellText(0, 0), "10.0.0.1");
              EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{KNOWN});
          }},
         CloseWhenIdle()});
}

// ---- The menus against a refresh that the worker really has under way ----

// The disabled states of the menu's four ruled actions, in order; Follow changes, the
// last, is looked at on its own.
std::vector<bool> DisabledActions(QMenu* menu) {
    std::vector<bool> states;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            states.push_back(!action->isEnabled());
        }
    }
    // Five items that are all enabled give five times false, and four remain to compare with
    // ALL_ENABLED. The guard is for a menu without items, where pop_back on an empty vector would
    // be undefined.
    if (!states.empty()) {
        states.pop_back();
    }
    return states;
}

// True stands for disabled. Comparing whole vectors checks the number of items as well as their
// states.
const std::vector<bool> ALL_DISABLED(4, true);
const std::vector<bool> ALL_ENABLED(4, false);

QAction* FollowAction(QMenu* menu) {
    // An empty menu gives null. The expectation below records a failure but does not stop, so
    // callers check the pointer before using it.
    QAction* last = menu->actions().isEmpty() ? nullptr : menu->actions().last();
    EXPECT_TRUE(last != nullptr && last->text() == "&Follow changes");
    return last;
}

// Follow changes: never disabled, checked while the window follows.
void ExpectFollowItem(QMenu* menu, bool following) {
    QAction* follow = FollowAction(menu);
    ASSERT_NE(follow, nullptr);
    EXPECT_TRUE(follow->isEnabled());
    EXPECT_TRUE(follow->isCheckable());
    EXPECT_EQ(follow->isChecked(), following);
}

using OpenMenu = std::function<QMenu*(MainWindow&)>;

QMenu* OpenPopup(MainWindow& w) {
    EXPECT_EQ(w.Notify(IDC_CONTAINER, CN_CONTEXTMENU, nullptr), 1u);
    return dlgtest::WaitForPopup();
}

QMenu* OpenEditPullDown(MainWindow& w) {
    auto* bar = w.Frame()->findChild<QMenuBar*>();
    if (bar == nullptr || bar->actions().isEmpty()) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is added
        // by hand and null tells the caller to stop.
        ADD_FAILURE() << "the main window has no action bar";
        return nullptr;
    }
    QAction* edit = bar->actions().first();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(edit).center());
    QMenu* menu = dlgtest::WaitForPopup();
    // Makes sure that the popup found is the one under the clicked title, since the callers go on
    // to read its states.
    EXPECT_EQ(menu, edit->menu());
    return menu;
}

// open(w) opens one of the two menus and returns it; the window runs with following on
// and off, which changes the check alone.
void CheckMenuFollowsTheRefresh(const OpenMenu& open) {
    for (const dlgtest::Following following : {dlgtest::Following::Off, dlgtest::Following::On}) {
        const bool on = following == dlgtest::Following::On;
        SCOPED_TRACE(on ? "following" : "not following");
        simstack::Reset();
        simstack::SetTable({KNOWN});
        // Held before the window starts, so that its very first refresh stops in the dump. This is
        // why the script has no FirstRefresh step.
        simstack::HoldDumps();
        RunMainWindow(EndsWith(DID_CANCEL),
                      {{"opened while the first refresh is held",
                        [&open, on](MainWindow& w) {
                            // Stays as it opened when the refresh ends.
                            ASSERT_TRUE(simstack::WaitForHeldDump(5s));
                            QMenu* menu = open(w);
                            ASSERT_NE(menu, nullptr);
                            EXPECT_EQ(DisabledActions(menu), ALL_DISABLED);
                            ExpectFollowItem(menu, on);
                            simstack::ReleaseDumps();
                            ASSERT_TRUE(w.WaitForRefreshes(1));
                            EXPECT_EQ(DisabledActions(menu), ALL_DISABLED);
                            ExpectFollowItem(menu, on);
                            dlgtest::ClosePopups();
                        }},
                       {"opened when idle",
                        [&open, on](MainWindow& w) {
                            // Enabled, and still so while a refresh begins.
                            QMenu* menu = open(w);
                            ASSERT_NE(menu, nullptr);
                            EXPECT_EQ(DisabledActions(menu), ALL_ENABLED);
                            ExpectFollowItem(menu, on);
                            // Held only now, with the menu already open in the idle state, so the
                            // refresh asked for below is sure to be still running when the items
                            // are looked at again.
                            simstack::HoldDumps();
                            // Refresh, as the button gives it: a request after a change
                            // of the user's refreshes nothing while following.
                            w.Command(IDB_REFRESH);
                            ASSERT_TRUE(simstack::WaitForHeldDump(5s));
                            EXPECT_EQ(DisabledActions(menu), ALL_ENABLED);
                            ExpectFollowItem(menu, on);
                            dlgtest::ClosePopups();
                            // Without the release the second refresh could not finish and the wait
                            // for it would fail.
                            simstack::ReleaseDumps();
                            ASSERT_TRUE(w.WaitForRefreshes(2));
                        }},
                       CloseWhenIdle()},
                      following);
    }
}

TEST_F(EntryFromMainWindow, PopupMenuTakesTheRefreshStateWhenItOpens) {
    CheckMenuFollowsTheRefresh(OpenPopup);
}

TEST_F(EntryFromMainWindow, EditPullDownTakesTheRefreshStateWhenItOpens) {
    CheckMenuFollowsTheRefresh(OpenEditPullDown);
}

// Follow changes, clicked in either menu, turns following off (the stack's watch closed,
// a new entry left out of the list) and on again (the table read again: the entry comes
// with no refresh), and the menu shows it so the next time it opens.
TEST_F(EntryFromMainWindow, FollowChangesTurnsFollowingOffAndOnAgain) {
    simstack::SetTable({KNOWN});
    const simstack::Entry added = MakeEntry("10.0.0.2", "02:00:00:00:00:02");
    const std::pair<const char*, OpenMenu> menus[] = {{"pop-up", OpenPopup},
                                                      {"Edit", OpenEditPullDown}};
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"off and on from each menu",
          [&](MainWindow& w) {
              for (const auto& [name, open] : menus) {
                  SCOPED_TRACE(name);
                  // Each menu turns following off, then on, and so leaves it on for the next menu.
                  // The rows go 1, still 1 after the entry is put, 2 once following is on, and 1
                  // after the removal.
                  for (const bool wasOn : {true, false}) {
                      QMenu* menu = open(w);
                      ASSERT_NE(menu, nullptr);
                      ExpectFollowItem(menu, wasOn);
                      QAction* follow = FollowAction(menu);
                      ASSERT_NE(follow, nullptr);
                      // Taken before the click, so that the later check finds exactly one command
                      // for it.
                      const size_t commands = w.CountOf(WM_COMMAND);
                      // Onto the item first: Qt 6.8 takes no release where the pointer
                      // has not moved since the menu opened.
                      dlgtest::ClickMenuItem(menu, follow);
                      ASSERT_TRUE(dlgtest::WaitUntil([&] { return FollowingOn() != wasOn; }))
                          << "the click did not turn following " << (wasOn ? "off" : "on");
                      EXPECT_EQ(w.CountOf(WM_COMMAND), commands + 1);
                      EXPECT_EQ(simstack::OpenWatchCount(), wasOn ? 0 : 1);
                      if (wasOn) {
                          simstack::PutEntry(added);
                          // Time for the change to arrive if something still followed the table;
                          // the unchanged row count means little without it.
                          dlgtest::Pump(300ms);
                          EXPECT_EQ(w.RowCount(), 1u) << "a change reached the list unfollowed";
                      } else {
                          EXPECT_TRUE(dlgtest::WaitUntil([&] { return w.RowCount() == 2u; }))
                              << "turned on, the list did not catch up";
                          // Zero since the window started, so the second row came from turning
                          // following on and not from a requested refresh.
                          EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 0u);
                          // Shows that a deletion also reaches the list by itself, and puts the
                          // table back to KNOWN alone, as the next menu's round expects.
                          ASSERT_TRUE(simstack::RemoveEntry(added.ipAddress, 0, false));
                          EXPECT_TRUE(dlgtest::WaitUntil([&] { return w.RowCount() == 1u; }));
                      }
                  }
              }
          }},
         CloseWhenIdle()},
        dlgtest::Following::On);
}

} // namespace
