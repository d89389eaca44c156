// The refresh worker: rebuilds the snapshot on request and feeds the main window.
#include "worker/refresh_worker.h"

#include "model/arp_snapshot.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"
#include "worker/follower.h"

#include <chrono>
#include <mutex>
#include <thread>

HEV hevRefresh = NULLHANDLE;
std::atomic<int> refreshError{0};
std::atomic<int32_t> tableEntries{0};

namespace {

// One step below the window thread, which gives itself +16.
constexpr LONG WORKER_PRIORITY_DELTA = 15;
constexpr ULONG CALLING_THREAD = 0;

// Every main window starts a worker of its own, but the rows of all of them point
// into the one snapshot, which must never move.
std::once_flag snapshotAllocated;

struct DumpResult {
    int error;       // 0, or the errno value of the failure
    int32_t entries; // in the stack's table, also those the snapshot cannot hold
};

// Dumps the stack's table into the snapshot.
DumpResult DumpArpTable() {
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    if (s < 0) {
        return {tcpip::sock_errno(), 0};
    }
    DumpResult result = {0, 0};
    // The ages beside the entries, uncapped: byte 14 of an entry stops at 255.
    int entries = tcpip::arp_table_query(s, tcpip::ARP_QUERY_ALL, arpSnapshot.rawTable,
                                         tcpip::ARP_TABLE_LENGTH, arpSnapshot.usedAges);
    if (entries < 0) {
        result.error = tcpip::sock_errno();
    } else {
        result.entries = entries;
    }
    tcpip::soclose(s);
    return result;
}

// The dump runs on a thread of its own, so that this one formats and announces each
// entry as soon as the dump has written it: the window shows the rows while the kernel
// is still producing the rest, rather than starting on them once it is done.
struct TableReader {
    tcpip::arp_table_progress progress;
    std::atomic<uint32_t> asked{0};    // dumps asked for
    std::atomic<uint32_t> answered{0}; // dumps done; result is that of the last
    DumpResult result{0, 0};
};

void ReaderThread(TableReader* reader) {
    for (uint32_t done = 0;;) {
        for (uint32_t asked; (asked = reader->asked.load(std::memory_order_acquire)) == done;) {
            reader->asked.wait(asked, std::memory_order_acquire);
        }
        ++done;
        tcpip::arp_table_watch(&reader->progress);
        reader->result = DumpArpTable();
        tcpip::arp_table_watch(nullptr); // a dump that never began leaves it set
        // Ended already, unless the query never ran (no socket).
        reader->progress.written.fetch_or(tcpip::ARP_PROGRESS_ENDED, std::memory_order_release);
        reader->progress.written.notify_all();
        // Last: the next dump's worker starts the progress afresh once it sees this.
        reader->answered.store(done, std::memory_order_release);
        reader->answered.notify_all();
    }
}

// How long to look at the dump's progress before sleeping on it: longer than the dump
// takes to write the next few entries, so that it seldom has a sleeper to wake.
constexpr auto PROGRESS_SPIN = std::chrono::microseconds(200);
// Looks at the word between two looks at the clock.
constexpr unsigned PROGRESS_CLOCK_STRIDE = 64;

// The progress word once it is no longer old.
uint64_t NextProgress(const tcpip::arp_table_progress& progress, uint64_t old) {
    const auto until = std::chrono::steady_clock::now() + PROGRESS_SPIN;
    for (unsigned n = 0;; ++n) {
        uint64_t now = progress.written.load(std::memory_order_acquire);
        if (now != old) {
            return now;
        }
        if (n % PROGRESS_CLOCK_STRIDE == 0 && std::chrono::steady_clock::now() >= until) {
            break;
        }
        __builtin_ia32_pause();
    }
    progress.written.wait(old, std::memory_order_acquire);
    return progress.written.load(std::memory_order_acquire);
}

void AnnounceEntry(HWND hwndMain, int32_t i) {
    FormatSnapshotEntry(i);
    WinPostMsg(hwndMain, WM_ENTRY_READY, MPFROMLONG(static_cast<ULONG>(i)), MPVOID);
}

// One dump, its entries announced as they come: the dump's result. Its counts say how
// many entries there are, the progress's while it runs and the result's at the end
// (none when it failed), never what an entry holds. When the dump failed, or wrote its
// buffer anew after entries were announced (the kernel's table changed under it), the
// main window takes those rows away again (WM_REFRESH_RESTART), and the table as it
// ended is announced.
DumpResult DumpAndAnnounce(TableReader& reader, HWND hwndMain) {
    tcpip::arp_table_progress& progress = reader.progress;
    progress.written.store(0, std::memory_order_relaxed);
    progress.seen.store(0, std::memory_order_relaxed);
    const uint32_t round = reader.asked.fetch_add(1, std::memory_order_release) + 1;
    reader.asked.notify_all();

    int32_t announced = 0;
    uint32_t pass = 0;
    for (uint64_t written = 0;;) {
        if (tcpip::ArpProgressPass(written) != pass) {
            // Nothing more is read until the dump is over; then the buffer is whole.
            pass = tcpip::ArpProgressPass(written);
            progress.seen.store(pass, std::memory_order_release);
            progress.seen.notify_all();
        } else if (pass == 0) {
            const int32_t ready = SnapshotEntries(tcpip::ArpProgressEntries(written));
            for (; announced < ready; ++announced) {
                AnnounceEntry(hwndMain, announced);
            }
        }
        if ((written & tcpip::ARP_PROGRESS_ENDED) != 0) {
            break;
        }
        written = NextProgress(progress, written);
    }
    // The reader stores its result just after the dump has ended.
    for (uint32_t answered;
         (answered = reader.answered.load(std::memory_order_acquire)) != round;) {
        reader.answered.wait(answered, std::memory_order_acquire);
    }
    const DumpResult dump = reader.result;
    if (pass != 0 || dump.error != 0) {
        if (announced > 0) {
            // Through the main window: a remove-all posted to the container from here
            // could come before the insertions of rows whose messages are still waiting.
            WinPostMsg(hwndMain, WM_REFRESH_RESTART, MPVOID, MPVOID);
            ClearArpSnapshotTexts();
        }
        announced = 0;
    }
    for (const int32_t end = SnapshotEntries(dump.entries); announced < end; ++announced) {
        AnnounceEntry(hwndMain, announced);
    }
    return dump;
}

bool IsRefreshButton(HWND hwndMain, HWND hwnd) {
    for (ULONG id : REFRESH_BUTTONS) {
        if (hwnd != NULLHANDLE && WinWindowFromID(hwndMain, id) == hwnd) {
            return true;
        }
    }
    return false;
}

// A disabled control's focus goes on to the next that takes it, which after these
// buttons is Exit, where a Space typed next ends the program: the list takes it first.
void KeepFocusOffRefreshButtons(HWND hwndMain) {
    const HWND list = WinWindowFromID(hwndMain, IDC_CONTAINER);
    if (IsRefreshButton(hwndMain, WinQueryFocus(HWND_DESKTOP))) {
        WinSetFocus(HWND_DESKTOP, list);
        return;
    }
    // A message box or a dialog above the window: the control it gets back afterwards.
    const auto saved = static_cast<HWND>(WinQueryWindowULong(hwndMain, QWL_HWNDFOCUSSAVE));
    if (IsRefreshButton(hwndMain, saved)) {
        WinSetWindowULong(hwndMain, QWL_HWNDFOCUSSAVE, static_cast<ULONG>(list));
    }
}

} // namespace

void RefreshWorker(ULONG_PTR param) {
    HWND hwndMain = static_cast<HWND>(param);
    // The handle of this worker's own window; a later main window creates another.
    HEV hev = hevRefresh;
    DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, WORKER_PRIORITY_DELTA, CALLING_THREAD);
    std::call_once(snapshotAllocated, AllocateArpSnapshot);
    // Never freed, never joined: both threads end with the process.
    auto* reader = new TableReader;
    std::thread(ReaderThread, reader).detach();
    for (;;) {
        DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
        WinPostMsg(WinWindowFromID(hwndMain, IDC_CONTAINER), CM_REMOVERECORD, MPVOID,
                   MPFROM2SHORT(ALL_RECORDS, CMA_FREE | CMA_INVALIDATE));
        entryCount.store(0, std::memory_order_release);
        ClearArpSnapshot();
        // The dump holds whatever was announced until now.
        FollowerBeforeDump();
        DumpResult dump = DumpAndAnnounce(*reader, hwndMain);
        // Read by the main window on WM_REFRESH_DONE; the post hands it over.
        refreshError.store(dump.error, std::memory_order_relaxed);
        tableEntries.store(dump.entries, std::memory_order_relaxed);
        ULONG postCount = 0;
        DosResetEventSem(hev, &postCount);
        WinPostMsg(hwndMain, WM_REFRESH_DONE, MPVOID, MPVOID);
    }
}

bool RefreshPending() {
    ULONG postCount = 0;
    DosQueryEventSem(hevRefresh, &postCount);
    return postCount != 0;
}

void RequestRefresh(HWND hwndMain) {
    KeepFocusOffRefreshButtons(hwndMain);
    for (ULONG id : REFRESH_BUTTONS) {
        WinEnableWindow(WinWindowFromID(hwndMain, id), FALSE);
    }
    DosPostEventSem(hevRefresh);
}
