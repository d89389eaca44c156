// The window system as the program sees it: messages, styles, the container's records
// and the Win* calls.
//
// The names and values are those of the classic message-based desktop the program
// was written for; the implementation underneath is Qt 6 Widgets (the other files of
// this folder). A window handle is a number looked up in a table, never an address.
// Texts passed in and out are single-byte, in code page 866.
#pragma once

#include "platform/types.h"

#include <cstddef>
#include <cstdint>

// ---- Message parameters ------------------------------------------------------------

inline constexpr MPARAM MPVOID = 0;
constexpr MPARAM MPFROMLONG(ULONG l) {
    return l;
}
constexpr MPARAM MPFROMSHORT(USHORT s) {
    return s;
}
constexpr MPARAM MPFROM2SHORT(USHORT lo, USHORT hi) {
    return static_cast<MPARAM>(lo) | (static_cast<MPARAM>(hi) << 16);
}
constexpr MPARAM MPFROMHWND(HWND h) {
    return h;
}
inline MPARAM MPFROMP(const void* p) {
    return reinterpret_cast<MPARAM>(p);
}

constexpr USHORT SHORT1FROMMP(MPARAM mp) {
    return static_cast<USHORT>(mp & 0xFFFF);
}
constexpr USHORT SHORT2FROMMP(MPARAM mp) {
    return static_cast<USHORT>((mp >> 16) & 0xFFFF);
}
constexpr ULONG LONGFROMMP(MPARAM mp) {
    return static_cast<ULONG>(mp);
}
constexpr HWND HWNDFROMMP(MPARAM mp) {
    return mp;
}
inline void* PVOIDFROMMP(MPARAM mp) {
    return reinterpret_cast<void*>(mp);
}

constexpr MRESULT MRFROMLONG(ULONG l) {
    return l;
}
constexpr MRESULT MRFROMSHORT(USHORT s) {
    return s;
}
inline MRESULT MRFROMP(const void* p) {
    return reinterpret_cast<MRESULT>(p);
}
constexpr ULONG LONGFROMMR(MRESULT mr) {
    return static_cast<ULONG>(mr);
}
constexpr USHORT SHORT1FROMMR(MRESULT mr) {
    return static_cast<USHORT>(mr & 0xFFFF);
}
inline void* PVOIDFROMMR(MRESULT mr) {
    return reinterpret_cast<void*>(mr);
}

// ---- Window messages ---------------------------------------------------------------

inline constexpr ULONG WM_NULL = 0x0000;
inline constexpr ULONG WM_CREATE = 0x0001;
inline constexpr ULONG WM_DESTROY = 0x0002;
inline constexpr ULONG WM_ENABLE = 0x0004;
inline constexpr ULONG WM_COMMAND = 0x0020;
inline constexpr ULONG WM_CLOSE = 0x0029;
inline constexpr ULONG WM_TIMER = 0x0024; // mp1: the timer's id (WinStartTimer)
inline constexpr ULONG WM_CONTROL = 0x0030;
inline constexpr ULONG WM_INITMENU = 0x0033;
inline constexpr ULONG WM_INITDLG = 0x003B;
inline constexpr ULONG WM_UPDATEFRAME = 0x0042;
inline constexpr ULONG WM_SETICON = 0x0047;
inline constexpr ULONG WM_USER = 0x1000;

// WM_COMMAND's mp2, low word: where the command came from.
inline constexpr USHORT CMDSRC_PUSHBUTTON = 1;
inline constexpr USHORT CMDSRC_MENU = 2;
inline constexpr USHORT CMDSRC_ACCELERATOR = 3;
inline constexpr USHORT CMDSRC_OTHER = 0;

// ---- Dialog ids and results --------------------------------------------------------

inline constexpr ULONG DID_OK = 1;
inline constexpr ULONG DID_CANCEL = 2;
inline constexpr ULONG DID_ERROR = 0xFFFF;

// ---- Window and control styles -----------------------------------------------------

inline constexpr ULONG WS_VISIBLE = 0x80000000;
inline constexpr ULONG WS_DISABLED = 0x40000000;
inline constexpr ULONG WS_CLIPCHILDREN = 0x20000000;
inline constexpr ULONG WS_CLIPSIBLINGS = 0x10000000;
inline constexpr ULONG WS_SAVEBITS = 0x04000000;
inline constexpr ULONG WS_TABSTOP = 0x00020000;
inline constexpr ULONG WS_GROUP = 0x00010000;

inline constexpr ULONG FS_DLGBORDER = 0x00000080;

inline constexpr ULONG SS_TEXT = 0x0001;
inline constexpr ULONG DT_LEFT = 0x0000;
inline constexpr ULONG DT_CENTER = 0x0100;
inline constexpr ULONG DT_RIGHT = 0x0200;
inline constexpr ULONG DT_TOP = 0x0000;
inline constexpr ULONG DT_VCENTER = 0x0400;
inline constexpr ULONG DT_BOTTOM = 0x0800;
inline constexpr ULONG DT_MNEMONIC = 0x2000;

inline constexpr ULONG ES_LEFT = 0x0000;
inline constexpr ULONG ES_AUTOSCROLL = 0x0004;
inline constexpr ULONG ES_MARGIN = 0x0008;
inline constexpr ULONG ES_AUTOTAB = 0x0010;

inline constexpr ULONG BS_PUSHBUTTON = 0x0000;
inline constexpr ULONG BS_CHECKBOX = 0x0001;
inline constexpr ULONG BS_AUTOCHECKBOX = 0x0002;
inline constexpr ULONG BS_DEFAULT = 0x0400;

inline constexpr ULONG CCS_SINGLESEL = 0x0004;

// Frame creation flags.
inline constexpr ULONG FCF_TITLEBAR = 0x00000001;
inline constexpr ULONG FCF_SYSMENU = 0x00000002;
inline constexpr ULONG FCF_MENU = 0x00000004;
inline constexpr ULONG FCF_SIZEBORDER = 0x00000008;
inline constexpr ULONG FCF_MINBUTTON = 0x00000010;
inline constexpr ULONG FCF_MAXBUTTON = 0x00000020;
inline constexpr ULONG FCF_TASKLIST = 0x00000800;

// Frame control ids.
inline constexpr ULONG FID_SYSMENU = 0x8002;
inline constexpr ULONG FID_TITLEBAR = 0x8003;
inline constexpr ULONG FID_MINMAX = 0x8004;
inline constexpr ULONG FID_MENU = 0x8005;
inline constexpr ULONG FID_CLIENT = 0x8008;

// Presentation parameter ids.
inline constexpr ULONG PP_FONTNAMESIZE = 15;

// Window words. QWL_HWNDFOCUSSAVE of a frame: the control that gets the focus back when
// the frame is next activated (while another window, such as a message box, is).
inline constexpr LONG QWL_HWNDFOCUSSAVE = 0x0018;

// ---- Control messages --------------------------------------------------------------

inline constexpr ULONG EM_SETTEXTLIMIT = 0x0143;
inline constexpr ULONG BM_QUERYCHECK = 0x0124;
inline constexpr ULONG BM_SETCHECK = 0x0125;

// ---- Menus -------------------------------------------------------------------------

inline constexpr ULONG MM_SETITEMATTR = 0x0192;
inline constexpr ULONG MM_QUERYITEMATTR = 0x0193;

inline constexpr ULONG MIS_TEXT = 0x0001;
inline constexpr ULONG MIS_SEPARATOR = 0x0004;
inline constexpr ULONG MIS_SUBMENU = 0x0010;
inline constexpr ULONG MIS_BUTTONSEPARATOR = 0x0200;

inline constexpr USHORT MIA_CHECKED = 0x2000;
inline constexpr USHORT MIA_DISABLED = 0x4000;

inline constexpr USHORT MID_NONE = 0xFFFF; // separators bear this id

inline constexpr ULONG PU_POSITIONONITEM = 0x0001;
inline constexpr ULONG PU_HCONSTRAIN = 0x0002;
inline constexpr ULONG PU_VCONSTRAIN = 0x0004;
inline constexpr ULONG PU_MOUSEBUTTON1 = 0x0040;
inline constexpr ULONG PU_KEYBOARD = 0x0200;

// ---- Accelerator keys --------------------------------------------------------------

using HACCEL = uintptr_t;

// What an ACCEL's key is, and the shift keys that must be down with it (those not
// named must be up).
inline constexpr USHORT AF_CHAR = 0x0001;
inline constexpr USHORT AF_VIRTUALKEY = 0x0002;
inline constexpr USHORT AF_SHIFT = 0x0008;
inline constexpr USHORT AF_CONTROL = 0x0010;
inline constexpr USHORT AF_ALT = 0x0020;

// Virtual keys.
inline constexpr USHORT VK_BACKSPACE = 0x05;
inline constexpr USHORT VK_TAB = 0x06;
inline constexpr USHORT VK_NEWLINE = 0x08;
inline constexpr USHORT VK_ESC = 0x0F;
inline constexpr USHORT VK_SPACE = 0x10;
inline constexpr USHORT VK_PAGEUP = 0x11;
inline constexpr USHORT VK_PAGEDOWN = 0x12;
inline constexpr USHORT VK_END = 0x13;
inline constexpr USHORT VK_HOME = 0x14;
inline constexpr USHORT VK_LEFT = 0x15;
inline constexpr USHORT VK_UP = 0x16;
inline constexpr USHORT VK_RIGHT = 0x17;
inline constexpr USHORT VK_DOWN = 0x18;
inline constexpr USHORT VK_INSERT = 0x1A;
inline constexpr USHORT VK_DELETE = 0x1B;
inline constexpr USHORT VK_ENTER = 0x1E;
inline constexpr USHORT VK_F1 = 0x20; // VK_F1 + n - 1 is Fn, up to F24
inline constexpr USHORT VK_F5 = 0x24;

// One key of a table: key and fs say which, cmd is the WM_COMMAND it posts.
struct ACCEL {
    USHORT fs;
    USHORT key; // a VK_ value, or with AF_CHAR the character (a letter in either case)
    USHORT cmd;
};

// The keys follow by pointer, not inline after the count.
struct ACCELTABLE {
    USHORT cAccel;
    USHORT codepage;
    const ACCEL* aaccel;
};

// ---- Message boxes -----------------------------------------------------------------

inline constexpr ULONG MB_OK = 0x0000;
inline constexpr ULONG MB_OKCANCEL = 0x0001;
inline constexpr ULONG MB_ICONQUESTION = 0x0010;
inline constexpr ULONG MB_ICONEXCLAMATION = 0x0020;
inline constexpr ULONG MB_ICONHAND = 0x0040;
inline constexpr ULONG MB_ERROR = MB_ICONHAND;
inline constexpr ULONG MB_WARNING = MB_ICONEXCLAMATION;

inline constexpr ULONG MBID_OK = 1;
inline constexpr ULONG MBID_CANCEL = 2;
inline constexpr ULONG MBID_ERROR = 0xFFFF;

// ---- Container ---------------------------------------------------------------------

inline constexpr ULONG CM_ALLOCDETAILFIELDINFO = 0x0330;
inline constexpr ULONG CM_ALLOCRECORD = 0x0331;
inline constexpr ULONG CM_INSERTDETAILFIELDINFO = 0x0338;
inline constexpr ULONG CM_INSERTRECORD = 0x0339;
inline constexpr ULONG CM_INVALIDATERECORD = 0x033B;
inline constexpr ULONG CM_QUERYCNRINFO = 0x033D;
inline constexpr ULONG CM_QUERYRECORD = 0x0340;
inline constexpr ULONG CM_QUERYRECORDEMPHASIS = 0x0341;
inline constexpr ULONG CM_QUERYRECORDFROMRECT = 0x0342;
inline constexpr ULONG CM_QUERYRECORDRECT = 0x0343;
inline constexpr ULONG CM_QUERYVIEWPORTRECT = 0x0344;
inline constexpr ULONG CM_REMOVERECORD = 0x0346;
inline constexpr ULONG CM_SETCNRINFO = 0x0349;
inline constexpr ULONG CM_SETRECORDEMPHASIS = 0x034A;

// WM_CONTROL notification codes, high word of mp1.
inline constexpr USHORT CN_ENTER = 106;
inline constexpr USHORT CN_EMPHASIS = 108;
inline constexpr USHORT CN_CONTEXTMENU = 119;

// Record emphasis.
inline constexpr ULONG CRA_SELECTED = 0x0001;
inline constexpr ULONG CRA_CURSORED = 0x0004;
inline constexpr ULONG CRA_INUSE = 0x0008;

// Insertion order and z-order, removal flags, CM_SETCNRINFO flags.
inline constexpr ULONG CMA_TOP = 0x0001;
inline constexpr ULONG CMA_BOTTOM = 0x0002;
inline constexpr ULONG CMA_FREE = 0x0001;
inline constexpr ULONG CMA_INVALIDATE = 0x0002;
inline constexpr ULONG CMA_FIRST = 0x0010;
inline constexpr ULONG CMA_LAST = 0x0020;
inline constexpr ULONG CMA_END = 0x0040;
inline constexpr ULONG CMA_PREV = 0x0080;
inline constexpr ULONG CMA_NEXT = 0x0100;
// CM_QUERYRECORD's search: in the order the rows are shown.
inline constexpr ULONG CMA_ITEMORDER = 0x0001;
// CM_QUERYRECORDFROMRECT's search: rows that the rectangle cuts, or holds whole.
inline constexpr ULONG CMA_PARTIAL = 0x0002;
inline constexpr ULONG CMA_COMPLETE = 0x0004;
inline constexpr ULONG CMA_CNRTITLE = 0x0008;
inline constexpr ULONG CMA_FLWINDOWATTR = 0x0010;

// CM_INVALIDATERECORD, high word of mp2. CMA_TEXTCHANGED: the texts the records point to
// were rewritten (count 0: every record's); their rows are repainted and read again by
// a screen reader, nothing moves. CMA_REPOSITION: what they sort by may have changed; in
// a sorted view each takes its new place, at once while the user is not at the list
// (the pointer is off its rows and it had no key, click or wheel for 1.5 s), else all
// together once the user has left it; in the table's order nothing moves.
inline constexpr USHORT CMA_REPOSITION = 0x0001;
inline constexpr USHORT CMA_TEXTCHANGED = 0x0004;
// CM_QUERYVIEWPORTRECT, low word of mp2: in the container's window coordinates.
inline constexpr USHORT CMA_WINDOW = 0x0001;

// Container window attributes.
inline constexpr ULONG CV_TEXT = 0x0001;
inline constexpr ULONG CV_NAME = 0x0002;
inline constexpr ULONG CV_ICON = 0x0004;
inline constexpr ULONG CV_DETAIL = 0x0008;
inline constexpr ULONG CA_CONTAINERTITLE = 0x0200;
inline constexpr ULONG CA_TITLESEPARATOR = 0x0400;
inline constexpr ULONG CA_DETAILSVIEWTITLES = 0x8000;

// Column attributes, for both the data and the heading.
inline constexpr ULONG CFA_LEFT = 0x0001;
inline constexpr ULONG CFA_RIGHT = 0x0002;
inline constexpr ULONG CFA_CENTER = 0x0004;
inline constexpr ULONG CFA_SEPARATOR = 0x0200;
inline constexpr ULONG CFA_HORZSEPARATOR = 0x0400;
inline constexpr ULONG CFA_STRING = 0x0800;
// Our own, for columns the rows carry but do not show.
// Not drawn, no heading, not sorted or searched, left out of Ctrl+C; Ctrl+Shift+C copies
// it after the shown columns, under its heading, unless it is the description.
inline constexpr ULONG CFA_INVISIBLE = 0x0040;
// With CFA_INVISIBLE: the text that says what the whole row is, its every cell's tooltip
// and accessible description.
inline constexpr ULONG CFA_DESCRIPTION = 0x01000000;

struct POINTL {
    LONG x;
    LONG y;
};

// Window coordinates: origin at the lower left, y up; the right and top edges are
// outside the rectangle.
struct RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
};

// The header every container record starts with; the caller's own bytes follow it.
struct RECORDCORE {
    ULONG cb; // size of the header alone
    ULONG flRecordAttr;
    POINTL ptlIcon;
    RECORDCORE* preccNextRecord;
    PSZ pszIcon; // the icon text
    HPOINTER hptrIcon;
    HPOINTER hptrMiniIcon;
    HBITMAP hbmBitmap;
    HBITMAP hbmMiniBitmap;
    void* pTreeItemDesc;
    PSZ pszText;
    PSZ pszName;
    PSZ pszTree;
};
using PRECORDCORE = RECORDCORE*;

// One column of the details view.
struct FIELDINFO {
    ULONG cb;
    ULONG flData;     // CFA_ attributes of the cells
    ULONG flTitle;    // CFA_ attributes of the heading
    PVOID pTitleData; // the heading text (PCSZ)
    ULONG offStruct;  // where in the record the cell's text pointer lies
    PVOID pUserData;
    FIELDINFO* pNextFieldInfo;
    ULONG cxWidth;
};
using PFIELDINFO = FIELDINFO*;

struct FIELDINFOINSERT {
    ULONG cb;
    PFIELDINFO pFieldInfoOrder; // CMA_FIRST, CMA_END or a column
    ULONG fInvalidateFieldInfo;
    ULONG cFieldInfoInsert;
};

struct RECORDINSERT {
    ULONG cb;
    PRECORDCORE pRecordOrder; // CMA_FIRST, CMA_END or a record
    PRECORDCORE pRecordParent;
    ULONG fInvalidateRecord;
    ULONG zOrder;
    ULONG cRecordsInsert;
};

struct CNRINFO {
    ULONG cb;
    PVOID pSortRecord;
    PFIELDINFO pFieldInfoLast;
    PFIELDINFO pFieldInfoObject;
    PSZ pszCnrTitle;
    ULONG flWindowAttr;
    POINTL ptlOrigin;
    ULONG cDelta;
    ULONG cRecords;
};

// mp2 of CN_EMPHASIS.
struct NOTIFYRECORDEMPHASIS {
    HWND hwndCnr;
    PRECORDCORE pRecord;
    ULONG fEmphasisMask;
};

// mp2 of CN_ENTER.
struct NOTIFYRECORDENTER {
    HWND hwndCnr;
    ULONG fKey; // TRUE when the Enter key, FALSE when a double click
    PRECORDCORE pRecord;
};

// mp2 of CM_QUERYRECORDRECT: the record whose row's rectangle, in the container's window
// coordinates, goes to the RECTL of mp1 (the whole row, whatever fsExtent says).
struct QUERYRECORDRECT {
    ULONG cb;
    PRECORDCORE pRecord;
    ULONG fRightSplitWindow;
    ULONG fsExtent;
};

// mp2 of CM_QUERYRECORDFROMRECT: the rectangle, in the container's window coordinates,
// and CMA_PARTIAL or CMA_COMPLETE with CMA_ITEMORDER. mp1 is the record after which the
// search goes on, or CMA_FIRST; the answer is the next record shown whose row the
// rectangle cuts (holds), or nullptr. CM_QUERYVIEWPORTRECT gives the rows' rectangle.
struct QUERYRECFROMRECT {
    ULONG cb;
    RECTL rect;
    ULONG fsSearch;
};

// Insertion order "pointers" are small numbers, as the container expects them.
inline PRECORDCORE CmaRecordOrder(ULONG cma) {
    return reinterpret_cast<PRECORDCORE>(cma);
}
inline PFIELDINFO CmaFieldOrder(ULONG cma) {
    return reinterpret_cast<PFIELDINFO>(cma);
}

// ---- Window system calls -----------------------------------------------------------

HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

BOOL WinIsWindow(HAB hab, HWND hwnd);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
ULONG WinQueryWindowUShortId(HWND hwnd);
BOOL WinDestroyWindow(HWND hwnd);

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowEnabled(HWND hwnd);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus);
HWND WinQueryFocus(HWND hwndDesktop);
ULONG WinQueryWindowULong(HWND hwnd, LONG index);
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);

BOOL WinSetWindowText(HWND hwnd, PCSZ text);
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ text);
LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer);

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ text, PCSZ caption, ULONG idWindow,
                    ULONG flStyle);

// A frame's accelerator table: a key that reaches the frame without its control having
// used it posts the frame WM_COMMAND (cmd, CMDSRC_ACCELERATOR), unless the frame's push
// button or action bar item of that id is disabled, when the key does nothing.
HACCEL WinCreateAccelTable(HAB hab, const ACCELTABLE* pAccelTable);
BOOL WinSetAccelTable(HAB hab, HACCEL haccelNew, HWND hwndFrame);

HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem,
                  ULONG fs);
BOOL WinQueryPointerPos(HWND hwndDesktop, POINTL* pptl);
// The window's own rectangle: (0, 0) to its width and height.
BOOL WinQueryWindowRect(HWND hwnd, RECTL* prcl);
// Points in hwndFrom's window coordinates to hwndTo's; HWND_DESKTOP for the desktop's.
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, POINTL* prgptl, LONG cwpt);
HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idPointer);

// Posts the window WM_TIMER (mp1 = MPFROMSHORT(idTimer)) every dtTimeout ms, one at a
// time: none is posted while the last still waits. Window thread; a running id starts
// again at the new period. Returns idTimer, or 0 (an id of 0 is refused). The messages
// come under a modal dialog or message box too.
ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);
// Whether the user can see the window: it and its parents are shown and its top-level
// window is not minimised. Whether other windows cover it is not asked.
BOOL WinIsWindowShowing(HWND hwnd);
