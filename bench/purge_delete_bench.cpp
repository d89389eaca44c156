// Purge and Delete through the program against the kernel's own pace, in a test
// namespace, each timed pair by pair against its reference in the same run, at 1280,
// 2560, 5120 and 10240 permanent entries:
//   Purge:  from the confirmation to the kernel's table empty and the list repainted
//           empty, beside `ip -4 neigh flush all nud all` of the same table, run as a
//           process (the table holds no proxy entry, so no proxy flush is needed);
//   Delete: from the confirmation of one entry's delete to the list repainted without
//           it, beside a full refresh of the same table through the Refresh button.
// Prints, per size, the medians of the times and of the paired ratios.
// Not root: prints SKIP and the reason, and exits 0.
#include "bench/main_window_watch.h"
#include "bench/stats.h"
#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/pm/pm.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"
#include "tests/support/netns.h"
#include "ui/main_window.h"
#include "worker/refresh_worker.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;

constexpr int SIZES[] = {1280, 2560, 5120, 10240};
constexpr int PAIRS = 7;
constexpr int WAIT_LIMIT_MS = 120000;
constexpr double PURGE_TARGET = 3.0;
constexpr double DELETE_TARGET = 1.5;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool Ip(const std::vector<std::string>& args) {
    netns::CommandResult r = netns::RunIp(args);
    if (r.status != 0) {
        std::fprintf(stderr, "%s: %s\n", netns::DescribeIp(args).c_str(), r.errors.c_str());
    }
    return r.status == 0;
}

std::string EntryLine(int i) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "neigh add 10.1.%d.%d lladdr 02:00:00:00:%02x:%02x nud permanent dev veth0\n",
                  i / 256, i % 256, (i >> 8) & 0xFF, i & 0xFF);
    return line;
}

bool FillTable(int entries) {
    std::string batch;
    for (int i = 0; i < entries; ++i) {
        batch += EntryLine(i);
    }
    netns::CommandResult r = netns::RunIpBatch(batch);
    if (r.status != 0) {
        std::fprintf(stderr, "ip -batch: %s\n", r.errors.c_str());
    }
    return r.status == 0;
}

// Entries in the kernel's table, through the socket library's own dump.
int KernelEntries() {
    static std::vector<ArpTableEntry> table(SNAPSHOT_ENTRIES);
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    int rc = tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, table.data(), tcpip::ARP_TABLE_LENGTH);
    tcpip::soclose(s);
    if (rc < 0) {
        return -1;
    }
    int count = 0;
    while (count < SNAPSHOT_ENTRIES && table[count].ipAddress != 0) {
        ++count;
    }
    return count;
}

// ---- The main window, watched (main_window_watch.h) ----

using bench::mainWindow;
using bench::refreshesDone;

QAbstractItemView* View() {
    return bench::MainWindowView();
}

void Command(unsigned id) {
    WinSendMsg(mainWindow, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

// Runs Qt's events until a refresh after the one counted in `after` has ended with
// `rows` rows in the view, then paints the view; false on the time limit.
bool WaitForRows(int after, int rows) {
    QAbstractItemView* view = View();
    QElapsedTimer clock;
    clock.start();
    while (refreshesDone <= after || view->model()->rowCount() != rows) {
        if (clock.elapsed() > WAIT_LIMIT_MS) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    view->viewport()->repaint();
    return true;
}

// Sends a command that asks for confirmation, answers OK as soon as the box is up,
// and gives the time the answer was given.
Clock::time_point ConfirmedCommand(unsigned id) {
    Clock::time_point confirmed{};
    QTimer answer;
    answer.setInterval(0);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible() && box->button(QMessageBox::Ok) != nullptr) {
            answer.stop();
            confirmed = Clock::now();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    Command(id);
    answer.stop();
    return confirmed;
}

// Brings the window to a refreshed table of `entries` rows.
bool RefreshTo(int entries) {
    int before = refreshesDone;
    Command(IDB_REFRESH);
    return WaitForRows(before, entries);
}

struct Timing {
    double program;
    double reference;
};

bool TimePurge(int entries, Timing* t) {
    if (!FillTable(entries)) {
        return false;
    }
    Clock::time_point start = Clock::now();
    if (!Ip({"-4", "neigh", "flush", "all", "nud", "all"})) {
        return false;
    }
    t->reference = Ms(Clock::now() - start);
    if (KernelEntries() != 0 || !FillTable(entries) || !RefreshTo(entries)) {
        return false;
    }
    int before = refreshesDone;
    Clock::time_point confirmed = ConfirmedCommand(IDB_PURGE);
    if (confirmed == Clock::time_point{} || !WaitForRows(before, 0)) {
        std::fprintf(stderr, "purge of %d: no confirmation or no empty list\n", entries);
        return false;
    }
    t->program = Ms(Clock::now() - confirmed);
    if (int left = KernelEntries(); left != 0) {
        std::fprintf(stderr, "purge of %d left %d entries\n", entries, left);
        return false;
    }
    return true;
}

// The table holds `entries` entries on entry and on return.
bool TimeDelete(int entries, int pair, Timing* t) {
    int before = refreshesDone;
    Clock::time_point start = Clock::now();
    Command(IDB_REFRESH);
    if (!WaitForRows(before, entries)) {
        return false;
    }
    t->reference = Ms(Clock::now() - start);

    selectedIndex = (pair * 997) % entries; // as a click on that row would set it
    ArpTableEntry victim = arpSnapshot.rawTable[selectedIndex];
    before = refreshesDone;
    Clock::time_point confirmed = ConfirmedCommand(IDB_DELETE);
    if (confirmed == Clock::time_point{} || !WaitForRows(before, entries - 1)) {
        std::fprintf(stderr, "delete in %d: no confirmation or no shorter list\n", entries);
        return false;
    }
    t->program = Ms(Clock::now() - confirmed);
    if (KernelEntries() != entries - 1) {
        std::fprintf(stderr, "delete in %d: the kernel's table is not one shorter\n", entries);
        return false;
    }
    // Put the entry back: the next pair times the same table.
    const uint8_t* m = victim.macAddress;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return Ip({"neigh", "add", tcpip::inet_ntoa({victim.ipAddress}), "lladdr", mac, "nud",
               "permanent", "dev", "veth0"});
}

int exitStatus = 0;

void Script() {
    QElapsedTimer clock;
    clock.start();
    while (refreshesDone == 0 && clock.elapsed() < WAIT_LIMIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("%7s  %35s  %26s\n", "", "Purge (ms)", "Delete of one (ms)");
    std::printf("%7s  %8s %8s %8s %8s  %8s %8s %8s\n", "entries", "program", "us/entry", "flush",
                "ratio", "program", "refresh", "ratio");
    for (int entries : SIZES) {
        std::vector<double> purge, flush, purgeRatio, del, refresh, deleteRatio;
        for (int pair = 0; pair < PAIRS; ++pair) {
            Timing p{};
            if (!TimePurge(entries, &p)) {
                exitStatus = 1;
                break;
            }
            purge.push_back(p.program);
            flush.push_back(p.reference);
            purgeRatio.push_back(p.program / p.reference);
        }
        if (exitStatus == 0 && (!FillTable(entries) || !RefreshTo(entries))) {
            exitStatus = 1;
        }
        for (int pair = 0; pair < PAIRS && exitStatus == 0; ++pair) {
            Timing d{};
            if (!TimeDelete(entries, pair, &d)) {
                exitStatus = 1;
                break;
            }
            del.push_back(d.program);
            refresh.push_back(d.reference);
            deleteRatio.push_back(d.program / d.reference);
        }
        if (exitStatus != 0) {
            break;
        }
        std::printf("%7d  %8.2f %8.2f %8.2f %8.2f  %8.2f %8.2f %8.2f\n", entries, Median(purge),
                    1000 * Median(purge) / entries, Median(flush), Median(purgeRatio), Median(del),
                    Median(refresh), Median(deleteRatio));
        std::fflush(stdout);
        Ip({"-4", "neigh", "flush", "all", "nud", "all"});
    }
    std::printf("medians of %d paired ratios; targets: Purge <= %.1f x the flush, Delete <= %.1f "
                "x a refresh\n",
                PAIRS, PURGE_TARGET, DELETE_TARGET);
    WinSendMsg(mainWindow, WM_CLOSE, MPVOID, MPVOID);
}

} // namespace

int main(int argc, char** argv) {
    netns::EnterTestNamespace();
    if (!netns::InTestNamespace()) {
        std::printf("SKIP: %s\n", netns::TestNamespaceSkipReason().c_str());
        return 0;
    }
    if (!Ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"}) ||
        !Ip({"addr", "add", "10.0.0.1/8", "dev", "veth0"}) || !Ip({"link", "set", "veth0", "up"}) ||
        !Ip({"link", "set", "veth1", "up"})) {
        return 1;
    }
    QApplication app(argc, argv);
    bench::RunWatchedMainWindow(Script);
    std::quick_exit(exitStatus);
}
