// The table dump of the Linux socket library against the kernel's own /proc/net/arp.
// (What any dump writes into buffers of each size is in the contract's cases.)
//
// Each test runs in the process's own network namespace, on two veth pairs
// (veth0 192.0.2.1/24, veth2 198.51.100.1/24) that it fills with static entries;
// the links, and with them every entry, are removed after each test. What the dump
// writes must be, entry for entry and in the kernel's order, what /proc/net/arp of
// that namespace shows: neighbours first, then proxy entries; NOARP entries left out.
#include "platform/tcpip/tcpip.h"
#include "tests/support/netns_gtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int ENTRY = tcpip::ARP_TABLE_ENTRY_LENGTH;
constexpr uint8_t GUARD = 0xA5; // bytes the dump must not touch
constexpr std::array<uint8_t, 6> NO_MAC = {};

struct Dumped {
    uint32_t address;
    uint32_t key;
    std::array<uint8_t, 6> mac;
    uint8_t lastUsed;
    uint8_t flags;
};

struct DumpResult {
    int result;
    int error;
    std::vector<uint8_t> bytes; // `length` bytes handed over, then a guard band
};

// One whole query as the program makes it: socket, extended control call, close.
DumpResult Query(int length, int guardBytes = 2 * ENTRY) {
    DumpResult dump{.result = 0, .error = 0, .bytes = {}};
    dump.bytes.assign(static_cast<size_t>(length + guardBytes), GUARD);
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    EXPECT_GE(s, 0) << "socket: errno " << tcpip::sock_errno();
    dump.result = tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, dump.bytes.data(), length);
    dump.error = dump.result < 0 ? tcpip::sock_errno() : 0;
    EXPECT_EQ(tcpip::soclose(s), 0);
    return dump;
}

// Entries up to the first zero address or the end of the length handed over.
std::vector<Dumped> EntriesOf(const DumpResult& dump, int length) {
    std::vector<Dumped> entries;
    for (int offset = 0; offset + ENTRY <= length; offset += ENTRY) {
        const uint8_t* entry = dump.bytes.data() + offset;
        Dumped d{};
        std::memcpy(&d.address, entry, sizeof d.address);
        if (d.address == 0) {
            break;
        }
        std::memcpy(&d.key, entry + 4, sizeof d.key);
        std::memcpy(d.mac.data(), entry + 8, d.mac.size());
        d.lastUsed = entry[14];
        d.flags = entry[15];
        entries.push_back(d);
    }
    return entries;
}

// Every byte the layout leaves unused is zero in every written entry: the reserved
// byte, and the interface name's after its end.
void ExpectUnusedBytesZero(const DumpResult& dump, size_t entries) {
    constexpr size_t NAME = tcpip::ARP_ENTRY_INFO_OFFSET;
    constexpr size_t NAME_END = NAME + sizeof(tcpip::arp_entry_info::interfaceName);
    constexpr size_t RESERVED = NAME + offsetof(tcpip::arp_entry_info, reserved);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = dump.bytes.data() + i * ENTRY;
        size_t b = NAME;
        while (b < NAME_END && entry[b] != 0) {
            ++b;
        }
        for (; b < NAME_END; ++b) {
            EXPECT_EQ(entry[b], 0) << "entry " << i << " byte " << b;
        }
        EXPECT_EQ(entry[RESERVED], 0) << "entry " << i << " reserved byte";
    }
}

void ExpectGuardFrom(const DumpResult& dump, size_t from) {
    size_t touched = 0;
    for (size_t i = from; i < dump.bytes.size(); ++i) {
        touched += dump.bytes[i] != GUARD;
    }
    EXPECT_EQ(touched, 0u) << "bytes written at or after offset " << from;
}

std::string Dotted(uint32_t address) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// The interface key of the entries of device: its index, or for "*" (a proxy entry of
// no device) all ones. keys holds those already looked up.
uint32_t KeyOfDevice(const std::string& device, std::map<std::string, uint32_t>* keys) {
    if (device == "*") {
        return 0xFFFFFFFF;
    }
    auto it = keys->find(device);
    if (it == keys->end()) {
        // "3: veth0@veth1: <...": sysfs would show the links of another namespace.
        std::string line = netns::CheckIp({"-o", "link", "show", "dev", device});
        it = keys->emplace(device, std::strtoul(line.c_str(), nullptr, 10)).first;
    }
    return it->second;
}

// The dump and /proc/net/arp agree entry for entry, in order.
void ExpectEqualsProcArp(const std::vector<Dumped>& dumped,
                         const std::vector<netns::ProcArpRecord>& proc) {
    ASSERT_EQ(dumped.size(), proc.size());
    std::map<std::string, uint32_t> keys;
    for (size_t i = 0; i < proc.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + proc[i].addressText);
        EXPECT_EQ(Dotted(dumped[i].address), proc[i].addressText);
        EXPECT_EQ(dumped[i].key, KeyOfDevice(proc[i].device, &keys)) << proc[i].device;
        EXPECT_EQ(dumped[i].mac, proc[i].mac);
        EXPECT_EQ(dumped[i].flags, proc[i].flags);
    }
}

class StackLinuxDump : public netns::TwoLinkNamespace {
  protected:
    // Every kind of entry the kernel keeps, on both links, and a proxy entry of no link.
    void AddMixedTable() {
        netns::CheckIpBatch(
            "neigh add 192.0.2.10 lladdr 02:00:00:00:02:0a nud permanent dev veth0\n"
            "neigh add 192.0.2.11 lladdr 02:00:00:00:02:0b nud reachable dev veth0\n"
            "neigh add 192.0.2.12 lladdr 02:00:00:00:02:0c nud stale dev veth0\n"
            "neigh add 192.0.2.13 lladdr 02:00:00:00:02:0d nud noarp dev veth0\n"
            "neigh add 192.0.2.14 dev veth0 nud failed\n"
            "neigh add 192.0.2.15 dev veth0 nud none\n"
            "neigh add proxy 192.0.2.20 dev veth0\n"
            "neigh add 198.51.100.10 lladdr 02:00:00:00:64:0a nud permanent dev veth2\n"
            "neigh add 198.51.100.11 lladdr 02:00:00:00:64:0b nud stale dev veth2\n"
            "neigh add 198.51.100.12 lladdr 02:00:00:00:64:0c nud noarp dev veth2\n"
            "neigh add proxy 198.51.100.20 dev veth2\n"
            "neigh add proxy 203.0.113.20\n");
    }
};

TEST_F(StackLinuxDump, MixedTableEqualsProcArp) {
    AddMixedTable();
    constexpr int length = tcpip::ARP_TABLE_LENGTH;
    DumpResult dump = Query(length);
    ASSERT_GE(dump.result, 0) << "errno " << dump.error;
    std::vector<Dumped> dumped = EntriesOf(dump, length);
    EXPECT_EQ(dump.result, static_cast<int>(dumped.size())) << "entries the table holds";
    ExpectEqualsProcArp(dumped, netns::ReadProcArp());
    ExpectUnusedBytesZero(dump, dumped.size() + 1);

    // And what that means, stated once without /proc.
    struct Expected {
        const char* address;
        uint8_t flags;
        bool zeroMac;
    };
    const Expected expected[] = {
        {"192.0.2.10", 0x06, false}, {"192.0.2.11", 0x02, false},    {"192.0.2.12", 0x02, false},
        {"192.0.2.14", 0x00, true},  {"198.51.100.10", 0x06, false}, {"198.51.100.11", 0x02, false},
        {"192.0.2.20", 0x0C, true},  {"198.51.100.20", 0x0C, true},  {"203.0.113.20", 0x0C, true},
    };
    ASSERT_EQ(dumped.size(), std::size(expected));
    for (const Expected& e : expected) {
        auto it = std::find_if(dumped.begin(), dumped.end(), [&](const Dumped& d) {
            return d.address == netns::AddressOf(e.address);
        });
        ASSERT_NE(it, dumped.end()) << e.address;
        EXPECT_EQ(it->flags, e.flags) << e.address;
        EXPECT_EQ(it->mac == NO_MAC, e.zeroMac) << e.address;
    }
    // Proxy entries come after every neighbour entry, and carry no age.
    for (size_t i = 0; i < dumped.size(); ++i) {
        bool proxy = dumped[i].flags & tcpip::ATF_PUBL;
        EXPECT_EQ(proxy, i >= dumped.size() - 3) << Dotted(dumped[i].address);
        if (proxy) {
            EXPECT_EQ(dumped[i].lastUsed, 0) << Dotted(dumped[i].address);
        }
    }
}

TEST_F(StackLinuxDump, LastUsedIsSecondsSinceUse) {
    netns::CheckIp({"neigh", "add", "192.0.2.10", "lladdr", "02:00:00:00:02:0a", "nud", "permanent",
                    "dev", "veth0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    DumpResult dump = Query(tcpip::ARP_TABLE_LENGTH);
    ASSERT_EQ(dump.result, 1);
    std::vector<Dumped> dumped = EntriesOf(dump, tcpip::ARP_TABLE_LENGTH);
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_GE(dumped[0].lastUsed, 2);
    EXPECT_LE(dumped[0].lastUsed, 4);
}

// 10240 permanent entries fill the buffer exactly: no closing entry fits, and an
// entry beyond them (a proxy one) is left out rather than written past the end, but
// counted in the result.
TEST_F(StackLinuxDump, FullTableOf10240Entries) {
    std::string batch;
    batch.reserve(80 * tcpip::ARP_TABLE_MAX_ENTRIES);
    for (int i = 0; i < tcpip::ARP_TABLE_MAX_ENTRIES; ++i) {
        char line[100];
        std::snprintf(line, sizeof line,
                      "neigh add 10.1.%d.%d lladdr 02:00:0a:01:%02x:%02x nud permanent dev veth0\n",
                      i / 256, i % 256, i / 256, i % 256);
        batch += line;
    }
    netns::CheckIpBatch(batch);
    std::vector<netns::ProcArpRecord> proc = netns::ReadProcArp();
    ASSERT_EQ(proc.size(), static_cast<size_t>(tcpip::ARP_TABLE_MAX_ENTRIES));

    DumpResult dump = Query(tcpip::ARP_TABLE_LENGTH);
    ASSERT_EQ(dump.result, tcpip::ARP_TABLE_MAX_ENTRIES) << "errno " << dump.error;
    std::vector<Dumped> dumped = EntriesOf(dump, tcpip::ARP_TABLE_LENGTH);
    ExpectEqualsProcArp(dumped, proc);
    ExpectUnusedBytesZero(dump, dumped.size());
    ExpectGuardFrom(dump, tcpip::ARP_TABLE_LENGTH);

    netns::CheckIp({"neigh", "add", "proxy", "192.0.2.20", "dev", "veth0"});
    ASSERT_EQ(netns::ReadProcArp().size(), proc.size() + 1);
    dump = Query(tcpip::ARP_TABLE_LENGTH);
    ASSERT_EQ(dump.result, tcpip::ARP_TABLE_MAX_ENTRIES + 1) << "errno " << dump.error;
    ExpectEqualsProcArp(EntriesOf(dump, tcpip::ARP_TABLE_LENGTH), proc);
    ExpectGuardFrom(dump, tcpip::ARP_TABLE_LENGTH);

    // Even a larger buffer takes no more than 10240 entries, then the closing one.
    int larger = tcpip::ARP_TABLE_LENGTH + 4 * ENTRY;
    dump = Query(larger);
    ASSERT_EQ(dump.result, tcpip::ARP_TABLE_MAX_ENTRIES + 1) << "errno " << dump.error;
    EXPECT_EQ(EntriesOf(dump, larger).size(), static_cast<size_t>(tcpip::ARP_TABLE_MAX_ENTRIES));
    ExpectGuardFrom(dump, tcpip::ARP_TABLE_LENGTH + ENTRY);
}

} // namespace
