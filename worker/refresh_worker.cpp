// The refresh worker: rebuilds the snapshot on request and feeds the main window.
#include "worker/refresh_worker.h"

#include "model/arp_snapshot.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"

#include <mutex>

HEV hevRefresh = NULLHANDLE;
std::atomic<int> refreshError{0};

namespace {

// One step below the window thread, which gives itself +16.
constexpr LONG WORKER_PRIORITY_DELTA = 15;
constexpr ULONG CALLING_THREAD = 0;
constexpr USHORT ALL_RECORDS = 0;

// Every main window starts a worker of its own, but the rows of all of them point
// into the one snapshot, which must never move.
std::once_flag snapshotAllocated;

// Dumps the stack's table into the snapshot: 0, or the errno value of the failure.
int DumpArpTable() {
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    if (s < 0) {
        return tcpip::sock_errno();
    }
    int error = 0;
    if (tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, arpSnapshot.rawTable, tcpip::ARP_TABLE_LENGTH) <
        0) {
        error = tcpip::sock_errno();
    }
    tcpip::soclose(s);
    return error;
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
        int error = DumpArpTable();
        for (int32_t i = 0; SnapshotHoldsEntry(i); ++i) {
            FormatSnapshotEntry(i);
            WinPostMsg(hwndMain, WM_ENTRY_READY, MPFROMLONG(static_cast<ULONG>(i)), MPVOID);
        }
        // Read by the main window on WM_REFRESH_DONE; the post hands it over.
        refreshError.store(error, std::memory_order_relaxed);
        ULONG postCount = 0;
        DosResetEventSem(hev, &postCount);
        WinPostMsg(hwndMain, WM_REFRESH_DONE, MPVOID, MPVOID);
    }
}

void RequestRefresh(HWND hwndMain) {
    for (ULONG id : REFRESH_BUTTONS) {
        WinEnableWindow(WinWindowFromID(hwndMain, id), FALSE);
    }
    DosPostEventSem(hevRefresh);
}
