// One entry of the table as the Linux back end writes it: the dump, the read of one entry
// and the watch's announcements share it, so that an entry reads the same whichever way
// it came.
#pragma once

#include "platform/tcpip/linux/neigh.h"

#include <cstdint>

// Whether a dump lists the entry: /proc/net/arp leaves out the ordinary entries that hold
// nothing but NUD_NOARP (or no state).
inline bool stack_entry_listed(const NeighEntry& entry) {
    return entry.proxy || (entry.state & ~NEIGH_NUD_NOARP) != 0;
}

// The 44 bytes of entry into out, name (NEIGH_IFNAME_LENGTH bytes, zero-padded) as its
// interface's; ticksPerSecond is sysconf(_SC_CLK_TCK). Returns the seconds since it was
// last used, uncapped, or ARP_AGE_UNKNOWN where the kernel keeps none (a proxy entry).
uint32_t stack_encode_entry(const NeighEntry& entry, const char* name, long ticksPerSecond,
                            uint8_t* out);
