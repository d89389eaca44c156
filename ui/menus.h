// The action bar, the pop-up menu of the details view, the keys, and the About box.
#pragma once

#include "platform/pm/pm.h"

// Loads menu 102 as the main window's action bar and lays the frame out anew.
void LoadActionBar(HWND hwndMain);
// The main window's keys beside the mnemonics: Delete for Delete, F5 for Refresh.
void LoadAccelerators(HWND hwndMain);
// The menu rule, for WM_INITMENU: mp1 and mp2 as the message carries them.
void ApplyMenuRule(MPARAM mp1, MPARAM mp2);
// Builds menu 103 anew and shows it at the mouse pointer.
void ShowPopupMenu(HWND hwndMain);
// Runs dialog 1000 with the default dialog procedure.
void ShowAboutBox(HWND hwndMain);
