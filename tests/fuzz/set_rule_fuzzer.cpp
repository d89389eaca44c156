// The rule for what may be set, on requests, interfaces and prefixes of any bytes (what
// tavnik-helper is sent and what the kernel's replies say): it must read only what it is
// given, name an interface only when it has one, and give each reason its own errno.
#include "platform/tcpip/set_rule.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename T>
bool Take(const uint8_t*& data, size_t& size, T* out) {
    if (size < sizeof *out) {
        return false;
    }
    std::memcpy(out, data, sizeof *out);
    data += sizeof *out;
    size -= sizeof *out;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t head[4];
    uint32_t address = 0;
    uint32_t key = 0;
    if (!Take(data, size, &head) || !Take(data, size, &address) || !Take(data, size, &key)) {
        return 0;
    }
    setrule::Request request{};
    request.set = (head[0] & 1) != 0;
    request.proxy = (head[0] & 2) != 0;
    request.target = static_cast<setrule::Target>(head[1] % 3);
    request.route = static_cast<setrule::Route>(head[2] % 5);
    request.address = address;
    request.interfaceKey = key;
    const size_t interfaceCount = head[3] & 0x0F;
    std::vector<setrule::Interface> interfaces;
    for (size_t i = 0; i < interfaceCount; ++i) {
        setrule::Interface made{};
        uint8_t kind = 0;
        if (!Take(data, size, &made.key) || !Take(data, size, &made.name) ||
            !Take(data, size, &kind)) {
            break;
        }
        made.loopback = (kind & 0x80) != 0; // names need not be terminated
        made.hardwareLength = kind & 0x7F;
        interfaces.push_back(made);
    }
    std::vector<setrule::Prefix> prefixes;
    for (setrule::Prefix p{}; Take(data, size, &p.interfaceKey) && Take(data, size, &p.address) &&
                              Take(data, size, &p.length);) {
        prefixes.push_back(p);
    }
    const setrule::Verdict verdict = setrule::Judge(
        request, {interfaces.data(), interfaces.size(), prefixes.data(), prefixes.size()});
    char text[64];
    const size_t length = setrule::Describe(verdict, text, sizeof text);
    const int error = setrule::ErrorOf(verdict.reason);
    const bool none = verdict.reason == setrule::Reason::None;
    if (length >= sizeof text || std::strlen(text) != length || none != (error == 0) ||
        none != (length == 0) || (!request.set && error == EADDRNOTAVAIL) ||
        (request.target == setrule::Target::NoDevice && !request.proxy && error != EINVAL) ||
        setrule::Remember(verdict) != -error) {
        std::abort();
    }
    return 0;
}
