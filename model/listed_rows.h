// Which snapshot slots the list shows while the window follows the kernel, and the slot
// of each entry shown. Without following, the refresh's first entryCount slots are the
// list, as they always were. Window thread only.
#pragma once

#include "model/arp_snapshot.h"
#include "platform/tcpip/tcpip.h"

#include <cstdint>

// Set while the window follows the kernel: then the functions below say what is listed.
extern bool rowsFollowed;

// Whether slot i is shown as a row.
bool SlotListed(int32_t i);
// The slot that shows the entry of address and key (a proxy entry when proxy), or -1.
int32_t ListedSlotOf(uint32_t address, uint32_t key, bool proxy);
inline int32_t ListedSlotOf(const ArpTableEntry& entry) {
    return ListedSlotOf(entry.ipAddress, entry.interfaceKey, (entry.flags & tcpip::ATF_PUBL) != 0);
}
// Rows listed now.
int32_t ListedCount();

// The follower's side (ui/follow_view.cpp): slot i shows the entry in it now, or no more.
void ListSlot(int32_t i);
// The refresh's first count slots are the list (nothing else); their index by entry is
// made when first asked for, so that a refresh's end costs nothing for it.
void ListRefreshSlots(int32_t count);
void UnlistSlot(int32_t i);
// Nothing is listed.
void UnlistAll();
