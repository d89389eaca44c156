// Sorting the container's rows: what a column's cells sort by, the model's records put
// in the order chosen (the rows that arrive during a refresh merged into their places),
// and the headings that choose it with a click.
#include "platform/pm/container_sort.h"

#include "platform/pm/container_model.h"
#include "platform/pm/container_view.h"
#include "platform/relaxed_bytes.h"

#include <QHeaderView>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace pmint {

namespace {

// Bytes of a text that its key holds; one more is read to tell a longer text apart.
constexpr size_t kHiBytes = 7;
constexpr size_t kLoBytes = 8;
constexpr size_t kKeyText = kHiBytes + kLoBytes;
constexpr uint64_t kTextKey = uint64_t{1} << 63;
constexpr uint64_t kOctetMax = 255;
constexpr int kOctetDigits = 3;
constexpr int kDots = 3;

// Where the text that a record shows in a column starts, as the model finds it for its
// cells (the size of the record bounds the column's offset); nullptr for none.
const char* CNR_CellText(const RECORDCORE* record, const FIELDINFO* column) {
    if (column == nullptr || !(column->flData & CFA_STRING)) {
        return nullptr;
    }
    const uint64_t size = RecordPool::HeaderOf(record)->size;
    if (column->offStruct > size || size - column->offStruct < sizeof(const char*)) {
        return nullptr;
    }
    const char* text = nullptr;
    std::memcpy(&text, reinterpret_cast<const char*>(record) + column->offStruct, sizeof text);
    return text;
}

} // namespace

// ---- CnrSort ----

void CnrSort::Click(int column) {
    if (column != column_ || direction_ == Direction::None) {
        column_ = column;
        direction_ = Direction::Up;
    } else if (direction_ == Direction::Up) {
        direction_ = Direction::Down;
    } else {
        direction_ = Direction::None;
    }
    placed_.clear();
    arrived_.clear();
}

void CnrSort::Restart() {
    next_ = 0;
    placed_.clear();
    arrived_.clear();
}

void CnrSort::Arrive(RECORDCORE* record, const FIELDINFO* column) {
    RecordPool::HeaderOf(record)->sequence = next_++;
    if (Sorted()) {
        arrived_.push_back(ItemOf(record, column));
    }
}

void CnrSort::Renumber(const std::vector<RECORDCORE*>& records) {
    next_ = 0;
    for (RECORDCORE* record : records) {
        RecordPool::HeaderOf(record)->sequence = next_++;
    }
    placed_.clear();
    arrived_.clear();
}

// One pass over the text, which another thread may be rewriting: its first bytes, and
// whether it is a decimal number (of up to 15 digits) or a dotted IPv4 address, and
// which; as the cells are read, byte by byte.
CnrSort::Item CnrSort::ItemOf(RECORDCORE* record, const FIELDINFO* column) const {
    Item item{0, 0, RecordPool::HeaderOf(record)->sequence, record};
    const char* text = CNR_CellText(record, column);
    unsigned char bytes[kKeyText + 1] = {};
    size_t length = 0;
    uint64_t number = 0;
    uint64_t address = 0;
    uint64_t octet = 0;
    int digits = 0;
    int dots = 0;
    bool decimal = true;
    bool dotted = true;
    for (; text != nullptr && length <= kKeyText; ++length) {
        const char c = relaxed::LoadByte(text + length);
        if (c == 0) {
            break;
        }
        bytes[length] = static_cast<unsigned char>(c);
        if (c >= '0' && c <= '9') {
            const auto digit = static_cast<uint64_t>(c - '0');
            number = number * 10 + digit;
            octet = octet * 10 + digit;
            dotted = dotted && ++digits <= kOctetDigits && octet <= kOctetMax;
        } else if (c == '.' && digits > 0 && dots < kDots) {
            address = (address << 8) | octet;
            octet = 0;
            digits = 0;
            ++dots;
            decimal = false;
        } else {
            decimal = dotted = false;
        }
    }
    if (length > 0 && length <= kKeyText && decimal) {
        item.hi = number;
    } else if (length <= kKeyText && dotted && dots == kDots && digits > 0) {
        item.hi = (address << 8) | octet;
    } else {
        item.hi = kTextKey;
        for (size_t i = 0; i < kKeyText; ++i) {
            const uint64_t byte = bytes[i];
            if (i < kHiBytes) {
                item.hi |= byte << (8 * (kHiBytes - 1 - i));
            } else {
                item.lo |= byte << (8 * (kKeyText - 1 - i));
            }
        }
    }
    if (direction_ == Direction::Down) {
        item.hi = ~item.hi;
        item.lo = ~item.lo;
    }
    return item;
}

void CnrSort::TakeItems(const std::vector<RECORDCORE*>& records, size_t from, size_t to,
                        const FIELDINFO* column, std::vector<Item>& out) const {
    out.clear();
    out.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
        out.push_back(ItemOf(records[i], column));
    }
}

void CnrSort::Arrange(std::vector<RECORDCORE*>& records, size_t count, const FIELDINFO* column) {
    const auto end = records.begin() + static_cast<std::ptrdiff_t>(count);
    arrived_.clear();
    if (!Sorted()) {
        placed_.clear();
        std::stable_sort(records.begin(), end, [](const RECORDCORE* a, const RECORDCORE* b) {
            return RecordPool::HeaderOf(a)->sequence < RecordPool::HeaderOf(b)->sequence;
        });
        return;
    }
    TakeItems(records, 0, count, column, placed_);
    std::sort(placed_.begin(), placed_.end(), Before);
    for (size_t i = 0; i < count; ++i) {
        records[i] = placed_[i].record;
    }
}

// Each moving record is looked for among the others by halves, their keys read as the
// search needs them: a few records cost a few dozen keys, not the list's. Beyond a
// share of the list, one sort of the whole is cheaper.
void CnrSort::Reposition(std::vector<RECORDCORE*>& records, size_t count,
                         const std::unordered_set<RECORDCORE*>& moving, const FIELDINFO* column) {
    constexpr size_t kWholeSortShare = 16;
    if (!Sorted() || count == 0) {
        return;
    }
    if (moving.size() * kWholeSortShare > count) {
        Arrange(records, count, column);
        return;
    }
    std::vector<Item> items;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (moving.count(records[i]) != 0) {
            items.push_back(ItemOf(records[i], column));
        } else {
            records[kept++] = records[i];
        }
    }
    for (const Item& item : items) {
        size_t low = 0;
        size_t high = kept;
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (Before(ItemOf(records[middle], column), item)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        const auto at = records.begin() + static_cast<std::ptrdiff_t>(low);
        std::move_backward(at, records.begin() + static_cast<std::ptrdiff_t>(kept),
                           records.begin() + static_cast<std::ptrdiff_t>(kept + 1));
        *at = item.record;
        ++kept;
    }
    // The keys kept for arrivals are the old ones: taken anew when next needed.
    placed_.clear();
    arrived_.clear();
}

// The records placed keep their keys from one batch to the next, and the arrivals are
// merged among them, in place of a sort of all of them each batch (container_stall_bench
// sorted, all rows shown: 4.44 ms merged, 4.72 ms sorted whole, paired +7.1 %;
// PLACE_MERGE, README, "The window system's speed mechanisms").
void CnrSort::Place(std::vector<RECORDCORE*>& records, size_t first, const FIELDINFO* column) {
#ifdef TAVNIK_BENCH_WITHOUT_PLACE_MERGE
    // The plain way: every record's key taken anew and all of them sorted, each batch.
    placed_.clear();
    arrived_.clear();
    first = 0;
#endif
    // What the list did meanwhile without telling (a removal) shows as a count that no
    // longer fits: the keys are taken anew then.
    if (placed_.size() != first) {
        TakeItems(records, 0, first, column, placed_);
    }
    if (arrived_.size() != records.size() - first) {
        TakeItems(records, first, records.size(), column, arrived_);
    }
    // They arrived in the table's order, which a stable sort keeps among equals.
    std::stable_sort(arrived_.begin(), arrived_.end(), Before);
    if (placed_.empty()) {
        placed_.assign(arrived_.begin(), arrived_.end()); // both keep their room
    } else {
        scratch_.clear();
        scratch_.reserve(placed_.size() + arrived_.size());
        std::merge(placed_.begin(), placed_.end(), arrived_.begin(), arrived_.end(),
                   std::back_inserter(scratch_), Before);
        placed_.swap(scratch_);
    }
    arrived_.clear();
    for (size_t i = 0; i < placed_.size(); ++i) {
        records[i] = placed_[i].record;
    }
}

// ---- The model in that order ----

void CnrModel::Rearrange(const std::function<void()>& arrange) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection, the cursor and whatever else holds a row stay with their records.
    const QModelIndexList from = persistentIndexList();
    std::vector<std::pair<RECORDCORE*, int>> held;
    held.reserve(static_cast<size_t>(from.size()));
    for (const QModelIndex& index : from) {
        held.emplace_back(RecordAt(index.row()), index.column());
    }
    arrange();
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto& [record, column] : held) {
        const int row = record != nullptr ? RowOf(record) : -1;
        to.append(row >= 0 ? index(row, column) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

const FIELDINFO* CnrModel::SortField() const {
    const int column = sort_.Column();
    return column >= 0 && static_cast<size_t>(column) < columns_.size() ? columns_[column]
                                                                        : nullptr;
}

void CnrModel::Resort() {
    Rearrange([this] { sort_.Arrange(records_, shown_, SortField()); });
}

void CnrModel::SortBy(int column) {
    Flush();
    if (!sort_.Sorted()) {
        sort_.Renumber(records_); // the order they stand in is the table's
    }
    sort_.Click(column);
    pending_.clear(); // every record takes its place now
    userSort_ = true;
    Resort();
    userSort_ = false;
    emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns_.size()) - 1);
}

// The records from first on, come since the view last caught up, go to their places
// among the others: before the view is told of them when it shows none yet, so that no
// row it knows moves; else once it has shown them at the end.
void CnrModel::PlaceArrivals(size_t first) {
    if (shown_ == 0) {
        sort_.Place(records_, 0, SortField());
        return;
    }
    Rearrange([this, first] { sort_.Place(records_, first, SortField()); });
}

// ---- The headings ----

void AttachSorting(CnrView& view, CnrModel& model) {
    QHeaderView* header = view.horizontalHeader();
    header->setSectionsClickable(true);
    QObject::connect(header, &QHeaderView::sectionClicked, &view, [&view, &model](int section) {
        model.SortBy(section);
        if (view.currentIndex().isValid()) {
            view.scrollTo(view.currentIndex());
        }
    });
}

} // namespace pmint
