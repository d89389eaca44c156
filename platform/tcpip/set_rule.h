// What a set or delete of an ARP entry may ask for, in one place for both back ends and
// for tavnik-helper (through the Linux back end): a pure function over what the stack
// says of the request's interface, its prefixes and the route to the address.
//
// It binds what is set, never what is deleted (every entry the stack holds can be
// deleted), except that a key must mean what it says for both: the key of no interface
// only for a proxy entry, no entry on a loopback interface, an ordinary entry only on an
// interface with a 6-byte hardware address.
//
// Plain types only: the Linux back end's part that feeds it sees the Linux headers,
// whose macros collide with tcpip.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setrule {

inline constexpr size_t NAME_SIZE = 16; // an interface name and its terminator
inline constexpr uint8_t ETHER_ADDRESS_LENGTH = 6;

// What a route look-up for the address, on the request's interface, typed it as.
enum class Route : uint8_t { Unknown, Unicast, Local, Broadcast, Multicast };

// Which interface the request names.
enum class Target : uint8_t {
    Interface,  // the one of interfaceKey
    NoDevice,   // none: a proxy entry that answers on every interface
    Unresolved, // the stack did not find one (a typed address it cannot reach): the
                // address alone is judged, and the back end refuses what is left
};

struct Interface {
    uint32_t key;
    char name[NAME_SIZE]; // terminated
    bool loopback;
    uint8_t hardwareLength; // of its hardware address; 0 for none
};

// One IPv4 address of the host with its prefix, host byte order.
struct Prefix {
    uint32_t interfaceKey;
    uint32_t address;
    uint8_t length; // 0-32
};

struct Host {
    const Interface* interfaces;
    size_t interfaceCount;
    const Prefix* prefixes;
    size_t prefixCount;
};

struct Request {
    bool set;         // else a delete
    uint32_t address; // host byte order
    Target target;
    uint32_t interfaceKey; // with Target::Interface
    bool proxy;            // ATF_PUBL
    Route route;           // for a set
};

enum class Reason : uint8_t {
    None,
    NoDeviceNotProxy,
    LoopbackInterface,
    NoHardwareAddress,
    ZeroNetwork,
    LoopbackAddress,
    Multicast,
    Broadcast, // of an interface's prefix, or the limited one
    Network,
    OwnAddress,
};

struct Verdict {
    Reason reason;
    uint32_t address;     // host byte order, for the text
    char name[NAME_SIZE]; // the interface the reason names; empty for none
};

// What no interface can make a neighbour's address (host byte order): 0.0.0.0/8,
// 127.0.0.0/8, multicast and 255.255.255.255, whatever the stack says of its interfaces.
// Inline, for tavnik-helper's request parser, which judges it before anything else.
constexpr Reason AddressClassOf(uint32_t address) {
    const uint32_t firstByte = address >> 24;
    if (firstByte == 0) {
        return Reason::ZeroNetwork;
    }
    if (firstByte == 127) {
        return Reason::LoopbackAddress;
    }
    if ((address & 0xF0000000) == 0xE0000000) {
        return Reason::Multicast;
    }
    return address == 0xFFFFFFFF ? Reason::Broadcast : Reason::None;
}

// The first reason the request is refused for, or Reason::None. Never reads beyond the
// counts it is given; names are read up to NAME_SIZE bytes whether terminated or not.
Verdict Judge(const Request& request, const Host& host);

// The errno value a refusal gives: EINVAL for the key of no interface on an ordinary
// entry, EOPNOTSUPP for an interface that cannot hold the entry, EADDRNOTAVAIL for an
// address that is not a neighbour's; 0 for Reason::None.
int ErrorOf(Reason reason);

// The refusal's text, such as "192.0.2.255 is the broadcast address of eth0", into
// text (always terminated when size > 0); empty for Reason::None. The length written.
size_t Describe(const Verdict& verdict, char* text, size_t size);

// The calling thread's last refusal, for tcpip::arp_refusal_text: Remember stores the
// verdict's text (or clears it for Reason::None) and returns -ErrorOf(reason).
int Remember(const Verdict& verdict);
void Forget();

} // namespace setrule
