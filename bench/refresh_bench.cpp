// A full refresh through the program, timed pair by pair against a bare rtnetlink dump
// of the same table (bare_dump.h), in a test namespace of permanent entries:
//   - per table size (1280, 2560, 5120, 10240): PAIRS pairs, each a refresh and a
//     reference dump in the same iteration, which of the two goes first alternating; a
//     refresh runs from RequestRefresh to the first frame flushed to the window system
//     after its last row is in the view and WM_REFRESH_DONE has been handled
//     (frame_clock.h says what marks a frame), or, when nothing on screen is left to
//     change by then (no frame follows), to the later of the two; printed are the
//     medians of both, and the median, quartiles and range of the paired ratios;
//   - the same pairs from the Refresh button's release: each of their refreshes is a
//     mouse press and, 5 ms later, a release handed to the button (QTest, spontaneous
//     events, so that the focus goes to the button as a hand's click gives it), and
//     RequestRefresh above is where the click's posted command calls it. Per size: the
//     release to the entry of the first send of the neighbour dump's request on a thread
//     not the window's (send_clock.h: send, sendto and sendmsg interposed in this
//     executable), the fixed cost (the refresh from the release minus the bare dump, pair
//     by pair), the refresh from the release over the bare dump, and the kernel's
//     neighbour table, which all namespaces share (/proc/net/stat/arp_cache), before and
//     after; then each step from the release to the last frame, medians, as the calls
//     between the program's parts (wrapped at link time) noted them;
//   - the longest stall of the event loop during each refresh, seen by a 1 ms timer;
//   - resident memory with 0 entries, with 1 (what the first entry loads once) and with
//     10240, and after 100 more refreshes;
//   - the program's start to its first frame beside a Qt "hello world" window, each a
//     process of its own started by this one, pair by pair in the same way;
//   - what the interface, state and maker of each entry add (the rows' description is
//     the tooltip, older): in every pair, on the entries the refresh has just formatted,
//     the added work timed alone, so that refresh / (refresh - added) is what the refresh
//     costs over one without them; and the resident memory their numbers, copies and the
//     records' three more text pointers take;
//   - with --profile, perf's top entries of a series of 10240-entry refreshes (after the
//     timed runs, so that the sampling slows none of them).
// Usage: refresh_bench [PAIRS] [--profile]; PAIRS defaults to 15. Not root: prints SKIP
// and the reason, and exits 0.
#include "bench/bare_dump.h"
#include "bench/frame_clock.h"
#include "bench/main_window_watch.h"
#include "bench/send_clock.h"
#include "bench/stats.h"
#include "model/arp_snapshot.h"
#include "model/entry_info_text.h"
#include "model/oui_registry.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "tests/support/netns.h"
#include "ui/main_window.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using bench::Median;
using bench::Quantile;

using Clock = std::chrono::steady_clock;

constexpr int SIZES[] = {1280, 2560, 5120, 10240};
constexpr int DEFAULT_PAIRS = 15;
constexpr int GROWTH_REFRESHES = 100;
constexpr int PROBE_INTERVAL_MS = 1;
constexpr int WAIT_LIMIT_MS = 60000;
constexpr int SETTLE_MS = 300;
// With the last row in and WM_REFRESH_DONE handled, a frame that is due comes within a
// turn of the event loop; none by then: the screen already shows it all.
constexpr int NOTHING_TO_PAINT_MS = 50;
constexpr int PERF_ATTACH_MS = 500;
constexpr double KIB = 1024.0;
constexpr double RATIO_TARGET = 1.5;
constexpr double STALL_TARGET_MS = 8.0;
constexpr double MEMORY_TARGET_MIB = 4.0;
constexpr double STARTUP_TARGET = 1.3;
constexpr double PARTS_TARGET = 1.05;
constexpr double PARTS_MEMORY_TARGET_KIB = 1024.0;
constexpr double RELEASE_TO_SEND_TARGET_MS = 0.2;
constexpr double FIXED_COST_TARGET_MS = 0.6; // at the smallest size
constexpr double RELEASE_RATIO_TARGET = 1.2; // at the largest size
// A hand's press comes well before its release: the pressed button is painted first.
constexpr int PRESS_HELD_MS = 5;
constexpr size_t PROFILE_LINES = 30;
constexpr size_t PROFILE_WIDTH = 120;

int pairs = DEFAULT_PAIRS;
bool profile = false;
int exitStatus = 0;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        r.push_back(a[i] / b[i]);
    }
    return r;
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

// Heap bytes in use, in all arenas: what of the resident growth is live data.
long HeapInUseKib() {
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

bool Ip(const std::vector<std::string>& args) {
    netns::CommandResult r = netns::RunIp(args);
    if (r.status != 0) {
        std::fprintf(stderr, "%s: %s\n", netns::DescribeIp(args).c_str(), r.errors.c_str());
    }
    return r.status == 0;
}

// Entries from..to-1 of the table, permanent, on veth0.
bool FillTable(int from, int to) {
    return netns::AddPermanentEntries(from, to);
}

std::string OwnFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    path[n] = 0;
    std::string text(path);
    return text.substr(0, text.rfind('/'));
}

int64_t MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// ---- Start to first frame, each in a process of its own ----

// Runs program, which prints the CLOCK_MONOTONIC time of its first frame: the time from
// just before the spawn to that frame, in ms, or -1.
double TimeStart(const std::string& program) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int64_t start = MonotonicNs();
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        std::fprintf(stderr, "%s: %s\n", program.c_str(), std::strerror(rc));
        return -1;
    }
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
        std::fprintf(stderr, "%s: no first frame\n", program.c_str());
        return -1;
    }
    return static_cast<double>(std::strtoll(text.c_str(), nullptr, 10) - start) / 1e6;
}

struct StartTimes {
    std::vector<double> program;
    std::vector<double> hello;
};

StartTimes TimeStarts() {
    const std::string folder = OwnFolder();
    StartTimes t;
    // One of each first, unmeasured: the page cache holds both afterwards.
    TimeStart(folder + "/startup_program");
    TimeStart(folder + "/startup_hello");
    for (int i = 0; i < pairs; ++i) {
        double p = 0;
        double h = 0;
        if (i % 2 == 0) {
            p = TimeStart(folder + "/startup_program");
            h = TimeStart(folder + "/startup_hello");
        } else {
            h = TimeStart(folder + "/startup_hello");
            p = TimeStart(folder + "/startup_program");
        }
        if (p < 0 || h < 0) {
            exitStatus = 1;
            continue;
        }
        t.program.push_back(p);
        t.hello.push_back(h);
    }
    return t;
}

// ---- The main window, watched (main_window_watch.h) ----

bench::FrameClockApp* app = nullptr;
// Refreshes after whose last row nothing was left to paint (TimeRefresh).
int refreshesEndingUnpainted = 0;
using bench::mainWindow;
using bench::onRefreshDone;
using bench::refreshesDone;

QAbstractItemModel* ViewModel() {
    QAbstractItemView* view = bench::MainWindowView();
    return view != nullptr ? view->model() : nullptr;
}

// The Refresh button's widget.
QWidget* RefreshButton() {
    pmint::Window* window = pmint::Find(WinWindowFromID(mainWindow, IDB_REFRESH));
    return window != nullptr ? window->widget : nullptr;
}

// When the last sync of the main window's backing store began: the frame that ends next
// began there.
class FrameStart final : public QObject {
  public:
    Clock::time_point at{};
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) {
            at = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }
};

// The moments of one refresh: send_clock.h's, then the window thread's own.
enum Moment : int {
    DONE_HANDLED = bench::steps::MARK_COUNT, // WM_REFRESH_DONE handled
    LAST_ROW,                                // the last row in the view
    FRAME_BEGUN,                             // the last frame's backing-store sync began
    PAINTED,                                 // and ended (or the refresh ended unpainted)
    RESET_BEGUN,                             // the remove-all's model reset began
    RESET_ENDED,                             // and ended, the view's own handling with it
    MOMENT_COUNT
};
using Moments = std::array<Clock::time_point, MOMENT_COUNT>; // default: not reached

// Each a step from one moment to another. CHAIN steps follow one another from the
// release to the frame; the others are parts of them or beside them.
struct Step {
    const char* what;
    int from;
    int to;
    bool chain;
};
using bench::steps::Span;
namespace st = bench::steps;
constexpr Step STEPS[] = {
    {"release handed to Qt -> WM_COMMAND posted (QPushButton's release, clicked)", st::RELEASE,
     st::COMMAND_POSTED, true},
    {"-> RequestRefresh entered (a turn of Qt's loop, the posted command, StartRefresh)",
     st::COMMAND_POSTED, st::REQUEST, true},
    {"-> DosPostEventSem entered (focus moved, five buttons disabled)", st::REQUEST, st::SEM_POSTED,
     true},
    {"-> the worker's DosWaitEventSem returned (its wake-up)", st::SEM_POSTED, st::WORKER_WOKEN,
     true},
    {"-> ClearArpSnapshot entered (the remove-all posted)", st::WORKER_WOKEN, st::CLEAR, true},
    {"ClearArpSnapshot", st::CLEAR, st::CLEAR_END, true},
    {"-> FollowerBeforeDump returned", st::CLEAR_END, st::FOLLOWER_END, true},
    {"-> the dump thread woken (arp_table_watch)", st::FOLLOWER_END, st::READER_WOKEN, true},
    {"-> tcpip::socket entered", st::READER_WOKEN, st::SOCKET, true},
    {"tcpip::socket (rtnl_open: socket, bind, connect, getsockname)", st::SOCKET, st::SOCKET_END,
     true},
    {"-> arp_table_query entered", st::SOCKET_END, st::QUERY, true},
    {"-> the dump's request sent (the socket's check, rtnl_open again)", st::QUERY, st::FIRST_SEND,
     true},
    {"-> its first reply read", st::FIRST_SEND, st::FIRST_RECV, true},
    {"-> the last reply read", st::FIRST_RECV, st::LAST_RECV, true},
    {"-> arp_table_query returned", st::LAST_RECV, st::QUERY_END, true},
    {"-> WM_REFRESH_DONE posted", st::QUERY_END, st::DONE_POSTED, true},
    {"-> WM_REFRESH_DONE handled (window thread)", st::DONE_POSTED, DONE_HANDLED, true},
    {"-> the last frame begun", DONE_HANDLED, FRAME_BEGUN, true},
    {"the last frame (paint events, flush)", FRAME_BEGUN, PAINTED, true},
    {"release -> the dump's request sent", st::RELEASE, st::FIRST_SEND, false},
    {"RequestRefresh -> the dump's request sent", st::REQUEST, st::FIRST_SEND, false},
    {"release -> painted", st::RELEASE, PAINTED, false},
    {"the program's dump: request sent -> last reply read", st::FIRST_SEND, st::LAST_RECV, false},
    {"FollowerBeforeDump", st::FOLLOWER, st::FOLLOWER_END, false},
    {"release -> the remove-all's model reset begun", st::RELEASE, RESET_BEGUN, false},
    {"the remove-all's model reset (window thread)", RESET_BEGUN, RESET_ENDED, false},
    {"release -> the last row in the view", st::RELEASE, LAST_ROW, false},
};
constexpr size_t STEP_COUNT = std::size(STEPS);
// Time inside calls, summed over the refresh.
struct SpanStep {
    const char* what;
    Span span;
};
constexpr SpanStep SPAN_STEPS[] = {
    {"WinSetFocus (the focus off the button)", st::FOCUS},
    {"WinEnableWindow FALSE x5 (the buttons disabled)", st::DISABLE},
    {"DosPostEventSem", st::SEM_POST},
    {"the worker's WinPostMsg of the remove-all", st::REMOVE_POST},
    {"WinEnableWindow TRUE x5 (the buttons enabled, on WM_REFRESH_DONE)", st::ENABLE},
};
constexpr size_t SPAN_STEP_COUNT = std::size(SPAN_STEPS);

// ms from one moment to another, NaN when either was not reached.
double Between(const Moments& m, int from, int to) {
    if (m[static_cast<size_t>(from)] == Clock::time_point{} ||
        m[static_cast<size_t>(to)] == Clock::time_point{}) {
        return std::nan("");
    }
    return Ms(m[static_cast<size_t>(to)] - m[static_cast<size_t>(from)]);
}

// The values that are numbers.
std::vector<double> Known(const std::vector<double>& values) {
    std::vector<double> known;
    for (double v : values) {
        if (!std::isnan(v)) {
            known.push_back(v);
        }
    }
    return known;
}

struct RefreshTiming {
    double painted;  // RequestRefresh to the first frame after the last row and the end
    double firstRow; // RequestRefresh to the first row in the view
    double done;     // RequestRefresh to WM_REFRESH_DONE handled
    double lastRow;  // RequestRefresh to the last row in the view
    double stall;    // longest gap between two probe ticks
    unsigned long frames;
    int rows;
    std::array<double, STEP_COUNT> steps;      // ms, NaN where not reached
    std::array<double, SPAN_STEP_COUNT> spans; // ms
};

// How a refresh is begun: RequestRefresh called, or a click on the Refresh button.
enum class Begin { Request, Click };

// One refresh, begun as begin says, until the frame that shows rows rows.
RefreshTiming TimeRefresh(int rows, Begin begin = Begin::Request) {
    QAbstractItemModel* model = ViewModel();
    QEventLoop loop;
    bool cleared = false;
    bool done = false;
    bool rowsIn = false;
    bool painted = false;
    bool rowsStarted = false;
    Clock::time_point firstRowAt{};
    Clock::time_point doneAt{};
    Clock::time_point lastRowAt{};
    Clock::time_point paintedAt{};
    Clock::time_point frameBegunAt{};
    Clock::time_point resetBegunAt{};
    Clock::time_point resetEndedAt{};
    // The rows that reach the view after the frame that showed WM_REFRESH_DONE's buttons
    // may change nothing on screen (they lie below the viewport, the scroll bar looks the
    // same): then there is no frame after them, and the list was complete when they came.
    QTimer settled;
    settled.setSingleShot(true);
    QObject::connect(&settled, &QTimer::timeout, [&] {
        if (!painted) {
            painted = true;
            paintedAt = std::max(doneAt, lastRowAt);
            ++refreshesEndingUnpainted;
            loop.quit();
        }
    });
    auto checkRows = [&] {
        if (cleared && !rowsStarted && model->rowCount() > 0) {
            rowsStarted = true;
            firstRowAt = Clock::now();
        }
        if (cleared && !rowsIn && model->rowCount() == rows) {
            rowsIn = true;
            lastRowAt = Clock::now();
            if (done) {
                settled.start(NOTHING_TO_PAINT_MS);
            }
        }
    };
    onRefreshDone = [&] {
        done = true;
        doneAt = Clock::now();
        checkRows(); // an empty table has no row to wait for
        if (rowsIn && !settled.isActive()) {
            settled.start(NOTHING_TO_PAINT_MS);
        }
    };
    QMetaObject::Connection resetBegun =
        QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, [&] {
            if (resetBegunAt == Clock::time_point{}) {
                resetBegunAt = Clock::now();
            }
        });
    QMetaObject::Connection reset = QObject::connect(model, &QAbstractItemModel::modelReset, [&] {
        if (!cleared) {
            resetEndedAt = Clock::now();
        }
        cleared = true;
    });
    QMetaObject::Connection inserted =
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { checkRows(); });
    FrameStart frameStart;
    QWidget* window = bench::MainWindowView()->window();
    window->installEventFilter(&frameStart);
    const unsigned long framesBefore = app->frames();
    app->onFrame = [&](Clock::time_point at) {
        if (done && rowsIn && !painted) {
            painted = true;
            paintedAt = at;
            frameBegunAt = frameStart.at;
            loop.quit();
        }
    };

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
    if (begin == Begin::Click) {
        QWidget* button = RefreshButton();
        const QPoint centre = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, centre);
        QEventLoop held;
        QTimer::singleShot(PRESS_HELD_MS, Qt::PreciseTimer, &held, &QEventLoop::quit);
        held.exec();
        bench::steps::Arm();
        bench::steps::Note(bench::steps::RELEASE);
        QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
    } else {
        bench::steps::Arm();
        RequestRefresh(mainWindow);
    }
    loop.exec();
    bench::steps::Disarm();
    const Clock::time_point end = Clock::now();
    stall = std::max(stall, Ms(end - lastTick));
    probe.stop();
    window->removeEventFilter(&frameStart);
    QObject::disconnect(resetBegun);
    QObject::disconnect(reset);
    QObject::disconnect(inserted);
    onRefreshDone = nullptr;
    app->onFrame = nullptr;
    if (!painted) {
        std::fprintf(stderr, "refresh of %d rows: no frame after it (%d rows, %s)\n", rows,
                     model->rowCount(), done ? "done" : "not done");
        exitStatus = 1;
    }
    if (!bench::steps::Reached(bench::steps::REQUEST)) {
        std::fprintf(stderr, "refresh of %d rows: RequestRefresh never ran\n", rows);
        exitStatus = 1;
    }
    Moments moments{};
    for (int m = 0; m < bench::steps::MARK_COUNT; ++m) {
        const auto mark = static_cast<bench::steps::Mark>(m);
        if (bench::steps::Reached(mark)) {
            moments[static_cast<size_t>(m)] = bench::steps::At(mark);
        }
    }
    moments[DONE_HANDLED] = doneAt;
    moments[LAST_ROW] = lastRowAt;
    moments[FRAME_BEGUN] = frameBegunAt;
    moments[PAINTED] = paintedAt;
    moments[RESET_BEGUN] = resetBegunAt;
    moments[RESET_ENDED] = resetEndedAt;
    RefreshTiming timing{};
    for (size_t k = 0; k < STEP_COUNT; ++k) {
        timing.steps[k] = Between(moments, STEPS[k].from, STEPS[k].to);
    }
    for (size_t k = 0; k < SPAN_STEP_COUNT; ++k) {
        timing.spans[k] = Ms(bench::steps::Spent(SPAN_STEPS[k].span));
    }
    const Clock::time_point start = bench::steps::At(bench::steps::REQUEST);
    timing.painted = painted ? Ms(paintedAt - start) : -1;
    timing.firstRow = rowsStarted ? Ms(firstRowAt - start) : -1;
    timing.done = done ? Ms(doneAt - start) : -1;
    timing.lastRow = rowsIn ? Ms(lastRowAt - start) : -1;
    timing.stall = stall;
    timing.frames = app->frames() - framesBefore;
    timing.rows = model->rowCount();
    return timing;
}

double TimeReference(int rows) {
    const Clock::time_point start = Clock::now();
    int count = bare::DumpNeighbours();
    const double ms = Ms(Clock::now() - start);
    if (count != rows) {
        std::fprintf(stderr, "reference dump: %d entries, %d expected\n", count, rows);
        exitStatus = 1;
    }
    return ms;
}

// ---- What the entries' interface, state and maker add to a refresh ----

// The added work of a refresh, on the entries it has just formatted: on the worker, each
// entry's tooltip and its three parts, formatted and kept as the refresh keeps them
// (StoreEntryInfo, with the maker through the worker's own cache, warm as it is after the
// refreshes before); on the window thread, the three texts looked up for the row and the
// record's three more pointers zeroed and set. Done again, it writes what the slots hold.
double TimeAddedParts(int entries) {
    struct RecordTail {
        const char* texts[ENTRY_PART_COUNT];
    };
    std::vector<RecordTail> tails(static_cast<size_t>(entries));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < entries; ++i) {
        StoreEntryInfo(i);
    }
    for (int i = 0; i < entries; ++i) {
        RecordTail& tail = tails[static_cast<size_t>(i)];
        std::memset(static_cast<void*>(&tail), 0, sizeof tail);
        tail.texts[PART_INTERFACE] = EntryPartText(i, PART_INTERFACE);
        tail.texts[PART_STATE] = EntryPartText(i, PART_STATE);
        tail.texts[PART_MAKER] = EntryPartText(i, PART_MAKER);
    }
    const double ms = Ms(Clock::now() - start);
    // What the rows would show; read, so that nothing of the above is optimised away.
    size_t shown = 0;
    size_t named = 0;
    for (const RecordTail& tail : tails) {
        shown += tail.texts[PART_INTERFACE][0] != 0;
        named += tail.texts[PART_MAKER][0] != 0;
    }
    // Every entry but the locally administered ones names its maker from ieee-data.
    if (entries > 0 && named == 0) {
        std::fprintf(stderr, "added parts: no entry of %d names a maker\n", entries);
        exitStatus = 1;
    }
    if (entries > 0 && shown != static_cast<size_t>(entries)) {
        std::fprintf(stderr, "added parts: %zu of %d entries name their interface\n", shown,
                     entries);
        exitStatus = 1;
    }
    return ms;
}

// Resident bytes of the pages that hold [p, p + size), by mincore.
size_t ResidentBytes(const void* p, size_t size) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size + page - 1) / page * page;
    std::vector<unsigned char> in((end - first) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) {
        return 0;
    }
    return static_cast<size_t>(
               std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; })) *
           page;
}

void PrintPartsMemory(int entries) {
    const size_t ids =
        ResidentBytes(arpSnapshot.partIds, sizeof(uint16_t) * ENTRY_PART_COUNT * SNAPSHOT_ENTRIES);
    const size_t texts = ResidentBytes(arpSnapshot.partTexts, sizeof(char*) * PART_TEXTS_MAX);
    const size_t pool = ResidentBytes(arpSnapshot.partPool, PART_SLOT_WIDTH * 2 * SNAPSHOT_ENTRIES);
    const size_t tooltips = ResidentBytes(arpSnapshot.infoTexts, INFO_POOL_SIZE);
    const size_t places =
        ResidentBytes(arpSnapshot.infoPlaces, sizeof(uint32_t) * SNAPSHOT_ENTRIES);
    // The record pool puts a 16-byte header before each record and rounds it up to 16
    // bytes: 144 bytes of record took 160, the 176 with the four pointers take 192.
    constexpr size_t RECORD_GROWTH = 192 - 160;
    const size_t records = RECORD_GROWTH * static_cast<size_t>(entries);
    // What the tooltips would take if no two entries shared one (a table of entries that
    // differ in age or maker everywhere), and how many texts this table has.
    size_t unshared = 0;
    std::vector<const char*> distinct;
    for (int i = 0; i < entries; ++i) {
        const char* text = InfoTextOf(i);
        unshared += (std::strlen(text) / sizeof(uint64_t) + 1) * sizeof(uint64_t);
        distinct.push_back(text);
    }
    std::sort(distinct.begin(), distinct.end());
    const auto distinctTexts =
        static_cast<size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    const double parts = static_cast<double>(ids + texts + pool) / KIB;
    const double total =
        static_cast<double>(ids + texts + pool + tooltips + places + records) / KIB;
    std::printf("\ninterface, state, maker and tooltip at %d entries, resident (mincore): part "
                "numbers %zu KiB, their text addresses %zu KiB, copies %zu KiB (%.0f KiB); "
                "tooltips %zu KiB and their places %zu KiB; the records' four more pointers "
                "%zu KiB: %.0f KiB, the registry apart (target <= %.0f: %s)\n",
                entries, ids / 1024, texts / 1024, pool / 1024, parts, tooltips / 1024,
                places / 1024, records / 1024, total, PARTS_MEMORY_TARGET_KIB,
                total <= PARTS_MEMORY_TARGET_KIB ? "met" : "NOT MET");
    const double everyOneOwn =
        total + static_cast<double>(unshared) / KIB - static_cast<double>(tooltips) / KIB;
    std::printf("  the %d tooltips are %zu distinct texts; were every one of them another, the "
                "pool would hold %zu KiB: %.0f KiB in all (target <= %.0f: %s)\n",
                entries, distinctTexts, unshared / 1024, everyOneOwn, PARTS_MEMORY_TARGET_KIB,
                everyOneOwn <= PARTS_MEMORY_TARGET_KIB ? "met" : "NOT MET");
}

struct SizeResult {
    int entries;
    std::vector<double> refresh;
    std::vector<double> reference;
    std::vector<double> firstRow;
    std::vector<double> done;
    std::vector<double> lastRow;
    std::vector<double> stalls;
    std::vector<double> frames;
    std::vector<double> parts; // the added work of each pair's refresh
    std::array<std::vector<double>, STEP_COUNT> steps;
    std::array<std::vector<double>, SPAN_STEP_COUNT> spans;
    long kernelBefore; // the kernel's neighbour table, all namespaces, before the pairs
    long kernelAfter;  // and after them
};

// /proc/net/stat/arp_cache, opened before this process left its own namespace: only the
// machine's first namespace has it.
int kernelStat = -1;

// The entries of the kernel's neighbour table, which all network namespaces share: a
// dump walks all of them for this namespace's, so other namespaces' entries slow it.
// -1 when it cannot be read.
long KernelNeighbours() {
    char text[1024];
    if (kernelStat < 0 || lseek(kernelStat, 0, SEEK_SET) != 0) {
        return -1;
    }
    size_t length = 0;
    for (ssize_t n; length < sizeof text - 1 &&
                    (n = read(kernelStat, text + length, sizeof text - 1 - length)) > 0;) {
        length += static_cast<size_t>(n);
    }
    text[length] = 0;
    // Under the heading, each processor's line starts with the table's one count.
    const char* line = std::strchr(text, '\n');
    if (line == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const long entries = std::strtol(line + 1, &end, 16);
    return end != line + 1 ? entries : -1;
}

SizeResult RunPairs(int entries) {
    SizeResult r{entries, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, KernelNeighbours(), 0};
    // One of each unmeasured: the first refresh at a size grows the view's and the
    // pool's room, which every later one reuses.
    TimeRefresh(entries, Begin::Click);
    TimeReference(entries);
    for (int i = 0; i < pairs; ++i) {
        RefreshTiming t{};
        double reference = 0;
        if (i % 2 == 0) {
            t = TimeRefresh(entries, Begin::Click);
            reference = TimeReference(entries);
        } else {
            reference = TimeReference(entries);
            t = TimeRefresh(entries, Begin::Click);
        }
        if (t.rows != entries) {
            std::fprintf(stderr, "pair %d: %d rows of %d\n", i, t.rows, entries);
            exitStatus = 1;
        }
        r.refresh.push_back(t.painted);
        r.reference.push_back(reference);
        r.firstRow.push_back(t.firstRow);
        r.done.push_back(t.done);
        r.lastRow.push_back(t.lastRow);
        r.stalls.push_back(t.stall);
        r.frames.push_back(static_cast<double>(t.frames));
        r.parts.push_back(TimeAddedParts(t.rows));
        for (size_t k = 0; k < STEP_COUNT; ++k) {
            r.steps[k].push_back(t.steps[k]);
        }
        for (size_t k = 0; k < SPAN_STEP_COUNT; ++k) {
            r.spans[k].push_back(t.spans[k]);
        }
    }
    r.kernelAfter = KernelNeighbours();
    return r;
}

// The refresh worker shares the bench's name; named apart, perf tells the two apart.
void NameWorker() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return;
    }
    const std::string own = std::to_string(getpid());
    std::ifstream ownComm("/proc/self/comm");
    std::string name;
    std::getline(ownComm, name);
    while (dirent* task = readdir(tasks)) {
        std::string tid = task->d_name;
        if (tid == "." || tid == ".." || tid == own) {
            continue;
        }
        std::string path = "/proc/self/task/" + tid + "/comm";
        std::ifstream comm(path);
        std::string current;
        std::getline(comm, current);
        if (current == name) {
            std::ofstream(path) << "refresh worker";
        }
    }
    closedir(tasks);
}

// perf record over a series of refreshes of entries rows, then its top entries by thread
// and symbol.
void Profile(int entries) {
    const std::string data = "/tmp/refresh_bench." + std::to_string(getpid()) + ".perf";
    const std::string pid = std::to_string(getpid());
    const char* argv[] = {"perf", "record",    "-q", "-F",         "4999", "-g",
                          "-p",   pid.c_str(), "-o", data.c_str(), nullptr};
    pid_t perf = -1;
    if (posix_spawnp(&perf, "perf", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::printf("profile: perf cannot be started (Debian: apt-get install linux-perf)\n");
        return;
    }
    QElapsedTimer attach;
    attach.start();
    while (attach.elapsed() < PERF_ATTACH_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, PERF_ATTACH_MS);
    }
    for (int i = 0; i < pairs; ++i) {
        TimeRefresh(entries);
    }
    kill(perf, SIGINT);
    int status = 0;
    waitpid(perf, &status, 0);
    const std::string report = "perf report -i " + data +
                               " --stdio --no-children -g none --sort comm,dso,sym "
                               "--percent-limit 0.5 2>/dev/null";
    FILE* in = popen(report.c_str(), "r");
    if (in == nullptr) {
        return;
    }
    std::printf("\nprofile of %d refreshes of %d entries (perf record -g, self time, "
                "thread / object / symbol):\n",
                pairs, entries);
    char line[4096];
    size_t shown = 0;
    while (shown < PROFILE_LINES && std::fgets(line, sizeof line, in) != nullptr) {
        if (line[0] == '#' || line[0] == '\n') {
            continue;
        }
        std::string text(line);
        text.erase(text.find_last_not_of("\n") + 1);
        if (text.size() > PROFILE_WIDTH) {
            text.resize(PROFILE_WIDTH);
        }
        std::printf("  %s\n", text.c_str());
        ++shown;
    }
    pclose(in);
    unlink(data.c_str());
}

void PrintSizes(const std::vector<SizeResult>& results) {
    std::printf("\nrefresh (RequestRefresh to the first frame after the last row) against "
                "the bare dump, %d pairs a size:\n\n",
                pairs);
    std::printf("| entries | refresh, median | reference, median | ratio, median | "
                "ratio, quartiles | ratio, range | refresh per entry | frames | "
                "longest stall |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const SizeResult& r : results) {
        std::vector<double> ratios = Ratios(r.refresh, r.reference);
        std::printf("| %d | %.2f ms | %.2f ms | %.2f | %.2f–%.2f | %.2f–%.2f | %.2f µs | %.0f | "
                    "%.1f ms |\n",
                    r.entries, Median(r.refresh), Median(r.reference), Median(ratios),
                    Quantile(ratios, 0.25), Quantile(ratios, 0.75), Quantile(ratios, 0),
                    Quantile(ratios, 1), Median(r.refresh) * 1000.0 / r.entries, Median(r.frames),
                    Quantile(r.stalls, 1));
    }
    // Linear: a fixed cost and a cost per entry, fitted by least squares.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const SizeResult& r : results) {
        double x = r.entries;
        double y = Median(r.refresh);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    double worst = 0;
    for (const SizeResult& r : results) {
        double fit = intercept + slope * r.entries;
        worst = std::max(worst, std::abs(Median(r.refresh) - fit) / fit);
    }
    std::printf("\nrefresh median = %.2f ms + %.3f µs × entries (least squares over the sizes; "
                "largest deviation from the line %.0f %%)\n",
                intercept, slope * 1000.0, worst * 100.0);
    const SizeResult& largest = results.back();
    const double ratio = Median(Ratios(largest.refresh, largest.reference));
    std::printf("at %d entries: paired ratio %.2f (target <= %.1f: %s)\n", largest.entries, ratio,
                RATIO_TARGET, ratio <= RATIO_TARGET ? "met" : "NOT MET");
    std::printf("from RequestRefresh (medians, ms): | entries | first row in the view | "
                "WM_REFRESH_DONE handled | last row in the view | painted |\n");
    for (const SizeResult& r : results) {
        std::printf("  | %d | %.2f | %.2f | %.2f | %.2f |\n", r.entries, Median(r.firstRow),
                    Median(r.done), Median(r.lastRow), Median(r.refresh));
    }
    std::printf("refreshes with nothing left to paint after their last row (timed at the last "
                "row and WM_REFRESH_DONE): %d\n",
                refreshesEndingUnpainted);
    std::printf(
        "\nwhat each entry's tooltip, interface, state and maker add (refresh / "
        "(refresh - added), pair by pair; the window thread's share counted as if it held the "
        "worker up):\n");
    for (const SizeResult& r : results) {
        std::vector<double> without;
        for (size_t i = 0; i < r.refresh.size(); ++i) {
            without.push_back(r.refresh[i] - r.parts[i]);
        }
        const std::vector<double> ratios = Ratios(r.refresh, without);
        std::printf("  | %d | added %.3f ms | ratio %.4f, quartiles %.4f–%.4f | target <= %.2f: "
                    "%s |\n",
                    r.entries, Median(r.parts), Median(ratios), Quantile(ratios, 0.25),
                    Quantile(ratios, 0.75), PARTS_TARGET,
                    Median(ratios) <= PARTS_TARGET ? "met" : "NOT MET");
    }
    double stall = 0;
    for (const SizeResult& r : results) {
        stall = std::max(stall, Quantile(r.stalls, 1));
    }
    std::printf("longest event-loop stall during any refresh: %.1f ms (target <= %.0f: %s)\n",
                stall, STALL_TARGET_MS, stall <= STALL_TARGET_MS ? "met" : "NOT MET");
}

// The index of the step from one moment to another.
constexpr size_t StepOf(int from, int to) {
    for (size_t k = 0; k < STEP_COUNT; ++k) {
        if (STEPS[k].from == from && STEPS[k].to == to) {
            return k;
        }
    }
    return STEP_COUNT;
}
constexpr size_t RELEASE_TO_SEND = StepOf(st::RELEASE, st::FIRST_SEND);
constexpr size_t REQUEST_TO_SEND = StepOf(st::REQUEST, st::FIRST_SEND);
constexpr size_t RELEASE_TO_PAINTED = StepOf(st::RELEASE, PAINTED);
constexpr size_t PROGRAM_DUMP = StepOf(st::FIRST_SEND, st::LAST_RECV);
static_assert(RELEASE_TO_SEND < STEP_COUNT && REQUEST_TO_SEND < STEP_COUNT &&
              RELEASE_TO_PAINTED < STEP_COUNT && PROGRAM_DUMP < STEP_COUNT);

// a[i] - b[i] for the pairs where both are known.
std::vector<double> Differences(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (!std::isnan(a[i]) && !std::isnan(b[i])) {
            d.push_back(a[i] - b[i]);
        }
    }
    return d;
}

std::vector<double> KnownRatios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (!std::isnan(a[i]) && !std::isnan(b[i])) {
            r.push_back(a[i] / b[i]);
        }
    }
    return r;
}

// "1.23" or "–" for no values; µs below 1 ms would read no better.
std::string MedianText(const std::vector<double>& values) {
    const std::vector<double> known = Known(values);
    if (known.empty()) {
        return "–";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", Median(known));
    return text;
}

void PrintFromRelease(const std::vector<SizeResult>& results) {
    std::printf("\nfrom the Refresh button's release (a press, %d ms held, then the release, each "
                "handed to the button by QTest), the same pairs; the dump's request sent is the "
                "entry of the first send of a neighbour dump on a thread not the window's:\n\n",
                PRESS_HELD_MS);
    std::printf("| entries | release to the request sent, median | quartiles | RequestRefresh "
                "to it | refresh from the release | fixed cost (refresh - bare dump), median "
                "of pairs | quartiles | refresh / bare dump | kernel's neighbour table, all "
                "namespaces, before–after |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    double worstSend = 0;
    for (const SizeResult& r : results) {
        const std::vector<double> send = Known(r.steps[RELEASE_TO_SEND]);
        const std::vector<double> fixed = Differences(r.steps[RELEASE_TO_PAINTED], r.reference);
        const std::vector<double> ratios = KnownRatios(r.steps[RELEASE_TO_PAINTED], r.reference);
        if (send.size() != r.reference.size()) {
            std::fprintf(stderr, "%d entries: the dump's request seen in %zu of %zu refreshes\n",
                         r.entries, send.size(), r.reference.size());
            exitStatus = 1;
        }
        worstSend = std::max(worstSend, Median(send));
        std::printf("| %d | %.3f ms | %.3f–%.3f | %s ms | %s ms | %.3f ms | %.3f–%.3f | %.2f | "
                    "%ld–%ld |\n",
                    r.entries, Median(send), Quantile(send, 0.25), Quantile(send, 0.75),
                    MedianText(r.steps[REQUEST_TO_SEND]).c_str(),
                    MedianText(r.steps[RELEASE_TO_PAINTED]).c_str(), Median(fixed),
                    Quantile(fixed, 0.25), Quantile(fixed, 0.75), Median(ratios), r.kernelBefore,
                    r.kernelAfter);
    }
    const SizeResult& smallest = results.front();
    const SizeResult& largest = results.back();
    const double fixed =
        Median(Differences(smallest.steps[RELEASE_TO_PAINTED], smallest.reference));
    const double ratio = Median(KnownRatios(largest.steps[RELEASE_TO_PAINTED], largest.reference));
    std::printf("release to the dump's request sent, largest median %.3f ms (target <= %.1f: %s); "
                "fixed cost at %d entries %.3f ms (target <= %.1f: %s); refresh from the release "
                "at %d entries %.2f x the bare dump (target <= %.1f: %s)\n",
                worstSend, RELEASE_TO_SEND_TARGET_MS,
                worstSend <= RELEASE_TO_SEND_TARGET_MS ? "met" : "NOT MET", smallest.entries, fixed,
                FIXED_COST_TARGET_MS, fixed <= FIXED_COST_TARGET_MS ? "met" : "NOT MET",
                largest.entries, ratio, RELEASE_RATIO_TARGET,
                ratio <= RELEASE_RATIO_TARGET ? "met" : "NOT MET");

    std::printf("\nwhere a refresh's time goes, medians of the pairs' refreshes in ms (\"->\": "
                "from the moment before to this one):\n\n| step |");
    for (const SizeResult& r : results) {
        std::printf(" %d |", r.entries);
    }
    std::printf("\n|---|");
    for (size_t i = 0; i < results.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    auto row = [&](const char* what, auto values) {
        std::printf("| %s |", what);
        for (const SizeResult& r : results) {
            std::printf(" %s |", MedianText(values(r)).c_str());
        }
        std::printf("\n");
    };
    for (size_t k = 0; k < STEP_COUNT; ++k) {
        row(STEPS[k].what, [k](const SizeResult& r) { return r.steps[k]; });
    }
    for (size_t k = 0; k < SPAN_STEP_COUNT; ++k) {
        row(SPAN_STEPS[k].what, [k](const SizeResult& r) { return r.spans[k]; });
    }
    row("the bare dump (bare_dump.cpp)", [](const SizeResult& r) { return r.reference; });
    row("the program's dump - the bare dump, pair by pair",
        [](const SizeResult& r) { return Differences(r.steps[PROGRAM_DUMP], r.reference); });
}

// ---- Sorted: the same refresh with the list sorted by address, pair by pair ----

constexpr double SORTED_TARGET = 1.1;

// A click on the address heading, as the mouse gives it to the header.
void ClickAddressHeading() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QTableView* view : top->findChildren<QTableView*>()) {
            emit view->horizontalHeader()->sectionClicked(0);
            return;
        }
    }
}

// Each pair a refresh in the table's order and one sorted up by address, which of the
// two goes first alternating; the clicks between them are not timed.
void RunSortedPairs(int entries) {
    std::vector<double> sorted;
    std::vector<double> unsorted;
    double stall = 0;
    ClickAddressHeading(); // one of each unmeasured, as RunPairs does
    TimeRefresh(entries);
    ClickAddressHeading();
    ClickAddressHeading();
    TimeRefresh(entries);
    for (int i = 0; i < pairs; ++i) {
        for (int half = 0; half < 2; ++half) {
            if ((i + half) % 2 == 0) {
                unsorted.push_back(TimeRefresh(entries).painted);
            } else {
                ClickAddressHeading(); // up
                const RefreshTiming t = TimeRefresh(entries);
                sorted.push_back(t.painted);
                stall = std::max(stall, t.stall);
                ClickAddressHeading(); // down
                ClickAddressHeading(); // the table's order
            }
        }
    }
    const std::vector<double> ratios = Ratios(sorted, unsorted);
    const double ratio = Median(ratios);
    std::printf("\nsorted by address against the table's order, %d pairs of %d entries: "
                "sorted %.2f ms, unsorted %.2f ms (medians); paired ratio %.3f, quartiles "
                "%.3f–%.3f (target <= %.1f: %s); longest stall of a sorted refresh %.1f ms\n",
                pairs, entries, Median(sorted), Median(unsorted), ratio, Quantile(ratios, 0.25),
                Quantile(ratios, 0.75), SORTED_TARGET, ratio <= SORTED_TARGET ? "met" : "NOT MET",
                stall);
}

void Script() {
    NameWorker();
    bench::SettleFirstRefresh([] { return entryCount.load(); }, SETTLE_MS);
    TimeRefresh(0);
    const long rssEmpty = VmRssKib();
    const long heapEmpty = HeapInUseKib();
    // What the first entry brings once, whatever the table's size (the makers' registry
    // the tooltips name, read at the first entry), apart from what the entries take.
    int filled = 0;
    if (FillTable(0, 1)) {
        filled = 1;
        TimeRefresh(1);
    }
    const long rssOne = VmRssKib();

    std::vector<SizeResult> results;
    for (int entries : SIZES) {
        if (!FillTable(filled, entries)) {
            exitStatus = 1;
            break;
        }
        filled = entries;
        results.push_back(RunPairs(entries));
    }
    const long rssFull = VmRssKib();
    const long heapFull = HeapInUseKib();
    for (int i = 0; i < GROWTH_REFRESHES; ++i) {
        TimeRefresh(filled);
    }
    const long rssAfter = VmRssKib();
    const long heapAfter = HeapInUseKib();

    if (!results.empty()) {
        PrintSizes(results);
        PrintFromRelease(results);
    }
    const double growth = (rssFull - rssOne) / KIB;
    std::printf("resident (VmRSS): 0 entries %ld KiB, 1 entry %ld KiB (+%.2f MiB once), %d "
                "entries %ld KiB (+%.2f MiB over 1 entry, target <= %.0f: %s; +%.2f MiB over 0), "
                "after %d more refreshes %ld KiB (%+ld KiB)\n",
                rssEmpty, rssOne, (rssOne - rssEmpty) / KIB, filled, rssFull, growth,
                MEMORY_TARGET_MIB, growth <= MEMORY_TARGET_MIB ? "met" : "NOT MET",
                (rssFull - rssEmpty) / KIB, GROWTH_REFRESHES, rssAfter, rssAfter - rssFull);
    std::printf("heap in use: 0 entries %ld KiB, %d entries %ld KiB, after %d more refreshes "
                "%ld KiB\n",
                heapEmpty, filled, heapFull, GROWTH_REFRESHES, heapAfter);
    PrintPartsMemory(filled);
    if (filled > 0) {
        RunSortedPairs(filled);
    }
    if (profile) {
        Profile(filled);
    }
    std::fflush(stdout);
    WinSendMsg(mainWindow, WM_CLOSE, MPVOID, MPVOID);
}

void PrintStarts(const StartTimes& t) {
    if (t.program.empty()) {
        return;
    }
    std::vector<double> ratios = Ratios(t.program, t.hello);
    const double ratio = Median(ratios);
    std::printf("start to first frame, %zu pairs: program %.1f ms, Qt hello world %.1f ms "
                "(medians); paired ratio %.2f, quartiles %.2f–%.2f (target <= %.1f: %s)\n",
                t.program.size(), Median(t.program), Median(t.hello), ratio, Quantile(ratios, 0.25),
                Quantile(ratios, 0.75), STARTUP_TARGET,
                ratio <= STARTUP_TARGET ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char** argv) {
    kernelStat = open("/proc/net/stat/arp_cache", O_RDONLY | O_CLOEXEC);
    netns::EnterTestNamespace();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0) {
            profile = true;
        } else if (int n = std::atoi(argv[i]); n > 0) {
            pairs = n;
        } else {
            std::fprintf(stderr, "usage: %s [PAIRS] [--profile]\n", argv[0]);
            return 2;
        }
    }
    if (!netns::InTestNamespace()) {
        std::printf("SKIP: %s\n", netns::TestNamespaceSkipReason().c_str());
        return 0;
    }
    if (!Ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"}) ||
        !Ip({"addr", "add", "10.0.0.1/8", "dev", "veth0"}) || !Ip({"link", "set", "veth0", "up"}) ||
        !Ip({"link", "set", "veth1", "up"})) {
        return 1;
    }
    // Before this process has a window of its own, and with the table empty.
    PrintStarts(TimeStarts());

    bench::FrameClockApp application(argc, argv);
    app = &application;
    QApplication::setFont(pmint::FontFromPresParam(nullptr)); // as WinInitialize sets it
    bench::RunWatchedMainWindow(Script);
    std::quick_exit(exitStatus);
}
