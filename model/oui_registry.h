// Who made a network device, by the IEEE assignment its hardware address falls in.
//
// The names come from Debian's copy of the IEEE registries (package ieee-data): MA-L
// assigns 24-bit prefixes (oui.csv), MA-M 28-bit ones (mam.csv) and MA-S 36-bit ones
// (oui36.csv). The table is an index over the files, since it lives as long as the
// program: each registry's prefixes grouped by their upper bits (the MA-L prefix an MA-M
// or MA-S block is cut from), each held as its low 16 bits or fewer and a 16-bit name
// number; each name, once for all three registries, as where its text lies in the file.
// A name is read from there (pread, through a descriptor kept open) and turned into the
// program's code page 866 at its first look-up, and kept.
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
    OuiRegistry();
    OuiRegistry(const OuiRegistry&) = delete;
    OuiRegistry& operator=(const OuiRegistry&) = delete;
    ~OuiRegistry();

    // Takes the rows of one registry file, CSV as the IEEE publishes it (header row
    // "Registry,Assignment,Organization Name,Organization Address"); a row of another
    // registry, a bad assignment or no name is skipped. Where a prefix comes twice the
    // first row counts; a row that would make more than 65536 different names is skipped.
    // Returns how many prefixes it added. The names of data are kept spelt out, since the
    // caller's buffer goes. A name from Find stays valid as long as the registry.
    size_t AddCsv(OuiBlock block, const char* data, size_t size);
    // The rows of a file, its names left in it and its descriptor kept; false when it
    // cannot be read (missing, not a regular file, larger than any registry should be).
    // A file changed in place later leaves the names not yet read unknown; one replaced
    // (as update-ieee-data and dpkg do) is still read as it was.
    bool AddFile(OuiBlock block, const char* path);

    // The maker of a 6-byte hardware address, from the registry of the longest prefix
    // that holds it (MA-S over MA-M over MA-L). Safe from several threads at once.
    Maker Find(const uint8_t* mac) const;
    // Whether the MA-L prefix of a hardware address is cut into MA-M or MA-S blocks: only
    // then can two addresses under one MA-L prefix have different makers.
    bool IsSubdivided(const uint8_t* mac) const;

    // The prefixes of a registry in ascending order, and their names (which, like Find's,
    // are read and kept at their first call; "" for one its file no longer holds).
    size_t Count(OuiBlock block) const { return blocks_[block].lows.size(); }
    uint64_t PrefixAt(OuiBlock block, size_t i) const;
    const char* NameAt(OuiBlock block, size_t i) const;
    // Rows that did not check out, over every AddCsv.
    size_t SkippedRows() const { return skipped_; }
    // The heap the table holds, names read so far included.
    size_t Bytes() const;

  private:
    class Reader;
    class NameConverter;
    friend const OuiRegistry& SystemOuiRegistry();

    struct Block {
        std::vector<uint32_t> groups; // prefix >> low bits, ascending
        std::vector<uint32_t> starts; // each group's first entry, then the entry count
        std::vector<uint16_t> lows;   // the prefix's low bits, ascending in each group
        std::vector<uint16_t> names;  // the number of its name
    };
    // A file kept open, at its place among all files' bytes laid end to end.
    struct Source {
        int fd;
        uint32_t base;
        uint32_t size;
    };

    void Commit(Reader& reader);
    size_t Lookup(OuiBlock block, uint64_t address) const;
    const char* NameOf(uint16_t name) const;
    // The caller holds spellMutex_.
    const char* KeptAt(uint32_t place) const;
    size_t SlotOf(uint16_t name) const;
    const char* Keep(uint16_t name, const char* text, size_t length) const;
    bool ReadName(uint32_t at, char (&out)[MAKER_NAME_MAX + 1]) const;

    Block blocks_[OUI_BLOCK_COUNT];
    std::vector<uint32_t> where_; // each name's field in the files, or IN_MEMORY
    std::vector<uint32_t> hash_;  // of each name's text: names shared, files changed
    std::vector<Source> sources_;
    uint32_t nextBase_ = 0;
    size_t skipped_ = 0;

    // Names read, in blocks that never move, so that a name handed out stays put.
    mutable std::mutex spellMutex_;
    mutable std::unique_ptr<NameConverter> converter_;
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
