// The maker registry on a small fixture in ieee-data's layout (fixtures/ieee-data: CRLF
// rows, quoted fields with commas, doubled quotes and a line break, names beyond ASCII,
// a prefix given twice, bad rows among good ones), on rows of its own, and on the
// system's ieee-data where it is installed.
#include "model/oui_registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Without TAVNIK_SOURCE_DIR the path is relative, so the tests must then be run from the source
// root. An empty file name gives the path of the fixture folder itself, which the test for
// unreadable files relies on.
std::string FixturePath(const char* file) {
    const char* source = std::getenv("TAVNIK_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/model/fixtures/ieee-data/" +
           file;
}

// Googletest builds a new fixture object for each test, so no test sees rows or skip counts left
// by another. A fatal failure in SetUp also keeps the test body from running on a half-loaded
// registry.
class FixtureRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(registry.AddFile(OUI_MA_L, FixturePath("oui.csv").c_str()));
        ASSERT_TRUE(registry.AddFile(OUI_MA_M, FixturePath("mam.csv").c_str()));
        ASSERT_TRUE(registry.AddFile(OUI_MA_S, FixturePath("oui36.csv").c_str()));
    }
    OuiRegistry registry;
};

// One lookup and its expected answer. For every kind but NAMED, ExpectFinds requires a null name
// and does not look at the maker field.
struct FindCase {
    const char* name;
    uint8_t mac[6];
    MakerKind kind;
    const char* maker; // NAMED only
};

// An ASSERT returns from this helper only, so a failed case does not stop the caller's loop. The
// trace adds the case's name to the failure message.
void ExpectFinds(const OuiRegistry& registry, const FindCase& c) {
    SCOPED_TRACE(c.name);
    Maker maker = registry.Find(c.mac);
    EXPECT_EQ(maker.kind, c.kind);
    if (c.kind == MakerKind::NAMED) {
        // Must be fatal: the text comparison after it is of use only when there is a name.
        ASSERT_NE(maker.name, nullptr);
        EXPECT_STREQ(maker.name, c.maker);
    } else {
        EXPECT_EQ(maker.name, nullptr);
    }
}

TEST_F(FixtureRegistry, NamesTheMakerOfTheLongestPrefixThatHoldsTheAddress) {
    // The edges follow from the prefix lengths of 24, 28 and 36 bits. The MA-M block B0C5CA7 runs
    // from B0:C5:CA:70:00:00 to B0:C5:CA:7F:FF:FF, so 6F:FF:FF just below it has to fall back to
    // the MA-L row B0C5CA. The two low bits of the first byte are judged before any row: 0x0A has
    // bit 1 set and is local, 0x01 has bit 0 set and is multicast, and 0xFF has both, where
    // multicast wins.
    const FindCase cases[] = {
        {"MA-L, first address of the block",
         {0x00, 0x1B, 0x21, 0x00, 0x00, 0x00},
         MakerKind::NAMED,
         "Fixture Large, Inc."},
        {"MA-L, last address of the block",
         {0x00, 0x1B, 0x21, 0xFF, 0xFF, 0xFF},
         MakerKind::NAMED,
         "Fixture Large, Inc."},
        {"just below an MA-L block",
         {0x00, 0x1B, 0x20, 0xFF, 0xFF, 0xFF},
         MakerKind::UNKNOWN,
         nullptr},
        {"just above an MA-L block",
         {0x00, 0x1B, 0x22, 0x00, 0x00, 0x00},
         MakerKind::UNKNOWN,
         nullptr},
        {"lowest prefix of the table",
         {0x00, 0x1B, 0x1F, 0x12, 0x34, 0x56},
         MakerKind::NAMED,
         "Neighbour Below"},
        {"MA-M, first address",
         {0xB0, 0xC5, 0xCA, 0x70, 0x00, 0x00},
         MakerKind::NAMED,
         "Fixture Middle GmbH"},
        {"MA-M, last address",
         {0xB0, 0xC5, 0xCA, 0x7F, 0xFF, 0xFF},
         MakerKind::NAMED,
         "Fixture Middle GmbH"},
        {"below the MA-M block: its MA-L",
         {0xB0, 0xC5, 0xCA, 0x6F, 0xFF, 0xFF},
         MakerKind::NAMED,
         "Registration Block"},
        {"above the MA-M block: its MA-L",
         {0xB0, 0xC5, 0xCA, 0x80, 0x00, 0x00},
         MakerKind::NAMED,
         "Registration Block"},
        {"MA-S, first address",
         {0x70, 0xB3, 0xD5, 0xF2, 0xF0, 0x00},
         MakerKind::NAMED,
         "Fixture Small Oy"},
        {"MA-S, last address",
         {0x70, 0xB3, 0xD5, 0xF2, 0xFF, 0xFF},
         MakerKind::NAMED,
         "Fixture Small Oy"},
        {"below the MA-S block: its MA-L",
         {0x70, 0xB3, 0xD5, 0xF2, 0xEF, 0xFF},
         MakerKind::NAMED,
         "Registration Block"},
        {"above the MA-S block: its MA-L",
         {0x70, 0xB3, 0xD5, 0xF3, 0x00, 0x00},
         MakerKind::NAMED,
         "Registration Block"},
        {"MA-S inside an MA-M block",
         {0x70, 0xB3, 0xD5, 0xA0, 0x1A, 0xBC},
         MakerKind::NAMED,
         "Small Inside Middle"},
        {"that MA-M block beside it",
         {0x70, 0xB3, 0xD5, 0xA0, 0x2A, 0xBC},
         MakerKind::NAMED,
         "Middle Over Small"},
        {"a prefix given twice: the first row",
         {0x00, 0x1B, 0x21, 0x01, 0x02, 0x03},
         MakerKind::NAMED,
         "Fixture Large, Inc."},
        {"doubled quotes, lower-case assignment",
         {0x00, 0xAB, 0xCD, 0x00, 0x00, 0x01},
         MakerKind::NAMED,
         "JSC \"Quoted\" Devices"},
        {"Latin letters code page 866 lacks",
         {0x3C, 0x5A, 0xB4, 0x00, 0x00, 0x01},
         MakerKind::NAMED,
         "Jorgen Gerat AB"},
        {"Cyrillic, in code page 866",
         {0x3C, 0x5A, 0xB5, 0x00, 0x00, 0x01},
         MakerKind::NAMED,
         "\x8E\x8E\x8E \x90\xAE\xAC\xA0\xE8\xAA\xA0"},
        {"blanks trimmed, a tab made a space",
         {0x3C, 0x5A, 0xB6, 0x00, 0x00, 0x01},
         MakerKind::NAMED,
         "Tabbed Name"},
        {"the good row after the bad ones",
         {0x3C, 0x5A, 0xBB, 0x00, 0x00, 0x01},
         MakerKind::NAMED,
         "After The Faults"},
        {"locally administered, though a row names it",
         {0x0A, 0x00, 0x00, 0x00, 0x00, 0x01},
         MakerKind::LOCAL,
         nullptr},
        {"multicast, though a row names it",
         {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01},
         MakerKind::MULTICAST,
         nullptr},
        {"broadcast: multicast and local",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         MakerKind::MULTICAST,
         nullptr},
        {"in no registry", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, MakerKind::UNKNOWN, nullptr},
    };
    for (const FindCase& c : cases) {
        ExpectFinds(registry, c);
    }
}

TEST_F(FixtureRegistry, KeepsEachGoodRowOnceAndCountsTheBadOnes) {
    // MA-L: another registry's row, a five-digit assignment, no name, no address field,
    // text after a closing quote.
    EXPECT_EQ(registry.Count(OUI_MA_L), 12u);
    EXPECT_EQ(registry.Count(OUI_MA_M), 2u);
    EXPECT_EQ(registry.Count(OUI_MA_S), 2u);
    // The total runs over all three files added in SetUp. A good row that repeats a prefix is
    // dropped without being counted here.
    EXPECT_EQ(registry.SkippedRows(), 5u);
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        auto block = static_cast<OuiBlock>(b);
        for (size_t i = 1; i < registry.Count(block); ++i) {
            // Strictly less, not less or equal: this one comparison checks both that the prefixes
            // are sorted and that none is held twice.
            EXPECT_LT(registry.PrefixAt(block, i - 1), registry.PrefixAt(block, i));
        }
    }
    // "Registration Block" is the name of two rows and is stored once.
    const uint8_t first[6] = {0xB0, 0xC5, 0xCA, 0x00, 0x00, 0x00};
    const uint8_t second[6] = {0x70, 0xB3, 0xD5, 0x00, 0x00, 0x00};
    // Both sides are const char*, so this compares addresses, not text. Two stored copies of the
    // same name would fail it.
    EXPECT_EQ(registry.Find(first).name, registry.Find(second).name);
}

TEST(OuiRegistry, TakesOrSkipsEachRowOnItsOwn) {
    // The name holds a zero byte, so a std::string made from the pointer alone would end in the
    // middle of the row. The case below passes the length too, less the literal's own terminator.
    static const char CONTROL_NAME[] = "MA-L,001122,\x01\x00\x7F,x\r\n";
    // The taken field is checked against both AddCsv's result and Count, which agree because each
    // case starts with an empty registry.
    struct Case {
        const char* name;
        OuiBlock block;
        std::string csv;
        size_t taken;
        size_t skipped;
    };
    // Empty lines and a header at the top count as neither taken nor skipped, while a header
    // further down is a bad row. A quote that is never closed swallows the rest of the text, so
    // its two lines make one skipped row; text after a closing quote costs only its own row, and
    // the next one is still taken. A CR without LF does not end a row.
    const Case cases[] = {
        {"LF line ends", OUI_MA_L, "MA-L,001122,A,x\nMA-L,001123,B,x\n", 2, 0},
        {"no line end after the last row", OUI_MA_L, "MA-L,001122,A,x", 1, 0},
        {"a byte-order mark, then the header", OUI_MA_L,
         "\xEF\xBB\xBFRegistry,Assignment,Organization Name,Organization Address\r\n"
         "MA-L,001122,A,x\r\n",
         1, 0},
        {"every field quoted", OUI_MA_L, "\"MA-L\",\"001122\",\"A\",\"x\"\r\n", 1, 0},
        {"a closing quote at the very end", OUI_MA_L, "MA-L,001122,A,\"x\"", 1, 0},
        {"fields after the address", OUI_MA_L, "MA-L,001122,A,x,y,z\r\n", 1, 0},
        {"empty lines", OUI_MA_L, "\r\n\nMA-L,001122,A,x\r\n\r\n", 1, 0},
        {"a header row later on is a bad row", OUI_MA_L,
         "MA-L,001122,A,x\r\nRegistry,Assignment,Organization Name,Organization Address\r\n", 1, 1},
        {"MA-M: seven digits", OUI_MA_M, "MA-M,0011223,A,x\r\nMA-M,001122,B,x\r\n", 1, 1},
        {"MA-S: nine digits", OUI_MA_S, "MA-S,001122334,A,x\r\nMA-S,0011223344,B,x\r\n", 1, 1},
        {"registry of another file", OUI_MA_S, "MA-L,001122,A,x\r\n", 0, 1},
        {"registry in lower case", OUI_MA_L, "ma-l,001122,A,x\r\n", 0, 1},
        {"seven digits in MA-L", OUI_MA_L, "MA-L,0011223,A,x\r\n", 0, 1},
        {"a digit that is not hex", OUI_MA_L, "MA-L,00112G,A,x\r\n", 0, 1},
        {"a sign before the digits", OUI_MA_L, "MA-L,+01122,A,x\r\n", 0, 1},
        {"blanks around the digits", OUI_MA_L, "MA-L, 001122,A,x\r\n", 0, 1},
        {"a name of blanks", OUI_MA_L, "MA-L,001122,\"  \t \",x\r\n", 0, 1},
        {"a name of control bytes", OUI_MA_L, std::string(CONTROL_NAME, sizeof CONTROL_NAME - 1), 0,
         1},
        {"three fields", OUI_MA_L, "MA-L,001122,A\r\n", 0, 1},
        {"a quote never closed", OUI_MA_L, "MA-L,001122,\"A,x\r\nMA-L,001123,B,x\r\n", 0, 1},
        {"text after a closing quote, then a good row", OUI_MA_L,
         "MA-L,001122,\"A\"B,x\r\nMA-L,001123,B,x\r\n", 1, 1},
        {"a lone CR inside the name", OUI_MA_L, "MA-L,001122,A\rB,x\r\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registry for each case, since the skip count adds up over the calls made on one
        // object.
        OuiRegistry registry;
        EXPECT_EQ(registry.AddCsv(c.block, c.csv.data(), c.csv.size()), c.taken);
        EXPECT_EQ(registry.Count(c.block), c.taken);
        EXPECT_EQ(registry.SkippedRows(), c.skipped);
    }
}

TEST(OuiRegistry, NamesAreCleanTextOfBoundedLength) {
    OuiRegistry registry;
    // Longer than the limit by 40 bytes and plain ASCII, so the expected result is simply the
    // first MAKER_NAME_MAX bytes.
    std::string longName(MAKER_NAME_MAX + 40, 'n');
    // In the third row 0xC3 opens a two-byte sequence, but 0x28 is "(" and no continuation byte:
    // 0xC3 alone becomes "?" and the bracket stays. In the fourth, 0xE2 0x82 lacks its third byte;
    // the two together give one "?", and the comma after them still ends the field.
    std::string csv = "MA-L,001122,A\rB,x\r\n"
                      "MA-L,001123," +
                      longName +
                      ",x\r\n"
                      "MA-L,001124,\xC3\x28 broken UTF-8,x\r\n"
                      "MA-L,001125,cut UTF-8 \xE2\x82,x\r\n";
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, csv.data(), csv.size()), 4u);
    // NameAt counts in prefix order. The rows were written with ascending prefixes, so here the
    // index is also the row's place in the text.
    EXPECT_STREQ(registry.NameAt(OUI_MA_L, 0), "A B");
    EXPECT_EQ(std::string(registry.NameAt(OUI_MA_L, 1)), longName.substr(0, MAKER_NAME_MAX));
    EXPECT_STREQ(registry.NameAt(OUI_MA_L, 2), "?( broken UTF-8");
    EXPECT_STREQ(registry.NameAt(OUI_MA_L, 3), "cut UTF-8 ?");
}

TEST(OuiRegistry, OfTwoRowsOfAPrefixTheFirstCounts) {
    // The later row's name is stored before the earlier row's, so no order of the pool
    // can stand in for the order of the rows.
    static const char FIRST[] = "MA-L,001123,Later,x\r\nMA-L,001122,Earlier,x\r\n"
                                "MA-L,001122,Later,x\r\n";
    static const char SECOND[] = "MA-L,001122,Another File,x\r\nMA-L,001124,New,x\r\n";
    OuiRegistry registry;
    // Three rows but a result of 2: the second row for 001122 is not added, and AddCsv counts only
    // rows it added.
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, FIRST, sizeof FIRST - 1), 2u);
    // The rule holds across calls as well. 001122 is already held from the first text, so only
    // 001124 is new.
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, SECOND, sizeof SECOND - 1), 1u);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x00, 0x00, 0x01};
    EXPECT_STREQ(registry.Find(mac).name, "Earlier");
    const uint8_t added[6] = {0x00, 0x11, 0x24, 0x00, 0x00, 0x01};
    EXPECT_STREQ(registry.Find(added).name, "New");
    EXPECT_EQ(registry.Count(OUI_MA_L), 3u);
    // A repeated prefix is no fault of the row, so none of the dropped rows shows up here.
    EXPECT_EQ(registry.SkippedRows(), 0u);
}

TEST(OuiRegistry, AFileThatCannotBeReadLeavesItsRegistryEmpty) {
    OuiRegistry registry;
    EXPECT_FALSE(registry.AddFile(OUI_MA_L, FixturePath("no-such-file.csv").c_str()));
    // On Linux a folder can be opened for reading, and it is the read that fails, so this case
    // differs from a missing file, where the open already fails.
    EXPECT_FALSE(registry.AddFile(OUI_MA_L, FixturePath("").c_str())); // the folder
    EXPECT_EQ(registry.Count(OUI_MA_L), 0u);
    EXPECT_EQ(registry.SkippedRows(), 0u);
    const uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, 0x01};
    Maker maker = registry.Find(mac);
    EXPECT_EQ(maker.kind, MakerKind::UNKNOWN);
    EXPECT_EQ(maker.name, nullptr);
}

// Every row of the installed registries is of a form the reader takes.
TEST(OuiRegistry, TakesEveryRowOfTheSystemsRegistries) {
    const OuiRegistry& registry = SystemOuiRegistry();
    // A machine without the package skips the test instead of failing it. An empty MA-L table
    // serves as the sign of that.
    if (registry.Count(OUI_MA_L) == 0) {
        GTEST_SKIP() << "ieee-data is not installed";
    }
    EXPECT_EQ(registry.SkippedRows(), 0u);
    EXPECT_GT(registry.Count(OUI_MA_M), 0u);
    EXPECT_GT(registry.Count(OUI_MA_S), 0u);
    // Compares addresses: a second call must return the same object, not an equal one built anew.
    EXPECT_EQ(&registry, &SystemOuiRegistry());
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        auto block = static_cast<OuiBlock>(b);
        for (size_t i = 0; i < registry.Count(block); ++i) {
            std::string name = registry.NameAt(block, i);
            ASSERT_FALSE(name.empty());
            ASSERT_LE(name.size(), MAKER_NAME_MAX);
            for (char c : name) {
                // The cast matters where char is signed: code page 866 has its Cyrillic letters
                // above 0x7F, and as negative values they would fail the comparison with 0x20.
                ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << name;
            }
        }
    }
}

// A name made of words from a vocabulary large enough that common words get codes of both
// lengths (more than 15 and more than 255 of them), among words that stay as they are.
std::string VocabularyName(size_t i) {
    // The number i stands in the name, so no two names are equal, while the "Maker" word repeats
    // every 700 names. Two blanks before the number check that inner runs of blanks survive. For i
    // = 703 the ending is empty and the result is "Maker3 Technology  703x".
    static const char* const ENDINGS[] = {"Co. Ltd.", "Inc.", "GmbH", "", "Corporation"};
    std::string name = "Maker" + std::to_string(i % 700) + " Technology  " + std::to_string(i) +
                       "x " + ENDINGS[i % 5];
    // With the empty ending a blank is left at the end. The registry trims names, so an untrimmed
    // one could not compare equal to what comes back.
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name;
}

// The first address of a prefix of bits bits.
void AddressOf(uint64_t prefix, unsigned bits, uint8_t* mac) {
    // Moves the prefix to the top of a 48-bit address, so bits may be 48 at most. For 0x0800000
    // and 28 bits the shift is 20, which gives 08:00:00:00:00:00. The loop then takes the bytes
    // off from the low end, last byte first.
    uint64_t address = prefix << (48 - bits);
    for (int i = 5; i >= 0; --i) {
        mac[i] = static_cast<uint8_t>(address);
        address >>= 8;
    }
}

std::string Hex(uint64_t value, int digits) {
    // Room for the 16 digits of a full 64-bit value and the terminator. The digits argument is a
    // least width: shorter values get leading zeros, longer ones are not cut to it.
    char text[17];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

TEST(OuiRegistry, NamesComeBackAsTheyWereWhereverTheyAreShared) {
    // 3000 rows, each name used by two MA-L prefixes, one MA-M and one MA-S block; then a
    // second file of MA-L rows whose first half repeats the names and whose second half
    // is a prefix already held (so its name is dropped again).
    std::string mal;
    std::string mam;
    std::string mas;
    constexpr size_t NAMES = 3000;
    // Each i takes an even and an odd MA-L prefix. The largest is 0x10176F, so the first byte
    // stays 0x10, apart from the 0x20 of MA-M and the 0x30 of MA-S, and no lookup can be answered
    // by a row of another block. All three first bytes have the local and multicast bits clear.
    // The second MA-L row quotes the name, which must not make it a different one.
    for (size_t i = 0; i < NAMES; ++i) {
        std::string name = VocabularyName(i);
        mal += "MA-L," + Hex(0x100000 + 2 * i, 6) + "," + name + ",x\r\n";
        mal += "MA-L," + Hex(0x100001 + 2 * i, 6) + ",\"" + name + "\",x\r\n";
        mam += "MA-M," + Hex(0x2000000 + i, 7) + "," + name + ",x\r\n";
        mas += "MA-S," + Hex(0x300000000 + i, 9) + "," + name + ",x\r\n";
    }
    OuiRegistry registry;
    // MA-S goes first, so its names are already there when the MA-L and MA-M rows ask for the same
    // ones.
    ASSERT_EQ(registry.AddCsv(OUI_MA_S, mas.data(), mas.size()), NAMES);
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, mal.data(), mal.size()), 2 * NAMES);
    ASSERT_EQ(registry.AddCsv(OUI_MA_M, mam.data(), mam.size()), NAMES);
    std::string more = "MA-L,000001,Only Here,x\r\nMA-L,100000,Lost To The First,x\r\n";
    // Only 000001 is new; 100000 belongs to the row for i = 0.
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, more.data(), more.size()), 1u);

    for (size_t i = 0; i < NAMES; ++i) {
        std::string name = VocabularyName(i);
        // The addresses are put together by hand from the prefixes above. For i = 300, 2 * i is
        // 0x258 and gives 10:02:58, while i itself is 0x12C: MA-M 200012C starts 20:00:12:C0 and
        // MA-S 30000012C starts 30:00:00:12:C0. The highest i is 0xBB7, so i >> 4 still fits in
        // one byte.
        const uint8_t mal0[6] = {
            0x10, static_cast<uint8_t>((2 * i) >> 8), static_cast<uint8_t>(2 * i), 0, 0, 0};
        const uint8_t mal1[6] = {0x10,
                                 static_cast<uint8_t>((2 * i + 1) >> 8),
                                 static_cast<uint8_t>(2 * i + 1),
                                 0xFF,
                                 0xFF,
                                 0xFF};
        const uint8_t mam0[6] = {
            0x20, 0x00, static_cast<uint8_t>(i >> 4), static_cast<uint8_t>((i & 0xF) << 4), 0, 0};
        const uint8_t mas0[6] = {
            0x30, 0x00, 0x00, static_cast<uint8_t>(i >> 4), static_cast<uint8_t>((i & 0xF) << 4),
            0};
        Maker maker = registry.Find(mal0);
        ASSERT_EQ(maker.kind, MakerKind::NAMED) << i;
        // The std::string makes this a comparison of text. The three after it compare pointers,
        // and so require one shared name for all four blocks.
        ASSERT_EQ(maker.name, std::string(name)) << i;
        ASSERT_EQ(registry.Find(mal1).name, maker.name) << i;
        ASSERT_EQ(registry.Find(mam0).name, maker.name) << i;
        ASSERT_EQ(registry.Find(mas0).name, maker.name) << i;
    }
    const uint8_t only[6] = {0x00, 0x00, 0x01, 0, 0, 0};
    EXPECT_STREQ(registry.Find(only).name, "Only Here");
    EXPECT_EQ(registry.Count(OUI_MA_L), 2 * NAMES + 1);
    EXPECT_EQ(registry.SkippedRows(), 0u);
    // The whole registry, with all three tables, must take less room than the MA-L text alone.
    EXPECT_LT(registry.Bytes(), mal.size());
}

TEST(OuiRegistry, FindsEachPrefixAtTheEdgesOfItsGroup) {
    // MA-L is grouped by its first byte, MA-M and MA-S by their MA-L prefix.
    static const char MA_L[] = "MA-L,00FFFF,Last Of Group 00,x\r\nMA-L,040000,First Of 04,x\r\n"
                               "MA-L,FCFFFF,Last Of All,x\r\n";
    static const char MA_M[] = "MA-M,A8BBCC0,Low Nibble 0,x\r\nMA-M,A8BBCCF,Low Nibble F,x\r\n"
                               "MA-M,A8BBCD0,Next Parent,x\r\n";
    static const char MA_S[] = "MA-S,A8BBCE000,Low 000,x\r\nMA-S,A8BBCEFFF,Low FFF,x\r\n";
    OuiRegistry registry;
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, MA_L, sizeof MA_L - 1), 3u);
    ASSERT_EQ(registry.AddCsv(OUI_MA_M, MA_M, sizeof MA_M - 1), 3u);
    ASSERT_EQ(registry.AddCsv(OUI_MA_S, MA_S, sizeof MA_S - 1), 2u);
    // No MA-L row covers A8BBCC to A8BBCF, so a miss in the longer tables shows as UNKNOWN and is
    // not hidden by a fallback. The first bytes 0x04 and 0xFC are chosen for their clear low bits:
    // 0x01 to 0x03 and 0xFD to 0xFF would be answered as multicast or local whatever the rows say.
    const FindCase cases[] = {
        {"MA-L, last of a group",
         {0x00, 0xFF, 0xFF, 0, 0, 0},
         MakerKind::NAMED,
         "Last Of Group 00"},
        {"MA-L, first of the next", {0x04, 0x00, 0x00, 0, 0, 0}, MakerKind::NAMED, "First Of 04"},
        {"MA-L, before the first of a group",
         {0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF},
         MakerKind::UNKNOWN,
         nullptr},
        {"MA-L, the highest",
         {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         MakerKind::NAMED,
         "Last Of All"},
        {"MA-M, low nibble 0",
         {0xA8, 0xBB, 0xCC, 0x0F, 0xFF, 0xFF},
         MakerKind::NAMED,
         "Low Nibble 0"},
        {"MA-M, low nibble F",
         {0xA8, 0xBB, 0xCC, 0xF0, 0x00, 0x00},
         MakerKind::NAMED,
         "Low Nibble F"},
        {"MA-M, a nibble between",
         {0xA8, 0xBB, 0xCC, 0x10, 0x00, 0x00},
         MakerKind::UNKNOWN,
         nullptr},
        {"MA-M, the next parent",
         {0xA8, 0xBB, 0xCD, 0x00, 0x00, 0x00},
         MakerKind::NAMED,
         "Next Parent"},
        {"MA-S, low 000", {0xA8, 0xBB, 0xCE, 0x00, 0x0F, 0xFF}, MakerKind::NAMED, "Low 000"},
        {"MA-S, low FFF", {0xA8, 0xBB, 0xCE, 0xFF, 0xF0, 0x00}, MakerKind::NAMED, "Low FFF"},
        {"MA-S, between", {0xA8, 0xBB, 0xCE, 0x00, 0x10, 0x00}, MakerKind::UNKNOWN, nullptr},
        {"no parent", {0xA8, 0xBB, 0xCF, 0x00, 0x00, 0x00}, MakerKind::UNKNOWN, nullptr},
    };
    for (const FindCase& c : cases) {
        ExpectFinds(registry, c);
    }
    // Indexed by block, then by place in sorted order. The last 0 only fills the array: MA-S has
    // two rows, and the loop stops at Count.
    const uint64_t prefixes[OUI_BLOCK_COUNT][3] = {{0x00FFFF, 0x040000, 0xFCFFFF},
                                                   {0xA8BBCC0, 0xA8BBCCF, 0xA8BBCD0},
                                                   {0xA8BBCE000, 0xA8BBCEFFF, 0}};
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        for (size_t i = 0; i < registry.Count(static_cast<OuiBlock>(b)); ++i) {
            EXPECT_EQ(registry.PrefixAt(static_cast<OuiBlock>(b), i), prefixes[b][i]);
        }
    }
}

TEST(OuiRegistry, TakesAtMostAsManyNamesAsItCanNumber) {
    constexpr size_t NAMES_MAX = 65536;
    // Puts 0x08 in the first byte, with the local and multicast bits clear. The 65538 prefixes
    // used end at 0x0810001, so that byte does not change.
    constexpr uint64_t FIRST = 0x0800000;
    std::string csv;
    // The <= is meant: it writes 65537 different names, N0 to N65536, one more than fit. The row
    // for N65536 is the one refused.
    for (size_t i = 0; i <= NAMES_MAX; ++i) {
        csv += "MA-M," + Hex(FIRST + i, 7) + ",N" + std::to_string(i) + ",x\n";
    }
    csv += "MA-M," + Hex(FIRST + NAMES_MAX + 1, 7) + ",N0,x\n"; // a name it has: taken
    OuiRegistry registry;
    // 65536 rows with names of their own, and the last row, which needs no new name because it
    // uses N0 again. A full set of names must not stop rows that share one.
    EXPECT_EQ(registry.AddCsv(OUI_MA_M, csv.data(), csv.size()), NAMES_MAX + 1);
    EXPECT_EQ(registry.SkippedRows(), 1u);
    const struct {
        uint64_t prefix;
        const char* name;
    } cases[] = {{FIRST, "N0"},
                 {FIRST + NAMES_MAX - 1, "N65535"},
                 {FIRST + NAMES_MAX, nullptr},
                 {FIRST + NAMES_MAX + 1, "N0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        uint8_t mac[6];
        AddressOf(c.prefix, 28, mac);
        Maker maker = registry.Find(mac);
        // A null name marks the refused row, whose prefix must not be held at all.
        if (c.name == nullptr) {
            EXPECT_EQ(maker.kind, MakerKind::UNKNOWN);
        } else {
            ASSERT_EQ(maker.kind, MakerKind::NAMED);
            EXPECT_STREQ(maker.name, c.name);
        }
    }
}

// Reads text as a file: through AddFile and, for the comparison, AddCsv.
class RegistryFile : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so the temporary file is removed in either case. The path
    // is empty if the test never called Write.
    void TearDown() override {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    // To be called once in a test: path_ keeps one path, and TearDown removes only that file.
    std::string Write(const std::string& text) {
        path_ = ::testing::TempDir() + "oui_registry_test_XXXXXX";
        // mkstemp writes the real name over the six X's, so it needs the string's own writable
        // buffer, and path_ holds the final name afterwards.
        int fd = mkstemp(path_.data());
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        return path_;
    }
    std::string path_;
};

void ExpectSameTables(const OuiRegistry& expected, const OuiRegistry& actual) {
    EXPECT_EQ(actual.SkippedRows(), expected.SkippedRows());
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        auto block = static_cast<OuiBlock>(b);
        // Fatal, so that the loop below never asks the actual registry for an index it does not
        // have.
        ASSERT_EQ(actual.Count(block), expected.Count(block)) << b;
        for (size_t i = 0; i < expected.Count(block); ++i) {
            ASSERT_EQ(actual.PrefixAt(block, i), expected.PrefixAt(block, i)) << b << " " << i;
            ASSERT_STREQ(actual.NameAt(block, i), expected.NameAt(block, i)) << b << " " << i;
        }
    }
}

TEST_F(RegistryFile, RowsCutByTheReadBufferAreReadWhole) {
    // Far more than one buffer's worth, rows of every length and form, so that the
    // buffer's end falls inside names, quotes, CRLFs and line breaks in quotes; a row
    // longer than the buffer itself; a byte-order mark and header first.
    std::string csv = "\xEF\xBB\xBFRegistry,Assignment,Organization Name,Organization Address\r\n";
    // The prefix is the row number, so the rows written with it have ascending, distinct prefixes.
    // The lengths vary with periods of 60, 97 and 131, which keeps moving the place where a buffer
    // ends within a row.
    for (size_t i = 0; csv.size() < (size_t{600} << 10); ++i) {
        std::string name = VocabularyName(i).substr(0, 1 + i % 60);
        switch (i % 4) {
        case 0:
            csv +=
                "MA-L," + Hex(i, 6) + "," + name + ",Street " + std::string(i % 97, 'a') + "\r\n";
            break;
        case 1:
            // The doubled quotes stand for single ones, so the name ends in , "q". The CRLF in the
            // address is inside quotes and must not end the row.
            csv += "MA-L," + Hex(i, 6) + ",\"" + name + ", \"\"q\"\"\",\"Line\r\nBreak\"\r\n";
            break;
        case 2:
            // Up to 130 commas in quotes, all one field, and a bare LF as the line end.
            csv += "MA-L," + Hex(i, 6) + "," + name + ",\"" + std::string(i % 131, ',') + "\"\n";
            break;
        default:
            csv += "MA-L,BAD" + std::to_string(i) + "," + name + ",x\r\n";
        }
        if (i == 5000) {
            csv += "MA-L,A8CDEF,Long Address,\"" + std::string(size_t{150} << 10, 'z') + "\"\r\n";
        }
    }
    csv += "MA-L,FCFFFF,No Line End,x";
    OuiRegistry whole;
    whole.AddCsv(OUI_MA_L, csv.data(), csv.size());
    // Guards against an empty success: without many rows both taken and skipped, two nearly empty
    // tables would compare equal and prove little.
    ASSERT_GT(whole.Count(OUI_MA_L), 4000u);
    ASSERT_GT(whole.SkippedRows(), 1000u);
    OuiRegistry read;
    ASSERT_TRUE(read.AddFile(OUI_MA_L, Write(csv).c_str()));
    // The text handed over whole is the reference, since no buffer's end can cut a row there.
    ExpectSameTables(whole, read);
    const uint8_t longRow[6] = {0xA8, 0xCD, 0xEF, 0, 0, 0};
    EXPECT_STREQ(read.Find(longRow).name, "Long Address");
}

TEST(OuiRegistry, NamesStayWhereTheyWereHandedOutFromAnyThread) {
    std::string csv;
    constexpr size_t NAMES = 4000;
    for (size_t i = 0; i < NAMES; ++i) {
        // The prefixes 000000 to 000F9F ascend with i, so row i is also entry i of the sorted
        // table, which the NameAt check at the end relies on.
        csv += "MA-L," + Hex(i, 6) + "," + VocabularyName(i) + ",x\n";
    }
    OuiRegistry registry;
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, csv.data(), csv.size()), NAMES);
    const uint8_t firstMac[6] = {0, 0, 0, 0, 0, 0};
    // Held across all the later lookups and read again once the threads are done. It would show a
    // name's storage being moved or reused.
    const char* first = registry.Find(firstMac).name;
    ASSERT_STREQ(first, VocabularyName(0).c_str());
    // Every name looked up from four threads at once, each in its own order.
    std::vector<std::vector<const char*>> seen(4, std::vector<const char*>(NAMES));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        // Each thread writes only its own row of seen, which has its full size from the start, so
        // no lock is needed and the registry is all they share.
        threads.emplace_back([&registry, &seen, t] {
            for (size_t k = 0; k < NAMES; ++k) {
                // Threads 0 and 2 go up and 1 and 3 go down, so first lookups of a name come from
                // both directions.
                size_t i = t % 2 == 0 ? k : NAMES - 1 - k;
                const uint8_t mac[6] = {
                    0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 1, 2, 3};
                seen[t][i] = registry.Find(mac).name;
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must have ended before seen is read, and before it and the registry go out
        // of scope.
        thread.join();
    }
    EXPECT_STREQ(first, VocabularyName(0).c_str());
    for (size_t i = 0; i < NAMES; ++i) {
        ASSERT_STREQ(seen[0][i], VocabularyName(i).c_str()) << i;
        for (size_t t = 1; t < seen.size(); ++t) {
            // Pointers again: every thread must have been given the very same copy, even when
            // several asked for a name at once.
            ASSERT_EQ(seen[t][i], seen[0][i]) << i;
        }
        ASSERT_EQ(registry.NameAt(OUI_MA_L, i), seen[0][i]) << i;
    }
}

std::string ReadWhole(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string, not an error.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The system's registry, its three files read and coded at once, is the same table as
// the files read one by one through AddFile and as their whole text through AddCsv.
TEST(OuiRegistry, TheSystemsRegistryIsItsFilesRowByRow) {
    const OuiRegistry& system = SystemOuiRegistry();
    if (system.Count(OUI_MA_L) == 0) {
        GTEST_SKIP() << "ieee-data is not installed";
    }
    // Indexed by the OuiBlock value, so the order must stay MA-L, MA-M, MA-S.
    static const char* const FILES[OUI_BLOCK_COUNT] = {"oui.csv", "mam.csv", "oui36.csv"};
    OuiRegistry byFile;
    OuiRegistry byText;
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        std::string path = std::string("/var/lib/ieee-data/") + FILES[b];
        // The copy under /var/lib is preferred to the packaged one, file by file. The comparison
        // with the system's registry holds only while both sides choose the same files.
        if (access(path.c_str(), R_OK) != 0) {
            path = std::string("/usr/share/ieee-data/") + FILES[b];
        }
        ASSERT_TRUE(byFile.AddFile(static_cast<OuiBlock>(b), path.c_str())) << path;
        std::string text = ReadWhole(path);
        byText.AddCsv(static_cast<OuiBlock>(b), text.data(), text.size());
    }
    // byText is the reference in both comparisons, so if both pass, the other two registries also
    // equal each other.
    ExpectSameTables(byText, byFile);
    ExpectSameTables(byText, system);
}

} // namespace
