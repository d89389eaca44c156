// The main window following the simulated stack's table, through its window and real
// input: each announced change reaches its row without a refresh and without a button
// disabled; the selection, the cursor and the scroll position stay on their entries; a
// sorted row waits while the user is at the list; what is open stays open; Delete,
// Change and Purge act on what the user saw; the marks of a new entry and of a changed
// MAC; the MAC memory's bound; "Last used" uncapped and counted on; --no-follow and the
// "Follow changes" item.
#include "model/arp_cache_commands.h"
#include "model/arp_request.h"
#include "model/arp_snapshot.h"
#include "model/mac_memory.h"
#include "platform/pm/container_view.h"
#include "platform/pm/internal.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/support/main_window_input.h"
#include "ui/follow_view.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using dlgtest::BoxesAnsweredWith;
using dlgtest::BoxSeen;
using dlgtest::ClickHeading;
using dlgtest::ClickItem;
using dlgtest::EndsWith;
using dlgtest::FirstRefresh;
using dlgtest::Following;
using dlgtest::Key;
using dlgtest::MainStep;
using dlgtest::MainWindow;
using dlgtest::Pump;
using dlgtest::RunMainWindow;
using dlgtest::WaitUntil;
using namespace std::chrono_literals;

// These are positions in the list's model, as CellText and Cell take them. Column 4 has no
// constant here because these tests do not read it.
constexpr int IP_COLUMN = 0;
constexpr int MAC_COLUMN = 1;
constexpr int COMPLETED_COLUMN = 2;
constexpr int PERMANENT_COLUMN = 3;
constexpr int LAST_USED_COLUMN = 5;
// An announced change is on screen within this; it takes a few milliseconds.
constexpr auto QUICKLY = 500ms;
// Longer than a tick of the follower's timer, so that anything it would do is done.
constexpr auto TWO_TICKS = std::chrono::milliseconds(2 * FOLLOW_TICK_MS + 300);

std::string Ip(int host, const char* net = "192.0.2.") {
    return net + std::to_string(host);
}

// This is the numeric form in which the simulated stack holds an address, for naming an entry to
// it and for comparing with an entry's ipAddress.
uint32_t Address(const std::string& ip) {
    return tcpip::inet_addr(ip.c_str());
}

// 192.0.2.host (or of net) with MAC 02:00:00:00:00:mac (the host's number unless given).
simstack::Entry Host(int host, int mac = -1, uint8_t flags = tcpip::ATF_COM,
                     const char* net = "192.0.2.") {
    // Six pairs of hex digits, five colons and the terminator make 18. The last pair has room for
    // two digits, so host and mac must stay within 0 to 255. Host(2) has 02:00:00:00:00:02, which
    // the list shows as 0200-0000-0002, and Host(2, 0xaa) ends in aa.
    char text[18];
    std::snprintf(text, sizeof text, "02:00:00:00:00:%02x", mac < 0 ? host : mac);
    return simstack::MakeEntry(Ip(host, net).c_str(), text, flags);
}

// Both ends are included: Hosts(1, 4) makes four entries, at rows 0 to 3 in table order, so that a
// host's row is one less than its number. A from beyond to gives an empty table.
std::vector<simstack::Entry> Hosts(int from, int to) {
    std::vector<simstack::Entry> entries;
    for (int host = from; host <= to; ++host) {
        entries.push_back(Host(host));
    }
    return entries;
}

// count entries 10.net.h.l, from 10.net.0.1 up: more than the list shows at once.
std::vector<simstack::Entry> Many(int net, int count) {
    std::vector<simstack::Entry> entries;
    for (int i = 0; i < count; ++i) {
        // The last octet runs from 1 to 250 and then the third one steps. Index 249 gives
        // 10.net.0.250, index 250 gives 10.net.1.1 and index 10239 gives 10.net.40.240. Tests
        // below work out an entry's address from its index this way.
        const std::string ip = "10." + std::to_string(net) + "." + std::to_string(i / 250) + "." +
                               std::to_string(i % 250 + 1);
        // They share one MAC address, so these tables suit tests that tell rows apart by their
        // addresses.
        entries.push_back(simstack::MakeEntry(ip.c_str(), "02:00:00:00:01:01"));
    }
    return entries;
}

// A closed window's follower closes its watch on a thread of its own: a Reset before that
// would leave the next window's follower on a watch the stack no longer feeds.
bool WatchesClosed() {
    // The count is polled for up to five seconds and the outcome handed back, so that each caller
    // reports in its own words which window's watch is still open.
    return WaitUntil([] { return simstack::OpenWatchCount() == 0; }, 5s);
}

// For tests that open one window per case: the fixture's SetUp runs once per test, so the cases
// after the first need a reset of their own. The order matters: wait for the watch, reset, then
// fill the table.
void FreshTable(const std::vector<simstack::Entry>& table) {
    EXPECT_TRUE(WatchesClosed()) << "the last window's watch is still open";
    simstack::Reset();
    simstack::SetTable(table);
}

bool Remove(const std::string& ip) {
    return simstack::RemoveEntry(Address(ip), 0, false);
}

// ---- Reading the list as it is shown ----

int Rows(MainWindow& w) {
    return w.View()->model()->rowCount();
}

// The row that shows ip, or -1.
int RowOf(MainWindow& w, const std::string& ip) {
    // The row is searched for by the text shown, since sorting, insertions and removals move it. A
    // row number holds until the next update reaches the list, so callers ask again instead of
    // keeping it.
    const QString text = QString::fromStdString(ip);
    for (int row = 0; row < Rows(w); ++row) {
        if (w.CellText(row, IP_COLUMN) == text) {
            return row;
        }
    }
    return -1;
}

std::string Cell(MainWindow& w, const std::string& ip, int column) {
    const int row = RowOf(w, ip);
    // The text for a missing row differs from an empty cell. A test that waits for a cell to
    // become "" would otherwise also pass when the row had gone.
    return row < 0 ? "(no row)" : w.CellText(row, column).toStdString();
}

// The MAC address a row shows, without a mark after it.
std::string MacShown(MainWindow& w, const std::string& ip) {
    // A mark follows the address after a space, so cutting at the address's length drops it:
    // "0200-0000-00aa !" becomes "0200-0000-00aa". A shorter text such as "(no row)" comes through
    // whole.
    return Cell(w, ip, MAC_COLUMN).substr(0, MAC_TEXT_WIDTH - 1);
}

std::string Tooltip(MainWindow& w, const std::string& ip) {
    // The tooltip is read from the first column, whichever column the pointer might be over, and a
    // missing row gives the same "(no row)" as Cell does.
    const int row = RowOf(w, ip);
    QAbstractItemModel* m = w.View()->model();
    return row < 0 ? "(no row)" : m->index(row, 0).data(Qt::ToolTipRole).toString().toStdString();
}

std::string Description(MainWindow& w, const std::string& ip) {
    // This is what assistive software is told about the row. The tests of the marks require it to
    // equal the tooltip at each stage.
    const int row = RowOf(w, ip);
    QAbstractItemModel* m = w.View()->model();
    return row < 0 ? "(no row)"
                   : m->index(row, 0).data(Qt::AccessibleDescriptionRole).toString().toStdString();
}

bool WaitForCell(MainWindow& w, const std::string& ip, int column, const std::string& text,
                 std::chrono::milliseconds timeout = dlgtest::WAIT_LIMIT) {
    // Each poll looks the row up by its address again, so the wait still works when the change
    // moves the row, as it may in a sorted list.
    return WaitUntil([&] { return Cell(w, ip, column) == text; }, timeout);
}

bool WaitForRow(MainWindow& w, const std::string& ip, bool shown,
                std::chrono::milliseconds timeout = dlgtest::WAIT_LIMIT) {
    // With shown false it waits for the row to go. The same call thus serves additions, removals
    // and a refused delete, where the row has to be there still.
    return WaitUntil([&] { return (RowOf(w, ip) >= 0) == shown; }, timeout);
}

// The one row shown selected (-1 none, -2 more than one), and its address.
int SelectedRow(MainWindow& w) {
    // More than one selected row has a value of its own, so that a selection that has spread by
    // mistake is not taken for a good one.
    const QModelIndexList rows = w.View()->selectionModel()->selectedRows();
    return rows.empty() ? -1 : rows.size() == 1 ? rows[0].row() : -2;
}

std::string SelectedAddress(MainWindow& w) {
    // None and several both come out as "" here; a test that must tell them apart compares
    // SelectedRow itself.
    const int row = SelectedRow(w);
    return row < 0 ? "" : w.CellText(row, IP_COLUMN).toStdString();
}

// The address the program itself takes for the selected entry, "" for none.
std::string ProgramSelection() {
    // selectedIndex counts slots of the snapshot, not rows of the view, so sorting does not enter
    // into it. A value outside the slots is taken as no selection before it can be used to read
    // the table.
    if (selectedIndex < 0 || selectedIndex >= SNAPSHOT_SLOTS) {
        return "";
    }
    return tcpip::inet_ntoa({arpSnapshot.rawTable[selectedIndex].ipAddress});
}

std::string CursorAddress(MainWindow& w) {
    // The cursor is kept apart from the selection: when the selected entry goes, the selection
    // ends up empty while the cursor still stands on a row.
    const QModelIndex current = w.View()->currentIndex();
    return current.isValid() ? w.CellText(current.row(), IP_COLUMN).toStdString() : "";
}

std::string TopAddress(MainWindow& w) {
    // The row at height 0 of the viewport is the topmost one in view, even when it is partly
    // scrolled off.
    auto* view = qobject_cast<QTableView*>(w.View());
    return w.CellText(view->rowAt(0), IP_COLUMN).toStdString();
}

// ---- Input, as a hand gives it ----

// (The harness's ClickRow and ShownSelection wait for the rows of the last refresh, which
// following makes more or fewer.)
void ClickListedRow(MainWindow& w, int row, Qt::MouseButton button = Qt::LeftButton) {
    QAbstractItemView* view = w.View();
    const QModelIndex index = view->model()->index(row, 0);
    ASSERT_TRUE(index.isValid()) << "no row " << row;
    // The row is brought into view first: the rectangle of a row scrolled away lies outside the
    // viewport, and a click at its centre would miss it.
    view->scrollTo(index);
    dlgtest::Click(view->viewport(), view->visualRect(index).center(), button);
}

void FocusList(MainWindow& w) {
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(w.hwnd(), IDC_CONTAINER));
    // It waits for the focus to be on the list, because a test of keys pressed in the list would
    // mean nothing with the focus elsewhere.
    ASSERT_TRUE(WaitUntil([] { return dlgtest::FocusedId() == IDC_CONTAINER; }));
}

void PointerTo(QPoint global) {
    // The short pump lets the window take in the enter and leave events, on which underMouse and
    // with it the notion of a pointer on the rows depend.
    QCursor::setPos(global);
    Pump(20ms);
}

void PointerAway(MainWindow& w) {
    // 50 pixels beyond the frame's lower right corner, so that the pointer is over neither the
    // rows nor any other part of the window.
    PointerTo(w.Frame()->geometry().bottomRight() + QPoint(50, 50));
}

QMenu* OpenEditMenu(MainWindow& w) {
    auto* bar = qobject_cast<QMenuBar*>(dlgtest::Widget(w.hwnd(), FID_MENU));
    if (bar == nullptr || bar->actions().isEmpty()) {
        ADD_FAILURE() << "the main window has no action bar";
        return nullptr;
    }
    // The Edit menu is taken by its place, the first on the action bar. A null result has already
    // been recorded as a failure, and callers stop on it.
    QAction* edit = bar->actions().first();
    dlgtest::Click(bar, bar->actionGeometry(edit).center());
    QMenu* menu = dlgtest::WaitForPopup();
    EXPECT_NE(menu, nullptr) << "the Edit menu did not open";
    // This tells the Edit menu from some other pop-up that happened to be open or to open at the
    // click.
    EXPECT_EQ(menu, edit->menu());
    return menu;
}

QMenu* OpenPopup(MainWindow& w) {
    PointerAway(w);
    // A Menu press this close to the last would be taken for its echo.
    Pump(200ms);
    // The pop-up is asked for by key, not by the right button, so the selection is not touched by
    // a click on a row.
    Key(w.Frame(), Qt::Key_Menu);
    QMenu* menu = dlgtest::WaitForPopup();
    EXPECT_NE(menu, nullptr) << "the pop-up did not open";
    return menu;
}

// ---- What the window did ----

// Every change of the action buttons' enabled state while it lives.
class ButtonWatch : public QObject {
  public:
    // The watch works as an event filter on each of the refresh buttons. Qt drops the filter when
    // this object is destroyed, so it may be a local of one step while the buttons live on with
    // the window.
    explicit ButtonWatch(MainWindow& w) {
        for (ULONG id : REFRESH_BUTTONS) {
            QWidget* button = dlgtest::Widget(w.hwnd(), id);
            EXPECT_NE(button, nullptr) << "no button " << id;
            if (button != nullptr) {
                ids_[button] = id;
                button->installEventFilter(this);
            }
        }
    }
    // "" when no button changed, else which did how often.
    std::string Changes() const {
        // The result is a text and not a number so that comparing it with "" prints, on failure,
        // which button changed and how often. The buttons come in the order of their ids.
        std::string out;
        for (const auto& [id, n] : changes_) {
            out += "button " + std::to_string(id) + ": " + std::to_string(n) + " changes; ";
        }
        return out;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A button disabled and enabled again counts twice. That catches a flicker between two
        // polls, which a look at the button's state afterwards would miss.
        if (event->type() == QEvent::EnabledChange) {
            ++changes_[ids_[watched]];
        }
        // False lets the event go on to the button, so that watching does not alter what it does.
        return false;
    }

  private:
    std::map<QObject*, ULONG> ids_;
    std::map<ULONG, int> changes_;
};

size_t Refreshes(MainWindow& w) {
    // The window's first refresh is one of these, so a test that expects 1 at its end says that no
    // other refresh finished after it.
    return w.CountOf(WM_REFRESH_DONE);
}

// The addresses of the SIOCDARP requests made, in order.
std::vector<std::string> DeletedAddresses() {
    std::vector<std::string> out;
    // The requests are taken from the stack's record of calls, so one that the stack refused is
    // listed as well: this says what was asked for, not what was deleted.
    for (const simstack::CallRecord& call : simstack::RequestsOf(tcpip::SIOCDARP)) {
        uint32_t address = 0;
        if (call.bytes.size() >= offsetof(ArpSockAddrIn, address) + sizeof address) {
            // The address is copied out because a run of recorded bytes need not be aligned for a
            // 32-bit read.
            std::memcpy(&address, call.bytes.data() + offsetof(ArpSockAddrIn, address), 4);
        }
        out.push_back(tcpip::inet_ntoa({address}));
    }
    return out;
}

// The harness's CloseWhenIdle waits for as many rows as the last refresh brought.
MainStep CloseWhenSettled() {
    return {"close when settled", [](MainWindow& w) {
                EXPECT_TRUE(WaitUntil([&] {
                    return dlgtest::RefreshPostCount() == 0 && w.Enabled(IDB_REFRESH);
                })) << "a refresh never ended";
                // The close is sent even when the wait above has failed; that one is an EXPECT for
                // this reason. With no close the window would stay up and the test would not get
                // on.
                w.Send(WM_CLOSE, MPVOID, MPVOID);
            }};
}

// One window, following, with its first refresh waited for and closed at the end.
void RunFollowing(const std::string& name, const std::function<void(MainWindow&)>& run) {
    // A step that never ran would check nothing and the test would pass, so the run itself is
    // recorded and required after the window has closed.
    bool ran = false;
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {name,
                    [&](MainWindow& w) {
                        // Set before the body, so that a body left early by an ASSERT still counts
                        // as having run and is reported by its own failure alone.
                        ran = true;
                        run(w);
                    }},
                   CloseWhenSettled()},
                  Following::On);
    EXPECT_TRUE(ran) << name << " never ran";
}

// Each test starts and ends with a reset stack. The memory of MACs belongs to the process and is
// not reset here, so it carries over from window to window.
class MainWindowFollow : public ::testing::Test {
  protected:
    void SetUp() override { simstack::Reset(); }
    // Menus that a failed step left open are closed first. Then the watch must be closed before
    // the reset, for the reason given at WatchesClosed.
    void TearDown() override {
        dlgtest::ClosePopups();
        EXPECT_TRUE(WatchesClosed()) << "the closed window's watch is still open";
        simstack::Reset();
    }
};

// ---- Changes reach their rows ----

TEST_F(MainWindowFollow, AnnouncedChangesReachTheirRowsQuicklyWithoutARefresh) {
    simstack::SetTable(Hosts(1, 4));
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string ip;
        int column; // -1: the row's presence
        std::string shown;
    };
    // The cases run one after another in one window, each on a host of its own (9, 2, 3, 4 and 1),
    // so that none disturbs the row another one reads.
    const Case cases[] = {
        {"an entry added", [] { simstack::PutEntry(Host(9)); }, Ip(9), MAC_COLUMN,
         "0200-0000-0009 +"},
        {"a MAC changed", [] { simstack::PutEntry(Host(2, 0xaa)); }, Ip(2), MAC_COLUMN,
         "0200-0000-00aa !"},
        {"made permanent",
         [] { simstack::PutEntry(Host(3, -1, tcpip::ATF_COM | tcpip::ATF_PERM)); }, Ip(3),
         PERMANENT_COLUMN, "Y"},
        {"failed",
         [] {
             // A failed entry keeps its row and loses its mark in the Completed column. The
             // expected "" is met by an empty cell but not by a missing row, which reads "(no
             // row)".
             ASSERT_TRUE(simstack::SetEntryState(Address(Ip(4)), 0, tcpip::ARP_STATE_FAILED, 0));
         },
         Ip(4), COMPLETED_COLUMN, ""},
        {"deleted", [] { ASSERT_TRUE(Remove(Ip(1))); }, Ip(1), -1, ""},
    };
    RunFollowing("each change, then many", [&](MainWindow& w) {
        ButtonWatch buttons(w);
        qint64 slowestUs = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            QElapsedTimer clock;
            // The clock starts before the change is made, so the time covers the announcement, the
            // follower and the drawing of the row, along with the polling of the wait.
            clock.start();
            c.change();
            const bool reached = c.column < 0 ? WaitForRow(w, c.ip, false, QUICKLY)
                                              : WaitForCell(w, c.ip, c.column, c.shown, QUICKLY);
            EXPECT_TRUE(reached) << "shown: " << Cell(w, c.ip, c.column < 0 ? 0 : c.column);
            slowestUs = std::max(slowestUs, clock.nsecsElapsed() / 1000);
        }
        // Many more, each waited for: the buttons never flicker.
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(round);
            // Sixty rounds go three times over hosts 100 to 119: rounds 0 to 19 add them, 20 to 39
            // change their MACs and 40 to 59 remove them. Round 25, for example, gives host 105
            // the MAC ending in 0x80 + 25 = 0x99, to be shown as "0200-0000-0099 !".
            const int host = 100 + round % 20;
            if (round < 20) {
                simstack::PutEntry(Host(host));
                ASSERT_TRUE(WaitForRow(w, Ip(host), true, QUICKLY));
            } else if (round < 40) {
                simstack::PutEntry(Host(host, 0x80 + round));
                char mac[24];
                std::snprintf(mac, sizeof mac, "0200-0000-00%02x !", 0x80 + round);
                ASSERT_TRUE(WaitForCell(w, Ip(host), MAC_COLUMN, mac, QUICKLY));
            } else {
                ASSERT_TRUE(Remove(Ip(host)));
                ASSERT_TRUE(WaitForRow(w, Ip(host), false, QUICKLY));
            }
        }
        // Work left to the follower's timer would come after the last row has changed. Waiting it
        // out makes the checks below cover that too.
        Pump(TWO_TICKS);
        EXPECT_EQ(buttons.Changes(), "");
        EXPECT_EQ(Refreshes(w), 1u) << "a refresh ran";
        for (ULONG id : REFRESH_BUTTONS) {
            EXPECT_TRUE(w.Enabled(id)) << "button " << id;
        }
        std::printf("slowest change to reach its row: %lld us\n",
                    static_cast<long long>(slowestUs));
    });
}

// ---- The selection, the cursor and the scroll position ----

TEST_F(MainWindowFollow, SelectionAndCursorStayOnTheirEntry) {
    struct Case {
        const char* name;
        int sortClicks;      // on the address heading
        bool cancelledFirst; // Del on it, the question cancelled, before the change
        std::function<void()> change;
        // Says from the rows shown that the change has arrived; checking the selection earlier
        // would test the state before it.
        std::function<bool(MainWindow&)> applied;
        bool selectedGoes;
    };
    const Case cases[] = {
        // First: a Del of the cases after it leaves nothing behind for this one.
        {"it goes", 0, false, [] { Remove(Ip(5)); },
         [](MainWindow& w) { return RowOf(w, Ip(5)) < 0; }, true},
        {"it goes after its Delete was cancelled", 0, true, [] { Remove(Ip(5)); },
         [](MainWindow& w) { return RowOf(w, Ip(5)) < 0; }, true},
        {"a row above goes", 0, false, [] { Remove(Ip(2)); },
         [](MainWindow& w) { return RowOf(w, Ip(2)) < 0; }, false},
        {"a row below goes", 0, false, [] { Remove(Ip(8)); },
         [](MainWindow& w) { return RowOf(w, Ip(8)) < 0; }, false},
        {"a row comes below", 0, false, [] { simstack::PutEntry(Host(20)); },
         [](MainWindow& w) { return RowOf(w, Ip(20)) >= 0; }, false},
        {"a row comes above, sorted by address", 1, false,
         [] { simstack::PutEntry(simstack::MakeEntry("10.0.0.1", "02:00:00:00:02:01")); },
         [](MainWindow& w) { return RowOf(w, "10.0.0.1") == 0; }, false},
        {"its own MAC changes", 0, false, [] { simstack::PutEntry(Host(5, 0xee)); },
         [](MainWindow& w) { return Cell(w, Ip(5), MAC_COLUMN) == "0200-0000-00ee !"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshTable(Hosts(1, 9));
        RunFollowing("select 192.0.2.5 by keys, change", [&](MainWindow& w) {
            for (int i = 0; i < c.sortClicks; ++i) {
                ClickHeading(w, IP_COLUMN);
            }
            ClickListedRow(w, RowOf(w, Ip(4)));
            Key(w.Frame(), Qt::Key_Down);
            ASSERT_EQ(SelectedAddress(w), Ip(5));
            ASSERT_EQ(CursorAddress(w), Ip(5));
            // Escape ends the question with nothing deleted. The entry then goes by itself, and
            // the cancelled Delete must not cause another row to be selected in its place.
            if (c.cancelledFirst) {
                ASSERT_EQ(
                    BoxesAnsweredWith(Qt::Key_Escape, 1, [&] { Key(w.Frame(), Qt::Key_Delete); })
                        .size(),
                    1u);
            }
            c.change();
            ASSERT_TRUE(WaitUntil([&] { return c.applied(w); }, QUICKLY));
            // Leaves time for anything that follows the row's change, so that a selection that
            // jumps a moment later is caught as well.
            Pump(50ms);
            if (!c.selectedGoes) {
                EXPECT_EQ(SelectedAddress(w), Ip(5));
                EXPECT_EQ(CursorAddress(w), Ip(5));
                EXPECT_EQ(ProgramSelection(), Ip(5));
                // What Del acts on is that entry.
                const std::vector<BoxSeen> boxes =
                    BoxesAnsweredWith(Qt::Key_Escape, 1, [&] { Key(w.Frame(), Qt::Key_Delete); });
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].text.toStdString(),
                          "Do you want to delete ARP entry " + Ip(5) + "?");
            } else {
                EXPECT_EQ(SelectedRow(w), -1) << "another row was selected";
                EXPECT_EQ(selectedIndex, NO_SELECTION);
                // The cursor is on the row that took its place.
                EXPECT_EQ(CursorAddress(w), Ip(6));
                // With nothing selected, Del must not ask: no box is expected. A question here
                // would be about an entry the user never chose.
                const std::vector<BoxSeen> boxes =
                    BoxesAnsweredWith(Qt::Key_Escape, 0, [&] { Key(w.Frame(), Qt::Key_Delete); });
                // The message reads boxes[0] only if the check fails, that is, when there is a
                // box, because gtest does not evaluate what is streamed after a check that holds.
                EXPECT_TRUE(boxes.empty()) << "Del asked about " << boxes[0].text.toStdString();
            }
            // Each question in this test is answered with Escape, so any delete request would have
            // been made without consent.
            EXPECT_TRUE(DeletedAddresses().empty());
            EXPECT_EQ(Refreshes(w), 1u);
        });
    }
}

// The position has to be kept by entry and not by row number: when 20 rows above go, the top entry
// moves from row 150 to row 130 and the list must scroll with it.
TEST_F(MainWindowFollow, TheTopVisibleEntryStaysWhenRowsComeAndGoAboveIt) {
    struct Case {
        const char* name;
        int sortClicks; // on the address heading
        int removedAbove;
        int addedAbove; // sorted: addresses 10.0.0.x sort above the table's 10.1.x.x
        bool topGoes;   // the top row itself goes: the one below takes its place
    };
    const Case cases[] = {
        {"table order, 20 rows above go", 0, 20, 0, false},
        {"table order, the top row goes", 0, 0, 0, true},
        {"sorted, 20 rows come above", 1, 0, 20, false},
        {"sorted, 20 rows come and 20 go above", 1, 20, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<simstack::Entry> table = Many(1, 300);
        FreshTable(table);
        RunFollowing("scroll to the middle, change above", [&](MainWindow& w) {
            auto* view = qobject_cast<QTableView*>(w.View());
            for (int i = 0; i < c.sortClicks; ++i) {
                ClickHeading(w, IP_COLUMN);
            }
            PointerAway(w);
            view->scrollTo(view->model()->index(150, 0), QAbstractItemView::PositionAtTop);
            Pump(20ms);
            // The rest relies on this: the entry noted as top is at index 150 of the table, which
            // is the one taken out when the top row is to go.
            ASSERT_EQ(view->rowAt(0), 150);
            const std::string top = TopAddress(w);
            const std::string below = w.CellText(151, IP_COLUMN).toStdString();
            const int rows = Rows(w);
            std::vector<simstack::Entry> now = table;
            // Removal starts ten entries down, well above the top visible one. With none to remove
            // the range is empty and the call does nothing.
            now.erase(now.begin() + 10, now.begin() + 10 + c.removedAbove);
            if (c.topGoes) {
                // Index 150 is still the top entry here because the case that removes it removes
                // nothing above it. A case that did both would have to subtract the entries
                // already erased.
                now.erase(now.begin() + 150);
            }
            for (int k = 0; k < c.addedAbove; ++k) {
                const std::string ip = "10.0.0." + std::to_string(k + 1);
                // New entries go to the end of the table. They land above the visible rows in a
                // view sorted by address, which is why the cases that add entries click the
                // heading first.
                now.push_back(simstack::MakeEntry(ip.c_str(), "02:00:00:00:02:01"));
            }
            simstack::SetTable(now);
            const int expected = rows - c.removedAbove - (c.topGoes ? 1 : 0) + c.addedAbove;
            ASSERT_TRUE(WaitUntil([&] { return Rows(w) == expected; }, QUICKLY))
                << Rows(w) << " rows";
            Pump(50ms);
            EXPECT_EQ(TopAddress(w), c.topGoes ? below : top);
        });
    }
}

// ---- A sorted row whose key changed ----

TEST_F(MainWindowFollow, ASortedRowWaitsWhileTheUserIsAtTheList) {
    // A row whose sort key changes shows its new value at once but may move later: it is held
    // while the pointer is on the rows or shortly after a key, and moves straight away when the
    // user is elsewhere.
    enum class Presence { PointerOnRows, KeyInList, Away };
    struct Case {
        const char* name;
        Presence presence;
    };
    const Case cases[] = {
        {"pointer on the rows", Presence::PointerOnRows},
        {"a key in the list", Presence::KeyInList},
        {"away", Presence::Away},
    };
    // The hold time is the view's own constant, so the waits below keep their proportion to it if
    // it is changed.
    constexpr auto HOLD = std::chrono::milliseconds(pmint::CnrView::kUserHoldMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshTable(Hosts(1, 6));
        RunFollowing("sort by MAC, change a MAC", [&](MainWindow& w) {
            ClickHeading(w, MAC_COLUMN);
            ASSERT_EQ(RowOf(w, Ip(2)), 1);
            QWidget* viewport = w.View()->viewport();
            PointerAway(w);
            QElapsedTimer sinceInput;
            switch (c.presence) {
            case Presence::PointerOnRows:
                PointerTo(viewport->mapToGlobal(
                    w.View()->visualRect(w.View()->model()->index(4, 0)).center()));
                // Without this check, a pointer the window system did not move would quietly turn
                // this case into the one for a user who is away.
                ASSERT_TRUE(viewport->underMouse()) << "the pointer did not reach the rows";
                break;
            case Presence::KeyInList:
                FocusList(w);
                for (int k = 0; k < 3; ++k) {
                    Key(w.Frame(), Qt::Key_Down);
                }
                ASSERT_EQ(SelectedAddress(w), Ip(4));
                break;
            case Presence::Away:
                Pump(HOLD + 100ms); // the heading's click is long past
                break;
            }
            // Started once the input is over, so what it measures is slightly less than the time
            // since the last key. The check against the hold time allows 100 ms for that.
            sinceInput.start();
            simstack::PutEntry(Host(2, 0xff));
            ASSERT_TRUE(WaitForCell(w, Ip(2), MAC_COLUMN, "0200-0000-00ff !", QUICKLY));
            // Nobody is at the list, so there is nothing to wait for: the row has to be at its new
            // place quickly, and the checks of the hold are skipped.
            if (c.presence == Presence::Away) {
                EXPECT_TRUE(WaitUntil([&] { return RowOf(w, Ip(2)) == 5; }, QUICKLY))
                    << "it never took its place; row " << RowOf(w, Ip(2));
                return;
            }
            EXPECT_EQ(RowOf(w, Ip(2)), 1) << "right after";
            Pump(HOLD / 2);
            EXPECT_EQ(RowOf(w, Ip(2)), 1) << "a moment later";
            if (c.presence == Presence::PointerOnRows) {
                // Together with the wait before, this makes one and a half hold times since the
                // change. A hold that merely ran out would have let the row go by now, so it is
                // the pointer that keeps it.
                Pump(HOLD);
                EXPECT_EQ(RowOf(w, Ip(2)), 1) << "with the pointer still there";
                PointerAway(w);
            }
            // The hold is over once the pointer has left or the key is long enough ago. Twice the
            // hold time leaves room for the timer that then moves the row.
            EXPECT_TRUE(WaitUntil([&] { return RowOf(w, Ip(2)) == 5; }, HOLD * 2))
                << "it never took its place; row " << RowOf(w, Ip(2)) << "; pointer on the rows "
                << viewport->underMouse();
            if (c.presence == Presence::KeyInList) {
                EXPECT_GE(sinceInput.elapsed(), HOLD.count() - 100) << "it moved too soon";
                EXPECT_EQ(SelectedAddress(w), Ip(4));
            }
            EXPECT_EQ(RowOf(w, Ip(3)), 1);
        });
    }
}

// ---- What is open stays open ----

TEST_F(MainWindowFollow, AnOpenQuestionOrMenuStaysOpenAcrossUpdates) {
    // An entry comes, one goes and one changes its MAC; true once all are shown.
    auto churn = [](MainWindow& w, int round) {
        simstack::PutEntry(Host(50 + round));
        Remove(Ip(50 + round - 1));
        simstack::PutEntry(Host(1, 0x90 + round));
        char mac[24];
        std::snprintf(mac, sizeof mac, "0200-0000-00%02x !", 0x90 + round);
        return WaitUntil(
            [&] {
                // Each of the three changes must be on screen, so that the box or menu has really
                // lived through an insertion, a removal and a changed cell.
                return RowOf(w, Ip(50 + round)) >= 0 && RowOf(w, Ip(50 + round - 1)) < 0 &&
                       Cell(w, Ip(1), MAC_COLUMN) == mac;
            },
            QUICKLY);
    };
    simstack::SetTable(Hosts(1, 4));
    simstack::PutEntry(Host(50));
    RunFollowing("open each, update", [&](MainWindow& w) {
        // One counter serves the question and both menus, for churn needs an unbroken sequence.
        // Three times five rounds take it to host 65 and MAC 0x9f, within two hex digits.
        int round = 1;
        {
            SCOPED_TRACE("Delete's question");
            ClickListedRow(w, RowOf(w, Ip(3)));
            size_t updated = 0;
            const std::vector<BoxSeen> boxes = BoxesAnsweredWith(
                Qt::Key_Escape, 1, [&] { Key(w.Frame(), Qt::Key_Delete); },
                [&](QMessageBox* box) {
                    for (int k = 0; k < 5; ++k) {
                        EXPECT_TRUE(churn(w, round++));
                        EXPECT_TRUE(box->isVisible());
                        // Adds one for each update the box outlived. The total of 5 required below
                        // also proves that this callback ran.
                        updated += box->isVisible();
                    }
                });
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(updated, 5u);
            EXPECT_TRUE(DeletedAddresses().empty());
        }
        for (bool popup : {true, false}) {
            SCOPED_TRACE(popup ? "the pop-up" : "the Edit menu");
            QMenu* menu = popup ? OpenPopup(w) : OpenEditMenu(w);
            ASSERT_NE(menu, nullptr);
            for (int k = 0; k < 5; ++k) {
                EXPECT_TRUE(churn(w, round++));
                EXPECT_TRUE(menu->isVisible());
                // Being visible is not enough: the menu must also still be the active pop-up, so
                // that the user's next key or click goes to it.
                EXPECT_EQ(QApplication::activePopupWidget(), menu);
            }
            dlgtest::ClosePopups();
        }
        EXPECT_EQ(Refreshes(w), 1u);
    });
}

// ---- Delete, Change and Purge act on what the user saw ----

TEST_F(MainWindowFollow, DeleteOrChangeOfAnEntryThatVanishedSaysSoAndChangesNothing) {
    // The same three changes are made while Delete's question is open and while Change's dialog is
    // open. Just the loss of the entry in question may stop the command.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool vanished;
    };
    const Case cases[] = {
        {"it vanished", [] { Remove(Ip(2)); }, true},
        {"its MAC changed", [] { simstack::PutEntry(Host(2, 0xbb)); }, false},
        {"another one vanished", [] { Remove(Ip(3)); }, false},
    };
    auto shownAfter = [](MainWindow& w, const Case& c) {
        return WaitUntil(
            [&] {
                return c.vanished ? RowOf(w, Ip(2)) < 0
                                  : RowOf(w, Ip(3)) < 0 ||
                                        Cell(w, Ip(2), MAC_COLUMN) == "0200-0000-00bb !";
            },
            QUICKLY);
    };
    const std::string gone = Ip(2) + " is no longer in the ARP cache";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshTable(Hosts(1, 4));
        RunFollowing("Delete, the question open", [&](MainWindow& w) {
            ClickListedRow(w, RowOf(w, Ip(2)));
            bool changed = false;
            const std::vector<BoxSeen> boxes = BoxesAnsweredWith(
                Qt::Key_Return, c.vanished ? 2 : 1, [&] { Key(w.Frame(), Qt::Key_Delete); },
                [&](QMessageBox* box) {
                    // The callback is called for the message that the entry is gone, too. The text
                    // tells the boxes apart, so that the change is made once, while the question
                    // is open.
                    if (box->text().startsWith("Do you want")) {
                        c.meanwhile();
                        // The list has to show the change before Return is pressed: the case is
                        // about a user who answers after the entry changed.
                        changed = shownAfter(w, c);
                    }
                });
            EXPECT_TRUE(changed) << "the change never reached the list";
            ASSERT_GE(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text.toStdString(),
                      "Do you want to delete ARP entry " + Ip(2) + "?");
            if (c.vanished) {
                ASSERT_EQ(boxes.size(), 2u);
                EXPECT_EQ(boxes[1].text.toStdString(), gone);
                EXPECT_TRUE(DeletedAddresses().empty());
            } else {
                EXPECT_EQ(boxes.size(), 1u);
                // An entry is identified by its address. A MAC changed meanwhile, or a neighbour
                // that has gone, does not keep the confirmed delete from reaching 192.0.2.2.
                EXPECT_EQ(DeletedAddresses(), std::vector<std::string>{Ip(2)});
                EXPECT_FALSE(simstack::FindEntry(Ip(2).c_str()).has_value());
            }
        });

        FreshTable(Hosts(1, 4));
        RunFollowing("Change, the dialog open", [&](MainWindow& w) {
            ClickListedRow(w, RowOf(w, Ip(2)));
            bool ran = false;
            std::vector<BoxSeen> boxes;
            dlgtest::RunNextDialog(
                // (The harness names the command during which it ended: OK's, also when
                // it says the entry is gone and goes as Cancel would.)
                IDD_ENTRY, EndsWith(DID_OK),
                {{"the change meanwhile, a new MAC, OK",
                  [&](HWND d) {
                      ran = true;
                      EXPECT_EQ(dlgtest::ItemText(d, IDE_IPADDRESS).toStdString(), Ip(2));
                      c.meanwhile();
                      EXPECT_TRUE(shownAfter(w, c));
                      // Just the last group is replaced; the other two keep what the dialog was
                      // opened with, which makes the new MAC 0200-0000-00cc.
                      WinSetDlgItemText(d, IDE_MAC3, "00cc");
                      // When the entry has vanished, OK brings one box, which Return closes.
                      // Otherwise none is expected, and one that came would be caught below.
                      boxes = BoxesAnsweredWith(Qt::Key_Return, c.vanished ? 1 : 0,
                                                [&] { ClickItem(d, DID_OK); });
                  }}},
                [&] { ClickItem(w.hwnd(), IDB_CHANGE); });
            EXPECT_TRUE(ran);
            if (c.vanished) {
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].text.toStdString(), gone);
                // Neither a delete nor a set may reach the stack. A set would bring back an entry
                // that no longer exists, with the user's MAC.
                EXPECT_TRUE(simstack::RequestsOf(tcpip::SIOCDARP).empty());
                EXPECT_TRUE(simstack::RequestsOf(tcpip::SIOCSARP).empty());
                EXPECT_FALSE(simstack::FindEntry(Ip(2).c_str()).has_value());
            } else {
                EXPECT_TRUE(boxes.empty());
                // What the user typed wins, also in the case where the MAC became bb while the
                // dialog was open.
                EXPECT_TRUE(WaitForCell(w, Ip(2), MAC_COLUMN, "0200-0000-00cc !", QUICKLY))
                    << Cell(w, Ip(2), MAC_COLUMN);
            }
            EXPECT_EQ(Refreshes(w), 1u);
        });
    }
}

// Purge deletes the rows listed when the user answered: one that went meanwhile is not
// asked for, one that came and was listed is, and one that comes while Purge deletes is
// left.
TEST_F(MainWindowFollow, PurgeDeletesExactlyTheRowsListedAtTheAnswer) {
    // The table is large so that deleting it takes long enough for the other thread to add an
    // entry between the first and the last delete.
    constexpr int TABLE = 1500;
    std::vector<simstack::Entry> table = Many(1, TABLE);
    simstack::SetTable(table);
    RunFollowing("Purge, entries coming and going", [&](MainWindow& w) {
        const std::string went = "10.1.0.2";
        const std::string came = "10.2.0.1";
        const std::string late = "10.3.0.1";
        // These two are shared with the adding thread and the window's thread, hence atomic.
        std::atomic<bool> stop{false};
        std::atomic<size_t> deletesWhenAdded{0};
        std::thread adder;
        bool changed = false;
        const std::vector<BoxSeen> boxes = BoxesAnsweredWith(
            Qt::Key_Return, 1, [&] { ClickItem(w.hwnd(), IDB_PURGE); },
            [&](QMessageBox*) {
                Remove(went);
                simstack::PutEntry(simstack::MakeEntry(came.c_str(), "02:00:00:00:03:01"));
                // The answer is given once the list shows both changes, so that the rows listed at
                // that moment are known exactly.
                changed =
                    WaitUntil([&] { return RowOf(w, went) < 0 && RowOf(w, came) >= 0; }, QUICKLY);
                // Once the first delete is made, an entry comes: the list cannot take it
                // before Purge has made its last.
                adder = std::thread([&] {
                    // The first recorded delete ends the wait. The stop flag ends it too, so that
                    // the join below cannot hang if Purge deletes nothing.
                    while (!stop && simstack::RequestsOf(tcpip::SIOCDARP).empty()) {
                        std::this_thread::yield();
                    }
                    // The count is taken before the entry is added, so a count below the final one
                    // shows that deletes followed it.
                    deletesWhenAdded = simstack::RequestsOf(tcpip::SIOCDARP).size();
                    simstack::PutEntry(simstack::MakeEntry(late.c_str(), "02:00:00:00:03:02"));
                });
            });
        EXPECT_TRUE(WaitUntil([&] { return !DeletedAddresses().empty(); }));
        stop = true;
        // The thread uses locals of this step and must end before they do. The join also stands
        // before the first ASSERT: returning with the thread unjoined would end the whole program.
        // If no question appeared, there is no thread to join.
        if (adder.joinable()) {
            adder.join();
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Do you want to clear ARP cache?");
        EXPECT_TRUE(changed) << "the list never showed the changes";
        EXPECT_TRUE(WaitForRow(w, late, true, QUICKLY));
        const std::vector<std::string> deleted = DeletedAddresses();
        // 1500 addresses, less the one that went, plus the one that came, make 1500 again. A
        // multiset ignores the order of the deletes but would show an address asked for twice.
        std::multiset<std::string> expected;
        for (const simstack::Entry& e : table) {
            expected.insert(tcpip::inet_ntoa({e.ipAddress}));
        }
        expected.erase(went);
        expected.insert(came);
        EXPECT_EQ(std::multiset<std::string>(deleted.begin(), deleted.end()), expected);
        EXPECT_LT(deletesWhenAdded.load(), deleted.size()) << "it came only after Purge ended";
        // The late entry is the one survivor: it was not listed when the user answered, so Purge
        // must not have touched it.
        ASSERT_EQ(simstack::Table().size(), 1u);
        EXPECT_EQ(simstack::Table()[0].ipAddress, Address(late));
        EXPECT_TRUE(WaitUntil([&] { return Rows(w) == 1; }, QUICKLY)) << Rows(w) << " rows";
        EXPECT_EQ(Refreshes(w), 1u);
    });
}

// As without following: after a Delete the row that took the deleted one's place is
// selected, after a Change the changed entry.
TEST_F(MainWindowFollow, DeleteAndChangeSelectAsWithoutFollowing) {
    struct DeleteCase {
        const char* name;
        std::vector<int> table;
        int sortClicks; // on the address heading: 1 up, 2 down
        int row;        // the row deleted, as shown
        int refusal;    // errno of a refused delete, 0 for none
        std::string selected;
    };
    const DeleteCase deletes[] = {
        {"a row in the middle", {1, 2, 3, 4}, 0, 1, 0, Ip(3)},
        {"the last row", {1, 2, 3, 4}, 0, 3, 0, Ip(3)},
        {"the only row", {1}, 0, 0, 0, ""},
        {"in a view sorted down", {2, 4, 1, 3}, 2, 1, 0, Ip(2)},
        {"refused", {1, 2, 3}, 0, 1, EPERM, Ip(2)},
    };
    for (const DeleteCase& c : deletes) {
        SCOPED_TRACE(c.name);
        std::vector<simstack::Entry> table;
        for (int host : c.table) {
            table.push_back(Host(host));
        }
        FreshTable(table);
        RunFollowing("select, Del, OK", [&](MainWindow& w) {
            for (int i = 0; i < c.sortClicks; ++i) {
                ClickHeading(w, IP_COLUMN);
            }
            ClickListedRow(w, c.row);
            // The address is read from the list before the delete, since the row will show another
            // entry afterwards.
            const std::string deleted = SelectedAddress(w);
            if (c.refusal != 0) {
                simstack::FailNextRequest(tcpip::SIOCDARP, c.refusal);
            }
            // A refused delete brings a second box after the question, and Return closes both.
            const std::vector<BoxSeen> boxes = BoxesAnsweredWith(
                Qt::Key_Return, c.refusal != 0 ? 2 : 1, [&] { Key(w.Frame(), Qt::Key_Delete); });
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes[0].text.toStdString(),
                      "Do you want to delete ARP entry " + deleted + "?");
            EXPECT_EQ(DeletedAddresses(), std::vector<std::string>{deleted});
            // The row must go after a delete that worked and must still be there after a refused
            // one.
            EXPECT_TRUE(WaitForRow(w, deleted, c.refusal != 0, QUICKLY));
            EXPECT_TRUE(WaitUntil([&] { return SelectedAddress(w) == c.selected; }, 1s))
                << "selected: " << SelectedAddress(w);
            // The selection is checked again later, because the announcement of the program's own
            // delete also reaches the follower and must not move it a second time.
            Pump(TWO_TICKS);
            EXPECT_EQ(SelectedAddress(w), c.selected);
            EXPECT_EQ(ProgramSelection(), c.selected);
            EXPECT_EQ(Refreshes(w), 1u);
        });
    }

    struct ChangeCase {
        const char* name;
        std::string ip;
        const char* mac;
    };
    const ChangeCase changes[] = {
        {"a new MAC", Ip(2), "0200-0000-00aa"},
        {"a new address", Ip(9), "0200-0000-0002"},
    };
    for (const ChangeCase& c : changes) {
        SCOPED_TRACE(c.name);
        FreshTable(Hosts(1, 3));
        RunFollowing("row 1, Change, OK", [&](MainWindow& w) {
            ClickListedRow(w, 1);
            bool ran = false;
            dlgtest::RunNextDialog(IDD_ENTRY, EndsWith(DID_OK),
                                   {{"the new entry",
                                     [&](HWND d) {
                                         ran = true;
                                         WinSetDlgItemText(d, IDE_IPADDRESS, c.ip.c_str());
                                         const ULONG macs[] = {IDE_MAC1, IDE_MAC2, IDE_MAC3};
                                         for (int i = 0; i < 3; ++i) {
                                             // The MAC is cut into the dialog's three fields: a
                                             // group of four digits starts at every fifth
                                             // character, so 0200-0000-00aa gives 0200, 0000 and
                                             // 00aa.
                                             WinSetDlgItemText(
                                                 d, macs[i], std::string(c.mac + 5 * i, 4).c_str());
                                         }
                                         ClickItem(d, DID_OK);
                                     }}},
                                   [&] { ClickItem(w.hwnd(), IDB_CHANGE); });
            EXPECT_TRUE(ran);
            ASSERT_TRUE(simstack::FindEntry(c.ip.c_str()).has_value());
            EXPECT_TRUE(WaitUntil([&] { return SelectedAddress(w) == c.ip; }, 1s))
                << "selected: " << SelectedAddress(w);
            EXPECT_EQ(ProgramSelection(), c.ip);
            EXPECT_EQ(Refreshes(w), 1u);
        });
    }
}

// ---- The marks ----

// Addresses no other test's window met: the memory of MACs is the process's.
std::string Fresh(int host) {
    return Ip(host, "203.0.113.");
}
simstack::Entry FreshHost(int host, int mac = -1) {
    return Host(host, mac, tcpip::ATF_COM, "203.0.113.");
}

// "!" after a changed MAC, and the tooltip (the row's description) says from what, when,
// and how often; "+" after an entry that came while following, for NEW_MARK_SECONDS, and
// after no entry of the first refresh or of a whole read after lost announcements, which
// still marks a MAC changed meanwhile.
TEST_F(MainWindowFollow, MarksOfChangedMacsAndNewEntries) {
    simstack::SetTable({FreshHost(1), FreshHost(2), FreshHost(3), FreshHost(4)});
    RunFollowing("changes and an overrun", [](MainWindow& w) {
        for (int host = 1; host <= 4; ++host) {
            SCOPED_TRACE(host);
            char mac[16];
            // The cell is compared whole, so a "+" or "!" on an entry of the first refresh would
            // fail here.
            std::snprintf(mac, sizeof mac, "0200-0000-%04x", host);
            EXPECT_EQ(Cell(w, Fresh(host), MAC_COLUMN), mac);
            EXPECT_EQ(Tooltip(w, Fresh(host)).find("MAC changed"), std::string::npos);
        }
        // The end of the pattern is anchored: after a single change nothing may follow the time,
        // in particular no count of changes.
        const QRegularExpression changedOnce(
            "MAC changed from 0200-0000-0002 to 0200-0000-00aa, (\\d+) s ago$");
        simstack::PutEntry(FreshHost(2, 0xaa));
        ASSERT_TRUE(WaitForCell(w, Fresh(2), MAC_COLUMN, "0200-0000-00aa !", QUICKLY));
        QRegularExpressionMatch m = changedOnce.match(QString::fromStdString(Tooltip(w, Fresh(2))));
        ASSERT_TRUE(m.hasMatch()) << Tooltip(w, Fresh(2));
        EXPECT_LE(m.captured(1).toInt(), 1);
        EXPECT_EQ(Description(w, Fresh(2)), Tooltip(w, Fresh(2)));
        // The time since counts on.
        EXPECT_TRUE(WaitUntil(
            [&] {
                // The tooltip is read anew at each poll. The row itself gets no further change, so
                // a higher number can come only from the time being counted on.
                m = changedOnce.match(QString::fromStdString(Tooltip(w, Fresh(2))));
                return m.hasMatch() && m.captured(1).toInt() >= 2;
            },
            TWO_TICKS + 1s))
            << Tooltip(w, Fresh(2));
        EXPECT_EQ(Description(w, Fresh(2)), Tooltip(w, Fresh(2)));

        // Going back to the first MAC is a change like any other: the mark stays, the tooltip
        // names the latest step, from aa to 02, and the count becomes 2.
        simstack::PutEntry(FreshHost(2));
        ASSERT_TRUE(WaitForCell(w, Fresh(2), MAC_COLUMN, "0200-0000-0002 !", QUICKLY));
        const QRegularExpression changedTwice(
            "MAC changed from 0200-0000-00aa to 0200-0000-0002, [01] s ago; 2 changes$");
        EXPECT_TRUE(changedTwice.match(QString::fromStdString(Tooltip(w, Fresh(2)))).hasMatch())
            << Tooltip(w, Fresh(2));
        EXPECT_EQ(Description(w, Fresh(2)), Tooltip(w, Fresh(2)));

        simstack::PutEntry(FreshHost(9));
        ASSERT_TRUE(WaitForCell(w, Fresh(9), MAC_COLUMN, "0200-0000-0009 +", QUICKLY));
        EXPECT_EQ(Tooltip(w, Fresh(9)).find("MAC changed"), std::string::npos)
            << Tooltip(w, Fresh(9));
        // Changes to other entries leave an untouched one without a mark.
        EXPECT_EQ(Cell(w, Fresh(1), MAC_COLUMN), "0200-0000-0001");
        QElapsedTimer shown;
        shown.start();
        EXPECT_TRUE(WaitForCell(w, Fresh(9), MAC_COLUMN, "0200-0000-0009",
                                std::chrono::seconds(NEW_MARK_SECONDS) + TWO_TICKS));
        // The mark was already showing when the clock was started, so up to one second less than
        // its full time is accepted.
        EXPECT_GE(shown.elapsed(), (NEW_MARK_SECONDS - 1) * 1000) << "the mark went too soon";

        // Ten new entries and a MAC changed at once overrun a watch of four.
        const auto queriesBefore = simstack::CallsOf(simstack::Call::TableQuery).size();
        simstack::SetWatchCapacity(4);
        // Starting from the stack's present table leaves the other entries as they are. The
        // differences are eleven, ten new hosts and one MAC, far more than the four the watch can
        // hold.
        std::vector<simstack::Entry> table = simstack::Table();
        for (simstack::Entry& e : table) {
            if (e.ipAddress == Address(Fresh(3))) {
                e = FreshHost(3, 0xcc);
            }
        }
        for (int host = 20; host < 30; ++host) {
            table.push_back(FreshHost(host));
        }
        simstack::SetTable(table);
        // The first and the last of the new hosts are both awaited, so that the checks of their
        // cells do not meet a half-filled list.
        ASSERT_TRUE(WaitUntil([&] { return RowOf(w, Fresh(29)) >= 0 && RowOf(w, Fresh(20)) >= 0; },
                              QUICKLY));
        EXPECT_GT(simstack::CallsOf(simstack::Call::TableQuery).size(), queriesBefore)
            << "the table was not read again: no overrun";
        for (int host = 20; host < 30; ++host) {
            char mac[16];
            std::snprintf(mac, sizeof mac, "0200-0000-%04x", host);
            EXPECT_EQ(Cell(w, Fresh(host), MAC_COLUMN), mac) << "a mark after a whole read";
        }
        EXPECT_TRUE(WaitForCell(w, Fresh(3), MAC_COLUMN, "0200-0000-00cc !", QUICKLY));
        EXPECT_NE(Tooltip(w, Fresh(3)).find("MAC changed from 0200-0000-0003 to 0200-0000-00cc"),
                  std::string::npos)
            << Tooltip(w, Fresh(3));
        EXPECT_EQ(Refreshes(w), 1u);
    });
}

// The memory of MACs is bounded: three tables of 10240 new addresses, each read whole
// after an overrun, fill it to its capacity and no further.
TEST_F(MainWindowFollow, TheMacMemoryStaysWithinItsCapacity) {
    RunFollowing("three tables of new addresses", [](MainWindow& w) {
        // No table is set before the window opens, so the entries come in through following. Each
        // round replaces the table with addresses of another net, none of which the rounds before
        // had.
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            simstack::SetTable(Many(round, SNAPSHOT_ENTRIES));
            const std::string last = "10." + std::to_string(round) + ".40.240";
            ASSERT_TRUE(WaitUntil([&] {
                // The count of rows is the same after each round, so the last row's address is
                // what tells this round's table from the one before.
                return Rows(w) == SNAPSHOT_ENTRIES &&
                       w.CellText(Rows(w) - 1, IP_COLUMN).toStdString() == last;
            })) << Rows(w)
                << " rows";
            EXPECT_LE(RememberedMacs(), MacMemory::DEFAULT_CAPACITY);
        }
        // Full to the last place, not just within bounds: the memory uses the room it has and
        // makes way for newer addresses.
        EXPECT_EQ(RememberedMacs(), MacMemory::DEFAULT_CAPACITY);
        EXPECT_EQ(Refreshes(w), 1u);
    });
}

// ---- "Last used" ----

// Uncapped, from the first refresh and from the reads of the rows in view; counted on
// between reads (the simulated stack's ages stand still: a row out of view is read no
// more, and its age goes on from what was read).
TEST_F(MainWindowFollow, LastUsedIsUncappedAndCountsOn) {
    std::vector<simstack::Entry> table = Many(1, 100);
    simstack::SetTable(table);
    ASSERT_TRUE(simstack::UseEntry(Address("10.1.0.2"), 0, 5000));
    RunFollowing("use, then scroll away", [](MainWindow& w) {
        EXPECT_EQ(Cell(w, "10.1.0.2", LAST_USED_COLUMN), "5000") << "as the first refresh read it";
        ASSERT_TRUE(simstack::UseEntry(Address("10.1.0.1"), 0, 1000));
        EXPECT_TRUE(WaitForCell(w, "10.1.0.1", LAST_USED_COLUMN, "1000", TWO_TICKS))
            << Cell(w, "10.1.0.1", LAST_USED_COLUMN);
        w.View()->scrollToBottom();
        Pump(20ms);
        // Makes sure the first two rows are well out of view, for rows in view are read again and
        // would show the stack's unmoving age.
        ASSERT_GT(qobject_cast<QTableView*>(w.View())->rowAt(0), 20);
        QElapsedTimer clock;
        clock.start();
        Pump(2500ms);
        const int counted = std::stoi(Cell(w, "10.1.0.1", LAST_USED_COLUMN));
        // After 2500 ms this is 2, so 1000 must have become 1001 to 1003. The second either way
        // allows for where the ticks fall within the wait.
        const int seconds = static_cast<int>(clock.elapsed() / 1000);
        EXPECT_GE(counted, 1000 + seconds - 1);
        EXPECT_LE(counted, 1000 + seconds + 1);
        EXPECT_GE(std::stoi(Cell(w, "10.1.0.2", LAST_USED_COLUMN)), 5000 + seconds - 1);
    });
}

// ---- Following off ----

TEST_F(MainWindowFollow, NoFollowShowsChangesOnlyAtRefresh) {
    simstack::SetTable(Hosts(1, 3));
    bool ran = false;
    // The window is opened directly because RunFollowing turns following on. The harness's
    // CloseWhenIdle fits here: the list keeps the rows that the last refresh brought.
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"change, wait, Refresh",
                    [&](MainWindow& w) {
                        ran = true;
                        // Following off means no watch at all, not one whose announcements are
                        // ignored.
                        EXPECT_EQ(simstack::OpenWatchCount(), 0);
                        QMenu* edit = OpenEditMenu(w);
                        ASSERT_NE(edit, nullptr);
                        // The item is asked for through the action bar; TRUE makes the query look
                        // in its submenus too, where the Edit menu's items are.
                        const HWND bar = WinWindowFromID(w.hwnd(), FID_MENU);
                        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(bar, MM_QUERYITEMATTR,
                                                          MPFROM2SHORT(IDM_FOLLOW, TRUE),
                                                          MPFROMSHORT(MIA_CHECKED))),
                                  0);
                        dlgtest::ClosePopups();
                        simstack::PutEntry(Host(9));
                        Remove(Ip(1));
                        simstack::PutEntry(Host(2, 0xaa));
                        // Following would have shown the three changes well within this time, so
                        // the old rows afterwards mean that nothing is listening.
                        Pump(TWO_TICKS);
                        EXPECT_EQ(RowOf(w, Ip(9)), -1);
                        EXPECT_GE(RowOf(w, Ip(1)), 0);
                        EXPECT_EQ(MacShown(w, Ip(2)), "0200-0000-0002");
                        ClickItem(w.hwnd(), IDB_REFRESH);
                        // The number counts from the window's start: the first refresh and the one
                        // just asked for.
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        EXPECT_GE(RowOf(w, Ip(9)), 0);
                        EXPECT_EQ(RowOf(w, Ip(1)), -1);
                        // The whole cell is compared: a refresh without following brings the new
                        // MAC with no "!" after it.
                        EXPECT_EQ(Cell(w, Ip(2), MAC_COLUMN), "0200-0000-00aa");
                    }},
                   dlgtest::CloseWhenIdle()},
                  Following::Off);
    EXPECT_TRUE(ran);
}

// "Follow changes", in the Edit menu and in the pop-up, checked while on: off, the list
// stays as it is; on again, it catches up without a refresh.
TEST_F(MainWindowFollow, FollowChangesTurnsFollowingOffAndOn) {
    struct Case {
        const char* name;
        bool popup;
    };
    const Case cases[] = {{"Edit menu", false}, {"pop-up", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshTable(Hosts(1, 3));
        RunFollowing("off, change, on", [&](MainWindow& w) {
            ButtonWatch buttons(w);
            const ULONG id = c.popup ? IDP_FOLLOW : IDM_FOLLOW;
            // Opens the menu, says whether the item is checked, and clicks it or closes.
            auto item = [&](bool click) -> int {
                QMenu* menu = c.popup ? OpenPopup(w) : OpenEditMenu(w);
                if (menu == nullptr) {
                    // Neither 0 nor 1, so that a menu that did not open fails whichever state the
                    // caller expects.
                    return -1;
                }
                // The pop-up is a window of its own and is asked directly; the Edit menu's item is
                // found through the action bar.
                const HWND hwnd =
                    c.popup ? pmint::FromWidget(menu) : WinWindowFromID(w.hwnd(), FID_MENU);
                // The state is read before the click, so the result is what the user saw on
                // opening the menu. A second call shows what the click has done.
                const USHORT attr = SHORT1FROMMR(WinSendMsg(
                    hwnd, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_CHECKED)));
                if (click) {
                    QAction* action = dlgtest::ActionNamed(menu, "Follow changes");
                    EXPECT_NE(action, nullptr);
                    if (action != nullptr) {
                        dlgtest::ClickMenuItem(menu, action);
                    }
                    // The click must have closed the menu before the next step; a menu still open
                    // would take the input meant for the window.
                    EXPECT_TRUE(
                        WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
                } else {
                    dlgtest::ClosePopups();
                }
                Pump(50ms);
                return attr == MIA_CHECKED ? 1 : 0;
            };
            // In this call the item is checked and then clicked, which turns following off. The
            // next call just looks, and the pair further down does the same the other way round.
            EXPECT_EQ(item(true), 1) << "not checked while following";
            EXPECT_EQ(item(false), 0) << "checked once turned off";
            simstack::PutEntry(Host(9));
            Remove(Ip(1));
            simstack::PutEntry(Host(2, 0xaa));
            Pump(TWO_TICKS);
            EXPECT_EQ(RowOf(w, Ip(9)), -1) << "shown while off";
            EXPECT_GE(RowOf(w, Ip(1)), 0);
            EXPECT_EQ(MacShown(w, Ip(2)), "0200-0000-0002");

            EXPECT_EQ(item(true), 0);
            EXPECT_TRUE(WaitUntil(
                [&] {
                    // The three changes made while following was off must come in together. The
                    // "!" shows that the MAC known from before was kept and compared.
                    return RowOf(w, Ip(9)) >= 0 && RowOf(w, Ip(1)) < 0 &&
                           Cell(w, Ip(2), MAC_COLUMN) == "0200-0000-00aa !";
                },
                QUICKLY))
                << "the list did not catch up: " << Rows(w) << " rows, "
                << Cell(w, Ip(2), MAC_COLUMN);
            EXPECT_EQ(item(false), 1) << "not checked once on again";
            // Catching up could be a single read of the table; one more change proves that
            // announcements are coming in again.
            simstack::PutEntry(Host(10));
            EXPECT_TRUE(WaitForRow(w, Ip(10), true, QUICKLY)) << "not following again";
            // Neither switching off and on nor the catching up may disable a button or run a
            // refresh, as one from the Refresh button would.
            EXPECT_EQ(buttons.Changes(), "");
            EXPECT_EQ(Refreshes(w), 1u);
        });
    }
}

} // namespace
