// What each socket-library back end offers the contract's cases (contract_test.cpp).
//
// contract_test.cpp is built twice: with sim/contract_sim.cpp over the simulated stack,
// and with linux/contract_linux.cpp over the kernel, in a network namespace of the
// test's own. Either way a case starts from the same stack:
//   veth0  192.0.2.1/24
//   veth2  198.51.100.1/24
//   203.0.113.0/24 only through a gateway (192.0.2.254, on veth0)
//   lo     127.0.0.1/8, the loopback interface
// and an empty table, which the case fills (and changes, for the cases of the watch) by
// the back end's own means, not through the socket library it tests. No Linux header and no tcpip.h
// here: the Linux adapter needs the one, the cases the other.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace contract {

using Mac = std::array<uint8_t, 6>;

// One entry of the table as the dump shows it, its interface by name.
struct Row {
    std::string address;
    std::string device;
    Mac mac;       // all zero for a proxy or an incomplete entry
    uint8_t flags; // the dump's flags byte, which also says the entry's kind
    auto operator<=>(const Row&) const = default;
};
void PrintTo(const Row& row, std::ostream* out);

// Whether the cases can run here; else why not, for the skip.
bool Available(std::string* why);
// The stack above with an empty table; failures are recorded as test failures.
void SetUpStack();
void TearDownStack();
// Puts one entry into the table: permanent (ATF_COM | ATF_PERM), dynamic (ATF_COM),
// incomplete (0, no MAC) or proxy (ATF_PUBL | ATF_PERM) by its flags.
void AddRow(const Row& row);
// Puts a neighbour entry of row's address, device and MAC into the table in a state of
// the kernel's, named as `ip neigh` names it: "permanent", "reachable", "stale",
// "probe", "failed" or "incomplete" (these two keep no MAC); router marks the neighbour
// as a router.
void AddNeighbour(const Row& row, const std::string& nud, bool router);
// As AddNeighbour, but in the place of the neighbour entry of row's address and device
// if there is one, as `ip neigh replace`; also "noarp", which a dump leaves out.
void ReplaceNeighbour(const Row& row, const std::string& nud, bool router);
// Puts each row in, in order, as AddRow would but in the place of one there (proxy rows
// aside), at once and without a pause: a burst of announcements.
void ReplaceRows(const std::vector<Row>& rows);
// Deletes row's entry (a proxy one by its flags) as `ip neigh del` does.
void DeleteRow(const Row& row);
// An interface going down or up, and one deleted, with whatever it holds.
void SetLinkUp(const std::string& device, bool up);
void DeleteInterface(const std::string& device);
// Makes row's neighbour entry last used seconds ago, as traffic would; false where the
// back end cannot (the kernel's used age only grows with time).
bool SetUsedAge(const Row& row, uint32_t seconds);
// The key the dump gives the entries of device; the device of a key ("" for none).
uint32_t KeyOf(const std::string& device);
std::string DeviceOf(uint32_t key);
// A key that names no interface.
uint32_t UnusedKey();
// One more interface with a hardware address, reaching cidr's prefix directly and
// holding its address; it goes with the stack.
void AddInterface(const std::string& name, const std::string& cidr);
// While on, the calling thread's sets and deletes lack the privilege they need.
void WithoutPrivilege(bool on);

} // namespace contract
