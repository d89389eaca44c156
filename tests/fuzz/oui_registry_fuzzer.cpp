// Fuzzes the registry reader on files of any bytes, in a buffer of exactly their size.
//
// Input: one control byte, then the file. Control bits 0-1: the registry (MA-L, MA-M,
// MA-S; 3 is MA-S too). What the reader took must be a registry of sorted, distinct
// prefixes of the registry's width, each named by clean text that Find hands back; the
// same file read again adds nothing and changes no name.
#include "model/oui_registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned PREFIX_BITS[OUI_BLOCK_COUNT] = {24, 28, 36};

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool CleanName(const char* name) {
    size_t length = std::strlen(name);
    if (length == 0 || length > MAKER_NAME_MAX || name[0] == ' ' || name[length - 1] == ' ') {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// The first address of a prefix.
void AddressOf(uint64_t prefix, unsigned bits, uint8_t* mac) {
    uint64_t address = prefix << (48 - bits);
    for (int i = 5; i >= 0; --i) {
        mac[i] = static_cast<uint8_t>(address & 0xFF);
        address >>= 8;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    auto block = static_cast<OuiBlock>(std::min<unsigned>(data[0] & 3u, OUI_MA_S));
    size_t length = size - 1;
    std::unique_ptr<char[]> file(new char[length > 0 ? length : 1]);
    std::memcpy(file.get(), data + 1, length);

    OuiRegistry registry;
    size_t taken = registry.AddCsv(block, file.get(), length);
    Check(taken == registry.Count(block));
    for (int other = OUI_MA_L; other < OUI_BLOCK_COUNT; ++other) {
        Check(other == block || registry.Count(static_cast<OuiBlock>(other)) == 0);
    }

    unsigned bits = PREFIX_BITS[block];
    std::vector<std::string> names;
    for (size_t i = 0; i < taken; ++i) {
        uint64_t prefix = registry.PrefixAt(block, i);
        Check(prefix < (uint64_t{1} << bits));
        Check(i == 0 || registry.PrefixAt(block, i - 1) < prefix);
        const char* name = registry.NameAt(block, i);
        Check(CleanName(name));
        names.push_back(name);

        uint8_t mac[6];
        AddressOf(prefix, bits, mac);
        Maker maker = registry.Find(mac);
        if (mac[0] & 0x01) {
            Check(maker.kind == MakerKind::MULTICAST && maker.name == nullptr);
        } else if (mac[0] & 0x02) {
            Check(maker.kind == MakerKind::LOCAL && maker.name == nullptr);
        } else {
            Check(maker.kind == MakerKind::NAMED && maker.name == name);
        }
    }

    Check(registry.AddCsv(block, file.get(), length) == 0);
    Check(registry.Count(block) == taken);
    for (size_t i = 0; i < taken; ++i) {
        Check(names[i] == registry.NameAt(block, i));
    }
    return 0;
}
