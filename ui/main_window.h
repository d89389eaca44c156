// The main window (template 100): the program's only top-level window.
#pragma once

#include "platform/pm.h"

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
