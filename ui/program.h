// What the program says of itself on its command line: its name, version and the line
// --help gives. The start-up benchmark's subject starts as the program does, with these.
#pragma once

#include "platform/pm/command_line.h"
#include "ui/main_window.h"

inline constexpr PMOPTION PROGRAM_OPTIONS[] = {
    {"--no-follow", "show the table as read at each refresh, without following its changes",
     &noFollowOption},
};

inline constexpr PMCOMMANDLINE PROGRAM_COMMAND_LINE = {
    "tavnik",
    TAVNIK_VERSION,
    "Shows and edits the kernel's IPv4 ARP cache.",
    "io.github.tavnik.Tavnik",
    PROGRAM_OPTIONS,
    sizeof PROGRAM_OPTIONS / sizeof PROGRAM_OPTIONS[0],
};
