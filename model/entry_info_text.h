// What the stack knows of an entry beyond the six columns, as one line of text for
// its tooltip: "on eth0 · reachable · confirmed 12 s ago · Intel Corporate", in code
// page 866 like every text of the program (the dot is its byte 0xFA); and three of its
// parts on their own, for the copy of the list: "eth0", "reachable", "Intel Corporate".
#pragma once

#include "model/arp_snapshot.h"
#include "model/oui_registry.h"

#include <cstddef>

// Room for the longest text and its terminator: the widest of the other parts take 58
// bytes, " \xFA " and the longest maker's name the rest.
inline constexpr size_t ENTRY_INFO_TEXT_SIZE = 64 + MAKER_NAME_MAX + 1;

// The maker to name for an entry: its hardware address's, when it has one (a
// completed entry that is no proxy entry); else UNKNOWN.
Maker MakerOfEntry(const OuiRegistry& registry, const ArpTableEntry& entry);

// The makers of a table's entries, each MA-L prefix looked up once: a network's devices
// come from a handful of makers, and a registry look-up costs more than the rest of an
// entry's texts. A prefix cut into MA-M or MA-S blocks is looked up for every address.
class MakerCache {
  public:
    explicit MakerCache(const OuiRegistry& registry) : registry_(registry) {}
    Maker Find(const uint8_t* mac);

  private:
    static constexpr size_t SLOTS = 256;
    struct Slot {
        uint32_t key; // the MA-L prefix + 1; 0 for an empty slot
        bool subdivided;
        Maker maker;
    };
    const OuiRegistry& registry_;
    Slot slots_[SLOTS] = {};
};
// MakerOfEntry through the cache.
Maker MakerOfEntry(MakerCache& makers, const ArpTableEntry& entry);

// Room for a part and its terminator: an interface's name of all 16 bytes the dump has
// for it, "every interface", "incomplete", "state 0xffff".
inline constexpr size_t ENTRY_PART_TEXT_SIZE = 17;

struct EntryParts {
    char interfaceName[ENTRY_PART_TEXT_SIZE]; // zero-padded; "" when it names none
    char state[ENTRY_PART_TEXT_SIZE];         // zero-padded; "proxy", or "" for a state of 0
    const char* maker;                        // the registry's name, "locally administered", or ""
};

// The parts of an entry, as its text names them (the interface without "on ").
void FormatEntryParts(const ArpTableEntry& entry, const Maker& maker, EntryParts& parts);
// The text of an entry from its parts, as FormatEntryInfo below.
size_t JoinEntryInfo(const ArpTableEntry& entry, const EntryParts& parts, char* out, size_t size);

// Writes the text of an entry and its maker into out (size bytes), always terminated;
// where it does not fit it is cut short and ends in "...". Returns its length. The parts
// it knows nothing of are left out: an interface of no name, a state of 0, an age of
// ARP_AGE_UNKNOWN, a maker that is not NAMED or LOCAL.
size_t FormatEntryInfo(const ArpTableEntry& entry, const Maker& maker, char* out, size_t size);
