// The main window as the program runs it, on the simulated stack: start-up and the
// refresh protocol, the rows of the details view, the selection, the command and
// notification tables, Delete and Purge with their guards, prompts and error boxes.
#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/support/main_window_harness.h"
#include "worker/refresh_worker.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using dlgtest::BoxSeen;
using dlgtest::CloseWhenIdle;
using dlgtest::EndsWith;
using dlgtest::FirstRefresh;
using dlgtest::MainWindow;
using dlgtest::RunMainWindow;
using simstack::Call;
using namespace std::chrono_literals;

// Every button a refresh turns off. The tests expect these five disabled together while a dump is
// pending and enabled again once it ends. IDB_EXIT is left out because it must stay enabled
// throughout, and it is checked separately where that matters.
constexpr ULONG ACTION_BUTTONS[] = {IDB_PURGE, IDB_ADD, IDB_DELETE, IDB_CHANGE, IDB_REFRESH};
constexpr uint8_t COMPLETED = tcpip::ATF_COM;

std::vector<simstack::Entry> Entries(int count, int firstHost = 1) {
    std::vector<simstack::Entry> entries;
    for (int i = 0; i < count; ++i) {
        std::string ip = "10.0." + std::to_string((firstHost + i) / 256) + "." +
                         std::to_string((firstHost + i) % 256);
        // Seventeen characters of "xx:xx:xx:xx:xx:xx" and the terminating null.
        char mac[18];
        // The last two bytes come from the index, not from the host number, so two tables with
        // different firstHost values repeat the same MAC addresses. Index 299 (0x012b) ends in
        // 01:2b. The masks keep each value to two hex digits, as the buffer size requires.
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
        entries.push_back(simstack::MakeEntry(ip.c_str(), mac, COMPLETED));
    }
    return entries;
}

const std::vector<simstack::Entry> THREE = {
    simstack::MakeEntry("192.0.2.1", "02:00:00:00:00:01", COMPLETED),
    simstack::MakeEntry("192.0.2.5", "02:00:00:00:00:05", COMPLETED | tcpip::ATF_PERM),
    simstack::MakeEntry("198.51.100.9", "02:00:00:00:00:09", COMPLETED | tcpip::ATF_PUBL),
};

// Reads the four address bytes at offset 4 of a recorded request, in the byte order they were sent
// in, which is how they are compared with Entry::ipAddress. A record shorter than 8 bytes yields
// 0, which matches no entry of THREE, so a truncated request fails the comparison instead of
// reading past its end.
uint32_t RequestAddress(const simstack::CallRecord& call) {
    uint32_t address = 0;
    if (call.bytes.size() >= 8) {
        std::memcpy(&address, call.bytes.data() + 4, sizeof address);
    }
    return address;
}

// Counts table reads by either route: each Os2Ioctl call is one dump, and of the TableQuery calls
// only those asking for ARP_QUERY_ALL count. The comparison adds 0 or 1, so a query for anything
// else leaves the total alone.
size_t Dumps() {
    // The worker dumps with arp_table_query (the ages beside the entries).
    size_t n = simstack::CallsOf(Call::Os2Ioctl).size();
    for (const simstack::CallRecord& call : simstack::CallsOf(Call::TableQuery)) {
        n += call.what == tcpip::ARP_QUERY_ALL;
    }
    return n;
}

// The simulated stack and selectedIndex are global and would otherwise carry over from one test to
// the next. SetUp runs once per test, not once per case, so the tests that loop over cases and
// change the table call simstack::Reset() themselves.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        simstack::Reset();
        // Tests that open Change without choosing a row rely on this 0, which is a valid index as
        // soon as the table holds an entry.
        selectedIndex = 0;
    }
    // A failed ASSERT in a script step leaves only that step's function, so a ReleaseDumps()
    // further down may be skipped. Releasing here keeps a worker from staying blocked in a held
    // dump after the test.
    void TearDown() override { simstack::ReleaseDumps(); }
};

// ---- Start-up and the refresh protocol ----

TEST_F(MainWindowTest, FirstRefreshRunsWithoutRequestAndEnablesButtonsAtItsEnd) {
    // The hold has to be in place before the window exists, because the first dump starts on its
    // own. The usual FirstRefresh() step is missing for the same reason: it would wait for a
    // refresh that cannot end until the second step releases it.
    simstack::SetTable(THREE);
    simstack::HoldDumps();
    RunMainWindow(EndsWith(DID_CANCEL),
                  {{"while the first dump is held",
                    [](MainWindow& w) {
                        ASSERT_TRUE(simstack::WaitForHeldDump(dlgtest::WAIT_LIMIT));
                        for (ULONG id : ACTION_BUTTONS) {
                            EXPECT_FALSE(w.Enabled(id)) << id;
                        }
                        EXPECT_TRUE(w.Enabled(IDB_EXIT));
                        // No request message may have been handled, yet the refresh post count
                        // must already be nonzero: the start-up refresh is under way without
                        // passing through WM_REFRESH_REQUEST.
                        EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 0u);
                        EXPECT_NE(dlgtest::RefreshPostCount(), 0u);
                    }},
                   {"once it has ended",
                    [](MainWindow& w) {
                        simstack::ReleaseDumps();
                        ASSERT_TRUE(w.WaitForRefreshes(1));
                        for (ULONG id : ACTION_BUTTONS) {
                            EXPECT_TRUE(w.Enabled(id)) << id;
                        }
                        EXPECT_EQ(w.RowCount(), 3u);
                        // One dump in all, so holding and releasing it did not cause a second
                        // read.
                        EXPECT_EQ(Dumps(), 1u);
                    }},
                   CloseWhenIdle()});
}

// Checks the numbering contract between worker and window by replaying the log of handled
// messages. With 300 entries each refresh must deliver the indices 0 to 299 without a gap or
// repeat, and entryCount must be 300 at the moment its WM_REFRESH_DONE is handled.
TEST_F(MainWindowTest, EntryIndicesAreGaplessAndMatchEntryCountAtDone) {
    simstack::SetTable(Entries(300));
    RunMainWindow(EndsWith(DID_CANCEL), {FirstRefresh(),
                                         {"refresh again",
                                          [](MainWindow& w) {
                                              w.Command(IDB_REFRESH);
                                              ASSERT_TRUE(w.WaitForRefreshes(2));
                                          }},
                                         {"the messages of both",
                                          [](MainWindow& w) {
                                              // Between two WM_REFRESH_DONE: 0, 1, 2, ... and as
                                              // many as entryCount then.
                                              ULONG next = 0;
                                              // Counted so that the checks in the loop cannot pass
                                              // merely because the log held no WM_REFRESH_DONE.
                                              int refreshes = 0;
                                              for (const dlgtest::Handled& h : w.Log()) {
                                                  if (h.msg == WM_ENTRY_READY) {
                                                      EXPECT_EQ(LONGFROMMP(h.mp1), next);
                                                      EXPECT_EQ(h.mp2, 0u);
                                                      ++next;
                                                  } else if (h.msg == WM_REFRESH_DONE) {
                                                      // h.entryCount is the value recorded with the
                                                      // message, not the current one, which by now belongs
                                                      // to the latest refresh. The cast brings the
                                                      // unsigned counter to the signed type of entryCount.
                                                      EXPECT_EQ(static_cast<int32_t>(next),
                                                                h.entryCount);
                                                      EXPECT_EQ(h.mp1, 0u);
                                                      EXPECT_EQ(h.mp2, 0u);
                                                      // Indices start again at 0 with each refresh;
                                                      // without this the second one would be compared with
                                                      // 300, 301 and so on.
                                                      next = 0;
                                                      ++refreshes;
                                                  }
                                              }
                                              EXPECT_EQ(refreshes, 2);
                                              EXPECT_EQ(w.RowCount(), 300u);
                                          }},
                                         CloseWhenIdle()});
}

// Requests do not pile up: one that arrives while a refresh is pending is absorbed by it, and one
// that arrives after the refresh has ended starts a new one. The totals include the start-up
// refresh, so 2 means one further refresh and 3 means two.
TEST_F(MainWindowTest, RequestWhilePendingAddsNoRefreshButOneAfterTheResetDoes) {
    simstack::SetTable(THREE);
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"a request while one is pending",
                    [](MainWindow& w) {
                        simstack::HoldDumps();
                        w.Command(IDB_REFRESH);
                        // Disabled at once, before the worker has even woken.
                        for (ULONG id : ACTION_BUTTONS) {
                            EXPECT_FALSE(w.Enabled(id)) << id;
                        }
                        EXPECT_TRUE(w.Enabled(IDB_EXIT));
                        // The second request may go out only when the worker is inside the dump.
                        // That fixes the order of events: the refresh is running, not merely asked
                        // for, when the extra request comes in.
                        ASSERT_TRUE(simstack::WaitForHeldDump(dlgtest::WAIT_LIMIT));
                        // Sent as a message because the Refresh button is disabled at this point
                        // and could not be pressed.
                        w.Send(WM_REFRESH_REQUEST, MPVOID, MPVOID);
                        simstack::ReleaseDumps();
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        // A surplus refresh would start only after the expected one has ended, so
                        // the window gets time to handle its messages before the counts are taken.
                        // Checking at once could miss it.
                        dlgtest::Pump(200ms);
                        EXPECT_EQ(w.CountOf(WM_REFRESH_DONE), 2u);
                        EXPECT_EQ(Dumps(), 2u);
                    }},
                   {"a request after the reset",
                    [](MainWindow& w) {
                        w.Send(WM_REFRESH_REQUEST, MPVOID, MPVOID);
                        ASSERT_TRUE(w.WaitForRefreshes(3));
                        EXPECT_EQ(Dumps(), 3u);
                    }},
                   CloseWhenIdle()});
}

TEST_F(MainWindowTest, EmptyTableEmptiesTheViewAndStillEndsTheRefresh) {
    simstack::SetTable(THREE);
    RunMainWindow(EndsWith(DID_CANCEL), {FirstRefresh(),
                                         {"refresh of an empty table",
                                          [](MainWindow& w) {
                                              ASSERT_EQ(w.RowCount(), 3u);
                                              simstack::SetTable({});
                                              // The count includes the three messages of the first
                                              // refresh, so the test compares with this value and
                                              // not with zero.
                                              size_t before = w.CountOf(WM_ENTRY_READY);
                                              w.Command(IDB_REFRESH);
                                              ASSERT_TRUE(w.WaitForRefreshes(2));
                                              EXPECT_EQ(w.RowCount(), 0u);
                                              EXPECT_EQ(w.CountOf(WM_ENTRY_READY), before);
                                              // An empty table is a good result, not an error: the
                                              // title carries no reason, and Purge is enabled
                                              // again although it has nothing to delete.
                                              EXPECT_EQ(w.Title(), "ARP cache");
                                              EXPECT_TRUE(w.Enabled(IDB_PURGE));
                                          }},
                                         CloseWhenIdle()});
}

// ---- The details view ----

TEST_F(MainWindowTest, ViewShowsSixColumnsOfTheSnapshotInTableOrder) {
    simstack::SetTable(THREE);
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"headings and rows",
          [](MainWindow& w) {
              QAbstractItemView* view = w.View();
              ASSERT_NE(view, nullptr);
              QAbstractItemModel* model = view->model();
              ASSERT_EQ(model->columnCount(), 6);
              const char* headings[] = {"IP address", "MAC address", "Completed",
                                        "Permanent",  "Public",      "Last used"};
              for (int c = 0; c < 6; ++c) {
                  EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                            headings[c]);
              }
              EXPECT_EQ(w.Title(), "ARP cache");

              // Rows two and three differ from the first in one flag each: ATF_PERM fills the
              // fourth column and ATF_PUBL the fifth. Swapping the two columns would therefore be
              // noticed.
              const char* rows[3][6] = {
                  {"192.0.2.1", "0200-0000-0001", "Y", "", "", "0"},
                  {"192.0.2.5", "0200-0000-0005", "Y", "Y", "", "0"},
                  {"198.51.100.9", "0200-0000-0009", "Y", "", "Y", "0"},
              };
              // The view inserts its rows through events of its own, which can come after the
              // refresh has ended. Reading cells before the model has all three rows would look at
              // missing ones.
              ASSERT_TRUE(dlgtest::WaitUntil([&] { return model->rowCount() == 3; }));
              for (int r = 0; r < 3; ++r) {
                  for (int c = 0; c < 6; ++c) {
                      EXPECT_EQ(w.CellText(r, c), rows[r][c]) << "row " << r << " column " << c;
                  }
              }
          }},
         CloseWhenIdle()});
}

TEST_F(MainWindowTest, SecondRefreshReplacesTheRows) {
    simstack::SetTable(Entries(40));
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"refresh of another table",
                    [](MainWindow& w) {
                        ASSERT_EQ(w.RowCount(), 40u);
                        simstack::SetTable(Entries(7, 100));
                        w.Command(IDB_REFRESH);
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        EXPECT_EQ(w.RowCount(), 7u);
                        QAbstractItemModel* model = w.View()->model();
                        ASSERT_TRUE(dlgtest::WaitUntil([&] { return model->rowCount() == 7; }));
                        EXPECT_EQ(w.CellText(0, 0), "10.0.0.100");
                        EXPECT_EQ(w.CellText(6, 0), "10.0.0.106");
                        // The row at index 6 has host 106 but a MAC address ending in 06, since
                        // Entries numbers MAC addresses from the index.
                        EXPECT_EQ(w.CellText(6, 1), "0200-0000-0006");
                    }},
                   CloseWhenIdle()});
}

// A failed refresh still ends with WM_REFRESH_DONE, which is why WaitForRefreshes counts the two
// failures like the others: start-up, failed request, failed socket, good refresh. The two
// failures sit at different steps of the dump and must lead to the same form of title.
TEST_F(MainWindowTest, DumpErrorShowsInTheTitleUntilTheNextGoodRefresh) {
    simstack::SetTable(THREE);
    // Looks for the text on a visible label of the frame. w.Title() reports the title the window
    // holds, while this confirms that it is also what the user sees, and that may follow a little
    // later, hence the WaitUntil around it.
    auto titleLabelShows = [](MainWindow& w, const std::string& text) {
        for (QLabel* label : w.Frame()->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == QString::fromStdString(text)) {
                return true;
            }
        }
        return false;
    };
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"the dump fails",
          [&](MainWindow& w) {
              const std::string failed =
                  std::string("ARP cache (could not be read: ") + std::strerror(EIO) + ")";
              // Applies to the next such request only, so the refreshes after it need no clean-up
              // to succeed.
              simstack::FailNextRequest(tcpip::ARP_TABLE_QUERY, EIO);
              w.Command(IDB_REFRESH);
              ASSERT_TRUE(w.WaitForRefreshes(2));
              EXPECT_EQ(w.Title(), failed);
              EXPECT_TRUE(dlgtest::WaitUntil([&] { return titleLabelShows(w, failed); }));
              // The three rows of the earlier good refresh must go as well; an old list under an
              // error title would pass for the current one.
              EXPECT_EQ(w.RowCount(), 0u);
          }},
         {"no socket",
          [](MainWindow& w) {
              // Fails earlier than the step above: without a socket there is no request to send at
              // all.
              simstack::FailNext(Call::Socket, EMFILE);
              w.Command(IDB_REFRESH);
              ASSERT_TRUE(w.WaitForRefreshes(3));
              EXPECT_EQ(w.Title(), std::string("ARP cache (could not be read: ") +
                                       std::strerror(EMFILE) + ")");
          }},
         {"a good refresh",
          [&](MainWindow& w) {
              w.Command(IDB_REFRESH);
              ASSERT_TRUE(w.WaitForRefreshes(4));
              EXPECT_EQ(w.Title(), "ARP cache");
              // Checks the label again, because a title that was restored only in the window's own
              // text would leave the old error on screen.
              EXPECT_TRUE(dlgtest::WaitUntil([&] { return titleLabelShows(w, "ARP cache"); }));
              EXPECT_EQ(w.RowCount(), 3u);
          }},
         CloseWhenIdle()});
}

// The rows come while the dump still runs: held after some of its entries, the dump
// has those on screen already, and the buttons stay off until it has ended.
TEST_F(MainWindowTest, RowsComeWhileTheDumpStillRuns) {
    // Static, so that the step functions can use the values without capturing them.
    static constexpr size_t kTable = 300;
    static constexpr size_t kBeforeHold = 120;
    simstack::SetTable(Entries(kTable));
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"the dump held in the middle",
                    [](MainWindow& w) {
                        // The hold must be armed before the command, or the dump could run past
                        // entry 120 before it takes effect.
                        simstack::HoldNextDumpAfter(kBeforeHold);
                        w.Command(IDB_REFRESH);
                        ASSERT_TRUE(simstack::WaitForHeldDump(dlgtest::WAIT_LIMIT));
                        QAbstractItemModel* model = w.View()->model();
                        ASSERT_TRUE(dlgtest::WaitUntil(
                            [&] { return model->rowCount() == static_cast<int>(kBeforeHold); }));
                        // Index 119 is the last entry before the hold, and hosts start at 1, so it
                        // holds 10.0.0.120.
                        EXPECT_EQ(w.CellText(kBeforeHold - 1, 0), "10.0.0.120");
                        for (ULONG id : ACTION_BUTTONS) {
                            EXPECT_FALSE(w.Enabled(id)) << id;
                        }
                        // Only the start-up refresh has ended, which proves that the 120 rows came
                        // ahead of the second WM_REFRESH_DONE.
                        EXPECT_EQ(w.CountOf(WM_REFRESH_DONE), 1u);
                    }},
                   {"and released",
                    [](MainWindow& w) {
                        simstack::ReleaseDumps();
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        EXPECT_EQ(w.RowCount(), kTable);
                        // 300 messages for each of the two refreshes, 600 in all. The 120 entries
                        // announced before the hold are not announced a second time when the dump
                        // goes on.
                        EXPECT_EQ(w.LogOf(WM_ENTRY_READY).size(), 2 * kTable);
                    }},
                   CloseWhenIdle()});
}

// A dump that writes its buffer anew after rows were shown: read again because the
// kernel's table changed under it, the list is the table once, in its order; failed,
// the list is empty and the title says why. Either way the rows shown before go, also
// when the window thread comes to their messages only after the worker has finished
// (their insertions are then posted behind everything the worker posted).
TEST_F(MainWindowTest, ADumpWrittenAnewAfterRowsWereShownDecidesTheList) {
    static constexpr size_t kTable = 300;
    static constexpr size_t kBeforeBreak = 120;
    const std::string failedTitle =
        std::string("ARP cache (could not be read: ") + std::strerror(EIO) + ")";
    // error decides how the broken dump goes on, windowBusy decides when the window gets to the
    // messages, and the other two members are the state expected at the end. Both kinds of break
    // are tried with both timings.
    struct Case {
        const char* name;
        int error; // 0: read again
        bool windowBusy;
        ULONG rows;
        std::string title;
    };
    // When the table is read again the list must hold 300 rows, not the 420 that would result if
    // the 120 rows shown before the break stayed. When the dump fails, those 120 must disappear
    // and leave none.
    const Case cases[] = {
        {"read again", 0, false, kTable, "ARP cache"},
        {"read again, the window busy", 0, true, kTable, "ARP cache"},
        {"failed", EIO, false, 0, failedTitle},
        {"failed, the window busy", EIO, true, 0, failedTitle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        simstack::SetTable(Entries(kTable));
        bool checked = false;
        RunMainWindow(EndsWith(DID_CANCEL),
                      {FirstRefresh(),
                       {"the refresh",
                        [&](MainWindow& w) {
                            // Held once its first entries are announced, then broken.
                            simstack::HoldNextDumpAfter(kBeforeBreak);
                            // Hold and break are set to the same entry: the worker first waits
                            // there with 120 entries announced, and the break takes effect once
                            // the hold is released. This gives the test a fixed moment at which to
                            // choose between a busy and a responsive window.
                            simstack::InterruptNextDump(kBeforeBreak, c.error);
                            w.Command(IDB_REFRESH);
                            ASSERT_TRUE(simstack::WaitForHeldDump(dlgtest::WAIT_LIMIT));
                            if (c.windowBusy) {
                                // Not pumping: their messages wait while the worker posts
                                // all it has to.
                                for (int tries = 0;
                                     entryCount.load() < int32_t{kBeforeBreak} && tries < 1000;
                                     ++tries) {
                                    std::this_thread::sleep_for(1ms);
                                }
                                // Exactly 120, not at least 120: the hold must have stopped the
                                // worker there. The braces compile because kBeforeBreak is a
                                // constant that fits; a value known only at run time would be
                                // rejected as narrowing.
                                ASSERT_EQ(entryCount.load(), int32_t{kBeforeBreak});
                                simstack::ReleaseDumps();
                                // Blocks the window thread on purpose. Pumping here instead would
                                // let it handle messages between those of the worker and lose the
                                // ordering that this case is about.
                                std::this_thread::sleep_for(300ms);
                            } else {
                                QAbstractItemModel* model = w.View()->model();
                                // In the other timing the 120 rows must really be in the view
                                // before the dump breaks, so that there is something on screen to
                                // take away.
                                ASSERT_TRUE(dlgtest::WaitUntil([&] {
                                    return model->rowCount() == static_cast<int>(kBeforeBreak);
                                }));
                                simstack::ReleaseDumps();
                            }
                            ASSERT_TRUE(w.WaitForRefreshes(2));
                            QAbstractItemModel* model = w.View()->model();
                            ASSERT_TRUE(dlgtest::WaitUntil(
                                [&] { return model->rowCount() == static_cast<int>(c.rows); }));
                            // A late insertion could still add rows after the count was right for
                            // a moment, so the window runs on briefly before the final checks.
                            dlgtest::Pump(50ms); // nothing more comes
                            EXPECT_EQ(w.RowCount(), c.rows);
                            EXPECT_EQ(model->rowCount(), static_cast<int>(c.rows));
                            // Samples both ends of the list and the two rows on either side of the
                            // break, where a lost or doubled entry would shift the addresses.
                            // Index 299 must be 10.0.1.44. In the failing cases c.rows is 0 and no
                            // row is read.
                            for (int r : {0, 1, 119, 120, 299}) {
                                if (static_cast<ULONG>(r) < c.rows) {
                                    EXPECT_EQ(w.CellText(r, 0).toStdString(),
                                              "10.0." + std::to_string((r + 1) / 256) + "." +
                                                  std::to_string((r + 1) % 256))
                                        << "row " << r;
                                }
                            }
                            EXPECT_EQ(w.Title(), c.title);
                            EXPECT_EQ(entryCount.load(), static_cast<int32_t>(c.rows));
                            // The count covers the start-up refresh too, so that one caused no
                            // restart and the broken one caused exactly one.
                            EXPECT_EQ(w.CountOf(WM_REFRESH_RESTART), 1u);
                            checked = true;
                        }},
                       CloseWhenIdle()});
        // Fails the case if the step never ran or left early, which would otherwise leave its
        // checks undone.
        EXPECT_TRUE(checked);
    }
}

// ---- The selection and the notification table ----

TEST_F(MainWindowTest, EmphasisTakesTheIndexFromTheIconTextOnlyForTheSelectedBit) {
    struct Case {
        USHORT controlId;
        ULONG mask;
        const char* iconText;
        int32_t expected;
        ULONG recordAttr = CRA_SELECTED; // the record gained the selection
    };
    // The number is read leniently: leading blanks and a plus sign are skipped, reading stops at
    // the first character that is not a digit, and empty text gives 0. The control ids 0 and 999
    // show that the sender does not matter.
    const Case cases[] = {
        {IDC_CONTAINER, CRA_SELECTED, "7", 7},
        {0, CRA_SELECTED | CRA_CURSORED, " \t+12", 12},
        {999, CRA_SELECTED, "3x", 3},
        {IDC_CONTAINER, CRA_SELECTED, "", 0},
        {IDC_CONTAINER, CRA_CURSORED, "9", 0}, // no selected bit: unchanged
        {IDC_CONTAINER, CRA_INUSE, "9", 0},
        // A record that lost the selection leaves none, whatever its index.
        {IDC_CONTAINER, CRA_SELECTED, "7", NO_SELECTION, 0},
        {IDC_CONTAINER, CRA_SELECTED, "7", NO_SELECTION, CRA_CURSORED},
    };
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"emphasis notifications",
                    [&](MainWindow& w) {
                        for (const Case& c : cases) {
                            // Every case starts from the same value; "unchanged" in the table
                            // means this 0, where a wrongly accepted text would give 9.
                            selectedIndex = 0;
                            // The record gets a writable buffer of the width used for index texts
                            // instead of a pointer to the literal. It has to outlive the Notify
                            // call below, and does, since both are in the same scope.
                            char text[INDEX_TEXT_WIDTH] = {};
                            std::snprintf(text, sizeof text, "%s", c.iconText);
                            RECORDCORE record = {};
                            record.pszIcon = text;
                            record.flRecordAttr = c.recordAttr;
                            NOTIFYRECORDEMPHASIS note = {WinWindowFromID(w.hwnd(), IDC_CONTAINER),
                                                         &record, c.mask};
                            w.Notify(c.controlId, CN_EMPHASIS, &note);
                            EXPECT_EQ(selectedIndex, c.expected)
                                << "icon text '" << c.iconText << "'";
                        }
                    }},
                   CloseWhenIdle()});
}

// Goes through the real view, where the test above hands the window made-up notifications. A
// change of Qt's selection must arrive in selectedIndex before select() returns, as nothing is
// pumped between the call and the check.
TEST_F(MainWindowTest, SelectingARowInTheViewSelectsItsEntry) {
    simstack::SetTable(Entries(20));
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"select rows 12 and 3",
                    [](MainWindow& w) {
                        QAbstractItemView* view = w.View();
                        ASSERT_TRUE(
                            dlgtest::WaitUntil([&] { return view->model()->rowCount() == 20; }));
                        view->selectionModel()->select(view->model()->index(12, 0),
                                                       QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
                        EXPECT_EQ(selectedIndex, 12);
                        // This selection takes row 12 away and adds row 3. A record that loses the
                        // selection sets NO_SELECTION, so the result is 3 only if the gain is
                        // handled after the loss.
                        view->selectionModel()->select(view->model()->index(3, 0),
                                                       QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
                        EXPECT_EQ(selectedIndex, 3);
                    }},
                   CloseWhenIdle()});
}

// Enter or a double click opens the selected entry for Change, whatever control sends
// it; not during a refresh, and never a Delete.
TEST_F(MainWindowTest, EnterOpensChangeWhateverControlSendsItButNotDuringARefresh) {
    simstack::SetTable(THREE);
    // Declared outside the script because both steps send it: the first fills it in, once the
    // container window exists, and the second uses it again.
    NOTIFYRECORDENTER note = {};
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"Enter from three controls, cancelled",
          [&](MainWindow& w) {
              selectedIndex = 1;
              note = {WinWindowFromID(w.hwnd(), IDC_CONTAINER), TRUE, nullptr};
              // All elements of the braced list must have one type for the loop to deduce it,
              // hence the casts to USHORT. The ids 0 and 4711 stand for senders other than the
              // container.
              for (USHORT id : {static_cast<USHORT>(IDC_CONTAINER), USHORT{0}, USHORT{4711}}) {
                  SCOPED_TRACE(id);
                  bool shown = false;
                  // The script for the dialog is handed over together with the action that opens
                  // it, because Notify does not return while a modal dialog is open and the test
                  // could not act on it afterwards.
                  dlgtest::RunNextDialog(
                      IDD_ENTRY, EndsWith(DID_CANCEL),
                      {{"the selected entry, to change",
                        [&](HWND d) {
                            shown = true;
                            EXPECT_EQ(dlgtest::ItemText(d, IDE_IPADDRESS), "192.0.2.5");
                            EXPECT_EQ(dlgtest::Widget(d)->windowTitle(), "Change ARP entry");
                        }},
                       dlgtest::Press(DID_CANCEL)},
                      [&] { w.Notify(id, CN_ENTER, &note); });
                  // Without this flag a notification that opened no dialog would leave the checks
                  // inside the script unrun.
                  EXPECT_TRUE(shown);
                  // Change asks for a refresh even when it is cancelled, and Enter is ignored
                  // during a refresh, so the next control has to wait until this one is over.
                  ASSERT_TRUE(w.WaitForIdle());
              }
              EXPECT_TRUE(simstack::RequestsOf(tcpip::SIOCDARP).empty());
          }},
         {"Enter mid-refresh",
          [&](MainWindow& w) {
              // Entries are being formatted again while the dump is held.
              simstack::HoldDumps();
              w.Command(IDB_REFRESH);
              ASSERT_TRUE(simstack::WaitForHeldDump(dlgtest::WAIT_LIMIT));
              // Makes the count look as if the entries were there, so that the pending refresh,
              // not an empty list, has to keep the dialog from opening. The worker is waiting in
              // the held dump and does not write the counter at the same time.
              entryCount.store(3);
              EXPECT_EQ(dlgtest::DialogsOpenedBy([&] {
                            w.Notify(IDC_CONTAINER, CN_ENTER, &note);
                            // Gives a dialog opened by a posted message the time to appear, so
                            // that the count of 0 means something.
                            dlgtest::Pump(100ms);
                        }),
                        0);
              simstack::ReleaseDumps();
              ASSERT_TRUE(w.WaitForIdle());
              EXPECT_TRUE(simstack::RequestsOf(tcpip::SIOCDARP).empty());
              EXPECT_TRUE(simstack::FindEntry("192.0.2.5").has_value());
          }},
         CloseWhenIdle()});
}

// The notification must be answered with 1 whichever control sent it, and a popup must appear each
// time.
TEST_F(MainWindowTest, ContextMenuOpensThePopupWhateverControlAndAnswersOne) {
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"context menu from two controls",
                    [](MainWindow& w) {
                        for (USHORT id : {static_cast<USHORT>(IDC_CONTAINER), USHORT{77}}) {
                            EXPECT_EQ(w.Notify(id, CN_CONTEXTMENU, nullptr), 1u) << id;
                            EXPECT_NE(dlgtest::WaitForPopup(), nullptr) << id;
                            // The popup must be gone before the next control is tried, or
                            // WaitForPopup could find the old one and the second check would prove
                            // nothing.
                            dlgtest::ClosePopups();
                        }
                    }},
                   CloseWhenIdle()});
}

// ---- The command table ----

// Exit, the frame's Close and a command the window does not know end it; the cancel
// command of the Escape key does not.
TEST_F(MainWindowTest, ExitCloseAndUnknownCommandsEndTheWindowEscapeDoesNot) {
    constexpr USHORT UNKNOWN_COMMAND = 999;
    struct Case {
        const char* name;
        ULONG msg;
        MPARAM mp1;
        // Serves as the expected return value of the window and, when 0, as the mark that it stays
        // open and still has to be closed by the script.
        ULONG result; // 0: the window stays
    };
    // DID_CANCEL occurs in two roles: it is the result of a frame Close, but as a command it
    // leaves the window open. A command the window does not know ends it with the command's own
    // id, here 999.
    const Case cases[] = {
        {"Exit button", WM_COMMAND, MPFROM2SHORT(IDB_EXIT, 0), IDB_EXIT},
        {"frame Close", WM_CLOSE, MPVOID, DID_CANCEL},
        {"an unknown command", WM_COMMAND, MPFROM2SHORT(UNKNOWN_COMMAND, 0), UNKNOWN_COMMAND},
        {"Escape's cancel command", WM_COMMAND, MPFROM2SHORT(DID_CANCEL, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlgtest::MainScript script = {FirstRefresh(), {c.name, [&c](MainWindow& w) {
                                                           w.Send(c.msg, c.mp1, MPVOID);
                                                           // An ended dialog is hidden at once
                                                           // and destroyed when its loop returns.
                                                           EXPECT_EQ(dlgtest::IsOpen(w.hwnd()),
                                                                     c.result == 0);
                                                       }}};
        // Only the case that leaves the window open needs a closing step; in the others it has
        // already ended with its own result.
        if (c.result == 0) {
            script.push_back(CloseWhenIdle());
        }
        RunMainWindow(EndsWith(c.result == 0 ? DID_CANCEL : c.result), script);
    }
}

// Add and Change ask for one refresh each, even if the dialog is closed without any entry being
// sent, and they do so from the button, the menu and the popup alike. About asks for none.
TEST_F(MainWindowTest, AddAndChangeRefreshHoweverTheirDialogEndsAboutNever) {
    simstack::SetTable(THREE);
    struct Case {
        USHORT id;
        ULONG dialog;
        size_t requests;
    };
    const Case cases[] = {{IDB_ADD, IDD_ENTRY, 1},    {IDM_ADD, IDD_ENTRY, 1},
                          {IDP_ADD, IDD_ENTRY, 1},    {IDB_CHANGE, IDD_ENTRY, 1},
                          {IDM_CHANGE, IDD_ENTRY, 1}, {IDP_CHANGE, IDD_ENTRY, 1},
                          {IDM_ABOUT, IDD_ABOUT, 0}};
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"each command's dialog closed from its frame",
                    [&](MainWindow& w) {
                        // Starts at 1 for the start-up refresh. The six Add and Change commands
                        // bring it to 7, and About leaves it there, so the last wait is already
                        // satisfied and only the request count tells whether About stayed quiet.
                        size_t refreshes = 1;
                        for (const Case& c : cases) {
                            SCOPED_TRACE(c.id);
                            size_t before = w.CountOf(WM_REFRESH_REQUEST);
                            // Closed from its frame, as the user's Close would.
                            dlgtest::RunNextDialog(
                                c.dialog, EndsWith(DID_CANCEL),
                                {{"Close", [](HWND d) { dlgtest::Widget(d)->close(); }}},
                                [&] { EXPECT_EQ(w.Command(c.id), 0u); });
                            refreshes += c.requests;
                            // Waiting for the end also prepares the next case, since Change needs
                            // a filled list and no refresh under way to open its dialog.
                            ASSERT_TRUE(w.WaitForRefreshes(refreshes));
                            EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST) - before, c.requests);
                        }
                    }},
                   CloseWhenIdle()});
}

TEST_F(MainWindowTest, ChangeDoesNothingUnlessTheSelectionIsBelowEntryCount) {
    simstack::SetTable(THREE);
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"Change with selections 3 and 40",
          [](MainWindow& w) {
              // With three entries the valid indices are 0 to 2, so 3 is the first one past the
              // end and 40 is far beyond it. Unlike a dialog that is opened and cancelled, a
              // Change that is turned away here asks for no refresh.
              for (int32_t index : {3, 40}) {
                  selectedIndex = index;
                  EXPECT_EQ(dlgtest::DialogsOpenedBy([&] { EXPECT_EQ(w.Command(IDB_CHANGE), 0u); }),
                            0)
                      << index;
                  EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 0u) << index;
              }
          }},
         CloseWhenIdle()});
}

// ---- Delete and Purge ----

// Purge asks whenever the list holds entries: main_window_input_test.
TEST_F(MainWindowTest, DeleteAndPurgeDoNothingWithoutAnEntryAtTheSelection) {
    struct Case {
        const char* name;
        int tableSize;
        int32_t selection;
        USHORT command;
    };
    // With an empty list even selection 0 is out of range, and with three entries so is 3.
    // NO_SELECTION has to be turned away on its own account while the list does hold entries.
    const Case cases[] = {
        {"Delete, empty list", 0, 0, IDB_DELETE},
        {"Purge, empty list", 0, 0, IDB_PURGE},
        {"Delete, selection past the end", 3, 3, IDM_DELETE},
        {"Delete, nothing selected", 3, NO_SELECTION, IDP_DELETE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        simstack::SetTable(Entries(c.tableSize));
        RunMainWindow(EndsWith(DID_CANCEL), {FirstRefresh(),
                                             {c.name,
                                              [&c](MainWindow& w) {
                                                  selectedIndex = c.selection;
                                                  // Drops the calls of the start-up dump, so that the
                                                  // count of 0 below covers the command alone: it must
                                                  // not even open a socket.
                                                  simstack::ClearCalls();
                                                  std::vector<BoxSeen> boxes =
                                                      dlgtest::AnswerBoxes(QMessageBox::Ok, [&] {
                                                          EXPECT_EQ(w.Command(c.command), 0u);
                                                          dlgtest::Pump(100ms);
                                                      });
                                                  EXPECT_TRUE(boxes.empty());
                                                  EXPECT_EQ(simstack::CallCount(), 0u);
                                                  EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 0u);
                                              }},
                                             CloseWhenIdle()});
    }
}

TEST_F(MainWindowTest, CancelSendsNothingAndRequestsNoRefresh) {
    simstack::SetTable(THREE);
    struct Case {
        USHORT command;
        const char* prompt;
    };
    const Case cases[] = {
        {IDB_DELETE, "Do you want to delete ARP entry 192.0.2.5?"},
        {IDP_DELETE, "Do you want to delete ARP entry 192.0.2.5?"},
        {IDB_PURGE, "Do you want to clear ARP cache?"},
        {IDM_PURGE, "Do you want to clear ARP cache?"},
    };
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"each prompt cancelled",
                    [&](MainWindow& w) {
                        selectedIndex = 1;
                        for (const Case& c : cases) {
                            simstack::ClearCalls();
                            // Collects every box shown while the function runs. Exactly one is
                            // expected, the question; a second would mean that the command went on
                            // after Cancel and reported something.
                            std::vector<BoxSeen> boxes =
                                dlgtest::AnswerBoxes(QMessageBox::Cancel, [&] {
                                    w.Command(c.command);
                                    dlgtest::Pump(100ms);
                                });
                            ASSERT_EQ(boxes.size(), 1u) << c.command;
                            EXPECT_EQ(boxes[0].caption, "Tavnik 1.0");
                            EXPECT_EQ(boxes[0].text, c.prompt);
                            EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
                            EXPECT_TRUE(boxes[0].hasCancel);
                            EXPECT_EQ(simstack::CallCount(), 0u) << c.command;
                            // The count runs from the start of the window, so one refresh
                            // requested by any earlier case would fail all the later ones too.
                            // Since no refresh comes, the selection set before the loop serves all
                            // four cases.
                            EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 0u) << c.command;
                        }
                        EXPECT_EQ(simstack::Table().size(), 3u);
                    }},
                   CloseWhenIdle()});
}

TEST_F(MainWindowTest, DeleteSendsOneRequestForTheSelectedEntryThenRefreshes) {
    for (USHORT command : {IDB_DELETE, IDM_DELETE, IDP_DELETE}) {
        SCOPED_TRACE(command);
        simstack::Reset();
        simstack::SetTable(THREE);
        RunMainWindow(EndsWith(DID_CANCEL),
                      {FirstRefresh(),
                       {"delete, confirmed",
                        [command](MainWindow& w) {
                            selectedIndex = 1;
                            simstack::ClearCalls();
                            std::vector<BoxSeen> boxes =
                                dlgtest::AnswerBoxes(QMessageBox::Ok, [&] { w.Command(command); });
                            EXPECT_EQ(boxes.size(), 1u);
                            std::vector<simstack::CallRecord> calls = simstack::Calls();
                            // At least three, not exactly three: once the delete has closed its
                            // socket the worker may already be adding the calls of the refresh.
                            ASSERT_GE(calls.size(), 3u);
                            EXPECT_EQ(calls[0].call, Call::Socket);
                            EXPECT_EQ(calls[0].domain, tcpip::AF_INET);
                            EXPECT_EQ(calls[0].type, tcpip::SOCK_DGRAM);
                            EXPECT_EQ(calls[0].protocol, tcpip::IPPROTO_UDP);
                            // One socket carries the whole exchange: the request goes out on the
                            // one just opened, and the same one is closed after it. The address is
                            // read back from the recorded bytes to show that the selected entry
                            // was sent, not merely some entry.
                            EXPECT_EQ(calls[1].call, Call::Ioctl);
                            EXPECT_EQ(calls[1].request, tcpip::SIOCDARP);
                            EXPECT_EQ(calls[1].socket, calls[0].socket);
                            EXPECT_EQ(calls[1].length, tcpip::ARP_REQUEST_LENGTH);
                            EXPECT_EQ(RequestAddress(calls[1]), THREE[1].ipAddress);
                            EXPECT_EQ(calls[2].call, Call::Soclose);
                            EXPECT_EQ(calls[2].socket, calls[0].socket);
                        }},
                       {"the refresh after it",
                        [](MainWindow& w) {
                            ASSERT_TRUE(w.WaitForRefreshes(2));
                            EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 1u);
                            EXPECT_FALSE(simstack::FindEntry("192.0.2.5").has_value());
                            EXPECT_EQ(w.RowCount(), 2u);
                            // Checked only after the refresh has ended, when neither the command
                            // nor the worker should still hold a socket.
                            EXPECT_EQ(simstack::OpenSocketCount(), 0);
                        }},
                       CloseWhenIdle()});
    }
}

// Purge works through the list entry by entry on a single socket. For three entries the expected
// calls are the socket at 0, the deletes at 1 to 3 in table order and the close at 4, which is
// where the minimum of 5 comes from.
TEST_F(MainWindowTest, PurgeDeletesEveryEntryInOrderOnOneSocket) {
    simstack::SetTable(THREE);
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"purge, confirmed",
                    [](MainWindow& w) {
                        simstack::ClearCalls();
                        std::vector<BoxSeen> boxes =
                            dlgtest::AnswerBoxes(QMessageBox::Ok, [&] { w.Command(IDB_PURGE); });
                        EXPECT_EQ(boxes.size(), 1u);
                        std::vector<simstack::CallRecord> calls = simstack::Calls();
                        ASSERT_GE(calls.size(), 5u);
                        EXPECT_EQ(calls[0].call, Call::Socket);
                        for (size_t i = 0; i < 3; ++i) {
                            EXPECT_EQ(calls[1 + i].call, Call::Ioctl);
                            EXPECT_EQ(calls[1 + i].request, tcpip::SIOCDARP);
                            EXPECT_EQ(calls[1 + i].socket, calls[0].socket);
                            EXPECT_EQ(RequestAddress(calls[1 + i]), THREE[i].ipAddress) << i;
                        }
                        EXPECT_EQ(calls[4].call, Call::Soclose);
                        EXPECT_EQ(simstack::CallsOf(Call::Socket).size(), 1u);
                    }},
                   {"the refresh after it",
                    [](MainWindow& w) {
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 1u);
                        EXPECT_TRUE(simstack::Table().empty());
                        EXPECT_EQ(w.RowCount(), 0u);
                    }},
                   CloseWhenIdle()});
}

// ---- Refusals are shown, and the list still follows the stack ----

TEST_F(MainWindowTest, RefusedDeleteIsShownWithTheAddressAndTheReason) {
    struct Case {
        const char* name;
        Call failing;
        int error;
        const char* text;
    };
    // Held in a string of its own because the case keeps only a pointer to its text; it must live
    // as long as the table of cases.
    const std::string tooMany =
        std::string("Could not delete ARP entry 192.0.2.5: ") + std::strerror(EMFILE) + ".";
    // EPERM and ENXIO have sentences of their own, while EMFILE shows the system's text for the
    // error. The last case fails before a delete can be sent at all, and yet the user must get the
    // same kind of box.
    const Case cases[] = {
        {"no rights", Call::Ioctl, EPERM,
         "Could not delete ARP entry 192.0.2.5: changing the ARP cache needs administrator "
         "rights."},
        {"gone", Call::Ioctl, ENXIO,
         "Could not delete ARP entry 192.0.2.5: there is no such entry any more."},
        {"no socket", Call::Socket, EMFILE, tooMany.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        simstack::SetTable(THREE);
        RunMainWindow(EndsWith(DID_CANCEL), {FirstRefresh(),
                                             {"delete, refused",
                                              [&c](MainWindow& w) {
                                                  selectedIndex = 1;
                                                  // Armed after the first refresh has ended and just
                                                  // before the command, so that the failure hits the
                                                  // delete and not a call of the worker's dump.
                                                  simstack::FailNext(c.failing, c.error);
                                                  std::vector<BoxSeen> boxes =
                                                      dlgtest::AnswerBoxes(QMessageBox::Ok, [&] {
                                                          w.Command(IDB_DELETE);
                                                      });
                                                  // The first box is the question, the second the
                                                  // refusal. The refusal offers no Cancel, since there
                                                  // is nothing left to decide.
                                                  ASSERT_EQ(boxes.size(), 2u);
                                                  EXPECT_EQ(boxes[1].caption, "Tavnik 1.0");
                                                  EXPECT_EQ(boxes[1].text, c.text);
                                                  EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
                                                  EXPECT_FALSE(boxes[1].hasCancel);
                                                  ASSERT_TRUE(w.WaitForRefreshes(2));
                                                  // A refusal still asks for one refresh. In the case
                                                  // of an entry that has already gone, this is what
                                                  // removes it from the list.
                                                  EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 1u);
                                                  EXPECT_EQ(simstack::OpenSocketCount(), 0);
                                              }},
                                             CloseWhenIdle()});
    }
}

TEST_F(MainWindowTest, PurgeGoesOnPastRefusalsAndShowsOneBoxForThemAll) {
    simstack::SetTable(THREE);
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"purge, two refused",
                    [](MainWindow& w) {
                        // The numbers given to FailCall count from here, with the socket as call
                        // 0; the calls of the first dump would otherwise shift them.
                        simstack::ClearCalls();
                        // Calls: socket, three deletes, close. The second and third are refused.
                        simstack::FailCall(2, ENXIO);
                        simstack::FailCall(3, EPERM);
                        std::vector<BoxSeen> boxes =
                            dlgtest::AnswerBoxes(QMessageBox::Ok, [&] { w.Command(IDB_PURGE); });
                        ASSERT_EQ(boxes.size(), 2u);
                        EXPECT_EQ(boxes[1].caption, "Tavnik 1.0");
                        // The single box gives the number of refusals, the number of entries
                        // tried, and the address and reason of the first refusal only. The EPERM
                        // of the third entry is counted but its reason is not shown.
                        EXPECT_EQ(boxes[1].text,
                                  "Could not delete 2 of 3 ARP entries (the first was "
                                  "192.0.2.5): there is no such entry any more.");
                        EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
                        // All three requests were sent, so the refusal of the second did not stop
                        // the third. Only the first succeeded, which leaves the two rows checked
                        // below.
                        EXPECT_EQ(simstack::RequestsOf(tcpip::SIOCDARP).size(), 3u);
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        EXPECT_EQ(w.CountOf(WM_REFRESH_REQUEST), 1u);
                        EXPECT_EQ(w.RowCount(), 2u);
                    }},
                   CloseWhenIdle()});
}

// The refusal box stays open until the refresh behind it has ended: the worker's
// messages keep being handled in the box's loop, whether the command came sent (as
// from a test) or posted (as from the window system's queue).
TEST_F(MainWindowTest, ListRefreshesBehindTheRefusalBox) {
    for (bool posted : {false, true}) {
        SCOPED_TRACE(posted ? "posted" : "sent");
        simstack::Reset();
        simstack::SetTable(THREE);
        RunMainWindow(
            EndsWith(DID_CANCEL),
            {FirstRefresh(),
             {"delete, refused, with the box left open",
              [posted](MainWindow& w) {
                  selectedIndex = 0;
                  // Tied to the delete request, so the dump that runs while the box is open is not
                  // the one to fail.
                  simstack::FailNextRequest(tcpip::SIOCDARP, EPERM);
                  bool refreshedBehindBox = false;
                  size_t handled = 0;
                  std::vector<BoxSeen> boxes = dlgtest::HandleBoxes(
                      [&](QMessageBox* box) {
                          ++handled;
                          // The question is confirmed at once. The refusal box is kept open until
                          // the second WM_REFRESH_DONE has been handled, the first being that of
                          // start-up, or until five seconds have passed, after which the flag
                          // stays false.
                          if (box->icon() != QMessageBox::Question) {
                              refreshedBehindBox = dlgtest::WaitUntil(
                                  [&] { return w.CountOf(WM_REFRESH_DONE) == 2; }, 5s);
                          }
                          box->button(QMessageBox::Ok)->click();
                      },
                      [&] {
                          if (posted) {
                              WinPostMsg(w.hwnd(), WM_COMMAND, MPFROM2SHORT(IDB_DELETE, 0),
                                         MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
                              // WinPostMsg returns before the command is handled, so the test has
                              // to keep the loop running until both boxes have been dealt with.
                              // Command, in the other case, returns only when the boxes are closed
                              // and needs no waiting.
                              ASSERT_TRUE(dlgtest::WaitUntil([&] { return handled == 2; }));
                          } else {
                              w.Command(IDB_DELETE);
                          }
                      });
                  ASSERT_EQ(boxes.size(), 2u);
                  ASSERT_TRUE(w.WaitForRefreshes(2));
                  // Checked last and outside the handler: the refresh does end in either case, and
                  // only this flag tells that it ended while the box was still open.
                  EXPECT_TRUE(refreshedBehindBox);
              }},
             CloseWhenIdle()});
    }
}

} // namespace
