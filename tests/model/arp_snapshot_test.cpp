// The snapshot against the simulated stack: the load rule, the column texts, clearing.
#include "model/arp_snapshot.h"
#include "model/entry_info_text.h"
#include "model/oui_registry.h"
#include "platform/relaxed_bytes.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// One text column of the snapshot: how to find an entry's slot and how many bytes it has, its
// closing zero included. Tests that must hold for all the columns loop over the table below.
struct Column {
    const char* name;
    char* (*slot)(int32_t);
    size_t width;
};

const Column COLUMNS[] = {
    {"index", IndexTextOf, INDEX_TEXT_WIDTH},
    {"ip", IpTextOf, IP_TEXT_WIDTH},
    {"mac", MacTextOf, MAC_TEXT_WIDTH},
    {"completed", CompletedMarkOf, MARK_WIDTH},
    {"permanent", PermanentMarkOf, MARK_WIDTH},
    {"public", PublicMarkOf, MARK_WIDTH},
    {"lastUsed", LastUsedTextOf, LAST_USED_TEXT_WIDTH},
};

// The tooltips' pool, word by word as the worker writes it.
uint64_t PoolWord(size_t i) {
    // Copied through memcpy, because the pool is an array of characters and reading it through a
    // pointer to a wider type would break the aliasing rules.
    uint64_t w;
    std::memcpy(&w, arpSnapshot.infoTexts + i * sizeof w, sizeof w);
    return w;
}
constexpr size_t POOL_WORDS = INFO_POOL_SIZE / sizeof(uint64_t);

// The fixture plays the worker's part on the test's own thread. The simulated stack is reset for
// each test, but arpSnapshot and entryCount are global and keep what the test before left until
// Refresh clears them.
class SnapshotTest : public testing::Test {
  protected:
    void SetUp() override {
        simstack::Reset();
        // Allocates on the first call only; later calls keep the same buffers, as
        // BuffersAreAllocatedOnce checks. Texts of an earlier test can therefore still be here,
        // and a test has to refresh before it reads.
        AllocateArpSnapshot();
    }

    // One refresh as the worker runs it: clear, dump on a socket of its own, format as
    // many entries as the load rule makes of the dump's result. alter changes the dump
    // before they are formatted.
    static void Refresh(const std::function<void()>& alter = {}) {
        // Has to come before the dump: the dump fills rawTable, and clearing after it would wipe
        // the entries about to be formatted.
        ClearArpSnapshot();
        int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
        // The result is kept as it comes, a failure's negative value included. When the socket
        // could not be opened, s is bad here too, and the request has to fail in its turn;
        // SnapshotEntries then makes 0 entries of it.
        const int result = tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, arpSnapshot.rawTable,
                                            tcpip::ARP_TABLE_LENGTH);
        tcpip::soclose(s);
        // Runs between the dump and the formatting, so a test can put bytes in rawTable that the
        // simulated stack would not produce and see them formatted.
        if (alter) {
            alter();
        }
        // In order from 0. Refresh doesn't set entryCount itself; the tests read it afterwards to
        // see how many entries were made visible.
        for (int32_t i = 0; i < SnapshotEntries(result); ++i) {
            FormatSnapshotEntry(i);
        }
    }

    // Every byte of every slot from first on is zero.
    static void ExpectEmptyFrom(int32_t first) {
        // Reads the slots with plain loads, so no other thread may be writing the snapshot. first
        // must not exceed SNAPSHOT_ENTRIES, and the entries below it must be formatted, since
        // their texts mark where the used part of the pool ends.
        for (const Column& column : COLUMNS) {
            // Remembers the first slot that isn't empty and stops there, so that a column gives
            // one failure with an index and not thousands.
            int32_t dirty = -1;
            for (int32_t i = first; i < SNAPSHOT_ENTRIES && dirty < 0; ++i) {
                const char* slot = column.slot(i);
                for (size_t k = 0; k < column.width; ++k) {
                    if (slot[k] != 0) {
                        dirty = i;
                    }
                }
            }
            EXPECT_EQ(dirty, -1) << column.name << " slot not empty";
        }
        // The pool is zero after the texts of the entries before first.
        size_t end = 0;
        for (int32_t i = 0; i < first; ++i) {
            const char* text = InfoTextOf(i);
            // The furthest end of all the texts and not the last entry's: entries with equal texts
            // share one copy, so the last entry may point to the front of the pool.
            end = std::max(end, static_cast<size_t>(text - arpSnapshot.infoTexts) +
                                    std::strlen(text) + 1);
        }
        size_t dirty = POOL_WORDS;
        // Starts at the first word that lies wholly after the texts. With end = 13 this is (13 +
        // 7) / 8 = 2: word 1 still holds bytes 8 to 12 of a text and is passed over. With no
        // entries it starts at word 0.
        for (size_t i = (end + sizeof(uint64_t) - 1) / sizeof(uint64_t); i < POOL_WORDS; ++i) {
            if (PoolWord(i) != 0 && dirty == POOL_WORDS) {
                dirty = i;
            }
        }
        EXPECT_EQ(dirty, POOL_WORDS) << "tooltip pool not empty after the last entry's text";
        // Beside the texts, an unused entry must have no place in the pool and no keys, or a
        // lookup by index would find what an earlier refresh left.
        for (int32_t i = first; i < SNAPSHOT_ENTRIES; ++i) {
            ASSERT_EQ(arpSnapshot.infoPlaces[i], 0u) << "place of entry " << i;
            ASSERT_EQ(EntryKeyOf(i, ENTRY_KEY_ADDRESS), 0u) << "address of entry " << i;
            ASSERT_EQ(EntryKeyOf(i, ENTRY_KEY_INTERFACE), 0u) << "interface key of entry " << i;
        }
    }

    // Adds entries numbered first to first + count - 1. Their addresses and MACs follow from the
    // number, so a test can work out what a row must show; first lets a case add a second batch
    // without repeating addresses.
    static void AddNumbered(int count, int first = 0) {
        for (int i = first; i < first + count; ++i) {
            simstack::Entry entry;
            // 10.(i & 255).(i >> 8).1: distinct and never zero
            entry.ipAddress = 0x0100000A + (static_cast<uint32_t>(i) << 8);
            // The number in the last two bytes keeps the MACs distinct: entry 10239 is 0x27FF and
            // ends in 27ff. The leading 0x02 marks a locally administered address, so the maker's
            // text doesn't depend on the registry of the machine.
            entry.macAddress = {
                0x02, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
            // Keeps the low eight bits, so the value starts again at 0 with entry 256.
            entry.lastUsed = static_cast<uint8_t>(i);
            entry.flags = static_cast<uint8_t>(tcpip::ATF_COM);
            simstack::AddEntry(entry);
        }
    }
};

// The bytes 00 E0 06 00, which the buffer's length (0x6E000) also reads as.
const uint32_t LENGTH_LOOKALIKE = tcpip::inet_addr("0.224.6.0");
// LENGTH_LOOKALIKE is chosen to match this length. If the buffer's size changed, the address would
// no longer look like it and the cases built on it would prove nothing, so the build stops here.
static_assert(tcpip::ARP_TABLE_LENGTH == 0x6E000);

void AddLookalike() {
    simstack::Entry entry = simstack::MakeEntry("0.224.6.0", "0200-0000-e006", tcpip::ATF_COM);
    // An ASSERT ends this helper and not the test that called it. The entry is then not added, and
    // the caller's count is wrong as well.
    ASSERT_EQ(entry.ipAddress, LENGTH_LOOKALIKE);
    ASSERT_EQ(std::memcmp(&entry.ipAddress, "\x00\xE0\x06\x00", 4), 0);
    simstack::AddEntry(entry);
}

// The dump's count, and nothing an entry holds, says how many entries there are.
TEST_F(SnapshotTest, LoadRule) {
    // One table for the simulated stack and what a refresh must make of it. alterDump runs after
    // the dump and before the formatting; at is read only where ip is given.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int32_t expectedCount;
        // The address text an entry shows, where one is to be checked.
        int32_t at = -1;
        const char* ip = nullptr;
        // A dump of neither back end holds a zero address; a stack's could.
        std::function<void()> alterDump = {};
    };
    const Case cases[] = {
        {"empty table", [] {}, 0},
        {"dump writes nothing",
         [] {
             AddNumbered(3);
             // The stack has three entries but the dump reports none, so the count has to be 0. A
             // count taken from what the stack holds would give 3.
             simstack::SetDumpWritesNothing(true);
         },
         0},
        {"dump fails",
         [] {
             AddNumbered(3);
             simstack::FailNextRequest(tcpip::ARP_TABLE_QUERY, EIO);
         },
         0},
        {"socket fails",
         [] {
             AddNumbered(3);
             // Refresh doesn't check the socket, so this follows a bad descriptor through the
             // request and the close, and no entry may come of it.
             simstack::FailNext(simstack::Call::Socket, EMFILE);
         },
         0},
        {"0.224.6.0 alone", [] { AddLookalike(); }, 1, 0, "0.224.6.0"},
        {"0.224.6.0 first",
         [] {
             AddLookalike();
             AddNumbered(4);
         },
         5, 0, "0.224.6.0"},
        {"0.224.6.0 in the middle",
         [] {
             AddNumbered(3);
             AddLookalike();
             // Numbered from 3, so the addresses go on where the first batch stopped. With the
             // lookalike between them this makes 3 + 1 + 3 = 7 entries, the lookalike at index 3.
             AddNumbered(3, 3);
         },
         7, 3, "0.224.6.0"},
        {"zero address at 5 of 10", [] { AddNumbered(10); }, 10, 5, "0.0.0.0",
         [] { arpSnapshot.rawTable[5] = {}; }},
        {"zero address but other fields set", [] { AddNumbered(4); }, 4, 2, "0.0.0.0",
         [] { arpSnapshot.rawTable[2].ipAddress = 0; }},
        {"full table", [] { AddNumbered(SNAPSHOT_ENTRIES); }, SNAPSHOT_ENTRIES},
        {"more than the buffer holds",
         [] {
             AddLookalike();
             AddNumbered(SNAPSHOT_ENTRIES + 4);
         },
         SNAPSHOT_ENTRIES, SNAPSHOT_ENTRIES - 1, "10.254.39.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test, so entries and arranged failures of the case before have to
        // go. The dump that writes nothing would otherwise empty the later cases too.
        simstack::Reset();
        c.arrange();
        Refresh(c.alterDump);
        EXPECT_EQ(entryCount.load(), c.expectedCount);
        // Holds for a full table as well: there are no slots left to check then, but the pool
        // after the last text must still be zero.
        ExpectEmptyFrom(c.expectedCount);
        if (c.ip != nullptr) {
            EXPECT_STREQ(IpTextOf(c.at), c.ip);
        }
        // Checked after failures too: a refresh whose dump fails must still close its socket.
        EXPECT_EQ(simstack::OpenSocketCount(), 0);
    }
}

// The count as the worker has it, the dump's result or its progress: never below none
// or above the buffer's entries.
TEST_F(SnapshotTest, LoadRuleKeepsToTheBuffer) {
    // 64 bits wide, so that UINT32_MAX and INT32_MIN are both themselves. Cut to a signed 32-bit
    // value, UINT32_MAX would be -1 and give 0 entries where the full buffer is expected.
    const int64_t counts[][2] = {
        {-1, 0},
        {0, 0},
        {1, 1},
        {SNAPSHOT_ENTRIES - 1, SNAPSHOT_ENTRIES - 1},
        {SNAPSHOT_ENTRIES, SNAPSHOT_ENTRIES},
        {SNAPSHOT_ENTRIES + 1, SNAPSHOT_ENTRIES},
        {INT32_MAX, SNAPSHOT_ENTRIES},
        {UINT32_MAX, SNAPSHOT_ENTRIES},
        {INT32_MIN, 0},
    };
    for (const auto& [count, entries] : counts) {
        EXPECT_EQ(SnapshotEntries(count), entries) << count;
    }
}

// The last slot in use, with the longest index text. 10239 is 0x27FF, so the address has the bytes
// 255 and 39 and the MAC ends in 27ff.
TEST_F(SnapshotTest, FullTableEndsWithIndex10239) {
    AddNumbered(SNAPSHOT_ENTRIES);
    Refresh();
    ASSERT_EQ(entryCount.load(), SNAPSHOT_ENTRIES);
    EXPECT_STREQ(IndexTextOf(SNAPSHOT_ENTRIES - 1), "10239");
    EXPECT_STREQ(IpTextOf(SNAPSHOT_ENTRIES - 1), "10.255.39.1");
    EXPECT_STREQ(MacTextOf(SNAPSHOT_ENTRIES - 1), "0200-0000-27ff");
}

// Raw fields on the left, the expected texts on the right. The flags decide the marks bit by bit:
// 0x02 completed, 0x04 permanent, 0x08 published, so 0x0E gives all three. 0x01 and 0xF0 give
// none, which shows that other bits are ignored.
TEST_F(SnapshotTest, ColumnTexts) {
    struct Case {
        const char* ip;
        simstack::Mac mac;
        uint8_t lastUsed;
        uint8_t flags;
        const char* ipText;
        const char* macText;
        const char* lastUsedText;
        const char* completed;
        const char* permanent;
        const char* published;
    };
    const Case cases[] = {
        {"192.168.1.10",
         {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
         0,
         0x02,
         "192.168.1.10",
         "001a-2b3c-4d5e",
         "0",
         "Y",
         "",
         ""},
        {"10.0.0.1",
         {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
         200,
         0x0E,
         "10.0.0.1",
         "0a0b-0c0d-0e0f",
         "200",
         "Y",
         "Y",
         "Y"},
        {"255.255.255.254",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         255,
         0x01,
         "255.255.255.254",
         "ffff-ffff-ffff",
         "255",
         "",
         "",
         ""},
        {"1.0.0.0", {0, 0, 0, 0, 0, 0}, 9, 0xF0, "1.0.0.0", "0000-0000-0000", "9", "", "", ""},
        {"203.0.113.5",
         {0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29},
         128,
         0x04,
         "203.0.113.5",
         "00a0-c914-c829",
         "128",
         "",
         "Y",
         ""},
        {"198.51.100.77",
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
         1,
         0x08,
         "198.51.100.77",
         "1020-3040-5060",
         "1",
         "",
         "",
         "Y"},
        {"0.0.0.1",
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB},
         100,
         0xFF,
         "0.0.0.1",
         "0123-4567-89ab",
         "100",
         "Y",
         "Y",
         "Y"},
    };
    for (const Case& c : cases) {
        simstack::Entry entry;
        entry.ipAddress = tcpip::inet_addr(c.ip);
        entry.macAddress = c.mac;
        entry.lastUsed = c.lastUsed;
        entry.flags = c.flags;
        simstack::AddEntry(entry);
    }
    Refresh();
    // Has to stop the test when it fails, since the loop below uses entryCount as an index into
    // cases.
    ASSERT_EQ(entryCount.load(), static_cast<int32_t>(std::size(cases)));
    for (int32_t i = 0; i < entryCount.load(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(IndexTextOf(i), std::to_string(i));
        EXPECT_STREQ(IpTextOf(i), c.ipText);
        EXPECT_STREQ(MacTextOf(i), c.macText);
        EXPECT_STREQ(LastUsedTextOf(i), c.lastUsedText);
        EXPECT_STREQ(CompletedMarkOf(i), c.completed);
        EXPECT_STREQ(PermanentMarkOf(i), c.permanent);
        EXPECT_STREQ(PublicMarkOf(i), c.published);
        // The keys are a second copy of two raw fields; if they parted from rawTable, an entry
        // would be looked up as another one.
        EXPECT_EQ(EntryKeyOf(i, ENTRY_KEY_ADDRESS), arpSnapshot.rawTable[i].ipAddress);
        EXPECT_EQ(EntryKeyOf(i, ENTRY_KEY_INTERFACE), arpSnapshot.rawTable[i].interfaceKey);
    }
}

// The tooltip's text: the stack's account of the entry and the maker of its MAC address
// in the system's registry, none where the entry has no address of a device's own.
TEST_F(SnapshotTest, InfoTexts) {
    const uint32_t eth = simstack::AddInterface("eth7", "192.0.2.1/24");
    const OuiRegistry& registry = SystemOuiRegistry();
    std::string knownMac = "0000-0000-0001";
    // The \xFA byte separates the parts. A hex escape takes in all hex digits that follow it, so
    // the space after it is also what ends the escape.
    std::string knownText = "on eth7 \xFA stale \xFA confirmed 0 s ago";
    // The machine may have no registry, or an empty one. The entry then keeps a MAC for which no
    // maker is expected; otherwise the expected text is built from the registry's first prefix.
    if (registry.Count(OUI_MA_L) > 0) {
        char mac[16];
        // Six digits of prefix and six for the device: a prefix of 0x00000C gives 00000c000001.
        // That is 12 characters and a zero, which fits.
        std::snprintf(mac, sizeof mac, "%06llx000001",
                      static_cast<unsigned long long>(registry.PrefixAt(OUI_MA_L, 0)));
        knownMac = mac;
        uint8_t bytes[6] = {static_cast<uint8_t>(registry.PrefixAt(OUI_MA_L, 0) >> 16),
                            static_cast<uint8_t>(registry.PrefixAt(OUI_MA_L, 0) >> 8),
                            static_cast<uint8_t>(registry.PrefixAt(OUI_MA_L, 0)),
                            0,
                            0,
                            1};
        // Asked of the registry again and not taken from the prefix's place in the list, because
        // the address may have no named maker; the text then ends after the age.
        if (registry.Find(bytes).kind == MakerKind::NAMED) {
            knownText += std::string(" \xFA ") + registry.Find(bytes).name;
        }
    }
    struct Case {
        const char* ip;
        std::string mac;
        uint8_t flags;
        std::string text;
    };
    // The second MAC has the group bit set and so shows no maker. The all-zero ones show none
    // either, and a proxy entry has no age in its text.
    const Case cases[] = {
        {"192.0.2.20", "0200-0000-0001", tcpip::ATF_COM | tcpip::ATF_PERM,
         "on eth7 \xFA permanent \xFA confirmed 0 s ago \xFA locally administered"},
        {"192.0.2.21", "0100-5e00-0001", tcpip::ATF_COM,
         "on eth7 \xFA stale \xFA confirmed 0 s ago"},
        {"192.0.2.22", knownMac, tcpip::ATF_COM, knownText},
        {"192.0.2.23", "0000-0000-0000", 0, "on eth7 \xFA incomplete \xFA confirmed 0 s ago"},
        {"192.0.2.24", "0000-0000-0000", tcpip::ATF_PUBL | tcpip::ATF_PERM, "on eth7 \xFA proxy"},
    };
    for (const Case& c : cases) {
        simstack::AddEntry(simstack::MakeEntry(c.ip, c.mac.c_str(), c.flags, 0, eth));
    }
    Refresh();
    ASSERT_EQ(entryCount.load(), static_cast<int32_t>(std::size(cases)));
    for (int32_t i = 0; i < entryCount.load(); ++i) {
        SCOPED_TRACE(cases[i].ip);
        EXPECT_EQ(std::string(InfoTextOf(i)), cases[i].text);
    }
}

// The three parts of each entry: its own texts, one copy of each a refresh shares, the
// maker the registry's own name.
TEST_F(SnapshotTest, PartTexts) {
    const uint32_t eth7 = simstack::AddInterface("eth7", "192.0.2.1/24");
    const uint32_t veth = simstack::AddInterface("veth-a", "198.51.100.1/24");
    const uint8_t ciscoMac[6] = {0x00, 0x00, 0x0c, 0x00, 0x00, 0x05};
    // Looked up at run time, as the system's registry decides whether this address has a named
    // maker. The cases below expect an empty part where it has not.
    const Maker cisco = SystemOuiRegistry().Find(ciscoMac);
    struct Case {
        simstack::Entry entry;
        const char* parts[ENTRY_PART_COUNT];
    };
    const Case cases[] = {
        {simstack::MakeEntry("192.0.2.20", "0000-0c00-0005", tcpip::ATF_COM, 0, eth7),
         {"eth7", "stale", cisco.kind == MakerKind::NAMED ? cisco.name : ""}},
        {simstack::MakeEntry("192.0.2.21", "0200-0000-0001", tcpip::ATF_COM | tcpip::ATF_PERM, 0,
                             eth7),
         {"eth7", "permanent", "locally administered"}},
        {simstack::MakeEntry("198.51.100.5", "0000-0000-0000", 0, 0, veth),
         {"veth-a", "incomplete", ""}},
        {simstack::MakeEntry("198.51.100.6", "0000-0c00-0006", tcpip::ATF_COM, 0, veth),
         {"veth-a", "stale", cisco.kind == MakerKind::NAMED ? cisco.name : ""}},
        {simstack::MakeEntry("198.51.100.7", "0000-0000-0000", tcpip::ATF_PUBL | tcpip::ATF_PERM, 0,
                             veth),
         {"veth-a", "proxy", ""}},
    };
    for (const Case& c : cases) {
        simstack::AddEntry(c.entry);
    }
    Refresh();
    ASSERT_EQ(entryCount.load(), static_cast<int32_t>(std::size(cases)));
    for (int32_t i = 0; i < entryCount.load(); ++i) {
        for (int part = 0; part < ENTRY_PART_COUNT; ++part) {
            SCOPED_TRACE(std::to_string(i) + " part " + std::to_string(part));
            EXPECT_STREQ(EntryPartText(i, static_cast<EntryPart>(part)), cases[i].parts[part]);
        }
    }
    // EXPECT_EQ on two char pointers compares the addresses and not the characters, which is the
    // point here: entries 0 and 1 are both on eth7 and must share one copy.
    EXPECT_EQ(EntryPartText(0, PART_INTERFACE), EntryPartText(1, PART_INTERFACE)) << "one copy";
    // Entries 0 and 3 are on different interfaces but both stale, so sharing goes by each part and
    // not by the whole entry.
    EXPECT_EQ(EntryPartText(0, PART_STATE), EntryPartText(3, PART_STATE));
    EXPECT_NE(EntryPartText(0, PART_INTERFACE), EntryPartText(2, PART_INTERFACE));
    if (cisco.kind == MakerKind::NAMED) {
        EXPECT_EQ(EntryPartText(0, PART_MAKER), cisco.name) << "the registry's own name";
    }
    // Below the first entry, just past the last, and past the buffer: these have to give an empty
    // text and not read outside the table.
    for (int32_t i : {-1, static_cast<int32_t>(std::size(cases)), SNAPSHOT_ENTRIES}) {
        EXPECT_STREQ(EntryPartText(i, PART_INTERFACE), "") << i;
    }
    EXPECT_STREQ(EntryPartText(0, ENTRY_PART_COUNT), "");
}

// A table whose every entry has an interface and a state of its own takes as many copies
// as a refresh can need; each entry still gets its own, and the next refresh as many.
TEST_F(SnapshotTest, PartsOfAFullTableOfDistinctTexts) {
    AddNumbered(SNAPSHOT_ENTRIES);
    auto distinct = [] {
        for (int32_t i = 0; i < SNAPSHOT_ENTRIES; ++i) {
            tcpip::arp_entry_info info = {};
            std::snprintf(info.interfaceName, sizeof info.interfaceName, "if%d", i);
            // The largest is 0x100 + 10239 = 0x28FF, which still fits in 16 bits, so no two
            // entries get the same state.
            info.state = static_cast<uint16_t>(0x100 + i); // none of the named states
            info.confirmedAge = tcpip::ARP_AGE_UNKNOWN;
            std::memcpy(arpSnapshot.rawTable[i].reserved2, &info, sizeof info);
        }
    };
    // The second pass needs as many copies as the first. If a refresh didn't give back those of
    // the one before, there would be no room left for them.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Refresh(distinct);
        ASSERT_EQ(entryCount.load(), SNAPSHOT_ENTRIES);
        int wrong = 0;
        for (int32_t i = 0; i < SNAPSHOT_ENTRIES; ++i) {
            char state[ENTRY_PART_TEXT_SIZE];
            std::snprintf(state, sizeof state, "state 0x%x", 0x100 + i);
            // Adds at most 1 for an entry, whichever of its parts is wrong. One count for the
            // whole table keeps a failure from printing thousands of lines.
            wrong += "if" + std::to_string(i) != EntryPartText(i, PART_INTERFACE) ||
                     std::string(state) != EntryPartText(i, PART_STATE) ||
                     std::string("locally administered") != EntryPartText(i, PART_MAKER);
        }
        EXPECT_EQ(wrong, 0);
    }
}

// What entries formatted one after another share (an interface and state formatted once
// a refresh) and what they do not: each entry's own name bytes, state, age and maker, and
// each refresh's own numbers, whatever the entries and refreshes before held.
TEST_F(SnapshotTest, EntriesAfterOthersKeepTheirOwnTexts) {
    constexpr uint8_t PERMANENT = tcpip::ATF_COM | tcpip::ATF_PERM;
    constexpr uint8_t PROXY = tcpip::ATF_PUBL | tcpip::ATF_PERM;
    constexpr uint8_t LOCAL = 0x02;     // the first byte of a locally administered address
    constexpr uint8_t MULTICAST = 0x01; // of a group address: no maker
    struct Dumped {
        std::string name; // the dump's bytes, up to 16; what follows a zero kept
        uint16_t state;
        uint8_t neighbourFlags;
        uint8_t flags;
        uint32_t confirmed;
        uint8_t macFirst;
        // Null stands for the text of the stale helper below, which the test puts together from
        // the interface's name.
        const char* info;
        const char* parts[ENTRY_PART_COUNT];
    };
    // parts keeps the pointer it is given and not a copy, so name must live until the cases have
    // run; a literal does, and so does sixteen.
    auto stale = [](const char* name) {
        return Dumped{name,    tcpip::ARP_STATE_STALE,
                      0,       PERMANENT,
                      1,       LOCAL,
                      nullptr, {name, "stale", "locally administered"}};
    };
    // Fills the field with no room for a closing zero. Code that relied on one would read on into
    // the next field, and code that compared fewer bytes would take the name ending in q for this
    // one.
    const std::string sixteen = "abcdefghijklmnop";
    struct Case {
        const char* name;
        // Refreshes run one after another within a case, so that anything remembered from one
        // could show up wrongly in the next.
        std::vector<std::vector<Dumped>> refreshes;
    };
    const Case cases[] = {
        {"a name the refresh before numbered, after a new one",
         {{stale("aaa"), stale("bbb")}, {stale("ccc"), stale("aaa")}}},
        {"an unknown state after a known one, on one interface",
         {{{"eth0",
            tcpip::ARP_STATE_REACHABLE,
            0,
            PERMANENT,
            3,
            MULTICAST,
            "on eth0 \xFA reachable \xFA confirmed 3 s ago",
            {"eth0", "reachable", ""}},
           {"eth0",
            0x0006,
            0,
            PERMANENT,
            3,
            MULTICAST,
            "on eth0 \xFA state 0x6 \xFA confirmed 3 s ago",
            {"eth0", "state 0x6", ""}},
           {"eth0",
            tcpip::ARP_STATE_REACHABLE,
            0,
            PERMANENT,
            3,
            MULTICAST,
            "on eth0 \xFA reachable \xFA confirmed 3 s ago",
            {"eth0", "reachable", ""}}}}},
        {"names of 16 bytes that differ in the last",
         {{stale(sixteen.c_str()),
           {sixteen.substr(0, 15) + "q",
            tcpip::ARP_STATE_STALE,
            0,
            PERMANENT,
            1,
            LOCAL,
            nullptr,
            {"abcdefghijklmnoq", "stale", "locally administered"}}}}},
        {"one name, other bytes after its zero",
         {{{std::string("eth0\0xyz", 8),
            tcpip::ARP_STATE_STALE,
            0,
            PERMANENT,
            1,
            LOCAL,
            nullptr,
            {"eth0", "stale", "locally administered"}},
           stale("eth0")}}},
        {"no interface: a proxy entry, one the stack calls none, an entry that is none",
         {{{"",
            0,
            tcpip::ARP_NEIGH_PROXY,
            PROXY,
            tcpip::ARP_AGE_UNKNOWN,
            0,
            "on every interface \xFA proxy",
            {"every interface", "proxy", ""}},
           {"", 0, 0, PROXY, tcpip::ARP_AGE_UNKNOWN, 0, "proxy", {"", "proxy", ""}},
           {"",
            tcpip::ARP_STATE_STALE,
            tcpip::ARP_NEIGH_PROXY,
            tcpip::ATF_COM,
            4,
            MULTICAST,
            "stale \xFA confirmed 4 s ago",
            {"", "stale", ""}}}}},
        {"one interface and state, each entry its own age and maker",
         {{{"eth0",
            tcpip::ARP_STATE_PERMANENT,
            0,
            PERMANENT,
            5,
            LOCAL,
            "on eth0 \xFA permanent \xFA confirmed 5 s ago \xFA locally administered",
            {"eth0", "permanent", "locally administered"}},
           {"eth0",
            tcpip::ARP_STATE_PERMANENT,
            0,
            PERMANENT,
            7200,
            MULTICAST,
            "on eth0 \xFA permanent \xFA confirmed 2 h ago",
            {"eth0", "permanent", ""}},
           {"eth0",
            tcpip::ARP_STATE_PERMANENT,
            0,
            PERMANENT,
            tcpip::ARP_AGE_UNKNOWN,
            LOCAL,
            "on eth0 \xFA permanent \xFA locally administered",
            {"eth0", "permanent", "locally administered"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t r = 0; r < c.refreshes.size(); ++r) {
            SCOPED_TRACE("refresh " + std::to_string(r));
            const std::vector<Dumped>& dumped = c.refreshes[r];
            simstack::Reset();
            // Supplies as many entries as the case describes; what matters in them is then
            // overwritten after the dump.
            AddNumbered(static_cast<int>(dumped.size()));
            Refresh([&] {
                for (size_t i = 0; i < dumped.size(); ++i) {
                    ArpTableEntry& entry = arpSnapshot.rawTable[i];
                    tcpip::arp_entry_info info = {};
                    // Copies by length and not up to a zero, so the bytes after one reach the
                    // formatter too: "eth0", a zero and "xyz" must read the same as plain "eth0".
                    // Longer names are cut to the field.
                    std::memcpy(info.interfaceName, dumped[i].name.data(),
                                std::min(dumped[i].name.size(), sizeof info.interfaceName));
                    info.state = dumped[i].state;
                    info.neighbourFlags = dumped[i].neighbourFlags;
                    info.confirmedAge = dumped[i].confirmed;
                    std::memcpy(entry.reserved2, &info, sizeof info);
                    entry.flags = dumped[i].flags;
                    // Only the first byte changes: 0x02 shows as locally administered, while 0x01
                    // and 0 leave the maker empty for these entries.
                    entry.macAddress[0] = dumped[i].macFirst;
                }
            });
            ASSERT_EQ(entryCount.load(), static_cast<int32_t>(dumped.size()));
            for (int32_t i = 0; i < entryCount.load(); ++i) {
                SCOPED_TRACE(i);
                if (dumped[i].info != nullptr) {
                    EXPECT_STREQ(InfoTextOf(i), dumped[i].info);
                } else {
                    EXPECT_EQ(std::string(InfoTextOf(i)),
                              "on " + std::string(dumped[i].parts[PART_INTERFACE]) +
                                  " \xFA stale \xFA confirmed 1 s ago \xFA locally administered");
                }
                for (int part = 0; part < ENTRY_PART_COUNT; ++part) {
                    EXPECT_STREQ(EntryPartText(i, static_cast<EntryPart>(part)),
                                 dumped[i].parts[part])
                        << "part " << part;
                }
            }
        }
    }
}

TEST_F(SnapshotTest, LongestTextsKeepTheLastByteOfTheSlotZero) {
    simstack::AddEntry(simstack::MakeEntry("255.255.255.254", "ffff-ffff-ffff", 0x0E, 255));
    Refresh();
    ASSERT_EQ(entryCount.load(), 1);
    for (const Column& column : COLUMNS) {
        // The window may read a slot while it is being written, so the last byte has to stay zero
        // even under the longest text. An address of 15 characters leaves exactly one byte over.
        EXPECT_EQ(column.slot(0)[column.width - 1], 0) << column.name;
    }
    EXPECT_EQ(std::string(IpTextOf(0)).size(), IP_TEXT_WIDTH - 1);
    EXPECT_EQ(std::string(MacTextOf(0)).size(), MAC_TEXT_WIDTH - 1);
}

// Each address's slot holds its text and zeros, whatever a longer one before it left.
TEST_F(SnapshotTest, AddressSlotsHoldNothingAfterTheirText) {
    const char* addresses[] = {"255.255.255.254", "1.2.3.4",      "203.0.113.255",
                               "10.0.0.1",        "198.51.100.7", "192.0.2.10"};
    for (const char* ip : addresses) {
        simstack::AddEntry(simstack::MakeEntry(ip, "0011-2233-4455", tcpip::ATF_COM, 0));
    }
    Refresh();
    ASSERT_EQ(entryCount.load(), static_cast<int32_t>(std::size(addresses)));
    for (int32_t i = 0; i < entryCount.load(); ++i) {
        const char* slot = IpTextOf(i);
        EXPECT_STREQ(slot, addresses[i]);
        for (size_t k = std::strlen(addresses[i]); k < IP_TEXT_WIDTH; ++k) {
            EXPECT_EQ(slot[k], 0) << addresses[i] << " byte " << k;
        }
    }
}

// 301 entries, then 2: the 299 slots between must lose their texts, keys and raw entries, and the
// second entry must not keep the marks of a row formatted before it.
TEST_F(SnapshotTest, RefreshAfterALargerOneLeavesNoOldTexts) {
    AddNumbered(300);
    simstack::AddEntry(simstack::MakeEntry("198.51.100.1", "0a0b-0c0d-0e0f", 0x0E, 255));
    Refresh();
    ASSERT_EQ(entryCount.load(), 301);

    simstack::Reset();
    simstack::AddEntry(simstack::MakeEntry("192.0.2.9", "0011-2233-4455", 0x02, 7));
    simstack::AddEntry(simstack::MakeEntry("192.0.2.10", "0011-2233-4466", 0x00, 8));
    Refresh();
    EXPECT_EQ(entryCount.load(), 2);
    EXPECT_STREQ(IpTextOf(1), "192.0.2.10");
    EXPECT_STREQ(CompletedMarkOf(1), "");
    ExpectEmptyFrom(2);
    for (int32_t i = 2; i < 301; ++i) {
        ASSERT_EQ(arpSnapshot.rawTable[i].ipAddress, 0u) << "raw entry " << i;
    }
}

// The window thread paints slots while the worker clears and fills them: a slot always
// ends in zero, and the slots below a count read with acquire are complete.
TEST_F(SnapshotTest, PaintingDuringRefreshesSeesCompleteTexts) {
    constexpr int ENTRIES = 2000;
    AddNumbered(ENTRIES);
    Refresh();
    std::vector<std::string> tooltips;
    for (int32_t i = 0; i < ENTRIES; ++i) {
        // Copies of the texts, made before the painter starts. The refreshes below format the same
        // entries and must arrive at the same texts, so these serve as the expected ones.
        tooltips.emplace_back(InfoTextOf(i));
    }
    // Rows of the refresh before keep pointing into the pool while it is rewritten.
    std::vector<const char*> oldTooltips;
    for (int32_t i = 0; i < ENTRIES; i += 97) {
        oldTooltips.push_back(InfoTextOf(i));
    }
    // Brings the count back to 0, so the painter can also meet a table that is still being filled.
    ClearArpSnapshot();
    std::atomic<bool> done{false};
    int badSlots = 0;
    int incomplete = 0;
    int unterminated = 0;
    std::thread painter([&] {
        char text[IP_TEXT_WIDTH];
        char tooltip[INFO_TEXT_WIDTH];
        while (!done.load()) {
            // The acquire is what makes the slots below count readable: it has to pair with the
            // worker's publishing of the count after the texts. With a relaxed load the painter
            // could see the new count and old slots.
            int32_t count = entryCount.load(std::memory_order_acquire);
            if (count > 0) {
                // Copies the slot by atomic loads, as the other thread may be writing it; plain
                // reads would be a data race. The newest entry is the one to look at, being the
                // likeliest to be unfinished.
                relaxed::LoadText(text, IpTextOf(count - 1), sizeof text);
                // 10.(i & 255).(i >> 8).1, as AddNumbered makes them.
                std::string expected = "10." + std::to_string((count - 1) & 255) + "." +
                                       std::to_string((count - 1) >> 8) + ".1";
                incomplete += expected != text;
                relaxed::LoadText(tooltip, InfoTextOf(count - 1), sizeof tooltip);
                incomplete += tooltips[static_cast<size_t>(count - 1)] != tooltip;
            }
            for (const Column& column : COLUMNS) {
                for (int32_t i = 0; i < ENTRIES; i += 97) {
                    // Checks slots at or above the count too, where a text may be half written.
                    // Whatever else is in such a slot, its last byte has to read zero.
                    badSlots += relaxed::LoadByte(column.slot(i) + column.width - 1) != 0;
                }
            }
            // A tooltip read under an old row, as its cell is painted, ends inside the
            // pool at the latest: the pool's last word stays 0.
            for (const char* old : oldTooltips) {
                relaxed::LoadText(tooltip, old, sizeof tooltip);
            }
            // The pool's last word, which must stay zero throughout: it stops a reader that
            // follows an old pointer into text being rewritten.
            const auto* lastWord =
                reinterpret_cast<const uint64_t*>(arpSnapshot.infoTexts + INFO_POOL_SIZE) - 1;
            unterminated += __atomic_load_n(lastWord, __ATOMIC_RELAXED) != 0;
        }
    });
    // Two refreshes on this thread, which is the worker here, so the painter meets clearing as
    // well as filling.
    Refresh();
    Refresh();
    done.store(true);
    // The counters are plain ints that the painter writes, so they may be read only after the
    // join.
    painter.join();
    EXPECT_EQ(entryCount.load(), ENTRIES);
    EXPECT_EQ(badSlots, 0);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(unterminated, 0);
}

// Entries of one text share one copy of it; one written again with another text takes
// nothing of theirs, and with theirs again shares it again.
TEST_F(SnapshotTest, TooltipsOfOneTextShareItAndKeepTheirNeighbours) {
    const uint32_t eth = simstack::AddInterface("eth1", "192.0.2.1/24");
    for (const char* ip : {"192.0.2.30", "192.0.2.31", "192.0.2.32"}) {
        simstack::AddEntry(simstack::MakeEntry(ip, "0200-0000-0001", tcpip::ATF_COM, 0, eth));
    }
    simstack::AddEntry(simstack::MakeEntry("192.0.2.33", "0100-5e00-0001", tcpip::ATF_COM, 0, eth));
    Refresh();
    ASSERT_EQ(entryCount.load(), 4);
    // Kept as strings, not pointers: the rewriting below must leave these characters as they were,
    // and a pointer into the pool would follow any change.
    const std::string shared = InfoTextOf(0);
    const std::string other = InfoTextOf(3);
    ASSERT_NE(shared, other);
    // Compares pointers: the three entries must have the same copy and not just equal texts.
    EXPECT_EQ(InfoTextOf(1), InfoTextOf(0));
    EXPECT_EQ(InfoTextOf(2), InfoTextOf(0));
    EXPECT_NE(InfoTextOf(3), InfoTextOf(0));
    struct Case {
        const char* name;
        const char* interfaceName;
        bool sharesAgain;
    };
    const Case cases[] = {
        {"longer", "a-very-long-nam", false},
        {"shorter", "e", false},
        {"the shared text again", "eth1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* info = reinterpret_cast<tcpip::arp_entry_info*>(arpSnapshot.rawTable[1].reserved2);
        // Clears the old name first. Without this, "e" written over "a-very-long-nam" would leave
        // "e-very-long-nam".
        std::memset(info->interfaceName, 0, sizeof info->interfaceName);
        std::memcpy(info->interfaceName, c.interfaceName, std::strlen(c.interfaceName));
        // Formats the text of one entry again outside a refresh. Entries 0 and 2 still use the old
        // copy, so the new text has to go elsewhere in the pool.
        StoreEntryInfo(1);
        const std::string text = InfoTextOf(1);
        // rfind from position 0 can match only at the start, so this checks how the text begins
        // and leaves its tail open.
        EXPECT_EQ(text.rfind(std::string("on ") + c.interfaceName + " \xFA ", 0), 0u) << text;
        EXPECT_EQ(InfoTextOf(0), shared);
        EXPECT_EQ(InfoTextOf(2), shared);
        EXPECT_EQ(InfoTextOf(3), other);
        EXPECT_EQ(InfoTextOf(1) == InfoTextOf(0), c.sharesAgain);
    }
    // The rewriting left texts in the pool that no entry points to any more. A refresh has to
    // clear these too, or they would be found after the last text.
    Refresh();
    ExpectEmptyFrom(4);
}

TEST_F(SnapshotTest, BuffersAreAllocatedOnce) {
    // Copies the struct and so its pointers, not the buffers. Readers may still hold pointers into
    // these buffers, so a second call must leave them where they are.
    ArpSnapshot before = arpSnapshot;
    AllocateArpSnapshot();
    EXPECT_EQ(arpSnapshot.ipTexts, before.ipTexts);
    EXPECT_EQ(arpSnapshot.rawTable, before.rawTable);
}

} // namespace
