// The action bar, the pop-up menu of the details view, their menu rule, the About box.
#include "ui/menus.h"

#include "resources/ids.h"
#include "ui/details_view.h"
#include "ui/follow_view.h"
#include "worker/refresh_worker.h"

namespace {

constexpr HMODULE PROGRAM_RESOURCES = 0;
constexpr int RULED_ITEMS = 4;

// The items that read the snapshot, in menu order: Purge is last, below a separator.
constexpr USHORT editItems[RULED_ITEMS] = {IDM_ADD, IDM_DELETE, IDM_CHANGE, IDM_PURGE};
constexpr USHORT popupItems[RULED_ITEMS] = {IDP_ADD, IDP_DELETE, IDP_CHANGE, IDP_PURGE};

constexpr ULONG POPUP_FLAGS = PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD;
static_assert(POPUP_FLAGS == 0x246);

// Each key acts as its button, and not while the button is disabled.
constexpr ACCEL MAIN_KEYS[] = {
    {AF_VIRTUALKEY, VK_DELETE, IDB_DELETE},
    {AF_VIRTUALKEY, VK_F5, IDB_REFRESH},
    {AF_CHAR | AF_CONTROL, 'q', IDB_EXIT},
};
constexpr ACCELTABLE MAIN_KEY_TABLE = {sizeof MAIN_KEYS / sizeof MAIN_KEYS[0], 0, MAIN_KEYS};

} // namespace

void LoadActionBar(HWND hwndMain) {
    WinLoadMenu(hwndMain, PROGRAM_RESOURCES, IDM_ACTIONBAR);
    WinSendMsg(hwndMain, WM_UPDATEFRAME, MPFROMLONG(FCF_MENU), MPVOID);
}

void LoadAccelerators(HWND hwndMain) {
    WinSetAccelTable(0, WinCreateAccelTable(0, &MAIN_KEY_TABLE), hwndMain);
}

void ApplyMenuRule(MPARAM mp1, MPARAM mp2) {
    const USHORT* items = nullptr;
    switch (SHORT1FROMMP(mp1)) {
    case IDM_EDIT:
        items = editItems;
        break;
    // Every loaded menu bears FID_MENU, so this is the pop-up's id; the action bar
    // itself has the same id but none of these items, and stays as it is.
    case FID_MENU:
        items = popupItems;
        break;
    default:
        return;
    }

    // The state when the menu opens holds for as long as it stays open.
    USHORT attribute = RefreshPending() ? MIA_DISABLED : 0;

    HWND menu = HWNDFROMMP(mp2);
    for (int i = 0; i < RULED_ITEMS; ++i) {
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(items[i], TRUE),
                   MPFROM2SHORT(MIA_DISABLED, attribute));
    }
    // Never disabled: following can be turned on or off during a refresh too.
    const USHORT follow = items == editItems ? IDM_FOLLOW : IDP_FOLLOW;
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(follow, TRUE),
               MPFROM2SHORT(MIA_CHECKED, FollowingOn() ? MIA_CHECKED : 0));
}

namespace {

bool Inside(const RECTL& rect, POINTL point) {
    return point.x >= rect.xLeft && point.x < rect.xRight && point.y >= rect.yBottom &&
           point.y < rect.yTop;
}

bool RecordRect(HWND list, const RECORDCORE* record, RECTL* rect) {
    QUERYRECORDRECT query = {sizeof query, const_cast<RECORDCORE*>(record), FALSE, 0};
    return WinSendMsg(list, CM_QUERYRECORDRECT, MPFROMP(rect), MPFROMP(&query)) != 0;
}

// A request is the mouse's when the pointer is on the row it names, or on the list when
// it names none: a right click names the row under the pointer. The keyboard's opens
// below the selected row's left end, brought into sight, or at the list's top left.
POINTL PopupPlace(HWND hwndMain, const RECORDCORE* record) {
    const HWND list = WinWindowFromID(hwndMain, IDC_CONTAINER);
    POINTL pointer = {};
    WinQueryPointerPos(HWND_DESKTOP, &pointer);
    POINTL inList = pointer;
    WinMapWindowPoints(HWND_DESKTOP, list, &inList, 1);
    RECTL listRect = {};
    RECTL row = {};
    if (!WinQueryWindowRect(list, &listRect) ||
        (record != nullptr ? RecordRect(list, record, &row) && Inside(row, inList)
                           : Inside(listRect, inList))) {
        return pointer;
    }
    POINTL at = {listRect.xLeft, listRect.yTop};
    if (const RECORDCORE* selected = SelectedEntryRecord(hwndMain)) {
        // The cursor on it scrolls it into sight.
        WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(selected), MPFROM2SHORT(TRUE, CRA_CURSORED));
        if (RecordRect(list, selected, &row)) {
            at = {row.xLeft, row.yBottom};
        }
    }
    WinMapWindowPoints(list, HWND_DESKTOP, &at, 1);
    return at;
}

} // namespace

void ShowPopupMenu(HWND hwndMain, const RECORDCORE* record) {
    HWND menu = WinLoadMenu(hwndMain, PROGRAM_RESOURCES, IDM_POPUP);
    const POINTL at = PopupPlace(hwndMain, record);
    WinPopupMenu(HWND_DESKTOP, hwndMain, menu, at.x, at.y, 0, POPUP_FLAGS);
}

void ShowAboutBox(HWND hwndMain) {
    WinDlgBox(HWND_DESKTOP, hwndMain, WinDefDlgProc, PROGRAM_RESOURCES, IDD_ABOUT, nullptr);
}
