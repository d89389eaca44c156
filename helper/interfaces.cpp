// The interfaces the namespace is known to have, so that the thousands of requests of a
// Purge cost no look-up each (glibc's if_indextoname opens a socket every time). A key
// not among them is looked up, so one that appeared since is found; every link event
// empties the list, so one that went is looked up again and refused. The kernel tells
// of link events over rtnetlink and raises SIGIO as each arrives, so that a request
// learns without a system call that nothing changed.
#include "helper/interfaces.h"

#include "platform/tcpip/linux/helper_client.h"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr int KNOWN_INTERFACES = 16;
constexpr size_t LINK_EVENT_ROOM = 8192; // libmnl's MNL_SOCKET_BUFFER_SIZE at most

uint32_t knownInterfaces[KNOWN_INTERFACES];
int knownCount = 0;
mnl_socket* linkEvents = nullptr;
bool watching = false; // false: nothing is remembered
volatile sig_atomic_t linksChanged = 0;

void INTERFACES_OnLinkEvent(int) {
    linksChanged = 1;
}

// Reads every link event queued: what they say does not matter, any may have changed
// what a key names. False when they can no longer be read.
bool INTERFACES_Drain() {
    char buffer[LINK_EVENT_ROOM];
    for (;;) {
        if (mnl_socket_recvfrom(linkEvents, buffer, sizeof buffer) >= 0) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        // Lost events (ENOBUFS) or one cut short (ENOSPC) are events still.
        if (errno != ENOBUFS && errno != ENOSPC && errno != EINTR) {
            return false;
        }
    }
}

} // namespace

bool helper_interfaces_watch() {
    struct sigaction action {};
    action.sa_handler = INTERFACES_OnLinkEvent;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGIO, &action, nullptr) < 0) {
        return false;
    }
    linkEvents = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (linkEvents == nullptr || mnl_socket_bind(linkEvents, RTMGRP_LINK, MNL_SOCKET_AUTOPID) < 0) {
        return false;
    }
    const int fd = mnl_socket_get_fd(linkEvents);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETOWN, getpid()) < 0 || fcntl(fd, F_SETFL, flags | O_ASYNC) < 0) {
        return false;
    }
    watching = true;
    return true;
}

bool helper_interfaces_catch_up() {
    if (watching && !linksChanged) {
        return false;
    }
    linksChanged = 0;
    watching = watching && INTERFACES_Drain();
    knownCount = 0;
    return true;
}

int helper_interface_check(uint32_t key) {
    if (key == HELPER_KEY_ONLINK || key == HELPER_KEY_NO_DEVICE) {
        return 0;
    }
    for (int i = 0; i < knownCount; ++i) {
        if (knownInterfaces[i] == key) {
            return 0;
        }
    }
    char name[IF_NAMESIZE];
    if (if_indextoname(key, name) == nullptr) {
        return -ENODEV;
    }
    if (watching && knownCount < KNOWN_INTERFACES) {
        knownInterfaces[knownCount++] = key;
    }
    return 0;
}
