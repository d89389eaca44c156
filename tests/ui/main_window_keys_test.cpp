// The main window's keys beside the mnemonics, and the list's sorting, through its
// window (QTest's QWindow overloads) on the simulated stack: Delete and F5 act as the
// Delete and Refresh buttons, and not at all while those are disabled; Ctrl+C copies the
// selected entry and Ctrl+Shift+C the whole list, tab-separated under the headings;
// Home, End, Page Up and Page Down move in the list; typing goes to the first entry
// whose address starts with what was typed. The menus keep their texts. A click on a
// heading sorts by that column, numbers by value, a second the other way, a third back
// to the table's order; the records keep their indexes, the selection and what the
// actions act on stay, and rows of a later refresh take their sorted places.
#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "model/oui_registry.h"
#include "platform/pm/container_model.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/support/main_window_input.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using dlgtest::BoxSeen;
using dlgtest::ClickHeading;
using dlgtest::CloseWhenIdle;
using dlgtest::EndsWith;
using dlgtest::FirstRefresh;
using dlgtest::MainWindow;
using dlgtest::RunMainWindow;
using simstack::MakeEntry;
using namespace std::chrono_literals;

constexpr uint8_t COMPLETED = tcpip::ATF_COM;
constexpr uint8_t PERMANENT = tcpip::ATF_COM | tcpip::ATF_PERM;

const std::vector<simstack::Entry> FOUR = {
    MakeEntry("192.0.2.1", "02:00:00:00:00:01", COMPLETED, 7),
    MakeEntry("198.51.100.20", "02:00:00:00:00:14", PERMANENT, 0),
    MakeEntry("198.51.100.3", "02:00:00:00:00:03", COMPLETED, 255),
    MakeEntry("203.0.113.9", "02:00:00:00:00:09", COMPLETED, 12),
};

// Many entries: 10.0.0.1 up, more rows than the list shows at once.
std::vector<simstack::Entry> Many(int count) {
    std::vector<simstack::Entry> entries;
    for (int i = 0; i < count; ++i) {
        std::string ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        entries.push_back(MakeEntry(ip.c_str(), "02:00:00:00:00:01", COMPLETED));
    }
    return entries;
}

void Key(MainWindow& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(w.Frame()->windowHandle(), key, modifiers);
}

void Type(MainWindow& w, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        QTest::keyClick(w.Frame()->windowHandle(), *c);
    }
    dlgtest::Pump(20ms);
}

void FocusList(MainWindow& w) {
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(w.hwnd(), IDC_CONTAINER));
    ASSERT_TRUE(dlgtest::WaitUntil([] { return dlgtest::FocusedId() == IDC_CONTAINER; }));
}

// The one row the list shows selected, or -1.
int SelectedRow(MainWindow& w) {
    const QModelIndexList rows = w.View()->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows[0].row() : -1;
}

size_t AcceleratorCommands(const MainWindow& w, USHORT id) {
    size_t n = 0;
    for (const dlgtest::Handled& h : w.LogOf(WM_COMMAND)) {
        n += SHORT1FROMMP(h.mp1) == id && SHORT1FROMMP(h.mp2) == CMDSRC_ACCELERATOR;
    }
    return n;
}

// A refresh that stays pending, its buttons disabled, until the dump is let go.
void HoldARefresh(MainWindow& w) {
    simstack::HoldDumps();
    w.Command(IDB_REFRESH);
    ASSERT_TRUE(simstack::WaitForHeldDump(5s));
    ASSERT_FALSE(w.Enabled(IDB_DELETE));
}

class MainWindowKeys : public testing::Test {
  protected:
    void SetUp() override {
        simstack::Reset();
        simstack::SetTable(FOUR);
    }
    void TearDown() override { simstack::Reset(); }
};

// Each key as its button: the window does what the button makes it do, from the list
// and from a button with the focus, and nothing at all while the button is disabled.
TEST_F(MainWindowKeys, DeleteAndF5ActAsTheirButtonsUnlessDisabled) {
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"Delete in the list asks about the selected entry",
                    [](MainWindow& w) {
                        FocusList(w);
                        Key(w, Qt::Key_Down);
                        ASSERT_EQ(SelectedRow(w), 1);
                        std::vector<BoxSeen> boxes = dlgtest::AnswerBoxes(QMessageBox::Cancel, [&] {
                            Key(w, Qt::Key_Delete);
                            ASSERT_TRUE(dlgtest::WaitUntil(
                                [&] { return AcceleratorCommands(w, IDB_DELETE) == 1; }));
                            dlgtest::Pump(50ms);
                        });
                        ASSERT_EQ(boxes.size(), 1u);
                        EXPECT_EQ(boxes[0].text.toStdString(),
                                  "Do you want to delete ARP entry 198.51.100.20?");
                        EXPECT_EQ(simstack::Table().size(), 4u) << "cancelled";
                    }},
                   {"F5 refreshes, from the list and from a button",
                    [](MainWindow& w) {
                        ASSERT_TRUE(w.WaitForIdle());
                        const size_t before = w.CountOf(WM_REFRESH_DONE);
                        simstack::SetTable({FOUR[0]});
                        Key(w, Qt::Key_F5);
                        ASSERT_TRUE(w.WaitForRefreshes(before + 1));
                        EXPECT_EQ(w.RowCount(), 1u);
                        WinSetFocus(HWND_DESKTOP, WinWindowFromID(w.hwnd(), IDB_ADD));
                        simstack::SetTable(FOUR);
                        Key(w, Qt::Key_F5);
                        ASSERT_TRUE(w.WaitForRefreshes(before + 2));
                        EXPECT_EQ(w.RowCount(), 4u);
                        EXPECT_EQ(AcceleratorCommands(w, IDB_REFRESH), 2u);
                    }},
                   {"while a refresh is pending, neither key does anything",
                    [](MainWindow& w) {
                        FocusList(w);
                        HoldARefresh(w);
                        const size_t commands = w.CountOf(WM_COMMAND);
                        std::vector<BoxSeen> boxes = dlgtest::AnswerBoxes(QMessageBox::Cancel, [&] {
                            Key(w, Qt::Key_Delete);
                            Key(w, Qt::Key_F5);
                            dlgtest::Pump(100ms);
                        });
                        EXPECT_TRUE(boxes.empty());
                        EXPECT_EQ(w.CountOf(WM_COMMAND), commands)
                            << "no command reached the window";
                        simstack::ReleaseDumps();
                        EXPECT_TRUE(w.WaitForIdle());
                    }},
                   CloseWhenIdle()});
}

// The menus keep the templates' texts: no key is written into them.
TEST_F(MainWindowKeys, MenuTextsStay) {
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"the Edit menu",
                    [](MainWindow& w) {
                        auto* bar = qobject_cast<QMenuBar*>(dlgtest::Widget(w.hwnd(), FID_MENU));
                        ASSERT_NE(bar, nullptr);
                        QMenu* edit = bar->actions().at(0)->menu();
                        ASSERT_NE(edit, nullptr);
                        QStringList texts;
                        for (QAction* a : edit->actions()) {
                            texts << a->text();
                            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
                        }
                        EXPECT_EQ(texts, (QStringList{"&Add", "&Delete", "&Change", "", "&Purge",
                                                      "", "&Follow changes"}));
                    }},
                   CloseWhenIdle()});
}

// Ctrl+C: the selected entry's six texts as one line; Ctrl+Shift+C: the headings, then
// every entry, in the order the list shows them, each with its interface, state and maker.
TEST_F(MainWindowKeys, CopyTheSelectedEntryOrTheWholeList) {
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"copy",
          [](MainWindow& w) {
              FocusList(w);
              Key(w, Qt::Key_Down);
              Key(w, Qt::Key_Down);
              QGuiApplication::clipboard()->setText(QStringLiteral("before"));
              Key(w, Qt::Key_C, Qt::ControlModifier);
              EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                        "198.51.100.3\t0200-0000-0003\tY\t\t\t255");
              Key(w, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
              EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                        "IP address\tMAC address\tCompleted\tPermanent\tPublic\tLast used\t"
                        "Interface\tState\tMaker\n"
                        "192.0.2.1\t0200-0000-0001\tY\t\t\t7\tsim0\tstale\tlocally administered\n"
                        "198.51.100.20\t0200-0000-0014\tY\tY\t\t0\tsim0\tpermanent\t"
                        "locally administered\n"
                        "198.51.100.3\t0200-0000-0003\tY\t\t\t255\tsim0\tstale\t"
                        "locally administered\n"
                        "203.0.113.9\t0200-0000-0009\tY\t\t\t12\tsim0\tstale\t"
                        "locally administered");
          }},
         CloseWhenIdle()});
}

// Each row tells what the stack knows of its entry beyond the six columns: in the tooltip
// and accessible description of every cell, and in the three columns that Ctrl+Shift+C
// adds; the maker comes from the system's IEEE registry.
TEST_F(MainWindowKeys, RowsSayTheirInterfaceStateAndMaker) {
    const uint8_t cisco[6] = {0x00, 0x00, 0x0c, 0x00, 0x00, 0x05};
    if (SystemOuiRegistry().Find(cisco).kind != MakerKind::NAMED) {
        GTEST_SKIP() << "no IEEE registry of makers (Debian package ieee-data)";
    }
    const uint32_t eth7 = simstack::AddInterface("eth7", "192.0.2.0/24");
    struct Case {
        simstack::Entry entry;
        const char* tooltip; // \u00b7: code page 866's dot, as the window shows it
        const char* copied;  // after the six columns
    };
    const Case cases[] = {
        {MakeEntry("192.0.2.5", "00:00:0c:00:00:05", COMPLETED, 0, eth7),
         "on eth7 \u00b7 stale \u00b7 confirmed 0 s ago \u00b7 Cisco Systems, Inc",
         "eth7\tstale\tCisco Systems, Inc"},
        {MakeEntry("192.0.2.6", "00:00:00:00:00:00", 0, 0, eth7),
         "on eth7 \u00b7 incomplete \u00b7 confirmed 0 s ago", "eth7\tincomplete\t"},
        {MakeEntry("192.0.2.7", "00:00:00:00:00:00", tcpip::ATF_PUBL | tcpip::ATF_PERM, 0, eth7),
         "on eth7 \u00b7 proxy", "eth7\tproxy\t"},
        {MakeEntry("192.0.2.8", "02:00:00:00:00:08", PERMANENT, 0, eth7),
         "on eth7 \u00b7 permanent \u00b7 confirmed 0 s ago \u00b7 locally administered",
         "eth7\tpermanent\tlocally administered"},
    };
    std::vector<simstack::Entry> table;
    for (const Case& c : cases) {
        table.push_back(c.entry);
    }
    simstack::SetTable(table);
    bool ran = false;
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"read the rows",
          [&](MainWindow& w) {
              QAbstractItemModel* m = w.View()->model();
              ASSERT_EQ(m->rowCount(), static_cast<int>(std::size(cases)));
              FocusList(w);
              Key(w, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
              const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
              ASSERT_EQ(lines.size(), m->rowCount() + 1);
              for (int row = 0; row < m->rowCount(); ++row) {
                  SCOPED_TRACE(row);
                  const Case& c = cases[row];
                  for (int column = 0; column < m->columnCount(); ++column) {
                      QModelIndex at = m->index(row, column);
                      EXPECT_EQ(at.data(Qt::ToolTipRole).toString().toStdString(), c.tooltip);
                      EXPECT_EQ(at.data(Qt::AccessibleDescriptionRole).toString().toStdString(),
                                c.tooltip);
                  }
                  QStringList shown;
                  for (int column = 0; column < m->columnCount(); ++column) {
                      shown << m->index(row, column).data().toString();
                  }
                  EXPECT_EQ(
                      lines[row + 1].toStdString(),
                      (shown.join(u'\t') + u'\t' + QString::fromUtf8(c.copied)).toStdString());
              }
              ran = true;
          }},
         CloseWhenIdle()});
    EXPECT_TRUE(ran);
}

// Home, End, Page Up and Page Down move the selection as in any list, and the window
// follows it.
TEST_F(MainWindowKeys, HomeEndAndPagesMoveInTheList) {
    simstack::SetTable(Many(300));
    RunMainWindow(EndsWith(DID_CANCEL), {FirstRefresh(),
                                         {"moves",
                                          [](MainWindow& w) {
                                              FocusList(w);
                                              Key(w, Qt::Key_End);
                                              EXPECT_EQ(SelectedRow(w), 299);
                                              EXPECT_EQ(selectedIndex, 299);
                                              Key(w, Qt::Key_Home);
                                              EXPECT_EQ(SelectedRow(w), 0);
                                              EXPECT_EQ(selectedIndex, 0);
                                              Key(w, Qt::Key_PageDown);
                                              const int page = SelectedRow(w);
                                              EXPECT_GT(page, 1) << "a page is more than a row";
                                              EXPECT_LT(page, 299);
                                              EXPECT_EQ(selectedIndex, page);
                                              Key(w, Qt::Key_PageDown);
                                              EXPECT_GT(SelectedRow(w), page);
                                              Key(w, Qt::Key_PageUp);
                                              EXPECT_EQ(SelectedRow(w), page);
                                              Key(w, Qt::Key_PageUp);
                                              EXPECT_EQ(SelectedRow(w), 0);
                                          }},
                                         CloseWhenIdle()});
}

// Typing goes to the first entry whose address starts with what was typed; a text that
// no address starts with leaves the selection where it is.
TEST_F(MainWindowKeys, TypingGoesToTheFirstEntryStartingWithIt) {
    struct Case {
        const char* typed;
        int row;
    };
    const Case cases[] = {
        {"198", 1},                                                // the first of two
        {"198.51.100.3", 2}, {"2", 3}, {"192.0.2.1", 0}, {"7", 0}, // none: stays on the row before
    };
    RunMainWindow(EndsWith(DID_CANCEL), {FirstRefresh(),
                                         {"type",
                                          [&](MainWindow& w) {
                                              FocusList(w);
                                              for (const Case& c : cases) {
                                                  SCOPED_TRACE(c.typed);
                                                  dlgtest::Pump(std::chrono::milliseconds(
                                                      QApplication::keyboardInputInterval() + 50));
                                                  Type(w, c.typed);
                                                  EXPECT_EQ(SelectedRow(w), c.row);
                                                  EXPECT_EQ(selectedIndex, c.row);
                                              }
                                          }},
                                         CloseWhenIdle()});
}

// ---- Sorting ----

// In the table's order: numbers that sort one way as text and another by value.
const std::vector<simstack::Entry> MIXED = {
    MakeEntry("192.0.2.1", "02:00:00:00:00:01", COMPLETED, 7),
    MakeEntry("10.0.0.5", "02:00:00:00:00:ff", PERMANENT, 0),
    MakeEntry("198.51.100.20", "02:00:00:00:00:14", COMPLETED, 255),
    MakeEntry("9.9.9.9", "02:00:00:00:00:09", COMPLETED, 12),
    MakeEntry("198.51.100.3", "02:00:00:00:00:03", COMPLETED, 0),
};

std::vector<std::string> Column(MainWindow& w, int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < w.View()->model()->rowCount(); ++row) {
        cells.push_back(w.CellText(row, column).toStdString());
    }
    return cells;
}

// An address in network byte order as a number that sorts as the address does.
uint32_t HostOrder(uint32_t network) {
    const auto* b = reinterpret_cast<const uint8_t*>(&network);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

size_t EmphasisNotes(const MainWindow& w) {
    size_t n = 0;
    for (const dlgtest::Handled& h : w.LogOf(WM_CONTROL)) {
        n += SHORT2FROMMP(h.mp1) == CN_EMPHASIS;
    }
    return n;
}

// Every row's record still carries the index of the entry whose texts it shows.
void ExpectRecordsKeepTheirIndexes(MainWindow& w, const std::vector<simstack::Entry>& table) {
    const auto* model = static_cast<const pmint::CnrModel*>(w.View()->model());
    for (int row = 0; row < model->rowCount(QModelIndex()); ++row) {
        const RECORDCORE* record = model->RecordAt(row);
        ASSERT_NE(record, nullptr);
        const size_t index = std::strtoul(record->pszIcon, nullptr, 10);
        ASSERT_LT(index, table.size());
        EXPECT_EQ(w.CellText(row, 0).toStdString(),
                  tcpip::inet_ntoa(tcpip::in_addr{table[index].ipAddress}))
            << "row " << row;
    }
}

// Each click of a heading, in turn: the column's cells from the top.
TEST_F(MainWindowKeys, HeadingClicksSortUpDownThenTheTableOrder) {
    simstack::SetTable(MIXED);
    struct Click {
        int column;
        std::vector<std::string> cells; // of that column, after the click
    };
    const Click clicks[] = {
        {0, {"9.9.9.9", "10.0.0.5", "192.0.2.1", "198.51.100.3", "198.51.100.20"}},
        {0, {"198.51.100.20", "198.51.100.3", "192.0.2.1", "10.0.0.5", "9.9.9.9"}},
        {0, {"192.0.2.1", "10.0.0.5", "198.51.100.20", "9.9.9.9", "198.51.100.3"}},
        {5, {"0", "0", "7", "12", "255"}}, // equals in the table's order: 10.0.0.5 first
        {1,
         {"0200-0000-0001", "0200-0000-0003", "0200-0000-0009", "0200-0000-0014",
          "0200-0000-00ff"}},
        {1,
         {"0200-0000-00ff", "0200-0000-0014", "0200-0000-0009", "0200-0000-0003",
          "0200-0000-0001"}},
        {3, {"", "", "", "", "Y"}},
    };
    RunMainWindow(EndsWith(DID_CANCEL), {FirstRefresh(),
                                         {"clicks",
                                          [&](MainWindow& w) {
                                              for (const Click& c : clicks) {
                                                  SCOPED_TRACE(c.column);
                                                  ClickHeading(w, c.column);
                                                  EXPECT_EQ(Column(w, c.column), c.cells);
                                                  ExpectRecordsKeepTheirIndexes(w, MIXED);
                                              }
                                              EXPECT_EQ(Column(w, 0)[4], "10.0.0.5")
                                                  << "equal marks keep table order";
                                          }},
                                         CloseWhenIdle()});
}

// Sorting moves rows, not the selection: the same entry stays selected, the window hears
// nothing of it, and Delete asks about that entry.
TEST_F(MainWindowKeys, SortingKeepsTheSelectionAndWhatActionsActOn) {
    simstack::SetTable(MIXED);
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"select 9.9.9.9, sort, sort back, Delete",
          [](MainWindow& w) {
              FocusList(w);
              Type(w, "9.");
              ASSERT_EQ(SelectedRow(w), 3);
              ASSERT_EQ(selectedIndex, 3);
              const size_t notes = EmphasisNotes(w);
              for (int click = 0; click < 3; ++click) {
                  ClickHeading(w, 0);
                  const int row = SelectedRow(w);
                  ASSERT_GE(row, 0);
                  EXPECT_EQ(w.CellText(row, 0).toStdString(), "9.9.9.9") << click;
                  EXPECT_EQ(selectedIndex, 3);
              }
              EXPECT_EQ(EmphasisNotes(w), notes) << "sorting changed no emphasis";
              ClickHeading(w, 0); // up: 9.9.9.9 is the first row
              EXPECT_EQ(SelectedRow(w), 0);
              std::vector<BoxSeen> boxes = dlgtest::AnswerBoxes(QMessageBox::Cancel, [&] {
                  Key(w, Qt::Key_Delete);
                  ASSERT_TRUE(
                      dlgtest::WaitUntil([&] { return AcceleratorCommands(w, IDB_DELETE) == 1; }));
                  dlgtest::Pump(50ms);
              });
              ASSERT_EQ(boxes.size(), 1u);
              EXPECT_EQ(boxes[0].text.toStdString(), "Do you want to delete ARP entry 9.9.9.9?");
          }},
         CloseWhenIdle()});
}

// The order chosen holds for the rows of later refreshes, many at a time; a third click
// gives back the new table's order.
TEST_F(MainWindowKeys, RowsOfARefreshTakeTheirSortedPlaces) {
    std::vector<simstack::Entry> table = Many(3000);
    std::mt19937 shuffle(7);
    std::shuffle(table.begin(), table.end(), shuffle);
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"down by address, then a refresh of 3000",
                    [&](MainWindow& w) {
                        ClickHeading(w, 0);
                        ClickHeading(w, 0);
                        simstack::SetTable(table);
                        const size_t before = w.CountOf(WM_REFRESH_DONE);
                        Key(w, Qt::Key_F5);
                        ASSERT_TRUE(w.WaitForRefreshes(before + 1));
                        std::vector<uint32_t> shown;
                        for (const std::string& ip : Column(w, 0)) {
                            shown.push_back(HostOrder(tcpip::inet_addr(ip.c_str())));
                        }
                        ASSERT_EQ(shown.size(), table.size());
                        EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend())) << "falling";
                        ExpectRecordsKeepTheirIndexes(w, table);
                        ClickHeading(w, 0);
                        std::vector<std::string> tableOrder;
                        for (const simstack::Entry& e : table) {
                            tableOrder.push_back(tcpip::inet_ntoa(tcpip::in_addr{e.ipAddress}));
                        }
                        EXPECT_EQ(Column(w, 0), tableOrder);
                    }},
                   CloseWhenIdle()});
}

} // namespace
