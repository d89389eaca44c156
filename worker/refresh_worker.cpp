// The refresh worker: rebuilds the snapshot on request and feeds the main window.
#include "worker/refresh_worker.h"

#include "model/arp_snapshot.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"

#include <mutex>

HEV hevRefresh = NULLHANDLE;
std::atomic<int> refreshError{0};
std::atomic<int32_t> tableEntries{0};

namespace {

// One step below the window thread, which gives itself +16.
constexpr LONG WORKER_PRIORITY_DELTA = 15;
constexpr ULONG CALLING_THREAD = 0;
constexpr USHORT ALL_RECORDS = 0;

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
    int entries =
        tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, arpSnapshot.rawTable, tcpip::ARP_TABLE_LENGTH);
    if (entries < 0) {
        result.error = tcpip::sock_errno();
    } else {
        result.entries = entries;
    }
    tcpip::soclose(s);
    return result;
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
    for (;;) {
        DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
        WinPostMsg(WinWindowFromID(hwndMain, IDC_CONTAINER), CM_REMOVERECORD, MPVOID,
                   MPFROM2SHORT(ALL_RECORDS, CMA_FREE | CMA_INVALIDATE));
        entryCount.store(0, std::memory_order_release);
        ClearArpSnapshot();
        DumpResult dump = DumpArpTable();
        for (int32_t i = 0; SnapshotHoldsEntry(i); ++i) {
            FormatSnapshotEntry(i);
            WinPostMsg(hwndMain, WM_ENTRY_READY, MPFROMLONG(static_cast<ULONG>(i)), MPVOID);
        }
        // Read by the main window on WM_REFRESH_DONE; the post hands it over.
        refreshError.store(dump.error, std::memory_order_relaxed);
        tableEntries.store(dump.entries, std::memory_order_relaxed);
        ULONG postCount = 0;
        DosResetEventSem(hev, &postCount);
        WinPostMsg(hwndMain, WM_REFRESH_DONE, MPVOID, MPVOID);
    }
}

void RequestRefresh(HWND hwndMain) {
    KeepFocusOffRefreshButtons(hwndMain);
    for (ULONG id : REFRESH_BUTTONS) {
        WinEnableWindow(WinWindowFromID(hwndMain, id), FALSE);
    }
    DosPostEventSem(hevRefresh);
}
