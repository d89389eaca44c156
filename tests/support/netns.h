// A network namespace of the test process's own, and the tools to fill and read it.
//
// EnterTestNamespace() runs first thing in main(), before any thread exists: as root it
// moves the whole process into a fresh network namespace (which dies with the process,
// so nothing is left behind), and everything the tests do to links and neighbour tables
// happens there. Without root it changes nothing and only remembers why; the tests then
// skip (netns_gtest.h). The `ip` commands run as child processes and so share the
// namespace.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace netns {

inline constexpr const char* NEEDS_ROOT = "needs root to make a network namespace of its own";

// Call at the very start of main(), before any thread exists. Aborts the process if
// it cannot prove that it left the namespace it started in.
void EnterTestNamespace();
// Whether EnterTestNamespace() moved this process into a namespace of its own.
bool InTestNamespace();
// Why the process is not in a namespace of its own; empty when it is.
const std::string& TestNamespaceSkipReason();

struct CommandResult {
    int status; // the exit status, or -1 when the command could not run or was killed
    std::string output;
    std::string errors;
};

// `ip ARGS...`, run directly (no shell); its output and errors are captured.
CommandResult RunIp(const std::vector<std::string>& args);
// `ip -batch` over the given lines, one command a line (used for thousands of entries).
CommandResult RunIpBatch(const std::string& commands);
// Permanent entries from..to-1 on veth0, at 10.1.i/256.i%256 with a MAC made of i under
// one of a dozen makers' prefixes or a local one, through one `ip -batch`; a failure is
// printed to stderr. For the benchmarks' tables.
bool AddPermanentEntries(int from, int to);
// The command line as text, for failure messages.
std::string DescribeIp(const std::vector<std::string>& args);

// A veth pair with both ends in this namespace: cidr (e.g. "192.0.2.1/24") on name,
// both ends up. Empty when it worked, else the command that failed and its errors.
std::string AddVethPair(const std::string& name, const std::string& peer, const std::string& cidr);

// One line of /proc/net/arp of this namespace.
struct ProcArpRecord {
    uint32_t address; // network byte order
    std::string addressText;
    unsigned hwType;
    unsigned flags;
    std::array<uint8_t, 6> mac;
    std::string device;
};
// Every line, in the kernel's order.
std::vector<ProcArpRecord> ReadProcArp();

// One line of `ip -4 neigh show` or `ip neigh show proxy`.
struct IpNeighRecord {
    std::string address;
    std::string device;
    std::string lladdr; // empty when there is none
    std::string state;  // PERMANENT, REACHABLE, STALE, ... ("" for a proxy entry)
    bool proxy;
};
std::vector<IpNeighRecord> ParseIpNeigh(const std::string& text);
// `ip -4 neigh show nud all` (NOARP entries included), parsed.
std::vector<IpNeighRecord> ShowNeighbours();
// `ip neigh show proxy`, parsed.
std::vector<IpNeighRecord> ShowProxies();

// 192.0.2.7 as 4 bytes in network order; 0 if it is no address.
uint32_t AddressOf(const std::string& text);

// Descriptors open in this process (entries of /proc/self/fd, less the one used to count).
int CountOpenDescriptors();

} // namespace netns
