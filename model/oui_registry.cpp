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

// A name is coded as its words (each with the blank after it), each word either as its
// own bytes or, where it is common, as a code: one byte 0x01-0x0F, or a lead byte
// 0x10-0x1F and one more byte 0x01-0xFF. A name never holds bytes below 0x20 (they are
// made blanks as it is read), so a code cannot be taken for text.
constexpr unsigned SHORT_CODES = 0x0F;
constexpr unsigned LEAD_FIRST = 0x10;
constexpr unsigned LEADS = 0x10;
constexpr unsigned SECOND_BYTES = 0xFF;
constexpr unsigned TEXT_FIRST = 0x20;
constexpr size_t CODE_COUNT = SHORT_CODES + LEADS * SECOND_BYTES;
// Where each NAME_MARK_STEP-th name begins is kept; those between are found by their NULs.
constexpr size_t NAME_MARK_STEP = 16;
// Names spelt out go into blocks of this size, none ever moved.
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

    const char* Position() const { return p_; }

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

// Each name once, numbered in order of arrival. Open addressing over the numbers, by
// hand, since a node-based map would leave tens of thousands of small blocks on the heap.
class NameIndex {
  public:
    NameIndex(std::vector<char>& pool, std::vector<uint32_t>& starts)
        : pool_(pool), starts_(starts), slots_(1024, EMPTY) {}

    // The number of name, given it when new; false when NAME_COUNT_MAX names are there.
    bool Intern(std::string_view name, uint16_t* number) {
        size_t slot = Probe(name);
        if (slots_[slot] == EMPTY) {
            if (starts_.size() == NAME_COUNT_MAX) {
                return false;
            }
            starts_.push_back(static_cast<uint32_t>(pool_.size()));
            pool_.insert(pool_.end(), name.begin(), name.end());
            pool_.push_back(0);
            Insert(static_cast<uint32_t>(starts_.size() - 1));
            *number = static_cast<uint16_t>(starts_.size() - 1);
            return true;
        }
        *number = static_cast<uint16_t>(slots_[slot]);
        return true;
    }

  private:
    static constexpr uint32_t EMPTY = 0xFFFFFFFF;

    std::string_view NameOf(uint32_t number) const {
        size_t end = number + 1 < starts_.size() ? starts_[number + 1] : pool_.size();
        return {pool_.data() + starts_[number], end - starts_[number] - 1};
    }

    size_t Probe(std::string_view name) const {
        size_t mask = slots_.size() - 1;
        size_t slot = std::hash<std::string_view>{}(name)&mask;
        while (slots_[slot] != EMPTY && NameOf(slots_[slot]) != name) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    void Insert(uint32_t number) {
        if ((used_ + 1) * 2 > slots_.size()) {
            std::vector<uint32_t> old(slots_.size() * 2, EMPTY);
            old.swap(slots_);
            for (uint32_t o : old) {
                if (o != EMPTY) {
                    slots_[Probe(NameOf(o))] = o;
                }
            }
        }
        slots_[Probe(NameOf(number))] = number;
        ++used_;
    }

    std::vector<char>& pool_;
    std::vector<uint32_t>& starts_;
    std::vector<uint32_t> slots_;
    size_t used_ = 0;
};

std::string_view NameIn(const std::vector<char>& pool, const std::vector<uint32_t>& starts,
                        size_t number) {
    size_t end = number + 1 < starts.size() ? starts[number + 1] : pool.size();
    return {pool.data() + starts[number], end - starts[number] - 1};
}

// The word text begins with: up to a blank and that blank, or a blank alone.
size_t WordLength(std::string_view text) {
    size_t blank = text.find(' ');
    return blank == std::string_view::npos ? text.size() : blank + 1;
}

struct CodedNames {
    std::vector<char> coded;
    std::vector<uint32_t> marks;
    std::vector<char> words;
    std::vector<uint32_t> wordAt;
};

// Each word of the names once, numbered, with how often it is used: open addressing
// over the numbers, as NameIndex.
class WordIndex {
  public:
    WordIndex() : slots_(4096, EMPTY) {}

    uint32_t Use(std::string_view word) {
        size_t slot = Probe(word);
        if (slots_[slot] == EMPTY) {
            auto number = static_cast<uint32_t>(words.size());
            words.push_back(word);
            uses.push_back(0);
            if ((words.size() + 1) * 2 > slots_.size()) {
                std::vector<uint32_t> old(slots_.size() * 2, EMPTY);
                old.swap(slots_);
                for (uint32_t o : old) {
                    if (o != EMPTY) {
                        slots_[Probe(words[o])] = o;
                    }
                }
                slot = Probe(word);
            }
            slots_[slot] = number;
        }
        ++uses[slots_[slot]];
        return slots_[slot];
    }

    std::vector<std::string_view> words;
    std::vector<uint32_t> uses;

  private:
    static constexpr uint32_t EMPTY = 0xFFFFFFFF;

    size_t Probe(std::string_view word) const {
        size_t mask = slots_.size() - 1;
        size_t slot = std::hash<std::string_view>{}(word)&mask;
        while (slots_[slot] != EMPTY && words[slots_[slot]] != word) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    std::vector<uint32_t> slots_;
};

// Codes for the words that save the most bytes, short ones first, then each name in them.
CodedNames CodeNames(const std::vector<char>& pool, const std::vector<uint32_t>& starts) {
    WordIndex index;
    std::vector<uint32_t> spelling; // each name's words, then NO_WORD
    constexpr uint32_t NO_WORD = 0xFFFFFFFF;
    spelling.reserve(pool.size() / 4);
    for (size_t i = 0; i < starts.size(); ++i) {
        for (std::string_view rest = NameIn(pool, starts, i); !rest.empty();) {
            size_t length = WordLength(rest);
            spelling.push_back(index.Use(rest.substr(0, length)));
            rest.remove_prefix(length);
        }
        spelling.push_back(NO_WORD);
    }
    // A word of n bytes used k times costs n + 1 bytes in words and saves k(n - code) in
    // the names.
    struct Candidate {
        size_t saved;
        uint32_t word;
    };
    auto savedWith = [&index](size_t codeLength, uint32_t word) -> size_t {
        size_t length = index.words[word].size();
        if (length <= codeLength) {
            return 0;
        }
        size_t saved = size_t{index.uses[word]} * (length - codeLength);
        return saved > length + 1 ? saved - length - 1 : 0;
    };
    // Ties by the word's text, so that the coding does not hang on the order of rows.
    auto better = [&index](const Candidate& x, const Candidate& y) {
        return x.saved != y.saved ? x.saved > y.saved : index.words[x.word] < index.words[y.word];
    };
    std::vector<Candidate> candidates;
    for (uint32_t word = 0; word < index.words.size(); ++word) {
        if (size_t saved = savedWith(1, word); saved > 0) {
            candidates.push_back({saved, word});
        }
    }
    std::sort(candidates.begin(), candidates.end(), better);
    size_t shortCodes = std::min<size_t>(candidates.size(), SHORT_CODES);
    std::vector<Candidate> longer;
    for (size_t i = shortCodes; i < candidates.size(); ++i) {
        if (size_t saved = savedWith(2, candidates[i].word); saved > 0) {
            longer.push_back({saved, candidates[i].word});
        }
    }
    std::sort(longer.begin(), longer.end(), better);
    longer.resize(std::min(longer.size(), CODE_COUNT - SHORT_CODES));
    candidates.resize(shortCodes);
    candidates.insert(candidates.end(), longer.begin(), longer.end());

    CodedNames out;
    std::vector<uint32_t> codeOf(index.words.size(), NO_WORD);
    for (const Candidate& c : candidates) {
        codeOf[c.word] = static_cast<uint32_t>(out.wordAt.size());
        std::string_view word = index.words[c.word];
        out.wordAt.push_back(static_cast<uint32_t>(out.words.size()));
        out.words.insert(out.words.end(), word.begin(), word.end());
        out.words.push_back(0);
    }
    out.coded.reserve(pool.size());
    bool nameStarts = true;
    for (size_t i = 0, name = 0; i < spelling.size(); ++i) {
        uint32_t word = spelling[i];
        if (nameStarts && name++ % NAME_MARK_STEP == 0) {
            out.marks.push_back(static_cast<uint32_t>(out.coded.size()));
        }
        nameStarts = word == NO_WORD;
        if (word == NO_WORD) {
            out.coded.push_back(0);
        } else if (codeOf[word] == NO_WORD) {
            out.coded.insert(out.coded.end(), index.words[word].begin(), index.words[word].end());
        } else if (codeOf[word] < SHORT_CODES) {
            out.coded.push_back(static_cast<char>(1 + codeOf[word]));
        } else {
            size_t longCode = codeOf[word] - SHORT_CODES;
            out.coded.push_back(static_cast<char>(LEAD_FIRST + longCode / SECOND_BYTES));
            out.coded.push_back(static_cast<char>(1 + longCode % SECOND_BYTES));
        }
    }
    return out;
}

template <typename T>
void TakeExactly(std::vector<T>& to, std::vector<T>&& from) {
    from.shrink_to_fit();
    to = std::move(from);
}

} // namespace

// The rows of the files read, as they come, and the names they have: those the registry
// held spelt out again (numbered as there) and those added.
class OuiRegistry::Reader {
  public:
    explicit Reader(const OuiRegistry& registry) : index_(pool, starts) {
        size_t count = static_cast<size_t>(
            std::count(registry.coded_.begin(), registry.coded_.end(), char{0}));
        char name[MAKER_NAME_MAX + 1];
        uint16_t number;
        for (size_t i = 0; i < count; ++i) {
            size_t length = registry.SpellOut(static_cast<uint16_t>(i), name);
            index_.Intern({name, length}, &number);
        }
    }

    // What follows is a file of which's rows.
    void Begin(OuiBlock which) {
        block_ = which;
        atStart_ = true;
        first_ = true;
    }

    // Takes the rows of data whose lines end in it, all of them when last; returns the
    // bytes taken.
    size_t Feed(const char* data, size_t size, bool last) {
        size_t skip = 0;
        if (atStart_) {
            if (!last && size < UTF8_BOM.size()) {
                return 0;
            }
            skip = std::string_view(data, size).starts_with(UTF8_BOM) ? UTF8_BOM.size() : 0;
            atStart_ = false;
        }
        CsvReader reader(data + skip, size - skip);
        const char* taken = data + skip;
        Row row;
        while (reader.Next(row) && (last || !row.cut)) {
            Take(row);
            taken = reader.Position();
        }
        return static_cast<size_t>(taken - data);
    }

    // A file's rows, as Begin and Feed take them; false, and none of them taken, when it
    // cannot be read.
    bool FeedFile(OuiBlock which, const char* path) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        size_t addedBefore = added[which].size();
        size_t skippedBefore = skipped;
        bool read = FeedOpenFile(which, fd);
        close(fd);
        if (!read) {
            added[which].resize(addedBefore);
            skipped = skippedBefore;
        }
        return read;
    }

    std::vector<char> pool;                       // the names, each NUL-terminated
    std::vector<uint32_t> starts;                 // where each name begins in pool
    std::vector<uint64_t> added[OUI_BLOCK_COUNT]; // prefix << NAME_BITS | name
    size_t skipped = 0;

  private:
    bool FeedOpenFile(OuiBlock which, int fd) {
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
            static_cast<uint64_t>(info.st_size) > FILE_SIZE_MAX) {
            return false;
        }
        // Through a buffer of a fixed size, since the whole file's text would leave a
        // hole of megabytes in the heap and raise malloc's mmap threshold past it.
        auto expected = static_cast<uint64_t>(info.st_size);
        Begin(which);
        std::vector<char> buffer(READ_BUFFER_SIZE);
        size_t held = 0;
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
                if (total > expected) {
                    return false; // it grew since fstat: being rewritten
                }
            }
            size_t taken = Feed(buffer.data(), held, end);
            std::memmove(buffer.data(), buffer.data() + taken, held - taken);
            held -= taken;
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
        uint64_t prefix = 0;
        uint16_t number = 0;
        char name[MAKER_NAME_MAX + 1];
        if (!row.wellFormed || row.count < FIELDS_MIN || Text(row.fields[0]) != wanted.registry ||
            !ParseAssignment(Text(row.fields[1]), wanted.digits, &prefix) ||
            converter_.Convert(row.fields[2], name) == 0 || !index_.Intern(name, &number)) {
            ++skipped;
            return;
        }
        added[block_].push_back(prefix << NAME_BITS | number);
    }

    NameIndex index_;
    NameConverter converter_;
    OuiBlock block_ = OUI_MA_L;
    bool atStart_ = true;
    bool first_ = true;
};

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

    // A name no prefix has any more (its row lost to an earlier one) is dropped, the rest
    // numbered anew in their order.
    constexpr uint32_t UNUSED = 0xFFFFFFFF;
    std::vector<uint32_t> renumber(reader.starts.size(), UNUSED);
    for (const std::vector<uint64_t>& e : entries) {
        for (uint64_t entry : e) {
            renumber[entry & NAME_MASK] = 0;
        }
    }
    std::vector<char> pool;
    std::vector<uint32_t> starts;
    for (size_t i = 0; i < renumber.size(); ++i) {
        if (renumber[i] != UNUSED) {
            renumber[i] = static_cast<uint32_t>(starts.size());
            starts.push_back(static_cast<uint32_t>(pool.size()));
            std::string_view name = NameIn(reader.pool, reader.starts, i);
            pool.insert(pool.end(), name.begin(), name.end());
            pool.push_back(0);
        }
    }
    std::vector<char>().swap(reader.pool);
    std::vector<uint32_t>().swap(reader.starts);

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
            fresh.lows.push_back(static_cast<uint16_t>(prefix & lowMask));
            fresh.names.push_back(static_cast<uint16_t>(renumber[entry & NAME_MASK]));
        }
        fresh.starts.push_back(static_cast<uint32_t>(fresh.lows.size()));
        std::vector<uint64_t>().swap(entries[b]);
        TakeExactly(blocks_[b].groups, std::move(fresh.groups));
        TakeExactly(blocks_[b].starts, std::move(fresh.starts));
        TakeExactly(blocks_[b].lows, std::move(fresh.lows));
        TakeExactly(blocks_[b].names, std::move(fresh.names));
    }

    CodedNames coded = CodeNames(pool, starts);
    TakeExactly(coded_, std::move(coded.coded));
    TakeExactly(marks_, std::move(coded.marks));
    TakeExactly(words_, std::move(coded.words));
    TakeExactly(wordAt_, std::move(coded.wordAt));
    skipped_ += reader.skipped;

    std::lock_guard<std::mutex> lock(spellMutex_);
    std::vector<uint32_t>().swap(spelt_);
    speltCount_ = 0;
    std::vector<std::unique_ptr<char[]>>().swap(speltBlocks_);
    speltBlockUsed_ = 0;
}

size_t OuiRegistry::AddCsv(OuiBlock block, const char* data, size_t size) {
    if (static_cast<unsigned>(block) >= OUI_BLOCK_COUNT || data == nullptr) {
        return 0;
    }
    size_t before = Count(block);
    Reader reader(*this);
    reader.Begin(block);
    reader.Feed(data, size, true);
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
            return {MakerKind::NAMED, NameOf(blocks_[block].names[i])};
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
    return NameOf(blocks_[block].names[i]);
}

size_t OuiRegistry::SpellOut(uint16_t name, char (&out)[MAKER_NAME_MAX + 1]) const {
    const char* p = coded_.data() + marks_[name / NAME_MARK_STEP];
    for (size_t skip = name % NAME_MARK_STEP; skip > 0; --skip) {
        p += std::strlen(p) + 1;
    }
    size_t length = 0;
    for (; *p != 0; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte >= TEXT_FIRST) {
            if (length < MAKER_NAME_MAX) {
                out[length++] = *p;
            }
            continue;
        }
        size_t code = byte - 1u;
        if (byte >= LEAD_FIRST) {
            ++p;
            code = SHORT_CODES + (byte - LEAD_FIRST) * SECOND_BYTES +
                   (static_cast<unsigned char>(*p) - 1u);
        }
        const char* word = words_.data() + wordAt_[code];
        size_t n = std::min(std::strlen(word), MAKER_NAME_MAX - length);
        std::memcpy(out + length, word, n);
        length += n;
    }
    out[length] = 0;
    return length;
}

const char* OuiRegistry::NameOf(uint16_t name) const {
    std::lock_guard<std::mutex> lock(spellMutex_);
    // A slot holds 1 + where its name is spelt: two bytes of its number, then its text.
    auto textAt = [this](uint32_t slot) {
        return speltBlocks_[(slot - 1) / SPELT_BLOCK_SIZE].get() + (slot - 1) % SPELT_BLOCK_SIZE;
    };
    auto slotOf = [this, &textAt](uint16_t number) {
        size_t mask = spelt_.size() - 1;
        size_t slot = (number * size_t{0x9E3779B1}) & mask;
        uint16_t held;
        while (spelt_[slot] != 0 &&
               (std::memcpy(&held, textAt(spelt_[slot]), sizeof held), held != number)) {
            slot = (slot + 1) & mask;
        }
        return slot;
    };
    if (!spelt_.empty()) {
        if (uint32_t known = spelt_[slotOf(name)]; known != 0) {
            return textAt(known) + sizeof(uint16_t);
        }
    }
    if ((speltCount_ + 1) * 2 > spelt_.size()) {
        std::vector<uint32_t> old(std::max<size_t>(64, spelt_.size() * 2), 0);
        old.swap(spelt_);
        for (uint32_t slot : old) {
            if (slot != 0) {
                uint16_t number;
                std::memcpy(&number, textAt(slot), sizeof number);
                spelt_[slotOf(number)] = slot;
            }
        }
    }
    char text[MAKER_NAME_MAX + 1];
    size_t length = SpellOut(name, text);
    size_t need = sizeof name + length + 1;
    if (speltBlocks_.empty() || SPELT_BLOCK_SIZE - speltBlockUsed_ < need) {
        speltBlocks_.emplace_back(new char[SPELT_BLOCK_SIZE]);
        speltBlockUsed_ = 0;
    }
    size_t at = (speltBlocks_.size() - 1) * SPELT_BLOCK_SIZE + speltBlockUsed_;
    char* kept = speltBlocks_.back().get() + speltBlockUsed_;
    std::memcpy(kept, &name, sizeof name);
    std::memcpy(kept + sizeof name, text, length + 1);
    speltBlockUsed_ += need;
    spelt_[slotOf(name)] = static_cast<uint32_t>(at + 1);
    ++speltCount_;
    return kept + sizeof name;
}

size_t OuiRegistry::Bytes() const {
    size_t bytes = 0;
    for (const Block& b : blocks_) {
        bytes += (b.groups.capacity() + b.starts.capacity()) * sizeof(uint32_t) +
                 (b.lows.capacity() + b.names.capacity()) * sizeof(uint16_t);
    }
    bytes += coded_.capacity() + marks_.capacity() * sizeof(uint32_t) + words_.capacity() +
             wordAt_.capacity() * sizeof(uint32_t);
    std::lock_guard<std::mutex> lock(spellMutex_);
    return bytes + spelt_.capacity() * sizeof(uint32_t) + speltBlocks_.size() * SPELT_BLOCK_SIZE +
           speltBlocks_.capacity() * sizeof(speltBlocks_[0]);
}

const OuiRegistry& SystemOuiRegistry() {
    // Built once and kept for the life of the process, as the snapshot's buffers are.
    static const OuiRegistry* const registry = [] {
        auto* r = new OuiRegistry;
        {
            // All three files at once, so that the names are coded once.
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
        // The reading's names, words and sorting left heap behind that nothing uses again.
        malloc_trim(0);
        return r;
    }();
    return *registry;
}
