// Set and delete through the Linux socket library, seen in the kernel's own tables.
//
// Each test runs in the process's own network namespace on two veth pairs
// (veth0 192.0.2.1/24, veth2 198.51.100.1/24), removed after each test. Requests are
// the 36-byte records the program sends, built byte by byte here; afterwards
// `ip neigh` must show the entry with the right interface, address and state, or no
// longer show it. (What each call returns, refusals included, is the contract's.) A
// request by key acts on the interface of that index whatever its name is meanwhile.
#include "platform/tcpip/tcpip.h"
#include "tests/platform/tcpip/linux/links.h"
#include "tests/support/netns_gtest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Request = std::array<uint8_t, tcpip::ARP_REQUEST_LENGTH>;
using Mac = std::array<uint8_t, 6>;

constexpr Mac MAC_A = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x01};
constexpr Mac MAC_B = {0x02, 0x00, 0x00, 0x00, 0x0b, 0x02};
constexpr Mac NO_MAC = {};

Request MakeRequest(const char* address, const Mac& mac, uint32_t flags) {
    Request r{};
    r[1] = 2; // AF_INET, in the length-then-family form
    uint32_t ip = netns::AddressOf(address);
    std::memcpy(r.data() + 4, &ip, sizeof ip);
    std::memcpy(r.data() + 18, mac.data(), mac.size());
    for (int i = 0; i < 4; ++i) {
        r[32 + i] = static_cast<uint8_t>(flags >> (8 * i)); // little-endian
    }
    return r;
}

Request WithKey(Request r, uint32_t key) {
    std::memcpy(r.data() + 8, &key, sizeof key);
    return r;
}

// The errno of one request on a socket of its own, or 0 when it succeeded.
int Send(uint32_t code, Request request, int length = tcpip::ARP_REQUEST_LENGTH) {
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    EXPECT_GE(s, 0) << "socket: errno " << tcpip::sock_errno();
    int result = tcpip::ioctl(s, code, request.data(), length);
    int error = tcpip::sock_errno();
    EXPECT_EQ(tcpip::soclose(s), 0);
    if (result == 0) {
        return 0;
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(error, 0) << "a failure must leave an errno";
    return error;
}

std::string MacText(const Mac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::optional<netns::IpNeighRecord> FindIn(const std::vector<netns::IpNeighRecord>& records,
                                           const std::string& address,
                                           const std::string& device = "") {
    for (const netns::IpNeighRecord& r : records) {
        if (r.address == address && (device.empty() || r.device == device)) {
            return r;
        }
    }
    return std::nullopt;
}

std::string ProxyArpOf(const std::string& device) {
    std::ifstream file("/proc/sys/net/ipv4/conf/" + device + "/proxy_arp");
    std::string value;
    file >> value;
    return value;
}

using StackLinuxChange = netns::TwoLinkNamespace;

// Set, then delete, each kind of entry; the interface is the one the address is on.
TEST_F(StackLinuxChange, SetAndDeleteShowInIpNeigh) {
    struct Case {
        const char* address;
        uint32_t flags;
        const char* device;
        const char* state; // "" for a proxy entry
    };
    const Case cases[] = {
        {"192.0.2.30", tcpip::ATF_PERM, "veth0", "PERMANENT"},
        {"192.0.2.31", 0, "veth0", "STALE"},
        {"198.51.100.32", tcpip::ATF_PERM, "veth2", "PERMANENT"},
        {"198.51.100.33", tcpip::ATF_COM, "veth2", "STALE"},
        {"192.0.2.34", tcpip::ATF_PUBL, "veth0", ""},
        {"198.51.100.35", tcpip::ATF_PUBL | tcpip::ATF_PERM, "veth2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " flags " + std::to_string(c.flags));
        bool published = c.flags & tcpip::ATF_PUBL;
        ASSERT_EQ(Send(tcpip::SIOCSARP, MakeRequest(c.address, MAC_A, c.flags)), 0);
        std::optional<netns::IpNeighRecord> neighbour = FindIn(netns::ShowNeighbours(), c.address);
        std::optional<netns::IpNeighRecord> proxy = FindIn(netns::ShowProxies(), c.address);
        if (published) {
            ASSERT_TRUE(proxy.has_value());
            EXPECT_EQ(proxy->device, c.device);
            EXPECT_FALSE(neighbour.has_value()) << "a published entry is a proxy entry only";
        } else {
            ASSERT_TRUE(neighbour.has_value());
            EXPECT_EQ(neighbour->device, c.device);
            EXPECT_EQ(neighbour->lladdr, MacText(MAC_A));
            EXPECT_EQ(neighbour->state, c.state);
            EXPECT_FALSE(proxy.has_value());
        }
        // The delete needs no hardware address, and takes the flags as dumped.
        uint32_t dumpedFlags = published                     ? (tcpip::ATF_PUBL | tcpip::ATF_PERM)
                               : (c.flags & tcpip::ATF_PERM) ? (tcpip::ATF_PERM | tcpip::ATF_COM)
                                                             : tcpip::ATF_COM;
        ASSERT_EQ(Send(tcpip::SIOCDARP, MakeRequest(c.address, NO_MAC, dumpedFlags)), 0);
        EXPECT_FALSE(FindIn(netns::ShowNeighbours(), c.address).has_value());
        EXPECT_FALSE(FindIn(netns::ShowProxies(), c.address).has_value());
    }
    // Publishing one address never turns proxy ARP on for a whole interface.
    EXPECT_EQ(ProxyArpOf("veth0"), "0");
    EXPECT_EQ(ProxyArpOf("veth2"), "0");
}

// A proxy entry of no device answers on every one; its dump key names none, and a
// delete with that key takes it and no proxy entry of a device; a set with it (as a
// refused Change puts the entry back) makes it again, of no device.
TEST_F(StackLinuxChange, ProxyOfNoDeviceIsDeletedAndSetByItsKey) {
    netns::CheckIp({"neigh", "add", "proxy", "203.0.113.20"});
    netns::CheckIp({"neigh", "add", "proxy", "192.0.2.21", "dev", "veth0"});
    std::vector<uint8_t> dump(tcpip::ARP_TABLE_LENGTH);
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    ASSERT_EQ(tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, dump.data(), tcpip::ARP_TABLE_LENGTH), 2);
    ASSERT_EQ(tcpip::soclose(s), 0);
    uint32_t address = netns::AddressOf("203.0.113.20");
    size_t i = 0;
    while (std::memcmp(dump.data() + i * 44, &address, 4) != 0) {
        ASSERT_NE(dump[i * 44], 0) << "no dump entry for 203.0.113.20";
        ++i;
    }
    Request request = MakeRequest("203.0.113.20", NO_MAC, dump[i * 44 + 15]);
    std::memcpy(request.data() + 8, dump.data() + i * 44 + 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 8, request.begin() + 12),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(Send(tcpip::SIOCDARP, request), 0);
    std::vector<netns::IpNeighRecord> proxies = netns::ShowProxies();
    EXPECT_FALSE(FindIn(proxies, "203.0.113.20").has_value());
    EXPECT_TRUE(FindIn(proxies, "192.0.2.21", "veth0").has_value());

    ASSERT_EQ(Send(tcpip::SIOCSARP, request), 0);
    std::optional<netns::IpNeighRecord> back = FindIn(netns::ShowProxies(), "203.0.113.20");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->device, "");
}

// Another process swaps the two interfaces' names over and over while sets go out by
// key on both: every entry lands on the interface of its key's index and none on the
// other, whichever name that one had when the set went out.
TEST_F(StackLinuxChange, SetsByKeyLandOnTheKeysInterfaceWhileNamesSwap) {
    const uint32_t keys[2] = {links::IndexOf("veth0"), links::IndexOf("veth2")};
    ASSERT_NE(keys[0], 0u);
    ASSERT_NE(keys[1], 0u);
    // An even number of swaps, three renames each: the names end as they began.
    constexpr int SWAPS = 1000;
    char file[] = "/tmp/tavnik-swap-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    {
        std::string batch;
        for (int i = 0; i < SWAPS; ++i) {
            batch += "link set veth0 name vethswap\nlink set veth2 name veth0\n"
                     "link set vethswap name veth2\n";
        }
        ASSERT_EQ(write(fd, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
        close(fd);
    }
    int swapper = links::StartIpBatch(file);
    ASSERT_GT(swapper, 0);

    // Addresses off both interfaces' prefixes, so that only the key says where they go:
    // 10.20.0.x by veth0's key, 10.21.0.x by veth2's.
    constexpr int ADDRESSES = 200;
    constexpr int MAX_SETS = 50000;
    auto address = [](int side, int i) {
        return "10." + std::to_string(20 + side) + ".0." + std::to_string(1 + i % ADDRESSES);
    };
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    ASSERT_GE(s, 0);
    int sets = 0;
    int seenSwapped = 0; // sets while veth0's key named veth2
    int seenAsBefore = 0;
    int status = -1;
    bool running = true;
    while (running && sets < MAX_SETS) {
        int side = sets % 2;
        Request r = WithKey(MakeRequest(address(side, sets / 2).c_str(), MAC_A, tcpip::ATF_PERM),
                            keys[side]);
        if (tcpip::ioctl(s, tcpip::SIOCSARP, r.data(), tcpip::ARP_REQUEST_LENGTH) != 0) {
            ADD_FAILURE() << "set " << sets << ": errno " << tcpip::sock_errno();
            break; // the swapper is still waited for, and the names end as they began
        }
        ++sets;
        if (sets % 8 == 0) {
            std::string name = links::NameOf(keys[0]);
            seenSwapped += name == "veth2";
            seenAsBefore += name == "veth0";
            running = !links::Ended(swapper, &status, false);
        }
    }
    EXPECT_EQ(tcpip::soclose(s), 0);
    if (running) {
        ASSERT_TRUE(links::Ended(swapper, &status, true));
    }
    unlink(file);
    ASSERT_TRUE(links::Succeeded(status)) << "ip -batch: status " << status;
    ASSERT_GE(sets, 2 * ADDRESSES);
    // The sets and the renames ran together.
    EXPECT_GT(seenSwapped, 0);
    EXPECT_GT(seenAsBefore, 0);

    ASSERT_EQ(links::NameOf(keys[0]), "veth0");
    ASSERT_EQ(links::NameOf(keys[1]), "veth2");
    int placed[2] = {0, 0};
    int misplaced = 0;
    for (const netns::IpNeighRecord& r : netns::ShowNeighbours()) {
        for (int side = 0; side < 2; ++side) {
            if (r.address.rfind("10." + std::to_string(20 + side) + ".", 0) == 0) {
                ++(r.device == links::NameOf(keys[side]) ? placed[side] : misplaced);
            }
        }
    }
    EXPECT_EQ(misplaced, 0) << "of " << sets << " sets";
    EXPECT_EQ(placed[0], ADDRESSES);
    EXPECT_EQ(placed[1], ADDRESSES);
}

// The key of an interface that is gone names no interface, even when a new one has
// taken its name: every request by it is ENODEV and the new one's table stays as it was.
TEST_F(StackLinuxChange, KeyOfADeletedInterfaceActsOnNoNewOneOfItsName) {
    const uint32_t oldKey = links::IndexOf("veth2");
    ASSERT_NE(oldKey, 0u);
    netns::CheckIp({"link", "del", "veth2"});
    ASSERT_EQ(netns::AddVethPair("veth2", "veth3", "198.51.100.1/24"), "");
    ASSERT_NE(links::IndexOf("veth2"), oldKey);
    netns::CheckIp({"neigh", "add", "198.51.100.40", "lladdr", MacText(MAC_A), "nud", "permanent",
                    "dev", "veth2"});
    netns::CheckIp({"neigh", "add", "proxy", "198.51.100.41", "dev", "veth2"});

    struct Case {
        uint32_t code;
        const char* address;
        uint32_t flags;
    };
    const Case cases[] = {
        {tcpip::SIOCSARP, "198.51.100.42", tcpip::ATF_PERM},
        {tcpip::SIOCSARP, "198.51.100.40", 0},
        {tcpip::SIOCSARP, "198.51.100.43", tcpip::ATF_PUBL},
        {tcpip::SIOCDARP, "198.51.100.40", tcpip::ATF_PERM | tcpip::ATF_COM},
        {tcpip::SIOCDARP, "198.51.100.41", tcpip::ATF_PUBL | tcpip::ATF_PERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(Send(c.code, WithKey(MakeRequest(c.address, MAC_B, c.flags), oldKey)), ENODEV);
    }
    std::vector<netns::IpNeighRecord> neighbours = netns::ShowNeighbours();
    std::optional<netns::IpNeighRecord> kept = FindIn(neighbours, "198.51.100.40", "veth2");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->lladdr, MacText(MAC_A));
    EXPECT_EQ(kept->state, "PERMANENT");
    EXPECT_FALSE(FindIn(neighbours, "198.51.100.42").has_value());
    std::vector<netns::IpNeighRecord> proxies = netns::ShowProxies();
    EXPECT_TRUE(FindIn(proxies, "198.51.100.41", "veth2").has_value());
    EXPECT_FALSE(FindIn(proxies, "198.51.100.43").has_value());
}

// Every call, the failing ones included, leaves no descriptor behind.
TEST_F(StackLinuxChange, NoDescriptorIsLeaked) {
    netns::CheckIp({"neigh", "add", "proxy", "192.0.2.70", "dev", "veth0"});
    int before = netns::CountOpenDescriptors();
    ASSERT_GT(before, 0);
    std::vector<uint8_t> buffer(tcpip::ARP_TABLE_LENGTH);
    for (int round = 0; round < 3; ++round) {
        int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
        ASSERT_GE(s, 0);
        EXPECT_GE(
            tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, buffer.data(), tcpip::ARP_TABLE_LENGTH), 0);
        Request set = MakeRequest("192.0.2.71", MAC_A, tcpip::ATF_PERM);
        Request unreachable = MakeRequest("10.200.0.1", MAC_A, 0);
        Request missing = MakeRequest("192.0.2.72", MAC_A, 0);
        Request proxy = MakeRequest("192.0.2.70", NO_MAC, tcpip::ATF_PUBL);
        EXPECT_EQ(tcpip::ioctl(s, tcpip::SIOCSARP, set.data(), 36), 0);
        EXPECT_EQ(tcpip::ioctl(s, tcpip::SIOCDARP, set.data(), 36), 0);
        EXPECT_EQ(tcpip::ioctl(s, tcpip::SIOCSARP, unreachable.data(), 36), -1);
        EXPECT_EQ(tcpip::ioctl(s, tcpip::SIOCDARP, missing.data(), 36), -1);
        EXPECT_EQ(tcpip::ioctl(s, tcpip::SIOCDARP, proxy.data(), 36), 0);
        EXPECT_EQ(tcpip::ioctl(s, tcpip::SIOCSARP, proxy.data(), 36), 0);
        EXPECT_EQ(tcpip::ioctl(s, tcpip::SIOCSARP, set.data(), 35), -1);
        EXPECT_EQ(tcpip::soclose(s), 0);
    }
    EXPECT_EQ(netns::CountOpenDescriptors(), before);
}

} // namespace
