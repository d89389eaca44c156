// Accelerator tables: which key presses on a frame post which command, with the shift
// keys exactly as the table names them, and none for a command whose push button or
// action bar item is disabled. Keys are pressed through the frame's window.
#include "resources/ids.h"
#include "tests/support/dialog_harness.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using dlgtest::EndsWith;

constexpr USHORT kCmdByChar = 0x7001; // no control of the frame bears these ids
constexpr USHORT kCmdByShift = 0x7002;

constexpr ACCEL kKeys[] = {
    {AF_VIRTUALKEY, VK_F5, IDB_REFRESH},
    {AF_VIRTUALKEY, VK_DELETE, IDB_DELETE},
    {AF_CHAR | AF_CONTROL, 'r', kCmdByChar},
    {AF_VIRTUALKEY | AF_SHIFT, VK_F1 + 1, kCmdByShift},
    {AF_CHAR, 'a', IDM_ABOUT}, // an action bar item
};
constexpr ACCELTABLE kTable = {sizeof kKeys / sizeof kKeys[0], 0, kKeys};

std::vector<USHORT> commands;

MRESULT AccelFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITDLG) {
        WinLoadMenu(hwnd, 0, IDM_ACTIONBAR);
        WinSendMsg(hwnd, WM_UPDATEFRAME, MPFROMLONG(FCF_MENU), 0);
        EXPECT_EQ(WinSetAccelTable(0, WinCreateAccelTable(0, &kTable), hwnd), TRUE);
        WinEnableWindow(WinWindowFromID(hwnd, IDB_REFRESH), TRUE);
        WinEnableWindow(WinWindowFromID(hwnd, IDB_DELETE), FALSE);
    }
    if (msg == WM_COMMAND) {
        EXPECT_EQ(SHORT1FROMMP(mp2), CMDSRC_ACCELERATOR);
        commands.push_back(SHORT1FROMMP(mp1));
        return 0;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

struct Press {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::vector<USHORT> posted;
};

TEST(AccelTable, KeysPostTheirCommandsUnlessDisabled) {
    const Press presses[] = {
        {"F5", Qt::Key_F5, Qt::NoModifier, {IDB_REFRESH}},
        {"Shift+F5: not F5", Qt::Key_F5, Qt::ShiftModifier, {}},
        {"Delete, its button disabled", Qt::Key_Delete, Qt::NoModifier, {}},
        {"Ctrl+R", Qt::Key_R, Qt::ControlModifier, {kCmdByChar}},
        {"R alone", Qt::Key_R, Qt::NoModifier, {}},
        {"Ctrl+Alt+R", Qt::Key_R, Qt::ControlModifier | Qt::AltModifier, {}},
        {"Shift+F2", Qt::Key_F2, Qt::ShiftModifier, {kCmdByShift}},
        {"F2", Qt::Key_F2, Qt::NoModifier, {}},
        {"A, its item enabled", Qt::Key_A, Qt::NoModifier, {IDM_ABOUT}},
    };
    bool ran = false;
    dlgtest::RunDialog({AccelFrameProc, IDD_MAIN}, EndsWith(DID_OK),
                       {{"the presses",
                         [&](HWND d) {
                             QWindow* window = dlgtest::Widget(d)->windowHandle();
                             // A button leaves every key here to the frame; the list would take A.
                             WinSetFocus(HWND_DESKTOP, WinWindowFromID(d, IDB_EXIT));
                             for (const Press& p : presses) {
                                 SCOPED_TRACE(p.name);
                                 commands.clear();
                                 QTest::keyClick(window, p.key, p.modifiers);
                                 dlgtest::Pump(20ms);
                                 EXPECT_EQ(commands, p.posted);
                             }
                             commands.clear();
                             WinSendMsg(WinWindowFromID(d, FID_MENU), MM_SETITEMATTR,
                                        MPFROM2SHORT(IDM_ABOUT, TRUE),
                                        MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
                             QTest::keyClick(window, Qt::Key_A);
                             dlgtest::Pump(20ms);
                             EXPECT_TRUE(commands.empty()) << "its item disabled";
                             ran = true;
                         }},
                        dlgtest::Dismiss(DID_OK)});
    EXPECT_TRUE(ran);
}

} // namespace
