// The 36-byte record handed to the stack to set or delete one ARP entry.
#pragma once

#include "model/arp_snapshot.h"

#include <bit>
#include <cstddef>
#include <cstdint>

// A socket address whose first byte is a length and whose second is the family. The
// first four bytes of its remainder carry the interface key of the entry a request is
// built from, as BSD's own ARP socket address puts its extra fields there; 0 from the
// form, which lets the stack take the interface that reaches the address.
struct ArpSockAddrIn {
    uint8_t length;
    uint8_t family;
    uint16_t port;
    uint32_t address; // network byte order
    uint32_t interfaceKey;
    uint8_t zero[4];
};

struct ArpSockAddr {
    uint8_t length;
    uint8_t family;
    uint8_t data[14];
};

struct ArpRequest {
    ArpSockAddrIn protocolAddress;
    ArpSockAddr hardwareAddress;
    uint32_t flags; // little-endian on the wire
};

static_assert(std::endian::native == std::endian::little, "flags word is stored natively");
static_assert(sizeof(ArpSockAddrIn) == 16);
static_assert(sizeof(ArpSockAddr) == 16);
static_assert(sizeof(ArpRequest) == 36);
static_assert(offsetof(ArpRequest, protocolAddress) == 0);
static_assert(offsetof(ArpRequest, hardwareAddress) == 16);
static_assert(offsetof(ArpRequest, flags) == 32);
static_assert(offsetof(ArpSockAddrIn, family) == 1);
static_assert(offsetof(ArpSockAddrIn, address) == 4);
static_assert(offsetof(ArpSockAddrIn, interfaceKey) == 8);
static_assert(offsetof(ArpSockAddr, data) == 2);

inline constexpr uint8_t ARP_FAMILY_INET = 2;

// The request for a snapshot entry: it acts on that entry's own interface.
ArpRequest RequestFromEntry(const ArpTableEntry& entry);

// What became of a Change.
struct ChangeResult {
    int error;         // 0 when the change was made, else the errno value of the refusal
    bool oldEntryGone; // the old entry was deleted and could not be put back
    int restoreError;  // then why: the errno value of the restore, or 0 when the old
                       // entry was incomplete and so had no hardware address to restore
    bool operator==(const ChangeResult&) const = default;
};

// Each opens a socket of its own, issues its requests and closes it.
// AddArpEntry gives 0, or the errno value of the refusal.
int AddArpEntry(const ArpRequest& request);
// Deletes the old entry, then sets the new one, on one socket; a new entry for the
// old address goes on the old entry's interface. A refused delete ends the change
// (unless the old entry was gone already); when the set is refused, the old entry is
// set again exactly as it was.
ChangeResult ChangeArpEntry(const ArpTableEntry& oldEntry, const ArpRequest& request);
