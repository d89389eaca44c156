// Who made a network device, by the IEEE assignment its hardware address falls in.
//
// The names come from Debian's copy of the IEEE registries (package ieee-data): MA-L
// assigns 24-bit prefixes (oui.csv), MA-M 28-bit ones (mam.csv) and MA-S 36-bit ones
// (oui36.csv). Each registry is held as one sorted array of prefix and name offset, the
// names once each in one pool, already in the program's code page 866.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum OuiBlock { OUI_MA_L, OUI_MA_M, OUI_MA_S, OUI_BLOCK_COUNT };

enum class MakerKind : uint8_t {
    UNKNOWN,   // no registry read holds the address
    NAMED,     // name is its maker
    LOCAL,     // locally administered: no maker by design
    MULTICAST, // a group address: no device's own
};

struct Maker {
    MakerKind kind;
    const char* name; // NAMED: code page 866, NUL-terminated, as long as the registry
};

// Longest maker name kept, in code page 866 bytes; a longer one is cut there.
inline constexpr size_t MAKER_NAME_MAX = 127;

class OuiRegistry {
  public:
    // Takes the rows of one registry file, CSV as the IEEE publishes it (header row
    // "Registry,Assignment,Organization Name,Organization Address"); a row of another
    // registry, a bad assignment or no name is skipped. Where a prefix comes twice the
    // first row counts. Returns how many prefixes it added. A name from Find is valid until
    // the next AddCsv.
    size_t AddCsv(OuiBlock block, const char* data, size_t size);
    // AddCsv of a file's contents; false when it cannot be read (missing, not a
    // regular file, larger than any registry should be).
    bool AddFile(OuiBlock block, const char* path);

    // The maker of a 6-byte hardware address, from the registry of the longest prefix
    // that holds it (MA-S over MA-M over MA-L).
    Maker Find(const uint8_t* mac) const;

    // The prefixes of a registry in ascending order, and their names.
    size_t Count(OuiBlock block) const { return blocks_[block].entries.size(); }
    uint64_t PrefixAt(OuiBlock block, size_t i) const;
    const char* NameAt(OuiBlock block, size_t i) const;
    // Rows that did not check out, over every AddCsv.
    size_t SkippedRows() const { return skipped_; }
    // The heap the table holds.
    size_t Bytes() const;

  private:
    struct Block {
        std::vector<uint64_t> entries; // prefix << 24 | offset of its name in pool
        std::vector<char> pool;        // the names, each NUL-terminated
    };
    Block blocks_[OUI_BLOCK_COUNT];
    std::vector<uint32_t> parents_; // sorted: the MA-L prefixes of MA-M and MA-S blocks
    size_t skipped_ = 0;
};

// The system's registry, read at the first call on the calling thread (tens of
// milliseconds: never the window thread's) and kept. Each registry file is taken from
// /var/lib/ieee-data, where update-ieee-data puts newer ones, else /usr/share/ieee-data;
// without ieee-data it is empty and every address's maker is unknown.
const OuiRegistry& SystemOuiRegistry();
