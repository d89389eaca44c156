// Delete and Purge from the main window against the kernel's own ARP table.
//
// The process runs in a network namespace of its own with two veth pairs (veth0
// 192.0.2.1/24, veth2 198.51.100.1/24) and permanent entries on both, one at 0.0.0.0
// (which the kernel takes, and the list must show, so that it can go). After a confirmed
// Delete `ip neigh` must no longer show the selected entry and still show the others;
// after a confirmed Purge it must show none of them; the list follows in each case.
#include "model/arp_cache_commands.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/netns_gtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using dlgtest::EndsWith;
using dlgtest::MainWindow;

// The three strings go to `ip` as they stand, and address is later compared as text with what `ip`
// and the list show, so it must be written the way both print it.
struct Neighbour {
    const char* address;
    const char* mac;
    const char* device;
};

const Neighbour NEIGHBOURS[] = {
    {"192.0.2.10", "02:00:00:00:02:0a", "veth0"},
    {"192.0.2.11", "02:00:00:00:02:0b", "veth0"},
    {"198.51.100.12", "02:00:00:00:64:0c", "veth2"},
    {"0.0.0.0", "02:00:00:00:02:00", "veth0"},
};
constexpr ULONG NEIGHBOUR_COUNT = sizeof NEIGHBOURS / sizeof NEIGHBOURS[0];

// An entry in state FAILED or INCOMPLETE has no usable MAC address, so it counts as absent: the
// kernel may list an address for a while after its entry was deleted.
bool KernelHas(const std::string& address) {
    std::vector<netns::IpNeighRecord> records = netns::ShowNeighbours();
    return std::any_of(records.begin(), records.end(), [&](const netns::IpNeighRecord& r) {
        return r.address == address && r.state != "FAILED" && r.state != "INCOMPLETE";
    });
}

class CommandsKernelTest : public netns::TwoLinkNamespace {
  protected:
    void SetUp() override {
        netns::TwoLinkNamespace::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be tested here. Without this the `ip` calls below would run without the two links.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const Neighbour& n : NEIGHBOURS) {
            // Permanent entries do not age, so an entry that is gone later was removed by the
            // command and not by a timeout.
            netns::CheckIp({"neigh", "replace", n.address, "lladdr", n.mac, "nud", "permanent",
                            "dev", n.device});
        }
        // selectedIndex is a global and would otherwise carry the row chosen by an earlier test
        // into this one.
        selectedIndex = 0;
    }
};

// The row of address in the list, or -1.
int RowOf(const MainWindow& w, const char* address) {
    for (int row = 0; row < static_cast<int>(w.RowCount()); ++row) {
        if (w.CellText(row, 0) == address) {
            return row;
        }
    }
    return -1;
}

TEST_F(CommandsKernelTest, DeleteRemovesTheSelectedEntryFromTheKernel) {
    dlgtest::RunMainWindow(
        EndsWith(DID_CANCEL),
        {dlgtest::FirstRefresh(),
         {"delete 192.0.2.11",
          [](MainWindow& w) {
              ASSERT_TRUE(dlgtest::WaitUntil([&] { return RowOf(w, "192.0.2.11") >= 0; }));
              ASSERT_EQ(w.RowCount(), NEIGHBOUR_COUNT);
              selectedIndex = RowOf(w, "192.0.2.11");

              std::vector<dlgtest::BoxSeen> boxes =
                  dlgtest::AnswerBoxes(QMessageBox::Ok, [&] { w.Command(IDB_DELETE); });
              ASSERT_EQ(boxes.size(), 1u) << "a refusal shows a second box";
              EXPECT_EQ(boxes[0].text, "Do you want to delete ARP entry 192.0.2.11?");
          }},
         {"the kernel's table and the list after it",
          [](MainWindow& w) {
              ASSERT_TRUE(w.WaitForRefreshes(2));
              EXPECT_FALSE(KernelHas("192.0.2.11"));
              EXPECT_TRUE(KernelHas("192.0.2.10"));
              EXPECT_TRUE(KernelHas("198.51.100.12"));
              EXPECT_TRUE(KernelHas("0.0.0.0"));
              EXPECT_EQ(w.RowCount(), NEIGHBOUR_COUNT - 1);
              EXPECT_EQ(RowOf(w, "192.0.2.11"), -1);
          }},
         dlgtest::CloseWhenIdle()});
}

TEST_F(CommandsKernelTest, PurgeEmptiesTheKernelTable) {
    dlgtest::RunMainWindow(EndsWith(DID_CANCEL),
                           {dlgtest::FirstRefresh(),
                            {"purge",
                             [](MainWindow& w) {
                                 ASSERT_EQ(w.RowCount(), NEIGHBOUR_COUNT);
                                 std::vector<dlgtest::BoxSeen> boxes = dlgtest::AnswerBoxes(
                                     QMessageBox::Ok, [&] { w.Command(IDB_PURGE); });
                                 ASSERT_EQ(boxes.size(), 1u)
                                     << (boxes.size() > 1 ? boxes[1].text.toStdString() : "");
                             }},
                            {"the kernel's table and the list after it",
                             [](MainWindow& w) {
                                 ASSERT_TRUE(w.WaitForRefreshes(2));
                                 for (const Neighbour& n : NEIGHBOURS) {
                                     EXPECT_FALSE(KernelHas(n.address)) << n.address;
                                 }
                                 EXPECT_EQ(w.RowCount(), 0u);
                             }},
                            dlgtest::CloseWhenIdle()});
}

} // namespace
