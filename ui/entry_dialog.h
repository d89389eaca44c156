// The entry dialog (template 200) in its two modes.
#pragma once

#include "platform/pm/pm.h"

#include <cstdint>

// The address of the entry the last dialog set (network byte order), when it ended with
// DID_OK: what the list is to select once it shows the change.
extern uint32_t enteredAddress;

MRESULT AddEntryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT ChangeEntryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
