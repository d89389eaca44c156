// The tooltip text of an entry: a table of dump entries (bytes 16-43 and the classic
// flags) and makers, with the text each must give, its cut at a short buffer, and which
// entries have a maker at all.
#include "model/entry_info_text.h"

#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tcpip;

// The flags of an entry whose address is resolved. ATF_COM is what decides below whether a maker
// may be looked up.
constexpr uint8_t COMPLETED = ATF_COM;
constexpr uint8_t PERMANENT = ATF_COM | ATF_PERM;
// Has no ATF_COM, so such an entry gets no maker. These flags also outrank the state: with
// ARP_STATE_REACHABLE and an age of 9 the text is still just "proxy" after the interface.
constexpr uint8_t PROXY = ATF_PUBL | ATF_PERM;
// Drops the "confirmed" part from the text. An age of 0 does not: for a stale entry it reads
// "confirmed 0 s ago".
constexpr uint32_t UNKNOWN_AGE = ARP_AGE_UNKNOWN;

const Maker NO_MAKER = {MakerKind::UNKNOWN, nullptr};
const Maker INTEL = {MakerKind::NAMED, "Intel Corporate"};
const Maker LOCAL = {MakerKind::LOCAL, nullptr};
// Adds nothing to the text, just as an unknown maker does, whereas LOCAL adds "locally
// administered".
const Maker MULTICAST = {MakerKind::MULTICAST, nullptr};

// Builds a dump entry whose reserved bytes carry the neighbour details. updated is there to show
// that it stays out of the text: the first row passes 12 and 3, and only the 12 appears.
ArpTableEntry EntryOf(const char* ifname, uint16_t state, uint8_t neighbourFlags, uint8_t flags,
                      uint32_t confirmed, uint32_t updated = 0) {
    ArpTableEntry entry = {};
    entry.flags = flags;
    arp_entry_info info = {};
    // strnlen stops at the size of the array, so a name of 16 characters fills it without a
    // terminator; a shorter one is ended by the zeros that info started with.
    std::memcpy(info.interfaceName, ifname, strnlen(ifname, sizeof info.interfaceName));
    info.state = state;
    info.neighbourFlags = neighbourFlags;
    info.confirmedAge = confirmed;
    info.updatedAge = updated;
    // Copied as bytes, since reserved2 is no arp_entry_info object and need not be aligned like
    // one. reserved2 has to be at least as large as info.
    std::memcpy(entry.reserved2, &info, sizeof info);
    return entry;
}

std::string Format(const ArpTableEntry& entry, const Maker& maker) {
    char text[ENTRY_INFO_TEXT_SIZE];
    // Filled with a visible character so that a terminator the formatter forgets is not supplied
    // by chance by a zero already in the buffer.
    std::memset(text, 'x', sizeof text);
    size_t length = FormatEntryInfo(entry, maker, text, sizeof text);
    // The returned length must leave out the terminator and match where the text really ends.
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

// The refresh's form of the same text, in a tooltip slot's width: the text, then zeros to
// the end of the word its terminator is in.
std::string FormatSlot(const ArpTableEntry& entry, const Maker& maker) {
    // The slot's text is made in two steps: the parts are formatted first, then joined with what
    // the entry itself still has to supply. The fill before each step shows up any byte that was
    // counted on but not written.
    EntryParts parts;
    std::memset(&parts, 'x', sizeof parts);
    FormatEntryParts(entry, maker, parts);
    char slot[INFO_SLOT_SCRATCH];
    std::memset(slot, 'x', sizeof slot);
    const size_t length = JoinEntryInfoSlot(entry, parts, slot);
    EXPECT_LT(length, INFO_TEXT_WIDTH);
    // The end of the eight-byte word that holds the terminator. A length of 13 gives 16; a length
    // of 16 gives 24, because the terminator then opens a new word.
    const size_t wordEnd = (length / 8 + 1) * 8;
    for (size_t i = length; i < wordEnd; ++i) {
        EXPECT_EQ(slot[i], 0) << "byte " << i;
    }
    // Built from the returned length rather than up to the first zero, so a wrong length shows up
    // as a wrong text.
    return std::string(slot, length);
}

TEST(EntryInfoText, SaysInterfaceStateAgeAndMaker) {
    struct Case {
        const char* name;
        ArpTableEntry entry;
        Maker maker;
        // In these literals a space or a closing quote follows \xFA, which ends the escape; a hex
        // digit directly after it would be read as part of the escape.
        const char* text; // \xFA: code page 866's middle dot
    };
    // The age changes unit at two of the next larger unit and is rounded down: 119 stays seconds
    // and 120 is 2 min, 7199 is 119 min, 172799 is 47 h, and 0xFFFFFFFE / 86400 is 49710 d. A
    // state that is not exactly one of the named values is shown in hex. With no interface, no
    // state and no proxy flag the entry says nothing, so its age of 0 is left out rather than
    // shown as "0 s ago".
    const Case cases[] = {
        {"reachable, named maker", EntryOf("eth0", ARP_STATE_REACHABLE, 0, COMPLETED, 12, 3), INTEL,
         "on eth0 \xFA reachable \xFA confirmed 12 s ago \xFA Intel Corporate"},
        {"stale", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 0), NO_MAKER,
         "on eth0 \xFA stale \xFA confirmed 0 s ago"},
        {"delay", EntryOf("wlp2s0", ARP_STATE_DELAY, 0, COMPLETED, 7), NO_MAKER,
         "on wlp2s0 \xFA delay \xFA confirmed 7 s ago"},
        {"probe", EntryOf("eth0", ARP_STATE_PROBE, 0, COMPLETED, 9), NO_MAKER,
         "on eth0 \xFA probe \xFA confirmed 9 s ago"},
        {"failed", EntryOf("eth0", ARP_STATE_FAILED, 0, 0, 30), NO_MAKER,
         "on eth0 \xFA failed \xFA confirmed 30 s ago"},
        {"incomplete", EntryOf("eth0", ARP_STATE_INCOMPLETE, 0, 0, 1), NO_MAKER,
         "on eth0 \xFA incomplete \xFA confirmed 1 s ago"},
        {"permanent", EntryOf("br-lan", ARP_STATE_PERMANENT, 0, PERMANENT, 60), LOCAL,
         "on br-lan \xFA permanent \xFA confirmed 60 s ago \xFA locally administered"},
        {"no-ARP", EntryOf("eth0", ARP_STATE_NOARP, 0, PERMANENT, 5), NO_MAKER,
         "on eth0 \xFA no-ARP \xFA confirmed 5 s ago"},
        {"router flag says nothing more",
         EntryOf("eth0", ARP_STATE_REACHABLE, ARP_NEIGH_ROUTER, COMPLETED, 2), NO_MAKER,
         "on eth0 \xFA reachable \xFA confirmed 2 s ago"},
        {"two state bits at once", EntryOf("eth0", 0x0006, 0, COMPLETED, 2), NO_MAKER,
         "on eth0 \xFA state 0x6 \xFA confirmed 2 s ago"},
        {"multicast: no maker", EntryOf("eth0", ARP_STATE_REACHABLE, 0, COMPLETED, 2), MULTICAST,
         "on eth0 \xFA reachable \xFA confirmed 2 s ago"},
        {"age unknown", EntryOf("eth0", ARP_STATE_REACHABLE, 0, COMPLETED, UNKNOWN_AGE), INTEL,
         "on eth0 \xFA reachable \xFA Intel Corporate"},
        {"proxy entry on an interface", EntryOf("eth1", 0, ARP_NEIGH_PROXY, PROXY, UNKNOWN_AGE),
         NO_MAKER, "on eth1 \xFA proxy"},
        {"proxy entry of no device", EntryOf("", 0, ARP_NEIGH_PROXY, PROXY, UNKNOWN_AGE), NO_MAKER,
         "on every interface \xFA proxy"},
        {"proxy entry of a stack that says nothing more", EntryOf("", 0, 0, PROXY, 0), NO_MAKER,
         "proxy"},
        {"a stack that says nothing", EntryOf("", 0, 0, COMPLETED, 0), NO_MAKER, ""},
        {"a stack that says nothing, a maker", EntryOf("", 0, 0, COMPLETED, 0), INTEL,
         "Intel Corporate"},
        {"a state without an interface", EntryOf("", ARP_STATE_STALE, 0, COMPLETED, 3), NO_MAKER,
         "stale \xFA confirmed 3 s ago"},
        {"name of all 16 bytes, unterminated",
         EntryOf("abcdefghijklmnop", ARP_STATE_STALE, 0, COMPLETED, 1), NO_MAKER,
         "on abcdefghijklmnop \xFA stale \xFA confirmed 1 s ago"},
        {"bytes of a name that are no text",
         EntryOf("e\x01h\xC3\xA9", ARP_STATE_STALE, 0, COMPLETED, 1), NO_MAKER,
         "on e?h?? \xFA stale \xFA confirmed 1 s ago"},
        {"the last of 16 bytes no text",
         EntryOf("abcdefghijklmno\x7F", ARP_STATE_STALE, 0, COMPLETED, 1), NO_MAKER,
         "on abcdefghijklmno? \xFA stale \xFA confirmed 1 s ago"},
        {"a state of the highest bit", EntryOf("eth0", 0x8000, 0, COMPLETED, 1), NO_MAKER,
         "on eth0 \xFA state 0x8000 \xFA confirmed 1 s ago"},
        {"the bit above the named states", EntryOf("eth0", 0x0100, 0, COMPLETED, 1), NO_MAKER,
         "on eth0 \xFA state 0x100 \xFA confirmed 1 s ago"},
        {"a proxy entry of a named state", EntryOf("eth1", ARP_STATE_REACHABLE, 0, PROXY, 9),
         NO_MAKER, "on eth1 \xFA proxy"},
        {"119 s", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 119), NO_MAKER,
         "on eth0 \xFA stale \xFA confirmed 119 s ago"},
        {"120 s", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 120), NO_MAKER,
         "on eth0 \xFA stale \xFA confirmed 2 min ago"},
        {"just under 2 h", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 7199), NO_MAKER,
         "on eth0 \xFA stale \xFA confirmed 119 min ago"},
        {"2 h", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 7200), NO_MAKER,
         "on eth0 \xFA stale \xFA confirmed 2 h ago"},
        {"just under 2 days", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 172799), NO_MAKER,
         "on eth0 \xFA stale \xFA confirmed 47 h ago"},
        {"2 days", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 172800), NO_MAKER,
         "on eth0 \xFA stale \xFA confirmed 2 d ago"},
        {"the longest age known", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 0xFFFFFFFE),
         NO_MAKER, "on eth0 \xFA stale \xFA confirmed 49710 d ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(c.entry, c.maker), c.text);
        // The same expected text for both routes, so a change to the wording in one of them alone
        // fails here.
        EXPECT_EQ(FormatSlot(c.entry, c.maker), c.text);
    }
}

// The parts the copy of the list shows in columns of their own say what the text says.
TEST(EntryInfoText, PartsAreTheTextsOwn) {
    struct Case {
        const char* name;
        ArpTableEntry entry;
        Maker maker;
        const char* interfaceName;
        const char* state;
        // The underscore keeps this expected text apart from the Maker above it, which is the
        // input.
        const char* maker_;
    };
    // The parts leave out the joining words: "eth0" without "on", and "every interface" for a
    // proxy entry of no device. There is no age among them, and a part with nothing to say is an
    // empty string.
    const Case cases[] = {
        {"reachable, named maker", EntryOf("eth0", ARP_STATE_REACHABLE, 0, COMPLETED, 12), INTEL,
         "eth0", "reachable", "Intel Corporate"},
        {"permanent, local", EntryOf("br-lan", ARP_STATE_PERMANENT, 0, PERMANENT, 60), LOCAL,
         "br-lan", "permanent", "locally administered"},
        {"multicast: no maker", EntryOf("eth0", ARP_STATE_STALE, 0, COMPLETED, 2), MULTICAST,
         "eth0", "stale", ""},
        {"two state bits at once", EntryOf("eth0", 0x0006, 0, COMPLETED, 2), NO_MAKER, "eth0",
         "state 0x6", ""},
        {"the widest state", EntryOf("eth0", 0xFFFF, 0, COMPLETED, 2), NO_MAKER, "eth0",
         "state 0xffff", ""},
        {"proxy entry of no device", EntryOf("", 0, ARP_NEIGH_PROXY, PROXY, UNKNOWN_AGE), NO_MAKER,
         "every interface", "proxy", ""},
        {"a stack that says nothing", EntryOf("", 0, 0, COMPLETED, 0), NO_MAKER, "", "", ""},
        {"name of all 16 bytes, unterminated",
         EntryOf("abcdefghijklmnop", ARP_STATE_STALE, 0, COMPLETED, 1), NO_MAKER,
         "abcdefghijklmnop", "stale", ""},
        {"bytes of a name that are no text", EntryOf("e\x01h", ARP_STATE_STALE, 0, COMPLETED, 1),
         NO_MAKER, "e?h", "stale", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryParts parts;
        std::memset(&parts, 'x', sizeof parts);
        FormatEntryParts(c.entry, c.maker, parts);
        EXPECT_STREQ(parts.interfaceName, c.interfaceName);
        EXPECT_STREQ(parts.state, c.state);
        EXPECT_STREQ(parts.maker, c.maker_);
        // The array was filled with 'x', so a zero in its last byte must have been written by the
        // formatter, even when the text is far shorter.
        EXPECT_EQ(parts.interfaceName[ENTRY_PART_TEXT_SIZE - 1], 0);
        EXPECT_EQ(parts.state[ENTRY_PART_TEXT_SIZE - 1], 0);
    }
}

// Takes the longest text the formatter is expected to give and cuts it at each possible size, then
// checks the slot's own limit and a few small buffers by hand.
TEST(EntryInfoText, TheWidestTextFitsAndAShortBufferCutsIt) {
    std::string longest(MAKER_NAME_MAX, 'M');
    const Maker maker = {MakerKind::NAMED, longest.c_str()};
    // Each part at its widest: a name of 16 bytes, a state of four hex digits and the largest
    // known age, which gives five digits of days.
    ArpTableEntry widest = EntryOf("abcdefghijklmnop", 0xFFFF, 0, COMPLETED, 0xFFFFFFFE);
    std::string text = Format(widest, maker);
    EXPECT_EQ(text,
              "on abcdefghijklmnop \xFA state 0xffff \xFA confirmed 49710 d ago \xFA " + longest);
    // Strictly less, which leaves room for the terminator; raising MAKER_NAME_MAX without the
    // buffer size would fail here.
    EXPECT_LT(text.size(), ENTRY_INFO_TEXT_SIZE);
    // At every size, the text as far as it fits; cut, it ends in "..." where it can.
    for (size_t size = 1; size <= text.size() + 1; ++size) {
        SCOPED_TRACE(size);
        // One byte of the buffer goes to the terminator. The last size tried is text.size() + 1,
        // where nothing is cut.
        std::string expected = text.substr(0, size - 1);
        // The dots replace the last three characters and are not added after them, so the length
        // stays size - 1. Below three characters there is no room for them, and the plain
        // beginning of the text is expected.
        if (expected.size() < text.size() && expected.size() >= 3) {
            expected.replace(expected.size() - 3, 3, "...");
        }
        std::vector<char> out(size, 'x');
        EXPECT_EQ(FormatEntryInfo(widest, maker, out.data(), size), size - 1);
        EXPECT_EQ(std::string(out.data()), expected);
        // The slot has one fixed width, so it can be compared at this size alone; there its cut
        // must match that of FormatEntryInfo byte for byte.
        if (size == INFO_TEXT_WIDTH) {
            EXPECT_EQ(FormatSlot(widest, maker), expected) << "the refresh's own cut";
        }
    }
    // A maker's name that just fits the slot, and one a byte longer.
    const size_t head =
        std::string("on abcdefghijklmnop \xFA state 0xffff \xFA confirmed 49710 d ago \xFA ")
            .size();
    for (size_t extra : {0, 1}) {
        // head is the 61 characters before the maker. With extra 0 the whole text is
        // INFO_TEXT_WIDTH - 1 long and just fits beside its terminator; with extra 1 it is one too
        // long, is cut to the same length and ends in dots.
        std::string name(INFO_TEXT_WIDTH - 1 - head + extra, 'N');
        // Holds a pointer into name, so name must stay alive and unchanged until the slot has been
        // formatted.
        const Maker named = {MakerKind::NAMED, name.c_str()};
        std::string slotText = FormatSlot(widest, named);
        EXPECT_EQ(slotText.size(), INFO_TEXT_WIDTH - 1) << extra;
        EXPECT_EQ(slotText.substr(slotText.size() - 3), extra == 0 ? "NNN" : "...") << extra;
    }

    ArpTableEntry entry = EntryOf("eth0", ARP_STATE_REACHABLE, 0, COMPLETED, 12);
    // Twelve bytes hold eleven characters: "on eth0 ", the middle dot, a space and "r". The last
    // three of these give way to the dots.
    char shortText[12];
    std::memset(shortText, 'x', sizeof shortText);
    EXPECT_EQ(FormatEntryInfo(entry, INTEL, shortText, sizeof shortText), 11u);
    EXPECT_STREQ(shortText, "on eth0 ...");
    static const char FULL[] =
        "on eth0 \xFA reachable \xFA confirmed 12 s ago \xFA Intel Corporate";
    // sizeof counts the terminator of the literal, so this buffer fits the text exactly and
    // nothing may be cut.
    char exact[sizeof FULL];
    EXPECT_EQ(FormatEntryInfo(entry, INTEL, exact, sizeof exact), sizeof FULL - 1);
    EXPECT_STREQ(exact, FULL);
    char four[4];
    EXPECT_EQ(FormatEntryInfo(entry, INTEL, four, sizeof four), 3u);
    EXPECT_STREQ(four, "...");
    // Two characters fit, too few for the dots, so the text is simply broken off.
    char three[3];
    EXPECT_EQ(FormatEntryInfo(entry, INTEL, three, sizeof three), 2u);
    EXPECT_STREQ(three, "on");
    char one[1] = {'x'};
    EXPECT_EQ(FormatEntryInfo(entry, INTEL, one, sizeof one), 0u);
    EXPECT_EQ(one[0], 0);
    // With a size of 0 not even a terminator may be written, so the byte has to keep its 'x'.
    char untouched = 'x';
    EXPECT_EQ(FormatEntryInfo(entry, INTEL, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST(EntryInfoText, OnlyACompletedEntryHasAMaker) {
    // MA-L 000000 is a real assignment: an entry without an address must not take it.
    static const char CSV[] = "MA-L,000000,Zero Maker,x\r\nMA-L,001B21,Intel Corporate,x\r\n";
    OuiRegistry registry;
    // The 1 taken off is the literal's terminator, which is no part of the CSV. Both rows must be
    // in, or the cases without an address would pass for want of a 000000 row.
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, CSV, sizeof CSV - 1), 2u);
    struct Case {
        const char* name;
        uint8_t flags;
        uint8_t mac[6];
        MakerKind kind;
    };
    const Case cases[] = {
        {"completed", COMPLETED, {0x00, 0x1B, 0x21, 0x01, 0x02, 0x03}, MakerKind::NAMED},
        {"permanent", PERMANENT, {0x00, 0x1B, 0x21, 0x01, 0x02, 0x03}, MakerKind::NAMED},
        {"incomplete, no address", 0, {0, 0, 0, 0, 0, 0}, MakerKind::UNKNOWN},
        {"proxy entry, no address", PROXY, {0, 0, 0, 0, 0, 0}, MakerKind::UNKNOWN},
        {"completed, locally administered",
         COMPLETED,
         {0x02, 0x1B, 0x21, 0x01, 0x02, 0x03},
         MakerKind::LOCAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArpTableEntry entry = {};
        entry.flags = c.flags;
        std::memcpy(entry.macAddress, c.mac, sizeof c.mac);
        // A new cache for each case, so its answer cannot come from an address asked for in an
        // earlier one.
        MakerCache makers(registry);
        // The registry and the cache have their own overloads of MakerOfEntry, and both must apply
        // the same rule about the flags.
        for (Maker maker : {MakerOfEntry(registry, entry), MakerOfEntry(makers, entry)}) {
            EXPECT_EQ(maker.kind, c.kind);
            if (c.kind == MakerKind::NAMED) {
                EXPECT_STREQ(maker.name, "Intel Corporate");
            }
        }
    }
}

// The cache answers as the registry does, address after address: for prefixes that share
// one of its slots, and under a prefix cut into MA-S blocks of other makers (where one
// MA-L answer must not stand for the rest).
TEST(EntryInfoText, MakerCacheAnswersAsTheRegistry) {
    std::string mal = "Registry,Assignment,Organization Name,Organization Address\r\n";
    constexpr int PREFIXES = 600; // more than the cache has slots
    // Prefixes (i / 256 * 4, i % 256, 5A): none a group or local address.
    auto prefixOf = [](int i) {
        // The first byte is 0, 4 or 8, so the two low bits that mark group and local addresses
        // stay clear. For i = 599 that is 8, 57 and 5A in hex, giving the row "MA-L,08575A,Maker
        // 599,x".
        return static_cast<uint32_t>(i / 256 * 4 << 16 | i % 256 << 8 | 0x5A);
    };
    for (int i = 0; i < PREFIXES; ++i) {
        char row[64];
        std::snprintf(row, sizeof row, "MA-L,%06X,Maker %d,x\r\n", prefixOf(i), i);
        mal += row;
    }
    // The maker that answers for addresses under 70B3D5 which lie in none of the MA-S rows below.
    mal += "MA-L,70B3D5,IEEE Registration Authority,x\r\n";
    std::string mas = "MA-S,70B3D5001,Small One,x\r\nMA-S,70B3D5002,Small Two,x\r\n";
    constexpr int BLOCKS = 100; // more than the cache has slots for blocks
    for (int i = 0; i < BLOCKS; ++i) {
        char row[64];
        // Nine hex digits, of which the two after 70B3D5 are i and the last is always 3, so no
        // block repeats 001 or 002. Block 99, for example, is 70B3D5633.
        std::snprintf(row, sizeof row, "MA-S,70B3D5%02X3,Block %d,x\r\n", i, i);
        mas += row;
    }
    const std::string mam = "MA-M,4C4BF91,Medium One,x\r\n";
    OuiRegistry registry;
    // The heading row is not counted, so the number is the 600 prefixes and the one row for
    // 70B3D5.
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, mal.data(), mal.size()), PREFIXES + 1u);
    ASSERT_EQ(registry.AddCsv(OUI_MA_S, mas.data(), mas.size()), 2u + BLOCKS);
    ASSERT_EQ(registry.AddCsv(OUI_MA_M, mam.data(), mam.size()), 1u);

    std::vector<std::array<uint8_t, 6>> macs;
    for (int i = 0; i < PREFIXES; ++i) {
        const uint32_t prefix = prefixOf(i);
        macs.push_back({static_cast<uint8_t>(prefix >> 16), static_cast<uint8_t>(prefix >> 8),
                        static_cast<uint8_t>(prefix), 0x12, 0x34, static_cast<uint8_t>(i)});
    }
    // MA-S 001 and 002, then two of the MA-L's own.
    for (uint8_t fourth : {0x12, 0x22, 0x32, 0xF2}) {
        // The upper half of this byte is the ninth hex digit: 0x12 falls in 70B3D5001 and 0x22 in
        // 70B3D5002, while 0xF2 falls in 70B3D500F, which has no MA-S row.
        macs.push_back({0x70, 0xB3, 0xD5, 0x00, fourth, 0x34});
    }
    // Each block once, and the MA-L's addresses between them, which differ from a block's
    // only in its last four bits.
    for (int i = 0; i < BLOCKS; ++i) {
        // 0x30 and 0x3F both lie in the block ending in 3, and 0x40 is just past it. Asked one
        // after the other, they would show up a cache that keeps an answer for more addresses than
        // it holds for.
        for (uint8_t fifth : {0x30, 0x3F, 0x40}) {
            macs.push_back({0x70, 0xB3, 0xD5, static_cast<uint8_t>(i), fifth, 0x01});
        }
    }
    // MA-M 4C4BF91 at its first and last address, and the unassigned rest of 4C4BF9.
    macs.push_back({0x4C, 0x4B, 0xF9, 0x10, 0x00, 0x00});
    macs.push_back({0x4C, 0x4B, 0xF9, 0x1F, 0xFF, 0xFF});
    // The seventh hex digit is now 2, and there is no MA-L row for 4C4BF9 to fall back on, so this
    // address has no maker.
    macs.push_back({0x4C, 0x4B, 0xF9, 0x20, 0x00, 0x00});
    macs.push_back({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}); // multicast
    macs.push_back({0x02, 0x00, 0x00, 0x00, 0x00, 0x01}); // locally administered
    macs.push_back({0xAC, 0xDE, 0x48, 0x00, 0x11, 0x22}); // in no registry

    // Made once, outside the rounds, and after the registry is filled, so that later rounds meet
    // slots which other prefixes have used in between.
    MakerCache makers(registry);
    int named = 0;
    for (int round = 0; round < 3; ++round) { // the first fills the cache; the rest hit it
        for (const auto& mac : macs) {
            const Maker want = registry.Find(mac.data());
            const Maker got = makers.Find(mac.data());
            ASSERT_EQ(got.kind, want.kind) << "round " << round;
            if (want.kind == MakerKind::NAMED) {
                // The names are compared as text, so the cache need not return the very same
                // pointer. The kinds are checked first, because the other kinds need not have a
                // name.
                ASSERT_STREQ(got.name, want.name) << "round " << round;
                ++named;
            }
        }
    }
    // Guards against a pass in which both sides merely agree on finding nothing. Per round that is
    // 600 prefixes, 4 addresses under 70B3D500, 300 around the blocks and 2 in the MA-M, or 906,
    // and 2718 over three rounds. The last four addresses in the list are not named and do not
    // count.
    EXPECT_EQ(named, 3 * (PREFIXES + 4 + 3 * BLOCKS + 2));
}

} // namespace
