// The main window (template 100): the program's only top-level window.
#pragma once

#include "platform/pm/pm.h"

// Pointer 1, loaded by the main window: the frame's icon and that of every row.
extern HPOINTER programIcon;

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
