// The program: the main window as a modal dialog, and nothing else.
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "ui/main_window.h"

#include <cstdlib>

int main() {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, 0, IDD_MAIN, nullptr);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    // The worker may be in the middle of a refresh: end the process without running
    // static destructors, which would pull the stack's and the window system's state
    // out from under it.
    std::quick_exit(EXIT_SUCCESS);
}
