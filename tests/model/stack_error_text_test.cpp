// The box that tells the user a Change was refused: one box with the kernel's reason,
// and, when the old entry could not be put back, that it is gone and why.
#include "model/stack_error_text.h"

#include "model/arp_request.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"
#include "tests/support/dialog_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Checks the message boxes that report refused ARP requests, against a simulated stack and a
// harness that answers each box and records what it showed. The first test feeds hand-made results
// straight to the change box. The others first make a real request through the model, then pass
// its outcome to the box, so the text also depends on what the stack judged a moment before. That
// makes the order of request and box part of what is tested, and the simulated stack is shared
// state that those two tests reset at both ends.
TEST(ChangeErrorBox, NamesTheRefusalAndWhatBecameOfTheOldEntry) {
    const std::string action = "Could not change ARP entry 192.0.2.5";
    struct Case {
        const char* name;
        // The three values are the errno of the refusal, whether the old entry is lost, and the
        // errno of the failed restore. With the second value true, a third value of 0 means there
        // was nothing to restore, so {ENETUNREACH, true, 0} gives the "incomplete" sentence and
        // not the text of an errno.
        ChangeResult result;
        std::string text;
    };
    const Case cases[] = {
        {"put back",
         {EPERM, false, 0},
         action + ": changing the ARP cache needs administrator rights."},
        {"no helper to ask",
         {EACCES, false, 0},
         action + ": changing the ARP cache needs membership of the group tavnik, or "
                  "administrator rights."},
        {"interface gone",
         {ENODEV, false, 0},
         action + ": the entry's interface is not there any more."},
        {"restore refused",
         {ENETUNREACH, true, ENOBUFS},
         action + ": no interface reaches the address directly. The old entry is gone: " +
             std::strerror(ENOBUFS) + "."},
        {"incomplete",
         {ENETUNREACH, true, 0},
         action + ": no interface reaches the address directly. The old entry is gone: it was "
                  "incomplete, with no hardware address to put back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<dlgtest::BoxSeen> boxes = dlgtest::AnswerBoxes(
            QMessageBox::Ok, [&] { ShowChangeError(HWND_DESKTOP, action.c_str(), c.result); });
        // The assertion has to stop the test here, since boxes[0] below would read past the end if
        // no box had come up.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption.toStdString(), "Tavnik 1.0");
        EXPECT_EQ(boxes[0].text.toStdString(), c.text);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(boxes[0].hasCancel);
    }
}

// The box for a request the socket library's rule refused names the rule's reason, as
// the stack judged it; a refusal of another kind afterwards has its errno's text again.
TEST(StackErrorBox, NamesTheReasonOfTheRuleForWhatMayBeSet) {
    simstack::Reset();
    simstack::AddInterface("eth0", "192.0.2.1/24");
    simstack::AddInterface("lo", "127.0.0.1/8", simstack::InterfaceKind::Loopback);
    simstack::AddInterface("tun0", "10.8.0.1/24", simstack::InterfaceKind::NoHardwareAddress);
    // Keys follow the order of the AddInterface calls above: eth0 is the first, lo the second and
    // tun0 the third. Adding an interface before these would make both constants name the wrong
    // one.
    const uint32_t lo = 2;
    const uint32_t tun0 = 3;
    struct Case {
        const char* address;
        // 0 leaves the interface to be found from the address; the rows with another key name one
        // outright, or ask for none with ARP_KEY_NO_INTERFACE.
        uint32_t key;
        uint32_t flags;
        int error;
        const char* reason;
    };
    const Case cases[] = {
        {"192.0.2.255", 0, tcpip::ATF_PERM, EADDRNOTAVAIL,
         "192.0.2.255 is the broadcast address of eth0"},
        {"192.0.2.0", 0, 0, EADDRNOTAVAIL, "192.0.2.0 is the network address of eth0"},
        {"192.0.2.1", 0, 0, EADDRNOTAVAIL, "192.0.2.1 is an address of this host (eth0)"},
        {"224.0.0.5", 0, 0, EADDRNOTAVAIL, "224.0.0.5 is a multicast address"},
        {"0.1.2.3", 0, 0, EADDRNOTAVAIL, "0.1.2.3 is not a neighbour's address"},
        {"127.0.0.5", 0, 0, EADDRNOTAVAIL, "127.0.0.5 is a loopback address"},
        {"10.8.0.2", tun0, 0, EOPNOTSUPP, "tun0 has no hardware address"},
        {"192.0.2.7", lo, tcpip::ATF_PUBL, EOPNOTSUPP, "no entry on the loopback interface lo"},
        {"192.0.2.7", tcpip::ARP_KEY_NO_INTERFACE, 0, EINVAL,
         "only a published entry can be without an interface"},
        {"203.0.113.9", 0, 0, ENETUNREACH, "no interface reaches the address directly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ArpRequest request = {};
        request.protocolAddress.family = ARP_FAMILY_INET;
        request.protocolAddress.address = tcpip::inet_addr(c.address);
        request.protocolAddress.interfaceKey = c.key;
        request.flags = c.flags;
        // The box below receives just the errno, yet must say things like "the broadcast address
        // of eth0". That detail is left behind by this call, so no other request may come between
        // it and the box.
        int error = AddArpEntry(request);
        EXPECT_EQ(error, c.error);
        const std::string action = std::string("Could not add ARP entry ") + c.address;
        std::vector<dlgtest::BoxSeen> boxes = dlgtest::AnswerBoxes(
            QMessageBox::Ok, [&] { ShowStackError(HWND_DESKTOP, action.c_str(), error); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.toStdString(), action + ": " + c.reason + ".");
    }
    // None of the ten refusals may have left an entry behind. The last one, ENETUNREACH, also
    // matters for the checks that follow: they expect the general text of an errno, not the reason
    // of an earlier row.
    EXPECT_TRUE(simstack::Table().empty());
    // Without the rule's text, as when only tavnik-helper's errno came back.
    EXPECT_STREQ(StackErrorReason(EADDRNOTAVAIL),
                 "the address is no neighbour's on that interface");
    EXPECT_STREQ(StackErrorReason(EOPNOTSUPP), "the interface holds no such entry");
    // tavnik-helper's bound, which only it knows.
    EXPECT_NE(std::string(StackErrorReason(EDQUOT)).find("10240 permanent and published"),
              std::string::npos);
    simstack::Reset();
}

// A Change whose new entry may not be set is refused before the old entry is deleted:
// one dry run and no request, the old entry untouched, the box with the rule's reason.
TEST(StackErrorBox, ChangeToWhatMayNotBeSetLeavesTheOldEntryAlone) {
    simstack::Reset();
    const uint32_t eth0 = simstack::AddInterface("eth0", "192.0.2.1/24");
    const simstack::Entry old = simstack::MakeEntry("192.0.2.20", "02:00:00:00:0a:01",
                                                    tcpip::ATF_COM | tcpip::ATF_PERM, 0, eth0);
    simstack::AddEntry(old);
    ArpTableEntry entry = {};
    simstack::Record record = simstack::ToRecord(old);
    // The model takes entries in its own layout, so the simulated entry is turned into a raw
    // record and its leading bytes are copied over, which needs a record at least as long as
    // ArpTableEntry.
    std::memcpy(&entry, record.data(), sizeof entry);
    ArpRequest request = {};
    request.protocolAddress.family = ARP_FAMILY_INET;
    request.protocolAddress.address = tcpip::inet_addr("192.0.2.255");
    request.flags = tcpip::ATF_PERM;
    // Forgets the calls made so far, so that the request counts below belong to ChangeArpEntry
    // alone.
    simstack::ClearCalls();
    ChangeResult result = ChangeArpEntry(entry, request);
    // False in the middle says the old entry is still there, which keeps the box below to one
    // sentence.
    EXPECT_EQ(result, (ChangeResult{EADDRNOTAVAIL, false, 0}));
    EXPECT_TRUE(simstack::RequestsOf(tcpip::SIOCDARP).empty()) << "the old entry was deleted";
    EXPECT_TRUE(simstack::RequestsOf(tcpip::SIOCSARP).empty());
    EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{old});
    const std::string action = "Could not change ARP entry 192.0.2.20";
    std::vector<dlgtest::BoxSeen> boxes = dlgtest::AnswerBoxes(
        QMessageBox::Ok, [&] { ShowChangeError(HWND_DESKTOP, action.c_str(), result); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(),
              action + ": 192.0.2.255 is the broadcast address of eth0.");
    simstack::Reset();
}

} // namespace
