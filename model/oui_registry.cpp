// The IEEE registries of hardware address prefixes: an index over ieee-data's CSV files.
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
#include <string>
#include <string_view>

namespace {

struct BlockLayout {
    std::string_view registry; // the row's first field
    size_t digits;             // hex digits of its assignment
    unsigned lowBits;          // of the prefix, kept per entry; the rest name its group
};
// MA-L grouped by its first byte; MA-M and MA-S by the MA-L prefix they are cut from.
constexpr BlockLayout BLOCK_LAYOUTS[OUI_BLOCK_COUNT] = {
    {"MA-L", 6, 16}, {"MA-M", 7, 4}, {"MA-S", 9, 12}};
constexpr const char* BLOCK_FILES[OUI_BLOCK_COUNT] = {"oui.csv", "mam.csv", "oui36.csv"};
constexpr const char* SYSTEM_DIRECTORIES[] = {"/var/lib/ieee-data/", "/usr/share/ieee-data/"};

constexpr unsigned MAC_BITS = 48;
constexpr unsigned NAME_BITS = 16;
constexpr uint64_t NAME_MASK = (uint64_t{1} << NAME_BITS) - 1;
constexpr size_t NAME_COUNT_MAX = size_t{1} << NAME_BITS;
// oui.csv, the largest, is about 3 MB.
constexpr size_t FILE_SIZE_MAX = size_t{64} << 20;
// Rows are read through this much of a file at a time; a row longer doubles it.
constexpr size_t READ_BUFFER_SIZE = size_t{64} << 10;
constexpr size_t FIELDS_USED = 3; // registry, assignment, organisation name
constexpr size_t FIELDS_MIN = 4;  // and its address, unused
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
// Where a name of a caller's buffer lies: nowhere, it is kept spelt out from the start.
// The files' bytes, laid end to end, are placed below it.
constexpr uint32_t IN_MEMORY = 0xFFFFFFFF;
// A name's field is read this much at a time (most are under 60 bytes), doubled while
// the field goes on past it.
constexpr size_t NAME_READ_SIZE = 256;
// Names read go into blocks of this size, none ever moved.
constexpr size_t SPELT_BLOCK_SIZE = 4096;

uint64_t PrefixOf(uint64_t entry) {
    return entry >> NAME_BITS;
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
    bool cut; // the data ended before the row's line did: more of it may follow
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
        row.cut = false;
        for (;;) {
            Field field = ReadField(row.wellFormed);
            if (row.count < FIELDS_USED) {
                row.fields[row.count] = field;
            }
            ++row.count;
            if (p_ == end_) {
                row.cut = true;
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
                row.cut = eol == nullptr;
                p_ = eol == nullptr ? end_ : eol + 1;
                return true;
            }
        }
    }

    // Leaves the reader on the delimiter after the field (or at the end).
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

    const char* Position() const { return p_; }
    bool AtEnd() const { return p_ == end_; }

  private:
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

uint32_t HashOf(std::string_view name) {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
}

// The transliteration locale on this thread while it lives, the thread's own after.
class LocaleScope {
  public:
    explicit LocaleScope(locale_t locale)
        : previous_(locale != locale_t{} ? uselocale(locale) : locale_t{}) {}
    ~LocaleScope() {
        if (previous_ != locale_t{}) {
            uselocale(previous_);
        }
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

  private:
    locale_t previous_;
};

} // namespace

// ---- Names: UTF-8 in the file, code page 866 in the table. Letters that code page
// 866 lacks are spelt as glibc's C.UTF-8 transliterates them (ö as o, « as <<), in that
// locale whatever the program's own is, so the table is the same everywhere (where
// C.UTF-8 is missing, the program's locale decides, and may give '?').
class OuiRegistry::NameConverter {
  public:
    NameConverter() : translit_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
        LocaleScope scope(translit_);
        cd_ = iconv_open("CP866//TRANSLIT", "UTF-8");
    }
    ~NameConverter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd_);
        }
        if (translit_ != locale_t{}) {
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

  private:
    // Bytes it cannot convert become '?'; a name too long is cut at MAKER_NAME_MAX.
    size_t Encode(std::string_view name, char* out) {
        // ASCII is the same in code page 866, and most names are nothing else
        // (oui_registry_bench, "read:": a warm read's median 8.2 ms, against 10.0 ms with
        // every name through iconv).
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
        LocaleScope scope(translit_);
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
    iconv_t cd_;
    std::string utf8_;
};

// The rows of the files read, as they come, and the names new to the registry, numbered
// on from its own; each name once, by its text, over the registry's and the new ones.
class OuiRegistry::Reader {
  public:
    explicit Reader(OuiRegistry& registry)
        : nextBase(registry.nextBase_), registry_(registry),
          known_(static_cast<uint32_t>(registry.where_.size())) {
        Reindex();
    }

    // Takes the rows of data whose lines end in it, all of them when last; returns the
    // bytes taken. data begins at place at of the files, or is IN_MEMORY.
    size_t Feed(OuiBlock which, const char* data, size_t size, bool last, uint32_t at) {
        block_ = which;
        data_ = data;
        at_ = at;
        size_t skip = 0;
        if (atStart_) {
            if (!last && size < UTF8_BOM.size()) {
                return 0;
            }
            skip = std::string_view(data, size).starts_with(UTF8_BOM) ? UTF8_BOM.size() : 0;
            atStart_ = false;
            first_ = true;
        }
        CsvReader reader(data + skip, size - skip);
        const char* taken = data + skip;
        Row row;
        while (reader.Next(row) && (last || !row.cut)) {
            Take(row);
            taken = reader.Position();
        }
        atStart_ = last;
        return static_cast<size_t>(taken - data);
    }

    // A file's rows, as Feed takes them, its descriptor kept in sources; false, and none
    // of them taken, when it cannot be read.
    bool FeedFile(OuiBlock which, const char* path) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        size_t addedBefore = added[which].size();
        size_t skippedBefore = skipped;
        size_t namesBefore = where.size();
        uint32_t size = 0;
        if (!FeedOpenFile(which, fd, &size)) {
            close(fd);
            added[which].resize(addedBefore);
            skipped = skippedBefore;
            Forget(namesBefore);
            atStart_ = true;
            return false;
        }
        sources.push_back({fd, nextBase, size});
        nextBase += size;
        return true;
    }

    std::string_view NewName(size_t i) const {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : pool.size();
        return {pool.data() + starts[i], end - starts[i] - 1};
    }

    std::vector<char> pool;                       // the new names, each NUL-terminated
    std::vector<uint32_t> starts;                 // where each begins in pool
    std::vector<uint32_t> where;                  // where each lies in the files
    std::vector<uint32_t> hashes;                 // of each one's text
    std::vector<uint64_t> added[OUI_BLOCK_COUNT]; // prefix << NAME_BITS | name
    std::vector<Source> sources;                  // the files read
    uint32_t nextBase;
    size_t skipped = 0;

  private:
    static constexpr uint32_t EMPTY = 0xFFFFFFFF;

    bool FeedOpenFile(OuiBlock which, int fd, uint32_t* size) {
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
            static_cast<uint64_t>(info.st_size) > FILE_SIZE_MAX ||
            static_cast<uint64_t>(info.st_size) >= uint64_t{IN_MEMORY} - nextBase) {
            return false;
        }
        *size = static_cast<uint32_t>(info.st_size);
        // Through a buffer of a fixed size, since the whole file's text would leave a
        // hole of megabytes in the heap and raise malloc's mmap threshold past it.
        std::vector<char> buffer(READ_BUFFER_SIZE);
        size_t held = 0;
        uint32_t done = 0; // bytes before the buffer's first
        uint64_t total = 0;
        for (bool end = false; !end;) {
            while (held < buffer.size()) {
                ssize_t n = read(fd, buffer.data() + held, buffer.size() - held);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    return false;
                }
                if (n == 0) {
                    end = true;
                    break;
                }
                held += static_cast<size_t>(n);
                total += static_cast<uint64_t>(n);
                if (total > *size) {
                    return false; // it grew since fstat: being rewritten
                }
            }
            size_t taken = Feed(which, buffer.data(), held, end, nextBase + done);
            std::memmove(buffer.data(), buffer.data() + taken, held - taken);
            held -= taken;
            done += static_cast<uint32_t>(taken);
            if (held == buffer.size()) {
                buffer.resize(buffer.size() * 2); // one row longer than the buffer
            }
        }
        return true;
    }

    void Take(const Row& row) {
        bool first = first_;
        first_ = false;
        if (row.count == 1 && row.wellFormed && Text(row.fields[0]).empty()) {
            return; // an empty line
        }
        if (first && row.wellFormed && Text(row.fields[0]) == "Registry") {
            return;
        }
        const BlockLayout& wanted = BLOCK_LAYOUTS[block_];
        const Field& field = row.fields[2];
        uint64_t prefix = 0;
        uint16_t number = 0;
        char name[MAKER_NAME_MAX + 1];
        size_t length = 0;
        if (!row.wellFormed || row.count < FIELDS_MIN || Text(row.fields[0]) != wanted.registry ||
            !ParseAssignment(Text(row.fields[1]), wanted.digits, &prefix) ||
            (length = converter_.Convert(field, name)) == 0 ||
            !Intern({name, length}, &number,
                    at_ == IN_MEMORY ? IN_MEMORY
                                     : at_ + static_cast<uint32_t>(field.begin - data_ -
                                                                   (field.quoted ? 1 : 0)))) {
            ++skipped;
            return;
        }
        added[block_].push_back(prefix << NAME_BITS | number);
    }

    uint32_t HashAt(uint32_t number) const {
        return number < known_ ? registry_.hash_[number] : hashes[number - known_];
    }

    // The number of name, given it when new; false when NAME_COUNT_MAX names are there.
    bool Intern(std::string_view name, uint16_t* number, uint32_t at) {
        uint32_t hash = HashOf(name);
        size_t mask = slots_.size() - 1;
        size_t slot = hash & mask;
        for (; slots_[slot] != EMPTY; slot = (slot + 1) & mask) {
            uint32_t held = slots_[slot];
            if (HashAt(held) != hash) {
                continue;
            }
            const char* text = held < known_ ? registry_.NameOf(static_cast<uint16_t>(held))
                                             : NewName(held - known_).data();
            if (text != nullptr && text == name) {
                *number = static_cast<uint16_t>(held);
                return true;
            }
        }
        if (known_ + where.size() == NAME_COUNT_MAX) {
            return false;
        }
        *number = static_cast<uint16_t>(known_ + where.size());
        starts.push_back(static_cast<uint32_t>(pool.size()));
        pool.insert(pool.end(), name.begin(), name.end());
        pool.push_back(0);
        where.push_back(at);
        hashes.push_back(hash);
        slots_[slot] = *number;
        if (++used_ * 2 > slots_.size()) {
            Reindex();
        }
        return true;
    }

    // The names from number known_ + count on dropped.
    void Forget(size_t count) {
        pool.resize(count < starts.size() ? starts[count] : pool.size());
        starts.resize(count);
        where.resize(count);
        hashes.resize(count);
        Reindex();
    }

    // Slots for every name held, at most half of them used.
    void Reindex() {
        used_ = known_ + where.size();
        size_t size = 1024;
        while (size < 2 * (used_ + 1)) {
            size *= 2;
        }
        slots_.assign(size, EMPTY);
        for (uint32_t number = 0; number < used_; ++number) {
            size_t slot = HashAt(number) & (size - 1);
            while (slots_[slot] != EMPTY) {
                slot = (slot + 1) & (size - 1);
            }
            slots_[slot] = number;
        }
    }

    OuiRegistry& registry_;
    const uint32_t known_; // the registry's names
    std::vector<uint32_t> slots_;
    size_t used_ = 0;
    NameConverter converter_;
    OuiBlock block_ = OUI_MA_L;
    const char* data_ = nullptr;
    uint32_t at_ = IN_MEMORY;
    bool atStart_ = true;
    bool first_ = true;
};

OuiRegistry::OuiRegistry() = default;

OuiRegistry::~OuiRegistry() {
    for (const Source& source : sources_) {
        close(source.fd);
    }
}

void OuiRegistry::Commit(Reader& reader) {
    std::vector<uint64_t> entries[OUI_BLOCK_COUNT];
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        auto block = static_cast<OuiBlock>(b);
        std::vector<uint64_t>& e = entries[b];
        e.reserve(Count(block) + reader.added[b].size());
        for (size_t i = 0; i < Count(block); ++i) {
            e.push_back(PrefixAt(block, i) << NAME_BITS | blocks_[b].names[i]);
        }
        e.insert(e.end(), reader.added[b].begin(), reader.added[b].end());
        std::vector<uint64_t>().swap(reader.added[b]);
        // Stable, so that of two rows with one prefix the earlier stays.
        std::stable_sort(e.begin(), e.end(),
                         [](uint64_t x, uint64_t y) { return PrefixOf(x) < PrefixOf(y); });
        e.erase(std::unique(e.begin(), e.end(),
                            [](uint64_t x, uint64_t y) { return PrefixOf(x) == PrefixOf(y); }),
                e.end());
    }

    // Every entry held stays, and with it every name the registry has, numbers and all:
    // a name handed out stays valid. A new name no prefix took (its rows lost to earlier
    // ones) is dropped, the rest numbered on in their order.
    const size_t known = where_.size();
    constexpr uint32_t UNUSED = 0xFFFFFFFF;
    std::vector<uint32_t> renumber(reader.where.size(), UNUSED);
    for (const std::vector<uint64_t>& e : entries) {
        for (uint64_t entry : e) {
            if ((entry & NAME_MASK) >= known) {
                renumber[(entry & NAME_MASK) - known] = 0;
            }
        }
    }
    size_t kept = known + static_cast<size_t>(std::count(renumber.begin(), renumber.end(), 0u));
    where_.reserve(kept);
    hash_.reserve(kept);
    {
        std::lock_guard<std::mutex> lock(spellMutex_);
        for (size_t i = 0; i < renumber.size(); ++i) {
            if (renumber[i] == UNUSED) {
                continue;
            }
            renumber[i] = static_cast<uint32_t>(where_.size());
            where_.push_back(reader.where[i]);
            hash_.push_back(reader.hashes[i]);
            if (reader.where[i] == IN_MEMORY) {
                std::string_view name = reader.NewName(i);
                Keep(static_cast<uint16_t>(renumber[i]), name.data(), name.size());
            }
        }
    }
    // A file no name is read from is not kept open.
    for (const Source& source : reader.sources) {
        if (std::any_of(where_.begin() + static_cast<ptrdiff_t>(known), where_.end(),
                        [&source](uint32_t at) {
                            return at != IN_MEMORY && at - source.base < source.size;
                        })) {
            sources_.push_back(source);
        } else {
            close(source.fd);
        }
    }
    sources_.shrink_to_fit();
    nextBase_ = reader.nextBase;
    skipped_ += reader.skipped;

    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        const BlockLayout& layout = BLOCK_LAYOUTS[b];
        uint64_t lowMask = (uint64_t{1} << layout.lowBits) - 1;
        Block fresh;
        for (uint64_t entry : entries[b]) {
            uint64_t prefix = PrefixOf(entry);
            auto group = static_cast<uint32_t>(prefix >> layout.lowBits);
            if (fresh.groups.empty() || fresh.groups.back() != group) {
                fresh.groups.push_back(group);
                fresh.starts.push_back(static_cast<uint32_t>(fresh.lows.size()));
            }
            size_t name = entry & NAME_MASK;
            fresh.lows.push_back(static_cast<uint16_t>(prefix & lowMask));
            fresh.names.push_back(
                static_cast<uint16_t>(name < known ? name : renumber[name - known]));
        }
        fresh.starts.push_back(static_cast<uint32_t>(fresh.lows.size()));
        std::vector<uint64_t>().swap(entries[b]);
        fresh.groups.shrink_to_fit();
        fresh.starts.shrink_to_fit();
        fresh.lows.shrink_to_fit();
        fresh.names.shrink_to_fit();
        blocks_[b] = std::move(fresh);
    }
}

size_t OuiRegistry::AddCsv(OuiBlock block, const char* data, size_t size) {
    if (static_cast<unsigned>(block) >= OUI_BLOCK_COUNT || data == nullptr) {
        return 0;
    }
    size_t before = Count(block);
    Reader reader(*this);
    reader.Feed(block, data, size, true, IN_MEMORY);
    Commit(reader);
    return Count(block) - before;
}

bool OuiRegistry::AddFile(OuiBlock block, const char* path) {
    if (static_cast<unsigned>(block) >= OUI_BLOCK_COUNT) {
        return false;
    }
    Reader reader(*this);
    if (!reader.FeedFile(block, path)) {
        return false;
    }
    Commit(reader);
    return true;
}

size_t OuiRegistry::Lookup(OuiBlock block, uint64_t address) const {
    const BlockLayout& layout = BLOCK_LAYOUTS[block];
    const Block& b = blocks_[block];
    uint64_t prefix = address >> (MAC_BITS - 4 * layout.digits);
    auto group = static_cast<uint32_t>(prefix >> layout.lowBits);
    auto g = std::lower_bound(b.groups.begin(), b.groups.end(), group);
    if (g == b.groups.end() || *g != group) {
        return SIZE_MAX;
    }
    auto low = static_cast<uint16_t>(prefix & ((uint64_t{1} << layout.lowBits) - 1));
    size_t at = static_cast<size_t>(g - b.groups.begin());
    auto first = b.lows.begin() + b.starts[at];
    auto last = b.lows.begin() + b.starts[at + 1];
    auto it = std::lower_bound(first, last, low);
    return it != last && *it == low ? static_cast<size_t>(it - b.lows.begin()) : SIZE_MAX;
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
    for (int block = OUI_MA_S; block >= OUI_MA_L; --block) {
        size_t i = Lookup(static_cast<OuiBlock>(block), address);
        if (i != SIZE_MAX) {
            const char* name = NameOf(blocks_[block].names[i]);
            return {name != nullptr ? MakerKind::NAMED : MakerKind::UNKNOWN, name};
        }
    }
    return {MakerKind::UNKNOWN, nullptr};
}

// MA-M and MA-S blocks are grouped by the MA-L prefix they are cut from.
static_assert(4 * BLOCK_LAYOUTS[OUI_MA_M].digits - BLOCK_LAYOUTS[OUI_MA_M].lowBits == 24);
static_assert(4 * BLOCK_LAYOUTS[OUI_MA_S].digits - BLOCK_LAYOUTS[OUI_MA_S].lowBits == 24);

bool OuiRegistry::IsSubdivided(const uint8_t* mac) const {
    const uint32_t parent = uint32_t{mac[0]} << 16 | uint32_t{mac[1]} << 8 | mac[2];
    for (OuiBlock block : {OUI_MA_M, OUI_MA_S}) {
        const std::vector<uint32_t>& groups = blocks_[block].groups;
        if (std::binary_search(groups.begin(), groups.end(), parent)) {
            return true;
        }
    }
    return false;
}

uint64_t OuiRegistry::PrefixAt(OuiBlock block, size_t i) const {
    const Block& b = blocks_[block];
    auto group = std::upper_bound(b.starts.begin(), b.starts.end(), i) - b.starts.begin() - 1;
    return uint64_t{b.groups[static_cast<size_t>(group)]} << BLOCK_LAYOUTS[block].lowBits |
           b.lows[i];
}

const char* OuiRegistry::NameAt(OuiBlock block, size_t i) const {
    const char* name = NameOf(blocks_[block].names[i]);
    return name != nullptr ? name : "";
}

// The text of the field at place at of the files, converted; false when it cannot be read.
bool OuiRegistry::ReadName(uint32_t at, char (&out)[MAKER_NAME_MAX + 1]) const {
    auto source = std::upper_bound(sources_.begin(), sources_.end(), at,
                                   [](uint32_t a, const Source& s) { return a < s.base; });
    if (source == sources_.begin() || at - source[-1].base >= source[-1].size) {
        return false;
    }
    const Source& s = source[-1];
    const uint32_t offset = at - s.base;
    std::string buffer(NAME_READ_SIZE, '\0');
    for (;;) {
        size_t want = std::min<size_t>(buffer.size(), s.size - offset);
        ssize_t n;
        do {
            n = pread(s.fd, buffer.data(), want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            return false;
        }
        CsvReader reader(buffer.data(), static_cast<size_t>(n));
        bool wellFormed = true;
        Field field = reader.ReadField(wellFormed);
        // A field that ends before what was read does, or at the file's end.
        if (!reader.AtEnd() || static_cast<size_t>(n) < buffer.size()) {
            if (converter_ == nullptr) {
                converter_ = std::make_unique<NameConverter>();
            }
            return converter_->Convert(field, out) != 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

const char* OuiRegistry::NameOf(uint16_t name) const {
    std::lock_guard<std::mutex> lock(spellMutex_);
    if (!spelt_.empty()) {
        if (uint32_t place = spelt_[SlotOf(name)]; place != 0) {
            return KeptAt(place) + sizeof name;
        }
    }
    char text[MAKER_NAME_MAX + 1];
    // What the file holds there now must be what was read: a file changed in place may
    // hold another name there, or none.
    if (where_[name] == IN_MEMORY || !ReadName(where_[name], text) || HashOf(text) != hash_[name]) {
        return nullptr;
    }
    return Keep(name, text, std::strlen(text));
}

// A slot of spelt_ holds 1 + where its name is kept: two bytes of its number, then its text.
const char* OuiRegistry::KeptAt(uint32_t place) const {
    return speltBlocks_[(place - 1) / SPELT_BLOCK_SIZE].get() + (place - 1) % SPELT_BLOCK_SIZE;
}

// The slot that holds name, or the empty one where it would go.
size_t OuiRegistry::SlotOf(uint16_t name) const {
    size_t mask = spelt_.size() - 1;
    size_t slot = (name * size_t{0x9E3779B1}) & mask;
    for (uint16_t held; spelt_[slot] != 0; slot = (slot + 1) & mask) {
        std::memcpy(&held, KeptAt(spelt_[slot]), sizeof held);
        if (held == name) {
            break;
        }
    }
    return slot;
}

const char* OuiRegistry::Keep(uint16_t name, const char* text, size_t length) const {
    if ((speltCount_ + 1) * 2 > spelt_.size()) {
        std::vector<uint32_t> old(std::max<size_t>(64, spelt_.size() * 2), 0);
        old.swap(spelt_);
        for (uint32_t place : old) {
            if (place != 0) {
                uint16_t number;
                std::memcpy(&number, KeptAt(place), sizeof number);
                spelt_[SlotOf(number)] = place;
            }
        }
    }
    size_t need = sizeof name + length + 1;
    if (speltBlocks_.empty() || SPELT_BLOCK_SIZE - speltBlockUsed_ < need) {
        speltBlocks_.emplace_back(new char[SPELT_BLOCK_SIZE]);
        speltBlockUsed_ = 0;
    }
    size_t at = (speltBlocks_.size() - 1) * SPELT_BLOCK_SIZE + speltBlockUsed_;
    char* kept = speltBlocks_.back().get() + speltBlockUsed_;
    std::memcpy(kept, &name, sizeof name);
    std::memcpy(kept + sizeof name, text, length);
    kept[sizeof name + length] = 0;
    speltBlockUsed_ += need;
    spelt_[SlotOf(name)] = static_cast<uint32_t>(at + 1);
    ++speltCount_;
    return kept + sizeof name;
}

size_t OuiRegistry::Bytes() const {
    size_t bytes = 0;
    for (const Block& b : blocks_) {
        bytes += (b.groups.capacity() + b.starts.capacity()) * sizeof(uint32_t) +
                 (b.lows.capacity() + b.names.capacity()) * sizeof(uint16_t);
    }
    bytes += (where_.capacity() + hash_.capacity()) * sizeof(uint32_t) +
             sources_.capacity() * sizeof(Source);
    std::lock_guard<std::mutex> lock(spellMutex_);
    return bytes + spelt_.capacity() * sizeof(uint32_t) + speltBlocks_.size() * SPELT_BLOCK_SIZE +
           speltBlocks_.capacity() * sizeof(speltBlocks_[0]) +
           (converter_ != nullptr ? sizeof(NameConverter) : 0);
}

const OuiRegistry& SystemOuiRegistry() {
    // Built once and kept for the life of the process, as the snapshot's buffers are.
    static const OuiRegistry* const registry = [] {
        auto* r = new OuiRegistry;
        {
            // All three files at once, so that a name they share is matched in the read
            // rather than read back from the earlier file and kept (oui_registry_bench: the
            // table 373 KiB in "registry:", against 393 KiB for the warm runs in "read:").
            OuiRegistry::Reader reader(*r);
            for (int block = OUI_MA_L; block < OUI_BLOCK_COUNT; ++block) {
                for (const char* directory : SYSTEM_DIRECTORIES) {
                    std::string path = std::string(directory) + BLOCK_FILES[block];
                    if (reader.FeedFile(static_cast<OuiBlock>(block), path.c_str())) {
                        break;
                    }
                }
            }
            r->Commit(reader);
        }
        // The reading's names and sorting left heap behind that nothing uses again.
        malloc_trim(0);
        return r;
    }();
    return *registry;
}
