// The program: the main window as a modal dialog, and nothing else.
#include "platform/pm/command_line.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "ui/main_window.h"
#include "ui/program.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (!PmSetCommandLine(argc, argv, PROGRAM_COMMAND_LINE)) {
        return EXIT_SUCCESS; // --help or --version has been answered
    }
    HAB hab = WinInitialize(0);
    if (hab == NULLHANDLE) {
        return EXIT_FAILURE; // the window system has said why, on stderr
    }
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, 0, IDD_MAIN, nullptr);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    // The worker may be in the middle of a refresh: end the process without running
    // static destructors, which would pull the stack's and the window system's state
    // out from under it.
    std::quick_exit(EXIT_SUCCESS);
}
