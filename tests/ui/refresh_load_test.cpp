// A refresh through the worker on the simulated stack, of a table whose first entry's
// address, 0.224.6.0, has the bytes of the dump buffer's length (00 E0 06 00): the
// dump's count says where the table ends, so every row comes, whether the rows come
// while the dump runs, after it, or after a dump that was read again.
#include "model/arp_snapshot.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"
#include "tests/support/main_window_harness.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemView>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using dlgtest::MainWindow;

constexpr uint8_t PERMANENT = tcpip::ATF_COM | tcpip::ATF_PERM;

const std::vector<simstack::Entry> TABLE = {
    simstack::MakeEntry("0.224.6.0", "02:00:00:00:e0:06", PERMANENT),
    simstack::MakeEntry("192.0.2.1", "02:00:00:00:00:01", tcpip::ATF_COM),
    simstack::MakeEntry("192.0.2.2", "02:00:00:00:00:02", tcpip::ATF_COM),
    simstack::MakeEntry("198.51.100.3", "02:00:00:00:00:03", PERMANENT),
    simstack::MakeEntry("203.0.113.4", "02:00:00:00:00:04", tcpip::ATF_COM),
    simstack::MakeEntry("10.0.0.5", "02:00:00:00:00:05", tcpip::ATF_COM),
};

TEST(RefreshLoadTest, ATableThatStartsWithTheBufferLengthsBytesIsListedWhole) {
    ASSERT_EQ(TABLE[0].ipAddress, static_cast<uint32_t>(tcpip::ARP_TABLE_LENGTH));
    struct Case {
        const char* name;
        size_t holdAfter; // the dump held after that many entries; 0: not held
        bool readAgain;   // and then read again from the start
    };
    const Case cases[] = {
        {"in one go", 0, false},
        {"rows while the dump is held", 3, false},
        {"the dump read again after rows came", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        simstack::SetTable(TABLE);
        if (c.holdAfter > 0) {
            simstack::HoldNextDumpAfter(c.holdAfter);
        }
        if (c.readAgain) {
            simstack::InterruptNextDump(c.holdAfter, 0);
        }
        bool checked = false;
        dlgtest::RunMainWindow(
            dlgtest::EndsWith(DID_CANCEL),
            {{"the first refresh",
              [&](MainWindow& w) {
                  if (c.holdAfter > 0) {
                      ASSERT_TRUE(simstack::WaitForHeldDump(dlgtest::WAIT_LIMIT));
                      QAbstractItemModel* model = w.View()->model();
                      ASSERT_TRUE(dlgtest::WaitUntil(
                          [&] { return model->rowCount() == static_cast<int>(c.holdAfter); }));
                      EXPECT_EQ(w.CellText(0, 0).toStdString(), "0.224.6.0");
                      simstack::ReleaseDumps();
                  }
                  ASSERT_TRUE(w.WaitForRefreshes(1));
                  ASSERT_EQ(w.RowCount(), TABLE.size());
                  for (size_t r = 0; r < TABLE.size(); ++r) {
                      EXPECT_EQ(w.CellText(static_cast<int>(r), 0).toStdString(),
                                tcpip::inet_ntoa({TABLE[r].ipAddress}))
                          << "row " << r;
                  }
                  EXPECT_EQ(w.Title(), "ARP cache");
                  EXPECT_EQ(entryCount.load(), static_cast<int32_t>(TABLE.size()));
                  EXPECT_EQ(w.CountOf(WM_REFRESH_RESTART), c.readAgain ? 1u : 0u);
                  checked = true;
              }},
             dlgtest::CloseWhenIdle()});
        EXPECT_TRUE(checked);
        simstack::ReleaseDumps();
    }
}

} // namespace
