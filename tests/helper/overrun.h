// How many messages the kernel dropped for a netlink socket of this namespace because its
// receive buffer was full (the "Drops" column of /proc/net/netlink), so that a test of an
// overrun knows that one happened. -1 when the socket is not listed. And a flood of
// events to make one.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace helper_test {

inline long long NetlinkDrops(ino_t inode) {
    std::ifstream table("/proc/net/netlink");
    std::string line;
    std::getline(table, line); // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string skip;
        long long drops = 0;
        unsigned long long ino = 0;
        for (int i = 0; i < 8; ++i) {
            fields >> skip;
        }
        if (fields >> drops >> ino && ino == inode) {
            return drops;
        }
    }
    return -1;
}

// `ip -batch` lines that change veth3 count times (its alias): a link event each, of
// about a kilobyte, quickly made.
inline std::string Flood(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "link set veth3 alias flood" + std::to_string(i) + "\n";
    }
    return lines;
}

} // namespace helper_test
