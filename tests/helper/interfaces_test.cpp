// How tavnik-helper learns that its namespace's interfaces changed, in a network
// namespace of the test's own: every link or address change is an event, and so is an
// overrun of the events' socket, after which the events are still followed.
#include "helper/interfaces.h"
#include "tests/helper/overrun.h"
#include "tests/support/netns_gtest.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Interfaces = netns::TwoLinkNamespace;

// By rtnetlink, as `ip` asks: this process's /sys shows another namespace's links.
bool OperationallyUp(const char* link) {
    return netns::RunIp({"-o", "link", "show", link}).output.find(" state UP ") !=
           std::string::npos;
}

// The kernel reports a link's change of operating state up to a second after the link
// is set up: the fixture's links are quiet only once all of them are up.
void LetTheFixtureSettle(int events) {
    constexpr int TENTHS = 50;
    for (int i = 0; i < TENTHS; ++i) {
        if (OperationallyUp("veth0") && OperationallyUp("veth1") && OperationallyUp("veth2") &&
            OperationallyUp("veth3")) {
            break;
        }
        usleep(100000);
    }
    ASSERT_GE(helper_interfaces_catch_up(events), 0);
}

TEST_F(Interfaces, EachChangeIsAnEvent) {
    const int events = helper_interfaces_watch();
    ASSERT_GE(events, 0);
    LetTheFixtureSettle(events);
    EXPECT_EQ(helper_interfaces_catch_up(events), 0) << "nothing has changed";
    struct Change {
        const char* name;
        std::vector<std::vector<std::string>> steps;
    };
    const std::vector<Change> changes = {
        {"a rename",
         {{"link", "set", "veth0", "down"},
          {"link", "set", "veth0", "name", "vethr"},
          {"link", "set", "vethr", "name", "veth0"},
          {"link", "set", "veth0", "up"}}},
        {"an address", {{"addr", "add", "192.0.2.2/24", "dev", "veth0"}}},
        {"a link gone and one of its name new",
         {{"link", "del", "veth2"},
          {"link", "add", "veth2", "type", "veth", "peer", "name", "veth3"}}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string>& step : c.steps) {
            netns::CheckIp(step);
        }
        EXPECT_EQ(helper_interfaces_catch_up(events), 1);
        EXPECT_EQ(helper_interfaces_catch_up(events), 0) << "an event was read twice";
    }
    close(events);
}

// A receive buffer too small for the events of many new links at once: the kernel drops
// some, the socket reports ENOBUFS, and that is an event too; the socket still serves.
TEST_F(Interfaces, AnOverrunIsAnEventAndTheWatchGoesOn) {
    const int events = helper_interfaces_watch();
    ASSERT_GE(events, 0);
    LetTheFixtureSettle(events);
    const int small = 1; // the kernel's least
    ASSERT_EQ(setsockopt(events, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    netns::CheckIpBatch(helper_test::Flood(64));
    struct stat st {};
    ASSERT_EQ(fstat(events, &st), 0);
    EXPECT_GT(helper_test::NetlinkDrops(st.st_ino), 0) << "the socket did not run over";
    EXPECT_EQ(helper_interfaces_catch_up(events), 1);
    EXPECT_EQ(helper_interfaces_catch_up(events), 0) << "the overrun was not caught up";
    netns::CheckIp({"link", "set", "veth3", "alias", "after"});
    EXPECT_EQ(helper_interfaces_catch_up(events), 1) << "the events are no longer followed";
    close(events);
}

} // namespace
