// Who made a network device, by the IEEE assignment its hardware address falls in.
//
// The names come from Debian's copy of the IEEE registries (package ieee-data): MA-L
// assigns 24-bit prefixes (oui.csv), MA-M 28-bit ones (mam.csv) and MA-S 36-bit ones
// (oui36.csv). The table is kept small, since it lives as long as the program: each
// registry's prefixes are grouped by their upper bits (the MA-L prefix an MA-M or MA-S
// block is cut from), each held as its low 16 bits or fewer and a 16-bit name number;
// the names, in the program's code page 866, are stored once for all three registries,
// their common words coded in one or two bytes, and spelt out at their first look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
    // first row counts; a row that would make more than 65536 different names is skipped.
    // Returns how many prefixes it added. A name from Find is valid until the next AddCsv.
    size_t AddCsv(OuiBlock block, const char* data, size_t size);
    // AddCsv of a file's contents; false when it cannot be read (missing, not a
    // regular file, larger than any registry should be).
    bool AddFile(OuiBlock block, const char* path);

    // The maker of a 6-byte hardware address, from the registry of the longest prefix
    // that holds it (MA-S over MA-M over MA-L). Safe from several threads at once.
    Maker Find(const uint8_t* mac) const;
    // Whether the MA-L prefix of a hardware address is cut into MA-M or MA-S blocks: only
    // then can two addresses under one MA-L prefix have different makers.
    bool IsSubdivided(const uint8_t* mac) const;

    // The prefixes of a registry in ascending order, and their names (which, like Find's,
    // are spelt out and kept at their first call).
    size_t Count(OuiBlock block) const { return blocks_[block].lows.size(); }
    uint64_t PrefixAt(OuiBlock block, size_t i) const;
    const char* NameAt(OuiBlock block, size_t i) const;
    // Rows that did not check out, over every AddCsv.
    size_t SkippedRows() const { return skipped_; }
    // The heap the table holds, names spelt out so far included.
    size_t Bytes() const;

  private:
    class Reader;
    friend const OuiRegistry& SystemOuiRegistry();

    struct Block {
        std::vector<uint32_t> groups; // prefix >> low bits, ascending
        std::vector<uint32_t> starts; // each group's first entry, then the entry count
        std::vector<uint16_t> lows;   // the prefix's low bits, ascending in each group
        std::vector<uint16_t> names;  // the number of its name
    };

    void Commit(Reader& reader);
    size_t Lookup(OuiBlock block, uint64_t address) const;
    size_t SpellOut(uint16_t name, char (&out)[MAKER_NAME_MAX + 1]) const;
    const char* NameOf(uint16_t name) const;

    Block blocks_[OUI_BLOCK_COUNT];
    std::vector<char> coded_;      // the names in order of number, coded, each NUL-terminated
    std::vector<uint32_t> marks_;  // where every NAME_MARK_STEP-th name begins in coded_
    std::vector<char> words_;      // what the codes stand for, each NUL-terminated
    std::vector<uint32_t> wordAt_; // where each code's word begins in words_
    size_t skipped_ = 0;

    // Names spelt out, in blocks that never move, so that a name handed out stays put.
    mutable std::mutex spellMutex_;
    mutable std::vector<uint32_t> spelt_; // open addressing by name number
    mutable size_t speltCount_ = 0;
    mutable std::vector<std::unique_ptr<char[]>> speltBlocks_;
    mutable size_t speltBlockUsed_ = 0;
};

// The system's registry, read at the first call on the calling thread (tens of
// milliseconds: never the window thread's) and kept. Each registry file is taken from
// /var/lib/ieee-data, where update-ieee-data puts newer ones, else /usr/share/ieee-data;
// without ieee-data it is empty and every address's maker is unknown.
const OuiRegistry& SystemOuiRegistry();
