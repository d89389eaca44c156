// tavnik-helper: sets and deletes ARP cache entries for Tavnik, which never holds a
// privilege itself. Installed with the file capability cap_net_admin+ep, owned by
// root and the group tavnik, mode 0750: only root and that group's members can run it.
//
// Tavnik starts it with one end of a socket pair as descriptor 3. It answers one
// request record with one reply record (helper_client.h) until that socket closes,
// checks every request before it acts (request.cpp, and interfaces.cpp that the
// interface exists), and refuses a bad one with an errno and goes on. Before the first request
// it keeps CAP_NET_ADMIN and no other capability, sets no-new-privileges and closes
// every descriptor it did not need. It acts in the network namespace it was started
// in, and reads neither its arguments nor its environment.
#include "helper/arp.h"
#include "helper/interfaces.h"
#include "helper/request.h"

#include <fcntl.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t RECORD_ROOM = 64; // more than a request, so that a longer one is seen
constexpr int EXIT_UNUSABLE = 1;

[[noreturn]] void HELPER_Die(const char* why) {
    std::fprintf(stderr, "tavnik-helper: %s\n", why);
    std::exit(EXIT_UNUSABLE);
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

// The requests' socket: the socket library remembers interface names per socket, so it
// is opened anew after a link event, which may have renamed one.
int arpSocket = -1;

int HELPER_Answer(const void* record, size_t length) {
    HelperCall call{};
    if (int rc = helper_parse_request(record, length, &call); rc < 0) {
        return rc;
    }
    if (helper_interfaces_catch_up() && arpSocket >= 0) {
        helper_arp_close(arpSocket);
        arpSocket = -1;
    }
    if (int rc = helper_interface_check(call.key); rc < 0) {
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

} // namespace

int main(int argc, char**) {
    if (argc > 1) {
        HELPER_Die("takes no arguments; Tavnik starts it");
    }
    HELPER_TakeDescriptors();
    HELPER_KeepOnlyNetAdmin();
    arpSocket = helper_arp_open();
    if (arpSocket < 0) {
        HELPER_Die("cannot open a socket for the ARP requests");
    }
    // Without link events it still serves, each request's interface looked up afresh.
    static_cast<void>(helper_interfaces_watch());
    for (;;) {
        alignas(HelperRequestRecord) uint8_t record[RECORD_ROOM];
        ssize_t n = recv(HELPER_SOCKET_FD, record, sizeof record, MSG_TRUNC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? EXIT_SUCCESS : EXIT_UNUSABLE; // the program has gone
        }
        const size_t length = static_cast<size_t>(n); // the whole record, even if cut
        HelperReplyRecord reply{};
        reply.seq = helper_request_seq(record, length < sizeof record ? length : sizeof record);
        reply.error = -HELPER_Answer(record, length);
        if (send(HELPER_SOCKET_FD, &reply, sizeof reply, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof reply)) {
            return EXIT_UNUSABLE;
        }
    }
}
