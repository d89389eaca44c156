// A screenful of the container's cells painted: the program's main dialog with its six
// columns and 10240 records, the view's viewport repainted at once again and again. The
// median of each run's repaints, and of the runs, is what the cell painting costs (the
// delegate's own drawing of a cell's text and panel against the style's).
//
// With "tick" in place of the repaints: the list scrolled to its end, the second's tick
// of following, the rows in view told of new texts with one CM_INVALIDATERECORD and
// painted, again and again (each record found among the 10240 to tell the view its row).
// With "refill" or "refill-sorted" in place of the repaints: refresh after refresh in one
// container, each a remove-all that frees the records, CM_ALLOCRECORD of 10240 records at
// once and their insertion as one chain (the list sorted down by its first column for
// refill-sorted, so that the rows stand in no order of their memory).
// With "start" in place of the repaints, a run alone: the process's start to the end of
// the list's first paint (the window system's start, the dialog made, laid out and shown).
//
// Run: QT_QPA_PLATFORM=offscreen ./bench/cnr_paint_bench [runs [repaints|tick|refill|
// refill-sorted|start]]; its last line "summary MODE 0 MS" (the median) is what bench/pm_pairs.sh
// reads.
#include "bench/stats.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QTableView>
#include <QWidget>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr ULONG kMainDialog = 100;
constexpr ULONG kContainerId = 101;
constexpr ULONG WM_BENCH_START = WM_USER + 0x50;
constexpr int kEntries = 10240;
constexpr int kColumns = 6;
constexpr int kSlotWidth = 16;

struct BenchRecord {
    RECORDCORE header;
    const char* cells[kColumns];
};

const char* const kTitles[kColumns] = {"IP address", "MAC address", "Completed",
                                       "Permanent",  "Public",      "Last used"};
const ULONG kData[kColumns] = {0xE01, 0xE01, 0xC04, 0xC04, 0xE04, 0xC02};
char texts[kColumns][kEntries][kSlotWidth];

int repaints = 200;
bool startOnly = false;
bool ticks = false;
bool refills = false;
bool refillSorted = false;
constexpr int kRefills = 30;
constexpr int kTicks = 200;
constexpr int kInView = 9;
std::vector<RECORDCORE*> records;
Clock::time_point processStart;
double startMs = -1;
std::vector<double> medians; // one a run, ms
bool painted = false;

void SetUp(HWND dlg) {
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
    info.flWindowAttr = CV_DETAIL | CA_DETAILSVIEWTITLES;
    WinSendDlgItemMsg(dlg, kContainerId, CM_SETCNRINFO, MPFROMP(&info),
                      MPFROMLONG(CMA_FLWINDOWATTR));
    RECORDINSERT insert{sizeof(RECORDINSERT), CmaRecordOrder(CMA_END), nullptr, TRUE, CMA_TOP, 1};
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(texts[0][i], kSlotWidth, "10.%d.%d.%d", i >> 16, (i >> 8) & 0xFF, i & 0xFF);
        std::snprintf(texts[1][i], kSlotWidth, "0000-5e00-%04x", i & 0xFFFF);
        std::snprintf(texts[2][i], kSlotWidth, "Y");
        std::snprintf(texts[3][i], kSlotWidth, "%s", (i & 1) ? "Y" : "");
        std::snprintf(texts[5][i], kSlotWidth, "%d", i & 0xFF);
        auto* r = static_cast<BenchRecord*>(PVOIDFROMMR(WinSendDlgItemMsg(
            dlg, kContainerId, CM_ALLOCRECORD, MPFROMLONG(kColumns * sizeof(char*)), 1)));
        for (int c = 0; c < kColumns; ++c) {
            r->cells[c] = texts[c][i];
        }
        records.push_back(&r->header);
        WinSendDlgItemMsg(dlg, kContainerId, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&insert));
    }
}

void Measure(HWND dlg) {
    QTableView* view =
        pmint::Find(WinWindowFromID(dlg, kContainerId))->widget->findChild<QTableView*>();
    QWidget* area = view->viewport();
    if (startMs < 0) {
        area->repaint();
        startMs = std::chrono::duration<double, std::milli>(Clock::now() - processStart).count();
    }
    for (int i = 0; i < 20; ++i) { // the window shown, fonts and glyphs warm
        QCoreApplication::processEvents();
        area->repaint();
    }
    std::vector<double> times;
    if (refills) {
        if (refillSorted) {
            emit view->horizontalHeader()->sectionClicked(0); // up
            emit view->horizontalHeader()->sectionClicked(0); // down
        }
        RECORDINSERT chain{
            sizeof(RECORDINSERT), CmaRecordOrder(CMA_END), nullptr, TRUE, CMA_TOP, kEntries};
        for (int i = 0; i < kRefills; ++i) {
            const auto start = Clock::now();
            WinSendDlgItemMsg(dlg, kContainerId, CM_REMOVERECORD, 0,
                              MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
            auto* first = static_cast<RECORDCORE*>(PVOIDFROMMR(
                WinSendDlgItemMsg(dlg, kContainerId, CM_ALLOCRECORD,
                                  MPFROMLONG(kColumns * sizeof(char*)), MPFROMLONG(kEntries))));
            int k = 0;
            for (RECORDCORE* r = first; r != nullptr; r = r->preccNextRecord, ++k) {
                for (int c = 0; c < kColumns; ++c) {
                    reinterpret_cast<BenchRecord*>(r)->cells[c] = texts[c][k];
                }
            }
            if (k != kEntries || WinSendDlgItemMsg(dlg, kContainerId, CM_INSERTRECORD,
                                                   MPFROMP(first), MPFROMP(&chain)) != kEntries) {
                return;
            }
            QCoreApplication::processEvents(); // laid out and painted
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        painted = view->model()->rowCount() == kEntries;
        medians.push_back(bench::Median(times));
        return;
    }
    if (ticks) {
        WinSendDlgItemMsg(dlg, kContainerId, CM_SETRECORDEMPHASIS, MPFROMP(records.back()),
                          MPFROM2SHORT(TRUE, CRA_CURSORED));
        QCoreApplication::processEvents();
        RECORDCORE** inView = records.data() + records.size() - kInView;
        for (int i = 0; i < kTicks; ++i) {
            const auto start = Clock::now();
            if (WinSendDlgItemMsg(dlg, kContainerId, CM_INVALIDATERECORD, MPFROMP(inView),
                                  MPFROM2SHORT(kInView, CMA_TEXTCHANGED)) != TRUE) {
                return;
            }
            area->repaint();
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        painted = area->isVisible() && view->rowAt(0) > kEntries - 2 * kInView;
        medians.push_back(bench::Median(times));
        return;
    }
    for (int i = 0; i < repaints; ++i) {
        const auto start = Clock::now();
        area->repaint();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    painted = area->isVisible() && view->model()->rowCount() == kEntries;
    medians.push_back(bench::Median(times));
}

MRESULT BenchDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        SetUp(hwnd);
        WinPostMsg(hwnd, WM_BENCH_START, 0, 0);
        break;
    case WM_BENCH_START:
        Measure(hwnd);
        WinDismissDlg(hwnd, DID_OK);
        return 0;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

} // namespace

int main(int argc, char** argv) {
    processStart = Clock::now();
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (argc > 2 && std::strcmp(argv[2], "start") == 0) {
        startOnly = true;
        runs = 1;
        repaints = 1;
    } else if (argc > 2 && std::strncmp(argv[2], "refill", 6) == 0) {
        refills = true;
        refillSorted = std::strcmp(argv[2], "refill-sorted") == 0;
    } else if (argc > 2 && std::strcmp(argv[2], "tick") == 0) {
        ticks = true;
    } else if (argc > 2) {
        repaints = std::max(1, std::atoi(argv[2]));
    }
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    for (int i = 0; i < runs; ++i) {
        painted = false;
        records.clear();
        if (WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, BenchDlgProc, 0, kMainDialog, nullptr) !=
                DID_OK ||
            !painted) {
            std::fprintf(stderr, "run %d: the list was not shown with its %d rows\n", i, kEntries);
            return 1;
        }
        std::printf("run %d: %.4f ms (median of its repaints or ticks)\n", i, medians.back());
    }
    if (startOnly) {
        std::printf("summary start 0 %.4f\n", startMs);
    } else if (ticks || refills) {
        std::printf("summary %s 0 %.4f\n", argv[2], bench::Median(medians));
    } else {
        std::printf("summary paint 0 %.4f\n", bench::Median(medians));
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
