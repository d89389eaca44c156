// Delete and Purge: the two cache changes that the main window starts itself.
#pragma once

#include "platform/pm/pm.h"

#include <cstdint>

// The snapshot index of the selected record, or NO_SELECTION. Window thread only.
extern int32_t selectedIndex;
inline constexpr int32_t NO_SELECTION = -1;

// Asks, deletes the entry at selectedIndex, tells the user when the stack refused,
// and posts WM_REFRESH_REQUEST to owner. Nothing at all without an entry there.
void DeleteSelectedEntry(HWND owner);
// Asks, deletes every entry of the snapshot, tells the user how many the stack
// refused, and posts WM_REFRESH_REQUEST to owner. Nothing at all with an empty list.
void PurgeArpCache(HWND owner);
