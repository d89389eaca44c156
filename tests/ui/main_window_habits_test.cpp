// The habits of a desktop list and dialog, through real input on the main window: Enter
// or a double click opens a row for Change; Enter in the entry dialog is OK; the pop-up
// asked for from the keyboard opens at the selected row; Escape closes what is open and
// never the window, which Ctrl+Q ends; after a Delete the row that took the deleted
// one's place is selected, and after a Change the changed entry.
#include "model/arp_cache_commands.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/support/main_window_input.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using dlgtest::BoxesAnsweredWith;
using dlgtest::BoxSeen;
using dlgtest::ClickHeading;
using dlgtest::ClickItem;
using dlgtest::ClickRow;
using dlgtest::CloseWhenIdle;
using dlgtest::EndsWith;
using dlgtest::FirstRefresh;
using dlgtest::Key;
using dlgtest::MainWindow;
using dlgtest::RunMainWindow;
using dlgtest::ShownSelection;
using namespace std::chrono_literals;

std::vector<simstack::Entry> Hosts(std::initializer_list<int> hosts) {
    std::vector<simstack::Entry> entries;
    for (int host : hosts) {
        const std::string ip = "192.0.2." + std::to_string(host);
        // Six two-digit bytes and five colons make 17 characters, plus the closing null. A host
        // above 255 would need a third hex digit and be cut short, so the numbers must stay within
        // one byte.
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", host);
        entries.push_back(simstack::MakeEntry(ip.c_str(), mac));
    }
    return entries;
}

// Both ends are included, so Range(1, 60) gives 60 numbers; a from above to gives an empty list.
std::vector<int> Range(int from, int to) {
    std::vector<int> hosts;
    for (int host = from; host <= to; ++host) {
        hosts.push_back(host);
    }
    return hosts;
}

// Does for a list known only at run time what Hosts does for a braced one. An initializer_list
// can't be made from a vector, so each number goes through Hosts alone and its single entry is
// taken.
std::vector<simstack::Entry> HostsFrom(const std::vector<int>& hosts) {
    std::vector<simstack::Entry> entries;
    for (int host : hosts) {
        entries.push_back(Hosts({host})[0]);
    }
    return entries;
}

// The address the selected row shows, or "" when none is selected.
std::string SelectedAddress(MainWindow& w) {
    // Any negative row means no selection, and it must be caught before CellText is asked for a
    // cell. Column 0 holds the address.
    const int row = ShownSelection(w);
    return row < 0 ? "" : w.CellText(row, 0).toStdString();
}

size_t Deletes() {
    return simstack::RequestsOf(tcpip::SIOCDARP).size();
}

// The row's rectangle in global coordinates.
QRect GlobalRect(MainWindow& w, int row) {
    // Only the top and the height come from the cell. The left edge and the width are the
    // viewport's, so the result spans the whole visible row, whatever the width of column 0.
    QAbstractItemView* view = w.View();
    const QRect cell = view->visualRect(view->model()->index(row, 0));
    return {view->viewport()->mapToGlobal(QPoint(0, cell.top())),
            QSize(view->viewport()->width(), cell.height())};
}

// Where the pointer rests, away from the list.
QPoint AwayFromTheList(MainWindow& w) {
    return w.Frame()->mapToGlobal(QPoint(2, w.Frame()->height() - 2));
}

// Every test starts on a reset simulated stack. Tests that loop over several main windows call
// Reset again for each case, because SetUp runs once per test and not once per case.
class MainWindowHabits : public ::testing::Test {
  protected:
    void SetUp() override { simstack::Reset(); }
    void TearDown() override {
        // An ASSERT that fails between HoldDumps and ReleaseDumps leaves the step early with dumps
        // still held. TearDown runs even then, so the hold and any open pop-up don't reach the
        // next test.
        simstack::ReleaseDumps();
        dlgtest::ClosePopups();
    }
};

// ---- Enter and a double click open the row ----

TEST_F(MainWindowHabits, EnterOrADoubleClickOpensTheRowForChange) {
    simstack::SetTable(Hosts({1, 2, 3}));
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> open;
        const char* shown;
    };
    const Case cases[] = {
        {"a double click on row 2",
         [](MainWindow& w) {
             QAbstractItemView* view = dlgtest::ViewWithRows(w);
             // visualRect answers in viewport coordinates, but the click is sent to the top-level
             // window, hence the mapTo below.
             const QPoint at = view->visualRect(view->model()->index(2, 0)).center();
             QTest::mouseDClick(dlgtest::WindowOf(view), Qt::LeftButton, Qt::NoModifier,
                                view->viewport()->mapTo(view->window(), at));
         },
         "192.0.2.3"},
        {"Enter on row 1",
         [](MainWindow& w) {
             ClickRow(w, 1);
             Key(w.Frame(), Qt::Key_Return);
         },
         "192.0.2.2"},
    };
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"each way, the dialog cancelled",
                    [&](MainWindow& w) {
                        for (const Case& c : cases) {
                            SCOPED_TRACE(c.name);
                            // The checks on the dialog run only once it is open. The flag makes a
                            // way that opens nothing fail, as no check inside would have run.
                            bool shown = false;
                            dlgtest::RunNextDialog(
                                IDD_ENTRY, EndsWith(DID_CANCEL),
                                {{"the row's entry, to change",
                                  [&](HWND d) {
                                      shown = true;
                                      EXPECT_EQ(dlgtest::Widget(d)->windowTitle(),
                                                "Change ARP entry");
                                      EXPECT_EQ(dlgtest::ItemText(d, IDE_IPADDRESS), c.shown);
                                      // Cancelling leaves the table as it was, so the next way
                                      // starts from the same three rows.
                                      ClickItem(d, DID_CANCEL);
                                  }}},
                                [&] { c.open(w); });
                            EXPECT_TRUE(shown);
                            ASSERT_TRUE(w.WaitForIdle());
                        }
                        // A cancelled Change must not touch the stack: no delete request was sent
                        // for the old entry, and the table still equals the one set at the start.
                        EXPECT_EQ(Deletes(), 0u);
                        EXPECT_EQ(simstack::Table(), Hosts({1, 2, 3}));
                    }},
                   CloseWhenIdle()});
}

// ---- Enter in the entry dialog ----

// Enter in a field or on a box is OK, with the form's checks; on a button it is that
// button.
TEST_F(MainWindowHabits, EnterInTheEntryDialogIsOkUnlessAButtonHasTheFocus) {
    // The MAC is twelve characters without separators, four for each of the three fields. A result
    // of 0 means that Enter must not close the dialog; only then is faultField looked at.
    struct Case {
        const char* name;
        const char* ip;
        const char* mac;
        ULONG focus; // where Enter is pressed
        ULONG result;
        ULONG faultField; // where the focus goes when the dialog stays open
    };
    // In the faulty case "0200zz000050" splits into 0200, zz00 and 0050, so the second field is
    // the wrong one. Enter is pressed in the IP field there, so focus on IDE_MAC2 afterwards shows
    // that the check moved it.
    const Case cases[] = {
        {"in the last MAC field", "192.0.2.77", "02000000004d", IDE_MAC3, DID_OK, 0},
        {"in the IP field", "192.0.2.78", "02000000004e", IDE_IPADDRESS, DID_OK, 0},
        {"on the Permanent box", "192.0.2.79", "02000000004f", IDC_PERMANENT, DID_OK, 0},
        {"with a MAC field wrong", "192.0.2.80", "0200zz000050", IDE_IPADDRESS, 0, IDE_MAC2},
        {"on Cancel", "192.0.2.81", "020000000051", DID_CANCEL, DID_CANCEL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        simstack::SetTable(Hosts({1}));
        RunMainWindow(EndsWith(DID_CANCEL),
                      {FirstRefresh(),
                       {"Add, fill in, Enter",
                        [&](MainWindow& w) {
                            bool ran = false;
                            // A case that must stay open is closed by the step itself with Cancel,
                            // so its dialog also ends with DID_CANCEL.
                            dlgtest::RunNextDialog(
                                IDD_ENTRY, EndsWith(c.result != 0 ? c.result : DID_CANCEL),
                                {{"fill in, Enter",
                                  [&](HWND d) {
                                      ran = true;
                                      WinSetDlgItemText(d, IDE_IPADDRESS, c.ip);
                                      const ULONG macs[] = {IDE_MAC1, IDE_MAC2, IDE_MAC3};
                                      // Field i takes four characters from offset 4 * i:
                                      // "02000000004d" gives 0200, 0000 and 004d.
                                      for (int i = 0; i < 3; ++i) {
                                          WinSetDlgItemText(d, macs[i],
                                                            std::string(c.mac + 4 * i, 4).c_str());
                                      }
                                      // The key goes to the dialog without naming a control, so
                                      // the focus decides what Enter means. The wait makes sure
                                      // the focus has arrived before the key is sent.
                                      WinSetFocus(HWND_DESKTOP, WinWindowFromID(d, c.focus));
                                      ASSERT_TRUE(dlgtest::WaitUntil(
                                          [&] { return dlgtest::FocusedId() == c.focus; }));
                                      Key(dlgtest::Widget(d), Qt::Key_Return);
                                      // Gives the dialog time to close or to move the focus before
                                      // either is checked.
                                      dlgtest::Pump(50ms);
                                      if (c.result == 0) {
                                          EXPECT_TRUE(dlgtest::IsOpen(d))
                                              << "closed on a wrong field";
                                          EXPECT_EQ(dlgtest::FocusedId(), c.faultField);
                                          ClickItem(d, DID_CANCEL);
                                      }
                                  }}},
                                [&] { ClickItem(w.hwnd(), IDB_ADD); });
                            EXPECT_TRUE(ran);
                            ASSERT_TRUE(w.WaitForIdle());
                            // The host is in the table exactly when the dialog ended with OK; a
                            // wrong field or Cancel must add nothing. Each address differs from
                            // the one entry already there, so finding it means that it was added.
                            EXPECT_EQ(simstack::FindEntry(c.ip).has_value(), c.result == DID_OK);
                        }},
                       CloseWhenIdle()});
    }
}

// ---- The pop-up menu ----

// From the keyboard the pop-up opens below the selected row's left end, brought into
// sight first, or at the list's top left when no row is selected; from the mouse where
// the pointer is.
TEST_F(MainWindowHabits, PopupFromTheKeyboardOpensAtTheSelectedRowFromTheMouseAtThePointer) {
    // Sixty rows are meant to be more than the list shows at once, so that scrolling to the bottom
    // can put row 3 out of sight.
    simstack::SetTable(HostsFrom(Range(1, 60)));
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> open;
        int row; // the row it opens at, -1: at the pointer, -2: at the list's top left
    };
    // Makes an opener for a key. The pointer is first moved off the list, so a pop-up that wrongly
    // opened at the pointer would not land at the row by chance. The inner lambda copies the key
    // and modifiers because it outlives this call.
    auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers) {
        return [k, modifiers](MainWindow& w) {
            QCursor::setPos(AwayFromTheList(w));
            Key(w.Frame(), k, modifiers);
        };
    };
    const Case cases[] = {
        {"Menu key", key(Qt::Key_Menu, Qt::NoModifier), 3},
        {"Shift+F10", key(Qt::Key_F10, Qt::ShiftModifier), 3},
        {"Menu key, the row scrolled out of sight",
         [&](MainWindow& w) {
             w.View()->scrollToBottom();
             key(Qt::Key_Menu, Qt::NoModifier)(w);
         },
         3},
        {"a right click on row 5",
         [](MainWindow& w) {
             QAbstractItemView* view = w.View();
             const QPoint at = view->visualRect(view->model()->index(5, 0)).center();
             // The expected place is read from QCursor::pos() later, so the real pointer is put on
             // the row as well as the click being sent there.
             QCursor::setPos(view->viewport()->mapToGlobal(at));
             ClickRow(w, 5, Qt::RightButton);
         },
         -1},
        {"Menu key, no row selected",
         [&](MainWindow& w) {
             w.View()->clearSelection();
             key(Qt::Key_Menu, Qt::NoModifier)(w);
         },
         -2},
    };
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"each way",
                    [&](MainWindow& w) {
                        for (const Case& c : cases) {
                            SCOPED_TRACE(c.name);
                            // Puts back the common start, row 3 selected and the list at its top,
                            // since earlier cases scroll the list, select row 5 or clear the
                            // selection.
                            ClickRow(w, 3);
                            w.View()->scrollToTop();
                            c.open(w);
                            QMenu* popup = dlgtest::WaitForPopup();
                            ASSERT_NE(popup, nullptr);
                            const QPoint at = popup->pos();
                            if (c.row >= 0) {
                                // Taken after the pop-up is up, so the rectangle already includes
                                // any scrolling done to bring the row into sight.
                                const QRect row = GlobalRect(w, c.row);
                                EXPECT_TRUE(w.View()->viewport()->rect().contains(
                                    w.View()->viewport()->mapFromGlobal(row.center())))
                                    << "the row is out of sight";
                                EXPECT_LE(std::abs(at.x() - row.left()), 1);
                                // QRect::bottom() is top + height - 1, so the first pixel below
                                // the row is one further: a row at 100 with height 20 has its
                                // bottom at 119 and the pop-up at 120. One pixel either way is
                                // allowed.
                                EXPECT_LE(std::abs(at.y() - (row.bottom() + 1)), 1);
                            } else if (c.row == -1) {
                                EXPECT_EQ(at, QCursor::pos());
                            } else {
                                // The corner is that of the widget holding the view, not of the
                                // viewport in which the rows are drawn.
                                QWidget* list = w.View()->parentWidget();
                                EXPECT_EQ(at, list->mapToGlobal(QPoint(0, 0)));
                            }
                            dlgtest::ClosePopups();
                            // Two Menu presses this close would be one press's echo.
                            dlgtest::Pump(150ms);
                        }
                    }},
                   CloseWhenIdle()});
}

// ---- Escape and Ctrl+Q ----

TEST_F(MainWindowHabits, EscapeClosesWhatIsOpenNeverTheWindowWhichCtrlQEnds) {
    // The third address shares "19" with the others and differs at the next character. That lets
    // the typed keys show whether a search was continued or started afresh.
    std::vector<simstack::Entry> table = Hosts({1, 2});
    table.push_back(simstack::MakeEntry("198.51.100.1", "02:00:00:00:01:01"));
    simstack::SetTable(table);
    bool ended = false;
    // No closing step follows here: Ctrl+Q in the last step has to end the window itself, and with
    // IDB_EXIT rather than the DID_CANCEL of the other tests.
    RunMainWindow(EndsWith(IDB_EXIT),
                  {FirstRefresh(),
                   {"Escape alone",
                    [](MainWindow& w) {
                        Key(w.Frame(), Qt::Key_Escape);
                        // The window staying open can't be waited for as an event, so it is given
                        // time in which a wrong close would show.
                        dlgtest::Pump(100ms);
                        EXPECT_TRUE(dlgtest::IsOpen(w.hwnd()));
                    }},
                   {"Escape in the pop-up",
                    [](MainWindow& w) {
                        Key(w.Frame(), Qt::Key_Menu);
                        QMenu* popup = dlgtest::WaitForPopup();
                        ASSERT_NE(popup, nullptr);
                        QTest::keyClick(popup, Qt::Key_Escape);
                        // The pop-up must be gone first; the pause after it then shows whether the
                        // same Escape also reached the window.
                        EXPECT_TRUE(dlgtest::WaitUntil([&] { return !popup->isVisible(); }));
                        dlgtest::Pump(100ms);
                        EXPECT_TRUE(dlgtest::IsOpen(w.hwnd()));
                    }},
                   {"Escape ends the keys typed to find a row",
                    [](MainWindow& w) {
                        ClickRow(w, 1);
                        // "19" finds 192.0.2.1; had Escape not ended it, "198" would find the last.
                        dlgtest::Type(w.Frame(), "19");
                        EXPECT_EQ(SelectedAddress(w), "192.0.2.1");
                        Key(w.Frame(), Qt::Key_Escape);
                        // As a search of its own, "8" matches the start of no address here, so the
                        // selection stays where "19" put it.
                        dlgtest::Type(w.Frame(), "8");
                        dlgtest::Pump(50ms);
                        EXPECT_EQ(SelectedAddress(w), "192.0.2.1");
                        EXPECT_TRUE(dlgtest::IsOpen(w.hwnd()));
                    }},
                   {"Ctrl+Q", [&](MainWindow& w) {
                        ASSERT_TRUE(w.WaitForIdle());
                        Key(w.Frame(), Qt::Key_Q, Qt::ControlModifier);
                        ended = dlgtest::WaitUntil([&] { return !dlgtest::IsOpen(w.hwnd()); });
                    }}});
    EXPECT_TRUE(ended);
}

// ---- The selection after a Delete or a Change ----

TEST_F(MainWindowHabits, DeleteSelectsTheRowThatTookItsPlace) {
    struct Case {
        const char* name;
        std::vector<int> table;
        int sortClicks; // on the address heading: 1 up, 2 down
        int row;        // the row deleted, as shown
        int refusal;    // errno of a refused delete, 0 for none
        const char* selected;
    };
    // Sorted down, hosts 2, 4, 1, 3 show as 4, 3, 2, 1. Row 1 is host 3, and once it is gone host
    // 2 stands in row 1. Deleting the last row leaves none in its place, so the row above is
    // selected. A refused delete keeps its own row selected.
    const Case cases[] = {
        {"a row in the middle", {1, 2, 3, 4}, 0, 1, 0, "192.0.2.3"},
        {"the last row", {1, 2, 3, 4}, 0, 3, 0, "192.0.2.3"},
        {"the only row", {1}, 0, 0, 0, ""},
        {"in a view sorted down", {2, 4, 1, 3}, 2, 1, 0, "192.0.2.2"},
        {"refused", {1, 2, 3}, 0, 1, EPERM, "192.0.2.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        simstack::SetTable(HostsFrom(c.table));
        RunMainWindow(EndsWith(DID_CANCEL),
                      {FirstRefresh(),
                       {"select, Del, OK",
                        [&](MainWindow& w) {
                            for (int i = 0; i < c.sortClicks; ++i) {
                                ClickHeading(w, 0);
                            }
                            ClickRow(w, c.row);
                            // Read before the Delete, while the row is still selected; the
                            // question's text and the later look-up both need it.
                            const std::string deleted = SelectedAddress(w);
                            if (c.refusal != 0) {
                                // Set just before Del is pressed, so the request refused is the
                                // one this Delete sends.
                                simstack::FailNextRequest(tcpip::SIOCDARP, c.refusal);
                            }
                            // A refused delete shows a second box after the question, and Enter
                            // answers both.
                            const std::vector<BoxSeen> boxes =
                                BoxesAnsweredWith(Qt::Key_Return, c.refusal != 0 ? 2 : 1,
                                                  [&] { Key(w.Frame(), Qt::Key_Delete); });
                            ASSERT_FALSE(boxes.empty());
                            EXPECT_EQ(boxes[0].text.toStdString(),
                                      "Do you want to delete ARP entry " + deleted + "?");
                            // The first refresh is the one at the start, the second follows the
                            // Delete. It is waited for in the refused case too; checking sooner
                            // could read the old list.
                            ASSERT_TRUE(w.WaitForRefreshes(2));
                            ASSERT_TRUE(w.WaitForIdle());
                            EXPECT_EQ(simstack::FindEntry(deleted.c_str()).has_value(),
                                      c.refusal != 0);
                            EXPECT_EQ(SelectedAddress(w), c.selected);
                            // The program's own index must agree with the list: negative exactly
                            // when no row is expected to be selected, as after deleting the only
                            // row.
                            EXPECT_EQ(selectedIndex < 0, *c.selected == '\0');
                        }},
                       CloseWhenIdle()});
    }
}

// Del typed while the list refreshes does nothing (its button is disabled); the next
// Del asks for the row that took the deleted one's place, and nothing else is deleted.
TEST_F(MainWindowHabits, DelTypedAheadActsOnlyOnTheRowShownSelected) {
    simstack::SetTable(Hosts({1, 2, 3, 4}));
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"Del on row 1, OK, Del while held, then Del, Cancel",
          [](MainWindow& w) {
              ClickRow(w, 1);
              // Held before the Delete, so that the refresh following it stops midway and the list
              // stays busy until ReleaseDumps.
              simstack::HoldDumps();
              std::vector<BoxSeen> boxes =
                  BoxesAnsweredWith(Qt::Key_Return, 1, [&] { Key(w.Frame(), Qt::Key_Delete); });
              ASSERT_EQ(boxes.size(), 1u);
              EXPECT_EQ(boxes[0].text, "Do you want to delete ARP entry 192.0.2.2?");
              // Makes sure the refresh has really begun; otherwise the next Del could arrive
              // before it and test nothing.
              ASSERT_TRUE(simstack::WaitForHeldDump(dlgtest::WAIT_LIMIT));
              // No box is expected. Escape is the answer all the same, so that one shown by
              // mistake is not confirmed into a second delete.
              boxes = BoxesAnsweredWith(Qt::Key_Escape, 0, [&] { Key(w.Frame(), Qt::Key_Delete); });
              EXPECT_TRUE(boxes.empty()) << "a box while the list refreshed";
              simstack::ReleaseDumps();
              ASSERT_TRUE(w.WaitForIdle());
              // Host 3 now stands in row 1, so the question must name it. Escape declines, which
              // leaves the one delete and the hosts 1, 3 and 4 checked below.
              boxes = BoxesAnsweredWith(Qt::Key_Escape, 1, [&] { Key(w.Frame(), Qt::Key_Delete); });
              ASSERT_EQ(boxes.size(), 1u);
              EXPECT_EQ(boxes[0].text, "Do you want to delete ARP entry 192.0.2.3?");
              EXPECT_EQ(Deletes(), 1u);
              EXPECT_EQ(simstack::Table(), Hosts({1, 3, 4}));
          }},
         CloseWhenIdle()});
}

// A Change selects the entry as changed, wherever its new address puts it.
TEST_F(MainWindowHabits, ChangeSelectsTheChangedEntry) {
    struct Case {
        const char* name;
        const char* ip;
        const char* mac;
    };
    const Case cases[] = {
        {"a new MAC", "192.0.2.2", "0200-0000-00aa"},
        {"a new address", "192.0.2.9", "0200-0000-0002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        simstack::SetTable(Hosts({1, 2, 3}));
        RunMainWindow(EndsWith(DID_CANCEL),
                      {FirstRefresh(),
                       {"row 1, Change, OK",
                        [&](MainWindow& w) {
                            ClickRow(w, 1);
                            dlgtest::RunNextDialog(
                                IDD_ENTRY, EndsWith(DID_OK),
                                {{"the new entry",
                                  [&](HWND d) {
                                      WinSetDlgItemText(d, IDE_IPADDRESS, c.ip);
                                      const ULONG macs[] = {IDE_MAC1, IDE_MAC2, IDE_MAC3};
                                      // Here the groups are parted by hyphens, so the step is 5
                                      // while the length stays 4: "0200-0000-00aa" gives 0200,
                                      // 0000 and 00aa.
                                      for (int i = 0; i < 3; ++i) {
                                          WinSetDlgItemText(d, macs[i],
                                                            std::string(c.mac + 5 * i, 4).c_str());
                                      }
                                      ClickItem(d, DID_OK);
                                  }}},
                                [&] { ClickItem(w.hwnd(), IDB_CHANGE); });
                            // Waits for the refresh after the Change, as the selection is checked
                            // against the list read anew.
                            ASSERT_TRUE(w.WaitForRefreshes(2));
                            ASSERT_TRUE(w.WaitForIdle());
                            ASSERT_TRUE(simstack::FindEntry(c.ip).has_value());
                            EXPECT_EQ(SelectedAddress(w), c.ip);
                        }},
                       CloseWhenIdle()});
    }
}

} // namespace
