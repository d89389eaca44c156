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

// The selection is an entry, not an index: across a refresh the same entry is selected
// again when its record arrives, wherever it now stands, and none when it is gone.
// Until the user selects a row, the first row is selected when it arrives.
enum class Reselect { None, FirstRow, Entry };
Reselect reselect = Reselect::FirstRow;
// Reselect::Entry: the entry's address and interface key, as the dump gave them.
uint32_t reselectAddress = 0;
uint32_t reselectKey = 0;
// What the refresh under way set out to select, for a refresh that starts over.
Reselect reselectAtStart = Reselect::FirstRow;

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

bool Selected() {
    return selectedIndex >= 0 && selectedIndex < entryCount.load(std::memory_order_acquire);
}

// Before a refresh clears the snapshot: which entry it is to select again.
void StartRefresh(HWND hwnd) {
    // A refresh already pending or under way has the snapshot, and knows its entry.
    if (!RefreshPending()) {
        if (Selected()) {
            const ArpTableEntry& entry = arpSnapshot.rawTable[selectedIndex];
            reselect = Reselect::Entry;
            reselectAddress = entry.ipAddress;
            reselectKey = entry.interfaceKey;
        } else if (reselect != Reselect::FirstRow) {
            reselect = Reselect::None;
        }
        reselectAtStart = reselect;
    }
    RequestRefresh(hwnd);
}

// WM_REFRESH_RESTART: the rows so far go, behind their insertions, which came before
// this; the entry to select is the one the refresh began with.
void RestartRefresh(HWND hwnd) {
    WinPostMsg(WinWindowFromID(hwnd, IDC_CONTAINER), CM_REMOVERECORD, MPVOID,
               MPFROM2SHORT(ALL_RECORDS, CMA_FREE | CMA_INVALIDATE));
    reselect = reselectAtStart;
}

// WM_ENTRY_READY: the row, selected if it is the entry the selection is waiting for.
void ShowEntry(HWND hwnd, int32_t index) {
    EntryRecord* record = InsertEntryRecord(hwnd, index);
    bool wanted = reselect == Reselect::FirstRow
                      ? index == 0
                      : reselect == Reselect::Entry &&
                            EntryKeyOf(index, ENTRY_KEY_ADDRESS) == reselectAddress &&
                            EntryKeyOf(index, ENTRY_KEY_INTERFACE) == reselectKey;
    if (!wanted || record == nullptr) {
        return;
    }
    reselect = Reselect::None;
    // At once, not when the container reports it: the buttons may come back first.
    selectedIndex = index;
    SelectEntryRecord(hwnd, record);
}

// WM_REFRESH_DONE: an entry that never came is gone, and with it the selection.
void EndRefresh() {
    if (RefreshPending()) {
        return; // the next refresh decides
    }
    if (reselect == Reselect::Entry || (reselect == Reselect::None && !Selected())) {
        reselect = Reselect::None;
        selectedIndex = NO_SELECTION;
    }
}

void InitMainWindow(HWND hwnd) {
    selectedIndex = 0;
    reselect = reselectAtStart = Reselect::FirstRow;
    DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, WINDOW_PRIORITY_DELTA, CALLING_THREAD);
    programIcon = WinLoadPointer(HWND_DESKTOP, PROGRAM_RESOURCES, IDP_ICON);
    WinSendMsg(hwnd, WM_SETICON, MPFROMLONG(static_cast<ULONG>(programIcon)), MPVOID);
    LoadActionBar(hwnd);
    LoadAccelerators(hwnd);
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
        if (Selected()) {
            RunEntryDialog(hwnd, ChangeEntryDlgProc);
        }
        return 0;
    case IDB_REFRESH:
        StartRefresh(hwnd);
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
            // The user's choice: no entry of an earlier selection is waited for any more.
            reselect = Reselect::None;
            if ((notify->pRecord->flRecordAttr & CRA_SELECTED) == 0) {
                selectedIndex = NO_SELECTION;
                break;
            }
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
        ShowDetailsViewTitle(hwnd, refreshError.load(std::memory_order_relaxed),
                             tableEntries.load(std::memory_order_relaxed));
        EndRefresh();
        break;
    case WM_ENTRY_READY:
        ShowEntry(hwnd, static_cast<int32_t>(LONGFROMMP(mp1)));
        break;
    case WM_REFRESH_REQUEST:
        StartRefresh(hwnd);
        break;
    case WM_REFRESH_RESTART:
        RestartRefresh(hwnd);
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
