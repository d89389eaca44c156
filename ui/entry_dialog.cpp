// The entry dialog: Add types a new entry, Change replaces the selected one.
#include "ui/entry_dialog.h"

#include "model/arp_cache_commands.h"
#include "model/arp_request.h"
#include "model/arp_snapshot.h"
#include "model/entry_form.h"
#include "model/listed_rows.h"
#include "model/stack_error_text.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"
#include "ui/follow_view.h"

#include <cstddef>
#include <cstdio>

uint32_t enteredAddress = 0;

namespace {

constexpr int IP_TEXT_LIMIT = IP_INPUT_SIZE - 1;
constexpr int MAC_TEXT_LIMIT = MAC_INPUT_SIZE - 1;
constexpr size_t ACTION_TEXT_SIZE = 64; // "Could not change ARP entry 255.255.255.255"

constexpr ULONG macFields[MAC_INPUT_FIELDS] = {IDE_MAC1, IDE_MAC2, IDE_MAC3};

// The entry the open Change dialog replaces, as it was when the dialog opened: while the
// list follows the kernel, its slot may come to show another entry.
ArpTableEntry entryToChange = {};
// inet_ntoa's text lives only until its next call, so the dialog keeps its own copy.
char changeIpText[IP_INPUT_SIZE];

void SetTextLimit(HWND hwnd, ULONG field, USHORT limit) {
    WinSendDlgItemMsg(hwnd, field, EM_SETTEXTLIMIT, MPFROMSHORT(limit), MPVOID);
}

void CheckBox(HWND hwnd, ULONG box) {
    WinSendDlgItemMsg(hwnd, box, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
}

bool IsChecked(HWND hwnd, ULONG box) {
    return WinSendDlgItemMsg(hwnd, box, BM_QUERYCHECK, MPVOID, MPVOID) != 0;
}

void ReadField(HWND hwnd, ULONG field, char* buffer, LONG size) {
    WinQueryDlgItemTextLength(hwnd, field);
    WinQueryDlgItemText(hwnd, field, size, buffer);
}

EntryForm ReadEntryForm(HWND hwnd) {
    EntryForm form = {};
    ReadField(hwnd, IDE_IPADDRESS, form.ipInput, IP_INPUT_SIZE);
    for (int i = 0; i < MAC_INPUT_FIELDS; ++i) {
        ReadField(hwnd, macFields[i], form.macInputs[i], MAC_INPUT_SIZE);
    }
    form.permanent = IsChecked(hwnd, IDC_PERMANENT);
    form.publish = IsChecked(hwnd, IDC_PUBLIC);
    return form;
}

void InitAddMode(HWND hwnd) {
    WinSetWindowText(hwnd, "Add ARP entry");
    SetTextLimit(hwnd, IDE_IPADDRESS, IP_TEXT_LIMIT);
    for (ULONG field : macFields) {
        SetTextLimit(hwnd, field, MAC_TEXT_LIMIT);
    }
}

void InitChangeMode(HWND hwnd) {
    WinSetWindowText(hwnd, "Change ARP entry");
    entryToChange = arpSnapshot.rawTable[selectedIndex];
    const ArpTableEntry& entry = entryToChange;

    SetTextLimit(hwnd, IDE_IPADDRESS, IP_TEXT_LIMIT);
    std::snprintf(changeIpText, sizeof changeIpText, "%s",
                  tcpip::inet_ntoa(tcpip::in_addr{entry.ipAddress}));
    WinSetDlgItemText(hwnd, IDE_IPADDRESS, changeIpText);

    for (int i = 0; i < MAC_INPUT_FIELDS; ++i) {
        SetTextLimit(hwnd, macFields[i], MAC_TEXT_LIMIT);
        char group[MAC_INPUT_SIZE];
        std::snprintf(group, sizeof group, "%2.2x%2.2x", entry.macAddress[2 * i],
                      entry.macAddress[2 * i + 1]);
        WinSetDlgItemText(hwnd, macFields[i], group);
    }

    // Only the two flags the user can set are shown; the boxes start unchecked.
    if (entry.flags & tcpip::ATF_PERM) {
        CheckBox(hwnd, IDC_PERMANENT);
    }
    if (entry.flags & tcpip::ATF_PUBL) {
        CheckBox(hwnd, IDC_PUBLIC);
    }
}

enum class EntryMode { Add, Change };

// OK: sends the typed entry. The dialog stays open, with everything typed, when the
// entry is invalid (the focus goes to the field at fault) or when the stack refuses it
// (the user is told why), so that it can be corrected or cancelled.
MRESULT HandleOk(HWND hwnd, EntryMode mode, ULONG msg, MPARAM mp1, MPARAM mp2) {
    EntryParse parse = ParseEntryForm(ReadEntryForm(hwnd));
    if (!parse.valid) {
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, parse.faultField));
        return 0;
    }

    if (mode == EntryMode::Change && rowsFollowed) {
        if (ListedSlotOf(entryToChange) < 0) {
            // It vanished while the dialog was open: there is nothing left to change.
            ShowNoLongerListed(hwnd, changeIpText);
            return WinDefDlgProc(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), mp2);
        }
        // Before the change: its announcements may come before the call returns.
        const uint32_t address = parse.request.protocolAddress.address;
        const PlannedRow rows[] = {{address, entryToChange.interfaceKey, false},
                                   {address, 0, true}};
        PlanSelectionOnArrival(rows, 2);
    }
    ChangeResult result = mode == EntryMode::Add
                              ? ChangeResult{AddArpEntry(parse.request), false, 0}
                              : ChangeArpEntry(entryToChange, parse.request);
    if (result.error == 0) {
        enteredAddress = parse.request.protocolAddress.address;
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
    DropSelectionPlan();
    // A refused Change puts the old entry back (or says why it could not), so the
    // message names that entry.
    char action[ACTION_TEXT_SIZE];
    if (mode == EntryMode::Add) {
        std::snprintf(action, sizeof action, "Could not add ARP entry %s",
                      tcpip::inet_ntoa(tcpip::in_addr{parse.request.protocolAddress.address}));
        ShowStackError(hwnd, action, result.error);
    } else {
        std::snprintf(action, sizeof action, "Could not change ARP entry %s", changeIpText);
        ShowChangeError(hwnd, action, result);
    }
    return 0;
}

MRESULT EntryDlgProc(EntryMode mode, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        if (mode == EntryMode::Add) {
            InitAddMode(hwnd);
        } else {
            InitChangeMode(hwnd);
        }
        break;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK) {
            return HandleOk(hwnd, mode, msg, mp1, mp2);
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

} // namespace

MRESULT AddEntryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return EntryDlgProc(EntryMode::Add, hwnd, msg, mp1, mp2);
}

MRESULT ChangeEntryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return EntryDlgProc(EntryMode::Change, hwnd, msg, mp1, mp2);
}
