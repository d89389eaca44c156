// The program's copy of the stack's ARP table and the texts the details view shows.
//
// Written during a refresh, by the refresh worker (the raw table by the dump it runs on
// a thread of its own, the worker reading each entry only once the dump has said it is
// written); read by the window thread. The texts are read while they are rewritten (the
// view paints at any time), so every access to them goes through relaxed_bytes.h; each
// slot's last byte, and the last word of the tooltips' pool, stay zero.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

// One entry of the table dump, exactly as the stack writes it.
struct ArpTableEntry {
    uint32_t ipAddress;    // network byte order
    uint32_t interfaceKey; // the stack's name for the entry's interface, compared only
    uint8_t macAddress[6];
    uint8_t lastUsed;
    uint8_t flags; // ATF_COM, ATF_PERM, ATF_PUBL
    uint8_t reserved2[28];
};
static_assert(sizeof(ArpTableEntry) == 44);
static_assert(offsetof(ArpTableEntry, ipAddress) == 0);
static_assert(offsetof(ArpTableEntry, interfaceKey) == 4);
static_assert(offsetof(ArpTableEntry, macAddress) == 8);
static_assert(offsetof(ArpTableEntry, lastUsed) == 14);
static_assert(offsetof(ArpTableEntry, flags) == 15);

inline constexpr int32_t SNAPSHOT_ENTRIES = 10240;
// While the window follows the kernel, entries that come or change after a refresh get
// slots of their own after the refresh's: [LIVE_FIRST_SLOT, SNAPSHOT_SLOTS), the window
// thread's alone, each rewritten in place while its row stays. The refresh's slots are
// never rewritten but by the next refresh, since many of them share a tooltip.
inline constexpr int32_t LIVE_FIRST_SLOT = SNAPSHOT_ENTRIES;
inline constexpr int32_t LIVE_SLOTS = SNAPSHOT_ENTRIES;
inline constexpr int32_t SNAPSHOT_SLOTS = LIVE_FIRST_SLOT + LIVE_SLOTS;

// Slot widths: the longest text and its terminator.
inline constexpr size_t INDEX_TEXT_WIDTH = 6;      // "10239"
inline constexpr size_t IP_TEXT_WIDTH = 16;        // "255.255.255.255"
inline constexpr size_t MAC_TEXT_WIDTH = 15;       // "001a-2b3c-4d5e"
inline constexpr size_t MARK_WIDTH = 2;            // "Y"
inline constexpr size_t LAST_USED_TEXT_WIDTH = 11; // "4294967295"
// A row's tooltip (entry_info_text.h): 58 bytes at the widest, and the maker's name as
// far as it fits. Most are far shorter, and many entries share one: each text takes only
// the words it needs of one pool (below), once a refresh.
inline constexpr size_t INFO_TEXT_WIDTH = 88;
// The pool's unit: a tooltip starts on a word and fills whole words, zero-padded.
inline constexpr size_t INFO_WORD = 8;
// A live slot's MAC text has room for a mark after the address ("0200-0000-0002 !"), and
// its tooltip for what became of its MAC.
inline constexpr size_t LIVE_MAC_TEXT_WIDTH = 24;
inline constexpr size_t LIVE_INFO_TEXT_WIDTH = 200;

// The interface, state and maker of each entry, which the copy of the whole list shows
// in columns of their own. Many entries share each of them, so a refresh keeps every
// one once and an entry holds their numbers: a few bytes an entry, not a slot of each.
enum EntryPart { PART_INTERFACE, PART_STATE, PART_MAKER, ENTRY_PART_COUNT };
// The named states' numbers, the same in every refresh (entry_info_text.h).
inline constexpr size_t PART_FIXED_TEXTS = 9;
// The numbers a refresh can give: "", the named states and three new ones an entry at
// the most.
inline constexpr size_t PART_TEXTS_MAX = 1 + PART_FIXED_TEXTS + ENTRY_PART_COUNT * SNAPSHOT_ENTRIES;
// A copied interface or state text and its zeros, in words.
inline constexpr size_t PART_SLOT_WIDTH = 24;

inline constexpr size_t RAW_TABLE_SIZE = sizeof(ArpTableEntry) * SNAPSHOT_ENTRIES;
static_assert(RAW_TABLE_SIZE == 450560);

struct ArpSnapshot {
    char* ipTexts;
    char* macTexts;
    char* completedMarks;
    char* permanentMarks;
    char* publicMarks;
    char* lastUsedTexts;
    char* indexTexts;
    char* infoTexts;      // the tooltips, one after the other; the pool's last word stays 0
    uint32_t* infoPlaces; // where each entry's tooltip is in infoTexts (InfoTextOf)
    ArpTableEntry* rawTable;
    uint16_t* partIds;      // ENTRY_PART_COUNT an entry; 0 stands for ""
    const char** partTexts; // by number: the registry's names, partPool's, the program's own
    char* partPool;         // this refresh's interface and state texts, PART_SLOT_WIDTH each
    // Each formatted entry's address and interface key, as the window thread matches an
    // announced row by them: the raw table under a row may be written anew while the
    // row's message waits (a dump that starts over), these only by atomic stores.
    uint32_t* entryKeys;
    // Seconds since each entry was last used, uncapped, as the dump or a later read gave
    // them (byte 14 of an entry stops at 255); ARP_AGE_UNKNOWN where the stack keeps none.
    uint32_t* usedAges;
    // The live slots' texts whose width differs from the refresh's (LIVE_FIRST_SLOT on).
    char* liveMacTexts;
    char* liveInfoTexts;
    char* livePartTexts;     // interface and state, PART_SLOT_WIDTH each
    const char** liveMakers; // the registry's names
};
enum EntryKeyWord { ENTRY_KEY_ADDRESS, ENTRY_KEY_INTERFACE, ENTRY_KEY_WORDS };

extern ArpSnapshot arpSnapshot;
// Entries formatted so far in the current snapshot.
extern std::atomic<int32_t> entryCount;

// Allocates the buffers, once, never to be freed or moved.
void AllocateArpSnapshot();
// Sets entryCount to 0, then zero-fills every buffer, in the fixed clearing order.
void ClearArpSnapshot();
// The same for every buffer but the raw table: to format a dumped table again.
void ClearArpSnapshotTexts();
// The load rule: how many entries of the raw table to format when the dump reports
// tableEntries (its result, -1 when it failed, or while it runs the entries written so
// far). The count alone ends the table, at the buffer's end at the latest; no address
// does, whatever its bytes.
int32_t SnapshotEntries(int64_t tableEntries);
// Writes the texts of slot i and raises entryCount to i + 1. The first call reads the
// IEEE registries for the tooltips' makers (SystemOuiRegistry): the worker's to make.
void FormatSnapshotEntry(int32_t i);

inline char* IndexTextOf(int32_t i) {
    return arpSnapshot.indexTexts + i * INDEX_TEXT_WIDTH;
}
inline char* IpTextOf(int32_t i) {
    return arpSnapshot.ipTexts + i * IP_TEXT_WIDTH;
}
inline char* MacTextOf(int32_t i) {
    if (i >= LIVE_FIRST_SLOT) {
        return arpSnapshot.liveMacTexts +
               static_cast<size_t>(i - LIVE_FIRST_SLOT) * LIVE_MAC_TEXT_WIDTH;
    }
    return arpSnapshot.macTexts + i * MAC_TEXT_WIDTH;
}
inline char* CompletedMarkOf(int32_t i) {
    return arpSnapshot.completedMarks + i * MARK_WIDTH;
}
inline char* PermanentMarkOf(int32_t i) {
    return arpSnapshot.permanentMarks + i * MARK_WIDTH;
}
inline char* PublicMarkOf(int32_t i) {
    return arpSnapshot.publicMarks + i * MARK_WIDTH;
}
inline char* LastUsedTextOf(int32_t i) {
    return arpSnapshot.lastUsedTexts + i * LAST_USED_TEXT_WIDTH;
}
// Room for every entry's longest tooltip, and the last word, which is never written: a
// text read from anywhere in the pool ends there at the latest, even one being
// rewritten under a row of the refresh before.
inline constexpr size_t INFO_POOL_SIZE = INFO_TEXT_WIDTH * SNAPSHOT_ENTRIES + INFO_WORD;
static_assert(INFO_POOL_SIZE / INFO_WORD <= UINT32_MAX);
// The place of the pool's last word, "": an entry's when the pool had no room for it.
inline constexpr auto INFO_NO_TEXT_PLACE = static_cast<uint32_t>(INFO_POOL_SIZE / INFO_WORD - 1);
// The tooltip of entry i, for an entry that has been formatted (before, a text of the
// pool's that is no entry's own).
// The address (network byte order) or interface key of entry i as it was formatted;
// 0 before that.
inline uint32_t EntryKeyOf(int32_t i, EntryKeyWord word) {
    return __atomic_load_n(arpSnapshot.entryKeys + static_cast<size_t>(i) * ENTRY_KEY_WORDS + word,
                           __ATOMIC_RELAXED);
}
inline char* InfoTextOf(int32_t i) {
    if (i >= LIVE_FIRST_SLOT && i < SNAPSHOT_SLOTS) {
        return arpSnapshot.liveInfoTexts +
               static_cast<size_t>(i - LIVE_FIRST_SLOT) * LIVE_INFO_TEXT_WIDTH;
    }
    uint32_t place = INFO_NO_TEXT_PLACE;
    if (i >= 0 && i < SNAPSHOT_ENTRIES) {
        place = std::min(__atomic_load_n(arpSnapshot.infoPlaces + i, __ATOMIC_RELAXED),
                         INFO_NO_TEXT_PLACE);
    }
    return arpSnapshot.infoTexts + size_t{place} * INFO_WORD;
}
// Formats and keeps what entry i says beyond its six columns (FormatSnapshotEntry's
// part): its tooltip and its interface, state and maker, each of those texts once a
// refresh.
void StoreEntryInfo(int32_t i);
// The text of one part of entry i, for the window thread's row as the entry is announced:
// it stays where it is for good, though a later refresh may rewrite it as it rewrites
// every slot. "" for a part the entry has not.
inline constexpr char NO_PART_TEXT[] = "";
inline const char* EntryPartText(int32_t i, EntryPart part) {
    if (i < 0 || i >= SNAPSHOT_SLOTS || part < 0 || part >= ENTRY_PART_COUNT) {
        return NO_PART_TEXT;
    }
    if (i >= LIVE_FIRST_SLOT) {
        const auto live = static_cast<size_t>(i - LIVE_FIRST_SLOT);
        if (part == PART_MAKER) {
            const char* maker = arpSnapshot.liveMakers[live];
            return maker != nullptr ? maker : NO_PART_TEXT;
        }
        return arpSnapshot.livePartTexts + (live * 2 + (part == PART_STATE)) * PART_SLOT_WIDTH;
    }
    const uint16_t id = __atomic_load_n(
        arpSnapshot.partIds + static_cast<size_t>(i) * ENTRY_PART_COUNT + part, __ATOMIC_RELAXED);
    if (id >= PART_TEXTS_MAX) {
        return NO_PART_TEXT;
    }
    const char* text = __atomic_load_n(arpSnapshot.partTexts + id, __ATOMIC_RELAXED);
    return text != nullptr ? text : NO_PART_TEXT;
}

// ---- Live slots: the window thread's, written between refreshes ----

// The "Last used" text of slot i (either kind): seconds, uncapped. Outside a refresh only.
void StoreLastUsed(int32_t i, uint32_t seconds);
// The live slot i shows entry, its used age usedAge (ARP_AGE_UNKNOWN: byte 14's), its MAC
// followed by mark ("" for none), and its tooltip followed by note ("" for none).
void FormatLiveEntry(int32_t i, const ArpTableEntry& entry, uint32_t usedAge, const char* mark,
                     const char* note);
