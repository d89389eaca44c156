// The snapshot of the stack's ARP table and the texts the details view shows of it.
#include "model/arp_snapshot.h"

#include "model/entry_info_text.h"
#include "model/oui_registry.h"
#include "platform/relaxed_bytes.h"
#include "platform/tcpip/tcpip.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

ArpSnapshot arpSnapshot;
std::atomic<int32_t> entryCount{0};

namespace {

constexpr size_t IP_TEXTS_SIZE = IP_TEXT_WIDTH * SNAPSHOT_ENTRIES;
constexpr size_t MAC_TEXTS_SIZE = MAC_TEXT_WIDTH * SNAPSHOT_ENTRIES;
constexpr size_t MARKS_SIZE = MARK_WIDTH * SNAPSHOT_ENTRIES;
constexpr size_t LAST_USED_TEXTS_SIZE = LAST_USED_TEXT_WIDTH * SNAPSHOT_ENTRIES;
constexpr size_t INDEX_TEXTS_SIZE = INDEX_TEXT_WIDTH * SNAPSHOT_ENTRIES;
constexpr size_t INFO_PLACES_SIZE = sizeof(uint32_t) * SNAPSHOT_ENTRIES;
constexpr size_t ENTRY_KEYS_SIZE = sizeof(uint32_t) * ENTRY_KEY_WORDS * SNAPSHOT_ENTRIES;
static_assert(IP_TEXTS_SIZE == 163840);
static_assert(MAC_TEXTS_SIZE == 153600);
static_assert(MARKS_SIZE == 20480);
static_assert(LAST_USED_TEXTS_SIZE == 112640);
static_assert(INDEX_TEXTS_SIZE == 61440);
static_assert(INFO_POOL_SIZE == 901128);
constexpr size_t PART_IDS_SIZE = sizeof(uint16_t) * ENTRY_PART_COUNT * SNAPSHOT_ENTRIES;
// Two copied texts an entry at the most; the maker is the registry's own.
constexpr size_t PART_POOL_SLOTS = 2 * static_cast<size_t>(SNAPSHOT_ENTRIES);
static_assert(PART_TEXTS_MAX <= UINT16_MAX, "a part's number fits its 16 bits");
static_assert(PART_SLOT_WIDTH >= ENTRY_PART_TEXT_SIZE && PART_SLOT_WIDTH % 8 == 0);
static_assert(IP_TEXTS_SIZE + MAC_TEXTS_SIZE + 3 * MARKS_SIZE + LAST_USED_TEXTS_SIZE +
                  INDEX_TEXTS_SIZE + RAW_TABLE_SIZE ==
              1003520);
static_assert(RAW_TABLE_SIZE == tcpip::ARP_TABLE_LENGTH);
// The buffers of a text every slot has alike hold the live slots after the refresh's.
constexpr size_t SLOT_REGIONS = SNAPSHOT_SLOTS / SNAPSHOT_ENTRIES;
static_assert(SNAPSHOT_SLOTS % SNAPSHOT_ENTRIES == 0);
constexpr auto LIVE_SLOT_COUNT = static_cast<size_t>(LIVE_SLOTS);
static_assert(SNAPSHOT_ENTRIES == tcpip::ARP_TABLE_MAX_ENTRIES);

constexpr char MARK_SET[] = "Y";
static_assert(sizeof MARK_SET == MARK_WIDTH);

// The text buffers are arrays of words, so that clearing them before each dump takes a
// store per eight bytes (SNAP_ClearWords): refresh_bench's refresh of 10240 entries
// ("painted"; refresh per entry is it / 10240) took 3.97 ms against 4.13 ms cleared byte
// by byte, +3.6 % (bench/onoff_pairs.sh WORD_CLEAR, 11 pairs). A word store and the window
// thread's byte loads are atomic alike.
using Word = uint64_t;
static_assert(IP_TEXTS_SIZE % sizeof(Word) == 0 && MAC_TEXTS_SIZE % sizeof(Word) == 0 &&
              MARKS_SIZE % sizeof(Word) == 0 && LAST_USED_TEXTS_SIZE % sizeof(Word) == 0 &&
              INDEX_TEXTS_SIZE % sizeof(Word) == 0 && INFO_POOL_SIZE % sizeof(Word) == 0 &&
              PART_IDS_SIZE % sizeof(Word) == 0 && INFO_PLACES_SIZE % sizeof(Word) == 0 &&
              ENTRY_KEYS_SIZE % sizeof(Word) == 0);
static_assert(INFO_WORD == sizeof(Word));

// Slots from this one on hold nothing but zeros: the clear stops there. The worker's.
struct WrittenSlots {
    std::atomic<int32_t> count{0};
};
WrittenSlots slotsWritten;

// The tooltips' pool, the worker's alone: the next free word, and how far any refresh
// since the last clear has written (what the clear must zero).
struct InfoPoolWritten {
    size_t nextWord = 0;
    size_t wordsWritten = 0;
};
InfoPoolWritten infoWritten;

// Zeroed, and from calloc: fresh pages stay untouched until a refresh writes them, so a
// small table never makes the room of a full one resident. Out of memory, as new is.
void* SNAP_NewZeroed(size_t count, size_t size) {
    void* p = std::calloc(count, size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

char* SNAP_NewTexts(size_t size) {
    return static_cast<char*>(SNAP_NewZeroed(size / sizeof(Word), sizeof(Word)));
}

// The address's text from inet_ntoa's buffer, which may hold anything after the
// terminator: the whole slot is stored, zeros from the first zero on (a live slot is
// rewritten in place), and at most 15 bytes of text, so that its last byte stays zero
// whatever the buffer held.
void SNAP_StoreAddress(char* slot, const char* text) {
    static_assert(tcpip::INET_NTOA_BUFFER == IP_TEXT_WIDTH);
    const size_t length = strnlen(text, IP_TEXT_WIDTH - 1);
    for (size_t i = 0; i < IP_TEXT_WIDTH; ++i) {
        relaxed::StoreByte(slot + i, i < length ? text[i] : 0);
    }
}

// Zeroes the first words words of buffer.
void SNAP_ClearWords(char* buffer, size_t words) {
#ifndef TAVNIK_BENCH_WITHOUT_WORD_CLEAR
    auto* w = reinterpret_cast<Word*>(buffer);
    for (size_t i = 0; i < words; ++i) {
        __atomic_store_n(w + i, Word{0}, __ATOMIC_RELAXED);
    }
#else
    relaxed::Clear(buffer, words * sizeof(Word));
#endif
}

// Zeroes the first slots slots of width bytes, a word at a time.
void SNAP_ClearSlots(char* buffer, size_t width, int32_t slots) {
    const size_t size = width * SNAPSHOT_ENTRIES;
    const size_t bytes = std::min(size, static_cast<size_t>(slots) * width + sizeof(Word) - 1);
    SNAP_ClearWords(buffer, bytes / sizeof(Word));
}

// ---- The parts: each text once a refresh ----

// The worker's alone. A refresh's numbers and copies count from the start again; rows of
// the last one may still show a copy that is rewritten, as they may show any slot.
struct PartsWritten {
    uint32_t refresh = 1; // cache lines of another refresh are stale
    uint32_t nextId = 1 + PART_FIXED_TEXTS;
    size_t nextSlot = 0;
};
PartsWritten partsWritten;

// Direct-mapped: a key's line holds the number it was given, until another key takes
// the line (which at worst numbers a text twice). A maker is the address of its name,
// which never moves; the line keeps that name's length. An entry's maker is numbered
// once, not once an entry, so that the tooltip cache (keyed by the numbers) finds it:
// refresh_bench's "added" at 10240 entries took 0.118 ms against 0.303 ms numbering
// every entry's maker anew, +155 %, and "painted" 3.92 against 4.01 ms, +5.6 %
// (bench/onoff_pairs.sh MAKER_ID_CACHE, 11 pairs).
constexpr unsigned PART_CACHE_BITS = 8;
constexpr Word MIX = 0x9E3779B97F4A7C15; // any odd constant of well-spread bits
struct MakerCacheLine {
    const char* name;
    size_t length;
    uint32_t refresh;
    uint16_t id;
};
MakerCacheLine makerCache[1u << PART_CACHE_BITS];

// The interfaces and states of this refresh, as they were formatted, and their numbers,
// by their key: a table's entries are on a few interfaces in a few states, which most
// entries find here. Direct-mapped, as the other caches. refresh_bench's "added" at 10240
// entries took 0.117 ms against 0.375 ms with each entry's formatted anew, +220 %
// (bench/onoff_pairs.sh INTERFACE_STATE_CACHE, 11 pairs); "painted" did not move (-0.7 %):
// the worker formats beside the dump.
constexpr unsigned INTERFACE_AND_STATE_CACHE_BITS = 5;
struct InterfaceAndStateLine {
    uint32_t refresh; // 0 for an empty line, as no refresh has that number
    InterfaceAndStateKey key;
    EntryParts parts;
    uint16_t interfaceId;
    uint16_t stateId;
};
InterfaceAndStateLine interfaceAndStateCache[1u << INTERFACE_AND_STATE_CACHE_BITS];

// The tooltips of this refresh by their text, direct-mapped as the other caches, so that
// entries of one text share it in the pool: for memory, not speed (refresh_bench's
// "interface, state, maker and tooltip" line: 440 KiB at 10240 entries of 26 texts; were
// every entry's its own, 1067 KiB against the target's 1024). A text whose line another
// took is kept again.
constexpr unsigned INFO_CACHE_BITS = 8;
constexpr size_t INFO_TEXT_WORDS = INFO_TEXT_WIDTH / sizeof(Word);
static_assert(INFO_TEXT_WIDTH % sizeof(Word) == 0);
struct InfoCacheLine {
    uint32_t refresh;
    uint32_t place; // the first word of the text in the pool
    uint8_t words;
    Word text[INFO_TEXT_WORDS];
};
InfoCacheLine infoCache[1u << INFO_CACHE_BITS];

// The tooltips of this refresh by what they are made of: the numbers of the interface's,
// the state's and the maker's texts, whether the entry is published, and the seconds since
// it was confirmed. Entries alike in all of them (most of a table) are not formatted
// again, nor their texts compared: refresh_bench's "added" at 10240 entries took 0.118 ms
// against 0.270 ms with every tooltip formatted and found in the pool by its text, +131 %
// (bench/onoff_pairs.sh TOOLTIP_CACHE, 11 pairs), which would take the added work's ratio
// past its 1.05. The refresh itself ("painted") does not show it: the worker formats
// beside the dump.
struct TooltipLine {
    uint32_t refresh;
    uint32_t place;
    Word key[2];
};
TooltipLine tooltipCache[1u << INFO_CACHE_BITS];

static_assert(PART_FIXED_TEXTS == NAMED_STATE_COUNT);

// A new number for text; 0 when none is left.
uint16_t SNAP_NewId(const char* text) {
    if (partsWritten.nextId >= PART_TEXTS_MAX) {
        return 0;
    }
    const auto id = static_cast<uint16_t>(partsWritten.nextId++);
    __atomic_store_n(arpSnapshot.partTexts + id, text, __ATOMIC_RELAXED);
    return id;
}

// This refresh's copied interface and state texts, by text: each is copied once.
std::unordered_map<std::string, uint16_t> textIds;

// The number of an interface's or a state's text, copied into the pool when new.
template <size_t size>
uint16_t SNAP_TextId(const char (&text)[size]) {
    static_assert(size <= PART_SLOT_WIDTH);
    if (text[0] == 0) {
        return 0;
    }
    std::string key(text, strnlen(text, size));
    if (const auto found = textIds.find(key); found != textIds.end()) {
        return found->second;
    }
    if (partsWritten.nextSlot >= PART_POOL_SLOTS) {
        return 0;
    }
    char* slot = arpSnapshot.partPool + partsWritten.nextSlot * PART_SLOT_WIDTH;
    const uint16_t id = SNAP_NewId(slot);
    if (id != 0) {
        ++partsWritten.nextSlot;
        // The whole slot, zeros after the text: the pool is not cleared between refreshes.
        for (size_t i = 0; i < PART_SLOT_WIDTH; ++i) {
            relaxed::StoreByte(slot + i, i < size ? text[i] : 0);
        }
        textIds.emplace(std::move(key), id);
    }
    return id;
}

// The number of a maker's name, which is the registry's own (or the program's), and
// its length.
uint16_t SNAP_MakerId(const char* name, size_t& length) {
    if (name[0] == 0) {
        length = 0;
        return 0;
    }
#ifndef TAVNIK_BENCH_WITHOUT_MAKER_ID_CACHE
    MakerCacheLine& line =
        makerCache[(reinterpret_cast<uintptr_t>(name) * MIX) >> (64 - PART_CACHE_BITS)];
    if (line.name == name && line.refresh == partsWritten.refresh) {
        length = line.length;
        return line.id;
    }
    length = std::strlen(name);
    const uint16_t id = SNAP_NewId(name);
    if (id != 0) {
        line = {name, length, partsWritten.refresh, id};
    }
    return id;
#else
    length = std::strlen(name);
    return SNAP_NewId(name);
#endif
}

// The interface and state of entry and their numbers, formatted once a refresh. A named
// state's number is its own.
InterfaceAndStateLine& SNAP_InterfaceAndState(const ArpTableEntry& entry) {
#ifdef TAVNIK_BENCH_WITHOUT_INTERFACE_STATE_CACHE
    InterfaceAndStateLine& plain = interfaceAndStateCache[0];
    FormatInterfaceAndState(entry, plain.parts);
    plain.interfaceId = SNAP_TextId(plain.parts.interfaceName);
    plain.stateId =
        plain.parts.namedState != 0 ? plain.parts.namedState : SNAP_TextId(plain.parts.state);
    return plain;
#endif
    const InterfaceAndStateKey key = KeyOfInterfaceAndState(entry);
    const Word h = (key.words[0] * MIX ^ key.words[1] ^ key.words[2] << 32) * MIX;
    InterfaceAndStateLine& line =
        interfaceAndStateCache[h >> (64 - INTERFACE_AND_STATE_CACHE_BITS)];
    if (line.refresh != partsWritten.refresh || !(line.key == key)) {
        FormatInterfaceAndState(entry, line.parts);
        line.interfaceId = SNAP_TextId(line.parts.interfaceName);
        line.stateId =
            line.parts.namedState != 0 ? line.parts.namedState : SNAP_TextId(line.parts.state);
        line.key = key;
        line.refresh = partsWritten.refresh;
    }
    return line;
}

void SNAP_RestartParts() {
    partsWritten.nextId = 1 + PART_FIXED_TEXTS;
    partsWritten.nextSlot = 0;
    textIds.clear();
    if (++partsWritten.refresh == 0) {
        // After 2^32 refreshes a line's mark could pass for this one's.
        std::memset(static_cast<void*>(makerCache), 0, sizeof makerCache);
        std::memset(static_cast<void*>(interfaceAndStateCache), 0, sizeof interfaceAndStateCache);
        std::memset(static_cast<void*>(infoCache), 0, sizeof infoCache);
        std::memset(static_cast<void*>(tooltipCache), 0, sizeof tooltipCache);
        partsWritten.refresh = 1;
    }
}

// The texts are formatted into a local buffer and then stored byte by byte, since the
// window thread may be painting the slot meanwhile.

// "%d" of a value from 0 up.
void StoreDecimal(char* slot, unsigned value) {
    char text[LAST_USED_TEXT_WIDTH];
    static_assert(LAST_USED_TEXT_WIDTH >= INDEX_TEXT_WIDTH);
    *std::to_chars(text, text + sizeof text - 1, value).ptr = 0;
    relaxed::StoreText(slot, text);
}

// "%2.2x%2.2x-%2.2x%2.2x-%2.2x%2.2x" of the six bytes: always 14 characters, stored
// as a fixed run of bytes (the slots of 15 bytes lie across words).
void StoreMacText(char* slot, const uint8_t* mac) {
    constexpr char HEX_DIGITS[] = "0123456789abcdef";
    constexpr unsigned NIBBLE_BITS = 4;
    constexpr unsigned NIBBLE_MASK = 0xF;
    constexpr size_t MAC_BYTES = sizeof(ArpTableEntry::macAddress);
    // Two digits a byte, a dash between the three pairs, the terminator.
    constexpr size_t MAC_TEXT_LENGTH = MAC_BYTES * 2 + MAC_BYTES / 2 - 1;
    static_assert(MAC_TEXT_WIDTH == MAC_TEXT_LENGTH + 1);
    char text[MAC_TEXT_WIDTH];
    for (size_t i = 0, at = 0; i < MAC_BYTES; ++i) {
        at += i > 0 && i % 2 == 0; // the dash, written below
        text[at++] = HEX_DIGITS[mac[i] >> NIBBLE_BITS];
        text[at++] = HEX_DIGITS[mac[i] & NIBBLE_MASK];
    }
    text[4] = text[9] = '-';
    text[MAC_TEXT_LENGTH] = 0;
    for (size_t i = 0; i < MAC_TEXT_WIDTH; ++i) {
        relaxed::StoreByte(slot + i, text[i]);
    }
}

constexpr size_t INFO_POOL_WORDS = INFO_POOL_SIZE / sizeof(Word);
static_assert(INFO_NO_TEXT_PLACE == INFO_POOL_WORDS - 1);

// The place in the pool of a tooltip of length length in info (JoinEntryInfoSlot's), once
// a refresh: the entries on one interface, in one state, confirmed as long ago and made by
// one maker share one text, as they share its parts. A text is never written again where
// it is, since others may show it.
uint32_t SNAP_PlaceInfo(const char (&info)[INFO_SLOT_SCRATCH], size_t length) {
    const size_t used = length / sizeof(Word) + 1;
    auto wordAt = [&info](size_t k) {
        Word w;
        std::memcpy(&w, info + k * sizeof(Word), sizeof w);
        return w;
    };
    // A sum and one multiplication spread the texts over the lines; texts that collide
    // are only kept twice.
    Word sum = used;
    for (size_t k = 0; k < used; ++k) {
        sum += wordAt(k) ^ (sum << 7);
    }
    InfoCacheLine& line = infoCache[(sum * MIX) >> (64 - INFO_CACHE_BITS)];
    if (line.refresh == partsWritten.refresh && line.words == used) {
        bool same = true;
        for (size_t k = 0; k < used; ++k) {
            same &= line.text[k] == wordAt(k);
        }
        if (same) {
            return line.place;
        }
    }
    // The last word stays zero; a full pool (only texts written again can fill it)
    // leaves the entry without a tooltip.
    if (infoWritten.nextWord + used > INFO_NO_TEXT_PLACE) {
        return INFO_NO_TEXT_PLACE;
    }
    const auto at = static_cast<uint32_t>(infoWritten.nextWord);
    infoWritten.nextWord += used;
    infoWritten.wordsWritten = std::max(infoWritten.wordsWritten, infoWritten.nextWord);
    Word* out = reinterpret_cast<Word*>(arpSnapshot.infoTexts) + at;
    for (size_t k = 0; k < used; ++k) {
        const Word w = wordAt(k);
        __atomic_store_n(out + k, w, __ATOMIC_RELAXED);
        line.text[k] = w;
    }
    line.refresh = partsWritten.refresh;
    line.place = at;
    line.words = static_cast<uint8_t>(used);
    return at;
}

} // namespace

void AllocateArpSnapshot() {
    if (arpSnapshot.rawTable != nullptr) {
        return;
    }
    arpSnapshot.ipTexts = SNAP_NewTexts(IP_TEXTS_SIZE * SLOT_REGIONS);
    arpSnapshot.macTexts = SNAP_NewTexts(MAC_TEXTS_SIZE);
    arpSnapshot.completedMarks = SNAP_NewTexts(MARKS_SIZE * SLOT_REGIONS);
    arpSnapshot.permanentMarks = SNAP_NewTexts(MARKS_SIZE * SLOT_REGIONS);
    arpSnapshot.publicMarks = SNAP_NewTexts(MARKS_SIZE * SLOT_REGIONS);
    arpSnapshot.lastUsedTexts = SNAP_NewTexts(LAST_USED_TEXTS_SIZE * SLOT_REGIONS);
    arpSnapshot.indexTexts = SNAP_NewTexts(INDEX_TEXTS_SIZE * SLOT_REGIONS);
    arpSnapshot.infoTexts = SNAP_NewTexts(INFO_POOL_SIZE);
    arpSnapshot.infoPlaces = reinterpret_cast<uint32_t*>(SNAP_NewTexts(INFO_PLACES_SIZE));
    arpSnapshot.entryKeys =
        reinterpret_cast<uint32_t*>(SNAP_NewTexts(ENTRY_KEYS_SIZE * SLOT_REGIONS));
    // The dump writes the first SNAPSHOT_ENTRIES; the live slots' entries follow.
    arpSnapshot.rawTable =
        static_cast<ArpTableEntry*>(SNAP_NewZeroed(SNAPSHOT_SLOTS, sizeof(ArpTableEntry)));
    arpSnapshot.usedAges = static_cast<uint32_t*>(SNAP_NewZeroed(SNAPSHOT_SLOTS, sizeof(uint32_t)));
    std::memset(arpSnapshot.usedAges, 0xFF, sizeof(uint32_t) * SNAPSHOT_SLOTS);
    arpSnapshot.liveMacTexts = SNAP_NewTexts(LIVE_MAC_TEXT_WIDTH * LIVE_SLOT_COUNT);
    arpSnapshot.liveInfoTexts = SNAP_NewTexts(LIVE_INFO_TEXT_WIDTH * LIVE_SLOT_COUNT);
    arpSnapshot.livePartTexts = SNAP_NewTexts(2 * PART_SLOT_WIDTH * LIVE_SLOT_COUNT);
    arpSnapshot.liveMakers =
        static_cast<const char**>(SNAP_NewZeroed(LIVE_SLOT_COUNT, sizeof(char*)));
    arpSnapshot.partIds = reinterpret_cast<uint16_t*>(SNAP_NewTexts(PART_IDS_SIZE));
    // Most tables need a few of these numbers and copies, not room for every entry's own.
    arpSnapshot.partTexts =
        static_cast<const char**>(SNAP_NewZeroed(PART_TEXTS_MAX, sizeof(char*)));
    arpSnapshot.partPool = static_cast<char*>(SNAP_NewZeroed(PART_POOL_SLOTS, PART_SLOT_WIDTH));
    arpSnapshot.partTexts[0] = NO_PART_TEXT;
    for (unsigned n = 1; n <= PART_FIXED_TEXTS; ++n) {
        arpSnapshot.partTexts[n] = NamedStateText(n);
    }
}

void ClearArpSnapshot() {
    ClearArpSnapshotTexts();
    // Before the dump: the window thread reads entries only outside a refresh.
    std::memset(static_cast<void*>(arpSnapshot.rawTable), 0, RAW_TABLE_SIZE);
    // A dump that says nothing of ages leaves byte 14 to say it (all ones: unknown).
    static_assert(tcpip::ARP_AGE_UNKNOWN == 0xFFFFFFFF);
    std::memset(arpSnapshot.usedAges, 0xFF, sizeof(uint32_t) * SNAPSHOT_ENTRIES);
}

void ClearArpSnapshotTexts() {
    entryCount.store(0, std::memory_order_release);
    const int32_t slots = slotsWritten.count.exchange(0, std::memory_order_relaxed);
    SNAP_ClearSlots(arpSnapshot.ipTexts, IP_TEXT_WIDTH, slots);
    SNAP_ClearSlots(arpSnapshot.macTexts, MAC_TEXT_WIDTH, slots);
    SNAP_ClearSlots(arpSnapshot.completedMarks, MARK_WIDTH, slots);
    SNAP_ClearSlots(arpSnapshot.permanentMarks, MARK_WIDTH, slots);
    SNAP_ClearSlots(arpSnapshot.publicMarks, MARK_WIDTH, slots);
    SNAP_ClearSlots(arpSnapshot.lastUsedTexts, LAST_USED_TEXT_WIDTH, slots);
    SNAP_ClearSlots(arpSnapshot.indexTexts, INDEX_TEXT_WIDTH, slots);
    SNAP_ClearWords(arpSnapshot.infoTexts, std::exchange(infoWritten.wordsWritten, 0));
    infoWritten.nextWord = 0;
    SNAP_ClearSlots(reinterpret_cast<char*>(arpSnapshot.infoPlaces), sizeof(uint32_t), slots);
    SNAP_ClearSlots(reinterpret_cast<char*>(arpSnapshot.entryKeys),
                    sizeof(uint32_t) * ENTRY_KEY_WORDS, slots);
    SNAP_ClearSlots(reinterpret_cast<char*>(arpSnapshot.partIds),
                    sizeof(uint16_t) * ENTRY_PART_COUNT, slots);
    SNAP_RestartParts();
}

int32_t SnapshotEntries(int64_t tableEntries) {
    return static_cast<int32_t>(std::clamp<int64_t>(tableEntries, 0, SNAPSHOT_ENTRIES));
}

void FormatSnapshotEntry(int32_t i) {
    if (slotsWritten.count.load(std::memory_order_relaxed) <= i) {
        slotsWritten.count.store(i + 1, std::memory_order_relaxed);
    }
    const ArpTableEntry& entry = arpSnapshot.rawTable[i];
    const uint8_t* mac = entry.macAddress;
    uint32_t* key = arpSnapshot.entryKeys + static_cast<size_t>(i) * ENTRY_KEY_WORDS;
    __atomic_store_n(key + ENTRY_KEY_ADDRESS, entry.ipAddress, __ATOMIC_RELAXED);
    __atomic_store_n(key + ENTRY_KEY_INTERFACE, entry.interfaceKey, __ATOMIC_RELAXED);
    StoreDecimal(IndexTextOf(i), static_cast<unsigned>(i));
    SNAP_StoreAddress(IpTextOf(i), tcpip::inet_ntoa({entry.ipAddress}));
    StoreMacText(MacTextOf(i), mac);
    const uint32_t usedAge = __atomic_load_n(arpSnapshot.usedAges + i, __ATOMIC_RELAXED);
    StoreDecimal(LastUsedTextOf(i), usedAge != tcpip::ARP_AGE_UNKNOWN ? usedAge : entry.lastUsed);
    if ((entry.flags & tcpip::ATF_COM) != 0) {
        relaxed::StoreText(CompletedMarkOf(i), MARK_SET);
    }
    if ((entry.flags & tcpip::ATF_PERM) != 0) {
        relaxed::StoreText(PermanentMarkOf(i), MARK_SET);
    }
    if ((entry.flags & tcpip::ATF_PUBL) != 0) {
        relaxed::StoreText(PublicMarkOf(i), MARK_SET);
    }
    StoreEntryInfo(i);
    // Publishes the texts of slot i together with the count.
    entryCount.store(i + 1, std::memory_order_release);
}

void StoreEntryInfo(int32_t i) {
    // The worker's alone; it lives as long as the registry it remembers.
    static MakerCache makers(SystemOuiRegistry());
    const ArpTableEntry& entry = arpSnapshot.rawTable[i];
    InterfaceAndStateLine& place = SNAP_InterfaceAndState(entry);
    // The line's parts take each entry's maker in turn, rather than being copied.
    EntryParts& parts = place.parts;
    parts.maker = MakerPartText(MakerOfEntry(makers, entry));
    const uint16_t makerId = SNAP_MakerId(parts.maker, parts.makerLength);
    uint16_t* ids = arpSnapshot.partIds + static_cast<size_t>(i) * ENTRY_PART_COUNT;
    __atomic_store_n(ids + PART_INTERFACE, place.interfaceId, __ATOMIC_RELAXED);
    __atomic_store_n(ids + PART_STATE, place.stateId, __ATOMIC_RELAXED);
    __atomic_store_n(ids + PART_MAKER, makerId, __ATOMIC_RELAXED);
#ifdef TAVNIK_BENCH_WITHOUT_TOOLTIP_CACHE
    alignas(Word) char plain[INFO_SLOT_SCRATCH];
    __atomic_store_n(arpSnapshot.infoPlaces + i,
                     SNAP_PlaceInfo(plain, JoinEntryInfoSlot(entry, parts, plain)),
                     __ATOMIC_RELAXED);
    return;
#endif
    // A number of 0 stands for "", and for a text when the numbers ran out: then the
    // numbers say too little to find the tooltip by.
    const bool numbered = (place.interfaceId != 0 || parts.interfaceLength == 0) &&
                          (place.stateId != 0 || parts.stateLength == 0) &&
                          (makerId != 0 || parts.makerLength == 0);
    const Word key[2] = {
        Word{place.interfaceId} | Word{place.stateId} << 16 | Word{makerId} << 32 |
            Word{(entry.flags & tcpip::ATF_PUBL) != 0} << 48,
        EntryInfoField<uint32_t>(entry, offsetof(tcpip::arp_entry_info, confirmedAge))};
    TooltipLine& line = tooltipCache[((key[0] * MIX) ^ key[1]) * MIX >> (64 - INFO_CACHE_BITS)];
    uint32_t at = line.place;
    if (!numbered || line.refresh != partsWritten.refresh || line.key[0] != key[0] ||
        line.key[1] != key[1]) {
        alignas(Word) char info[INFO_SLOT_SCRATCH];
        at = SNAP_PlaceInfo(info, JoinEntryInfoSlot(entry, parts, info));
        if (numbered && at != INFO_NO_TEXT_PLACE) {
            line = {partsWritten.refresh, at, {key[0], key[1]}};
        }
    }
    __atomic_store_n(arpSnapshot.infoPlaces + i, at, __ATOMIC_RELAXED);
}

void StoreLastUsed(int32_t i, uint32_t seconds) {
    StoreDecimal(LastUsedTextOf(i), seconds);
}

void FormatLiveEntry(int32_t i, const ArpTableEntry& entry, uint32_t usedAge, const char* mark,
                     const char* note) {
    // The window thread's own, as the worker's is the worker's.
    static MakerCache makers(SystemOuiRegistry());
    const auto live = static_cast<size_t>(i - LIVE_FIRST_SLOT);
    arpSnapshot.rawTable[i] = entry;
    arpSnapshot.usedAges[i] = usedAge;
    uint32_t* key = arpSnapshot.entryKeys + static_cast<size_t>(i) * ENTRY_KEY_WORDS;
    __atomic_store_n(key + ENTRY_KEY_ADDRESS, entry.ipAddress, __ATOMIC_RELAXED);
    __atomic_store_n(key + ENTRY_KEY_INTERFACE, entry.interfaceKey, __ATOMIC_RELAXED);
    StoreDecimal(IndexTextOf(i), static_cast<unsigned>(i));
    SNAP_StoreAddress(IpTextOf(i), tcpip::inet_ntoa({entry.ipAddress}));
    char mac[LIVE_MAC_TEXT_WIDTH] = {};
    StoreMacText(mac, entry.macAddress);
    if (mark[0] != 0) {
        std::snprintf(mac + MAC_TEXT_WIDTH - 1, sizeof mac - (MAC_TEXT_WIDTH - 1), " %s", mark);
    }
    relaxed::StoreText(MacTextOf(i), mac);
    StoreDecimal(LastUsedTextOf(i), usedAge != tcpip::ARP_AGE_UNKNOWN ? usedAge : entry.lastUsed);
    relaxed::StoreText(CompletedMarkOf(i), (entry.flags & tcpip::ATF_COM) != 0 ? MARK_SET : "");
    relaxed::StoreText(PermanentMarkOf(i), (entry.flags & tcpip::ATF_PERM) != 0 ? MARK_SET : "");
    relaxed::StoreText(PublicMarkOf(i), (entry.flags & tcpip::ATF_PUBL) != 0 ? MARK_SET : "");
    EntryParts parts{};
    const Maker maker = MakerOfEntry(makers, entry);
    FormatEntryParts(entry, maker, parts);
    char info[LIVE_INFO_TEXT_WIDTH];
    size_t length = JoinEntryInfo(entry, parts, info, sizeof info);
    if (note[0] != 0 && length + 1 < sizeof info) {
        std::snprintf(info + length, sizeof info - length, "%s%s", length > 0 ? " \xFA " : "",
                      note);
    }
    relaxed::StoreText(InfoTextOf(i), info);
    char* partSlot = arpSnapshot.livePartTexts + live * 2 * PART_SLOT_WIDTH;
    relaxed::StoreText(partSlot, parts.interfaceName);
    relaxed::StoreText(partSlot + PART_SLOT_WIDTH, parts.state);
    arpSnapshot.liveMakers[live] = parts.maker;
}
