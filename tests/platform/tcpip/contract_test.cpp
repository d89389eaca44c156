// The contract of the socket library, one table of cases for both back ends.
//
// Each case gives the table before, one call (a dump into a buffer of some length, a
// set, a delete, or the model's Change, which deletes and sets), what the call
// returns, and the table after, read back through the dump. Requests name their
// interface by the key a dump entry carries, or leave it to the stack with 0. The
// Linux back end on the real kernel is the contract; where the kernel decides nothing,
// the cases say what both back ends do:
//   - a dump into fewer than 44 bytes is EINVAL and writes nothing;
//   - a dump writes whole entries, then one zero entry where a whole one still fits,
//     so an empty table gives one zero entry; nothing else of the buffer is written;
//   - a dump returns how many entries the table holds, also those that did not fit,
//     and that count, not any address, says where the written entries end;
//   - every entry is written and counted, one at 0.0.0.0 too, so that it can be deleted.
#include "tests/platform/tcpip/contract.h"

#include "model/arp_request.h"
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace contract {

void PrintTo(const Row& row, std::ostream* out) {
    char text[96];
    std::snprintf(text, sizeof text, "%s on %s, %02x:%02x:%02x:%02x:%02x:%02x, flags 0x%02x",
                  row.address.c_str(), row.device.c_str(), row.mac[0], row.mac[1], row.mac[2],
                  row.mac[3], row.mac[4], row.mac[5], row.flags);
    *out << text;
}

} // namespace contract

namespace {

using contract::Mac;
using contract::Row;
using Table = std::vector<Row>;

constexpr int ENTRY = tcpip::ARP_TABLE_ENTRY_LENGTH;
constexpr int REQUEST = tcpip::ARP_REQUEST_LENGTH;
constexpr uint8_t GUARD = 0xA5; // bytes a dump must not touch

// The kinds of entry, by the flags the dump gives them.
constexpr uint8_t PERMANENT = tcpip::ATF_COM | tcpip::ATF_PERM;
constexpr uint8_t DYNAMIC = tcpip::ATF_COM;
constexpr uint8_t INCOMPLETE = 0;
constexpr uint8_t PROXY = tcpip::ATF_PUBL | tcpip::ATF_PERM;

constexpr Mac MAC_A = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x01};
constexpr Mac MAC_B = {0x02, 0x00, 0x00, 0x00, 0x0b, 0x02};
constexpr Mac MAC_C = {0x02, 0x00, 0x00, 0x00, 0x0c, 0x03};
constexpr Mac NO_MAC = {};

// Where a request's interface key comes from.
enum class Key {
    None,     // 0, as a request typed into the form carries
    Device,   // the key of the request's device
    Unused,   // a key that names no interface
    NoDevice, // the key of a proxy entry of no interface
};

struct Request {
    const char* address;
    Mac mac;
    uint32_t flags;
    Key key = Key::None;
    const char* device = "";
};

std::vector<uint8_t> BytesOf(const Request& r) {
    std::vector<uint8_t> bytes(REQUEST, 0);
    bytes[1] = tcpip::AF_INET;
    uint32_t address = tcpip::inet_addr(r.address);
    std::memcpy(&bytes[4], &address, sizeof address);
    uint32_t key = r.key == Key::Device     ? contract::KeyOf(r.device)
                   : r.key == Key::Unused   ? contract::UnusedKey()
                   : r.key == Key::NoDevice ? tcpip::ARP_KEY_NO_INTERFACE
                                            : 0;
    std::memcpy(&bytes[8], &key, sizeof key);
    std::memcpy(&bytes[18], r.mac.data(), r.mac.size());
    std::memcpy(&bytes[32], &r.flags, sizeof r.flags);
    return bytes;
}

Row RowOf(const uint8_t* entry) {
    uint32_t address;
    uint32_t key;
    std::memcpy(&address, entry, sizeof address);
    std::memcpy(&key, entry + 4, sizeof key);
    Row row{tcpip::inet_ntoa({address}), contract::DeviceOf(key), {}, entry[15]};
    std::memcpy(row.mac.data(), entry + 8, row.mac.size());
    return row;
}

// Bytes 16-43 of a dump entry.
tcpip::arp_entry_info InfoOf(const uint8_t* entry) {
    tcpip::arp_entry_info info;
    std::memcpy(&info, entry + tcpip::ARP_ENTRY_INFO_OFFSET, sizeof info);
    return info;
}

std::string NameIn(const tcpip::arp_entry_info& info) {
    return {info.interfaceName, strnlen(info.interfaceName, sizeof info.interfaceName)};
}

struct Dumped {
    int result;
    int error;
    std::vector<uint8_t> bytes; // the length handed over, then a guard band
};

// One dump as the program makes it: socket, extended control call, close.
Dumped Query(int length) {
    Dumped dump{0, 0,
                std::vector<uint8_t>(static_cast<size_t>(std::max(length, 0) + 2 * ENTRY), GUARD)};
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    EXPECT_GE(s, 0) << "socket: errno " << tcpip::sock_errno();
    dump.result = tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, dump.bytes.data(), length);
    dump.error = dump.result < 0 ? tcpip::sock_errno() : 0;
    EXPECT_EQ(tcpip::soclose(s), 0);
    return dump;
}

Table Sorted(Table rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The whole table, as a full dump gives it (as many entries as it counts), in a fixed
// order.
Table ReadTable() {
    Dumped dump = Query(tcpip::ARP_TABLE_LENGTH);
    EXPECT_GE(dump.result, 0) << "errno " << dump.error;
    EXPECT_LE(dump.result, tcpip::ARP_TABLE_MAX_ENTRIES) << "a table the cases never make";
    Table rows;
    for (int i = 0; i < std::min(dump.result, tcpip::ARP_TABLE_MAX_ENTRIES); ++i) {
        rows.push_back(RowOf(dump.bytes.data() + static_cast<size_t>(i) * ENTRY));
    }
    return Sorted(rows);
}

// The result of one call: 0, or the errno value of its failure.
int Issue(uint32_t code, const Request& request) {
    std::vector<uint8_t> bytes = BytesOf(request);
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    EXPECT_GE(s, 0) << "socket: errno " << tcpip::sock_errno();
    int result = tcpip::ioctl(s, code, bytes.data(), REQUEST);
    int error = tcpip::sock_errno();
    EXPECT_EQ(tcpip::soclose(s), 0);
    if (result == 0) {
        return 0;
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(error, 0) << "a failure must leave an errno value";
    return error;
}

// Fills the table and checks that it holds what the case starts from, so that a case
// never passes on a table it did not have.
void Prepare(const Table& before) {
    contract::SetUpStack();
    for (const Row& row : before) {
        contract::AddRow(row);
    }
    ASSERT_EQ(ReadTable(), Sorted(before)) << "the table the case starts from";
}

class StackContract : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!contract::Available(&why)) {
            GTEST_SKIP() << why;
        }
    }
    void TearDown() override {
        contract::WithoutPrivilege(false);
        contract::TearDownStack();
    }
};

// ---- The dump ----------------------------------------------------------------------

struct DumpCase {
    const char* name;
    Table before;
    int length;
    int error;      // 0, or the errno value of the refusal
    size_t entries; // whole entries written
    bool terminator;
};
void PrintTo(const DumpCase& c, std::ostream* out) {
    *out << c.name;
}

// Three entries of three kinds on both interfaces.
const Table THREE = {
    {"192.0.2.10", "veth0", MAC_A, PERMANENT},
    {"198.51.100.11", "veth2", MAC_B, DYNAMIC},
    {"198.51.100.20", "veth2", NO_MAC, PROXY},
};

// One address everywhere: a neighbour and a proxy entry on each interface.
const Table ONE_ADDRESS_TWICE = {
    {"10.9.9.9", "veth0", MAC_A, PERMANENT},
    {"10.9.9.9", "veth2", MAC_B, DYNAMIC},
    {"10.9.9.9", "veth0", NO_MAC, PROXY},
    {"10.9.9.9", "veth2", NO_MAC, PROXY},
};

// An address whose bytes, 00 E0 06 00, read as the buffer's length (0x6E000): alone,
// and among others (in the middle on the simulated stack, wherever the kernel's hash
// puts it on Linux). The dump counts it and writes it as any entry.
const Table LOOKALIKE_ALONE = {
    {"0.224.6.0", "veth0", MAC_C, PERMANENT},
};
const Table LOOKALIKE_AMONG_OTHERS = {
    {"192.0.2.10", "veth0", MAC_A, PERMANENT}, {"198.51.100.11", "veth2", MAC_B, DYNAMIC},
    {"0.224.6.0", "veth0", MAC_C, PERMANENT},  {"192.0.2.12", "veth0", MAC_B, DYNAMIC},
    {"198.51.100.20", "veth2", NO_MAC, PROXY},
};

// One address as a permanent entry on each interface.
const Table TWO_NEIGHBOURS = {
    {"10.9.9.9", "veth0", MAC_A, PERMANENT},
    {"10.9.9.9", "veth2", MAC_B, PERMANENT},
};

const DumpCase DUMP_CASES[] = {
    {"EmptyTableGivesOneZeroEntry", {}, 3 * ENTRY, 0, 0, true},
    {"EmptyTableIntoOneEntry", {}, ENTRY, 0, 0, true},
    {"EmptyTableInto20Bytes", {}, 20, EINVAL, 0, false},
    {"Into20Bytes", THREE, 20, EINVAL, 0, false},
    {"IntoOneByteLessThanAnEntry", THREE, ENTRY - 1, EINVAL, 0, false},
    {"IntoNoBytes", THREE, 0, EINVAL, 0, false},
    {"IntoANegativeLength", THREE, -1, EINVAL, 0, false},
    {"IntoOneEntry", THREE, ENTRY, 0, 1, false},
    {"IntoTwoEntriesAndAPart", THREE, 2 * ENTRY + 43, 0, 2, false},
    {"IntoExactlyTheTable", THREE, 3 * ENTRY, 0, 3, false},
    {"IntoOneEntryMore", THREE, 4 * ENTRY, 0, 3, true},
    {"IntoTheFullBuffer", THREE, tcpip::ARP_TABLE_LENGTH, 0, 3, true},
    {"OneAddressOnTwoInterfacesTwice", ONE_ADDRESS_TWICE, tcpip::ARP_TABLE_LENGTH, 0, 4, true},
    {"LengthLookalikeAlone", LOOKALIKE_ALONE, tcpip::ARP_TABLE_LENGTH, 0, 1, true},
    {"LengthLookalikeAmongOthers", LOOKALIKE_AMONG_OTHERS, tcpip::ARP_TABLE_LENGTH, 0, 5, true},
    {"LengthLookalikeIntoOneEntry", LOOKALIKE_ALONE, ENTRY, 0, 1, false},
};

class Dump : public StackContract, public testing::WithParamInterface<DumpCase> {};

TEST_P(Dump, WritesWholeEntriesOfTheTableAndNothingElse) {
    const DumpCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.before));
    Dumped dump = Query(c.length);
    ASSERT_EQ(dump.result, c.error == 0 ? static_cast<int>(c.before.size()) : -1);
    ASSERT_EQ(dump.error, c.error);

    Table written;
    for (size_t i = 0; i < c.entries; ++i) {
        const uint8_t* entry = dump.bytes.data() + i * ENTRY;
        written.push_back(RowOf(entry));
        tcpip::arp_entry_info info = InfoOf(entry);
        EXPECT_EQ(NameIn(info), written.back().device) << "entry " << i;
        EXPECT_EQ(info.reserved, 0) << "entry " << i;
    }
    // Which entries fit is the stack's order; they are entries of the table, each once.
    Table rest = Sorted(c.before);
    for (const Row& row : written) {
        auto it = std::find(rest.begin(), rest.end(), row);
        ASSERT_NE(it, rest.end()) << testing::PrintToString(row) << " is not in the table";
        rest.erase(it);
    }
    size_t end = c.entries * ENTRY;
    if (c.terminator) {
        for (size_t b = end; b < end + ENTRY; ++b) {
            ASSERT_EQ(dump.bytes[b], 0) << "zero entry byte " << b - end;
        }
        end += ENTRY;
    }
    for (size_t b = end; b < dump.bytes.size(); ++b) {
        ASSERT_EQ(dump.bytes[b], GUARD) << "byte " << b << " written";
    }
    EXPECT_EQ(ReadTable(), Sorted(c.before));
}

INSTANTIATE_TEST_SUITE_P(Cases, Dump, testing::ValuesIn(DUMP_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// An entry at 0.0.0.0 is listed like any other, and so is every entry behind it.
TEST_F(StackContract, DumpListsAnEntryAtTheZeroAddress) {
    ASSERT_NO_FATAL_FAILURE(Prepare({}));
    const Row zero = {"0.0.0.0", "veth0", MAC_C, PERMANENT};
    contract::AddRow(THREE[0]);
    contract::AddRow(zero);
    contract::AddRow(THREE[1]);
    contract::AddRow(THREE[2]);
    Dumped dump = Query(tcpip::ARP_TABLE_LENGTH);
    ASSERT_EQ(dump.result, 4);
    Table written;
    for (size_t i = 0; i < 4; ++i) {
        written.push_back(RowOf(dump.bytes.data() + i * ENTRY));
    }
    Table expected = THREE;
    expected.push_back(zero);
    EXPECT_EQ(Sorted(written), Sorted(expected));
    for (size_t b = 4 * ENTRY; b < 5 * ENTRY; ++b) {
        ASSERT_EQ(dump.bytes[b], 0) << "zero entry byte " << b - 4 * ENTRY;
    }
}

// ---- The stack's own account of an entry (bytes 16-43) -----------------------------
//
// Each kernel state a test can put an entry in, the flags beside it, a proxy entry, and
// the entries a set makes. The times: every neighbour entry was updated just now and
// has been confirmed at some time (the kernel dates a new entry's confirmation a while
// back unless it is reachable or permanent); a proxy entry has neither. The kernel
// takes a new entry out of DELAY at once, and the dump leaves NOARP entries out, as
// /proc/net/arp does: neither is a case here.

struct InfoCase {
    const char* name;
    const char* nud; // how the entry is made: a state, "proxy", or "set" (SIOCSARP)
    uint32_t setFlags;
    bool router;
    const char* device;
    uint8_t flags;     // of the dumped entry
    bool mac;          // whether it keeps its MAC address
    uint16_t state;    // ARP_STATE_*
    uint8_t neighbour; // ARP_NEIGH_* bits
    bool confirmedNow; // confirmed less than TIME_SLACK ago
};
void PrintTo(const InfoCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr uint32_t TIME_SLACK = 5; // seconds

const InfoCase INFO_CASES[] = {
    {"Permanent", "permanent", 0, false, "veth0", PERMANENT, true, tcpip::ARP_STATE_PERMANENT, 0,
     true},
    {"Reachable", "reachable", 0, false, "veth2", DYNAMIC, true, tcpip::ARP_STATE_REACHABLE, 0,
     true},
    {"Stale", "stale", 0, false, "veth0", DYNAMIC, true, tcpip::ARP_STATE_STALE, 0, false},
    {"Probe", "probe", 0, false, "veth0", DYNAMIC, true, tcpip::ARP_STATE_PROBE, 0, false},
    {"Failed", "failed", 0, false, "veth2", INCOMPLETE, false, tcpip::ARP_STATE_FAILED, 0, false},
    {"Incomplete", "incomplete", 0, false, "veth0", INCOMPLETE, false, tcpip::ARP_STATE_INCOMPLETE,
     0, false},
    {"Router", "stale", 0, true, "veth2", DYNAMIC, true, tcpip::ARP_STATE_STALE,
     tcpip::ARP_NEIGH_ROUTER, false},
    {"Proxy", "proxy", 0, false, "veth2", PROXY, false, 0, tcpip::ARP_NEIGH_PROXY, false},
    {"SetPermanent", "set", tcpip::ATF_PERM, false, "veth0", PERMANENT, true,
     tcpip::ARP_STATE_PERMANENT, 0, true},
    {"SetDynamicIsStale", "set", 0, false, "veth2", DYNAMIC, true, tcpip::ARP_STATE_STALE, 0,
     false},
    {"SetPublished", "set", tcpip::ATF_PUBL, false, "veth0", PROXY, false, 0,
     tcpip::ARP_NEIGH_PROXY, false},
};

class EntryInfo : public StackContract, public testing::WithParamInterface<InfoCase> {};

TEST_P(EntryInfo, SaysInterfaceStateFlagsAndTimes) {
    const InfoCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare({}));
    const std::string address = std::string(c.device) == "veth0" ? "192.0.2.60" : "198.51.100.60";
    const std::string nud = c.nud;
    if (nud == "proxy") {
        contract::AddRow({address, c.device, NO_MAC, PROXY});
    } else if (nud == "set") {
        ASSERT_EQ(Issue(tcpip::SIOCSARP, {address.c_str(), MAC_A, c.setFlags}), 0);
    } else {
        contract::AddNeighbour({address, c.device, MAC_A, 0}, nud, c.router);
    }

    Dumped dump = Query(tcpip::ARP_TABLE_LENGTH);
    ASSERT_EQ(dump.result, 1) << "errno " << dump.error;
    EXPECT_EQ(RowOf(dump.bytes.data()), (Row{address, c.device, c.mac ? MAC_A : NO_MAC, c.flags}));
    tcpip::arp_entry_info info = InfoOf(dump.bytes.data());
    EXPECT_EQ(NameIn(info), c.device);
    EXPECT_EQ(info.state, c.state);
    EXPECT_EQ(info.neighbourFlags & (tcpip::ARP_NEIGH_PROXY | tcpip::ARP_NEIGH_ROUTER),
              c.neighbour);
    EXPECT_EQ(info.reserved, 0);
    if ((c.neighbour & tcpip::ARP_NEIGH_PROXY) != 0) {
        EXPECT_EQ(info.confirmedAge, tcpip::ARP_AGE_UNKNOWN);
        EXPECT_EQ(info.updatedAge, tcpip::ARP_AGE_UNKNOWN);
    } else {
        EXPECT_NE(info.confirmedAge, tcpip::ARP_AGE_UNKNOWN);
        if (c.confirmedNow) {
            EXPECT_LT(info.confirmedAge, TIME_SLACK);
        }
        EXPECT_LT(info.updatedAge, TIME_SLACK);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryInfo, testing::ValuesIn(INFO_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- Set and delete ----------------------------------------------------------------

struct SetDeleteCase {
    const char* name;
    Table before;
    uint32_t code; // SIOCSARP or SIOCDARP
    Request request;
    bool privileged;
    int error;                  // 0, or the errno value of the refusal
    std::optional<Table> after; // none: as before
};
void PrintTo(const SetDeleteCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr uint32_t SET = tcpip::SIOCSARP;
constexpr uint32_t DEL = tcpip::SIOCDARP;

const SetDeleteCase SET_DELETE_CASES[] = {
    // Set on the interface that reaches the address directly.
    {"SetPermanent",
     {},
     SET,
     {"192.0.2.30", MAC_A, tcpip::ATF_PERM},
     true,
     0,
     Table{{"192.0.2.30", "veth0", MAC_A, PERMANENT}}},
    {"SetDynamic",
     {},
     SET,
     {"198.51.100.31", MAC_A, 0},
     true,
     0,
     Table{{"198.51.100.31", "veth2", MAC_A, DYNAMIC}}},
    {"SetCompletedIsDynamic",
     {},
     SET,
     {"198.51.100.31", MAC_A, tcpip::ATF_COM},
     true,
     0,
     Table{{"198.51.100.31", "veth2", MAC_A, DYNAMIC}}},
    {"SetPublishedIsAProxyEntryOnly",
     {},
     SET,
     {"192.0.2.34", MAC_A, tcpip::ATF_PUBL | tcpip::ATF_PERM},
     true,
     0,
     Table{{"192.0.2.34", "veth0", NO_MAC, PROXY}}},
    {"SetPublishedBesideANeighbour",
     {{"192.0.2.35", "veth0", MAC_A, PERMANENT}},
     SET,
     {"192.0.2.35", MAC_B, tcpip::ATF_PUBL},
     true,
     0,
     Table{{"192.0.2.35", "veth0", MAC_A, PERMANENT}, {"192.0.2.35", "veth0", NO_MAC, PROXY}}},
    {"SetReplacesTheEntry",
     {{"192.0.2.40", "veth0", MAC_A, DYNAMIC}},
     SET,
     {"192.0.2.40", MAC_B, tcpip::ATF_PERM},
     true,
     0,
     Table{{"192.0.2.40", "veth0", MAC_B, PERMANENT}}},
    {"SetCompletesAnIncompleteEntry",
     {{"192.0.2.41", "veth0", NO_MAC, INCOMPLETE}},
     SET,
     {"192.0.2.41", MAC_B, 0},
     true,
     0,
     Table{{"192.0.2.41", "veth0", MAC_B, DYNAMIC}}},
    {"SetWithNoRoute", THREE, SET, {"10.200.0.1", MAC_A, 0}, true, ENETUNREACH, std::nullopt},
    {"SetBehindAGateway", THREE, SET, {"203.0.113.9", MAC_A, 0}, true, ENETUNREACH, std::nullopt},
    {"SetWithoutPrivilege", THREE, SET, {"192.0.2.42", MAC_A, 0}, false, EPERM, std::nullopt},

    // Delete: the request's flags say which kind of entry; its MAC does not matter.
    {"DeletePermanent",
     THREE,
     DEL,
     {"192.0.2.10", NO_MAC, PERMANENT},
     true,
     0,
     Table{{"198.51.100.11", "veth2", MAC_B, DYNAMIC}, {"198.51.100.20", "veth2", NO_MAC, PROXY}}},
    {"DeleteDynamic",
     THREE,
     DEL,
     {"198.51.100.11", MAC_A, DYNAMIC},
     true,
     0,
     Table{{"192.0.2.10", "veth0", MAC_A, PERMANENT}, {"198.51.100.20", "veth2", NO_MAC, PROXY}}},
    {"DeleteIncomplete",
     {{"192.0.2.41", "veth0", NO_MAC, INCOMPLETE}},
     DEL,
     {"192.0.2.41", NO_MAC, 0},
     true,
     0,
     Table{}},
    {"DeleteProxy",
     THREE,
     DEL,
     {"198.51.100.20", NO_MAC, PROXY},
     true,
     0,
     Table{{"192.0.2.10", "veth0", MAC_A, PERMANENT}, {"198.51.100.11", "veth2", MAC_B, DYNAMIC}}},
    {"DeleteProxyLeavesTheNeighbourOfTheAddress",
     {{"192.0.2.35", "veth0", MAC_A, PERMANENT}, {"192.0.2.35", "veth0", NO_MAC, PROXY}},
     DEL,
     {"192.0.2.35", NO_MAC, PROXY},
     true,
     0,
     Table{{"192.0.2.35", "veth0", MAC_A, PERMANENT}}},
    {"DeleteNeighbourLeavesTheProxyOfTheAddress",
     {{"192.0.2.35", "veth0", MAC_A, PERMANENT}, {"192.0.2.35", "veth0", NO_MAC, PROXY}},
     DEL,
     {"192.0.2.35", NO_MAC, PERMANENT},
     true,
     0,
     Table{{"192.0.2.35", "veth0", NO_MAC, PROXY}}},
    {"DeleteAtTheZeroAddress",
     {{"0.0.0.0", "veth0", MAC_C, PERMANENT}, {"192.0.2.10", "veth0", MAC_A, PERMANENT}},
     DEL,
     // As Delete sends it: from the dump's entry, with its key.
     {"0.0.0.0", NO_MAC, PERMANENT, Key::Device, "veth0"},
     true,
     0,
     Table{{"192.0.2.10", "veth0", MAC_A, PERMANENT}}},
    {"DeleteMissing", THREE, DEL, {"192.0.2.51", NO_MAC, 0}, true, ENXIO, std::nullopt},
    {"DeleteMissingProxy", THREE, DEL, {"192.0.2.10", NO_MAC, PROXY}, true, ENXIO, std::nullopt},
    {"DeleteWithoutPrivilege",
     THREE,
     DEL,
     {"192.0.2.10", NO_MAC, PERMANENT},
     false,
     EPERM,
     std::nullopt},
    {"DeleteWithNoRoute",
     THREE,
     DEL,
     {"10.200.0.1", NO_MAC, PERMANENT},
     true,
     ENETUNREACH,
     std::nullopt},

    // A key names the interface, whichever reaches the address.
    {"SetByKeyOnAnInterfaceOffTheAddressesRoute",
     {},
     SET,
     {"192.0.2.43", MAC_A, tcpip::ATF_PERM, Key::Device, "veth2"},
     true,
     0,
     Table{{"192.0.2.43", "veth2", MAC_A, PERMANENT}}},
    {"SetByKeyChangesOnlyThatInterfacesEntry",
     TWO_NEIGHBOURS,
     SET,
     {"10.9.9.9", MAC_C, tcpip::ATF_PERM, Key::Device, "veth0"},
     true,
     0,
     Table{{"10.9.9.9", "veth0", MAC_C, PERMANENT}, {"10.9.9.9", "veth2", MAC_B, PERMANENT}}},
    {"SetProxyByKey",
     {{"192.0.2.44", "veth0", NO_MAC, PROXY}},
     SET,
     {"192.0.2.44", NO_MAC, tcpip::ATF_PUBL, Key::Device, "veth2"},
     true,
     0,
     Table{{"192.0.2.44", "veth0", NO_MAC, PROXY}, {"192.0.2.44", "veth2", NO_MAC, PROXY}}},
    {"SetWithAKeyOfNoInterface",
     THREE,
     SET,
     {"192.0.2.45", MAC_A, 0, Key::Unused},
     true,
     ENODEV,
     std::nullopt},
    {"DeleteByKeyTakesOnlyThatInterfacesEntry",
     TWO_NEIGHBOURS,
     DEL,
     {"10.9.9.9", MAC_A, PERMANENT, Key::Device, "veth2"}, // the other one's MAC: no matter
     true,
     0,
     Table{{"10.9.9.9", "veth0", MAC_A, PERMANENT}}},
    {"DeleteProxyByKey",
     ONE_ADDRESS_TWICE,
     DEL,
     {"10.9.9.9", NO_MAC, PROXY, Key::Device, "veth2"},
     true,
     0,
     Table{{"10.9.9.9", "veth0", MAC_A, PERMANENT},
           {"10.9.9.9", "veth2", MAC_B, DYNAMIC},
           {"10.9.9.9", "veth0", NO_MAC, PROXY}}},
    {"DeleteByKeyOffTheAddressesRoute",
     {{"203.0.113.50", "veth2", MAC_A, PERMANENT}},
     DEL,
     {"203.0.113.50", NO_MAC, PERMANENT, Key::Device, "veth2"},
     true,
     0,
     Table{}},
    {"DeleteByKeyOfAnotherInterface",
     {{"192.0.2.46", "veth0", MAC_A, PERMANENT}},
     DEL,
     {"192.0.2.46", NO_MAC, PERMANENT, Key::Device, "veth2"},
     true,
     ENXIO,
     std::nullopt},
    {"DeleteWithAKeyOfNoInterface",
     THREE,
     DEL,
     {"192.0.2.10", NO_MAC, PERMANENT, Key::Unused},
     true,
     ENODEV,
     std::nullopt},
};

class SetDelete : public StackContract, public testing::WithParamInterface<SetDeleteCase> {};

TEST_P(SetDelete, LeavesTheTableAsTheKernelDoes) {
    const SetDeleteCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.before));
    contract::WithoutPrivilege(!c.privileged);
    int error = Issue(c.code, c.request);
    contract::WithoutPrivilege(false);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ReadTable(), Sorted(c.after.value_or(c.before)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SetDelete, testing::ValuesIn(SET_DELETE_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- What may be set ----------------------------------------------------------------
//
// A set of an address that is no neighbour's on its interface is refused with the same
// errno and text on both back ends, as arp_may_set judges it too; keys mean what they say
// for a delete as well. Nothing of the table changes.

struct RuleCase {
    const char* name;
    uint32_t code;
    Request request;
    int error;
    const char* text;
};
void PrintTo(const RuleCase& c, std::ostream* out) {
    *out << c.name;
}

const RuleCase RULE_CASES[] = {
    {"DirectedBroadcast",
     SET,
     {"192.0.2.255", MAC_A, tcpip::ATF_PERM},
     EADDRNOTAVAIL,
     "192.0.2.255 is the broadcast address of veth0"},
    {"DirectedBroadcastByKey",
     SET,
     {"192.0.2.255", MAC_A, 0, Key::Device, "veth0"},
     EADDRNOTAVAIL,
     "192.0.2.255 is the broadcast address of veth0"},
    {"NetworkAddress",
     SET,
     {"192.0.2.0", MAC_A, tcpip::ATF_PERM},
     EADDRNOTAVAIL,
     "192.0.2.0 is the network address of veth0"},
    {"NetworkAddressPublished",
     SET,
     {"198.51.100.0", NO_MAC, tcpip::ATF_PUBL, Key::Device, "veth2"},
     EADDRNOTAVAIL,
     "198.51.100.0 is the network address of veth2"},
    {"OwnAddress",
     SET,
     {"192.0.2.1", MAC_A, tcpip::ATF_PERM},
     EADDRNOTAVAIL,
     "192.0.2.1 is an address of this host (veth0)"},
    {"OwnAddressByKey",
     SET,
     {"198.51.100.1", MAC_A, 0, Key::Device, "veth2"},
     EADDRNOTAVAIL,
     "198.51.100.1 is an address of this host (veth2)"},
    {"ZeroNetwork",
     SET,
     {"0.1.2.3", MAC_A, tcpip::ATF_PERM},
     EADDRNOTAVAIL,
     "0.1.2.3 is not a neighbour's address"},
    {"ZeroAddressByKey",
     SET,
     {"0.0.0.0", MAC_A, tcpip::ATF_PERM, Key::Device, "veth0"},
     EADDRNOTAVAIL,
     "0.0.0.0 is not a neighbour's address"},
    {"Loopback",
     SET,
     {"127.0.0.5", MAC_A, tcpip::ATF_PERM},
     EADDRNOTAVAIL,
     "127.0.0.5 is a loopback address"},
    {"Multicast",
     SET,
     {"224.0.0.5", MAC_A, tcpip::ATF_PERM},
     EADDRNOTAVAIL,
     "224.0.0.5 is a multicast address"},
    {"MulticastPublishedByKey",
     SET,
     {"239.1.2.3", NO_MAC, tcpip::ATF_PUBL, Key::Device, "veth2"},
     EADDRNOTAVAIL,
     "239.1.2.3 is a multicast address"},
    // On no interface's prefix, and no route reaches it.
    {"TopOfClassE", SET, {"255.255.255.254", MAC_A, tcpip::ATF_PERM}, ENETUNREACH, ""},
    {"NoDeviceKeyOrdinarySet",
     SET,
     {"192.0.2.7", MAC_A, tcpip::ATF_PERM, Key::NoDevice},
     EINVAL,
     "only a published entry can be without an interface"},
    {"NoDeviceKeyOrdinaryDelete",
     DEL,
     {"192.0.2.7", NO_MAC, PERMANENT, Key::NoDevice},
     EINVAL,
     "only a published entry can be without an interface"},
    {"LoopbackKeyProxySet",
     SET,
     {"192.0.2.7", NO_MAC, tcpip::ATF_PUBL, Key::Device, "lo"},
     EOPNOTSUPP,
     "no entry on the loopback interface lo"},
    {"LoopbackKeySet",
     SET,
     {"192.0.2.7", MAC_A, tcpip::ATF_PERM, Key::Device, "lo"},
     EOPNOTSUPP,
     "no entry on the loopback interface lo"},
    // A delete on any interface goes to the stack, so that a planted entry can go.
    {"LoopbackKeyDeleteGoesToTheStack",
     DEL,
     {"192.0.2.7", NO_MAC, PROXY, Key::Device, "lo"},
     ENXIO,
     ""},
};

class SetRule : public StackContract, public testing::WithParamInterface<RuleCase> {};

TEST_P(SetRule, RefusesWithTheReasonOnBothBackEnds) {
    const RuleCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(THREE));
    EXPECT_EQ(Issue(c.code, c.request), c.error);
    EXPECT_STREQ(tcpip::arp_refusal_text(), c.text);
    EXPECT_EQ(ReadTable(), Sorted(THREE));
    if (c.code == SET) {
        std::vector<uint8_t> bytes = BytesOf(c.request);
        const int mayError = c.error == ENETUNREACH ? 0 : c.error;
        EXPECT_EQ(tcpip::arp_may_set(bytes.data(), REQUEST), mayError == 0 ? 0 : -1);
        if (mayError != 0) {
            EXPECT_EQ(tcpip::sock_errno(), mayError);
        }
        EXPECT_STREQ(tcpip::arp_refusal_text(), c.text) << "arp_may_set";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetRule, testing::ValuesIn(RULE_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// What the rule refuses to set, the stack may hold all the same (planted there by other
// means): each is deleted by its key as any entry is.
TEST_F(StackContract, DeletesEveryEntryTheRuleWouldNotSet) {
    const char* const planted[] = {"192.0.2.255", "192.0.2.0", "192.0.2.1",      "0.1.2.3",
                                   "127.0.0.5",   "224.0.0.5", "255.255.255.254"};
    for (const char* address : planted) {
        SCOPED_TRACE(address);
        ASSERT_NO_FATAL_FAILURE(Prepare({{address, "veth0", MAC_A, PERMANENT}}));
        EXPECT_EQ(Issue(DEL, {address, NO_MAC, PERMANENT, Key::Device, "veth0"}), 0);
        EXPECT_STREQ(tcpip::arp_refusal_text(), "");
        EXPECT_EQ(ReadTable(), Table{});
        contract::TearDownStack();
    }
}

// 240.0.0.0/4 is an ordinary unicast range to a host that holds a prefix of it.
TEST_F(StackContract, SetsAClassEAddressOnAnInterfaceOfItsPrefix) {
    ASSERT_NO_FATAL_FAILURE(Prepare({}));
    contract::AddInterface("veth4", "240.1.0.1/24");
    EXPECT_EQ(Issue(SET, {"240.1.0.7", MAC_A, tcpip::ATF_PERM}), 0);
    EXPECT_STREQ(tcpip::arp_refusal_text(), "");
    EXPECT_EQ(ReadTable(), (Table{{"240.1.0.7", "veth4", MAC_A, PERMANENT}}));
    EXPECT_EQ(Issue(SET, {"240.1.0.255", MAC_A, tcpip::ATF_PERM}), EADDRNOTAVAIL);
    EXPECT_STREQ(tcpip::arp_refusal_text(), "240.1.0.255 is the broadcast address of veth4");
}

// ---- Change: delete the old entry, set the new one, and never lose the old one ------

struct Old {
    const char* address;
    const char* device;
    bool proxy = false;
};

struct Typed {
    const char* address;
    Mac mac;
    bool permanent;
    bool publish = false;
};

struct ChangeCase {
    const char* name;
    Table before;
    Old old;
    Typed typed;
    bool privileged;
    ChangeResult result;
    std::optional<Table> after; // none: as before
};
void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

// The snapshot entry the Change dialog would have been opened on, from a full dump.
std::optional<ArpTableEntry> EntryOf(const Old& old) {
    std::vector<ArpTableEntry> entries(tcpip::ARP_TABLE_MAX_ENTRIES);
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    int result =
        tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, entries.data(), tcpip::ARP_TABLE_LENGTH);
    tcpip::soclose(s);
    EXPECT_GE(result, 0) << "errno " << tcpip::sock_errno();
    entries.resize(static_cast<size_t>(std::clamp(result, 0, tcpip::ARP_TABLE_MAX_ENTRIES)));
    for (const ArpTableEntry& entry : entries) {
        Row row = RowOf(reinterpret_cast<const uint8_t*>(&entry));
        if (row.address == old.address && row.device == old.device &&
            ((row.flags & tcpip::ATF_PUBL) != 0) == old.proxy) {
            return entry;
        }
    }
    return std::nullopt;
}

// The request as the entry form builds it: no interface key, never ATF_COM.
ArpRequest RequestOf(const Typed& typed) {
    ArpRequest request = {};
    request.protocolAddress.family = tcpip::AF_INET;
    request.protocolAddress.address = tcpip::inet_addr(typed.address);
    std::memcpy(request.hardwareAddress.data, typed.mac.data(), typed.mac.size());
    request.flags = (typed.permanent ? tcpip::ATF_PERM : 0) | (typed.publish ? tcpip::ATF_PUBL : 0);
    return request;
}

const ChangeCase CHANGE_ARP_CASES[] = {
    {"PermanentOffItsRouteToAnUnreachableAddress",
     {{"203.0.113.50", "veth2", MAC_A, PERMANENT}},
     {"203.0.113.50", "veth2"},
     {"10.200.0.1", MAC_B, true},
     true,
     {ENETUNREACH, false, 0},
     std::nullopt},
    {"OneOfTwoInterfacesKeepingTheAddress",
     TWO_NEIGHBOURS,
     {"10.9.9.9", "veth2"},
     {"10.9.9.9", MAC_C, true},
     true,
     {0, false, 0},
     Table{{"10.9.9.9", "veth0", MAC_A, PERMANENT}, {"10.9.9.9", "veth2", MAC_C, PERMANENT}}},
    {"OneOfTwoInterfacesRefused",
     TWO_NEIGHBOURS,
     {"10.9.9.9", "veth2"},
     {"10.200.0.1", MAC_C, true},
     true,
     {ENETUNREACH, false, 0},
     std::nullopt},
    {"ProxyOnTheSecondInterfaceRefused",
     {{"192.0.2.60", "veth2", NO_MAC, PROXY}},
     {"192.0.2.60", "veth2", true},
     {"10.200.0.1", MAC_A, false, true},
     true,
     {ENETUNREACH, false, 0},
     std::nullopt},
    {"DynamicRefusedComesBackDynamic",
     {{"192.0.2.61", "veth0", MAC_A, DYNAMIC}},
     {"192.0.2.61", "veth0"},
     {"10.200.0.1", MAC_B, false},
     true,
     {ENETUNREACH, false, 0},
     std::nullopt},
    {"IncompleteRefusedLeavesNoMadeUpEntry",
     {{"192.0.2.70", "veth0", NO_MAC, INCOMPLETE}},
     {"192.0.2.70", "veth0"},
     {"10.200.0.1", MAC_B, true},
     true,
     {ENETUNREACH, true, 0},
     Table{}},
    {"IncompleteKeepingTheAddress",
     {{"192.0.2.70", "veth0", NO_MAC, INCOMPLETE}},
     {"192.0.2.70", "veth0"},
     {"192.0.2.70", MAC_B, true},
     true,
     {0, false, 0},
     Table{{"192.0.2.70", "veth0", MAC_B, PERMANENT}}},
    {"ToAnAddressBehindAGateway",
     {{"192.0.2.80", "veth0", MAC_A, PERMANENT}},
     {"192.0.2.80", "veth0"},
     {"203.0.113.9", MAC_B, true},
     true,
     {ENETUNREACH, false, 0},
     std::nullopt},
    {"WithoutPrivilege",
     {{"192.0.2.80", "veth0", MAC_A, PERMANENT}},
     {"192.0.2.80", "veth0"},
     {"192.0.2.81", MAC_B, true},
     false,
     {EPERM, false, 0},
     std::nullopt},
    {"ToAnotherAddressTakesTheInterfaceThatReachesIt",
     {{"192.0.2.90", "veth0", MAC_A, PERMANENT}},
     {"192.0.2.90", "veth0"},
     {"198.51.100.90", MAC_A, true},
     true,
     {0, false, 0},
     Table{{"198.51.100.90", "veth2", MAC_A, PERMANENT}}},
    {"KeepingTheAddressOffItsRoute",
     {{"203.0.113.50", "veth2", MAC_A, PERMANENT}},
     {"203.0.113.50", "veth2"},
     {"203.0.113.50", MAC_B, false},
     true,
     {0, false, 0},
     Table{{"203.0.113.50", "veth2", MAC_B, DYNAMIC}}},
    {"ProxyToNeighbourKeepingTheAddress",
     {{"192.0.2.62", "veth2", NO_MAC, PROXY}},
     {"192.0.2.62", "veth2", true},
     {"192.0.2.62", MAC_B, true},
     true,
     {0, false, 0},
     Table{{"192.0.2.62", "veth2", MAC_B, PERMANENT}}},
};

class ChangeArp : public StackContract, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeArp, NeverLosesTheOldEntry) {
    const ChangeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.before));
    std::optional<ArpTableEntry> old = EntryOf(c.old);
    ASSERT_TRUE(old.has_value()) << "no entry " << c.old.address << " on " << c.old.device;
    contract::WithoutPrivilege(!c.privileged);
    ChangeResult result = ChangeArpEntry(*old, RequestOf(c.typed));
    contract::WithoutPrivilege(false);
    EXPECT_EQ(result.error, c.result.error);
    EXPECT_EQ(result.oldEntryGone, c.result.oldEntryGone);
    EXPECT_EQ(result.restoreError, c.result.restoreError);
    EXPECT_EQ(ReadTable(), Sorted(c.after.value_or(c.before)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeArp, testing::ValuesIn(CHANGE_ARP_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- Following the table: the watch's announcements ---------------------------------
//
// Each case opens a watch on the stack it starts from, makes one change by the back end's
// own means (or through the library, for a set or delete), and reads what is announced
// until nothing more comes for QUIET_MS. As the kernel does: a change of an ordinary
// entry is announced (a delete may first show it FAILED; what counts is where its
// announcements leave it), a replace that changes nothing is not, proxy entries never
// are, and an interface's going announces the interface and each ordinary entry it took.
// Whatever the case, a follower that applies the announcements to the table it started
// from (and reads the table again at a loss) ends with the table a dump gives.

constexpr int QUIET_MS = 250;

// Every announcement until the watch stays quiet.
std::vector<tcpip::arp_change> ReadAnnouncements(int watch) {
    std::vector<tcpip::arp_change> all;
    constexpr int BATCH = 64;
    constexpr size_t ENOUGH = 1000000; // no case makes this many
    tcpip::arp_change batch[BATCH];
    for (;;) {
        pollfd p{watch, POLLIN, 0};
        int ready = ::poll(&p, 1, QUIET_MS);
        if (ready <= 0) {
            EXPECT_EQ(ready, 0) << "poll";
            return all;
        }
        int n = tcpip::arp_watch_read(watch, batch, BATCH);
        if (n < 0) {
            ADD_FAILURE() << "arp_watch_read: errno " << tcpip::sock_errno();
            return all;
        }
        all.insert(all.end(), batch, batch + n);
        if (all.size() > ENOUGH) {
            ADD_FAILURE() << "announcements without end";
            return all;
        }
    }
}

const char* KindName(uint32_t kind) {
    switch (kind) {
    case tcpip::ARP_CHANGE_ENTRY:
        return "entry";
    case tcpip::ARP_CHANGE_GONE:
        return "gone";
    case tcpip::ARP_CHANGE_LINK:
        return "link";
    case tcpip::ARP_CHANGE_LOST:
        return "lost";
    }
    return "unknown";
}

std::string Describe(const tcpip::arp_change& c) {
    Row row = RowOf(c.entry);
    return std::string(KindName(c.kind)) + " " + testing::PrintToString(row);
}

// What the announcements leave of one ordinary entry.
struct Outcome {
    std::string address;
    std::string device;
    bool gone;
    Mac mac = {};
    uint8_t flags = 0;
    uint16_t state = 0;
    uint8_t neighbour = 0; // ARP_NEIGH_ROUTER, as the kernel keeps it
    auto operator<=>(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* out) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "%s on %s: %s %02x:%02x:%02x:%02x:%02x:%02x flags 0x%02x state 0x%02x "
                  "neighbour 0x%02x",
                  o.address.c_str(), o.device.c_str(), o.gone ? "gone" : "entry", o.mac[0],
                  o.mac[1], o.mac[2], o.mac[3], o.mac[4], o.mac[5], o.flags, o.state, o.neighbour);
    *out << text;
}

Outcome Gone(const char* address, const char* device) {
    return {address, device, true};
}

enum class Act {
    AddNeighbour,     // row in state nud
    ReplaceNeighbour, // row in state nud, in the place of one there
    AddRow,
    DeleteRow,
    Set, // through the library: SIOCSARP of request
    Delete,
    LinkDown, // row's device
    DeleteLink,
    Flood, // FLOOD_ROUNDS replaces of FLOOD_ADDRESSES entries on row's device
};

struct WatchCase {
    const char* name;
    Table before;
    Act act;
    Row row;
    const char* nud = "";
    bool router = false;
    Request request = {};
    std::vector<Outcome> outcomes = {};  // one per entry announced, sorted
    std::vector<const char*> links = {}; // devices announced (others may be too)
    bool lost = false;                   // the first announcement is ARP_CHANGE_LOST
};
void PrintTo(const WatchCase& c, std::ostream* out) {
    *out << c.name;
}

// Far more than a socket's receive buffer (about 208 KiB, a few hundred announcements)
// or the simulated stack's 256 hold.
constexpr int FLOOD_ADDRESSES = 100;
constexpr int FLOOD_ROUNDS = 60;

std::vector<Row> FloodRows(const std::string& device) {
    std::vector<Row> rows;
    for (int round = 0; round < FLOOD_ROUNDS; ++round) {
        for (int i = 0; i < FLOOD_ADDRESSES; ++i) {
            Mac mac = MAC_A;
            mac[5] = static_cast<uint8_t>(round);
            rows.push_back({"192.0.2." + std::to_string(100 + i), device, mac, PERMANENT});
        }
    }
    return rows;
}

const Row AT_20 = {"192.0.2.20", "veth0", MAC_A, PERMANENT};
const Row AT_21 = {"192.0.2.21", "veth0", MAC_A, DYNAMIC};
const Row PROXY_22 = {"192.0.2.22", "veth0", NO_MAC, PROXY};
const Row AT_23 = {"198.51.100.23", "veth2", MAC_B, PERMANENT};
const Table ON_BOTH_LINKS = {AT_20, AT_21, PROXY_22, AT_23};

const WatchCase WATCH_CASES[] = {
    {"AddPermanent",
     {},
     Act::AddNeighbour,
     AT_20,
     "permanent",
     false,
     {},
     {{"192.0.2.20", "veth0", false, MAC_A, PERMANENT, tcpip::ARP_STATE_PERMANENT}}},
    {"AddReachable",
     {},
     Act::AddNeighbour,
     {"198.51.100.24", "veth2", MAC_B, DYNAMIC},
     "reachable",
     false,
     {},
     {{"198.51.100.24", "veth2", false, MAC_B, DYNAMIC, tcpip::ARP_STATE_REACHABLE}}},
    {"ChangeOfMac",
     {AT_20},
     Act::ReplaceNeighbour,
     {"192.0.2.20", "veth0", MAC_C, PERMANENT},
     "permanent",
     false,
     {},
     {{"192.0.2.20", "veth0", false, MAC_C, PERMANENT, tcpip::ARP_STATE_PERMANENT}}},
    {"ReplaceThatChangesNothing", {AT_20}, Act::ReplaceNeighbour, AT_20, "permanent"},
    {"ToFailed",
     {AT_21},
     Act::ReplaceNeighbour,
     AT_21,
     "failed",
     false,
     {},
     {{"192.0.2.21", "veth0", false, NO_MAC, INCOMPLETE, tcpip::ARP_STATE_FAILED}}},
    {"ToProbe",
     {AT_21},
     Act::ReplaceNeighbour,
     AT_21,
     "probe",
     false,
     {},
     {{"192.0.2.21", "veth0", false, MAC_A, DYNAMIC, tcpip::ARP_STATE_PROBE}}},
    {"StaleToReachable",
     {AT_21},
     Act::ReplaceNeighbour,
     AT_21,
     "reachable",
     false,
     {},
     {{"192.0.2.21", "veth0", false, MAC_A, DYNAMIC, tcpip::ARP_STATE_REACHABLE}}},
    {"ToRouter",
     {AT_21},
     Act::ReplaceNeighbour,
     AT_21,
     "stale",
     true,
     {},
     {{"192.0.2.21", "veth0", false, MAC_A, DYNAMIC, tcpip::ARP_STATE_STALE,
       tcpip::ARP_NEIGH_ROUTER}}},
    // A dump leaves a NOARP entry out, so to a follower it is gone.
    {"ToNoArpIsGone",
     {AT_21},
     Act::ReplaceNeighbour,
     AT_21,
     "noarp",
     false,
     {},
     {Gone("192.0.2.21", "veth0")}},
    {"DeleteOneOfTwo",
     {AT_20, AT_21},
     Act::DeleteRow,
     AT_21,
     "",
     false,
     {},
     {Gone("192.0.2.21", "veth0")}},
    {"SetThroughTheLibrary",
     {},
     Act::Set,
     {},
     "",
     false,
     {"192.0.2.25", MAC_B, tcpip::ATF_PERM},
     {{"192.0.2.25", "veth0", false, MAC_B, PERMANENT, tcpip::ARP_STATE_PERMANENT}}},
    {"SetDynamicThroughTheLibrary",
     {AT_20},
     Act::Set,
     {},
     "",
     false,
     {"192.0.2.20", MAC_A, 0},
     {{"192.0.2.20", "veth0", false, MAC_A, DYNAMIC, tcpip::ARP_STATE_STALE}}},
    {"SetThatChangesNothing",
     {AT_20},
     Act::Set,
     {},
     "",
     false,
     {"192.0.2.20", MAC_A, tcpip::ATF_PERM}},
    {"DeleteThroughTheLibrary",
     {AT_20, AT_23},
     Act::Delete,
     {},
     "",
     false,
     {"198.51.100.23", NO_MAC, PERMANENT},
     {Gone("198.51.100.23", "veth2")}},
    // Proxy entries: never a word, whoever makes or takes them.
    {"AddProxy", {AT_20}, Act::AddRow, PROXY_22},
    {"DeleteProxy", {AT_20, PROXY_22}, Act::DeleteRow, PROXY_22},
    {"SetProxyThroughTheLibrary",
     {},
     Act::Set,
     {},
     "",
     false,
     {"198.51.100.26", NO_MAC, tcpip::ATF_PUBL}},
    {"DeleteProxyThroughTheLibrary",
     {PROXY_22},
     Act::Delete,
     {},
     "",
     false,
     {"192.0.2.22", NO_MAC, PROXY}},
    // An interface's going takes its entries, each ordinary one announced, and the
    // interface is announced; the other interface's entries stay unsaid.
    {"LinkDown",
     ON_BOTH_LINKS,
     Act::LinkDown,
     {"", "veth0", NO_MAC, 0},
     "",
     false,
     {},
     {Gone("192.0.2.20", "veth0"), Gone("192.0.2.21", "veth0")},
     {"veth0"}},
    {"DeleteLink",
     ON_BOTH_LINKS,
     Act::DeleteLink,
     {"", "veth0", NO_MAC, 0},
     "",
     false,
     {},
     {Gone("192.0.2.20", "veth0"), Gone("192.0.2.21", "veth0")},
     {"veth0"}},
    {"OverrunIsALoss", {AT_23}, Act::Flood, {"", "veth0", NO_MAC, 0}, "", false, {}, {}, {}, true},
};

// The table's ordinary entries by address and device, as a follower keeps them.
using View = std::map<std::pair<std::string, std::string>, Row>;
View ViewOf(const Table& table) {
    View view;
    for (const Row& row : table) {
        if ((row.flags & tcpip::ATF_PUBL) == 0) {
            view[{row.address, row.device}] = row;
        }
    }
    return view;
}

void MakeChange(const WatchCase& c) {
    switch (c.act) {
    case Act::AddNeighbour:
        contract::AddNeighbour(c.row, c.nud, c.router);
        break;
    case Act::ReplaceNeighbour:
        contract::ReplaceNeighbour(c.row, c.nud, c.router);
        break;
    case Act::AddRow:
        contract::AddRow(c.row);
        break;
    case Act::DeleteRow:
        contract::DeleteRow(c.row);
        break;
    case Act::Set:
        EXPECT_EQ(Issue(SET, c.request), 0);
        break;
    case Act::Delete:
        EXPECT_EQ(Issue(DEL, c.request), 0);
        break;
    case Act::LinkDown:
        contract::SetLinkUp(c.row.device, false);
        break;
    case Act::DeleteLink:
        contract::DeleteInterface(c.row.device);
        break;
    case Act::Flood:
        contract::ReplaceRows(FloodRows(c.row.device));
        break;
    }
}

class Watch : public StackContract, public testing::WithParamInterface<WatchCase> {};

TEST_P(Watch, AnnouncesWhatTheKernelAnnounces) {
    const WatchCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.before));
    // Keys are taken before the change, which may take an interface away.
    std::map<uint32_t, std::string> linkKeys;
    for (const char* device : c.links) {
        linkKeys[contract::KeyOf(device)] = device;
    }
    std::map<uint32_t, std::string> devices;
    for (const char* device : {"veth0", "veth2"}) {
        devices[contract::KeyOf(device)] = device;
    }
    int watch = tcpip::arp_watch_open();
    ASSERT_GE(watch, 0) << "errno " << tcpip::sock_errno();
    ASSERT_NO_FATAL_FAILURE(MakeChange(c));
    std::vector<tcpip::arp_change> changes = ReadAnnouncements(watch);

    View view = ViewOf(Sorted(c.before));
    std::map<std::pair<std::string, std::string>, Outcome> outcomes;
    std::set<std::string> linked;
    for (size_t i = 0; i < changes.size(); ++i) {
        const tcpip::arp_change& change = changes[i];
        SCOPED_TRACE("announcement " + std::to_string(i) + ": " + Describe(change));
        uint32_t key;
        std::memcpy(&key, change.entry + tcpip::ARP_ENTRY_KEY_OFFSET, sizeof key);
        std::string device = devices.count(key) != 0 ? devices[key] : contract::DeviceOf(key);
        Row row = RowOf(change.entry);
        row.device = device;
        auto restZero = [&](size_t from) {
            return std::all_of(change.entry + from, change.entry + ENTRY,
                               [](uint8_t b) { return b == 0; });
        };
        switch (change.kind) {
        case tcpip::ARP_CHANGE_ENTRY: {
            tcpip::arp_entry_info info = InfoOf(change.entry);
            EXPECT_EQ(row.flags & tcpip::ATF_PUBL, 0) << "a proxy entry announced";
            EXPECT_EQ(NameIn(info), device);
            EXPECT_NE(change.usedAge, tcpip::ARP_AGE_UNKNOWN);
            outcomes[{row.address, device}] = {
                row.address,
                device,
                false,
                row.mac,
                row.flags,
                info.state,
                static_cast<uint8_t>(info.neighbourFlags & tcpip::ARP_NEIGH_ROUTER)};
            view[{row.address, device}] = row;
            break;
        }
        case tcpip::ARP_CHANGE_GONE:
            EXPECT_TRUE(restZero(8));
            EXPECT_EQ(change.usedAge, tcpip::ARP_AGE_UNKNOWN);
            outcomes[{row.address, device}] = Gone(row.address.c_str(), device.c_str());
            view.erase({row.address, device});
            break;
        case tcpip::ARP_CHANGE_LINK:
            EXPECT_TRUE(
                std::all_of(change.entry, change.entry + 4, [](uint8_t b) { return b == 0; }));
            EXPECT_TRUE(restZero(8));
            if (linkKeys.count(key) != 0) {
                linked.insert(linkKeys[key]);
            }
            break;
        case tcpip::ARP_CHANGE_LOST:
            EXPECT_TRUE(c.lost) << "a loss where none was to be";
            EXPECT_EQ(i, 0u) << "a loss comes first: what came before it is dropped";
            view = ViewOf(ReadTable());
            outcomes.clear();
            break;
        default:
            ADD_FAILURE() << "kind " << change.kind;
        }
    }

    if (c.lost) {
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes[0].kind, tcpip::ARP_CHANGE_LOST);
    } else {
        std::vector<Outcome> seen;
        for (const auto& [where, outcome] : outcomes) {
            seen.push_back(outcome);
        }
        std::vector<Outcome> expected = c.outcomes;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
        std::set<std::string> links(c.links.begin(), c.links.end());
        EXPECT_EQ(linked, links) << "interfaces announced";
    }
    // What the follower holds is what the table holds.
    EXPECT_EQ(view, ViewOf(ReadTable()));

    // Each entry announced reads alone as announced, and one gone is not held.
    for (const Outcome& o : c.outcomes) {
        SCOPED_TRACE(testing::PrintToString(o));
        uint8_t entry[ENTRY] = {};
        uint32_t usedAge = 0;
        int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
        uint32_t key = 0;
        for (const auto& [k, device] : devices) {
            key = device == o.device ? k : key;
        }
        int held = tcpip::arp_entry_query(s, tcpip::inet_addr(o.address.c_str()), key, false, entry,
                                          &usedAge);
        int error = tcpip::sock_errno();
        tcpip::soclose(s);
        if (c.act == Act::DeleteLink) {
            EXPECT_EQ(held, -1);
            EXPECT_EQ(error, ENODEV) << "the key names no interface now";
        } else if (o.gone) {
            EXPECT_EQ(held, 0) << "errno " << error;
        } else {
            ASSERT_EQ(held, 1) << "errno " << error;
            Row row = RowOf(entry);
            EXPECT_EQ(
                (Outcome{
                    row.address, row.device, false, row.mac, row.flags, InfoOf(entry).state,
                    static_cast<uint8_t>(InfoOf(entry).neighbourFlags & tcpip::ARP_NEIGH_ROUTER)}),
                o);
            EXPECT_LT(usedAge, TIME_SLACK);
        }
    }

    if (c.lost) {
        // The watch goes on after a loss.
        ASSERT_EQ(Issue(SET, {"192.0.2.26", MAC_C, tcpip::ATF_PERM}), 0);
        std::vector<tcpip::arp_change> after = ReadAnnouncements(watch);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].kind, tcpip::ARP_CHANGE_ENTRY);
        EXPECT_EQ(RowOf(after[0].entry), (Row{"192.0.2.26", "veth0", MAC_C, PERMANENT}));
    }
    EXPECT_EQ(tcpip::arp_watch_close(watch), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Watch, testing::ValuesIn(WATCH_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The proxy entries, which no announcement tells of, are read whole (and an interface's
// going takes those on it); the dump's used ages are uncapped where the back end can
// make one large, and unknown for proxy entries.
TEST_F(StackContract, TableQueryGivesProxyEntriesAloneAndUsedAges) {
    ASSERT_NO_FATAL_FAILURE(Prepare(ON_BOTH_LINKS));
    contract::AddRow({"198.51.100.27", "veth2", NO_MAC, PROXY});
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    ASSERT_GE(s, 0);
    auto query = [&](uint32_t what, std::vector<uint32_t>* ages) {
        std::vector<uint8_t> buffer(16 * ENTRY, GUARD);
        ages->assign(16, 0x5A5A5A5A);
        int n = tcpip::arp_table_query(s, what, buffer.data(), static_cast<int>(buffer.size()),
                                       ages->data());
        EXPECT_GE(n, 0) << "errno " << tcpip::sock_errno();
        Table rows;
        for (int i = 0; i < std::clamp(n, 0, 16); ++i) {
            rows.push_back(RowOf(buffer.data() + static_cast<size_t>(i) * ENTRY));
        }
        return rows;
    };
    std::vector<uint32_t> ages;
    Table proxies = query(tcpip::ARP_QUERY_PROXIES, &ages);
    EXPECT_EQ(Sorted(proxies), Sorted({PROXY_22, {"198.51.100.27", "veth2", NO_MAC, PROXY}}));
    for (size_t i = 0; i < proxies.size(); ++i) {
        EXPECT_EQ(ages[i], tcpip::ARP_AGE_UNKNOWN) << "proxy " << i;
    }
    EXPECT_EQ(ages[proxies.size()], 0x5A5A5A5Au) << "an age written past the entries";
    Table all = query(tcpip::ARP_QUERY_ALL, &ages);
    EXPECT_EQ(Sorted(all), ReadTable());
    for (size_t i = 0; i < all.size(); ++i) {
        bool proxy = (all[i].flags & tcpip::ATF_PUBL) != 0;
        EXPECT_EQ(ages[i] == tcpip::ARP_AGE_UNKNOWN, proxy) << "entry " << i;
        if (!proxy) {
            EXPECT_LT(ages[i], TIME_SLACK) << "entry " << i;
        }
    }
    std::vector<uint8_t> buffer(ENTRY);
    EXPECT_EQ(tcpip::arp_table_query(s, 2, buffer.data(), ENTRY, nullptr), -1);
    EXPECT_EQ(tcpip::sock_errno(), EINVAL);

    // Each proxy entry reads alone, by its own kind; the neighbour of another address not.
    uint8_t entry[ENTRY];
    uint32_t usedAge = 0;
    EXPECT_EQ(tcpip::arp_entry_query(s, tcpip::inet_addr("192.0.2.22"), contract::KeyOf("veth0"),
                                     true, entry, &usedAge),
              1);
    EXPECT_EQ(RowOf(entry), PROXY_22);
    EXPECT_EQ(usedAge, tcpip::ARP_AGE_UNKNOWN);
    EXPECT_EQ(tcpip::arp_entry_query(s, tcpip::inet_addr("192.0.2.22"), contract::KeyOf("veth0"),
                                     false, entry, nullptr),
              0);
    EXPECT_EQ(tcpip::arp_entry_query(s, tcpip::inet_addr("192.0.2.20"), contract::UnusedKey(),
                                     false, entry, nullptr),
              -1);
    EXPECT_EQ(tcpip::sock_errno(), ENODEV);

    if (contract::SetUsedAge(AT_20, 1000)) {
        std::vector<uint8_t> dumped(16 * ENTRY);
        int n = tcpip::arp_table_query(s, tcpip::ARP_QUERY_ALL, dumped.data(),
                                       static_cast<int>(dumped.size()), ages.data());
        bool found = false;
        for (int i = 0; i < n; ++i) {
            const uint8_t* e = dumped.data() + static_cast<size_t>(i) * ENTRY;
            if (RowOf(e).address == AT_20.address) {
                found = true;
                EXPECT_EQ(ages[static_cast<size_t>(i)], 1000u);
                EXPECT_EQ(e[14], 255) << "byte 14 stops at 255";
            }
        }
        EXPECT_TRUE(found);
        ASSERT_EQ(tcpip::arp_entry_query(s, tcpip::inet_addr("192.0.2.20"),
                                         contract::KeyOf("veth0"), false, entry, &usedAge),
                  1);
        EXPECT_EQ(usedAge, 1000u);
    }

    contract::SetLinkUp("veth0", false);
    EXPECT_EQ(Sorted(query(tcpip::ARP_QUERY_PROXIES, &ages)),
              (Table{{"198.51.100.27", "veth2", NO_MAC, PROXY}}))
        << "a link that went down took its proxy entries";
    EXPECT_EQ(tcpip::soclose(s), 0);
}

// ---- Calls the library refuses ------------------------------------------------------

using Misuse = StackContract;

// Each is refused before it reaches the table, which stays as it was.
TEST_F(Misuse, RefusedWithTheErrnoOfTheFault) {
    ASSERT_NO_FATAL_FAILURE(Prepare(THREE));
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    ASSERT_GE(s, 0);
    int closed = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, 0);
    ASSERT_GE(closed, 0) << "protocol 0 is UDP too";
    ASSERT_EQ(tcpip::soclose(closed), 0);

    std::vector<uint8_t> set = BytesOf({"192.0.2.60", MAC_A, tcpip::ATF_PERM});
    std::vector<uint8_t> wrongFamily = set;
    wrongFamily[1] = 0;
    std::vector<uint8_t> buffer(tcpip::ARP_TABLE_LENGTH, GUARD);
    auto outcome = [](int result) { return result == -1 ? tcpip::sock_errno() : -result; };
    struct Case {
        const char* what;
        int error;
        int expected;
    };
    const Case cases[] = {
        {"socket of another family", outcome(tcpip::socket(1, tcpip::SOCK_DGRAM, 0)), EAFNOSUPPORT},
        {"stream socket", outcome(tcpip::socket(tcpip::AF_INET, 1, 0)), ESOCKTNOSUPPORT},
        {"TCP socket", outcome(tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, 6)),
         EPROTONOSUPPORT},
        {"short request", outcome(tcpip::ioctl(s, SET, set.data(), REQUEST - 1)), EINVAL},
        {"long request", outcome(tcpip::ioctl(s, DEL, set.data(), REQUEST + 1)), EINVAL},
        {"no length", outcome(tcpip::ioctl(s, SET, set.data(), 0)), EINVAL},
        {"dump code on the control call",
         outcome(tcpip::ioctl(s, tcpip::ARP_TABLE_QUERY, set.data(), REQUEST)), EINVAL},
        {"unknown code", outcome(tcpip::ioctl(s, 0x8024691F, set.data(), REQUEST)), EINVAL},
        {"no data", outcome(tcpip::ioctl(s, SET, nullptr, REQUEST)), EFAULT},
        {"family not 2", outcome(tcpip::ioctl(s, SET, wrongFamily.data(), REQUEST)), EAFNOSUPPORT},
        {"set code on the dump call",
         outcome(tcpip::os2_ioctl(s, SET, buffer.data(), tcpip::ARP_TABLE_LENGTH)), EINVAL},
        {"dump into no buffer",
         outcome(tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, nullptr, tcpip::ARP_TABLE_LENGTH)),
         EFAULT},
        {"set on a closed socket", outcome(tcpip::ioctl(closed, SET, set.data(), REQUEST)), EBADF},
        {"dump on a closed socket",
         outcome(tcpip::os2_ioctl(closed, tcpip::ARP_TABLE_QUERY, buffer.data(),
                                  tcpip::ARP_TABLE_LENGTH)),
         EBADF},
        {"second close", outcome(tcpip::soclose(closed)), EBADF},
        {"set on no descriptor", outcome(tcpip::ioctl(-1, SET, set.data(), REQUEST)), EBADF},
        {"close of no descriptor", outcome(tcpip::soclose(-1)), EBADF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, c.expected) << c.what;
    }
    EXPECT_EQ(tcpip::soclose(s), 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), GUARD), tcpip::ARP_TABLE_LENGTH)
        << "a refused dump wrote into the buffer";
    EXPECT_EQ(ReadTable(), Sorted(THREE));
}

} // namespace
