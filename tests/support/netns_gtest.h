// The test namespace inside googletest: the skip, and `ip` calls that must succeed.
#pragma once

#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Skips the current test, with the reason, unless the process has a namespace of its own.
#define TAVNIK_REQUIRE_TEST_NAMESPACE()                                                            \
    do {                                                                                           \
        if (!::netns::InTestNamespace()) {                                                         \
            GTEST_SKIP() << ::netns::TestNamespaceSkipReason();                                    \
        }                                                                                          \
    } while (0)

namespace netns {

// `ip ARGS...` that must succeed: any other outcome is recorded as a test failure.
inline std::string CheckIp(const std::vector<std::string>& args) {
    CommandResult result = RunIp(args);
    if (result.status != 0) {
        ADD_FAILURE() << DescribeIp(args) << " exited with " << result.status << ": "
                      << result.errors;
    }
    return result.output;
}

// `ip -batch` that must succeed.
inline void CheckIpBatch(const std::string& commands) {
    CommandResult result = RunIpBatch(commands);
    if (result.status != 0) {
        ADD_FAILURE() << "ip -batch exited with " << result.status << ": " << result.errors;
    }
}

// A namespace-only fixture: two veth pairs, each with its peer in this namespace.
//   veth0 192.0.2.1/24     <-> veth1
//   veth2 198.51.100.1/24  <-> veth3
// Both are removed again after each test, with every neighbour and proxy entry.
class TwoLinkNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        TAVNIK_REQUIRE_TEST_NAMESPACE();
        AddPair("veth0", "veth1", "192.0.2.1/24");
        AddPair("veth2", "veth3", "198.51.100.1/24");
    }
    void TearDown() override {
        if (InTestNamespace()) {
            RunIp({"link", "del", "veth0"});
            RunIp({"link", "del", "veth2"});
            // Proxy entries of no device outlive the links.
            for (const IpNeighRecord& proxy : ShowProxies()) {
                RunIp({"neigh", "del", "proxy", proxy.address});
            }
        }
    }
    static void AddPair(const std::string& name, const std::string& peer, const std::string& cidr) {
        std::string error = AddVethPair(name, peer, cidr);
        ASSERT_EQ(error, "");
    }
};

} // namespace netns
