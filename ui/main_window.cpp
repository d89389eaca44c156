// The main window: commands, the selection, and the window's side of the refresh.
#include "ui/main_window.h"

#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "model/listed_rows.h"
#include "resources/ids.h"
#include "ui/details_view.h"
#include "ui/entry_dialog.h"
#include "ui/follow_view.h"
#include "ui/menus.h"
#include "worker/follower.h"
#include "worker/refresh_worker.h"

#include <algorithm>

HPOINTER programIcon = NULLHANDLE;
BOOL noFollowOption = FALSE;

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
// Reselect::Entry: the entries to select, best first, by address and interface key as the
// dump gave them. The first is selected as its row arrives; another only when the refresh
// has ended without the first: after a Delete, the row that took the deleted one's place.
struct Wanted {
    uint32_t address;
    uint32_t key;
    bool anyInterface;
};
constexpr int MAX_WANTED = 2;
Wanted wanted[MAX_WANTED] = {};
int wantedCount = 0;
// Of the others, the best whose row came in this refresh's rows so far.
int bestSeen = MAX_WANTED;
EntryRecord* bestRecord = nullptr;
// What the command under way wants the refresh it requests to select instead of the
// selected entry; the refresh that starts next takes it, any other command drops it.
Wanted planned[MAX_WANTED] = {};
int plannedCount = 0;
// What the refresh under way set out to select, for a refresh that starts over.
Reselect reselectAtStart = Reselect::FirstRow;

bool Selected() {
    return SlotListed(selectedIndex);
}

Wanted EntryOf(int32_t index) {
    return {EntryKeyOf(index, ENTRY_KEY_ADDRESS), EntryKeyOf(index, ENTRY_KEY_INTERFACE), false};
}

// Before a refresh clears the snapshot: which entry it is to select again.
void StartRefresh(HWND hwnd) {
    // A refresh already pending or under way has the snapshot, and knows its entry.
    if (!RefreshPending()) {
        if (plannedCount > 0) {
            std::copy_n(planned, plannedCount, wanted);
            wantedCount = plannedCount;
            reselect = Reselect::Entry;
        } else if (Selected()) {
            wanted[0] = EntryOf(selectedIndex);
            wantedCount = 1;
            reselect = Reselect::Entry;
        } else if (reselect != Reselect::FirstRow) {
            reselect = Reselect::None;
        }
        reselectAtStart = reselect;
        FollowRefreshStarted();
    }
    plannedCount = 0;
    RequestRefresh(hwnd);
}

// WM_REFRESH_RESTART: the rows so far go, behind their insertions, which came before
// this; the entry to select is the one the refresh began with.
void RestartRefresh(HWND hwnd) {
    WinPostMsg(WinWindowFromID(hwnd, IDC_CONTAINER), CM_REMOVERECORD, MPVOID,
               MPFROM2SHORT(ALL_RECORDS, CMA_FREE | CMA_INVALIDATE));
    reselect = reselectAtStart;
}

bool IsWanted(const Wanted& w, int32_t index) {
    return EntryKeyOf(index, ENTRY_KEY_ADDRESS) == w.address &&
           (w.anyInterface || EntryKeyOf(index, ENTRY_KEY_INTERFACE) == w.key);
}

void SelectRow(HWND hwnd, EntryRecord* record, int32_t index) {
    reselect = Reselect::None;
    // At once, not when the container reports it: the buttons may come back first.
    selectedIndex = index;
    SelectEntryRecord(hwnd, record);
}

// WM_ENTRY_READY: the row, selected if it is the entry the selection is waiting for.
void ShowEntry(HWND hwnd, int32_t index) {
    EntryRecord* record = InsertEntryRecord(hwnd, index);
    FollowRecordShown(index, record);
    if (index == 0) {
        // Every refresh, and every start over, announces its rows from the first.
        bestSeen = MAX_WANTED;
        bestRecord = nullptr;
    }
    if (record == nullptr) {
        return;
    }
    if (reselect == Reselect::FirstRow) {
        if (index == 0) {
            SelectRow(hwnd, record, index);
        }
        return;
    }
    if (reselect != Reselect::Entry) {
        return;
    }
    for (int rank = 0; rank < wantedCount && rank < bestSeen; ++rank) {
        if (!IsWanted(wanted[rank], index)) {
            continue;
        }
        if (rank == 0) {
            SelectRow(hwnd, record, index);
        } else {
            bestSeen = rank;
            bestRecord = record;
        }
        return;
    }
}

// WM_REFRESH_DONE: an entry that never came is gone; the next best that came is
// selected, or none.
void EndRefresh(HWND hwnd) {
    if (RefreshPending()) {
        return; // the next refresh decides
    }
    if (reselect == Reselect::Entry && bestRecord != nullptr) {
        SelectRow(hwnd, bestRecord, EntryIndexOfRecord(&bestRecord->header));
    } else if (reselect == Reselect::Entry || (reselect == Reselect::None && !Selected())) {
        reselect = Reselect::None;
        selectedIndex = NO_SELECTION;
    }
    bestRecord = nullptr;
    bestSeen = MAX_WANTED;
}

// Delete: the entry asked about, and should it go, the row that takes its place in the
// order shown, or the one before it at the end.
void PlanDelete(HWND hwnd) {
    if (!Selected()) {
        return;
    }
    planned[0] = EntryOf(selectedIndex);
    plannedCount = 1;
    const HWND list = WinWindowFromID(hwnd, IDC_CONTAINER);
    const RECORDCORE* shown = SelectedEntryRecord(hwnd);
    if (shown == nullptr || EntryIndexOfRecord(shown) != selectedIndex) {
        return;
    }
    for (USHORT toward : {CMA_NEXT, CMA_PREV}) {
        const auto* neighbour = static_cast<const RECORDCORE*>(PVOIDFROMMR(
            WinSendMsg(list, CM_QUERYRECORD, MPFROMP(shown), MPFROM2SHORT(toward, CMA_ITEMORDER))));
        if (neighbour != nullptr) {
            planned[1] = EntryOf(EntryIndexOfRecord(neighbour));
            plannedCount = 2;
            break;
        }
    }
    if (FollowingOn() && plannedCount == 2) {
        // Before the delete: its announcement may come before the delete call returns.
        PlanSelectionOnDelete({planned[0].address, planned[0].key, false},
                              {planned[1].address, planned[1].key, false});
    }
}

// WM_REFRESH_REQUEST while following: the change's announcements bring its result; the
// proxy entries, which are never announced, and the entries it named are read again.
void FollowOwnChange() {
    PlannedRow rows[MAX_WANTED] = {};
    for (int k = 0; k < plannedCount; ++k) {
        rows[k] = {planned[k].address, planned[k].key, planned[k].anyInterface};
    }
    FollowAfterOwnChange(rows, plannedCount);
    plannedCount = 0;
}

// While following, a list that has had no selection yet gets its first row as a refresh
// would give it: the user has not chosen, so nothing is taken from them.
void SelectFirstArrival(HWND hwnd) {
    if (reselect != Reselect::FirstRow || Selected() || RefreshPending()) {
        return;
    }
    auto* first = static_cast<EntryRecord*>(PVOIDFROMMR(WinSendDlgItemMsg(
        hwnd, IDC_CONTAINER, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
    if (first != nullptr) {
        SelectRow(hwnd, first, EntryIndexOfRecord(&first->header));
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
    // The watch is made before the first dump, so that no change after it is missed.
    SetFollowing(hwnd, noFollowOption == FALSE, true);
    DosCreateThread(&workerThread, RefreshWorker, hwnd, CREATE_READY, REFRESH_WORKER_STACK);
}

// Add and Change: the dialog, then a refresh however it ended. A Change made selects the
// entry as changed, on the interface the old one was on, or else on any.
void RunEntryDialog(HWND hwnd, PFNWP dialogProc) {
    const Wanted changed = Selected() ? EntryOf(selectedIndex) : Wanted{};
    const ULONG result =
        WinDlgBox(HWND_DESKTOP, hwnd, dialogProc, PROGRAM_RESOURCES, IDD_ENTRY, nullptr);
    if (dialogProc == ChangeEntryDlgProc && result == DID_OK) {
        planned[0] = {enteredAddress, changed.key, false};
        planned[1] = {enteredAddress, 0, true};
        plannedCount = 2;
    } else if (dialogProc == AddEntryDlgProc && result == DID_OK) {
        // Read again at once while following; nothing is selected for it.
        planned[0] = {enteredAddress, 0, true};
        plannedCount = 1;
    }
    WinPostMsg(hwnd, WM_REFRESH_REQUEST, MPVOID, MPVOID);
}

MRESULT OnCommand(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    plannedCount = 0;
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
        PlanDelete(hwnd);
        if (!DeleteSelectedEntry(hwnd)) {
            DropSelectionPlan(); // cancelled: a row that goes later takes nothing
        }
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
    case IDM_FOLLOW:
    case IDP_FOLLOW:
        SetFollowing(hwnd, !FollowingOn(), false);
        return 0;
    case DID_CANCEL:
        // Escape: what it closes (a menu, the keys typed to find a row) took it first; the
        // window ends with Exit, its Close, or Ctrl+Q.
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
        // Enter or a double click opens the entry, as everywhere else: Change. The
        // snapshot is the worker's until the refresh has ended.
        if (!RefreshPending() && Selected()) {
            plannedCount = 0;
            RunEntryDialog(hwnd, ChangeEntryDlgProc);
        }
        break;
    case CN_EMPHASIS: {
        const auto* notify = static_cast<const NOTIFYRECORDEMPHASIS*>(PVOIDFROMMP(mp2));
        if ((notify->fEmphasisMask & CRA_SELECTED) != 0 && notify->pRecord != nullptr) {
            // The user's choice: no entry of an earlier selection is waited for any more.
            reselect = Reselect::None;
            bestRecord = nullptr;
            if ((notify->pRecord->flRecordAttr & CRA_SELECTED) == 0) {
                selectedIndex = NO_SELECTION;
                break;
            }
            selectedIndex = EntryIndexOfRecord(notify->pRecord);
        }
        break;
    }
    case CN_CONTEXTMENU:
        ShowPopupMenu(hwnd, static_cast<const RECORDCORE*>(PVOIDFROMMP(mp2)));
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
    case WM_DESTROY:
        // A later main window follows, or not, on its own.
        SetFollowing(hwnd, false, false);
        rowsFollowed = false;
        break;
    case WM_REFRESH_DONE:
        for (ULONG id : REFRESH_BUTTONS) {
            WinEnableWindow(WinWindowFromID(hwnd, id), TRUE);
        }
        ShowDetailsViewTitle(hwnd, refreshError.load(std::memory_order_relaxed),
                             tableEntries.load(std::memory_order_relaxed));
        FollowRefreshDone();
        EndRefresh(hwnd);
        ApplyFollowedChanges(hwnd);
        SelectFirstArrival(hwnd);
        break;
    case WM_TABLE_CHANGED:
        ApplyFollowedChanges(hwnd);
        SelectFirstArrival(hwnd);
        break;
    case WM_TIMER:
        if (SHORT1FROMMP(mp1) == FOLLOW_TIMER) {
            FollowTick(hwnd);
        }
        break;
    case WM_ENTRY_READY:
        ShowEntry(hwnd, static_cast<int32_t>(LONGFROMMP(mp1)));
        break;
    case WM_REFRESH_REQUEST:
        // While following, a change of the user's needs no refresh: its result is announced.
        if (FollowingOn() && rowsFollowed) {
            FollowOwnChange();
        } else {
            StartRefresh(hwnd);
        }
        break;
    case WM_REFRESH_RESTART:
        RestartRefresh(hwnd);
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
