// The helper's request parser: one request record the program could send is taken as
// it is; every way a record can differ from one is refused, with its errno.
#include "helper/request.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A set of 192.0.2.7 -> 00:a0:c9:14:c8:29, permanent, on interface 5: as the program
// builds it, with the record around it.
std::vector<uint8_t> GoodRecord() {
    // Starts all zero, and the bytes not written below stay so: the length byte, the port, the
    // address tail and the hardware length and family. The refusal cases set one of these at a
    // time, so a stray value left here would make them fail for the wrong reason.
    HelperRequestRecord record{};
    record.op = HELPER_OP_SET;
    record.seq = 77;
    uint8_t* arp = record.arp;
    // The family goes in byte 1 because byte 0 is a length byte in this layout; a case below sets
    // that byte to 16 and expects EINVAL. 2 is the number of AF_INET.
    arp[1] = 2;
    const uint8_t address[] = {192, 0, 2, 7};
    std::memcpy(arp + 4, address, 4);
    const uint32_t key = 5;
    std::memcpy(arp + HELPER_KEY_OFFSET, &key, 4);
    const uint8_t mac[] = {0x00, 0xa0, 0xc9, 0x14, 0xc8, 0x29};
    // The MAC takes bytes 18 to 23, behind the hardware length (16) and hardware family (17).
    // Bytes 24 to 31 stay zero, and cases below check both ends of that gap.
    std::memcpy(arp + 18, mac, 6);
    const uint32_t flags = 0x04;
    std::memcpy(arp + 32, &flags, 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    // Returned as bytes and not as the struct, so that a case can also empty, shorten or lengthen
    // the record.
    return {bytes, bytes + sizeof record};
}

// Overwrites four bytes in host order. Nothing checks the offset, so offset + 4 must lie within
// the record; the cases that change its length don't call this.
void PutWord(std::vector<uint8_t>& record, size_t offset, uint32_t value) {
    std::memcpy(record.data() + offset, &value, sizeof value);
}

// Offsets in the record: the ARP request starts at 8.
constexpr size_t OP = 0;
// The operation and the sequence number, four bytes each, come first. A flags word at ARP + 32 is
// thus at byte 40 of the record.
constexpr size_t ARP = 8;

struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    // Written positive, as errno has it; the parser returns it negated and the test negates it to
    // compare.
    int error; // 0: taken
};

// A case changes a fresh good record, so its errno answers for that change alone. A new case
// should leave the rest of the record valid, or the parser may refuse it for something else.
const Case CASES[] = {
    {"as the program sends it", [](auto&) {}, 0},
    {"a delete", [](auto& r) { PutWord(r, OP, HELPER_OP_DELETE); }, 0},
    {"a request from a dump entry: completed and permanent",
     [](auto& r) { PutWord(r, ARP + 32, 0x06); }, 0},
    {"published, on the interface that reaches the address",
     [](auto& r) {
         // 0x0C is 0x04 (permanent) with 0x08 (published).
         PutWord(r, ARP + 32, 0x0C);
         PutWord(r, ARP + HELPER_KEY_OFFSET, HELPER_KEY_ONLINK);
     },
     0},
    {"a proxy entry of no device",
     [](auto& r) {
         PutWord(r, ARP + 8, HELPER_KEY_NO_DEVICE);
         // The published flag is what makes the key of no device acceptable here: with the good
         // record's own 0x04 the same key is refused below, for a set and for a delete.
         PutWord(r, ARP + 32, 0x0C);
     },
     0},
    {"a delete of a proxy entry of no device",
     [](auto& r) {
         PutWord(r, OP, HELPER_OP_DELETE);
         PutWord(r, ARP + 8, HELPER_KEY_NO_DEVICE);
         PutWord(r, ARP + 32, 0x0C);
     },
     0},
    {"the key of no device for an ordinary set",
     [](auto& r) { PutWord(r, ARP + 8, HELPER_KEY_NO_DEVICE); }, EINVAL},
    {"the key of no device for an ordinary delete",
     [](auto& r) {
         PutWord(r, OP, HELPER_OP_DELETE);
         PutWord(r, ARP + 8, HELPER_KEY_NO_DEVICE);
     },
     EINVAL},
    {"a set of 0.0.0.0", [](auto& r) { PutWord(r, ARP + 4, 0); }, EINVAL},
    {"a set of 0.1.2.3", [](auto& r) { r[ARP + 4] = 0; }, EINVAL},
    // Whatever the kernel holds can be deleted, though it may not be set.
    {"a delete of 0.0.0.0",
     [](auto& r) {
         PutWord(r, OP, HELPER_OP_DELETE);
         PutWord(r, ARP + 4, 0);
     },
     0},
    {"a delete of 127.0.0.5",
     [](auto& r) {
         PutWord(r, OP, HELPER_OP_DELETE);
         r[ARP + 4] = 127;
     },
     0},
    {"a delete of 224.0.0.5",
     [](auto& r) {
         PutWord(r, OP, HELPER_OP_DELETE);
         r[ARP + 4] = 224;
     },
     0},
    {"a delete of 255.255.255.255",
     [](auto& r) {
         PutWord(r, OP, HELPER_OP_DELETE);
         PutWord(r, ARP + 4, 0xFFFFFFFF);
     },
     0},
    // 240.0.0.0/4 is unicast to a host with a prefix there; the kernel's account decides.
    {"a set of 240.1.0.7", [](auto& r) { r[ARP + 4] = 240; }, 0},
    {"empty", [](auto& r) { r.clear(); }, EMSGSIZE},
    {"one byte short", [](auto& r) { r.pop_back(); }, EMSGSIZE},
    {"one byte more", [](auto& r) { r.push_back(0); }, EMSGSIZE},
    {"twice over", [](auto& r) { r.insert(r.end(), r.begin(), r.end()); }, EMSGSIZE},
    {"operation 0", [](auto& r) { PutWord(r, OP, 0); }, EOPNOTSUPP},
    {"operation 3", [](auto& r) { PutWord(r, OP, 3); }, EOPNOTSUPP},
    {"the ioctl's code as operation", [](auto& r) { PutWord(r, OP, 0x8024691E); }, EOPNOTSUPP},
    {"family 0", [](auto& r) { r[ARP + 1] = 0; }, EAFNOSUPPORT},
    {"family 10 (IPv6)", [](auto& r) { r[ARP + 1] = 10; }, EAFNOSUPPORT},
    {"a length byte", [](auto& r) { r[ARP + 0] = 16; }, EINVAL},
    {"a port", [](auto& r) { r[ARP + 3] = 1; }, EINVAL},
    {"bytes 12-15 of the address", [](auto& r) { r[ARP + 15] = 1; }, EINVAL},
    {"a hardware address family", [](auto& r) { r[ARP + 17] = 1; }, EINVAL},
    {"a hardware length", [](auto& r) { r[ARP + 16] = 6; }, EINVAL},
    {"a seventh MAC byte", [](auto& r) { r[ARP + 24] = 0xff; }, EINVAL},
    {"the last hardware byte", [](auto& r) { r[ARP + 31] = 1; }, EINVAL},
    {"ATF_USETRAILERS (0x10)", [](auto& r) { PutWord(r, ARP + 32, 0x14); }, EINVAL},
    {"ATF_NETMASK (0x20)", [](auto& r) { PutWord(r, ARP + 32, 0x24); }, EINVAL},
    {"ATF_DONTPUB (0x40)", [](auto& r) { PutWord(r, ARP + 32, 0x40); }, EINVAL},
    {"bit 0", [](auto& r) { PutWord(r, ARP + 32, 0x05); }, EINVAL},
    {"a high flag bit", [](auto& r) { PutWord(r, ARP + 32, 0x80000004); }, EINVAL},
    {"255.255.255.255", [](auto& r) { PutWord(r, ARP + 4, 0xFFFFFFFF); }, EINVAL},
    {"224.0.0.1 (multicast)", [](auto& r) { r[ARP + 4] = 224; }, EINVAL},
    {"239.255.255.255 (multicast)",
     [](auto& r) {
         // The upper end of multicast. A set whose first byte is 240 is taken above, so the two
         // cases hold the limit between 239 and 240.
         const uint8_t a[] = {239, 255, 255, 255};
         std::memcpy(r.data() + ARP + 4, a, 4);
     },
     EINVAL},
    {"127.0.0.1 (loopback)", [](auto& r) { r[ARP + 4] = 127; }, EINVAL},
};

TEST(HelperRequest, TakesWhatTheProgramSendsAndRefusesEverythingElse) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> record = GoodRecord();
        c.change(record);
        HelperCall call{};
        // A mark that differs from the record's 77. It shows after a refusal whether the parser
        // wrote to the call before it had finished checking.
        call.seq = 0xDEAD;
        int rc = helper_parse_request(record.data(), record.size(), &call);
        EXPECT_EQ(rc, -c.error);
        if (rc == 0) {
            EXPECT_EQ(call.seq, 77u);
            EXPECT_EQ(std::memcmp(call.arp, record.data() + ARP, HELPER_ARP_LENGTH), 0);
            uint32_t key;
            // Copied out, since a byte vector promises no alignment for a word at this offset.
            std::memcpy(&key, record.data() + ARP + HELPER_KEY_OFFSET, 4);
            EXPECT_EQ(call.key, key);
            uint32_t op;
            std::memcpy(&op, record.data(), 4);
            EXPECT_EQ(call.op, op);
        } else {
            EXPECT_EQ(call.seq, 0xDEADu) << "a refused record filled the call";
        }
    }
}

// The number lies in bytes 4 to 7, so eight bytes are enough to find it. Twelve bytes, far too few
// for the parser, still give 77; seven cut the number off and give 0, as does a null pointer with
// length 0.
TEST(HelperRequest, AnswersEvenARefusedRecordWithItsSequenceNumber) {
    std::vector<uint8_t> record = GoodRecord();
    record.resize(12);
    EXPECT_EQ(helper_request_seq(record.data(), record.size()), 77u);
    EXPECT_EQ(helper_request_seq(record.data(), 7), 0u);
    EXPECT_EQ(helper_request_seq(nullptr, 0), 0u);
}

} // namespace

// A datagram of whole records is that many of them, up to the most the program sends
// ahead; anything else is one record, the parser's to refuse.
TEST(HelperBatch, SplitsOnlyWholeRecordsUpToTheBound) {
    constexpr size_t RECORD = sizeof(HelperRequestRecord);
    // A length that is no whole multiple, or more than HELPER_IN_FLIGHT records, counts as 1 and
    // is not rounded or capped: both 2 * RECORD - 1 and (HELPER_IN_FLIGHT + 1) * RECORD give 1.
    const struct {
        size_t length;
        size_t records;
    } cases[] = {
        {0, 1},
        {20, 1},
        {RECORD, 1},
        {RECORD + 1, 1},
        {2 * RECORD, 2},
        {2 * RECORD - 1, 1},
        {HELPER_IN_FLIGHT * RECORD, HELPER_IN_FLIGHT},
        {(HELPER_IN_FLIGHT + 1) * RECORD, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helper_batch_records(c.length), c.records) << c.length << " bytes";
    }
}
