// The main window as the program runs it, on the simulated stack: start-up and the
// refresh protocol, the rows of the details view, the selection, the command and
// notification tables, Delete and Purge with their guards, prompts and error boxes.
#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/ui/ui_fixture.h"
#include "worker/refresh_worker.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using simstack::Call;
using uitest::BoxSeen;
using uitest::MainWindowRun;
using uitest::RunMainWindow;
using namespace std::chrono_literals;

constexpr ULONG ACTION_BUTTONS[] = {IDB_PURGE, IDB_ADD, IDB_DELETE, IDB_CHANGE, IDB_REFRESH};
constexpr uint8_t COMPLETED = tcpip::ATF_COM;

std::vector<simstack::Entry> Entries(int count, int firstHost = 1) {
    std::vector<simstack::Entry> entries;
    for (int i = 0; i < count; ++i) {
        std::string ip = "10.0." + std::to_string((firstHost + i) / 256) + "." +
                         std::to_string((firstHost + i) % 256);
        char mac[18];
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

uint32_t RequestAddress(const simstack::CallRecord& call) {
    uint32_t address = 0;
    if (call.bytes.size() >= 8) {
        std::memcpy(&address, call.bytes.data() + 4, sizeof address);
    }
    return address;
}

size_t Dumps() {
    return simstack::CallsOf(Call::Os2Ioctl).size();
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        simstack::Reset();
        selectedIndex = 0;
    }
    void TearDown() override { simstack::ReleaseDumps(); }
};

// ---- Start-up and the refresh protocol ----

TEST_F(MainWindowTest, FirstRefreshRunsWithoutRequestAndEnablesButtonsAtItsEnd) {
    simstack::SetTable(THREE);
    simstack::HoldDumps();
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(simstack::WaitForHeldDump(uitest::WAIT_LIMIT));
        for (ULONG id : ACTION_BUTTONS) {
            EXPECT_FALSE(run.Enabled(id)) << id;
        }
        EXPECT_TRUE(run.Enabled(IDB_EXIT));
        EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 0u);
        EXPECT_NE(uitest::RefreshPostCount(), 0u);

        simstack::ReleaseDumps();
        ASSERT_TRUE(run.WaitForRefreshes(1));
        for (ULONG id : ACTION_BUTTONS) {
            EXPECT_TRUE(run.Enabled(id)) << id;
        }
        EXPECT_EQ(run.RowCount(), 3u);
        EXPECT_EQ(Dumps(), 1u);
    });
}

TEST_F(MainWindowTest, EntryIndicesAreGaplessAndMatchEntryCountAtDone) {
    simstack::SetTable(Entries(300));
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        run.Command(IDB_REFRESH);
        ASSERT_TRUE(run.WaitForRefreshes(2));

        // Between two WM_REFRESH_DONE: 0, 1, 2, ... and as many as entryCount then.
        ULONG next = 0;
        int refreshes = 0;
        for (const uitest::Handled& h : run.Log()) {
            if (h.msg == WM_ENTRY_READY) {
                EXPECT_EQ(LONGFROMMP(h.mp1), next);
                EXPECT_EQ(h.mp2, 0u);
                ++next;
            } else if (h.msg == WM_REFRESH_DONE) {
                EXPECT_EQ(static_cast<int32_t>(next), h.entryCount);
                EXPECT_EQ(h.mp1, 0u);
                EXPECT_EQ(h.mp2, 0u);
                next = 0;
                ++refreshes;
            }
        }
        EXPECT_EQ(refreshes, 2);
        EXPECT_EQ(run.RowCount(), 300u);
    });
}

TEST_F(MainWindowTest, RequestWhilePendingAddsNoRefreshButOneAfterTheResetDoes) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        simstack::HoldDumps();
        run.Command(IDB_REFRESH);
        // Disabled at once, before the worker has even woken.
        for (ULONG id : ACTION_BUTTONS) {
            EXPECT_FALSE(run.Enabled(id)) << id;
        }
        EXPECT_TRUE(run.Enabled(IDB_EXIT));
        ASSERT_TRUE(simstack::WaitForHeldDump(uitest::WAIT_LIMIT));
        run.Send(WM_REFRESH_REQUEST, MPVOID, MPVOID);
        simstack::ReleaseDumps();
        ASSERT_TRUE(run.WaitForRefreshes(2));
        uitest::Pump(200ms);
        EXPECT_EQ(run.CountOf(WM_REFRESH_DONE), 2u);
        EXPECT_EQ(Dumps(), 2u);

        run.Send(WM_REFRESH_REQUEST, MPVOID, MPVOID);
        ASSERT_TRUE(run.WaitForRefreshes(3));
        EXPECT_EQ(Dumps(), 3u);
    });
}

TEST_F(MainWindowTest, EmptyTableEmptiesTheViewAndStillEndsTheRefresh) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        ASSERT_EQ(run.RowCount(), 3u);
        simstack::SetTable({});
        size_t before = run.CountOf(WM_ENTRY_READY);
        run.Command(IDB_REFRESH);
        ASSERT_TRUE(run.WaitForRefreshes(2));
        EXPECT_EQ(run.RowCount(), 0u);
        EXPECT_EQ(run.CountOf(WM_ENTRY_READY), before);
        EXPECT_EQ(run.Title(), "ARP cache");
        EXPECT_TRUE(run.Enabled(IDB_PURGE));
    });
}

// ---- The details view ----

TEST_F(MainWindowTest, ViewShowsSixColumnsOfTheSnapshotInTableOrder) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        QAbstractItemView* view = run.View();
        ASSERT_NE(view, nullptr);
        QAbstractItemModel* model = view->model();
        ASSERT_EQ(model->columnCount(), 6);
        const char* headings[] = {"IP address", "MAC address", "Completed",
                                  "Permanent",  "Public",      "Last used"};
        for (int c = 0; c < 6; ++c) {
            EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                      headings[c]);
        }
        EXPECT_EQ(run.Title(), "ARP cache");

        const char* rows[3][6] = {
            {"192.0.2.1", "0200-0000-0001", "Y", "", "", "0"},
            {"192.0.2.5", "0200-0000-0005", "Y", "Y", "", "0"},
            {"198.51.100.9", "0200-0000-0009", "Y", "", "Y", "0"},
        };
        ASSERT_TRUE(uitest::WaitUntil([&] { return model->rowCount() == 3; }));
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 6; ++c) {
                EXPECT_EQ(run.CellText(r, c), rows[r][c]) << "row " << r << " column " << c;
            }
        }
    });
}

TEST_F(MainWindowTest, SecondRefreshReplacesTheRows) {
    simstack::SetTable(Entries(40));
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        ASSERT_EQ(run.RowCount(), 40u);
        simstack::SetTable(Entries(7, 100));
        run.Command(IDB_REFRESH);
        ASSERT_TRUE(run.WaitForRefreshes(2));
        EXPECT_EQ(run.RowCount(), 7u);
        QAbstractItemModel* model = run.View()->model();
        ASSERT_TRUE(uitest::WaitUntil([&] { return model->rowCount() == 7; }));
        EXPECT_EQ(run.CellText(0, 0), "10.0.0.100");
        EXPECT_EQ(run.CellText(6, 0), "10.0.0.106");
        EXPECT_EQ(run.CellText(6, 1), "0200-0000-0006");
    });
}

TEST_F(MainWindowTest, DumpErrorShowsInTheTitleUntilTheNextGoodRefresh) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        auto titleLabelShows = [](const std::string& text) {
            for (QLabel* label : QApplication::activeModalWidget()->findChildren<QLabel*>()) {
                if (label->isVisible() && label->text() == QString::fromStdString(text)) {
                    return true;
                }
            }
            return false;
        };
        const std::string failed =
            std::string("ARP cache (could not be read: ") + std::strerror(EIO) + ")";

        simstack::FailNextRequest(tcpip::ARP_TABLE_QUERY, EIO);
        run.Command(IDB_REFRESH);
        ASSERT_TRUE(run.WaitForRefreshes(2));
        EXPECT_EQ(run.Title(), failed);
        EXPECT_TRUE(uitest::WaitUntil([&] { return titleLabelShows(failed); }));
        EXPECT_EQ(run.RowCount(), 0u);

        simstack::FailNext(Call::Socket, EMFILE);
        run.Command(IDB_REFRESH);
        ASSERT_TRUE(run.WaitForRefreshes(3));
        EXPECT_EQ(run.Title(),
                  std::string("ARP cache (could not be read: ") + std::strerror(EMFILE) + ")");

        run.Command(IDB_REFRESH);
        ASSERT_TRUE(run.WaitForRefreshes(4));
        EXPECT_EQ(run.Title(), "ARP cache");
        EXPECT_TRUE(uitest::WaitUntil([&] { return titleLabelShows("ARP cache"); }));
        EXPECT_EQ(run.RowCount(), 3u);
    });
}

// ---- The selection and the notification table ----

TEST_F(MainWindowTest, EmphasisTakesTheIndexFromTheIconTextOnlyForTheSelectedBit) {
    struct Case {
        USHORT controlId;
        ULONG mask;
        const char* iconText;
        int32_t expected;
    };
    const Case cases[] = {
        {IDC_CONTAINER, CRA_SELECTED, "7", 7}, {0, CRA_SELECTED | CRA_CURSORED, " \t+12", 12},
        {999, CRA_SELECTED, "3x", 3},          {IDC_CONTAINER, CRA_SELECTED, "", 0},
        {IDC_CONTAINER, CRA_CURSORED, "9", 0}, // no selected bit: unchanged
        {IDC_CONTAINER, CRA_INUSE, "9", 0},
    };
    RunMainWindow([&](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        for (const Case& c : cases) {
            selectedIndex = 0;
            char text[INDEX_TEXT_WIDTH] = {};
            std::snprintf(text, sizeof text, "%s", c.iconText);
            RECORDCORE record = {};
            record.pszIcon = text;
            NOTIFYRECORDEMPHASIS note = {WinWindowFromID(run.hwnd(), IDC_CONTAINER), &record,
                                         c.mask};
            run.Notify(c.controlId, CN_EMPHASIS, &note);
            EXPECT_EQ(selectedIndex, c.expected) << "icon text '" << c.iconText << "'";
        }
    });
}

TEST_F(MainWindowTest, SelectingARowInTheViewSelectsItsEntry) {
    simstack::SetTable(Entries(20));
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        QAbstractItemView* view = run.View();
        ASSERT_TRUE(uitest::WaitUntil([&] { return view->model()->rowCount() == 20; }));
        view->selectionModel()->select(view->model()->index(12, 0),
                                       QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
        EXPECT_EQ(selectedIndex, 12);
        view->selectionModel()->select(view->model()->index(3, 0),
                                       QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
        EXPECT_EQ(selectedIndex, 3);
    });
}

TEST_F(MainWindowTest, EnterDeletesWhateverControlSendsItButNotDuringARefresh) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        selectedIndex = 1;
        NOTIFYRECORDENTER note = {WinWindowFromID(run.hwnd(), IDC_CONTAINER), TRUE, nullptr};
        for (USHORT id : {static_cast<USHORT>(IDC_CONTAINER), USHORT{0}, USHORT{4711}}) {
            std::vector<BoxSeen> boxes =
                uitest::AnswerBoxes(QMessageBox::Cancel, [&] { run.Notify(id, CN_ENTER, &note); });
            ASSERT_EQ(boxes.size(), 1u) << "control id " << id;
            EXPECT_EQ(boxes[0].text, "Do you want to delete ARP entry 192.0.2.5?");
        }

        // Mid-refresh: entries are being formatted again while the dump is held.
        simstack::HoldDumps();
        run.Command(IDB_REFRESH);
        ASSERT_TRUE(simstack::WaitForHeldDump(uitest::WAIT_LIMIT));
        entryCount.store(3);
        std::vector<BoxSeen> boxes = uitest::AnswerBoxes(QMessageBox::Ok, [&] {
            run.Notify(IDC_CONTAINER, CN_ENTER, &note);
            uitest::Pump(100ms);
        });
        EXPECT_TRUE(boxes.empty());
        simstack::ReleaseDumps();
        ASSERT_TRUE(run.WaitForRefreshes(2));
        EXPECT_TRUE(simstack::RequestsOf(tcpip::SIOCDARP).empty());
        EXPECT_TRUE(simstack::FindEntry("192.0.2.5").has_value());
    });
}

TEST_F(MainWindowTest, ContextMenuOpensThePopupWhateverControlAndAnswersOne) {
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        for (USHORT id : {static_cast<USHORT>(IDC_CONTAINER), USHORT{77}}) {
            EXPECT_EQ(run.Notify(id, CN_CONTEXTMENU, nullptr), 1u) << id;
            QWidget* popup = nullptr;
            EXPECT_TRUE(uitest::WaitUntil([&] {
                popup = QApplication::activePopupWidget();
                return popup != nullptr;
            }));
            if (popup != nullptr) {
                popup->close();
            }
            uitest::Pump(20ms);
        }
    });
}

// ---- The command table ----

TEST_F(MainWindowTest, ExitCloseAndEscapeEachEndTheWindow) {
    struct Case {
        const char* name;
        ULONG msg;
        MPARAM mp1;
        ULONG result;
    };
    const Case cases[] = {
        {"Exit button", WM_COMMAND, MPFROM2SHORT(IDB_EXIT, 0), IDB_EXIT},
        {"frame Close", WM_CLOSE, MPVOID, DID_CANCEL},
        {"Escape's cancel command", WM_COMMAND, MPFROM2SHORT(DID_CANCEL, 0), DID_CANCEL},
    };
    for (const Case& c : cases) {
        bool ended = false;
        ULONG result = RunMainWindow([&](MainWindowRun& run) {
            ASSERT_TRUE(run.WaitForRefreshes(1));
            QWidget* window = run.View()->window();
            run.Send(c.msg, c.mp1, MPVOID);
            // An ended dialog is hidden at once and destroyed when its loop returns.
            ended = !window->isVisible();
        });
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST_F(MainWindowTest, AddAndChangeRefreshHoweverTheirDialogEndsAboutNever) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        // Whatever dialog opens is closed from its frame, as the user's Close would.
        QWidget* mainWidget = run.View()->window();
        auto closeNextDialog = [mainWidget] {
            auto* timer = new QTimer;
            QObject::connect(timer, &QTimer::timeout, [timer, mainWidget] {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal != nullptr && modal != mainWidget) {
                    modal->close();
                    timer->deleteLater();
                }
            });
            timer->start(5);
        };
        struct Case {
            USHORT id;
            size_t requests;
        };
        const Case cases[] = {{IDB_ADD, 1},    {IDM_ADD, 1},    {IDP_ADD, 1},  {IDB_CHANGE, 1},
                              {IDM_CHANGE, 1}, {IDP_CHANGE, 1}, {IDM_ABOUT, 0}};
        size_t refreshes = 1;
        for (const Case& c : cases) {
            size_t before = run.CountOf(WM_REFRESH_REQUEST);
            closeNextDialog();
            EXPECT_EQ(run.Command(c.id), 0u) << c.id;
            refreshes += c.requests;
            ASSERT_TRUE(run.WaitForRefreshes(refreshes)) << c.id;
            EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST) - before, c.requests) << c.id;
        }
    });
}

TEST_F(MainWindowTest, ChangeDoesNothingUnlessTheSelectionIsBelowEntryCount) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        for (int32_t index : {3, 40}) {
            selectedIndex = index;
            bool dialogOpened = false;
            QWidget* mainWidget = run.View()->window();
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal != nullptr && modal != mainWidget) {
                    dialogOpened = true;
                    modal->close();
                }
            });
            watch.start(5);
            EXPECT_EQ(run.Command(IDB_CHANGE), 0u);
            uitest::Pump(100ms);
            EXPECT_FALSE(dialogOpened) << index;
            EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 0u) << index;
        }
    });
}

// ---- Delete and Purge ----

TEST_F(MainWindowTest, DeleteAndPurgeDoNothingWithoutAnEntryAtTheSelection) {
    struct Case {
        const char* name;
        int tableSize;
        int32_t selection;
        USHORT command;
    };
    const Case cases[] = {
        {"Delete, empty list", 0, 0, IDB_DELETE},
        {"Purge, empty list", 0, 0, IDB_PURGE},
        {"Delete, selection past the end", 3, 3, IDM_DELETE},
        {"Purge, selection past the end", 3, 8, IDP_PURGE},
    };
    for (const Case& c : cases) {
        simstack::Reset();
        simstack::SetTable(Entries(c.tableSize));
        RunMainWindow([&](MainWindowRun& run) {
            ASSERT_TRUE(run.WaitForRefreshes(1));
            selectedIndex = c.selection;
            simstack::ClearCalls();
            std::vector<BoxSeen> boxes = uitest::AnswerBoxes(QMessageBox::Ok, [&] {
                EXPECT_EQ(run.Command(c.command), 0u);
                uitest::Pump(100ms);
            });
            EXPECT_TRUE(boxes.empty()) << c.name;
            EXPECT_EQ(simstack::CallCount(), 0u) << c.name;
            EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 0u) << c.name;
        });
    }
}

TEST_F(MainWindowTest, CancelSendsNothingAndRequestsNoRefresh) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        selectedIndex = 1;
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
        for (const Case& c : cases) {
            simstack::ClearCalls();
            std::vector<BoxSeen> boxes = uitest::AnswerBoxes(QMessageBox::Cancel, [&] {
                run.Command(c.command);
                uitest::Pump(100ms);
            });
            ASSERT_EQ(boxes.size(), 1u) << c.command;
            EXPECT_EQ(boxes[0].caption, "Tavnik 1.0");
            EXPECT_EQ(boxes[0].text, c.prompt);
            EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
            EXPECT_TRUE(boxes[0].hasCancel);
            EXPECT_EQ(simstack::CallCount(), 0u) << c.command;
            EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 0u) << c.command;
        }
        EXPECT_EQ(simstack::Table().size(), 3u);
    });
}

TEST_F(MainWindowTest, DeleteSendsOneRequestForTheSelectedEntryThenRefreshes) {
    for (USHORT command : {IDB_DELETE, IDM_DELETE, IDP_DELETE}) {
        simstack::Reset();
        simstack::SetTable(THREE);
        RunMainWindow([&](MainWindowRun& run) {
            ASSERT_TRUE(run.WaitForRefreshes(1));
            selectedIndex = 1;
            simstack::ClearCalls();
            std::vector<BoxSeen> boxes =
                uitest::AnswerBoxes(QMessageBox::Ok, [&] { run.Command(command); });
            EXPECT_EQ(boxes.size(), 1u);
            std::vector<simstack::CallRecord> calls = simstack::Calls();
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls[0].call, Call::Socket);
            EXPECT_EQ(calls[0].domain, tcpip::AF_INET);
            EXPECT_EQ(calls[0].type, tcpip::SOCK_DGRAM);
            EXPECT_EQ(calls[0].protocol, tcpip::IPPROTO_UDP);
            EXPECT_EQ(calls[1].call, Call::Ioctl);
            EXPECT_EQ(calls[1].request, tcpip::SIOCDARP);
            EXPECT_EQ(calls[1].socket, calls[0].socket);
            EXPECT_EQ(calls[1].length, tcpip::ARP_REQUEST_LENGTH);
            EXPECT_EQ(RequestAddress(calls[1]), THREE[1].ipAddress);
            EXPECT_EQ(calls[2].call, Call::Soclose);
            EXPECT_EQ(calls[2].socket, calls[0].socket);

            ASSERT_TRUE(run.WaitForRefreshes(2));
            EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 1u);
            EXPECT_FALSE(simstack::FindEntry("192.0.2.5").has_value());
            EXPECT_EQ(run.RowCount(), 2u);
            EXPECT_EQ(simstack::OpenSocketCount(), 0);
        });
    }
}

TEST_F(MainWindowTest, PurgeDeletesEveryEntryInOrderOnOneSocket) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        simstack::ClearCalls();
        std::vector<BoxSeen> boxes =
            uitest::AnswerBoxes(QMessageBox::Ok, [&] { run.Command(IDB_PURGE); });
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

        ASSERT_TRUE(run.WaitForRefreshes(2));
        EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 1u);
        EXPECT_TRUE(simstack::Table().empty());
        EXPECT_EQ(run.RowCount(), 0u);
    });
}

// ---- Refusals are shown, and the list still follows the stack ----

TEST_F(MainWindowTest, RefusedDeleteIsShownWithTheAddressAndTheReason) {
    struct Case {
        const char* name;
        Call failing;
        int error;
        const char* text;
    };
    const std::string tooMany =
        std::string("Could not delete ARP entry 192.0.2.5: ") + std::strerror(EMFILE) + ".";
    const Case cases[] = {
        {"no rights", Call::Ioctl, EPERM,
         "Could not delete ARP entry 192.0.2.5: changing the ARP cache needs administrator "
         "rights."},
        {"gone", Call::Ioctl, ENXIO,
         "Could not delete ARP entry 192.0.2.5: there is no such entry any more."},
        {"no socket", Call::Socket, EMFILE, tooMany.c_str()},
    };
    for (const Case& c : cases) {
        simstack::Reset();
        simstack::SetTable(THREE);
        RunMainWindow([&](MainWindowRun& run) {
            ASSERT_TRUE(run.WaitForRefreshes(1));
            selectedIndex = 1;
            simstack::FailNext(c.failing, c.error);
            std::vector<BoxSeen> boxes =
                uitest::AnswerBoxes(QMessageBox::Ok, [&] { run.Command(IDB_DELETE); });
            ASSERT_EQ(boxes.size(), 2u) << c.name;
            EXPECT_EQ(boxes[1].caption, "Tavnik 1.0");
            EXPECT_EQ(boxes[1].text, c.text);
            EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
            EXPECT_FALSE(boxes[1].hasCancel);
            ASSERT_TRUE(run.WaitForRefreshes(2)) << c.name;
            EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 1u);
            EXPECT_EQ(simstack::OpenSocketCount(), 0);
        });
    }
}

TEST_F(MainWindowTest, PurgeGoesOnPastRefusalsAndShowsOneBoxForThemAll) {
    simstack::SetTable(THREE);
    RunMainWindow([](MainWindowRun& run) {
        ASSERT_TRUE(run.WaitForRefreshes(1));
        simstack::ClearCalls();
        // Calls: socket, three deletes, close. The second and third are refused.
        simstack::FailCall(2, ENXIO);
        simstack::FailCall(3, EPERM);
        std::vector<BoxSeen> boxes =
            uitest::AnswerBoxes(QMessageBox::Ok, [&] { run.Command(IDB_PURGE); });
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].caption, "Tavnik 1.0");
        EXPECT_EQ(boxes[1].text, "Could not delete 2 of 3 ARP entries (the first was "
                                 "192.0.2.5): there is no such entry any more.");
        EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
        EXPECT_EQ(simstack::RequestsOf(tcpip::SIOCDARP).size(), 3u);
        ASSERT_TRUE(run.WaitForRefreshes(2));
        EXPECT_EQ(run.CountOf(WM_REFRESH_REQUEST), 1u);
        EXPECT_EQ(run.RowCount(), 2u);
    });
}

// The refusal box stays open until the refresh behind it has ended: the worker's
// messages keep being handled in the box's loop, whether the command came sent (as
// from a test) or posted (as from the window system's queue).
TEST_F(MainWindowTest, ListRefreshesBehindTheRefusalBox) {
    for (bool posted : {false, true}) {
        simstack::Reset();
        simstack::SetTable(THREE);
        RunMainWindow([&](MainWindowRun& run) {
            ASSERT_TRUE(run.WaitForRefreshes(1));
            selectedIndex = 0;
            simstack::FailNextRequest(tcpip::SIOCDARP, EPERM);
            bool refreshedBehindBox = false;
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr || !box->isVisible()) {
                    return;
                }
                if (box->icon() == QMessageBox::Question) {
                    box->button(QMessageBox::Ok)->click();
                    return;
                }
                timer.stop();
                refreshedBehindBox =
                    uitest::WaitUntil([&] { return run.CountOf(WM_REFRESH_DONE) == 2; }, 5s);
                box->button(QMessageBox::Ok)->click();
            });
            timer.start(5);
            if (posted) {
                WinPostMsg(run.hwnd(), WM_COMMAND, MPFROM2SHORT(IDB_DELETE, 0),
                           MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
                ASSERT_TRUE(uitest::WaitUntil([&] { return !timer.isActive(); }));
            } else {
                run.Command(IDB_DELETE);
            }
            ASSERT_TRUE(run.WaitForRefreshes(2));
            EXPECT_TRUE(refreshedBehindBox) << (posted ? "posted" : "sent");
        });
    }
}

} // namespace
