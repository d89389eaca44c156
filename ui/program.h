// What the program says of itself on its command line: its name, version and the line
// --help gives. The start-up benchmark's subject starts as the program does, with these.
#pragma once

#include "platform/pm/command_line.h"

inline constexpr PMCOMMANDLINE PROGRAM_COMMAND_LINE = {
    "tavnik",
    TAVNIK_VERSION,
    "Shows and edits the kernel's IPv4 ARP cache.",
    "io.github.tavnik.Tavnik",
};
