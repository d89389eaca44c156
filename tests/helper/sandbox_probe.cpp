// helper_sandbox_probe CALL: enters the helper's system-call filter as the helper does
// and then makes CALL. Ends with status 0 after the calls the helper makes, with status
// 3 after the helper's error path (a line on stderr and exit), and by SIGSYS, if the
// filter holds, after any call the helper never makes. Every call here is harmless when
// made, so that a filter that lets one through changes nothing on the machine.
#include "helper/sandbox.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 || helper_sandbox_enter() < 0) {
        return 2;
    }
    const char* call = argv[1];
    // The one kind of socket the helper opens, for the calls below that need one.
    const int route = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (std::strcmp(call, "allowed") == 0) {
        void* block =
            mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return route >= 0 && block != MAP_FAILED && close(route) == 0 ? 0 : 1;
    }
    if (std::strcmp(call, "error path") == 0) {
        std::fprintf(stderr, "helper_sandbox_probe: the helper's last line\n");
        std::exit(3);
    }
    if (std::strcmp(call, "open") == 0) {
        open("/etc/hostname", O_RDONLY);
    } else if (std::strcmp(call, "exec") == 0) {
        execl("/bin/true", "true", nullptr);
    } else if (std::strcmp(call, "packet socket") == 0) {
        socket(AF_PACKET, SOCK_DGRAM, 0);
    } else if (std::strcmp(call, "stream socket") == 0) {
        socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    } else if (std::strcmp(call, "datagram socket") == 0) {
        socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    } else if (std::strcmp(call, "local socket") == 0) {
        socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    } else if (std::strcmp(call, "generic netlink socket") == 0) {
        socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    } else if (std::strcmp(call, "an ioctl") == 0) {
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        ioctl(route, SIOCGIFFLAGS, &request);
    } else if (std::strcmp(call, "executable memory") == 0) {
        mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else if (std::strcmp(call, "socket option") == 0) {
        int one = 1;
        setsockopt(route, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    } else {
        return 2;
    }
    return 1; // the call was let through
}
