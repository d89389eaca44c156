// The test process's own network namespace, `ip` as a child process, and readers of
// the kernel's tables.
#include "tests/support/netns.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace netns {

namespace {

// Set together with an empty skipReason as the last act of EnterTestNamespace(), so true means
// that every check there has passed.
bool entered = false;
std::string skipReason = "EnterTestNamespace() was not called at the start of main()";

// Prints errno, so it has to be called straight after the call that failed, before anything else
// can change it.
[[noreturn]] void NETNS_Die(const char* what) {
    std::fprintf(stderr, "test namespace: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// The identity of a namespace file; false when it cannot be looked at.
bool NETNS_Identify(const char* path, dev_t* device, ino_t* inode) {
    // stat follows the link to the namespace itself. Two paths name the same namespace only when
    // both device and inode agree. On failure the outputs are left alone and errno tells the
    // caller why.
    struct stat st {};
    if (stat(path, &st) != 0) {
        return false;
    }
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

// A new network namespace starts with its loopback down. The socket sends nothing; it is only a
// handle for the interface ioctls.
void NETNS_LoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        NETNS_Die("socket for lo");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        NETNS_Die("SIOCGIFFLAGS lo");
    }
    // The flags are read first and written back with IFF_UP added, so that the others stay as they
    // were.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        NETNS_Die("SIOCSIFFLAGS lo");
    }
    close(fd);
}

// execv does not search PATH, so the full path is found here. Null when none of the places has an
// executable ip.
const char* NETNS_IpPath() {
    static const char* const candidates[] = {"/sbin/ip", "/usr/sbin/ip", "/bin/ip", "/usr/bin/ip"};
    for (const char* path : candidates) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return nullptr;
}

// Runs ip with argv, stdin from /dev/null, capturing stdout and stderr.
CommandResult NETNS_Run(const std::vector<std::string>& argv) {
    CommandResult result{.status = -1, .output = {}, .errors = {}};
    const char* ip = NETNS_IpPath();
    if (ip == nullptr) {
        result.errors = "no ip command found";
        return result;
    }
    // Built before the fork, since the child may not allocate memory safely. The pointers lead
    // into argv's strings, which outlive the call, and execv needs the null at the end.
    std::vector<char*> args;
    args.push_back(const_cast<char*>(ip));
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec makes the pipes' original descriptors vanish in ip, while the copies that dup2
    // puts on stdout and stderr stay open, as dup2 does not pass the flag on.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.errors = std::strerror(errno);
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        result.errors = std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
        }
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execv(ip, args.data());
        // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise run or be written twice. The caller sees
        // status 127.
        _exit(127);
    }
    // The parent must drop its write ends, or the reads below would never see the end of the
    // output. Done before the check for a failed fork, which then has only the read ends to close.
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        result.errors = std::strerror(errno);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    pollfd fds[2] = {{.fd = outPipe[0], .events = POLLIN, .revents = 0},
                     {.fd = errPipe[0], .events = POLLIN, .revents = 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int openPipes = 2;
    // Both pipes are drained together. Reading one to its end first could hang: ip would block on
    // the other once that was full, and never finish.
    while (openPipes > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A descriptor set to -1 is one already closed; poll skips it and gives it no events.
            // Any event leads to a read, a hangup included, since data may still be waiting in the
            // pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // Data goes to the string that belongs to the pipe. Zero is the end of the output and
            // closes it, as does any error but EINTR, which leaves the pipe for the next round.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    // Finds something open only when poll failed and broke off the loop.
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    // Repeated when a signal interrupts it, so that the child is always collected and status is
    // filled in.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code of 2 gives 2; a child killed by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace

// -------------------------------------------------------------------------------------
// The namespace

void EnterTestNamespace() {
    // Without root, stop before anything has been changed; skipReason then tells the tests why
    // they skip.
    if (geteuid() != 0) {
        skipReason = NEEDS_ROOT;
        return;
    }
    dev_t startDevice, initDevice, selfDevice;
    ino_t start, init, self;
    // Has to be taken before unshare, as it is the only record of the starting namespace to
    // compare with later.
    if (!NETNS_Identify("/proc/thread-self/ns/net", &startDevice, &start)) {
        NETNS_Die("/proc/thread-self/ns/net");
    }
    // Moves only the calling thread. Threads and children made later inherit its namespace, but
    // one that already existed would stay behind. Root may still be refused, for instance in a
    // container; that is a reason to skip, not to abort.
    if (unshare(CLONE_NEWNET) != 0) {
        skipReason = std::string(NEEDS_ROOT) + " (unshare: " + std::strerror(errno) + ")";
        return;
    }
    // Never go on in the machine's own namespace: its ARP table is not ours to change.
    // PID 1's namespace may be hidden from us (no ptrace access to it); the one this
    // process started in is always known, and is the one a test must not touch.
    if (!NETNS_Identify("/proc/thread-self/ns/net", &selfDevice, &self)) {
        NETNS_Die("/proc/thread-self/ns/net");
    }
    bool sameAsStart = start == self && startDevice == selfDevice;
    bool sameAsInit = false;
    // Being denied a look at PID 1 is accepted, because the comparison with the starting namespace
    // still holds. Any other error aborts.
    if (NETNS_Identify("/proc/1/ns/net", &initDevice, &init)) {
        sameAsInit = init == self && initDevice == selfDevice;
    } else if (errno != EACCES && errno != EPERM) {
        NETNS_Die("/proc/1/ns/net");
    }
    if (sameAsStart || sameAsInit) {
        std::fprintf(stderr, "test namespace: still in the %s network namespace after unshare\n",
                     sameAsInit ? "machine's (PID 1)" : "starting");
        std::abort();
    }
    // The first change to a network setting, so it comes after the checks above.
    NETNS_LoopbackUp();
    entered = true;
    skipReason.clear();
}

bool InTestNamespace() {
    return entered;
}

const std::string& TestNamespaceSkipReason() {
    return skipReason;
}

// -------------------------------------------------------------------------------------
// ip

CommandResult RunIp(const std::vector<std::string>& args) {
    return NETNS_Run(args);
}

CommandResult RunIpBatch(const std::string& commands) {
    // A writable array, because mkstemp puts the name it chose in place of the X's.
    char path[] = "/tmp/tavnik-ip-batch-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return CommandResult{.status = -1, .output = {}, .errors = std::strerror(errno)};
    }
    size_t written = 0;
    // write may take only part of the text, so the loop goes on from where the last one stopped.
    while (written < commands.size()) {
        ssize_t n = write(fd, commands.data() + written, commands.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Copied first, since close and unlink may change errno.
            std::string error = std::strerror(errno);
            close(fd);
            unlink(path);
            return CommandResult{.status = -1, .output = {}, .errors = error};
        }
        written += static_cast<size_t>(n);
    }
    close(fd);
    CommandResult result = NETNS_Run({"-batch", path});
    // ip has been waited for by now, so nothing needs the file any more.
    unlink(path);
    return result;
}

std::string DescribeIp(const std::vector<std::string>& args) {
    std::string text = "ip";
    for (const std::string& arg : args) {
        text += ' ';
        text += arg;
    }
    return text;
}

std::string AddVethPair(const std::string& name, const std::string& peer, const std::string& cidr) {
    const std::vector<std::string> steps[] = {
        {"link", "add", name, "type", "veth", "peer", "name", peer},
        {"addr", "add", cidr, "dev", name},
        {"link", "set", name, "up"},
        {"link", "set", peer, "up"},
    };
    // The order matters: the link has to exist before it can get an address or be set up. The
    // first failure ends the work, and what earlier steps made stays in place.
    for (const std::vector<std::string>& step : steps) {
        CommandResult result = RunIp(step);
        if (result.status != 0) {
            return DescribeIp(step) + ": " + result.errors;
        }
    }
    return {};
}

// -------------------------------------------------------------------------------------
// Readers

uint32_t AddressOf(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return 0;
    }
    return address.s_addr;
}

namespace {

bool NETNS_ParseMac(const std::string& text, std::array<uint8_t, 6>* mac) {
    unsigned bytes[6];
    char end;
    // The extra %c catches text after the address: "02:00:00:00:00:07" fills six fields and
    // passes, one more character makes seven, and a short address gives fewer. On failure mac is
    // not touched.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &end) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        (*mac)[i] = static_cast<uint8_t>(bytes[i]);
    }
    return true;
}

} // namespace

namespace {

std::vector<ProcArpRecord> NETNS_ReadProcArpOnce() {
    std::vector<ProcArpRecord> records;
    // Opened through thread-self, so the table is that of the calling thread's namespace.
    std::ifstream file("/proc/thread-self/net/arp");
    std::string line;
    std::getline(file, line); // the heading
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string address, hwType, flags, mac, mask, device;
        if (!(fields >> address >> hwType >> flags >> mac >> mask >> device)) {
            continue;
        }
        ProcArpRecord record{};
        record.addressText = address;
        record.address = AddressOf(address);
        // Base 16 accepts the 0x in front, so "0x1" becomes 1.
        record.hwType = static_cast<unsigned>(std::strtoul(hwType.c_str(), nullptr, 16));
        record.flags = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        // The result is not needed: a hardware address of another form leaves the zeros from
        // record{}.
        NETNS_ParseMac(mac, &record.mac);
        record.device = device;
        records.push_back(record);
    }
    return records;
}

// Compares address and device, in order. Flags and MAC are left out, so an entry that changes
// state between two reads does not count as a difference.
bool NETNS_SameAddresses(const std::vector<ProcArpRecord>& a, const std::vector<ProcArpRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ProcArpRecord& x, const ProcArpRecord& y) {
                          return x.address == y.address && x.device == y.device;
                      });
}

} // namespace

// The neighbour table's hash is shared by every namespace; when another one grows it
// while the file is read in several pieces, the kernel's position-based resume can pass
// over entries. Reads until two in a row agree.
std::vector<ProcArpRecord> ReadProcArp() {
    constexpr int MAX_READS = 10;
    std::vector<ProcArpRecord> previous = NETNS_ReadProcArpOnce();
    // The read above is the first, so with i from 1 to 9 there are ten at most. If no two
    // neighbours agree, the last one is returned.
    for (int i = 1; i < MAX_READS; ++i) {
        std::vector<ProcArpRecord> current = NETNS_ReadProcArpOnce();
        if (NETNS_SameAddresses(previous, current)) {
            return current;
        }
        previous = std::move(current);
    }
    return previous;
}

std::vector<IpNeighRecord> ParseIpNeigh(const std::string& text) {
    std::vector<IpNeighRecord> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        IpNeighRecord record{};
        if (!(words >> record.address)) {
            continue;
        }
        std::string word;
        while (words >> word) {
            if (word == "dev") {
                words >> record.device;
            } else if (word == "lladdr") {
                words >> record.lladdr;
            } else if (word == "proxy") {
                record.proxy = true;
            } else if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') {
                record.state = word;
            }
        }
        records.push_back(record);
    }
    return records;
}

std::vector<IpNeighRecord> ShowNeighbours() {
    // Without "nud all", ip leaves out entries in the NOARP and NONE states.
    return ParseIpNeigh(RunIp({"-4", "neigh", "show", "nud", "all"}).output);
}

std::vector<IpNeighRecord> ShowProxies() {
    return ParseIpNeigh(RunIp({"-4", "neigh", "show", "proxy"}).output);
}

int CountOpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        // Passes over "." and "..". With only stdin, stdout and stderr open, four entries are
        // counted, one of them opendir's own, and the result is 3.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1; // the directory's own descriptor
}

// The makers of a busy network's devices: twelve MA-L prefixes, one cut into MA-S blocks
// (70:b3:d5), and locally administered addresses (02:00:00) as virtual machines have.
constexpr const char* BENCH_PREFIXES[] = {
    "00:1b:21", "00:00:0c", "b8:27:eb", "00:50:56", "3c:5a:b4", "f0:18:98", "00:15:5d",
    "d8:9e:f3", "00:25:90", "00:1a:11", "00:1c:42", "70:b3:d5", "02:00:00",
};

bool AddPermanentEntries(int from, int to) {
    std::string batch;
    constexpr int PREFIX_COUNT = static_cast<int>(std::size(BENCH_PREFIXES));
    for (int i = from; i < to; ++i) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "neigh add 10.1.%d.%d lladdr %s:%02x:%02x:%02x nud permanent dev veth0\n",
                      i / 256, i % 256, BENCH_PREFIXES[i % PREFIX_COUNT], (i >> 16) & 0xFF,
                      (i >> 8) & 0xFF, i & 0xFF);
        batch += line;
    }
    CommandResult r = RunIpBatch(batch);
    if (r.status != 0) {
        std::fprintf(stderr, "ip -batch: %s\n", r.errors.c_str());
    }
    return r.status == 0;
}

} // namespace netns
