// A full refresh of 10240 permanent entries in a test namespace, beside a bare
// rtnetlink dump of the same table, in one run:
//   (a) the bare dump (neigh_dump_bare, one callback per entry, nothing else);
//   (b) a refresh through the program: RequestRefresh until the last row is in the
//       container's view, Qt offscreen;
//   (c) the longest stall of the event loop during (b), seen by a 1 ms timer;
//   (d) resident memory with 0 and with 10240 entries, and after 100 refreshes.
// Not root: prints SKIP and the reason, and exits 0.
#include "model/arp_snapshot.h"
#include "platform/tcpip/linux/neigh.h"
#include "platform/pm/pm.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"
#include "tests/support/netns.h"
#include "ui/main_window.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ENTRIES = 10240;
constexpr int DUMP_RUNS = 15;
constexpr int REFRESHES = 100;
constexpr int PROBE_INTERVAL_MS = 1;
constexpr int WAIT_LIMIT_MS = 60000;
constexpr int SETTLE_MS = 300;
constexpr double KIB = 1024.0;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    double median;
    double best;
    double worst;
};

Stats Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

long VmRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

bool Ip(const std::vector<std::string>& args) {
    netns::CommandResult r = netns::RunIp(args);
    if (r.status != 0) {
        std::fprintf(stderr, "%s: %s\n", netns::DescribeIp(args).c_str(), r.errors.c_str());
    }
    return r.status == 0;
}

bool FillTable() {
    std::string batch;
    for (int i = 0; i < ENTRIES; ++i) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "neigh add 10.1.%d.%d lladdr 02:00:00:00:%02x:%02x nud permanent dev veth0\n",
                      i / 256, i % 256, (i >> 8) & 0xFF, i & 0xFF);
        batch += line;
    }
    netns::CommandResult r = netns::RunIpBatch(batch);
    if (r.status != 0) {
        std::fprintf(stderr, "ip -batch: %s\n", r.errors.c_str());
    }
    return r.status == 0;
}

int CountEntry(const NeighEntry&, void* context) {
    ++*static_cast<int*>(context);
    return 0;
}

void RestartCount(void* context) {
    *static_cast<int*>(context) = 0;
}

// ---- The main window under a thin wrapper that notes the worker's messages ----

HWND mainWindow = NULLHANDLE;
int refreshesDone = 0;
std::function<void()> onRefreshDone;

MRESULT BenchDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITDLG) {
        mainWindow = hwnd;
    }
    MRESULT result = MainDlgProc(hwnd, msg, mp1, mp2);
    if (msg == WM_REFRESH_DONE) {
        ++refreshesDone;
        if (onRefreshDone) {
            onRefreshDone();
        }
    }
    return result;
}

QAbstractItemModel* ViewModel() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>()) {
            return view->model();
        }
    }
    return nullptr;
}

struct RefreshTiming {
    double total; // request to the last row in the view
    double done;  // request to WM_REFRESH_DONE handled
    double stall; // longest gap between two probe ticks
    int rows;
};

// One refresh as the Refresh button starts it, until the view shows rows rows.
RefreshTiming TimeRefresh(int rows) {
    QAbstractItemModel* model = ViewModel();
    QEventLoop loop;
    bool doneSeen = false;
    Clock::time_point doneAt;
    auto finished = [&] { return doneSeen && model->rowCount() == rows; };
    onRefreshDone = [&] {
        doneSeen = true;
        doneAt = Clock::now();
        if (finished()) {
            loop.quit();
        }
    };
    QMetaObject::Connection inserted =
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] {
            if (finished()) {
                loop.quit();
            }
        });

    Clock::time_point lastTick = Clock::now();
    double stall = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(PROBE_INTERVAL_MS);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        Clock::time_point now = Clock::now();
        stall = std::max(stall, Ms(now - lastTick));
        lastTick = now;
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(WAIT_LIMIT_MS);

    probe.start();
    lastTick = Clock::now();
    Clock::time_point start = Clock::now();
    WinSendMsg(mainWindow, WM_COMMAND, MPFROM2SHORT(IDB_REFRESH, 0),
               MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    if (!finished()) {
        loop.exec();
    }
    Clock::time_point end = Clock::now();
    // The probe's last gap up to the end counts too.
    stall = std::max(stall, Ms(end - lastTick));
    probe.stop();
    QObject::disconnect(inserted);
    onRefreshDone = nullptr;
    return {Ms(end - start), doneSeen ? Ms(doneAt - start) : -1, stall, model->rowCount()};
}

// Runs Qt's events until the first refresh of the window has ended and its rows are in.
void SettleFirstRefresh() {
    QElapsedTimer clock;
    clock.start();
    while ((refreshesDone == 0 || ViewModel() == nullptr ||
            ViewModel()->rowCount() != entryCount.load()) &&
           clock.elapsed() < WAIT_LIMIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Heap bytes in use, in all arenas: what of the resident growth is live data.
long HeapInUseKib() {
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

// Blocks that malloc took straight from mmap (large ones), not counted above.
long MmappedKib() {
    return static_cast<long>(mallinfo2().hblkhd / 1024);
}

int exitStatus = 0;

void Script() {
    SettleFirstRefresh();
    // The window's first paint (its backing store, fonts) is no part of the rows' cost;
    // measured before it, the empty figure came out a run-dependent 1 MiB too low.
    QElapsedTimer painted;
    painted.start();
    while (painted.elapsed() < SETTLE_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, SETTLE_MS);
    }
    // (d) with an empty table: the snapshot and the window exist, no rows.
    long rssEmpty = VmRssKib();
    long heapEmpty = HeapInUseKib();
    long mmapEmpty = MmappedKib();

    if (!FillTable()) {
        exitStatus = 1;
        WinSendMsg(mainWindow, WM_CLOSE, MPVOID, MPVOID);
        return;
    }
    int kernelEntries = 0;
    neigh_dump_bare(CountEntry, RestartCount, &kernelEntries);
    std::printf("table: %d entries in the namespace\n", kernelEntries);

    // (a) and (b) alternate, so that both see the same machine state.
    std::vector<double> bare, full, done, stalls;
    for (int run = 0; run < DUMP_RUNS; ++run) {
        int count = 0;
        Clock::time_point start = Clock::now();
        neigh_dump_bare(CountEntry, RestartCount, &count);
        bare.push_back(Ms(Clock::now() - start));
        RefreshTiming t = TimeRefresh(ENTRIES);
        if (t.rows != ENTRIES || count != ENTRIES) {
            std::fprintf(stderr, "run %d: %d rows, %d dumped\n", run, t.rows, count);
            exitStatus = 1;
        }
        full.push_back(t.total);
        done.push_back(t.done);
        stalls.push_back(t.stall);
    }
    long rssFull = VmRssKib();
    long heapFull = HeapInUseKib();
    long mmapFull = MmappedKib();

    for (int run = DUMP_RUNS; run < REFRESHES; ++run) {
        RefreshTiming t = TimeRefresh(ENTRIES);
        full.push_back(t.total);
        done.push_back(t.done);
        stalls.push_back(t.stall);
    }
    long rssAfter = VmRssKib();
    long heapAfter = HeapInUseKib();
    long mmapAfter = MmappedKib();

    // Where (b) goes: the worker's own work, here on this thread and without posting,
    // while the worker waits (the texts it writes are the ones the view already shows).
    std::vector<double> dumpOnly, workerOnly, clearOnly, formatOnly;
    for (int run = 0; run < DUMP_RUNS; ++run) {
        Clock::time_point start = Clock::now();
        ClearArpSnapshot();
        clearOnly.push_back(Ms(Clock::now() - start));
        int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
        Clock::time_point dumpStart = Clock::now();
        tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, arpSnapshot.rawTable, tcpip::ARP_TABLE_LENGTH);
        dumpOnly.push_back(Ms(Clock::now() - dumpStart));
        tcpip::soclose(s);
        Clock::time_point formatStart = Clock::now();
        for (int32_t i = 0; SnapshotHoldsEntry(i); ++i) {
            FormatSnapshotEntry(i);
        }
        formatOnly.push_back(Ms(Clock::now() - formatStart));
        workerOnly.push_back(Ms(Clock::now() - start));
    }

    Stats a = Summarise(bare);
    Stats b = Summarise(full);
    Stats bd = Summarise(done);
    Stats c = Summarise(stalls);
    Stats dd = Summarise(dumpOnly);
    Stats w = Summarise(workerOnly);
    Stats cl = Summarise(clearOnly);
    Stats fo = Summarise(formatOnly);
    std::printf("(a) bare rtnetlink dump, %d runs:        median %7.2f ms  best %7.2f ms\n",
                DUMP_RUNS, a.median, a.best);
    std::printf("(b) full refresh to last row, %d runs:  median %7.2f ms  best %7.2f ms  "
                "worst %7.2f ms\n",
                REFRESHES, b.median, b.best, b.worst);
    std::printf("    of which to WM_REFRESH_DONE:         median %7.2f ms  best %7.2f ms\n",
                bd.median, bd.best);
    std::printf("    (b)/(a), medians %.2f, best %.2f   (target <= 2.0)\n", b.median / a.median,
                b.best / a.best);
    std::printf("    the stack library's ARP_TABLE_QUERY alone: median %7.2f ms  best %7.2f ms\n",
                dd.median, dd.best);
    std::printf("    clear + query + format, no posting:  median %7.2f ms  best %7.2f ms\n",
                w.median, w.best);
    std::printf("      clearing %.2f ms, formatting 10240 entries %.2f ms (medians)\n", cl.median,
                fo.median);
    std::printf("(c) longest event-loop stall per refresh: median %6.2f ms  worst %6.2f ms  "
                "(target <= 8)\n",
                c.median, c.worst);
    std::printf("(d) VmRSS: 0 entries %ld KiB, 10240 entries %ld KiB (+%.2f MiB, target <= 4), "
                "after %d refreshes %ld KiB (%+ld KiB)\n",
                rssEmpty, rssFull, (rssFull - rssEmpty) / KIB, REFRESHES, rssAfter,
                rssAfter - rssFull);
    std::printf("    heap in use: 0 entries %ld KiB, 10240 entries %ld KiB (+%.2f MiB), after %d "
                "refreshes %ld KiB\n",
                heapEmpty, heapFull, (heapFull - heapEmpty) / KIB, REFRESHES, heapAfter);
    std::printf("    mmapped by malloc: 0 entries %ld KiB, 10240 entries %ld KiB, after %d "
                "refreshes %ld KiB\n",
                mmapEmpty, mmapFull, REFRESHES, mmapAfter);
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
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    QTimer::singleShot(1, Qt::PreciseTimer, Script);
    WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, BenchDlgProc, 0, IDD_MAIN, nullptr);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    std::fflush(stdout);
    // The worker waits on its semaphore: leave without tearing down what it uses.
    std::quick_exit(exitStatus);
}
