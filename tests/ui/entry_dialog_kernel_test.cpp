// The entry dialog against the kernel's neighbour table, in a network namespace of the
// test process's own (veth0 192.0.2.1/24 and veth2 198.51.100.1/24, each with its peer):
//   - Add with Permanent checked leaves a PERMANENT entry with the typed MAC address;
//   - Add with Public checked leaves a proxy entry (`ip neigh show proxy`);
//   - Change of the MAC address, and Change of the address, leave exactly the new entry;
//   - an Add or Change that the kernel refuses (an address no link reaches) shows the
//     kernel's reason, keeps the dialog open, and leaves the table as it was.
#include "ui/entry_dialog.h"

#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/netns.h"
#include "tests/support/netns_gtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using dlgtest::EndsWith;
using dlgtest::RunDialog;

// Each MAC field takes two bytes as four hex digits: "00a0", "c914", "c829" stand for
// 00:a0:c9:14:c8:29. The check boxes are left as they are.
void FillForm(HWND hwnd, const char* ip, const char* mac1, const char* mac2, const char* mac3) {
    WinSetDlgItemText(hwnd, IDE_IPADDRESS, ip);
    WinSetDlgItemText(hwnd, IDE_MAC1, mac1);
    WinSetDlgItemText(hwnd, IDE_MAC2, mac2);
    WinSetDlgItemText(hwnd, IDE_MAC3, mac3);
}

// Returns a copy of the first match, so callers may pass the temporary list straight from
// ShowNeighbours and still use the result afterwards.
std::optional<netns::IpNeighRecord> Find(const std::vector<netns::IpNeighRecord>& records,
                                         const std::string& address) {
    for (const auto& record : records) {
        if (record.address == address) {
            return record;
        }
    }
    return std::nullopt;
}

// The snapshot as a refresh would leave it: one entry, selected.
void SelectEntry(const char* ip, const uint8_t (&mac)[6], uint8_t flags) {
    // Clearing first removes what an earlier test left in the table. The count is stored after the
    // entry is filled in, so a reader that goes by the count does not meet a half-written entry.
    ClearArpSnapshot();
    ArpTableEntry& entry = arpSnapshot.rawTable[0];
    entry.ipAddress = netns::AddressOf(ip);
    std::memcpy(entry.macAddress, mac, sizeof mac);
    entry.flags = flags;
    entryCount.store(1);
    selectedIndex = 0;
}

// The same address that AddOldEntry gives to `ip` as text; the two must stay equal, or the
// snapshot would describe an entry that the kernel does not have.
constexpr uint8_t OLD_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x20};
constexpr uint8_t COMPLETED_PERMANENT = tcpip::ATF_COM | tcpip::ATF_PERM;

class EntryDialogKernel : public netns::TwoLinkNamespace {
  protected:
    static void SetUpTestSuite() {
        // googletest can set up a suite more than once in a process, for example when tests are
        // repeated. The flag keeps the snapshot from being allocated again.
        static bool allocated = false;
        if (!allocated) {
            AllocateArpSnapshot();
            allocated = true;
        }
    }
    // An entry of 192.0.2.20 as `ip` would make it, selected in the snapshot.
    void AddOldEntry() {
        // `neigh add` fails when the entry exists already, so this also shows that the previous
        // test left nothing behind. Kernel and snapshot must agree, because the Change dialog
        // reads the snapshot while its requests act on the kernel.
        netns::CheckIp({"neigh", "add", "192.0.2.20", "lladdr", "02:00:00:00:00:20", "nud",
                        "permanent", "dev", "veth0"});
        SelectEntry("192.0.2.20", OLD_MAC, COMPLETED_PERMANENT);
    }
};

TEST_F(EntryDialogKernel, AddOfAPermanentEntry) {
    RunDialog({AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_OK),
              {{"fill the form",
                [](HWND hwnd) {
                    FillForm(hwnd, "192.0.2.7", "00a0", "c914", "c829");
                    dlgtest::SetCheck(hwnd, IDC_PERMANENT, true);
                }},
               dlgtest::Press(DID_OK)});
    auto entry = Find(netns::ShowNeighbours(), "192.0.2.7");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->device, "veth0");
    EXPECT_EQ(entry->lladdr, "00:a0:c9:14:c8:29");
    EXPECT_EQ(entry->state, "PERMANENT");
}

TEST_F(EntryDialogKernel, AddOfAPublishedEntry) {
    RunDialog({AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_OK),
              {{"fill the form",
                [](HWND hwnd) {
                    // The address belongs to the second link, so the device check fails if the
                    // entry is simply put on the first one.
                    FillForm(hwnd, "198.51.100.8", "0200", "0000", "0008");
                    dlgtest::SetCheck(hwnd, IDC_PERMANENT, true);
                    dlgtest::SetCheck(hwnd, IDC_PUBLIC, true);
                }},
               dlgtest::Press(DID_OK)});
    // Proxy entries are listed apart from ordinary neighbours, so ShowNeighbours would not do
    // here. Presence and device are compared, but no MAC address, since a proxy entry has none.
    auto proxy = Find(netns::ShowProxies(), "198.51.100.8");
    ASSERT_TRUE(proxy) << netns::CheckIp({"neigh", "show", "proxy"});
    EXPECT_EQ(proxy->device, "veth2");
}

// One field is edited; the address, the other two MAC groups and the Permanent box must come from
// the selected entry. 0020 becomes 0021 in the last group, so the entry ends in 00:21.
TEST_F(EntryDialogKernel, ChangeOfTheMacAddressReplacesTheEntry) {
    AddOldEntry();
    RunDialog(
        {ChangeEntryDlgProc, IDD_ENTRY}, EndsWith(DID_OK),
        {{"another MAC address", [](HWND hwnd) { WinSetDlgItemText(hwnd, IDE_MAC3, "0021"); }},
         dlgtest::Press(DID_OK)});
    auto entry = Find(netns::ShowNeighbours(), "192.0.2.20");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->lladdr, "02:00:00:00:00:21");
    EXPECT_EQ(entry->state, "PERMANENT");
}

// The new address is on the other network, so the entry has to move from veth0 to veth2 and keep
// its MAC address and its permanence.
TEST_F(EntryDialogKernel, ChangeOfTheAddressMovesTheEntry) {
    AddOldEntry();
    RunDialog({ChangeEntryDlgProc, IDD_ENTRY}, EndsWith(DID_OK),
              {{"another address",
                [](HWND hwnd) { WinSetDlgItemText(hwnd, IDE_IPADDRESS, "198.51.100.20"); }},
               dlgtest::Press(DID_OK)});
    // Both lookups use one listing, so the missing old entry and the new one are seen at the same
    // moment.
    auto neighbours = netns::ShowNeighbours();
    EXPECT_FALSE(Find(neighbours, "192.0.2.20"));
    auto entry = Find(neighbours, "198.51.100.20");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->device, "veth2");
    EXPECT_EQ(entry->lladdr, "02:00:00:00:00:20");
    EXPECT_EQ(entry->state, "PERMANENT");
}

// 203.0.113.0/24 is reached by no link of the namespace.
TEST_F(EntryDialogKernel, RefusedAddShowsTheKernelsReasonAndKeepsTheDialog) {
    // Declared outside the steps, because the texts are checked after the dialog has ended.
    std::vector<dlgtest::BoxSeen> shown;
    RunDialog({AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_CANCEL),
              {{"OK, refused",
                [&shown](HWND hwnd) {
                    FillForm(hwnd, "203.0.113.5", "00a0", "c914", "c829");
                    dlgtest::SetCheck(hwnd, IDC_PERMANENT, true);
                    // The press does not return until the box is closed, so it has to run inside
                    // AnswerBoxes, which answers the box meanwhile.
                    shown = dlgtest::AnswerBoxes(QMessageBox::Ok, [hwnd] {
                        EXPECT_EQ(dlgtest::PressButton(hwnd, DID_OK), 0u);
                    });
                    // The refused OK must leave the dialog and its text in place, so that the user
                    // can correct the address and try again.
                    EXPECT_TRUE(dlgtest::IsOpen(hwnd));
                    EXPECT_EQ(dlgtest::ItemText(hwnd, IDE_IPADDRESS), "203.0.113.5");
                }},
               dlgtest::Press(DID_CANCEL)});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Tavnik 1.0");
    EXPECT_EQ(shown[0].text,
              "Could not add ARP entry 203.0.113.5: no interface reaches the address directly.");
    EXPECT_FALSE(Find(netns::ShowNeighbours(), "203.0.113.5"));
}

// Changing the address means removing one entry and making another. When the second half is
// refused, the table must end as it began, with the MAC address and the state of the old entry
// restored.
TEST_F(EntryDialogKernel, RefusedChangeOfTheAddressPutsTheOldEntryBack) {
    AddOldEntry();
    std::vector<dlgtest::BoxSeen> shown;
    RunDialog({ChangeEntryDlgProc, IDD_ENTRY}, EndsWith(DID_CANCEL),
              {{"OK, refused",
                [&shown](HWND hwnd) {
                    WinSetDlgItemText(hwnd, IDE_IPADDRESS, "203.0.113.20");
                    shown = dlgtest::AnswerBoxes(QMessageBox::Ok, [hwnd] {
                        EXPECT_EQ(dlgtest::PressButton(hwnd, DID_OK), 0u);
                    });
                    EXPECT_TRUE(dlgtest::IsOpen(hwnd));
                }},
               dlgtest::Press(DID_CANCEL)});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Could not change ARP entry 192.0.2.20: no interface reaches the "
                             "address directly.");
    auto neighbours = netns::ShowNeighbours();
    EXPECT_FALSE(Find(neighbours, "203.0.113.20"));
    // A lookup in the kernel's own table, not in the snapshot: the snapshot still holds the old
    // entry whether or not the kernel does.
    auto old = Find(neighbours, "192.0.2.20");
    ASSERT_TRUE(old) << "the old entry was lost";
    EXPECT_EQ(old->lladdr, "02:00:00:00:00:20");
    EXPECT_EQ(old->state, "PERMANENT");
}

} // namespace
