// The maker registry on a small fixture in ieee-data's layout (fixtures/ieee-data: CRLF
// rows, quoted fields with commas, doubled quotes and a line break, names beyond ASCII,
// a prefix given twice, bad rows among good ones), on rows of its own, and on the
// system's ieee-data where it is installed.
#include "model/oui_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

std::string FixturePath(const char* file) {
    const char* source = std::getenv("TAVNIK_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/model/fixtures/ieee-data/" +
           file;
}

class FixtureRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(registry.AddFile(OUI_MA_L, FixturePath("oui.csv").c_str()));
        ASSERT_TRUE(registry.AddFile(OUI_MA_M, FixturePath("mam.csv").c_str()));
        ASSERT_TRUE(registry.AddFile(OUI_MA_S, FixturePath("oui36.csv").c_str()));
    }
    OuiRegistry registry;
};

struct FindCase {
    const char* name;
    uint8_t mac[6];
    MakerKind kind;
    const char* maker; // NAMED only
};

void ExpectFinds(const OuiRegistry& registry, const FindCase& c) {
    SCOPED_TRACE(c.name);
    Maker maker = registry.Find(c.mac);
    EXPECT_EQ(maker.kind, c.kind);
    if (c.kind == MakerKind::NAMED) {
        ASSERT_NE(maker.name, nullptr);
        EXPECT_STREQ(maker.name, c.maker);
    } else {
        EXPECT_EQ(maker.name, nullptr);
    }
}

TEST_F(FixtureRegistry, NamesTheMakerOfTheLongestPrefixThatHoldsTheAddress) {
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
    EXPECT_EQ(registry.SkippedRows(), 5u);
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        auto block = static_cast<OuiBlock>(b);
        for (size_t i = 1; i < registry.Count(block); ++i) {
            EXPECT_LT(registry.PrefixAt(block, i - 1), registry.PrefixAt(block, i));
        }
    }
    // "Registration Block" is the name of two rows and is stored once.
    const uint8_t first[6] = {0xB0, 0xC5, 0xCA, 0x00, 0x00, 0x00};
    const uint8_t second[6] = {0x70, 0xB3, 0xD5, 0x00, 0x00, 0x00};
    EXPECT_EQ(registry.Find(first).name, registry.Find(second).name);
}

TEST(OuiRegistry, TakesOrSkipsEachRowOnItsOwn) {
    static const char CONTROL_NAME[] = "MA-L,001122,\x01\x00\x7F,x\r\n";
    struct Case {
        const char* name;
        OuiBlock block;
        std::string csv;
        size_t taken;
        size_t skipped;
    };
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
        OuiRegistry registry;
        EXPECT_EQ(registry.AddCsv(c.block, c.csv.data(), c.csv.size()), c.taken);
        EXPECT_EQ(registry.Count(c.block), c.taken);
        EXPECT_EQ(registry.SkippedRows(), c.skipped);
    }
}

TEST(OuiRegistry, NamesAreCleanTextOfBoundedLength) {
    OuiRegistry registry;
    std::string longName(MAKER_NAME_MAX + 40, 'n');
    std::string csv = "MA-L,001122,A\rB,x\r\n"
                      "MA-L,001123," +
                      longName +
                      ",x\r\n"
                      "MA-L,001124,\xC3\x28 broken UTF-8,x\r\n"
                      "MA-L,001125,cut UTF-8 \xE2\x82,x\r\n";
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, csv.data(), csv.size()), 4u);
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
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, FIRST, sizeof FIRST - 1), 2u);
    ASSERT_EQ(registry.AddCsv(OUI_MA_L, SECOND, sizeof SECOND - 1), 1u);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x00, 0x00, 0x01};
    EXPECT_STREQ(registry.Find(mac).name, "Earlier");
    const uint8_t added[6] = {0x00, 0x11, 0x24, 0x00, 0x00, 0x01};
    EXPECT_STREQ(registry.Find(added).name, "New");
    EXPECT_EQ(registry.Count(OUI_MA_L), 3u);
    EXPECT_EQ(registry.SkippedRows(), 0u);
}

TEST(OuiRegistry, AFileThatCannotBeReadLeavesItsRegistryEmpty) {
    OuiRegistry registry;
    EXPECT_FALSE(registry.AddFile(OUI_MA_L, FixturePath("no-such-file.csv").c_str()));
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
    if (registry.Count(OUI_MA_L) == 0) {
        GTEST_SKIP() << "ieee-data is not installed";
    }
    EXPECT_EQ(registry.SkippedRows(), 0u);
    EXPECT_GT(registry.Count(OUI_MA_M), 0u);
    EXPECT_GT(registry.Count(OUI_MA_S), 0u);
    EXPECT_EQ(&registry, &SystemOuiRegistry());
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        auto block = static_cast<OuiBlock>(b);
        for (size_t i = 0; i < registry.Count(block); ++i) {
            std::string name = registry.NameAt(block, i);
            ASSERT_FALSE(name.empty());
            ASSERT_LE(name.size(), MAKER_NAME_MAX);
            for (char c : name) {
                ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << name;
            }
        }
    }
}

} // namespace
