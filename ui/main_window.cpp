// The main window: commands, the selection, and the window's side of the refresh.
#include "ui/main_window.h"

#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/relaxed_bytes.h"
#include "resources/ids.h"
#include "ui/details_view.h"
#include "ui/entry_dialog.h"
#include "ui/menus.h"
#include "worker/refresh_worker.h"

HPOINTER programIcon = NULLHANDLE;

namespace {

// One step above the worker, which gives itself +15.
constexpr LONG WINDOW_PRIORITY_DELTA = 16;
constexpr ULONG CALLING_THREAD = 0;
constexpr HMODULE PROGRAM_RESOURCES = 0;

TID workerThread = 0;

// Decimal text to integer: leading white space, one optional sign, then digits up to
// the first other character; no digit gives 0.
int32_t DecimalValue(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool RefreshPending() {
    ULONG postCount = 0;
    DosQueryEventSem(hevRefresh, &postCount);
    return postCount != 0;
}

void InitMainWindow(HWND hwnd) {
    DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, WINDOW_PRIORITY_DELTA, CALLING_THREAD);
    programIcon = WinLoadPointer(HWND_DESKTOP, PROGRAM_RESOURCES, IDP_ICON);
    WinSendMsg(hwnd, WM_SETICON, MPFROMLONG(static_cast<ULONG>(programIcon)), MPVOID);
    LoadActionBar(hwnd);
    InitDetailsView(hwnd);
    DosCreateEventSem(nullptr, &hevRefresh, DC_SEM_SHARED, TRUE);
    DosCreateThread(&workerThread, RefreshWorker, hwnd, CREATE_READY, REFRESH_WORKER_STACK);
}

// Add and Change: the dialog, then a refresh however it ended.
void RunEntryDialog(HWND hwnd, PFNWP dialogProc) {
    WinDlgBox(HWND_DESKTOP, hwnd, dialogProc, PROGRAM_RESOURCES, IDD_ENTRY, nullptr);
    WinPostMsg(hwnd, WM_REFRESH_REQUEST, MPVOID, MPVOID);
}

MRESULT OnCommand(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    switch (SHORT1FROMMP(mp1)) {
    case IDB_PURGE:
    case IDM_PURGE:
    case IDP_PURGE:
        PurgeArpCache(hwnd);
        return 0;
    case IDB_ADD:
    case IDM_ADD:
    case IDP_ADD:
        RunEntryDialog(hwnd, AddEntryDlgProc);
        return 0;
    case IDB_DELETE:
    case IDM_DELETE:
    case IDP_DELETE:
        DeleteSelectedEntry(hwnd);
        return 0;
    case IDB_CHANGE:
    case IDM_CHANGE:
    case IDP_CHANGE:
        if (selectedIndex < entryCount.load(std::memory_order_acquire)) {
            RunEntryDialog(hwnd, ChangeEntryDlgProc);
        }
        return 0;
    case IDB_REFRESH:
        RequestRefresh(hwnd);
        return 0;
    case IDB_EXIT:
        WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
        break;
    case IDM_ABOUT:
        ShowAboutBox(hwnd);
        return 0;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, WM_COMMAND, mp1, mp2);
}

// Dispatched on the notification code alone: only the details view sends these.
MRESULT OnControl(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    switch (SHORT2FROMMP(mp1)) {
    case CN_ENTER:
        // The snapshot is the worker's until the refresh has ended.
        if (!RefreshPending()) {
            DeleteSelectedEntry(hwnd);
        }
        break;
    case CN_EMPHASIS: {
        const auto* notify = static_cast<const NOTIFYRECORDEMPHASIS*>(PVOIDFROMMP(mp2));
        if ((notify->fEmphasisMask & CRA_SELECTED) != 0 && notify->pRecord != nullptr) {
            // A selection may change during a refresh, while the worker clears the text.
            char indexText[INDEX_TEXT_WIDTH];
            relaxed::LoadText(indexText, notify->pRecord->pszIcon, sizeof indexText);
            selectedIndex = DecimalValue(indexText);
        }
        break;
    }
    case CN_CONTEXTMENU:
        ShowPopupMenu(hwnd);
        return MRFROMLONG(TRUE);
    default:
        break;
    }
    return WinDefDlgProc(hwnd, WM_CONTROL, mp1, mp2);
}

} // namespace

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        InitMainWindow(hwnd);
        break;
    case WM_COMMAND:
        return OnCommand(hwnd, mp1, mp2);
    case WM_CONTROL:
        return OnControl(hwnd, mp1, mp2);
    case WM_INITMENU:
        ApplyMenuRule(mp1, mp2);
        break;
    case WM_REFRESH_DONE:
        for (ULONG id : REFRESH_BUTTONS) {
            WinEnableWindow(WinWindowFromID(hwnd, id), TRUE);
        }
        ShowDetailsViewError(hwnd, refreshError.load(std::memory_order_relaxed));
        break;
    case WM_ENTRY_READY:
        InsertEntryRecord(hwnd, static_cast<int32_t>(LONGFROMMP(mp1)));
        break;
    case WM_REFRESH_REQUEST:
        RequestRefresh(hwnd);
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
