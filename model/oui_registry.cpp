// The IEEE registries of hardware address prefixes, read from ieee-data's CSV files.
#include "model/oui_registry.h"

#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace {

struct BlockSpec {
    std::string_view registry; // the row's first field
    size_t digits;             // hex digits of its assignment
};
constexpr BlockSpec BLOCK_SPECS[OUI_BLOCK_COUNT] = {{"MA-L", 6}, {"MA-M", 7}, {"MA-S", 9}};
constexpr const char* BLOCK_FILES[OUI_BLOCK_COUNT] = {"oui.csv", "mam.csv", "oui36.csv"};
constexpr const char* SYSTEM_DIRECTORIES[] = {"/var/lib/ieee-data/", "/usr/share/ieee-data/"};

constexpr unsigned MAC_BITS = 48;
constexpr unsigned MA_L_BITS = 24;
constexpr unsigned OFFSET_BITS = 24;
constexpr uint64_t OFFSET_MASK = (uint64_t{1} << OFFSET_BITS) - 1;
// oui.csv, the largest, is about 3 MB.
constexpr size_t FILE_SIZE_MAX = size_t{64} << 20;
constexpr size_t FIELDS_USED = 3; // registry, assignment, organisation name
constexpr size_t FIELDS_MIN = 4;  // and its address, unused
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

uint64_t PrefixOf(uint64_t entry) {
    return entry >> OFFSET_BITS;
}

// ---- CSV as the IEEE writes it: RFC 4180 with CRLF, quoted fields that may hold
// commas, doubled quotes and line breaks. Written by hand: glibc has no CSV reader.

struct Field {
    const char* begin;
    const char* end;
    bool quoted; // then "" inside stands for one quote
};

struct Row {
    Field fields[FIELDS_USED];
    size_t count; // fields seen, including those not kept
    bool wellFormed;
};

class CsvReader {
  public:
    CsvReader(const char* data, size_t size) : p_(data), end_(data + size) {}

    // The next row; false at the end of the data.
    bool Next(Row& row) {
        if (p_ == end_) {
            return false;
        }
        row.count = 0;
        row.wellFormed = true;
        for (;;) {
            Field field = ReadField(row.wellFormed);
            if (row.count < FIELDS_USED) {
                row.fields[row.count] = field;
            }
            ++row.count;
            if (p_ == end_) {
                return true;
            }
            char delimiter = *p_++;
            if (delimiter == '\n') {
                return true;
            }
            if (delimiter != ',') {
                // Something after a closing quote: give up on the rest of the line.
                row.wellFormed = false;
                const char* eol =
                    static_cast<const char*>(std::memchr(p_, '\n', static_cast<size_t>(end_ - p_)));
                p_ = eol == nullptr ? end_ : eol + 1;
                return true;
            }
        }
    }

  private:
    // Leaves p_ on the delimiter after the field (or at the end).
    Field ReadField(bool& wellFormed) {
        if (p_ != end_ && *p_ == '"') {
            ++p_;
            Field field{p_, p_, true};
            for (;;) {
                const char* quote =
                    static_cast<const char*>(std::memchr(p_, '"', static_cast<size_t>(end_ - p_)));
                if (quote == nullptr) {
                    wellFormed = false; // never closed
                    p_ = end_;
                    field.end = end_;
                    return field;
                }
                if (quote + 1 != end_ && quote[1] == '"') {
                    p_ = quote + 2;
                    continue;
                }
                field.end = quote;
                p_ = quote + 1;
                if (p_ != end_ && *p_ == '\r' && (p_ + 1 == end_ || p_[1] == '\n')) {
                    ++p_;
                }
                return field;
            }
        }
        Field field{p_, p_, false};
        while (p_ != end_ && *p_ != ',' && *p_ != '\n') {
            ++p_;
        }
        field.end = p_;
        if (field.end != field.begin && field.end[-1] == '\r') {
            --field.end;
        }
        return field;
    }

    const char* p_;
    const char* end_;
};

std::string_view Text(const Field& field) {
    return {field.begin, static_cast<size_t>(field.end - field.begin)};
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Exactly digits hex digits.
bool ParseAssignment(std::string_view text, size_t digits, uint64_t* prefix) {
    if (text.size() != digits) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A') + 10u;
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a') + 10u;
        } else {
            return false;
        }
        value = value << 4 | digit;
    }
    *prefix = value;
    return true;
}

// ---- Names: UTF-8 in the file, code page 866 in the table. Letters that code page
// 866 lacks are spelt as glibc's C.UTF-8 transliterates them (ö as o, « as <<), in that
// locale whatever the program's own is, so the table is the same everywhere (where
// C.UTF-8 is missing, the program's locale decides, and may give '?').

class NameConverter {
  public:
    NameConverter() : translit_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
        if (translit_ != locale_t{}) {
            previous_ = uselocale(translit_);
        }
        cd_ = iconv_open("CP866//TRANSLIT", "UTF-8");
    }
    ~NameConverter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd_);
        }
        if (translit_ != locale_t{}) {
            uselocale(previous_);
            freelocale(translit_);
        }
    }
    NameConverter(const NameConverter&) = delete;
    NameConverter& operator=(const NameConverter&) = delete;

    // The name's text, its doubled quotes undone, into out; its length, 0 for none.
    size_t Convert(const Field& field, char (&out)[MAKER_NAME_MAX + 1]) {
        std::string_view name = Text(field);
        if (field.quoted && name.find('"') != std::string_view::npos) {
            utf8_.clear();
            for (size_t i = 0; i < name.size(); ++i) {
                utf8_ += name[i];
                if (name[i] == '"') {
                    ++i; // the reader found it doubled
                }
            }
            name = utf8_;
        }
        name = Trim(name);
        size_t length = Encode(name, out);
        for (size_t i = 0; i < length; ++i) {
            auto byte = static_cast<unsigned char>(out[i]);
            if (byte < 0x20 || byte == 0x7F) {
                out[i] = ' '; // a tab would split a copied row
            }
        }
        std::string_view text = Trim({out, length});
        std::memmove(out, text.data(), text.size());
        out[text.size()] = 0;
        return text.size();
    }

    // Bytes it cannot convert become '?'; a name too long is cut at MAKER_NAME_MAX.
    size_t Encode(std::string_view name, char* out) {
        // ASCII is the same in code page 866, and most names are nothing else.
        if (std::all_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            size_t length = std::min(name.size(), MAKER_NAME_MAX);
            std::memcpy(out, name.data(), length);
            return length;
        }
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            size_t length = std::min(name.size(), MAKER_NAME_MAX);
            for (size_t i = 0; i < length; ++i) {
                out[i] = static_cast<unsigned char>(name[i]) < 0x80 ? name[i] : '?';
            }
            return length;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(name.data());
        size_t srcLeft = name.size();
        char* dst = out;
        size_t dstLeft = MAKER_NAME_MAX;
        while (srcLeft > 0) {
            if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) {
                break;
            }
            if (errno == E2BIG || dstLeft == 0) {
                break;
            }
            // EILSEQ or EINVAL: one character it cannot take, lead and continuation bytes.
            *dst++ = '?';
            --dstLeft;
            size_t skip = 1;
            while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) {
                ++skip;
            }
            src += skip;
            srcLeft -= skip;
        }
        return MAKER_NAME_MAX - dstLeft;
    }

    locale_t translit_;
    locale_t previous_ = locale_t{};
    iconv_t cd_;
    std::string utf8_;
};

// Each name once in the pool. Open addressing over pool offsets, by hand, since a
// node-based map would leave tens of thousands of small blocks on the heap.
class NameIndex {
  public:
    explicit NameIndex(std::vector<char>& pool) : pool_(pool), slots_(1024, EMPTY) {
        for (size_t offset = 0; offset < pool_.size();) {
            size_t length = std::strlen(pool_.data() + offset);
            Insert(static_cast<uint32_t>(offset), {pool_.data() + offset, length});
            offset += length + 1;
        }
    }

    // The offset of name in the pool, added when new; false when the pool is full.
    bool Intern(std::string_view name, uint64_t* offset) {
        size_t slot = Probe(name);
        if (slots_[slot] != EMPTY) {
            *offset = slots_[slot];
            return true;
        }
        if (pool_.size() + name.size() + 1 > OFFSET_MASK + 1) {
            return false;
        }
        auto at = static_cast<uint32_t>(pool_.size());
        pool_.insert(pool_.end(), name.begin(), name.end());
        pool_.push_back(0);
        Insert(at, name);
        *offset = at;
        return true;
    }

  private:
    static constexpr uint32_t EMPTY = 0xFFFFFFFF;

    size_t Probe(std::string_view name) const {
        size_t mask = slots_.size() - 1;
        size_t slot = std::hash<std::string_view>{}(name)&mask;
        while (slots_[slot] != EMPTY && !Holds(slots_[slot], name)) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    // Whether the pool's name at offset is name.
    bool Holds(uint32_t offset, std::string_view name) const {
        return name.size() < pool_.size() - offset && pool_[offset + name.size()] == 0 &&
               std::memcmp(pool_.data() + offset, name.data(), name.size()) == 0;
    }

    void Insert(uint32_t offset, std::string_view name) {
        if ((used_ + 1) * 2 > slots_.size()) {
            std::vector<uint32_t> old(slots_.size() * 2, EMPTY);
            old.swap(slots_);
            used_ = 0;
            for (uint32_t o : old) {
                if (o != EMPTY) {
                    Insert(o, pool_.data() + o);
                }
            }
        }
        slots_[Probe(name)] = offset;
        ++used_;
    }

    std::vector<char>& pool_;
    std::vector<uint32_t> slots_;
    size_t used_ = 0;
};

} // namespace

size_t OuiRegistry::AddCsv(OuiBlock block, const char* data, size_t size) {
    if (static_cast<unsigned>(block) >= OUI_BLOCK_COUNT || data == nullptr) {
        return 0;
    }
    std::string_view text(data, size);
    if (text.starts_with(UTF8_BOM)) {
        text.remove_prefix(UTF8_BOM.size());
    }
    const BlockSpec& wanted = BLOCK_SPECS[block];
    Block& b = blocks_[block];
    NameConverter converter;
    NameIndex names(b.pool);
    std::vector<uint64_t> added;
    CsvReader reader(text.data(), text.size());
    Row row;
    char name[MAKER_NAME_MAX + 1];
    for (bool first = true; reader.Next(row); first = false) {
        if (row.count == 1 && row.wellFormed && Text(row.fields[0]).empty()) {
            continue; // an empty line
        }
        if (first && row.wellFormed && Text(row.fields[0]) == "Registry") {
            continue;
        }
        uint64_t prefix = 0;
        uint64_t offset = 0;
        if (!row.wellFormed || row.count < FIELDS_MIN || Text(row.fields[0]) != wanted.registry ||
            !ParseAssignment(Text(row.fields[1]), wanted.digits, &prefix) ||
            converter.Convert(row.fields[2], name) == 0 || !names.Intern(name, &offset)) {
            ++skipped_;
            continue;
        }
        added.push_back(prefix << OFFSET_BITS | offset);
    }

    size_t before = b.entries.size();
    b.entries.insert(b.entries.end(), added.begin(), added.end());
    // Stable, so that of two rows with one prefix the earlier stays.
    std::stable_sort(b.entries.begin(), b.entries.end(),
                     [](uint64_t x, uint64_t y) { return PrefixOf(x) < PrefixOf(y); });
    auto last = std::unique(b.entries.begin(), b.entries.end(),
                            [](uint64_t x, uint64_t y) { return PrefixOf(x) == PrefixOf(y); });
    b.entries.erase(last, b.entries.end());
    b.entries.shrink_to_fit();
    b.pool.shrink_to_fit();
    if (block != OUI_MA_L) {
        parents_.clear();
        for (int longer : {OUI_MA_M, OUI_MA_S}) {
            unsigned shift = 4 * static_cast<unsigned>(BLOCK_SPECS[longer].digits) - MA_L_BITS;
            for (uint64_t entry : blocks_[longer].entries) {
                parents_.push_back(static_cast<uint32_t>(PrefixOf(entry) >> shift));
            }
        }
        std::sort(parents_.begin(), parents_.end());
        parents_.erase(std::unique(parents_.begin(), parents_.end()), parents_.end());
        parents_.shrink_to_fit();
    }
    return b.entries.size() - before;
}

bool OuiRegistry::AddFile(OuiBlock block, const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<uint64_t>(info.st_size) > FILE_SIZE_MAX) {
        close(fd);
        return false;
    }
    auto capacity = static_cast<size_t>(info.st_size);
    std::unique_ptr<char[]> data(new char[capacity + 1]);
    size_t length = 0;
    // One byte more than fstat said, to see a file that grew since.
    while (length <= capacity) {
        ssize_t n = read(fd, data.get() + length, capacity + 1 - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        length += static_cast<size_t>(n);
    }
    close(fd);
    if (length > capacity) {
        return false;
    }
    AddCsv(block, data.get(), length);
    return true;
}

Maker OuiRegistry::Find(const uint8_t* mac) const {
    constexpr uint8_t GROUP_BIT = 0x01;
    constexpr uint8_t LOCAL_BIT = 0x02;
    if (mac[0] & GROUP_BIT) {
        return {MakerKind::MULTICAST, nullptr};
    }
    if (mac[0] & LOCAL_BIT) {
        return {MakerKind::LOCAL, nullptr};
    }
    uint64_t address = 0;
    for (size_t i = 0; i < MAC_BITS / 8; ++i) {
        address = address << 8 | mac[i];
    }
    // Few MA-L prefixes are cut into MA-M and MA-S blocks: look for those only there.
    bool parent = std::binary_search(parents_.begin(), parents_.end(),
                                     static_cast<uint32_t>(address >> (MAC_BITS - MA_L_BITS)));
    for (int block = parent ? OUI_MA_S : OUI_MA_L; block >= OUI_MA_L; --block) {
        const Block& b = blocks_[block];
        uint64_t key = address >> (MAC_BITS - 4 * BLOCK_SPECS[block].digits);
        auto it = std::lower_bound(b.entries.begin(), b.entries.end(), key,
                                   [](uint64_t entry, uint64_t k) { return PrefixOf(entry) < k; });
        if (it != b.entries.end() && PrefixOf(*it) == key) {
            return {MakerKind::NAMED, b.pool.data() + (*it & OFFSET_MASK)};
        }
    }
    return {MakerKind::UNKNOWN, nullptr};
}

uint64_t OuiRegistry::PrefixAt(OuiBlock block, size_t i) const {
    return PrefixOf(blocks_[block].entries[i]);
}

const char* OuiRegistry::NameAt(OuiBlock block, size_t i) const {
    return blocks_[block].pool.data() + (blocks_[block].entries[i] & OFFSET_MASK);
}

size_t OuiRegistry::Bytes() const {
    size_t bytes = 0;
    for (const Block& b : blocks_) {
        bytes += b.entries.capacity() * sizeof(uint64_t) + b.pool.capacity();
    }
    return bytes + parents_.capacity() * sizeof(uint32_t);
}

const OuiRegistry& SystemOuiRegistry() {
    // Built once and kept for the life of the process, as the snapshot's buffers are.
    static const OuiRegistry* const registry = [] {
        auto* r = new OuiRegistry;
        for (int block = OUI_MA_L; block < OUI_BLOCK_COUNT; ++block) {
            for (const char* directory : SYSTEM_DIRECTORIES) {
                std::string path = std::string(directory) + BLOCK_FILES[block];
                if (r->AddFile(static_cast<OuiBlock>(block), path.c_str())) {
                    break;
                }
            }
        }
        // The files' text and the growing arrays raised malloc's mmap threshold and left
        // their heap behind: most of a megabyte that nothing uses again.
        malloc_trim(0);
        return r;
    }();
    return *registry;
}
