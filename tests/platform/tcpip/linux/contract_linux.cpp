// The contract's stack on the kernel, in the test process's own network namespace:
// two veth pairs and a route through a gateway, entries put in with `ip neigh`.
#include "tests/platform/tcpip/contract.h"

#include "platform/tcpip/linux/helper_client.h"
#include "tests/support/netns_gtest.h"

#include <linux/capability.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace contract {

namespace {

std::string MacText(const Mac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

// ATF_* bits, without <net/if_arp.h>, whose names the cases use from tcpip.h.
constexpr uint8_t COMPLETED = 0x02;
constexpr uint8_t PERMANENT = 0x04;
constexpr uint8_t PUBLISHED = 0x08;

} // namespace

bool Available(std::string* why) {
    if (!netns::InTestNamespace()) {
        *why = netns::TestNamespaceSkipReason();
        return false;
    }
    return true;
}

void SetUpStack() {
    // The back end decides once, at its first change, whether it must ask tavnik-helper;
    // decided here, with the capability, a case without it meets the kernel's own refusal
    // whatever case runs first.
    EXPECT_FALSE(helper_client_needed());
    EXPECT_EQ(netns::AddVethPair("veth0", "veth1", "192.0.2.1/24"), "");
    EXPECT_EQ(netns::AddVethPair("veth2", "veth3", "198.51.100.1/24"), "");
    netns::CheckIp({"route", "add", "203.0.113.0/24", "via", "192.0.2.254"});
}

// Interfaces a case added, which go with the stack.
std::vector<std::string> added;

void TearDownStack() {
    if (!netns::InTestNamespace()) {
        return;
    }
    // The links take their entries and the route with them.
    netns::RunIp({"link", "del", "veth0"});
    netns::RunIp({"link", "del", "veth2"});
    for (const std::string& name : added) {
        netns::RunIp({"link", "del", name});
    }
    added.clear();
}

void AddInterface(const std::string& name, const std::string& cidr) {
    added.push_back(name);
    EXPECT_EQ(netns::AddVethPair(name, name + "p", cidr), "");
}

void AddRow(const Row& row) {
    if (row.flags & PUBLISHED) {
        netns::CheckIp({"neigh", "add", "proxy", row.address, "dev", row.device});
    } else if (row.flags & PERMANENT) {
        netns::CheckIp({"neigh", "add", row.address, "lladdr", MacText(row.mac), "nud", "permanent",
                        "dev", row.device});
    } else if (row.flags & COMPLETED) {
        netns::CheckIp({"neigh", "add", row.address, "lladdr", MacText(row.mac), "nud", "stale",
                        "dev", row.device});
    } else {
        netns::CheckIp({"neigh", "add", row.address, "nud", "incomplete", "dev", row.device});
    }
}

namespace {

std::vector<std::string> NeighbourArgs(const char* verb, const Row& row, const std::string& nud,
                                       bool router) {
    std::vector<std::string> args = {"neigh", verb, row.address};
    if (nud != "failed" && nud != "incomplete") {
        args.insert(args.end(), {"lladdr", MacText(row.mac)});
    }
    args.insert(args.end(), {"nud", nud, "dev", row.device});
    if (router) {
        args.push_back("router");
    }
    return args;
}

} // namespace

void AddNeighbour(const Row& row, const std::string& nud, bool router) {
    netns::CheckIp(NeighbourArgs("add", row, nud, router));
}

void ReplaceNeighbour(const Row& row, const std::string& nud, bool router) {
    netns::CheckIp(NeighbourArgs("replace", row, nud, router));
}

void ReplaceRows(const std::vector<Row>& rows) {
    std::string commands;
    for (const Row& row : rows) {
        const char* nud = row.flags & PERMANENT ? "permanent" : "stale";
        commands += "neigh replace " + row.address + " lladdr " + MacText(row.mac) + " nud " + nud +
                    " dev " + row.device + "\n";
    }
    netns::CheckIpBatch(commands);
}

void DeleteRow(const Row& row) {
    if (row.flags & PUBLISHED) {
        netns::CheckIp({"neigh", "del", "proxy", row.address, "dev", row.device});
    } else {
        netns::CheckIp({"neigh", "del", row.address, "dev", row.device});
    }
}

void SetLinkUp(const std::string& device, bool up) {
    netns::CheckIp({"link", "set", "dev", device, up ? "up" : "down"});
}

void DeleteInterface(const std::string& device) {
    netns::CheckIp({"link", "del", device});
}

bool SetUsedAge(const Row&, uint32_t) {
    return false;
}

uint32_t KeyOf(const std::string& device) {
    unsigned index = if_nametoindex(device.c_str());
    EXPECT_NE(index, 0u) << "no interface " << device;
    return index;
}

std::string DeviceOf(uint32_t key) {
    char name[IF_NAMESIZE];
    if (key == 0 || if_indextoname(key, name) == nullptr) {
        return "";
    }
    return name;
}

uint32_t UnusedKey() {
    return 0x7FFFFFF0;
}

// Clears CAP_NET_ADMIN from the calling thread's effective set only, so that it can be
// raised again from the permitted set.
void WithoutPrivilege(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0) << std::strerror(errno);
    uint32_t bit = 1u << (CAP_NET_ADMIN % 32);
    uint32_t& effective = data[CAP_NET_ADMIN / 32].effective;
    effective = on ? effective & ~bit : effective | bit;
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
}

} // namespace contract
