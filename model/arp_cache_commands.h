// Delete and Purge: the two cache changes that the main window starts itself.
#pragma once

#include "platform/pm/pm.h"

#include <cstdint>

// The snapshot index of the record whose selection last changed. Window thread only.
extern int32_t selectedIndex;

// Asks, deletes the entry at selectedIndex, tells the user when the stack refused,
// and posts WM_REFRESH_REQUEST to owner.
void DeleteSelectedEntry(HWND owner);
// Asks, deletes every entry of the snapshot, tells the user how many the stack
// refused, and posts WM_REFRESH_REQUEST to owner.
void PurgeArpCache(HWND owner);
