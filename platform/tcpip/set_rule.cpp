// The rule for what a set may ask for (set_rule.h), in unsigned arithmetic throughout.
#include "platform/tcpip/set_rule.h"

#include "platform/tcpip/tcpip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace setrule {

namespace {

constexpr uint32_t ADDRESS_BITS = 32;
// Below /31 a prefix has a network and a broadcast address of its own.
constexpr uint8_t POINT_TO_POINT_LENGTH = 31;
constexpr size_t TEXT_SIZE = 96;

// Each thread has its own text, empty until its first refusal. arp_refusal_text hands out this
// array's address, so a pointer a caller kept shows whatever that thread's next Remember or Forget
// leaves in it.
thread_local char refusalText[TEXT_SIZE];

// A null name leaves the verdict's name empty. At most NAME_SIZE - 1 = 15 bytes are copied into
// the zeroed array, so the name stays terminated and strnlen reads no further even if the given
// one is not.
Verdict VerdictOf(Reason reason, uint32_t address, const char* name) {
    Verdict verdict{reason, address, {}};
    if (name != nullptr) {
        std::memcpy(verdict.name, name, strnlen(name, NAME_SIZE - 1));
    }
    return verdict;
}

const Interface* FindInterface(const Host& host, uint32_t key) {
    for (size_t i = 0; i < host.interfaceCount; ++i) {
        if (host.interfaces[i].key == key) {
            return &host.interfaces[i];
        }
    }
    return nullptr;
}

const char* NameOf(const Host& host, uint32_t key) {
    const Interface* found = FindInterface(host, key);
    return found != nullptr ? found->name : nullptr;
}

// Length 0 is a case of its own because shifting a 32-bit value by 32 is undefined. A length of 24
// gives ~0 << 8 = 0xFFFFFF00; the length must not exceed 32.
uint32_t MaskOf(uint8_t length) {
    return length == 0 ? 0 : ~uint32_t{0} << (ADDRESS_BITS - length);
}

// The network and broadcast addresses of the prefixes that count for the request.
Verdict JudgePrefixes(const Request& request, const Host& host) {
    for (size_t i = 0; i < host.prefixCount; ++i) {
        const Prefix& p = host.prefixes[i];
        // A request for no device is held against the prefixes of every interface, one for an
        // interface against its own. An unresolved one matches no prefix here, so it gets past
        // this function with Reason::None.
        const bool counts =
            request.target == Target::NoDevice ||
            (request.target == Target::Interface && p.interfaceKey == request.interfaceKey);
        if (!counts || p.length >= POINT_TO_POINT_LENGTH || p.length > ADDRESS_BITS) {
            continue;
        }
        const uint32_t mask = MaskOf(p.length);
        const uint32_t network = p.address & mask;
        if (request.address == network) {
            return VerdictOf(Reason::Network, request.address, NameOf(host, p.interfaceKey));
        }
        if (request.address == (network | ~mask)) {
            return VerdictOf(Reason::Broadcast, request.address, NameOf(host, p.interfaceKey));
        }
    }
    return VerdictOf(Reason::None, request.address, nullptr);
}

Verdict JudgeAddress(const Request& request, const Host& host) {
    const uint32_t a = request.address;
    // The host's own on the request's interface (on another the kernel takes it for a
    // neighbour's); for a typed address, on whichever interface holds it, since the host's
    // own are routed through the loopback interface.
    for (size_t i = 0; i < host.prefixCount; ++i) {
        const bool counts = request.target != Target::Interface ||
                            host.prefixes[i].interfaceKey == request.interfaceKey;
        if (counts && host.prefixes[i].address == a) {
            return VerdictOf(Reason::OwnAddress, a, NameOf(host, host.prefixes[i].interfaceKey));
        }
    }
    // The own addresses come first and the prefixes before the route, because the earlier checks
    // can name the interface that holds the address or prefix, even when the request itself names
    // none.
    if (Verdict v = JudgePrefixes(request, host); v.reason != Reason::None) {
        return v;
    }
    const char* name =
        request.target == Target::Interface ? NameOf(host, request.interfaceKey) : nullptr;
    // The route catches what the listed prefixes do not show. Unknown and unicast refuse nothing;
    // a multicast verdict carries no name, since the reason is the address and not an interface.
    switch (request.route) {
    case Route::Local:
        return VerdictOf(Reason::OwnAddress, a, name);
    case Route::Broadcast:
        return VerdictOf(Reason::Broadcast, a, name);
    case Route::Multicast:
        return VerdictOf(Reason::Multicast, a, nullptr);
    case Route::Unknown:
    case Route::Unicast:
        break;
    }
    return VerdictOf(Reason::None, a, nullptr);
}

} // namespace

// The checks run from the key to the address, and the first that applies is the verdict. A delete
// can be refused for one reason here, an ordinary entry with the key of no interface; the checks
// after that apply to a set.
Verdict Judge(const Request& request, const Host& host) {
    if (request.target == Target::NoDevice && !request.proxy) {
        return VerdictOf(Reason::NoDeviceNotProxy, request.address, nullptr);
    }
    // Before the interface: whichever a stack routes 127.0.0.5 through, the address is
    // the reason.
    if (Reason r = AddressClassOf(request.address); request.set && r != Reason::None) {
        return VerdictOf(r, request.address, nullptr);
    }
    // What the interface can hold binds what is set: an entry planted where none should
    // be must still go.
    if (request.set && request.target == Target::Interface) {
        // A key that is not among the host's interfaces is no refusal here: the two checks are
        // passed over and the address is judged as usual.
        if (const Interface* i = FindInterface(host, request.interfaceKey)) {
            if (i->loopback) {
                return VerdictOf(Reason::LoopbackInterface, request.address, i->name);
            }
            // A proxy entry is let through whatever the length of the interface's hardware
            // address; an ordinary one needs exactly 6 bytes.
            if (!request.proxy && i->hardwareLength != ETHER_ADDRESS_LENGTH) {
                return VerdictOf(Reason::NoHardwareAddress, request.address, i->name);
            }
        }
    }
    if (!request.set) {
        return VerdictOf(Reason::None, request.address, nullptr);
    }
    return JudgeAddress(request, host);
}

// The switch has no default, so a compiler that checks enum switches can point out a reason added
// without an errno. The return after it is reached for a value outside the enumerators.
int ErrorOf(Reason reason) {
    switch (reason) {
    case Reason::None:
        return 0;
    case Reason::NoDeviceNotProxy:
        return EINVAL;
    case Reason::LoopbackInterface:
    case Reason::NoHardwareAddress:
        return EOPNOTSUPP;
    case Reason::ZeroNetwork:
    case Reason::LoopbackAddress:
    case Reason::Multicast:
    case Reason::Broadcast:
    case Reason::Network:
    case Reason::OwnAddress:
        return EADDRNOTAVAIL;
    }
    return EINVAL;
}

size_t Describe(const Verdict& verdict, char* text, size_t size) {
    if (size == 0) {
        return 0;
    }
    char name[NAME_SIZE] = {};
    std::memcpy(name, verdict.name, strnlen(verdict.name, NAME_SIZE - 1));
    const bool named = name[0] != '\0';
    char dotted[tcpip::INET_NTOA_BUFFER];
    const uint32_t a = verdict.address;
    // The shift binds tighter than the mask, so a >> 16 & 0xFF is the second byte: 0xC00002FF is
    // written as 192.0.2.255.
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF,
                  a & 0xFF);
    int n = 0;
    switch (verdict.reason) {
    case Reason::None:
        text[0] = '\0';
        return 0;
    case Reason::NoDeviceNotProxy:
        n = std::snprintf(text, size, "only a published entry can be without an interface");
        break;
    case Reason::LoopbackInterface:
        n = std::snprintf(text, size, "no entry on the loopback interface %s", name);
        break;
    case Reason::NoHardwareAddress:
        n = std::snprintf(text, size, "%s has no hardware address", name);
        break;
    case Reason::ZeroNetwork:
        n = std::snprintf(text, size, "%s is not a neighbour's address", dotted);
        break;
    case Reason::LoopbackAddress:
        n = std::snprintf(text, size, "%s is a loopback address", dotted);
        break;
    case Reason::Multicast:
        n = std::snprintf(text, size, "%s is a multicast address", dotted);
        break;
    case Reason::Broadcast:
        n = named ? std::snprintf(text, size, "%s is the broadcast address of %s", dotted, name)
                  : std::snprintf(text, size, "%s is a broadcast address", dotted);
        break;
    case Reason::Network:
        n = std::snprintf(text, size, "%s is the network address of %s", dotted, name);
        break;
    case Reason::OwnAddress:
        n = named ? std::snprintf(text, size, "%s is an address of this host (%s)", dotted, name)
                  : std::snprintf(text, size, "%s is an address of this host", dotted);
        break;
    }
    // snprintf returns the length the whole text needs, which may be more than was written. With
    // size 10 and a text of 24 characters, 9 are written and 9 is returned.
    return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// For Reason::None, Describe empties the text and the result is 0, so a passing verdict also wipes
// an earlier refusal.
int Remember(const Verdict& verdict) {
    Describe(verdict, refusalText, sizeof refusalText);
    return -ErrorOf(verdict.reason);
}

void Forget() {
    refusalText[0] = '\0';
}

} // namespace setrule

namespace tcpip {

const char* arp_refusal_text() {
    return setrule::refusalText;
}

} // namespace tcpip
