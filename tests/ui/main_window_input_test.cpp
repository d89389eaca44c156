// What the user sees is what acts: the main window driven with real mouse and key
// events through its windows (QTest's QWindow overloads, which also bring the
// context-menu event a right click makes), on the simulated stack. The selection is an
// entry, kept across refreshes and right clicks; the focus never falls to Exit; Purge
// asks whenever there are entries; the entry dialog takes only a plain dotted quad and
// refuses a paste over its limit whole; the list shows every entry, one at 0.0.0.0 too,
// which Purge deletes with the rest, and its title says when the table holds more than
// it shows.
#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/support/main_window_input.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using dlgtest::ActionNamed;
using dlgtest::AnswerWithKey;
using dlgtest::BoxesAnsweredWith;
using dlgtest::BoxSeen;
using dlgtest::ChooseFromPopup;
using dlgtest::Click;
using dlgtest::ClickItem;
using dlgtest::ClickMenuItem;
using dlgtest::ClickRow;
using dlgtest::CloseWhenIdle;
using dlgtest::EndsWith;
using dlgtest::FirstRefresh;
using dlgtest::Key;
using dlgtest::MainWindow;
using dlgtest::RunMainWindow;
using dlgtest::ShownSelection;
using dlgtest::Type;
using dlgtest::ViewWithRows;
using simstack::MakeEntry;
using namespace std::chrono_literals;

constexpr uint8_t COMPLETED = tcpip::ATF_COM;

std::vector<simstack::Entry> Hosts(std::initializer_list<int> hosts) {
    std::vector<simstack::Entry> entries;
    for (int host : hosts) {
        std::string ip = "192.0.2." + std::to_string(host);
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", host);
        entries.push_back(MakeEntry(ip.c_str(), mac, COMPLETED));
    }
    return entries;
}

std::vector<simstack::Entry> Numbered(int count) {
    std::vector<simstack::Entry> entries;
    for (int i = 0; i < count; ++i) {
        std::string ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        entries.push_back(MakeEntry(ip.c_str(), "02:00:00:00:00:01", COMPLETED));
    }
    return entries;
}

std::string DeletePrompt(const char* ip) {
    return std::string("Do you want to delete ARP entry ") + ip + "?";
}

size_t Deletes() {
    return simstack::RequestsOf(tcpip::SIOCDARP).size();
}

bool TitleLabelShows(MainWindow& w, const std::string& text) {
    for (QLabel* label : w.Frame()->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == QString::fromStdString(text)) {
            return true;
        }
    }
    return false;
}

class MainWindowInput : public ::testing::Test {
  protected:
    void SetUp() override { simstack::Reset(); }
    void TearDown() override {
        simstack::ReleaseDumps();
        dlgtest::ClosePopups();
    }
};

// ---- The selection ----

// The first row is shown selected when it arrives; a right click on another row selects
// that row before the pop-up opens, so that its Delete asks for and deletes that row.
TEST_F(MainWindowInput, RightClickSelectsTheRowThePopupActsOn) {
    simstack::SetTable(Hosts({1, 2, 3, 4, 5}));
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"the first row, selected at start",
                    [](MainWindow& w) {
                        EXPECT_EQ(ShownSelection(w), 0);
                        EXPECT_EQ(selectedIndex, 0);
                    }},
                   {"right click on row 3, Delete, OK",
                    [](MainWindow& w) {
                        std::vector<BoxSeen> boxes = BoxesAnsweredWith(Qt::Key_Return, 1, [&] {
                            ClickRow(w, 3, Qt::RightButton);
                            EXPECT_EQ(ShownSelection(w), 3);
                            ChooseFromPopup("Delete");
                        });
                        ASSERT_EQ(boxes.size(), 1u);
                        EXPECT_EQ(boxes[0].text.toStdString(), DeletePrompt("192.0.2.4"));
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        EXPECT_FALSE(simstack::FindEntry("192.0.2.4").has_value());
                        EXPECT_EQ(simstack::Table().size(), 4u);
                    }},
                   CloseWhenIdle()});
}

// A right click on empty space, the Menu key and Shift+F10 open the pop-up on the
// selection as it is.
TEST_F(MainWindowInput, PopupFromEmptySpaceOrTheKeyboardKeepsTheSelection) {
    simstack::SetTable(Hosts({1, 2, 3}));
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> open;
    };
    const Case cases[] = {
        {"right click below the rows",
         [](MainWindow& w) {
             QWidget* viewport = w.View()->viewport();
             Click(viewport, QPoint(viewport->width() / 2, viewport->height() - 3),
                   Qt::RightButton);
         }},
        {"Menu key", [](MainWindow& w) { Key(w.Frame(), Qt::Key_Menu); }},
        {"Shift+F10", [](MainWindow& w) { Key(w.Frame(), Qt::Key_F10, Qt::ShiftModifier); }},
    };
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"select row 1",
                    [](MainWindow& w) {
                        ClickRow(w, 1);
                        ASSERT_EQ(ShownSelection(w), 1);
                    }},
                   {"the pop-up three ways, Delete, Cancel",
                    [&](MainWindow& w) {
                        for (const Case& c : cases) {
                            SCOPED_TRACE(c.name);
                            std::vector<BoxSeen> boxes = BoxesAnsweredWith(Qt::Key_Escape, 1, [&] {
                                c.open(w);
                                ChooseFromPopup("Delete");
                            });
                            ASSERT_EQ(boxes.size(), 1u);
                            EXPECT_EQ(boxes[0].text.toStdString(), DeletePrompt("192.0.2.2"));
                            EXPECT_EQ(ShownSelection(w), 1);
                            EXPECT_EQ(selectedIndex, 1);
                        }
                        EXPECT_EQ(Deletes(), 0u);
                    }},
                   CloseWhenIdle()});
}

// The entry selected again after a refresh is in view, however far down the list it
// is, though the refresh emptied the list and it filled again from the top (the cursor
// put on it scrolls the view there).
TEST_F(MainWindowInput, EntrySelectedAgainIsInView) {
    simstack::SetTable(Numbered(5000));
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"the last row selected with End, Refresh",
                    [](MainWindow& w) {
                        QAbstractItemView* view = ViewWithRows(w);
                        ASSERT_NE(view, nullptr);
                        Key(w.Frame(), Qt::Key_End);
                        ASSERT_EQ(ShownSelection(w), 4999);
                        ClickItem(w.hwnd(), IDB_REFRESH);
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        QCoreApplication::processEvents();
                        ASSERT_EQ(ShownSelection(w), 4999);
                        const QRect row = view->visualRect(view->model()->index(4999, 0));
                        EXPECT_TRUE(view->viewport()->rect().contains(row.center()))
                            << "row at y " << row.center().y() << ", viewport height "
                            << view->viewport()->height();
                    }},
                   CloseWhenIdle()});
}

// Across a refresh the same entry (address and interface) is selected again wherever
// it now stands, and Delete, Change and Enter act on it; when it is gone nothing is
// selected, and they do nothing until the user selects a row.
TEST_F(MainWindowInput, RefreshSelectsTheSameEntryAgainOrNone) {
    const uint32_t eth0 = simstack::AddInterface("eth0", "192.0.2.1/24");
    const uint32_t eth1 = simstack::AddInterface("eth1", "198.51.100.1/24");
    auto on = [](const char* ip, uint32_t key) {
        return MakeEntry(ip, "02:00:00:00:00:07", COMPLETED, 0, key);
    };
    const std::vector<simstack::Entry> before = {on("192.0.2.1", eth0), on("192.0.2.2", eth0),
                                                 on("192.0.2.3", eth0), on("192.0.2.4", eth0),
                                                 on("192.0.2.5", eth0)};
    struct Case {
        const char* name;
        std::vector<simstack::Entry> after;
        int selected; // the row selected after the refresh, -1 for none
        const char* prompt;
    };
    const Case cases[] = {
        {"an entry before it removed",
         {before[0], before[2], before[3], before[4]},
         1,
         "192.0.2.3"},
        {"an entry added before it",
         {on("192.0.2.9", eth0), before[0], before[1], before[2], before[3], before[4]},
         3,
         "192.0.2.3"},
        {"the entry itself removed", {before[0], before[1], before[3], before[4]}, -1, nullptr},
        {"its address now on another interface",
         {before[0], before[1], on("192.0.2.3", eth1), before[3]},
         -1,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::SetTable(before);
        RunMainWindow(
            EndsWith(DID_CANCEL),
            {FirstRefresh(),
             {"select row 2 (192.0.2.3), the stack changes, Refresh",
              [&](MainWindow& w) {
                  ClickRow(w, 2);
                  ASSERT_EQ(selectedIndex, 2);
                  simstack::SetTable(c.after);
                  ClickItem(w.hwnd(), IDB_REFRESH);
                  ASSERT_TRUE(w.WaitForRefreshes(2));
                  EXPECT_EQ(ShownSelection(w), c.selected);
                  EXPECT_EQ(selectedIndex, c.selected < 0 ? NO_SELECTION : c.selected);
              }},
             {"Enter, Delete and Change",
              [&](MainWindow& w) {
                  simstack::ClearCalls();
                  // Enter first: the refresh has left the focus in the list.
                  for (auto open : std::vector<std::function<void()>>{
                           [&] { Key(w.Frame(), Qt::Key_Return); },
                           [&] { ClickItem(w.hwnd(), IDB_CHANGE); }}) {
                      if (c.prompt != nullptr) {
                          bool shown = false;
                          dlgtest::RunNextDialog(
                              IDD_ENTRY, EndsWith(DID_CANCEL),
                              {{"the entry shown",
                                [&](HWND d) {
                                    shown = true;
                                    EXPECT_EQ(dlgtest::ItemText(d, IDE_IPADDRESS).toStdString(),
                                              c.prompt);
                                    ClickItem(d, DID_CANCEL);
                                }}},
                              open);
                          EXPECT_TRUE(shown);
                          ASSERT_TRUE(w.WaitForIdle());
                      } else {
                          EXPECT_EQ(dlgtest::DialogsOpenedBy(open), 0);
                          EXPECT_EQ(simstack::CallCount(), 0u) << "no request, no refresh";
                      }
                  }
                  const size_t boxes = c.prompt != nullptr ? 1 : 0;
                  std::vector<BoxSeen> seen = BoxesAnsweredWith(
                      Qt::Key_Escape, boxes, [&] { ClickItem(w.hwnd(), IDB_DELETE); });
                  ASSERT_EQ(seen.size(), boxes);
                  if (c.prompt != nullptr) {
                      EXPECT_EQ(seen[0].text.toStdString(), DeletePrompt(c.prompt));
                  }
                  EXPECT_EQ(Deletes(), 0u);
              }},
             {"a row selected again acts",
              [&](MainWindow& w) {
                  ASSERT_TRUE(w.WaitForIdle());
                  ClickRow(w, 0);
                  std::vector<BoxSeen> seen = BoxesAnsweredWith(
                      Qt::Key_Escape, 1, [&] { ClickItem(w.hwnd(), IDB_DELETE); });
                  ASSERT_EQ(seen.size(), 1u);
                  EXPECT_EQ(seen[0].text.toStdString(),
                            DeletePrompt(tcpip::inet_ntoa({c.after[0].ipAddress})));
              }},
             CloseWhenIdle()});
    }
}

// Purge asks whenever the list holds entries, also when the selection went with a
// refresh that shrank the list below it.
TEST_F(MainWindowInput, PurgeAsksWhateverTheSelection) {
    simstack::SetTable(Hosts({1, 2, 3, 4, 5}));
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"select row 4, the list shrinks to two",
                    [](MainWindow& w) {
                        ClickRow(w, 4);
                        simstack::SetTable(Hosts({1, 2}));
                        ClickItem(w.hwnd(), IDB_REFRESH);
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        ASSERT_EQ(ShownSelection(w), -1);
                    }},
                   {"Purge, OK",
                    [](MainWindow& w) {
                        simstack::ClearCalls();
                        std::vector<BoxSeen> boxes = BoxesAnsweredWith(
                            Qt::Key_Return, 1, [&] { ClickItem(w.hwnd(), IDB_PURGE); });
                        ASSERT_EQ(boxes.size(), 1u);
                        EXPECT_EQ(boxes[0].text, "Do you want to clear ARP cache?");
                        EXPECT_EQ(Deletes(), 2u);
                        ASSERT_TRUE(w.WaitForRefreshes(3));
                        EXPECT_TRUE(simstack::Table().empty());
                        EXPECT_EQ(w.RowCount(), 0u);
                    }},
                   CloseWhenIdle()});
}

// ---- The focus ----

// However a refresh comes (a button, a confirmed box, a closed dialog, a refusal's box
// shown during it), the focus it takes from a disabled button goes to the list, and a
// Space typed afterwards never presses Exit.
TEST_F(MainWindowInput, FocusOfADisabledButtonGoesToTheList) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> act;
    };
    auto confirmed = [](ULONG button, size_t boxes) {
        return [button, boxes](MainWindow& w) {
            std::vector<BoxSeen> seen = BoxesAnsweredWith(
                Qt::Key_Return, boxes, [&] { ClickItem(w.hwnd(), button); },
                [&](QMessageBox* box) {
                    // A refusal's box stays until the refresh behind it has begun.
                    if (box->icon() == QMessageBox::Critical) {
                        EXPECT_TRUE(
                            dlgtest::WaitUntil([&] { return w.CountOf(WM_REFRESH_REQUEST) >= 1; }));
                        dlgtest::Pump(20ms);
                    }
                });
            EXPECT_EQ(seen.size(), boxes);
        };
    };
    auto entryDialog = [](ULONG button, const char* typed) {
        return [button, typed](MainWindow& w) {
            dlgtest::RunNextDialog(IDD_ENTRY, EndsWith(DID_OK),
                                   {{"type, OK",
                                     [typed](HWND d) {
                                         Type(dlgtest::Widget(d), typed);
                                         ClickItem(d, DID_OK);
                                     }}},
                                   [&] { ClickItem(w.hwnd(), button); });
        };
    };
    const Case cases[] = {
        {"Refresh", [](MainWindow& w) { ClickItem(w.hwnd(), IDB_REFRESH); }},
        {"Delete, OK", confirmed(IDB_DELETE, 1)},
        {"Purge, OK", confirmed(IDB_PURGE, 1)},
        {"Delete refused, its box",
         [&](MainWindow& w) {
             simstack::FailNextRequest(tcpip::SIOCDARP, EPERM);
             confirmed(IDB_DELETE, 2)(w);
         }},
        {"Add, OK", entryDialog(IDB_ADD, "192.0.2.77\t02000000004d")},
        {"Change, OK", entryDialog(IDB_CHANGE, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        simstack::SetTable(Hosts({1, 2, 3}));
        RunMainWindow(EndsWith(DID_CANCEL),
                      {FirstRefresh(),
                       {c.name, [&c](MainWindow& w) { c.act(w); }},
                       {"once the refresh has ended, Space",
                        [](MainWindow& w) {
                            ASSERT_TRUE(w.WaitForRefreshes(2));
                            // The control the window gives the focus
                            // to, also while a box above it is
                            // closing, and once it is active again,
                            // as a window manager makes it.
                            EXPECT_EQ(w.Frame()->focusWidget(), w.View());
                            w.Frame()->activateWindow();
                            ASSERT_TRUE(
                                dlgtest::WaitUntil([&w] { return w.Frame()->isActiveWindow(); }));
                            EXPECT_EQ(dlgtest::FocusedId(), IDC_CONTAINER);
                            Key(w.Frame(), Qt::Key_Space);
                            dlgtest::Pump(100ms);
                            ASSERT_TRUE(dlgtest::IsOpen(w.hwnd())) << "Space pressed Exit";
                            EXPECT_EQ(dlgtest::FocusedId(), IDC_CONTAINER);
                        }},
                       CloseWhenIdle()});
    }
}

// ---- The entry dialog, opened from the main window ----

// Only a plain dotted quad is an address: any other text keeps the dialog open with the
// focus in the IP field and sends nothing, where inet_addr would have added another
// address than the one typed.
TEST_F(MainWindowInput, IpFieldTakesOnlyAPlainDottedQuad) {
    struct Case {
        const char* typed;
        bool valid;
    };
    const Case cases[] = {
        {"192.0.2.051", false}, // octal: 192.0.2.41
        {"10.1.515", false},    // 10.1.2.3
        {"10.65536", false},    // 10.1.0.0
        {"0x0a.0.0.1", false},  // 10.0.0.1
        {"192.0.2.5 ", false},  // trailing white space
        {"0.0.0.0", false},     {"255.255.255.255", false}, {"192.0.2.51", true},
    };
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"Add, each text typed",
          [&](MainWindow& w) {
              size_t refreshes = 1;
              for (const Case& c : cases) {
                  SCOPED_TRACE(c.typed);
                  simstack::ClearCalls();
                  dlgtest::Script script = {{"type, OK", [&c](HWND d) {
                                                 Type(dlgtest::Widget(d), c.typed);
                                                 if (std::strlen(c.typed) < 15) {
                                                     Key(dlgtest::Widget(d), Qt::Key_Tab);
                                                 }
                                                 Type(dlgtest::Widget(d), "02000000000a");
                                                 ClickItem(d, DID_OK);
                                             }}};
                  if (!c.valid) {
                      // OK moves the focus back to the field at fault.
                      script.push_back(dlgtest::Until("the focus in the IP field", [] {
                          return dlgtest::FocusedId() == IDE_IPADDRESS;
                      }));
                      script.push_back({"still open, nothing sent, Cancel", [&c](HWND d) {
                                            ASSERT_TRUE(dlgtest::IsOpen(d));
                                            EXPECT_EQ(dlgtest::ItemText(d, IDE_IPADDRESS), c.typed);
                                            EXPECT_TRUE(
                                                simstack::RequestsOf(tcpip::SIOCSARP).empty());
                                            ClickItem(d, DID_CANCEL);
                                        }});
                  }
                  dlgtest::RunNextDialog(IDD_ENTRY, EndsWith(c.valid ? DID_OK : DID_CANCEL), script,
                                         [&] { ClickItem(w.hwnd(), IDB_ADD); });
                  ASSERT_TRUE(w.WaitForRefreshes(++refreshes));
              }
              EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{MakeEntry(
                                               "192.0.2.51", "02:00:00:00:00:0a", COMPLETED)});
          }},
         CloseWhenIdle()});
}

// A paste longer than the IP field's limit is refused whole, whichever way it comes,
// and the field keeps what it held: cut to 15 characters, this one would be another
// valid address. One that fits is taken.
TEST_F(MainWindowInput, PasteOverTheLimitIsRefusedWhole) {
    const QString tooLong = "192.168.100.2000"; // its first 15: 192.168.100.200
    struct Case {
        const char* name;
        std::function<bool(QLineEdit*)> paste; // false: not offered by this platform
    };
    auto contextMenuPaste = [](QLineEdit* field) {
        Click(field, field->rect().center(), Qt::RightButton);
        QMenu* menu = dlgtest::WaitForPopup();
        EXPECT_NE(menu, nullptr) << "no context menu";
        if (menu == nullptr) {
            return true;
        }
        QAction* paste = ActionNamed(menu, "Paste");
        EXPECT_NE(paste, nullptr);
        if (paste != nullptr) {
            ClickMenuItem(menu, paste);
        }
        dlgtest::ClosePopups();
        return true;
    };
    const Case cases[] = {
        {"Ctrl+V",
         [](QLineEdit* field) {
             Key(field, Qt::Key_V, Qt::ControlModifier);
             return true;
         }},
        {"Shift+Insert",
         [](QLineEdit* field) {
             Key(field, Qt::Key_Insert, Qt::ShiftModifier);
             return true;
         }},
        {"the field's context menu", contextMenuPaste},
        {"middle click",
         [](QLineEdit* field) {
             if (!QGuiApplication::clipboard()->supportsSelection()) {
                 return false;
             }
             Click(field, field->rect().center(), Qt::MiddleButton);
             return true;
         }},
        // Drag and drop as the window system hands it to the field.
        {"drop",
         [](QLineEdit* field) {
             QMimeData data;
             data.setText(QGuiApplication::clipboard()->text());
             QPoint at = field->rect().center();
             QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(field, &enter);
             QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(field, &move);
             QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(field, &drop);
             return true;
         }},
    };
    RunMainWindow(
        EndsWith(DID_CANCEL),
        {FirstRefresh(),
         {"Add, paste each way",
          [&](MainWindow& w) {
              dlgtest::RunNextDialog(
                  IDD_ENTRY, EndsWith(DID_CANCEL),
                  {{"paste into field 202",
                    [&](HWND d) {
                        auto* field = qobject_cast<QLineEdit*>(dlgtest::Widget(d, IDE_IPADDRESS));
                        ASSERT_NE(field, nullptr);
                        for (const char* held : {"", "10.0.0"}) {
                            for (const Case& c : cases) {
                                SCOPED_TRACE(std::string(c.name) + ", field holding '" + held +
                                             "'");
                                WinSetDlgItemText(d, IDE_IPADDRESS, held);
                                field->setFocus();
                                field->end(false);
                                QGuiApplication::clipboard()->setText(tooLong);
                                if (QGuiApplication::clipboard()->supportsSelection()) {
                                    QGuiApplication::clipboard()->setText(tooLong,
                                                                          QClipboard::Selection);
                                }
                                if (!c.paste(field)) {
                                    std::printf("%s: not offered by this platform\n", c.name);
                                    continue;
                                }
                                dlgtest::Pump(20ms);
                                EXPECT_EQ(dlgtest::ItemText(d, IDE_IPADDRESS).toStdString(), held);
                            }
                        }
                        // One that fits goes in, the same ways.
                        for (const Case& c : cases) {
                            SCOPED_TRACE(std::string(c.name) + ", a text that fits");
                            WinSetDlgItemText(d, IDE_IPADDRESS, "");
                            field->setFocus();
                            QGuiApplication::clipboard()->setText("192.0.2.7");
                            if (QGuiApplication::clipboard()->supportsSelection()) {
                                QGuiApplication::clipboard()->setText("192.0.2.7",
                                                                      QClipboard::Selection);
                            }
                            if (c.paste(field)) {
                                dlgtest::Pump(20ms);
                                EXPECT_EQ(dlgtest::ItemText(d, IDE_IPADDRESS), "192.0.2.7");
                            }
                        }
                        ClickItem(d, DID_CANCEL);
                    }}},
                  [&] { ClickItem(w.hwnd(), IDB_ADD); });
              ASSERT_TRUE(w.WaitForRefreshes(2));
          }},
         CloseWhenIdle()});
}

// ---- The whole table ----

// An entry at 0.0.0.0 is listed, in the stack's order, hides nothing behind it, and
// goes with a Purge: nothing the stack holds is out of the user's reach.
TEST_F(MainWindowInput, EntryAtTheZeroAddressIsListedAndPurged) {
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"the stack gains 0.0.0.0 among others; Refresh",
                    [](MainWindow& w) {
                        std::vector<simstack::Entry> table = Hosts({1, 2, 3});
                        table.push_back(MakeEntry("0.0.0.0", "02:00:00:00:00:99", COMPLETED));
                        for (const simstack::Entry& e : Hosts({4, 5, 6})) {
                            table.push_back(e);
                        }
                        simstack::SetTable(table);
                        ClickItem(w.hwnd(), IDB_REFRESH);
                        ASSERT_TRUE(w.WaitForRefreshes(2));
                        ASSERT_EQ(w.RowCount(), 7u);
                        ASSERT_NE(ViewWithRows(w), nullptr);
                        const char* shown[] = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "0.0.0.0",
                                               "192.0.2.4", "192.0.2.5", "192.0.2.6"};
                        for (int row = 0; row < 7; ++row) {
                            EXPECT_EQ(w.CellText(row, 0).toStdString(), shown[row]);
                        }
                        EXPECT_EQ(w.Title(), "ARP cache");
                    }},
                   {"Purge, OK",
                    [](MainWindow& w) {
                        std::vector<BoxSeen> boxes = BoxesAnsweredWith(
                            Qt::Key_Return, 1, [&] { ClickItem(w.hwnd(), IDB_PURGE); });
                        ASSERT_EQ(boxes.size(), 1u);
                        ASSERT_TRUE(w.WaitForRefreshes(3));
                        EXPECT_EQ(Deletes(), 7u);
                        EXPECT_TRUE(simstack::Table().empty());
                        EXPECT_EQ(w.RowCount(), 0u);
                    }},
                   CloseWhenIdle()});
}

// A table of more than 10240 entries shows its first 10240, and the title says so until
// the table fits again; a failed dump's title still says why.
TEST_F(MainWindowInput, TitleSaysWhenTheTableHoldsMoreThanTheListShows) {
    struct Case {
        const char* name;
        int entries;
        int failure; // errno value of a failed dump
        const char* title;
        ULONG rows;
    };
    const std::string unreadable =
        std::string("ARP cache (could not be read: ") + std::strerror(EIO) + ")";
    const Case cases[] = {
        {"10290 entries", 10290, 0, "ARP cache (first 10240 of 10290 entries)", 10240},
        {"10240 entries", 10240, 0, "ARP cache", 10240},
        {"10241 entries", 10241, 0, "ARP cache (first 10240 of 10241 entries)", 10240},
        {"a failed dump", 10241, EIO, unreadable.c_str(), 0},
        {"10300 entries again", 10300, 0, "ARP cache (first 10240 of 10300 entries)", 10240},
        {"3 entries", 3, 0, "ARP cache", 3},
    };
    simstack::SetTable(Numbered(10290));
    RunMainWindow(EndsWith(DID_CANCEL),
                  {FirstRefresh(),
                   {"one refresh per table",
                    [&](MainWindow& w) {
                        size_t refreshes = 1;
                        for (const Case& c : cases) {
                            SCOPED_TRACE(c.name);
                            if (refreshes > 1) {
                                simstack::SetTable(Numbered(c.entries));
                                if (c.failure != 0) {
                                    simstack::FailNextRequest(tcpip::ARP_TABLE_QUERY, c.failure);
                                }
                                ClickItem(w.hwnd(), IDB_REFRESH);
                            }
                            ASSERT_TRUE(w.WaitForRefreshes(refreshes++));
                            EXPECT_EQ(w.Title(), c.title);
                            EXPECT_TRUE(
                                dlgtest::WaitUntil([&] { return TitleLabelShows(w, c.title); }));
                            EXPECT_EQ(w.RowCount(), c.rows);
                        }
                    }},
                   CloseWhenIdle()});
}

} // namespace
