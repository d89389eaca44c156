// tavnik-helper's reading of a datagram of any bytes: split into records
// (helper_batch_records) that cover it exactly and never reach past it, each parsed
// alone, which must never read past its record, and anything it takes must be a request
// the program could have sent.
#include "helper/request.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int CheckRecord(const uint8_t* data, size_t size) {
    HelperCall call{};
    if (helper_parse_request(data, size, &call) != 0) {
        (void)helper_request_seq(data, size);
        return 0;
    }
    uint32_t flags;
    std::memcpy(&flags, call.arp + 32, sizeof flags);
    // A set of what no interface makes a neighbour's address is refused; a delete is not.
    const uint8_t* a = call.arp + 4;
    const bool noNeighbour = a[0] == 0 || a[0] == 127 || (a[0] & 0xF0) == 0xE0 ||
                             (a[0] == 0xFF && a[1] == 0xFF && a[2] == 0xFF && a[3] == 0xFF);
    const bool proxy = (flags & 0x08) != 0;
    const bool sendable =
        size == sizeof(HelperRequestRecord) &&
        (call.op == HELPER_OP_SET || call.op == HELPER_OP_DELETE) && call.arp[0] == 0 &&
        call.arp[1] == 2 && call.arp[16] == 0 && call.arp[17] == 0 && (flags & ~0x0Eu) == 0 &&
        !(call.op == HELPER_OP_SET && noNeighbour) && (call.key != HELPER_KEY_NO_DEVICE || proxy) &&
        std::memcmp(call.arp, data + 8, sizeof call.arp) == 0;
    const size_t zero[] = {0, 2, 3, 12, 13, 14, 15, 16, 17, 24, 25, 26, 27, 28, 29, 30, 31};
    bool zeros = true;
    for (size_t i : zero) {
        zeros = zeros && call.arp[i] == 0;
    }
    if (!sendable || !zeros) {
        std::abort();
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t records = helper_batch_records(size);
    const size_t each = records == 1 ? size : sizeof(HelperRequestRecord);
    if (records == 0 || records > HELPER_IN_FLIGHT || records * each != size) {
        std::abort();
    }
    for (size_t k = 0; k < records; ++k) {
        // A copy of its own, so that the sanitizer sees a read past the record.
        std::vector<uint8_t> record(data + k * each, data + (k + 1) * each);
        CheckRecord(record.data(), record.size());
    }
    return 0;
}
