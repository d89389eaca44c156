// The kernel tells of every change of a link (a rename, a deletion, a new one) and of an
// IPv4 address on an rtnetlink socket of the groups RTMGRP_LINK and RTMGRP_IPV4_IFADDR.
// What an event says does not matter: any may have changed what a key names, so every
// one makes the helper forget what it knows, and so does an overrun, which lost some.
#include "helper/interfaces.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

int helper_interfaces_watch() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return -errno;
    }
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) < 0) {
        int rc = -errno;
        close(fd);
        return rc;
    }
    return fd;
}

int helper_interfaces_catch_up(int events) {
    char skipped[64]; // only that an event came matters; the rest of it is dropped
    int changed = 0;
    for (;;) {
        if (recv(events, skipped, sizeof skipped, 0) >= 0) {
            changed = 1;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return changed;
        } else if (errno == ENOBUFS) {
            changed = 1;
        } else if (errno != EINTR) {
            return -errno;
        }
    }
}
