// The filter's allowed calls, found with strace -f over tests/helper: the wait and the
// exchange with the program, rtnetlink (the neighbour requests, by interface index, the
// look-ups of the rule for what may be set, the count of kept entries), memory for
// malloc, and the line and exit of HELPER_Die. Everything else kills the process
// (SCMP_ACT_KILL_PROCESS); no ioctl is made at all.
#include "helper/sandbox.h"

#ifdef TAVNIK_HELPER_SANDBOX

#include <linux/netlink.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

// The sockets it may open, exactly as the socket library and glibc open them.
struct SocketKind {
    scmp_datum_t family;
    scmp_datum_t type;
    scmp_datum_t protocol;
};
constexpr SocketKind SOCKETS[] = {
    {AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE},
};

// Every other call it makes, with any arguments.
constexpr int CALLS[] = {
    SCMP_SYS(poll),        SCMP_SYS(restart_syscall), // a poll resumed after SIGSTOP
    SCMP_SYS(recvfrom),    SCMP_SYS(recvmsg),         SCMP_SYS(sendto),     SCMP_SYS(bind),
    SCMP_SYS(getsockname), SCMP_SYS(connect),         SCMP_SYS(getsockopt), SCMP_SYS(close),
    SCMP_SYS(brk),         SCMP_SYS(munmap),          SCMP_SYS(write),      SCMP_SYS(exit_group),
};

// One comparison of a call's argument, as libseccomp's SCMP_An macros make it, which
// are C compound literals.
scmp_arg_cmp SANDBOX_Arg(unsigned int arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    scmp_arg_cmp compare{};
    compare.arg = arg;
    compare.op = op;
    compare.datum_a = a;
    compare.datum_b = b;
    return compare;
}

int SANDBOX_Build(scmp_filter_ctx filter) {
    if (int rc = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS); rc < 0) {
        return rc;
    }
    for (int call : CALLS) {
        if (int rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0); rc < 0) {
            return rc;
        }
    }
    for (const SocketKind& s : SOCKETS) {
        const scmp_arg_cmp kind[] = {SANDBOX_Arg(0, SCMP_CMP_EQ, s.family),
                                     SANDBOX_Arg(1, SCMP_CMP_EQ, s.type),
                                     SANDBOX_Arg(2, SCMP_CMP_EQ, s.protocol)};
        if (int rc = seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, SCMP_SYS(socket), 3, kind);
            rc < 0) {
            return rc;
        }
    }
    // malloc's larger blocks, never executable.
    const scmp_arg_cmp notExecutable[] = {SANDBOX_Arg(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)};
    return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, notExecutable);
}

} // namespace

int helper_sandbox_enter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (filter == nullptr) {
        return -ENOMEM;
    }
    int rc = SANDBOX_Build(filter);
    if (rc == 0) {
        rc = seccomp_load(filter);
    }
    seccomp_release(filter);
    return rc;
}

bool helper_sandbox_filters() {
    return true;
}

#else

// Built with a sanitizer: its runtime's calls (mmap for shadow memory, reports, signals)
// are nowhere in the table, so the helper runs without a filter there.
int helper_sandbox_enter() {
    return 0;
}

bool helper_sandbox_filters() {
    return false;
}

#endif
