// The container under a full refresh: a thread posts a remove-all and 10240 entry
// messages the way the refresh worker does; the dialog procedure answers each with a
// sent CM_ALLOCRECORD and a posted CM_INSERTRECORD, as the details view does. Measured
// on the window thread: the longest pause between two ticks of a 1 ms timer (how long
// the event loop was stalled), and the time from the first post until all rows are in
// the view and painted. The batched control runs beside the plain one-row-per-message
// behaviour (the control's own model and view, with the bench's OneRowProc in place of
// its class procedure for CM_INSERTRECORD, so that each appended row reaches the view as
// its message comes), and beside the same message traffic with no container work, the
// floor that the window system's own dispatching sets.
//
// The sorted mode is the control as it is with the list sorted up by its first column, as
// a click on the heading sorts it, so that every batch of rows is merged into its places.
//
// Run: QT_QPA_PLATFORM=offscreen ./bench/container_stall_bench [runs per mode] [mode]
// where mode (batched, sorted, onerow, posts) runs that mode alone and ends with one line
// "summary MODE timer-gap-median total-median" for bench/pm_pairs.sh.
#include "bench/stats.h"
#include "platform/pm/container_model.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "platform/relaxed_bytes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace {

using bench::Median;

constexpr ULONG kMainDialog = 100;
constexpr ULONG kContainerId = 101;
constexpr ULONG WM_BENCH_START = WM_USER + 0x50;
constexpr ULONG WM_ENTRY = WM_USER + 1;
constexpr int kEntries = 10240;
constexpr int kColumns = 6;
constexpr int kSlotWidth = 16;
constexpr int kProbeIntervalMs = 1;
constexpr double kStallLimitMs = 8.0;
constexpr int kGiveUpMs = 60000;
constexpr int kSettleMs = 50;
constexpr int kDefaultRuns = 3;

struct BenchRecord {
    RECORDCORE header;
    const char* cells[kColumns];
};

const char* const kTitles[kColumns] = {"IP address", "MAC address", "Completed",
                                       "Permanent",  "Public",      "Last used"};
const ULONG kData[kColumns] = {0xE01, 0xE01, 0xC04, 0xC04, 0xE04, 0xC02};
char title[] = "ARP cache";

// The snapshot's texts: written by the posting thread, read by the view.
char texts[kColumns][kEntries][kSlotWidth];

using Clock = std::chrono::steady_clock;

// What the dialog procedure does with each entry message.
enum class Mode {
    Batched,   // the control as it is
    OneRow,    // the control's model and view, each row shown as its message comes
    PostsOnly, // no container work at all: what the message traffic alone costs
    Sorted,    // the control as it is, the list sorted up by its first column
};

struct Run {
    Mode mode = Mode::Batched;
    double longestStallMs = 0;   // the timer probe's longest gap
    double longestStallAtMs = 0; // when it ended, from the first post
    double longestWaitMs = 0;    // the longest wait of a posted event
    bool pinged = false;         // whether the posted-event probe ran
    int stallsOverLimit = 0;
    double totalMs = -1; // first post to the painted last row; -1: did not get there
};

// Posted events from another thread, once a millisecond: how long each waits before the
// window thread gets to it is how long paint requests and input would wait. Timers are a
// harsher probe: while posted messages keep coming, Qt runs its timers late.
class WaitProbe final : public QObject {
  public:
    static constexpr QEvent::Type kPing = static_cast<QEvent::Type>(QEvent::User + 1);
    struct Ping final : QEvent {
        explicit Ping(int64_t at) : QEvent(kPing), postedNs(at) {}
        int64_t postedNs;
    };
    bool event(QEvent* e) override;
    void Start() {
        pinger_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed)) {
                QCoreApplication::postEvent(this, new Ping(NowNsForProbe()));
                std::this_thread::sleep_for(std::chrono::milliseconds(kProbeIntervalMs));
            }
        });
    }
    ~WaitProbe() override {
        stop_.store(true);
        if (pinger_.joinable()) {
            pinger_.join();
        }
    }
    double longestMs = 0;
    bool measuring = false;

  private:
    static int64_t NowNsForProbe() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    }
    std::thread pinger_;
    std::atomic<bool> stop_{false};
};

bool WaitProbe::event(QEvent* e) {
    if (e->type() != kPing) {
        return QObject::event(e);
    }
    if (measuring) {
        double waitMs = (NowNsForProbe() - static_cast<Ping*>(e)->postedNs) / 1e6;
        longestMs = std::max(longestMs, waitMs);
    }
    return true;
}

struct BenchState {
    Run run;
    WaitProbe* waits = nullptr;
    RECORDINSERT insert{};
    std::thread poster;
    std::atomic<int64_t> firstPostNs{0};
    QTimer* probe = nullptr;
    Clock::time_point lastTick;
    bool done = false;
    QTableView* view = nullptr;
    pmint::CnrModel* model = nullptr; // the view's
    PFNWP containerProc = nullptr;    // the control's own class procedure
};
BenchState* bench = nullptr;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The reference: CM_INSERTRECORD the plain way, the row in the view before the next
// message; every other message goes to the control's own procedure.
MRESULT OneRowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != CM_INSERTRECORD) {
        return bench->containerProc(hwnd, msg, mp1, mp2);
    }
    const MRESULT count =
        bench->model->InsertRecord(static_cast<RECORDCORE*>(PVOIDFROMMP(mp1)),
                                   static_cast<const RECORDINSERT*>(PVOIDFROMMP(mp2)));
    bench->model->Flush();
    return count;
}

void SetUpColumns(HWND dlg) {
    auto* first = static_cast<FIELDINFO*>(PVOIDFROMMR(
        WinSendDlgItemMsg(dlg, kContainerId, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(kColumns), 0)));
    FIELDINFO* f = first;
    for (int c = 0; c < kColumns && f != nullptr; ++c, f = f->pNextFieldInfo) {
        f->flData = kData[c];
        f->flTitle = CFA_CENTER;
        f->pTitleData = const_cast<char*>(kTitles[c]);
        f->offStruct = static_cast<ULONG>(offsetof(BenchRecord, cells) + c * sizeof(char*));
    }
    FIELDINFOINSERT fii{sizeof(FIELDINFOINSERT), CmaFieldOrder(CMA_FIRST), TRUE, kColumns};
    WinSendDlgItemMsg(dlg, kContainerId, CM_INSERTDETAILFIELDINFO, MPFROMP(first), MPFROMP(&fii));
    CNRINFO info{};
    info.cb = sizeof info;
    info.pszCnrTitle = title;
    info.flWindowAttr = CV_DETAIL | CA_CONTAINERTITLE | CA_TITLESEPARATOR | CA_DETAILSVIEWTITLES;
    WinSendDlgItemMsg(dlg, kContainerId, CM_SETCNRINFO, MPFROMP(&info),
                      MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));
}

// Like the refresh worker: remove-all, then format and announce entry by entry.
void PostRefresh(HWND dlg, HWND cnr) {
    WinPostMsg(cnr, CM_REMOVERECORD, 0, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
    char text[kSlotWidth];
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(text, sizeof text, "10.%d.%d.%d", i >> 16, (i >> 8) & 0xFF, i & 0xFF);
        relaxed::StoreText(texts[0][i], text);
        std::snprintf(text, sizeof text, "0000-5e00-%04x", i & 0xFFFF);
        relaxed::StoreText(texts[1][i], text);
        relaxed::StoreText(texts[2][i], "Y");
        relaxed::StoreText(texts[3][i], (i & 1) ? "Y" : "");
        relaxed::StoreText(texts[4][i], "");
        std::snprintf(text, sizeof text, "%d", i & 0xFF);
        relaxed::StoreText(texts[5][i], text);
        WinPostMsg(dlg, WM_ENTRY, MPFROMLONG(static_cast<ULONG>(i)), 0);
    }
}

void OnTick(HWND dlg) {
    const auto now = Clock::now();
    const double gapMs = std::chrono::duration<double, std::milli>(now - bench->lastTick).count();
    bench->lastTick = now;
    if (bench->done) {
        bench->waits->measuring = false;
        return;
    }
    const double sinceStartMs =
        (NowNs() - bench->firstPostNs.load(std::memory_order_relaxed)) / 1e6;
    if (gapMs > bench->run.longestStallMs) {
        bench->run.longestStallMs = gapMs;
        bench->run.longestStallAtMs = sinceStartMs;
    }
    if (gapMs > kStallLimitMs) {
        ++bench->run.stallsOverLimit;
    }

    if (sinceStartMs > kGiveUpMs) {
        bench->done = true;
        WinDismissDlg(dlg, DID_CANCEL);
    }
}

// Stamps the end at the first paint of the view that shows all rows: of its viewport, or
// of its scroll bar alone, since rows appended below the visible ones repaint no cell.
class PaintWatch final : public QObject {
  public:
    explicit PaintWatch(HWND dlg) : dlg_(dlg) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !bench->done &&
            bench->view->model()->rowCount() == kEntries) {
            // Stamp once this paint has run.
            QTimer::singleShot(0, this, [this] { Finish(); });
            bench->done = true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void Finish() {
        bench->run.totalMs = (NowNs() - bench->firstPostNs.load(std::memory_order_relaxed)) / 1e6;
        HWND dlg = dlg_;
        QTimer::singleShot(kSettleMs, [dlg] { WinDismissDlg(dlg, DID_OK); });
    }
    HWND dlg_;
};

MRESULT BenchDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        SetUpColumns(hwnd);
        WinPostMsg(hwnd, WM_BENCH_START, 0, 0);
        break;
    case WM_BENCH_START: {
        HWND cnr = WinWindowFromID(hwnd, kContainerId);
        pmint::Window* container = pmint::Find(cnr);
        bench->view = container->widget->findChild<QTableView*>();
        bench->model = static_cast<pmint::CnrModel*>(bench->view->model());
        if (bench->run.mode == Mode::OneRow) {
            bench->containerProc = container->proc;
            container->proc = OneRowProc;
        }
        if (bench->run.mode == Mode::Sorted && !bench->model->Sort().Sorted()) {
            bench->model->SortBy(0);
        }
        auto* watch = new PaintWatch(hwnd);
        watch->setParent(bench->view);
        bench->view->viewport()->installEventFilter(watch);
        bench->view->verticalScrollBar()->installEventFilter(watch);
        bench->probe = new QTimer(bench->view);
        bench->probe->setTimerType(Qt::PreciseTimer);
        QObject::connect(bench->probe, &QTimer::timeout, [hwnd] { OnTick(hwnd); });
        bench->lastTick = Clock::now();
        bench->probe->start(kProbeIntervalMs);
        // The clock starts as the posting thread does.
        bench->firstPostNs.store(NowNs(), std::memory_order_relaxed);
        bench->waits->measuring = true;
        bench->poster = std::thread(PostRefresh, hwnd, cnr);
        return 0;
    }
    case WM_ENTRY: {
        if (bench->run.mode == Mode::PostsOnly) {
            if (LONGFROMMP(mp1) + 1 == kEntries) {
                bench->done = true;
                bench->run.totalMs =
                    (NowNs() - bench->firstPostNs.load(std::memory_order_relaxed)) / 1e6;
                QTimer::singleShot(kSettleMs, [hwnd] { WinDismissDlg(hwnd, DID_OK); });
            }
            return 0;
        }
        const int i = static_cast<int>(LONGFROMMP(mp1));
        auto* r = static_cast<BenchRecord*>(PVOIDFROMMR(WinSendDlgItemMsg(
            hwnd, kContainerId, CM_ALLOCRECORD, MPFROMLONG(kColumns * sizeof(char*)), 1)));
        for (int c = 0; c < kColumns; ++c) {
            r->cells[c] = texts[c][i];
        }
        bench->insert = {sizeof(RECORDINSERT), CmaRecordOrder(CMA_END), nullptr, TRUE, CMA_TOP, 1};
        WinPostMsg(WinWindowFromID(hwnd, kContainerId), CM_INSERTRECORD, MPFROMP(r),
                   MPFROMP(&bench->insert));
        return 0;
    }
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

Run RunOnce(Mode mode, bool pinged) {
    BenchState state;
    state.run.mode = mode;
    state.run.pinged = pinged;
    bench = &state;
    auto waits = std::make_unique<WaitProbe>();
    state.waits = waits.get();
    if (pinged) {
        waits->Start();
    }
    WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, BenchDlgProc, 0, kMainDialog, nullptr);
    state.run.longestWaitMs = waits->longestMs;
    waits.reset();
    if (state.poster.joinable()) {
        state.poster.join();
    }
    bench = nullptr;
    return state.run;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);

    const char* const kNames[] = {"batched (the control)", "one row per message",
                                  "messages only, no container", "sorted (the control)"};
    const char* const kKeys[] = {"batched", "onerow", "posts", "sorted"};
    std::vector<Mode> kModes = {Mode::Batched, Mode::OneRow, Mode::PostsOnly, Mode::Sorted};
    const char* only = argc > 2 ? argv[2] : nullptr;
    if (only != nullptr) {
        auto key = std::find_if(std::begin(kKeys), std::end(kKeys),
                                [only](const char* k) { return std::strcmp(k, only) == 0; });
        if (key == std::end(kKeys)) {
            std::fprintf(stderr, "usage: %s [RUNS] [batched|sorted|onerow|posts]\n", argv[0]);
            return 2;
        }
        kModes = {static_cast<Mode>(key - std::begin(kKeys))};
    }
    std::vector<Run> all;
    for (bool pinged : {false, true}) {
        if (pinged && only != nullptr) {
            continue; // the timer probe alone, for the summary
        }
        for (int i = 0; i < runs; ++i) {
            for (Mode mode : kModes) {
                all.push_back(RunOnce(mode, pinged));
            }
        }
    }

    std::printf("container_stall_bench: a remove-all and %d posted entry messages, each "
                "answered with CM_ALLOCRECORD and a posted CM_INSERTRECORD; %d runs per mode "
                "and probe\n",
                kEntries, runs);
    std::printf("  timer gap: longest gap between ticks of a %d ms timer (limit %.0f ms), and "
                "when it ended\n",
                kProbeIntervalMs, kStallLimitMs);
    std::printf("  event wait: longest wait of an event posted once a millisecond from another "
                "thread (its own runs: the pings change how Qt schedules timers)\n");
    std::printf("  all rows shown: first post until the view, laid out with all rows, has "
                "painted (messages only: until the last one was handled)\n");
    for (bool pinged : {false, true}) {
        if (pinged && only != nullptr) {
            continue;
        }
        std::printf("\n%s\n%-28s %6s %13s %8s %8s %16s\n",
                    pinged ? "-- with the posted-event probe --" : "-- timer probe alone --",
                    "mode", "run", pinged ? "event wait ms" : "timer gap ms", pinged ? "" : "at ms",
                    pinged ? "" : "> 8 ms", "all rows shown ms");
        for (Mode mode : kModes) {
            const char* name = kNames[static_cast<int>(mode)];
            std::vector<double> worst;
            std::vector<double> totals;
            int n = 0;
            for (const Run& r : all) {
                if (r.mode != mode || r.pinged != pinged) {
                    continue;
                }
                double value = pinged ? r.longestWaitMs : r.longestStallMs;
                if (pinged) {
                    std::printf("%-28s %6d %13.2f %8s %8s %16.1f\n", name, ++n, value, "", "",
                                r.totalMs);
                } else {
                    std::printf("%-28s %6d %13.2f %8.1f %8d %16.1f\n", name, ++n, value,
                                r.longestStallAtMs, r.stallsOverLimit, r.totalMs);
                }
                worst.push_back(value);
                totals.push_back(r.totalMs);
            }
            std::printf("%-28s %6s %13.2f %8s %8s %16.1f\n", name, "median", Median(worst), "", "",
                        Median(totals));
            std::printf("%-28s %6s %13.2f\n", name, "max",
                        *std::max_element(worst.begin(), worst.end()));
        }
    }

    if (only != nullptr) {
        std::vector<double> gaps;
        std::vector<double> totals;
        int unfinished = 0;
        for (const Run& r : all) {
            if (r.pinged) {
                continue;
            }
            if (r.totalMs < 0) {
                ++unfinished; // no paint came with all rows in: not a time
                continue;
            }
            gaps.push_back(r.longestStallMs);
            totals.push_back(r.totalMs);
        }
        if (totals.empty()) {
            std::fprintf(stderr, "no run of %s painted all its rows\n", only);
            return 1;
        }
        if (unfinished > 0) {
            std::fprintf(stderr, "%d runs of %s never painted all their rows\n", unfinished, only);
        }
        std::printf("summary %s %.4f %.4f\n", only, Median(gaps), Median(totals));
    }

    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
