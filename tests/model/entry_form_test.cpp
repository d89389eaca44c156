// The entry form rules: which field is named, in which order, and the request built.
#include "model/entry_form.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// Copies text into a field; a text as long as the field is left unterminated.
template <size_t N>
void Fill(char (&field)[N], const std::string& text) {
    // The zeros come first so that a text shorter than the field is terminated and leaves nothing
    // of older contents behind it.
    std::memset(field, 0, N);
    // The smaller of the two lengths keeps the copy inside the field. A text of N or more
    // characters overwrites every zero, as "00a0c" does in a five-byte MAC field, which is how the
    // unterminated rows are made.
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// One row of the table: what is typed into the form, then what the parse must give. Rows are
// filled by position, so a new member belongs where it shifts no existing value. Rows that expect
// a fault stop after it, because the test never looks at their mac, flags or address.
struct Case {
    const char* name;
    std::string ip;
    std::string mac1, mac2, mac3;
    bool permanent = false;
    bool publish = false;
    uint32_t fault = 0; // 0: a request
    std::array<uint8_t, 6> mac = {};
    uint32_t flags = 0;
    // The address expected in the request, as text that the test converts itself. The default is
    // the IP most rows type, so a row that is accepted with another IP has to repeat it here.
    const char* address = "10.1.2.3";
};

// The test takes any other value of fault as a field's id, so this must stay different from the
// IDE_ ids used in the table.
constexpr uint32_t OK = 0;
// What "00a0", "c914" and "c829" give when read as pairs of hex digits, the high digit first: 00
// A0, C9 14, C8 29.
constexpr std::array<uint8_t, 6> MAC_00A0 = {0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29};

const Case CASES[] = {
    // Lengths, all before any content.
    {"7 characters pass", "1.2.3.4", "00a0", "c914", "c829", false, false, OK, MAC_00A0, 0,
     "1.2.3.4"},
    {"6 characters fail, though they convert", "1.2.34", "00a0", "c914", "c829", false, false,
     IDE_IPADDRESS},
    {"empty IP", "", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"short IP before a short first MAC field", "1.2.34", "00a", "c914", "c829", false, false,
     IDE_IPADDRESS},
    {"short first MAC field", "10.1.2.3", "00a", "c914", "c829", false, false, IDE_MAC1},
    {"empty first MAC field", "10.1.2.3", "", "c914", "c829", false, false, IDE_MAC1},
    {"unterminated first MAC field", "10.1.2.3", "00a0c", "c914", "c829", false, false, IDE_MAC1},
    {"short second MAC field", "10.1.2.3", "00a0", "c91", "c829", false, false, IDE_MAC2},
    {"short third MAC field", "10.1.2.3", "00a0", "c914", "c", false, false, IDE_MAC3},
    {"no address and a short second field: lengths first", "abc.def.gh", "00a0", "c91", "c829",
     false, false, IDE_MAC2},
    {"short second field before bad digits in the first", "10.1.2.3", "zzzz", "c91", "c829", false,
     false, IDE_MAC2},
    {"short third field before no address", "not an addr", "00a0", "c914", "c82", false, false,
     IDE_MAC3},
    // The conversion, before the digits.
    {"no address and a bad first field: conversion first", "abc.def.gh", "0g12", "c914", "c829",
     false, false, IDE_IPADDRESS},
    {"broadcast is the failure value", "255.255.255.255", "00a0", "c914", "c829", false, false,
     IDE_IPADDRESS},
    {"five parts", "1.2.3.4.5", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"part above 255", "10.1.2.256", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"leading space", " 10.1.2.3", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"unterminated IP of 16 characters", "1111111111111111", "00a0", "c914", "c829", false, false,
     IDE_IPADDRESS},
    // Only a plain dotted quad: inet_addr would take each of these for another address.
    {"hex and octal parts", "0x0a.01.0x2.03", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"a last part with a leading zero (octal 41)", "10.1.2.051", "00a0", "c914", "c829", false,
     false, IDE_IPADDRESS},
    {"a first part with a leading zero", "010.1.2.3", "00a0", "c914", "c829", false, false,
     IDE_IPADDRESS},
    {"two parts", "10.66051", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"three parts", "10.1.515", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"trailing white space and text", "10.1.2.3 x", "00a0", "c914", "c829", false, false,
     IDE_IPADDRESS},
    {"trailing space", "10.1.2.3 ", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"trailing dot", "10.1.2.3.", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"empty part", "10..1.2.3", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"sign", "10.1.2.+3", "00a0", "c914", "c829", false, false, IDE_IPADDRESS},
    {"0.0.0.0, no neighbour's address", "0.0.0.0", "00a0", "c914", "c829", false, false,
     IDE_IPADDRESS},
    {"zero parts elsewhere are plain numbers", "10.0.0.0", "00a0", "c914", "c829", false, false, OK,
     MAC_00A0, 0, "10.0.0.0"},
    {"every part at its widest", "254.255.255.255", "00a0", "c914", "c829", false, false, OK,
     MAC_00A0, 0, "254.255.255.255"},
    // The digits, field by field.
    {"letter g", "10.1.2.3", "0g12", "c914", "c829", false, false, IDE_MAC1},
    {"space", "10.1.2.3", "00a0", "c9 4", "c829", false, false, IDE_MAC2},
    {"byte 0x80", "10.1.2.3", "00a0", "c914",
     "c8\x80"
     "9",
     false, false, IDE_MAC3},
    {"byte 0xB9 ('9' + 0x80)", "10.1.2.3", "00a0",
     "\xb9"
     "914",
     "c829", false, false, IDE_MAC2},
    {"byte 0xFF", "10.1.2.3",
     "\xff"
     "0a0",
     "c914", "c829", false, false, IDE_MAC1},
    {"colon", "10.1.2.3", "00a0", "c914", "c:29", false, false, IDE_MAC3},
    {"sign", "10.1.2.3", "+0a0", "c914", "c829", false, false, IDE_MAC1},
    {"first bad field named when two are bad", "10.1.2.3", "00a0", "x914", "c8z9", false, false,
     IDE_MAC2},
    // The request.
    {"lower and upper case give the same bytes", "10.1.2.3", "00A0", "C914", "c829", false, false,
     OK, MAC_00A0},
    {"every digit",
     "10.1.2.3",
     "0123",
     "4567",
     "89aB",
     false,
     false,
     OK,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}},
    {"letters cD eF fF",
     "10.1.2.3",
     "cDeF",
     "fFFf",
     "a0A0",
     false,
     false,
     OK,
     {0xCD, 0xEF, 0xFF, 0xFF, 0xA0, 0xA0}},
    {"permanent", "10.1.2.3", "00a0", "c914", "c829", true, false, OK, MAC_00A0, 4},
    {"public", "10.1.2.3", "00a0", "c914", "c829", false, true, OK, MAC_00A0, 8},
    {"both boxes", "10.1.2.3", "00a0", "c914", "c829", true, true, OK, MAC_00A0, 12},
};

TEST(ParseEntryForm, OrderOfTestsAndTheRequest) {
    for (const Case& c : CASES) {
        // Adds the row's name to failures reported in this pass of the loop, which would otherwise
        // show the same line numbers for all rows.
        SCOPED_TRACE(c.name);
        EntryForm form;
        Fill(form.ipInput, c.ip);
        Fill(form.macInputs[0], c.mac1);
        Fill(form.macInputs[1], c.mac2);
        Fill(form.macInputs[2], c.mac3);
        form.permanent = c.permanent;
        form.publish = c.publish;
        EntryParse parse = ParseEntryForm(form);
        // A refused form is judged by its verdict and the field it names; the request is left
        // alone, since it has no meaning then.
        if (c.fault != OK) {
            EXPECT_FALSE(parse.valid);
            EXPECT_EQ(parse.faultField, c.fault);
            continue;
        }
        // Unlike the checks above, this one ends the whole test when it fails, so the request is
        // not read from a refused form; the rows after it are then not run.
        ASSERT_TRUE(parse.valid);
        const ArpRequest& r = parse.request;
        EXPECT_EQ(r.protocolAddress.length, 0);
        EXPECT_EQ(r.protocolAddress.family, 2);
        EXPECT_EQ(r.protocolAddress.port, 0);
        // inet_addr serves as the yardstick here because accepted addresses are plain dotted quads
        // without leading zeros, which it reads in just one way. It also gives the value in
        // network byte order, so the request must hold it that way too.
        EXPECT_EQ(r.protocolAddress.address, tcpip::inet_addr(c.address));
        EXPECT_EQ(r.hardwareAddress.length, 0);
        EXPECT_EQ(r.hardwareAddress.family, 0);
        // This compares just the six bytes of the MAC; the loop below requires the rest of data to
        // be zero, so stray bytes behind the address are caught as well.
        EXPECT_TRUE(std::equal(c.mac.begin(), c.mac.end(), r.hardwareAddress.data));
        for (size_t k = c.mac.size(); k < sizeof r.hardwareAddress.data; ++k) {
            EXPECT_EQ(r.hardwareAddress.data[k], 0);
        }
        for (uint8_t zero : r.protocolAddress.zero) {
            EXPECT_EQ(zero, 0);
        }
        // Compared as a whole, so a flag that neither box asked for fails too.
        EXPECT_EQ(r.flags, c.flags);
    }
}

} // namespace
