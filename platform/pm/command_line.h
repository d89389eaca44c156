// The program's command line, handed to the window system before WinInitialize.
//
// The window system's own options (-platform, -display, -style, -reverse, ...) are
// left for WinInitialize, which takes them out and refuses any option that is neither
// its own nor the program's. --help and --version are answered at once, on standard
// output, without a display.
#pragma once

#include "platform/types.h"

// One option of the program's own, such as "--no-follow": given, it sets *set to TRUE
// and is taken out of argv before the window system sees it; --help lists it.
struct PMOPTION {
    PCSZ name; // "--no-follow"
    PCSZ help; // one line for --help
    BOOL* set;
};

struct PMCOMMANDLINE {
    PCSZ name;        // "tavnik"
    PCSZ version;     // "1.0"
    PCSZ description; // one line for --help
    // The desktop entry's name without ".desktop": a Wayland desktop matches the
    // window's app_id to it (an X11 desktop matches WM_CLASS, which is the name).
    PCSZ desktopId;
    const PMOPTION* options = nullptr;
    ULONG optionCount = 0;
};

// argc and argv must stay valid for as long as the window system is up. TRUE to go
// on; FALSE once --help or --version has been answered, the program then ends with 0.
BOOL PmSetCommandLine(int& argc, char** argv, const PMCOMMANDLINE& program);
