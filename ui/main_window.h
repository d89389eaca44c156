// The main window (template 100): the program's only top-level window.
#pragma once

#include "platform/pm/pm.h"

// Pointer 1, loaded by the main window: the frame's icon and that of every row.
extern HPOINTER programIcon;
// --no-follow was given: the list changes only with a refresh, as it did before following.
extern BOOL noFollowOption;

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
