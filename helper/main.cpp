// tavnik-helper: sets and deletes ARP cache entries for Tavnik, which never holds a
// privilege itself. Installed with the file capability cap_net_admin+ep, owned by
// root and the group tavnik, mode 0750: only root and that group's members can run it.
//
// Tavnik starts it with one end of a socket pair as descriptor 3. It answers each
// request record with one reply record (helper_client.h), in order, taking a datagram
// of many records at a time and answering them in datagrams of many, until that
// socket closes,
// checks every request before it acts (request.cpp, the socket library's rule for what
// may be set, and bound.cpp; a key that names no interface the kernel refuses, as the
// requests name interfaces by index), and refuses a bad one with an errno and goes on.
// Before the first request it keeps CAP_NET_ADMIN and no other capability, sets
// no-new-privileges and closes every descriptor it did not need; then it serves under a
// system-call filter (sandbox.cpp). It acts in the network namespace it was started in,
// and reads neither its arguments nor its environment. It takes no signal: its one wait
// is a poll over its socket and the kernel's interface events (interfaces.cpp), and
// whoever starts it may have blocked or ignored any signal.
#include "helper/arp.h"
#include "helper/bound.h"
#include "helper/interfaces.h"
#include "helper/request.h"
#include "helper/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int EXIT_UNUSABLE = 1;
constexpr int REPLY_PART = 16; // replies sent together within a batch

[[noreturn]] void HELPER_Die(const char* why) {
    std::fprintf(stderr, "tavnik-helper: %s\n", why);
    std::exit(EXIT_UNUSABLE);
}

// The mask and dispositions survive exec: whatever the parent blocked or ignored is
// made default again, so that nothing it left behind changes how the helper runs.
void HELPER_ResetSignals() {
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) < 0) {
        HELPER_Die("cannot unblock its signals");
    }
    for (int s = 1; s < NSIG; ++s) {
        // SIGKILL, SIGSTOP and glibc's own real-time signals refuse with EINVAL.
        if (signal(s, SIG_DFL) == SIG_ERR && errno != EINVAL) {
            HELPER_Die("cannot reset a signal's disposition");
        }
    }
}

// Descriptor 3 must be a sequenced-packet socket of the local family, as the program
// gives it; 0 and 1 become /dev/null; 2 stays for the line this program may print.
void HELPER_TakeDescriptors() {
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(HELPER_SOCKET_FD, SOL_SOCKET, SO_DOMAIN, &domain, &length) < 0 ||
        domain != AF_UNIX) {
        HELPER_Die("descriptor 3 is not the program's local socket");
    }
    length = sizeof type;
    if (getsockopt(HELPER_SOCKET_FD, SOL_SOCKET, SO_TYPE, &type, &length) < 0 ||
        type != SOCK_SEQPACKET) {
        HELPER_Die("descriptor 3 is not a sequenced-packet socket");
    }
    if (close_range(HELPER_SOCKET_FD + 1, ~0U, 0) < 0) {
        HELPER_Die("cannot close the descriptors it was given");
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) {
        HELPER_Die("cannot open /dev/null");
    }
    if (null > HELPER_SOCKET_FD) {
        close(null);
    }
    if (fcntl(HELPER_SOCKET_FD, F_SETFD, FD_CLOEXEC) < 0) {
        HELPER_Die("cannot mark its socket close-on-exec");
    }
}

// CAP_NET_ADMIN, permitted and effective, and nothing else: not inheritable, not
// ambient, and out of the bounding set as far as this process may drop it.
void HELPER_KeepOnlyNetAdmin() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0) {
        HELPER_Die("cannot set no-new-privileges");
    }
    cap_t current = cap_get_proc();
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_flag_value_t setpcap = CAP_CLEAR;
    if (current == nullptr || cap_get_flag(current, CAP_NET_ADMIN, CAP_PERMITTED, &permitted) < 0 ||
        cap_get_flag(current, CAP_SETPCAP, CAP_EFFECTIVE, &setpcap) < 0) {
        HELPER_Die("cannot read its capabilities");
    }
    cap_free(current);
    if (permitted != CAP_SET) {
        HELPER_Die("has no cap_net_admin (setcap cap_net_admin+ep on this file, as root)");
    }
    if (setpcap == CAP_SET) { // started by root
        for (cap_value_t c = 0; c < static_cast<cap_value_t>(cap_max_bits()); ++c) {
            if (c != CAP_NET_ADMIN && cap_drop_bound(c) < 0) {
                HELPER_Die("cannot drop a capability from its bounding set");
            }
        }
    }
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) < 0 && errno != EINVAL) {
        HELPER_Die("cannot clear its ambient capabilities");
    }
    cap_t only = cap_init();
    const cap_value_t netAdmin[] = {CAP_NET_ADMIN};
    if (only == nullptr || cap_set_flag(only, CAP_PERMITTED, 1, netAdmin, CAP_SET) < 0 ||
        cap_set_flag(only, CAP_EFFECTIVE, 1, netAdmin, CAP_SET) < 0 || cap_set_proc(only) < 0) {
        HELPER_Die("cannot keep cap_net_admin alone");
    }
    cap_free(only);
}

// The requests' socket, kept across requests: a Purge sends thousands (helper_purge_bench:
// b / (a + c) 1.20 when a socket was opened for each request, 1.03 when kept). It is opened
// anew after the interfaces' events, though the socket library keeps nothing of theirs on
// it any more now that requests name interfaces by index.
int arpSocket = -1;

int HELPER_Answer(const void* record, size_t length) {
    HelperCall call{};
    if (int rc = helper_parse_request(record, length, &call); rc < 0) {
        return rc;
    }
    if (int rc = helper_bound_check(call); rc < 0) {
        return rc;
    }
    if (arpSocket < 0) {
        arpSocket = helper_arp_open();
        if (arpSocket < 0) {
            return arpSocket;
        }
    }
    return helper_arp_apply(arpSocket, call);
}

// Replies [from, to) of replies as one datagram: false when the program has gone.
bool HELPER_Reply(const HelperReplyRecord* replies, int from, int to) {
    const size_t length = static_cast<size_t>(to - from) * sizeof *replies;
    return send(HELPER_SOCKET_FD, replies + from, length, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(length);
}

// One datagram of request records (helper_batch_records), each checked and carried out
// alone in the order it came, and their replies: -1 to go on, or the status to end with.
// The program sends up to HELPER_IN_FLIGHT requests ahead in one datagram, and the
// replies go back a part of the batch at a time, so that it sends the next requests
// while the rest are made. A datagram and a wake-up for many requests instead of one
// each is what lets a Purge through the helper keep up with one made as root
// (helper_purge_bench, a Purge of 10240: 310 ms one request at a time; sent ahead, 56-68
// ms with a datagram per record, 51 ms with many to a datagram).
int HELPER_Serve() {
    // Room for one more record, so that a datagram too long is seen as such.
    constexpr size_t ROOM = (HELPER_IN_FLIGHT + 1) * sizeof(HelperRequestRecord);
    alignas(HelperRequestRecord) static uint8_t datagram[ROOM];
    static HelperReplyRecord replies[HELPER_IN_FLIGHT];
    ssize_t n = recv(HELPER_SOCKET_FD, datagram, sizeof datagram, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return -1;
    }
    if (n <= 0) {
        return n == 0 ? EXIT_SUCCESS : EXIT_UNUSABLE; // the program has gone
    }
    const size_t length = static_cast<size_t>(n); // the whole datagram, even if cut
    const size_t records = helper_batch_records(length);
    const size_t each = records == 1 ? length : sizeof(HelperRequestRecord);
    const size_t held = length < sizeof datagram ? length : sizeof datagram;
    int replied = 0;
    for (size_t k = 0; k < records; ++k) {
        const uint8_t* record = datagram + k * sizeof(HelperRequestRecord);
        const size_t within = records == 1 ? held : each;
        replies[k].seq = helper_request_seq(record, within);
        replies[k].error = -HELPER_Answer(record, each);
        const int answered = static_cast<int>(k) + 1;
        if (answered - replied == REPLY_PART || k + 1 == records) {
            if (!HELPER_Reply(replies, replied, answered)) {
                return EXIT_UNUSABLE;
            }
            replied = answered;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char**) {
    HELPER_ResetSignals();
    if (argc > 1) {
        HELPER_Die("takes no arguments; Tavnik starts it");
    }
    HELPER_TakeDescriptors();
    HELPER_KeepOnlyNetAdmin();
    const int events = helper_interfaces_watch();
    if (events < 0) {
        HELPER_Die("cannot follow the interfaces' events");
    }
    arpSocket = helper_arp_open();
    if (arpSocket < 0) {
        HELPER_Die("cannot open a socket for the ARP requests");
    }
    if (helper_sandbox_enter() < 0) {
        HELPER_Die("cannot install its system-call filter");
    }
    pollfd ready[] = {{HELPER_SOCKET_FD, POLLIN, 0}, {events, POLLIN, 0}};
    for (;;) {
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return EXIT_UNUSABLE;
        }
        // Events first: a request that came with them must not act on what they changed.
        if (ready[1].revents != 0) {
            const int changed = helper_interfaces_catch_up(events);
            if (changed < 0) {
                HELPER_Die("cannot read the interfaces' events");
            }
            if (changed > 0 && arpSocket >= 0) {
                helper_arp_close(arpSocket);
                arpSocket = -1;
            }
        }
        if (int status = ready[0].revents != 0 ? HELPER_Serve() : -1; status >= 0) {
            return status;
        }
    }
}
