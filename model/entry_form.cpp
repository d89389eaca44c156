// The rules that turn the entry dialog's inputs into a request, or name the wrong field.
#include "model/entry_form.h"

#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"

#include <cstring>

namespace {

constexpr size_t IP_MIN_LENGTH = 7; // "1.2.3.4"
// 0.0.0.0 is no neighbour's address: no entry is set for it.
constexpr uint32_t ANY_ADDRESS = 0;
constexpr size_t MAC_FIELD_LENGTH = 4;
constexpr size_t MAC_BYTES = 6;
constexpr uint32_t MAC_FIELD_IDS[MAC_INPUT_FIELDS] = {IDE_MAC1, IDE_MAC2, IDE_MAC3};
static_assert(MAC_INPUT_FIELDS * MAC_FIELD_LENGTH == 2 * MAC_BYTES);
static_assert(MAC_FIELD_LENGTH < MAC_INPUT_SIZE);
static_assert(MAC_BYTES <= sizeof(ArpSockAddr::data));
// Taken from the upper-case letter: 'A' is 10, 'F' 15.
constexpr int LETTER_DIGIT_OFFSET = 'A' - 10;

// Byte classes of the "C" locale, taken on the unsigned byte: nothing from 0x80 up
// is a digit.
bool IsDecimalDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(unsigned char c) {
    return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
unsigned char UpperCase(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
int DigitValue(unsigned char c) {
    return IsDecimalDigit(c) ? c - '0' : UpperCase(c) - LETTER_DIGIT_OFFSET;
}

bool AllHexDigits(const char* field) {
    for (size_t k = 0; k < MAC_FIELD_LENGTH; ++k) {
        if (!IsHexDigit(static_cast<unsigned char>(field[k]))) {
            return false;
        }
    }
    return true;
}

EntryParse Fault(uint32_t field) {
    return {false, {}, field};
}

} // namespace

EntryParse ParseEntryForm(const EntryForm& form) {
    if (strnlen(form.ipInput, IP_INPUT_SIZE) < IP_MIN_LENGTH) {
        return Fault(IDE_IPADDRESS);
    }
    for (int f = 0; f < MAC_INPUT_FIELDS; ++f) {
        if (strnlen(form.macInputs[f], MAC_INPUT_SIZE) != MAC_FIELD_LENGTH) {
            return Fault(MAC_FIELD_IDS[f]);
        }
    }
    // A field read by the dialog is always terminated; a copy keeps the conversion
    // inside the field even when a caller's is not.
    char ipText[IP_INPUT_SIZE + 1] = {};
    std::memcpy(ipText, form.ipInput, IP_INPUT_SIZE);
    // A plain dotted quad only: inet_addr would read "051" as octal, "10.1" as 10.0.0.1
    // and hex parts too, each another address than the one typed.
    uint32_t address = 0;
    if (tcpip::inet_pton(tcpip::AF_INET, ipText, &address) != 1 || address == tcpip::INADDR_NONE ||
        address == ANY_ADDRESS) {
        return Fault(IDE_IPADDRESS);
    }
    for (int f = 0; f < MAC_INPUT_FIELDS; ++f) {
        if (!AllHexDigits(form.macInputs[f])) {
            return Fault(MAC_FIELD_IDS[f]);
        }
    }
    char digits[2 * MAC_BYTES];
    for (int f = 0; f < MAC_INPUT_FIELDS; ++f) {
        std::memcpy(digits + f * MAC_FIELD_LENGTH, form.macInputs[f], MAC_FIELD_LENGTH);
    }
    EntryParse parse = {true, {}, 0};
    parse.request.protocolAddress.family = ARP_FAMILY_INET;
    parse.request.protocolAddress.address = address;
    for (size_t i = 0; i < MAC_BYTES; ++i) {
        int high = DigitValue(static_cast<unsigned char>(digits[2 * i]));
        int low = DigitValue(static_cast<unsigned char>(digits[2 * i + 1]));
        parse.request.hardwareAddress.data[i] = static_cast<uint8_t>(high * 16 + low);
    }
    parse.request.flags =
        (form.permanent ? tcpip::ATF_PERM : 0) | (form.publish ? tcpip::ATF_PUBL : 0);
    return parse;
}
