// The contract's stack on the simulated one: its interfaces, and entries put straight
// into its table.
#include "tests/platform/tcpip/contract.h"

#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <map>

namespace contract {

namespace {

std::map<std::string, uint32_t> keys;

} // namespace

bool Available(std::string*) {
    return true;
}

void SetUpStack() {
    simstack::Reset();
    keys["veth0"] = simstack::AddInterface("veth0", "192.0.2.1/24");
    keys["veth2"] = simstack::AddInterface("veth2", "198.51.100.1/24");
    // 203.0.113.0/24 behind a gateway: no interface of the simulated stack reaches it
    // directly, which is all a route through a gateway means to the ARP table.
}

void TearDownStack() {
    simstack::Reset();
    keys.clear();
}

void AddRow(const Row& row) {
    simstack::Entry entry;
    entry.ipAddress = tcpip::inet_addr(row.address.c_str());
    entry.macAddress = row.mac;
    entry.flags = row.flags;
    entry.interfaceKey = KeyOf(row.device);
    simstack::AddEntry(entry);
}

uint32_t KeyOf(const std::string& device) {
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

void WithoutPrivilege(bool on) {
    simstack::SetChangesPermitted(!on);
}

} // namespace contract
