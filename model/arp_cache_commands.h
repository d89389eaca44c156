// Delete and Purge: the two cache changes that the main window starts itself.
#pragma once

#include "platform/pm/pm.h"

#include <cstdint>

// The snapshot index of the selected record, or NO_SELECTION. Window thread only.
extern int32_t selectedIndex;
inline constexpr int32_t NO_SELECTION = -1;

// Asks, deletes the entry at selectedIndex, tells the user when the stack refused,
// and posts WM_REFRESH_REQUEST to owner. Nothing at all without an entry there.
// True when the entry was deleted.
bool DeleteSelectedEntry(HWND owner);
// Asks, deletes every entry listed (the snapshot's, or while following the rows shown
// when the user answered), tells the user how many the stack refused, and posts
// WM_REFRESH_REQUEST to owner. Nothing at all with an empty list.
void PurgeArpCache(HWND owner);
// "<address> is no longer in the ARP cache": the entry an action was for vanished.
void ShowNoLongerListed(HWND owner, const char* ipText);
