// What tavnik-helper knows of the interfaces, in a network namespace of the test's own:
// its check follows links that come and go, without a look-up for each request.
#include "helper/interfaces.h"
#include "platform/tcpip/linux/helper_client.h"
#include "tests/support/netns_gtest.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using Interfaces = netns::TwoLinkNamespace;

// By rtnetlink, as `ip` asks: this process's /sys shows another namespace's links.
bool OperationallyUp(const char* link) {
    return netns::RunIp({"-o", "link", "show", link}).output.find(" state UP ") !=
           std::string::npos;
}

// The kernel reports a link's change of operating state up to a second after the link is
// set up: the fixture's links are taken in only once all of them are up.
void TakeInTheFixturesLinks() {
    constexpr int TENTHS = 50;
    for (int i = 0; i < TENTHS; ++i) {
        if (OperationallyUp("veth0") && OperationallyUp("veth1") && OperationallyUp("veth2") &&
            OperationallyUp("veth3")) {
            break;
        }
        usleep(100000);
    }
    helper_interfaces_catch_up();
}

TEST_F(Interfaces, CheckFollowsTheLinks) {
    ASSERT_TRUE(helper_interfaces_watch());
    TakeInTheFixturesLinks();
    EXPECT_EQ(helper_interface_check(HELPER_KEY_ONLINK), 0);
    EXPECT_EQ(helper_interface_check(HELPER_KEY_NO_DEVICE), 0);
    EXPECT_EQ(helper_interface_check(999999), -ENODEV);

    const uint32_t veth0 = if_nametoindex("veth0");
    ASSERT_NE(veth0, 0U);
    EXPECT_EQ(helper_interface_check(veth0), 0);
    EXPECT_FALSE(helper_interfaces_catch_up()) << "no link has changed";
    EXPECT_EQ(helper_interface_check(veth0), 0);

    ASSERT_EQ(netns::RunIp({"link", "del", "veth0"}).status, 0);
    EXPECT_TRUE(helper_interfaces_catch_up()) << "the link's end was not seen";
    EXPECT_EQ(helper_interface_check(veth0), -ENODEV) << "a link that went is still known";

    // One that comes later is known at once; the fixture needs veth0 again anyway.
    AddPair("veth0", "veth1", "192.0.2.1/24");
    EXPECT_TRUE(helper_interfaces_catch_up());
    const uint32_t again = if_nametoindex("veth0");
    ASSERT_NE(again, 0U);
    EXPECT_EQ(helper_interface_check(again), 0);
}

} // namespace
