// The tooltip text of an entry, from its dump bytes 16-43 and its maker.
#include "model/entry_info_text.h"

#include "platform/tcpip/tcpip.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

namespace {

static_assert(offsetof(ArpTableEntry, reserved2) == tcpip::ARP_ENTRY_INFO_OFFSET);
static_assert(sizeof(ArpTableEntry::reserved2) == sizeof(tcpip::arp_entry_info));

// Code page 866's middle dot between the parts.
constexpr char SEPARATOR[] = " \xFA ";
constexpr char CONFIRMED[] = " \xFA confirmed ";
constexpr char ELLIPSIS[] = "...";
constexpr size_t SEPARATOR_SIZE = sizeof SEPARATOR - 1;
constexpr size_t ELLIPSIS_SIZE = sizeof ELLIPSIS - 1;

// A part's text, zero-padded to the part's size, so that it is copied whole.
struct PaddedText {
    char text[ENTRY_PART_TEXT_SIZE];
    uint8_t length;
};
constexpr PaddedText Padded(std::string_view text) {
    PaddedText padded = {};
    for (size_t i = 0; i < text.size(); ++i) {
        padded.text[i] = text[i];
    }
    padded.length = static_cast<uint8_t>(text.size());
    return padded;
}

// By number less one: the stack's states by their bit, then "proxy".
constexpr PaddedText NAMED_STATES[NAMED_STATE_COUNT] = {
    Padded("incomplete"), Padded("reachable"), Padded("stale"),
    Padded("delay"),      Padded("probe"),     Padded("failed"),
    Padded("no-ARP"),     Padded("permanent"), Padded("proxy"),
};
constexpr unsigned PROXY_STATE = NAMED_STATE_COUNT;
static_assert(tcpip::ARP_STATE_INCOMPLETE == 1u << 0 && tcpip::ARP_STATE_REACHABLE == 1u << 1 &&
              tcpip::ARP_STATE_STALE == 1u << 2 && tcpip::ARP_STATE_DELAY == 1u << 3 &&
              tcpip::ARP_STATE_PROBE == 1u << 4 && tcpip::ARP_STATE_FAILED == 1u << 5 &&
              tcpip::ARP_STATE_NOARP == 1u << 6 && tcpip::ARP_STATE_PERMANENT == 1u << 7);
constexpr unsigned STACK_STATE_COUNT = 8;

constexpr PaddedText EVERY_INTERFACE = Padded("every interface");

// An age in seconds below two minutes, in minutes below two hours, in hours below two
// days, else in days; always rounded down.
struct AgeUnit {
    uint32_t below; // seconds
    uint32_t seconds;
    char name[8];
    size_t length;
};
constexpr AgeUnit Unit(uint32_t below, uint32_t seconds, std::string_view name) {
    AgeUnit unit = {below, seconds, {}, name.size()};
    for (size_t i = 0; i < name.size() && i < sizeof unit.name; ++i) {
        unit.name[i] = name[i];
    }
    return unit;
}
constexpr AgeUnit AGE_UNITS[] = {
    Unit(120, 1, " s ago"),
    Unit(120 * 60, 60, " min ago"),
    Unit(48 * 3600, 3600, " h ago"),
    Unit(0xFFFFFFFF, 86400, " d ago"),
};
static_assert(std::all_of(std::begin(AGE_UNITS), std::end(AGE_UNITS),
                          [](const AgeUnit& unit) { return unit.length <= sizeof unit.name; }));

// An age in its unit: the first whose bound it is below (the last's bound is the
// largest age).
struct Age {
    uint32_t count;
    const AgeUnit& unit;
};
inline Age AgeOf(uint32_t seconds) {
    for (const AgeUnit& unit : AGE_UNITS) {
        if (seconds < unit.below) {
            return {seconds / unit.seconds, unit};
        }
    }
    const AgeUnit& last = AGE_UNITS[std::size(AGE_UNITS) - 1];
    return {seconds / last.seconds, last};
}

// The widest text before the maker's name: "on ", the interface, the separator, the
// state, " \xFA confirmed ", the digits of the longest age, the longest unit's word, the
// separator before the maker.
constexpr size_t PART_MAX = ENTRY_PART_TEXT_SIZE - 1;
constexpr size_t HEAD_MAX = 3 + PART_MAX + SEPARATOR_SIZE + PART_MAX + sizeof CONFIRMED - 1 +
                            std::numeric_limits<uint32_t>::digits10 + 1 + sizeof AgeUnit::name +
                            SEPARATOR_SIZE;
// The head always fits a tooltip slot: only the maker's name is ever cut there.
static_assert(HEAD_MAX < INFO_TEXT_WIDTH - ELLIPSIS_SIZE);
static_assert(HEAD_MAX <= INFO_SLOT_SCRATCH);

bool HasMaker(const EntryParts& parts) {
    return parts.maker != nullptr && parts.makerLength > 0;
}

// Writes the text up to the maker's name, and the separator before it, into out (at
// least HEAD_MAX bytes). Returns its length.
size_t WriteHead(const ArpTableEntry& entry, const EntryParts& parts, char* out) {
    size_t length = 0;
    if (parts.interfaceLength > 0) {
        std::memcpy(out, "on ", 3);
        length = 3 + std::min<size_t>(parts.interfaceLength, PART_MAX);
        std::memcpy(out + 3, parts.interfaceName, length - 3);
    }
    if (parts.stateLength > 0) {
        if (length > 0) {
            std::memcpy(out + length, SEPARATOR, SEPARATOR_SIZE);
            length += SEPARATOR_SIZE;
        }
        const size_t n = std::min<size_t>(parts.stateLength, PART_MAX);
        std::memcpy(out + length, parts.state, n);
        length += n;
    }
    const auto seconds =
        EntryInfoField<uint32_t>(entry, offsetof(tcpip::arp_entry_info, confirmedAge));
    if (parts.stateLength > 0 && (entry.flags & tcpip::ATF_PUBL) == 0 &&
        seconds != tcpip::ARP_AGE_UNKNOWN) {
        // Not the first part: the state was.
        std::memcpy(out + length, CONFIRMED, sizeof CONFIRMED - 1);
        length += sizeof CONFIRMED - 1;
        const Age age = AgeOf(seconds);
        char* end = out + length + std::numeric_limits<uint32_t>::digits10 + 1;
        length = static_cast<size_t>(std::to_chars(out + length, end, age.count).ptr - out);
        std::memcpy(out + length, age.unit.name, age.unit.length);
        length += age.unit.length;
    }
    if (HasMaker(parts) && length > 0) {
        std::memcpy(out + length, SEPARATOR, SEPARATOR_SIZE);
        length += SEPARATOR_SIZE;
    }
    return length;
}

void InterfacePart(EntryParts& parts, const tcpip::arp_entry_info& info, bool proxy) {
    static_assert(sizeof parts.interfaceName > sizeof info.interfaceName,
                  "a name of 16 bytes and a zero");
    const size_t length = strnlen(info.interfaceName, sizeof info.interfaceName);
    if (length == 0) {
        // A proxy entry that the stack says is one and names no interface for answers
        // on every interface.
        if (proxy && (info.neighbourFlags & tcpip::ARP_NEIGH_PROXY) != 0) {
            std::memcpy(parts.interfaceName, EVERY_INTERFACE.text, sizeof parts.interfaceName);
            parts.interfaceLength = EVERY_INTERFACE.length;
        } else {
            std::memset(parts.interfaceName, 0, sizeof parts.interfaceName);
            parts.interfaceLength = 0;
        }
        return;
    }
    for (size_t i = 0; i < sizeof info.interfaceName; ++i) {
        auto c = static_cast<unsigned char>(info.interfaceName[i]);
        char shown = c >= 0x20 && c < 0x7F ? info.interfaceName[i] : '?';
        parts.interfaceName[i] = i < length ? shown : 0;
    }
    parts.interfaceName[sizeof info.interfaceName] = 0;
    parts.interfaceLength = static_cast<uint8_t>(length);
}

void StatePart(EntryParts& parts, uint16_t state, bool proxy) {
    const unsigned bits = state;
    unsigned named = 0;
    if (proxy) {
        named = PROXY_STATE;
    } else if (bits != 0 && (bits & (bits - 1u)) == 0 && bits < 1u << STACK_STATE_COUNT) {
        named = 1 + static_cast<unsigned>(std::countr_zero(bits));
    }
    parts.namedState = static_cast<uint8_t>(named);
    if (named != 0) {
        std::memcpy(parts.state, NAMED_STATES[named - 1].text, sizeof parts.state);
        parts.stateLength = NAMED_STATES[named - 1].length;
        return;
    }
    std::memset(parts.state, 0, sizeof parts.state);
    if (state == 0) {
        parts.stateLength = 0;
        return;
    }
    constexpr std::string_view PREFIX = "state 0x";
    std::memcpy(parts.state, PREFIX.data(), PREFIX.size());
    char* end =
        std::to_chars(parts.state + PREFIX.size(), parts.state + sizeof parts.state - 1, state, 16)
            .ptr;
    parts.stateLength = static_cast<uint8_t>(end - parts.state);
}
static_assert(sizeof "state 0xffff" <= ENTRY_PART_TEXT_SIZE);

} // namespace

Maker MakerOfEntry(const OuiRegistry& registry, const ArpTableEntry& entry) {
    if (!HasDevicesAddress(entry)) {
        return {MakerKind::UNKNOWN, nullptr};
    }
    return registry.Find(entry.macAddress);
}

Maker MakerCache::FindElsewhere(const uint8_t* mac) {
    if ((mac[0] & GROUP_OR_LOCAL_BITS) != 0) {
        return registry_.Find(mac); // no look-up: the first byte says it all
    }
    const uint32_t prefix = PrefixOf(mac);
    Slot& slot = slots_[SlotOf(prefix)];
    if (slot.key != prefix + 1) {
        slot = {prefix + 1, registry_.IsSubdivided(mac), registry_.Find(mac)};
    }
    if (!slot.subdivided) {
        return slot.maker;
    }
    // An MA-S block is an address's first 36 bits, an MA-M block's its first 28.
    constexpr unsigned MAC_BYTES = 6;
    constexpr unsigned BLOCK_BITS = 36;
    uint64_t address = 0;
    for (size_t i = 0; i < MAC_BYTES; ++i) {
        address = address << 8 | mac[i];
    }
    const uint64_t block = address >> (8 * MAC_BYTES - BLOCK_BITS);
    constexpr uint64_t MIX = 0x9E3779B97F4A7C15; // any odd constant of well-spread bits
    static_assert(BLOCK_SLOTS == 64, "the slot is the hash's top six bits");
    BlockSlot& blockSlot = blockSlots_[(block * MIX) >> 58];
    if (blockSlot.key != block + 1) {
        blockSlot = {block + 1, registry_.Find(mac)};
    }
    return blockSlot.maker;
}

const char* NamedStateText(unsigned n) {
    return n >= 1 && n <= NAMED_STATE_COUNT ? NAMED_STATES[n - 1].text : "";
}

void FormatInterfaceAndState(const ArpTableEntry& entry, EntryParts& parts) {
    tcpip::arp_entry_info info;
    std::memcpy(&info, entry.reserved2, sizeof info);
    const bool proxy = (entry.flags & tcpip::ATF_PUBL) != 0;
    InterfacePart(parts, info, proxy);
    StatePart(parts, info.state, proxy);
}

void FormatEntryParts(const ArpTableEntry& entry, const Maker& maker, EntryParts& parts) {
    FormatInterfaceAndState(entry, parts);
    parts.maker = MakerPartText(maker);
    parts.makerLength = std::strlen(parts.maker);
}

size_t JoinEntryInfo(const ArpTableEntry& entry, const EntryParts& parts, char* out, size_t size) {
    if (size == 0) {
        return 0;
    }
    char head[HEAD_MAX];
    const size_t headLength = WriteHead(entry, parts, head);
    const size_t makerLength = HasMaker(parts) ? parts.makerLength : 0;
    const size_t room = size - 1;
    const size_t length = std::min(headLength + makerLength, room);
    const size_t fromHead = std::min(headLength, length);
    std::memcpy(out, head, fromHead);
    if (length > fromHead) {
        std::memcpy(out + fromHead, parts.maker, length - fromHead);
    }
    // A text cut short says so.
    if (length < headLength + makerLength && length >= ELLIPSIS_SIZE) {
        std::memcpy(out + length - ELLIPSIS_SIZE, ELLIPSIS, ELLIPSIS_SIZE);
    }
    out[length] = 0;
    return length;
}

size_t JoinEntryInfoSlot(const ArpTableEntry& entry, const EntryParts& parts,
                         char (&out)[INFO_SLOT_SCRATCH]) {
    constexpr size_t ROOM = INFO_TEXT_WIDTH - 1;
    size_t length = WriteHead(entry, parts, out);
    if (HasMaker(parts)) {
        const size_t n = std::min(parts.makerLength, ROOM - length);
        std::memcpy(out + length, parts.maker, n);
        length += n;
        if (n < parts.makerLength) {
            std::memcpy(out + ROOM - ELLIPSIS_SIZE, ELLIPSIS, ELLIPSIS_SIZE);
        }
    }
    static_assert(INFO_SLOT_SCRATCH - ROOM >= sizeof(uint64_t));
    std::memset(out + length, 0, sizeof(uint64_t));
    return length;
}

size_t FormatEntryInfo(const ArpTableEntry& entry, const Maker& maker, char* out, size_t size) {
    EntryParts parts;
    FormatEntryParts(entry, maker, parts);
    return JoinEntryInfo(entry, parts, out, size);
}
