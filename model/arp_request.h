// The 36-byte record handed to the stack to set or delete one ARP entry.
#pragma once

#include "model/arp_snapshot.h"

#include <bit>
#include <cstddef>
#include <cstdint>

// A socket address whose first byte is a length and whose second is the family.
struct ArpSockAddrIn {
    uint8_t length;
    uint8_t family;
    uint16_t port;
    uint32_t address; // network byte order
    uint8_t zero[8];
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
static_assert(offsetof(ArpSockAddr, data) == 2);

inline constexpr uint8_t ARP_FAMILY_INET = 2;

ArpRequest RequestFromEntry(const ArpTableEntry& entry);

// Each opens a socket of its own, issues its requests and closes it. The result is
// 0, or the errno value of the request that failed.
int AddArpEntry(const ArpRequest& request);
// Deletes the old entry, then sets the new one, on one socket. When the set fails,
// the old entry is set again, so that a refused change loses nothing.
int ChangeArpEntry(const ArpTableEntry& oldEntry, const ArpRequest& request);
