// The socket library on the Linux kernel, over rtnetlink: the table dump, and set and
// delete as neighbour requests, each on the interface its request's key names by index.
// A socket of the library is an rtnetlink socket; SIOCSARP and SIOCDARP stay the
// library's calls, carried out as RTM_NEWNEIGH and RTM_DELNEIGH.
//
// Only platform/ headers and the C library's <cerrno> and <unistd.h> here: every
// Linux header lives behind neigh.h, since its macros (AF_INET, SIOCSARP,
// ATF_COM ...) would collide with the names of tcpip.h.
#include "platform/tcpip/backend.h"
#include "platform/tcpip/linux/entry_encoding.h"
#include "platform/tcpip/linux/helper_client.h"
#include "platform/tcpip/linux/neigh.h"
#include "platform/tcpip/linux/set_rule_linux.h"
#include "platform/tcpip/set_rule.h"
#include "platform/tcpip/tcpip.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using tcpip::backend::Fail;

// Byte offsets of one 44-byte dump entry.
constexpr size_t ENTRY_IP_OFFSET = 0;
constexpr size_t ENTRY_KEY_OFFSET = tcpip::ARP_ENTRY_KEY_OFFSET;
constexpr size_t ENTRY_MAC_OFFSET = 8;
constexpr size_t ENTRY_LAST_USED_OFFSET = 14;
constexpr size_t ENTRY_FLAGS_OFFSET = 15;
constexpr int MAC_LENGTH = 6;
static_assert(MAC_LENGTH == NEIGH_LLADDR_LENGTH);
static_assert(ENTRY_FLAGS_OFFSET < tcpip::ARP_TABLE_ENTRY_LENGTH);

// Byte offsets of the 36-byte request.
constexpr size_t REQUEST_FAMILY_OFFSET = 1;
constexpr size_t REQUEST_IP_OFFSET = 4;
constexpr size_t REQUEST_KEY_OFFSET = tcpip::ARP_REQUEST_KEY_OFFSET;
constexpr size_t REQUEST_MAC_OFFSET = 18;
constexpr size_t REQUEST_FLAGS_OFFSET = 32;
static_assert(REQUEST_FLAGS_OFFSET + sizeof(uint32_t) == tcpip::ARP_REQUEST_LENGTH);

constexpr uint8_t LAST_USED_MAX = 255;
// The interface key of an entry is its device's index; a proxy entry of no device,
// which answers on every one, has a key that no index can be.
constexpr uint32_t KEY_NO_DEVICE = 0xFFFFFFFF;

// -------------------------------------------------------------------------------------
// The table dump

static_assert(tcpip::ARP_STATE_INCOMPLETE == NEIGH_NUD_INCOMPLETE);
static_assert(tcpip::ARP_STATE_REACHABLE == NEIGH_NUD_REACHABLE);
static_assert(tcpip::ARP_STATE_STALE == NEIGH_NUD_STALE);
static_assert(tcpip::ARP_STATE_DELAY == NEIGH_NUD_DELAY);
static_assert(tcpip::ARP_STATE_PROBE == NEIGH_NUD_PROBE);
static_assert(tcpip::ARP_STATE_FAILED == NEIGH_NUD_FAILED);
static_assert(tcpip::ARP_STATE_NOARP == NEIGH_NUD_NOARP);
static_assert(tcpip::ARP_STATE_PERMANENT == NEIGH_NUD_PERMANENT);
static_assert(tcpip::ARP_NEIGH_PROXY == NEIGH_NTF_PROXY);
static_assert(tcpip::ARP_NEIGH_ROUTER == NEIGH_NTF_ROUTER);
static_assert(sizeof(tcpip::arp_entry_info::interfaceName) == NEIGH_IFNAME_LENGTH);

// Interface names of one dump by index: a table names few interfaces, and glibc's
// if_indextoname opens a socket for each call.
constexpr int DUMP_NAMES = 64;
struct DumpNames {
    int count = 0;
    int32_t indexes[DUMP_NAMES];
    char names[DUMP_NAMES][NEIGH_IFNAME_LENGTH];
};

// Entries written between two reports to a reader of the table (arp_table_watch): a
// report takes the reader's cache line away, so not one an entry.
constexpr int PROGRESS_EVERY = 64;

struct TableWriter {
    tcpip::backend::TableProgress* progress;
    uint8_t* buffer;
    int capacity; // whole entries that fit, at most ARP_TABLE_MAX_ENTRIES
    int count;
    int dumpStart; // count when the dump under way began: where a restart goes back to
    long ticksPerSecond;
    int total;          // entries of the table, also those beyond the buffer
    int totalStart;     // total when the dump under way began
    uint32_t* usedAges; // beside the buffer's entries, or null
    DumpNames names;
};

// Flags as /proc/net/arp shows them.
uint8_t STACK_FlagsOf(const NeighEntry& entry) {
    if (entry.proxy) {
        return tcpip::ATF_PUBL | tcpip::ATF_PERM;
    }
    if (entry.state & NEIGH_NUD_PERMANENT) {
        return tcpip::ATF_PERM | tcpip::ATF_COM;
    }
    if (entry.state & NEIGH_NUD_VALID) {
        return tcpip::ATF_COM;
    }
    return 0;
}

// Seconds since one of the entry's cache times; a proxy entry has none.
uint32_t STACK_AgeOf(const NeighEntry& entry, uint32_t ticks, long ticksPerSecond) {
    if (entry.proxy || !entry.hasCacheInfo || ticksPerSecond <= 0) {
        return tcpip::ARP_AGE_UNKNOWN;
    }
    uint64_t seconds = ticks / static_cast<uint64_t>(ticksPerSecond);
    return static_cast<uint32_t>(std::min<uint64_t>(seconds, tcpip::ARP_AGE_UNKNOWN - 1));
}

// The name of device ifindex into name; empty when it is gone (or there is none).
void STACK_DumpNameOf(DumpNames& cache, int32_t ifindex, char* name) {
    std::memset(name, 0, NEIGH_IFNAME_LENGTH);
    if (ifindex <= 0) {
        return;
    }
    for (int i = 0; i < cache.count; ++i) {
        if (cache.indexes[i] == ifindex) {
            std::memcpy(name, cache.names[i], NEIGH_IFNAME_LENGTH);
            return;
        }
    }
    if (link_get_name(ifindex, name) < 0) {
        std::memset(name, 0, NEIGH_IFNAME_LENGTH);
    }
    if (cache.count < DUMP_NAMES) {
        cache.indexes[cache.count] = ifindex;
        std::memcpy(cache.names[cache.count], name, NEIGH_IFNAME_LENGTH);
        ++cache.count;
    }
}

int STACK_WriteEntry(const NeighEntry& entry, void* context) {
    auto* writer = static_cast<TableWriter*>(context);
    if (!stack_entry_listed(entry)) {
        return 0;
    }
    // The rest of the table is still counted, for the caller to know what did not fit.
    ++writer->total;
    if (writer->count >= writer->capacity) {
        return 0;
    }
    uint8_t* out =
        writer->buffer + static_cast<size_t>(writer->count) * tcpip::ARP_TABLE_ENTRY_LENGTH;
    char name[NEIGH_IFNAME_LENGTH];
    STACK_DumpNameOf(writer->names, entry.ifindex, name);
    uint32_t usedAge = stack_encode_entry(entry, name, writer->ticksPerSecond, out);
    if (writer->usedAges != nullptr) {
        writer->usedAges[writer->count] = usedAge;
    }
    ++writer->count;
    if (writer->count % PROGRESS_EVERY == 0) {
        writer->progress->Written(static_cast<uint32_t>(writer->count));
    }
    return 0;
}

void STACK_RestartTable(void* context) {
    auto* writer = static_cast<TableWriter*>(context);
    writer->progress->NewPass();
    writer->count = writer->dumpStart;
    writer->total = writer->totalStart;
}

// The dump of the neighbour table then the proxy table (proxiesOnly: the proxy table
// alone), each entry's used age beside it in usedAges when that is not null.
int STACK_QueryTable(uint8_t* buffer, int length, bool proxiesOnly, uint32_t* usedAges,
                     tcpip::backend::TableProgress& progress) {
    TableWriter writer{
        .progress = &progress,
        .buffer = buffer,
        .capacity = std::min(length / tcpip::ARP_TABLE_ENTRY_LENGTH, tcpip::ARP_TABLE_MAX_ENTRIES),
        .count = 0,
        .dumpStart = 0,
        .ticksPerSecond = sysconf(_SC_CLK_TCK),
        .total = 0,
        .totalStart = 0,
        .usedAges = usedAges,
        .names = {},
    };
    RtnlHandle rth;
    if (int rc = rtnl_open(&rth); rc < 0) {
        return rc;
    }
    int rc =
        proxiesOnly ? 0 : neigh_dump(&rth, false, STACK_WriteEntry, STACK_RestartTable, &writer);
    if (rc == 0) {
        writer.dumpStart = writer.count;
        writer.totalStart = writer.total;
        rc = neigh_dump(&rth, true, STACK_WriteEntry, STACK_RestartTable, &writer);
    }
    rtnl_close(&rth);
    if (rc < 0) {
        // A failed dump reads as an empty table, not as what came before the fault.
        progress.NewPass();
        std::memset(buffer, 0,
                    static_cast<size_t>(writer.capacity) * tcpip::ARP_TABLE_ENTRY_LENGTH);
        return rc;
    }
    size_t end = static_cast<size_t>(writer.count) * tcpip::ARP_TABLE_ENTRY_LENGTH;
    if (end + tcpip::ARP_TABLE_ENTRY_LENGTH <= static_cast<size_t>(length)) {
        std::memset(buffer + end, 0, tcpip::ARP_TABLE_ENTRY_LENGTH);
    }
    progress.Written(static_cast<uint32_t>(writer.count));
    return writer.total;
}

// -------------------------------------------------------------------------------------
// Set and delete

struct ParsedRequest {
    uint32_t address;
    uint32_t key; // the interface key of a dump entry, or 0
    uint8_t mac[MAC_LENGTH];
    uint32_t flags;
};

ParsedRequest STACK_ParseRequest(const uint8_t* bytes) {
    ParsedRequest request{};
    std::memcpy(&request.address, bytes + REQUEST_IP_OFFSET, sizeof request.address);
    std::memcpy(&request.key, bytes + REQUEST_KEY_OFFSET, sizeof request.key);
    std::memcpy(request.mac, bytes + REQUEST_MAC_OFFSET, MAC_LENGTH);
    std::memcpy(&request.flags, bytes + REQUEST_FLAGS_OFFSET, sizeof request.flags);
    return request;
}

// The device a request acts on, by index: its key's, or for key 0 (a request typed by
// the user) the one through which the address is on-link. The key of no device names
// none for a proxy entry (index 0, the kernel's proxy of every device); for any other
// it is taken as 0 is, as SIOCSARP did without a device.
int STACK_IndexOf(RtnlHandle* rth, const ParsedRequest& request, bool proxy, int32_t* ifindex) {
    *ifindex = 0;
    if (request.key == KEY_NO_DEVICE && proxy) {
        return 0;
    }
    if (request.key != 0 && request.key != KEY_NO_DEVICE) {
        if (request.key > static_cast<uint32_t>(INT32_MAX)) {
            return -ENODEV;
        }
        *ifindex = static_cast<int32_t>(request.key);
        return 0;
    }
    return route_get_onlink_dev(rth, request.address, ifindex);
}

// The rule of set_rule.h for one request (set_rule_linux.h): 0 or its negative errno.
int STACK_CheckRule(bool set, const ParsedRequest& request) {
    return arp_rule_check(set, request.address, request.key,
                          (request.flags & tcpip::ATF_PUBL) != 0);
}

int STACK_SetEntry(RtnlHandle* rth, const ParsedRequest& request) {
    NeighChange change{};
    change.address = request.address;
    change.proxy = (request.flags & tcpip::ATF_PUBL) != 0;
    change.permanent = (request.flags & tcpip::ATF_PERM) != 0;
    std::memcpy(change.lladdr, request.mac, MAC_LENGTH);
    if (int rc = STACK_IndexOf(rth, request, change.proxy, &change.ifindex); rc < 0) {
        return rc;
    }
    return neigh_set(rth, change);
}

int STACK_DeleteEntry(RtnlHandle* rth, const ParsedRequest& request) {
    NeighChange change{};
    change.address = request.address;
    change.proxy = (request.flags & tcpip::ATF_PUBL) != 0;
    if (int rc = STACK_IndexOf(rth, request, change.proxy, &change.ifindex); rc < 0) {
        return rc;
    }
    int rc = neigh_delete(rth, change);
    // The kernel says ENOENT of a missing entry; the library has always said ENXIO, as
    // SIOCDARP did of a missing neighbour.
    return rc == -ENOENT ? -ENXIO : rc;
}

// ioctl's checks of one request after the socket's, the rule's judgement last: 0 or a
// negative errno, *ruled true when it is the rule's refusal (whose text is then the
// calling thread's).
int STACK_Judge(bool set, const uint8_t* bytes, ParsedRequest* parsed, bool* ruled) {
    *ruled = false;
    if (bytes[REQUEST_FAMILY_OFFSET] != tcpip::AF_INET) {
        return -EAFNOSUPPORT;
    }
    *parsed = STACK_ParseRequest(bytes);
    const int rc = STACK_CheckRule(set, *parsed);
    *ruled = rc < 0 && tcpip::arp_refusal_text()[0] != '\0';
    return rc;
}

// arp_requests' first refusal by the rule, of the calling thread's last call.
thread_local int refusedRequest = -1;

// os2_ioctl(ARP_TABLE_QUERY) and arp_table_query alike: requestOk false is EINVAL, after
// the socket's check as it always came.
int STACK_TableCall(int s, bool requestOk, bool proxiesOnly, void* buffer, int length,
                    uint32_t* usedAges) {
    tcpip::backend::TableProgress progress;
    if (int rc = rtnl_socket_check(s); rc < 0) {
        return Fail(-rc);
    }
    if (!requestOk || length < tcpip::ARP_TABLE_ENTRY_LENGTH) {
        return Fail(EINVAL);
    }
    if (buffer == nullptr) {
        return Fail(EFAULT);
    }
    int rc =
        STACK_QueryTable(static_cast<uint8_t*>(buffer), length, proxiesOnly, usedAges, progress);
    if (rc < 0) {
        return Fail(-rc);
    }
    return rc;
}

} // namespace

uint32_t stack_encode_entry(const NeighEntry& entry, const char* name, long ticksPerSecond,
                            uint8_t* out) {
    std::memset(out, 0, tcpip::ARP_TABLE_ENTRY_LENGTH);
    std::memcpy(out + ENTRY_IP_OFFSET, &entry.address, sizeof entry.address);
    uint32_t key = entry.ifindex > 0 ? static_cast<uint32_t>(entry.ifindex) : KEY_NO_DEVICE;
    std::memcpy(out + ENTRY_KEY_OFFSET, &key, sizeof key);
    if (!entry.proxy) {
        std::memcpy(out + ENTRY_MAC_OFFSET, entry.lladdr, MAC_LENGTH);
    }
    // One division for both: byte 14 is the used age, stopped at 255.
    uint32_t usedAge = STACK_AgeOf(entry, entry.usedTicks, ticksPerSecond);
    out[ENTRY_LAST_USED_OFFSET] =
        usedAge == tcpip::ARP_AGE_UNKNOWN
            ? 0
            : static_cast<uint8_t>(std::min<uint32_t>(usedAge, LAST_USED_MAX));
    out[ENTRY_FLAGS_OFFSET] = STACK_FlagsOf(entry);
    // Bytes 16-43: the entry as the kernel has it, beyond what /proc/net/arp shows.
    tcpip::arp_entry_info info{};
    std::memcpy(info.interfaceName, name, NEIGH_IFNAME_LENGTH);
    info.state = entry.proxy ? 0 : entry.state;
    info.neighbourFlags = entry.flags;
    info.confirmedAge = STACK_AgeOf(entry, entry.confirmedTicks, ticksPerSecond);
    info.updatedAge = STACK_AgeOf(entry, entry.updatedTicks, ticksPerSecond);
    std::memcpy(out + tcpip::ARP_ENTRY_INFO_OFFSET, &info, sizeof info);
    return usedAge;
}

int stack_arp_change(int s, uint32_t op, const uint8_t* arp) {
    ParsedRequest parsed = STACK_ParseRequest(arp);
    // The helper's own judgement, whatever the window judged.
    if (int rc = STACK_CheckRule(op == HELPER_OP_SET, parsed); rc < 0) {
        return rc;
    }
    RtnlHandle rth;
    if (int rc = rtnl_attach(s, &rth); rc < 0) {
        return rc;
    }
    return op == HELPER_OP_SET ? STACK_SetEntry(&rth, parsed) : STACK_DeleteEntry(&rth, parsed);
}

namespace tcpip {

int socket(int domain, int type, int protocol) {
    if (domain != AF_INET) {
        return Fail(EAFNOSUPPORT);
    }
    if (type != SOCK_DGRAM) {
        return Fail(ESOCKTNOSUPPORT);
    }
    if (protocol != 0 && protocol != IPPROTO_UDP) {
        return Fail(EPROTONOSUPPORT);
    }
    RtnlHandle rth;
    if (int rc = rtnl_open(&rth); rc < 0) {
        return Fail(-rc);
    }
    return rth.fd;
}

int soclose(int s) {
    if (int rc = rtnl_socket_check(s); rc < 0) {
        return Fail(-rc);
    }
    if (close(s) < 0) {
        return Fail(errno);
    }
    return 0;
}

int ioctl(int s, uint32_t request, void* data, int length) {
    RtnlHandle rth;
    if (int rc = rtnl_attach(s, &rth); rc < 0) {
        return Fail(-rc);
    }
    if ((request != SIOCSARP && request != SIOCDARP) || length != ARP_REQUEST_LENGTH) {
        return Fail(EINVAL);
    }
    if (data == nullptr) {
        return Fail(EFAULT);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes[REQUEST_FAMILY_OFFSET] != AF_INET) {
        return Fail(EAFNOSUPPORT);
    }
    ParsedRequest parsed = STACK_ParseRequest(bytes);
    // Judged here too before the helper is asked, for the refusal's text (an errno is
    // all the helper answers).
    if (int rc = STACK_CheckRule(request == SIOCSARP, parsed); rc < 0) {
        return Fail(-rc);
    }
    // A process without CAP_NET_ADMIN of its own asks tavnik-helper (helper_client.h).
    int rc = helper_client_needed()
                 ? helper_client_send(request == SIOCSARP ? HELPER_OP_SET : HELPER_OP_DELETE, bytes)
             : request == SIOCSARP ? STACK_SetEntry(&rth, parsed)
                                   : STACK_DeleteEntry(&rth, parsed);
    if (rc < 0) {
        return Fail(-rc);
    }
    return 0;
}

int arp_requests(int s, uint32_t request, const void* requests, int count, int* errors) {
    RtnlHandle rth;
    refusedRequest = -1;
    if (int rc = rtnl_attach(s, &rth); rc < 0) {
        return Fail(-rc);
    }
    if ((request != SIOCSARP && request != SIOCDARP) || count < 0) {
        return Fail(EINVAL);
    }
    if (count > 0 && (requests == nullptr || errors == nullptr)) {
        return Fail(EFAULT);
    }
    const bool set = request == SIOCSARP;
    const auto* all = static_cast<const uint8_t*>(requests);
    const bool throughHelper = helper_client_needed();
    // Those the helper is to make, every one judged here first, as ioctl judges it.
    std::vector<const uint8_t*> ahead;
    std::vector<int> aheadIndex;
    int refused = -1;
    for (int i = 0; i < count; ++i) {
        const uint8_t* bytes = all + static_cast<size_t>(i) * ARP_REQUEST_LENGTH;
        ParsedRequest parsed{};
        bool ruled = false;
        int rc = STACK_Judge(set, bytes, &parsed, &ruled);
        if (ruled && refused < 0) {
            refused = i;
        }
        if (rc == 0 && throughHelper) {
            ahead.push_back(bytes);
            aheadIndex.push_back(i);
            continue;
        }
        if (rc == 0) {
            rc = set ? STACK_SetEntry(&rth, parsed) : STACK_DeleteEntry(&rth, parsed);
        }
        errors[i] = -rc;
    }
    if (!ahead.empty()) {
        std::vector<int> results(ahead.size());
        helper_client_send_many(set ? HELPER_OP_SET : HELPER_OP_DELETE, ahead.data(),
                                static_cast<int>(ahead.size()), results.data());
        for (size_t k = 0; k < ahead.size(); ++k) {
            errors[aheadIndex[k]] = -results[k];
        }
    }
    // The first refusal's text, judged again as its ioctl would have left it: only its
    // verdict is kept by the rule, and later requests' judgements replaced it. A delete
    // is judged by its key alone; a set looks the interfaces up again, and one that
    // passes now leaves no text (and no index).
    refusedRequest = -1;
    setrule::Forget();
    if (refused >= 0) {
        ParsedRequest parsed{};
        bool ruled = false;
        STACK_Judge(set, all + static_cast<size_t>(refused) * ARP_REQUEST_LENGTH, &parsed, &ruled);
        refusedRequest = ruled ? refused : -1;
    }
    return 0;
}

int arp_refused_request() {
    return refusedRequest;
}

int os2_ioctl(int s, uint32_t request, void* buffer, int length) {
    return STACK_TableCall(s, request == ARP_TABLE_QUERY, false, buffer, length, nullptr);
}

int arp_table_query(int s, uint32_t what, void* buffer, int length, uint32_t* usedAges) {
    return STACK_TableCall(s, what == ARP_QUERY_ALL || what == ARP_QUERY_PROXIES,
                           what == ARP_QUERY_PROXIES, buffer, length, usedAges);
}

int arp_entry_query(int s, uint32_t address, uint32_t key, bool proxy, void* entry,
                    uint32_t* usedAge) {
    RtnlHandle rth;
    if (int rc = rtnl_attach(s, &rth); rc < 0) {
        return Fail(-rc);
    }
    if (entry == nullptr) {
        return Fail(EFAULT);
    }
    int32_t ifindex = 0;
    if (key == KEY_NO_DEVICE) {
        // Only a proxy entry may belong to no device.
        if (!proxy) {
            return Fail(EINVAL);
        }
    } else if (key == 0 || key > static_cast<uint32_t>(INT32_MAX)) {
        return Fail(ENODEV); // no key of an entry: no index is 0 or beyond INT32_MAX
    } else {
        ifindex = static_cast<int32_t>(key);
    }
    NeighEntry found{};
    int rc = neigh_get(&rth, address, ifindex, proxy, &found);
    if (rc < 0) {
        return Fail(-rc);
    }
    // An answer for another entry than asked for is none of this one.
    if (rc == 0 || found.proxy != proxy || found.address != address || found.ifindex != ifindex ||
        !stack_entry_listed(found)) {
        return 0;
    }
    DumpNames names;
    char name[NEIGH_IFNAME_LENGTH];
    STACK_DumpNameOf(names, found.ifindex, name);
    uint32_t age =
        stack_encode_entry(found, name, sysconf(_SC_CLK_TCK), static_cast<uint8_t*>(entry));
    if (usedAge != nullptr) {
        *usedAge = age;
    }
    return 1;
}

} // namespace tcpip
