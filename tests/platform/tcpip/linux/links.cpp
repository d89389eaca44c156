/*
 * Looks interfaces up by name or index, and runs ip on a batch file without waiting for it. The id
 * from StartIpBatch goes to Ended, and the status Ended fills in goes to Succeeded.
 */
#include "tests/platform/tcpip/linux/links.h"

#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace links {

uint32_t IndexOf(const std::string& name) {
    return if_nametoindex(name.c_str());
}

std::string NameOf(uint32_t index) {
    char name[IF_NAMESIZE] = {};
    return if_indextoname(index, name) != nullptr ? name : "";
}

int StartIpBatch(const std::string& file) {
    const char* argv[] = {"ip", "-batch", file.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "ip", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    return rc == 0 ? pid : -1;
}

bool Ended(int pid, int* status, bool block) {
    pid_t rc;
    do {
        // WNOHANG makes waitpid return 0 for a child still running, which is not pid.
        rc = waitpid(pid, status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    return rc == pid;
}

bool Succeeded(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace links
