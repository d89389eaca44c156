// Accelerator tables: WinCreateAccelTable, WinSetAccelTable, and the translation of a key
// that reached a frame into the command its table names. Tables live until the process
// ends, as the program's icon does. Window thread only.
#include "platform/pm/internal.h"

#include <QKeyEvent>

#include <cctype>
#include <map>
#include <vector>

namespace {

constexpr HACCEL kFirstAccelTable = 1;
constexpr USHORT kShiftFlags = AF_SHIFT | AF_CONTROL | AF_ALT;
constexpr int kFunctionKeys = 24;

struct AccelTables {
    std::map<HACCEL, std::vector<ACCEL>> tables;
    std::map<HWND, HACCEL> byFrame;
    HACCEL next = kFirstAccelTable;
};

AccelTables& ACCEL_Get() {
    static AccelTables* const instance = new AccelTables; // lives as long as the tables
    return *instance;
}

// The virtual key of a Qt key, or 0 for a key that has none.
USHORT ACCEL_VirtualKey(int key) {
    if (key >= Qt::Key_F1 && key < Qt::Key_F1 + kFunctionKeys) {
        return static_cast<USHORT>(VK_F1 + (key - Qt::Key_F1));
    }
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACKSPACE;
    case Qt::Key_Tab:
        return VK_TAB;
    case Qt::Key_Return:
        return VK_NEWLINE;
    case Qt::Key_Enter:
        return VK_ENTER;
    case Qt::Key_Escape:
        return VK_ESC;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PAGEUP;
    case Qt::Key_PageDown:
        return VK_PAGEDOWN;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    default:
        return 0;
    }
}

USHORT ACCEL_ShiftFlags(Qt::KeyboardModifiers modifiers) {
    USHORT fs = 0;
    if (modifiers & Qt::ShiftModifier) {
        fs |= AF_SHIFT;
    }
    if (modifiers & Qt::ControlModifier) {
        fs |= AF_CONTROL;
    }
    if (modifiers & Qt::AltModifier) {
        fs |= AF_ALT;
    }
    return fs;
}

bool ACCEL_Matches(const ACCEL& accel, const QKeyEvent& event) {
    if ((accel.fs & kShiftFlags) != ACCEL_ShiftFlags(event.modifiers())) {
        return false;
    }
    if (accel.fs & AF_VIRTUALKEY) {
        const USHORT vk = ACCEL_VirtualKey(event.key());
        return vk != 0 && vk == accel.key;
    }
    if (accel.fs & AF_CHAR) {
        // By the key, not the text: with Ctrl down Qt gives a control character.
        const int key = event.key();
        return key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde && accel.key < 0x80 &&
               std::toupper(accel.key) == key;
    }
    return false;
}

// Whether the frame's push button or action bar item of that id is disabled.
bool ACCEL_CommandDisabled(HWND frame, USHORT cmd) {
    if (const pmint::Window* control = pmint::Find(WinWindowFromID(frame, cmd));
        control != nullptr && control->kind == pmint::Kind::Button) {
        return WinIsWindowEnabled(control->hwnd) == FALSE;
    }
    const HWND bar = WinWindowFromID(frame, FID_MENU);
    return bar != NULLHANDLE && WinSendMsg(bar, MM_QUERYITEMATTR, MPFROM2SHORT(cmd, TRUE),
                                           MPFROMSHORT(MIA_DISABLED)) != 0;
}

} // namespace

namespace pmint {

bool TranslateAccel(HWND frame, const QKeyEvent& event) {
    AccelTables& a = ACCEL_Get();
    auto attached = a.byFrame.find(frame);
    if (attached == a.byFrame.end()) {
        return false;
    }
    auto table = a.tables.find(attached->second);
    if (table == a.tables.end()) {
        return false;
    }
    for (const ACCEL& accel : table->second) {
        if (ACCEL_Matches(accel, event)) {
            if (!ACCEL_CommandDisabled(frame, accel.cmd)) {
                WinPostMsg(frame, WM_COMMAND, MPFROMSHORT(accel.cmd),
                           MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
            }
            return true;
        }
    }
    return false;
}

} // namespace pmint

HACCEL WinCreateAccelTable(HAB, const ACCELTABLE* pAccelTable) {
    if (!pmint::OnWindowThread() || pAccelTable == nullptr ||
        (pAccelTable->cAccel != 0 && pAccelTable->aaccel == nullptr)) {
        return NULLHANDLE;
    }
    AccelTables& a = ACCEL_Get();
    const HACCEL haccel = a.next++;
    a.tables[haccel].assign(pAccelTable->aaccel, pAccelTable->aaccel + pAccelTable->cAccel);
    return haccel;
}

// A null table takes the frame's away.
BOOL WinSetAccelTable(HAB, HACCEL haccelNew, HWND hwndFrame) {
    const pmint::Window* frame = pmint::Find(hwndFrame);
    AccelTables& a = ACCEL_Get();
    if (!pmint::OnWindowThread() || frame == nullptr || frame->kind != pmint::Kind::Frame ||
        (haccelNew != NULLHANDLE && a.tables.count(haccelNew) == 0)) {
        return FALSE;
    }
    if (haccelNew == NULLHANDLE) {
        a.byFrame.erase(hwndFrame);
    } else {
        a.byFrame[hwndFrame] = haccelNew;
    }
    return TRUE;
}
