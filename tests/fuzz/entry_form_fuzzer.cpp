// Fuzzes the entry form rules against a plain restatement of them.
//
// Input: one byte of boxes (bit 0 Permanent, bit 1 Public), then for the IP field and
// the three MAC fields in turn a length byte and that many bytes of text. A length is
// taken modulo the field's size plus one, so a field may be left unterminated; missing
// input reads as zero bytes.
#include "model/entry_form.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t Next() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
};

template <size_t N>
void ReadField(Input& in, char (&field)[N]) {
    size_t length = in.Next() % (N + 1);
    std::memset(field, 0, N);
    for (size_t k = 0; k < length; ++k) {
        field[k] = static_cast<char>(in.Next());
    }
}

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool IsHex(char c) {
    return c != 0 && std::strchr("0123456789abcdefABCDEF", c) != nullptr;
}

// Four decimal numbers from 0 to 255, no leading zeros, joined by dots: the address in
// network byte order, or nothing.
bool DottedQuad(const std::string& text, uint32_t* address) {
    uint8_t bytes[4];
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at >= text.size() || text[at++] != '.')) {
            return false;
        }
        size_t start = at;
        unsigned value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        }
        size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
            return false;
        }
        bytes[part] = static_cast<uint8_t>(value);
    }
    if (at != text.size()) {
        return false;
    }
    std::memcpy(address, bytes, sizeof bytes);
    return true;
}

// The rules as one would read them aloud.
EntryParse Expected(const EntryForm& form) {
    EntryParse parse = {};
    std::string ip(form.ipInput, strnlen(form.ipInput, sizeof form.ipInput));
    if (ip.size() < 7) {
        parse.faultField = IDE_IPADDRESS;
        return parse;
    }
    const uint32_t ids[3] = {IDE_MAC1, IDE_MAC2, IDE_MAC3};
    for (int f = 0; f < 3; ++f) {
        if (strnlen(form.macInputs[f], sizeof form.macInputs[f]) != 4) {
            parse.faultField = ids[f];
            return parse;
        }
    }
    uint32_t address = 0;
    if (!DottedQuad(ip, &address) || address == 0xFFFFFFFF || address == 0) {
        parse.faultField = IDE_IPADDRESS;
        return parse;
    }
    std::string digits;
    for (int f = 0; f < 3; ++f) {
        for (int k = 0; k < 4; ++k) {
            if (!IsHex(form.macInputs[f][k])) {
                parse.faultField = ids[f];
                return parse;
            }
        }
        digits.append(form.macInputs[f], 4);
    }
    parse.valid = true;
    parse.request.protocolAddress.family = 2;
    parse.request.protocolAddress.address = address;
    for (int i = 0; i < 6; ++i) {
        parse.request.hardwareAddress.data[i] =
            static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    parse.request.flags = (form.permanent ? 4u : 0u) + (form.publish ? 8u : 0u);
    return parse;
}

bool Same(const EntryParse& a, const EntryParse& b) {
    if (a.valid != b.valid) {
        return false;
    }
    if (!a.valid) {
        return a.faultField == b.faultField;
    }
    return std::memcmp(&a.request, &b.request, sizeof a.request) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    EntryForm form;
    uint8_t boxes = in.Next();
    form.permanent = (boxes & 1) != 0;
    form.publish = (boxes & 2) != 0;
    ReadField(in, form.ipInput);
    for (auto& field : form.macInputs) {
        ReadField(in, field);
    }

    EntryParse parse = ParseEntryForm(form);
    Check(Same(parse, Expected(form)));
    Check(parse.valid || parse.faultField == IDE_IPADDRESS || parse.faultField == IDE_MAC1 ||
          parse.faultField == IDE_MAC2 || parse.faultField == IDE_MAC3);
    Check(!parse.valid || (parse.request.flags & tcpip::ATF_COM) == 0);
    Check(Same(parse, ParseEntryForm(form)));
    return 0;
}
