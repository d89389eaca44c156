// The entry dialog (template 200) in its two modes.
#pragma once

#include "platform/pm/pm.h"

MRESULT AddEntryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT ChangeEntryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
