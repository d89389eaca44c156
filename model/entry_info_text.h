// What the stack knows of an entry beyond the six columns, as one line of text for
// its tooltip: "on eth0 · reachable · confirmed 12 s ago · Intel Corporate", in code
// page 866 like every text of the program (the dot is its byte 0xFA); and three of its
// parts on their own, for the copy of the list: "eth0", "reachable", "Intel Corporate".
#pragma once

#include "model/arp_snapshot.h"
#include "model/oui_registry.h"
#include "platform/tcpip/tcpip.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Room for the longest text and its terminator: the widest of the other parts take 58
// bytes, " \xFA " and the longest maker's name the rest.
inline constexpr size_t ENTRY_INFO_TEXT_SIZE = 64 + MAKER_NAME_MAX + 1;

// The maker to name for an entry: its hardware address's, when it has one (a
// completed entry that is no proxy entry); else UNKNOWN.
Maker MakerOfEntry(const OuiRegistry& registry, const ArpTableEntry& entry);

// The makers of a table's entries, each MA-L prefix looked up once: a network's devices
// come from a handful of makers, and a registry look-up costs more than the rest of an
// entry's texts (refresh_bench's "added" at 10240 entries took 0.117 ms against 0.427 ms
// with the registry's Find for every entry, +261 %; bench/onoff_pairs.sh MAKER_CACHE, 11
// pairs). Under a prefix cut into MA-M or MA-S blocks, each address's first 36 bits (an
// MA-S block's, which name its maker) are looked up once.
class MakerCache {
  public:
    explicit MakerCache(const OuiRegistry& registry) : registry_(registry) {}
    // Inline for an address its MA-L prefix's slot answers, as most do.
    Maker Find(const uint8_t* mac) {
#ifdef TAVNIK_BENCH_WITHOUT_MAKER_CACHE
        return registry_.Find(mac);
#endif
        if ((mac[0] & GROUP_OR_LOCAL_BITS) == 0) {
            const uint32_t prefix = PrefixOf(mac);
            const Slot& slot = slots_[SlotOf(prefix)];
            if (slot.key == prefix + 1 && !slot.subdivided) {
                return slot.maker;
            }
        }
        return FindElsewhere(mac);
    }

  private:
    static constexpr uint8_t GROUP_OR_LOCAL_BITS = 0x03;
    static constexpr size_t SLOTS = 256;
    struct Slot {
        uint32_t key; // the MA-L prefix + 1; 0 for an empty slot
        bool subdivided;
        Maker maker;
    };
    static constexpr size_t BLOCK_SLOTS = 64;
    struct BlockSlot {
        uint64_t key; // the address's first 36 bits + 1; 0 for an empty slot
        Maker maker;
    };
    static uint32_t PrefixOf(const uint8_t* mac) {
        return uint32_t{mac[0]} << 16 | uint32_t{mac[1]} << 8 | mac[2];
    }
    static size_t SlotOf(uint32_t prefix) {
        constexpr uint32_t FIBONACCI = 2654435769u; // spreads prefixes that differ in one byte
        static_assert(SLOTS == 256, "the slot is the hash's top byte");
        return (prefix * FIBONACCI) >> 24;
    }
    Maker FindElsewhere(const uint8_t* mac);

    const OuiRegistry& registry_;
    Slot slots_[SLOTS] = {};
    BlockSlot blockSlots_[BLOCK_SLOTS] = {};
};

// Only a completed entry that is no proxy entry holds the address of a device of its own.
inline bool HasDevicesAddress(const ArpTableEntry& entry) {
    return (entry.flags & tcpip::ATF_COM) != 0 && (entry.flags & tcpip::ATF_PUBL) == 0;
}
// MakerOfEntry through the cache.
inline Maker MakerOfEntry(MakerCache& makers, const ArpTableEntry& entry) {
    if (!HasDevicesAddress(entry)) {
        return {MakerKind::UNKNOWN, nullptr};
    }
    return makers.Find(entry.macAddress);
}

// Room for a part and its terminator: an interface's name of all 16 bytes the dump has
// for it, "every interface", "incomplete", "state 0xffff".
inline constexpr size_t ENTRY_PART_TEXT_SIZE = 17;

// The states the text names by a word, numbered from 1 up: the stack's eight and "proxy".
inline constexpr unsigned NAMED_STATE_COUNT = 9;
// The text of named state n, 1 up to NAMED_STATE_COUNT: a constant of the program's.
const char* NamedStateText(unsigned n);

struct EntryParts {
    char interfaceName[ENTRY_PART_TEXT_SIZE]; // zero-padded; "" when it names none
    char state[ENTRY_PART_TEXT_SIZE];         // zero-padded; "proxy", or "" for a state of 0
    uint8_t interfaceLength;
    uint8_t stateLength;
    uint8_t namedState; // its number as a named state; 0 for one of bits or none
    const char* maker;  // the registry's name, "locally administered", or ""
    size_t makerLength;
};

// The parts of an entry, as its text names them (the interface without "on ").
void FormatEntryParts(const ArpTableEntry& entry, const Maker& maker, EntryParts& parts);
// Only the interface and the state, from the dump's bytes; the maker is left as it is.
void FormatInterfaceAndState(const ArpTableEntry& entry, EntryParts& parts);
// The maker's part: the registry's name, "locally administered", or "".
inline const char* MakerPartText(const Maker& maker) {
    if (maker.kind == MakerKind::NAMED && maker.name != nullptr) {
        return maker.name;
    }
    return maker.kind == MakerKind::LOCAL ? "locally administered" : "";
}

// What an entry's interface and state are made of, word by word: the dump's bytes of
// them, unchecked. Entries of equal keys have equal parts, so that the entries on one
// interface in one state (most of a table) are formatted once.
struct InterfaceAndStateKey {
    uint64_t words[3];
    friend bool operator==(const InterfaceAndStateKey&, const InterfaceAndStateKey&) = default;
};
// A field of an entry's info bytes (tcpip::arp_entry_info), read alone where it lies:
// the struct copied whole and read back field by field made the reads wait for the copy
// (refresh_bench's "added" at 10240 entries took 0.118 ms against 0.159 ms with the
// copy, +34 %, and "painted" 3.99 against 4.30 ms, +7.8 %; bench/onoff_pairs.sh
// FIELD_READS, 11 pairs).
template <typename T>
T EntryInfoField(const ArpTableEntry& entry, size_t offset) {
    T value;
#ifndef TAVNIK_BENCH_WITHOUT_FIELD_READS
    std::memcpy(&value, entry.reserved2 + offset, sizeof value);
#else
    tcpip::arp_entry_info info;
    std::memcpy(&info, entry.reserved2, sizeof info);
    std::memcpy(&value, reinterpret_cast<const char*>(&info) + offset, sizeof value);
#endif
    return value;
}
inline InterfaceAndStateKey KeyOfInterfaceAndState(const ArpTableEntry& entry) {
    using tcpip::arp_entry_info;
    static_assert(sizeof arp_entry_info::interfaceName == 2 * sizeof(uint64_t));
    const uint64_t state = EntryInfoField<uint16_t>(entry, offsetof(arp_entry_info, state));
    const uint64_t proxy =
        EntryInfoField<uint8_t>(entry, offsetof(arp_entry_info, neighbourFlags)) &
        tcpip::ARP_NEIGH_PROXY;
    const uint64_t published = entry.flags & tcpip::ATF_PUBL;
    return {{EntryInfoField<uint64_t>(entry, offsetof(arp_entry_info, interfaceName)),
             EntryInfoField<uint64_t>(entry, offsetof(arp_entry_info, interfaceName) + 8),
             state | proxy << 16 | published << 24}};
}

// The text of an entry from its parts, as FormatEntryInfo below.
size_t JoinEntryInfo(const ArpTableEntry& entry, const EntryParts& parts, char* out, size_t size);
// Room for JoinEntryInfoSlot to write in: a tooltip slot and a word past it.
inline constexpr size_t INFO_SLOT_SCRATCH = INFO_TEXT_WIDTH + sizeof(uint64_t);
// JoinEntryInfo into a tooltip slot's width, for the refresh: the text and its zeros up
// to the end of the word its terminator is in; the bytes after that are left undefined.
// Returns its length.
size_t JoinEntryInfoSlot(const ArpTableEntry& entry, const EntryParts& parts,
                         char (&out)[INFO_SLOT_SCRATCH]);

// Writes the text of an entry and its maker into out (size bytes), always terminated;
// where it does not fit it is cut short and ends in "...". Returns its length. The parts
// it knows nothing of are left out: an interface of no name, a state of 0, an age of
// ARP_AGE_UNKNOWN, a maker that is not NAMED or LOCAL.
size_t FormatEntryInfo(const ArpTableEntry& entry, const Maker& maker, char* out, size_t size);
