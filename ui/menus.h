// The action bar, the pop-up menu of the details view, the keys, and the About box.
#pragma once

#include "platform/pm/pm.h"

// Loads menu 102 as the main window's action bar and lays the frame out anew.
void LoadActionBar(HWND hwndMain);
// The main window's keys beside the mnemonics: Delete for Delete, F5 for Refresh,
// Ctrl+Q for Exit.
void LoadAccelerators(HWND hwndMain);
// The menu rule, for WM_INITMENU: mp1 and mp2 as the message carries them.
void ApplyMenuRule(MPARAM mp1, MPARAM mp2);
// Builds menu 103 anew and shows it, for CN_CONTEXTMENU about record (or none): at the
// mouse pointer when the mouse asked for it, at the selected row when the keyboard did.
void ShowPopupMenu(HWND hwndMain, const RECORDCORE* record);
// Runs dialog 1000 with the default dialog procedure.
void ShowAboutBox(HWND hwndMain);
