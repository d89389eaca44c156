// The contract's stack on the simulated one: its interfaces, and entries put straight
// into its table.
#include "tests/platform/tcpip/contract.h"

#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace contract {

namespace {

// Carries out the contract's calls on simstack: each row, named by device, becomes an entry or a
// raw record keyed by interface and goes straight into the table. Device names turn into keys
// through this map, which SetUpStack and AddInterface fill and TearDownStack clears, so SetUpStack
// must run before a call that names one of its devices. A name that is not found fails the running
// test without stopping it.
std::map<std::string, uint32_t> keys;

} // namespace

bool Available(std::string*) {
    return true;
}

// The first interface made takes away the implicit one that reaches every address, so from here on
// an address outside these three networks is unreachable.
void SetUpStack() {
    simstack::Reset();
    keys["veth0"] = simstack::AddInterface("veth0", "192.0.2.1/24");
    keys["veth2"] = simstack::AddInterface("veth2", "198.51.100.1/24");
    keys["lo"] = simstack::AddInterface("lo", "127.0.0.1/8", simstack::InterfaceKind::Loopback);
    // 203.0.113.0/24 behind a gateway: no interface of the simulated stack reaches it
    // directly, which is all a route through a gateway means to the ARP table.
}

void TearDownStack() {
    simstack::Reset();
    // Keys are not given twice, so names kept past the reset would lead to interfaces that no
    // longer exist.
    keys.clear();
}

namespace {

// The record of a neighbour entry in a state of the kernel's, its own account in bytes
// 16-43 (the dump fills in the interface's name).
simstack::Record NeighbourRecord(const Row& row, const std::string& nud, bool router) {
    struct Nud {
        const char* name;
        uint16_t state;
        uint8_t flags;
    };
    const Nud nuds[] = {
        {"permanent", tcpip::ARP_STATE_PERMANENT, tcpip::ATF_COM | tcpip::ATF_PERM},
        {"reachable", tcpip::ARP_STATE_REACHABLE, tcpip::ATF_COM},
        {"stale", tcpip::ARP_STATE_STALE, tcpip::ATF_COM},
        {"probe", tcpip::ARP_STATE_PROBE, tcpip::ATF_COM},
        {"failed", tcpip::ARP_STATE_FAILED, 0},
        {"incomplete", tcpip::ARP_STATE_INCOMPLETE, 0},
        {"noarp", tcpip::ARP_STATE_NOARP, tcpip::ATF_COM},
    };
    const Nud* found = nullptr;
    for (const Nud& n : nuds) {
        if (nud == n.name) {
            found = &n;
        }
    }
    simstack::Entry entry;
    // ADD_FAILURE does not leave the function, so a record of a blank entry is still returned.
    if (found == nullptr) {
        ADD_FAILURE() << "no state " << nud;
        return simstack::ToRecord(entry);
    }
    entry.ipAddress = tcpip::inet_addr(row.address.c_str());
    // A state without flags, such as failed, has no resolved address, so row.mac gives way to
    // zeros. row.flags is not used here: the table above decides.
    entry.macAddress = found->flags != 0 ? row.mac : Mac{};
    entry.flags = found->flags;
    entry.interfaceKey = KeyOf(row.device);
    simstack::Record record = simstack::ToRecord(entry);
    // The stack's own account; the dump fills in the interface's name.
    tcpip::arp_entry_info info = {};
    info.state = found->state;
    info.neighbourFlags = router ? tcpip::ARP_NEIGH_ROUTER : 0;
    // Must follow ToRecord, as it overwrites that record from byte 16 to its end.
    std::memcpy(record.data() + tcpip::ARP_ENTRY_INFO_OFFSET, &info, sizeof info);
    return record;
}

simstack::Entry EntryOf(const Row& row) {
    simstack::Entry entry;
    entry.ipAddress = tcpip::inet_addr(row.address.c_str());
    entry.macAddress = row.mac;
    entry.flags = row.flags;
    entry.interfaceKey = KeyOf(row.device);
    return entry;
}

} // namespace

void AddRow(const Row& row) {
    simstack::AddEntry(EntryOf(row));
}

void AddNeighbour(const Row& row, const std::string& nud, bool router) {
    simstack::AddRecord(NeighbourRecord(row, nud, router));
}

void ReplaceNeighbour(const Row& row, const std::string& nud, bool router) {
    simstack::PutRecord(NeighbourRecord(row, nud, router));
}

void ReplaceRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        simstack::PutEntry(EntryOf(row));
    }
}

void DeleteRow(const Row& row) {
    // Address and interface do not settle which entry is meant: the ATF_PUBL bit tells a proxy
    // from an ordinary one.
    EXPECT_TRUE(simstack::RemoveEntry(tcpip::inet_addr(row.address.c_str()), KeyOf(row.device),
                                      (row.flags & tcpip::ATF_PUBL) != 0))
        << "no entry " << row.address << " on " << row.device;
}

void SetLinkUp(const std::string& device, bool up) {
    simstack::SetInterfaceUp(KeyOf(device), up);
}

void DeleteInterface(const std::string& device) {
    // The name keeps its key in the map, so KeyOf still answers for the removed device.
    simstack::RemoveInterface(KeyOf(device));
}

bool SetUsedAge(const Row& row, uint32_t seconds) {
    EXPECT_TRUE(
        simstack::UseEntry(tcpip::inet_addr(row.address.c_str()), KeyOf(row.device), seconds));
    return true;
}

uint32_t KeyOf(const std::string& device) {
    // find rather than operator[], which would quietly add an unknown name with key 0.
    auto it = keys.find(device);
    if (it == keys.end()) {
        ADD_FAILURE() << "no interface " << device;
        return 0;
    }
    return it->second;
}

std::string DeviceOf(uint32_t key) {
    return simstack::InterfaceName(key);
}

uint32_t UnusedKey() {
    return 0x7FFFFFF0;
}

void AddInterface(const std::string& name, const std::string& cidr) {
    keys[name] = simstack::AddInterface(name.c_str(), cidr.c_str());
}

void WithoutPrivilege(bool on) {
    simstack::SetChangesPermitted(!on);
}

} // namespace contract
