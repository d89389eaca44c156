// show_dialog ID [MILLISECONDS]: shows one of the program's dialog templates with a
// trivial procedure, for screenshots, and ends it after the given time (default 3 s).
// The main window gets its icon and action bar, the entry dialog a title and sample
// texts, as the program's own procedures would give them.
#include "platform/pm/pm.h"
#include "resources/ids.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kDefaultMilliseconds = 3000;
ULONG shownId = 0;
int milliseconds = kDefaultMilliseconds;

MRESULT ShowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_INITDLG) {
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
    if (shownId == IDD_MAIN) {
        WinSendMsg(hwnd, WM_SETICON, WinLoadPointer(HWND_DESKTOP, 0, IDP_ICON), 0);
        WinLoadMenu(hwnd, 0, IDM_ACTIONBAR);
        WinSendMsg(hwnd, WM_UPDATEFRAME, MPFROMLONG(FCF_MENU), 0);
        WinEnableWindow(WinWindowFromID(hwnd, IDB_ADD), TRUE);
    } else if (shownId == IDD_ENTRY) {
        WinSetWindowText(hwnd, "Change ARP entry");
        WinSetDlgItemText(hwnd, IDE_IPADDRESS, "10.0.0.1");
        WinSetDlgItemText(hwnd, IDE_MAC1, "00a0");
        WinSetDlgItemText(hwnd, IDE_MAC2, "c914");
        WinSetDlgItemText(hwnd, IDE_MAC3, "c829");
        WinSendDlgItemMsg(hwnd, IDC_PERMANENT, BM_SETCHECK, MPFROMSHORT(1), 0);
    }
    QTimer::singleShot(milliseconds, [hwnd] { WinDismissDlg(hwnd, DID_OK); });
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: show_dialog ID [MILLISECONDS]\n");
        return 2;
    }
    shownId = static_cast<ULONG>(std::strtoul(argv[1], nullptr, 10));
    if (argc > 2) {
        milliseconds = std::atoi(argv[2]);
    }
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ULONG result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, ShowProc, 0, shownId, nullptr);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return result == DID_ERROR ? 1 : 0;
}
