// The container's model: what each message does to the records and columns, the
// cells' texts and alignments for the view, and when appended rows reach the view.
#include "platform/pm/container_model.h"
#include "platform/pm/internal.h"
#include "platform/relaxed_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

// Longest cell text shown; the caller's slots are far shorter.
constexpr size_t kCellTextMax = 256;
// While posted messages keep coming, appended rows reach the view once this long.
constexpr int kFlushIntervalMs = 10;
constexpr MRESULT kCnrError = 0xFFFFFFFF;

Qt::Alignment CNR_Alignment(ULONG fl) {
    Qt::Alignment h = Qt::AlignLeft;
    if (fl & CFA_RIGHT) {
        h = Qt::AlignRight;
    } else if (fl & CFA_CENTER) {
        h = Qt::AlignHCenter;
    }
    return h | Qt::AlignVCenter;
}

} // namespace

namespace pmint {

CnrModel::CnrModel(QObject* parent) : QAbstractTableModel(parent) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&flushTimer_, &QTimer::timeout, this, [this] { ShowRows(); });
    info_.cb = sizeof(CNRINFO);
}

QString CnrModel::CellText(const RECORDCORE* record, const FIELDINFO& column) const {
    // Header and extra bytes: how far a column's offset may reach.
    const uint64_t size = RecordPool::HeaderOf(record)->size;
    if (!(column.flData & CFA_STRING) || column.offStruct > size ||
        size - column.offStruct < sizeof(const char*)) {
        return {};
    }
    const char* text = nullptr;
    std::memcpy(&text, reinterpret_cast<const char*>(record) + column.offStruct, sizeof text);
    if (text == nullptr) {
        return {};
    }
    // Another thread may be rewriting the text right now; take one byte-wise snapshot.
    char buffer[kCellTextMax];
    size_t length = relaxed::LoadText(buffer, text, sizeof buffer);
    return FromCp866(buffer, length); // which takes an ASCII text, as most cells are, as it is
}

QString CnrModel::CellTextAt(int row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= shown_ || column < 0 ||
        static_cast<size_t>(column) >= columns_.size()) {
        return {};
    }
    return CellText(records_[row], *columns_[column]);
}

QString CnrModel::CopiedHeading(size_t k) const {
    if (k >= copied_.size() || copied_[k]->pTitleData == nullptr) {
        return {};
    }
    return FromCp866(static_cast<const char*>(copied_[k]->pTitleData));
}

QString CnrModel::CopiedTextAt(int row, size_t k) const {
    if (row < 0 || static_cast<size_t>(row) >= shown_ || k >= copied_.size()) {
        return {};
    }
    return CellText(records_[row], *copied_[k]);
}

Qt::Alignment CnrModel::AlignmentOf(int column) const {
    return CNR_Alignment(ColumnData(column));
}

QVariant CnrModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= shown_ ||
        static_cast<size_t>(index.column()) >= columns_.size()) {
        return {};
    }
    const FIELDINFO& column = *columns_[index.column()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return CellText(records_[index.row()], column);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(CNR_Alignment(column.flData));
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        // The same on every cell: a screen reader says it with whichever cell it reads.
        if (description_ != nullptr) {
            return CellText(records_[index.row()], *description_);
        }
        return {};
    default:
        return {};
    }
}

QVariant CnrModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        static_cast<size_t>(section) >= columns_.size()) {
        return {};
    }
    const FIELDINFO& column = *columns_[section];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return column.pTitleData ? FromCp866(static_cast<const char*>(column.pTitleData))
                                 : QString();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(CNR_Alignment(column.flTitle));
    default:
        return {};
    }
}

int CnrModel::RowOf(const RECORDCORE* record) const {
    const size_t n = records_.size();
#ifdef TAVNIK_BENCH_WITHOUT_ROW_HINT
    rowHint_ = n;
#endif
    for (size_t near = rowHint_; near < rowHint_ + 2 && near < n; ++near) {
        if (records_[near] == record) {
            rowHint_ = near;
            return static_cast<int>(near);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (records_[i] == record) {
            rowHint_ = i;
            return static_cast<int>(i);
        }
    }
    return -1;
}

MRESULT CnrModel::AllocFieldInfo(ULONG count) {
    FIELDINFO* first = nullptr;
    FIELDINFO* previous = nullptr;
    for (ULONG i = 0; i < count; ++i) {
        auto field = std::make_unique<FIELDINFO>();
        field->cb = sizeof(FIELDINFO);
        if (previous != nullptr) {
            previous->pNextFieldInfo = field.get();
        } else {
            first = field.get();
        }
        previous = field.get();
        fieldInfos_.push_back(std::move(field));
    }
    return MRFROMP(first);
}

MRESULT CnrModel::InsertFieldInfo(FIELDINFO* first, const FIELDINFOINSERT* insert) {
    if (first == nullptr || insert == nullptr) {
        return 0;
    }
    std::vector<FIELDINFO*> chain;
    for (FIELDINFO* f = first; f != nullptr && chain.size() < insert->cFieldInfoInsert;
         f = f->pNextFieldInfo) {
        bool ours = std::any_of(fieldInfos_.begin(), fieldInfos_.end(),
                                [f](const auto& owned) { return owned.get() == f; });
        bool present = std::find(all_.begin(), all_.end(), f) != all_.end();
        if (!ours || present) {
            return 0;
        }
        chain.push_back(f);
    }
    if (chain.empty()) {
        return 0;
    }
    size_t at = all_.size();
    PFIELDINFO order = insert->pFieldInfoOrder;
    if (order == CmaFieldOrder(CMA_FIRST)) {
        at = 0;
    } else if (order != CmaFieldOrder(CMA_END)) {
        auto after = std::find(all_.begin(), all_.end(), order);
        if (after != all_.end()) {
            at = static_cast<size_t>(after - all_.begin()) + 1;
        }
    }
    auto shown = [](const FIELDINFO* f) { return (f->flData & CFA_INVISIBLE) == 0; };
    const auto from = static_cast<int>(
        std::count_if(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(at), shown));
    const auto added = static_cast<int>(std::count_if(chain.begin(), chain.end(), shown));
    if (added > 0) {
        beginInsertColumns(QModelIndex(), from, from + added - 1);
    }
    all_.insert(all_.begin() + static_cast<std::ptrdiff_t>(at), chain.begin(), chain.end());
    columns_.clear();
    copied_.clear();
    description_ = nullptr;
    for (FIELDINFO* f : all_) {
        if (shown(f)) {
            columns_.push_back(f);
        } else if (!(f->flData & CFA_DESCRIPTION)) {
            copied_.push_back(f);
        } else if (description_ == nullptr) {
            description_ = f;
        }
    }
    if (added > 0) {
        endInsertColumns();
    }
    return all_.size();
}

MRESULT CnrModel::AllocRecord(ULONG extra, ULONG count) {
    static_assert(sizeof(size_t) > sizeof(ULONG), "header and extra bytes cannot overflow");
    if (count == 0) {
        return 0;
    }
    const size_t size = sizeof(RECORDCORE) + extra;
    RECORDCORE* first = nullptr;
    RECORDCORE* previous = nullptr;
    for (ULONG i = 0; i < count; ++i) {
        RECORDCORE* record = pool_.Allocate(size);
        if (record == nullptr) {
            // Give back what this request took; the caller gets nothing.
            for (RECORDCORE* r = first; r != nullptr;) {
                RECORDCORE* next = r->preccNextRecord;
                pool_.Free(r);
                r = next;
            }
            return 0;
        }
        record->cb = sizeof(RECORDCORE);
        if (previous != nullptr) {
            previous->preccNextRecord = record;
        } else {
            first = record;
        }
        previous = record;
    }
    return MRFROMP(first);
}

MRESULT CnrModel::InsertRecord(RECORDCORE* first, const RECORDINSERT* insert) {
    if (first == nullptr || insert == nullptr || insert->cRecordsInsert == 0) {
        return 0;
    }
    // Every record of the chain must be one of ours, not in the list already and not
    // named twice; each is marked while the chain is checked.
    const ULONG count = insert->cRecordsInsert;
    auto unmark = [first](ULONG marked) {
        RECORDCORE* r = first;
        for (ULONG i = 0; i < marked; ++i, r = r->preccNextRecord) {
            RecordPool::HeaderOf(r)->state = BlockState::Allocated;
        }
    };
    RECORDCORE* r = first;
    for (ULONG i = 0; i < count; ++i, r = r->preccNextRecord) {
        BlockHeader* header = r != nullptr ? pool_.Find(r) : nullptr;
        if (header == nullptr || header->state != BlockState::Allocated) {
            unmark(i);
            return 0;
        }
        header->state = BlockState::Chained;
    }
    // Into rows, marked as inserted.
    auto appendChain = [this, first, count](std::vector<RECORDCORE*>& rows) {
        RECORDCORE* record = first;
        for (ULONG i = 0; i < count; ++i, record = record->preccNextRecord) {
            BlockHeader* header = RecordPool::HeaderOf(record);
            header->state = BlockState::Inserted;
            sort_.Arrive(record, SortField());
            rows.push_back(record);
        }
    };

    PRECORDCORE order = insert->pRecordOrder;
    if (order == CmaRecordOrder(CMA_END)) {
        appendChain(records_); // into the view with ShowAppended
        return records_.size();
    }

    Flush();
    size_t at = 0;
    if (order != CmaRecordOrder(CMA_FIRST)) {
        int after = RowOf(order);
        if (after < 0) {
            unmark(count);
            return 0;
        }
        at = static_cast<size_t>(after) + 1;
    }
    std::vector<RECORDCORE*> chain;
    appendChain(chain);
    beginInsertRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at + chain.size() - 1));
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(at), chain.begin(), chain.end());
    shown_ = records_.size();
    endInsertRows();
    if (sort_.Sorted()) {
        Resort(); // a sorted list has no place but the sorted one
    }
    return records_.size();
}

// An insertion with nothing posted behind it (a lone one, or the last of a run) shows at
// once; while a run goes on, the timer shows what came, once an interval from its start,
// so that a run shorter than that reaches the view, and is painted, once. Qt runs timers
// between the dispatcher's time slices, so it fires on time however long the run. Rows
// shown one by one cost a little each: only a run the window thread outpaces (whose rows
// come apart) shows them so.
void CnrModel::ShowAppended() {
#ifdef TAVNIK_BENCH_WITHOUT_BATCHES
    ShowRows();
#else
    if (!PostsWaiting()) {
        ShowRows();
    } else if (!flushTimer_.isActive()) {
        flushTimer_.start(kFlushIntervalMs);
    }
#endif
}

void CnrModel::ShowRows() {
    const size_t first = shown_;
    Flush();
    if (shown_ > first && shownHook_) {
        shownHook_();
    }
}

void CnrModel::Flush() {
    flushTimer_.stop();
    if (shown_ < records_.size()) {
        const int first = static_cast<int>(shown_);
        const int last = static_cast<int>(records_.size() - 1);
        if (first == 0 && sort_.Sorted()) {
            PlaceArrivals(0); // in their places before the view sees any of them
        }
        beginInsertRows(QModelIndex(), first, last);
        shown_ = records_.size();
        endInsertRows();
        if (first > 0 && sort_.Sorted()) {
            PlaceArrivals(static_cast<size_t>(first));
        }
    }
}

// A record out of the list: freed with CMA_FREE, else the caller's to insert again.
void CnrModel::Release(RECORDCORE* record, USHORT flags) {
    if (flags & CMA_FREE) {
        pool_.Free(record);
        return;
    }
    record->flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED);
    RecordPool::HeaderOf(record)->state = BlockState::Allocated;
}

MRESULT CnrModel::RemoveRecord(RECORDCORE* const* list, USHORT count, USHORT flags) {
    // Qt reports the selection and cursor of rows that go; the owner hears nothing of it.
    struct Mute {
        int& depth;
        explicit Mute(int& d) : depth(d) { ++depth; }
        ~Mute() { --depth; }
    } mute(muted_);
    if (count == 0) {
        // All records, whether the view has seen them yet or not.
        std::vector<RECORDCORE*> removed;
        beginResetModel();
        removed.swap(records_);
        shown_ = 0;
        sort_.Restart();
        pending_.clear();
        flushTimer_.stop();
        endResetModel();
        // Last first: the pool hands freed blocks out again last in, first out, so that
        // the next refresh's rows come from memory in the order these stood.
        for (auto record = removed.rbegin(); record != removed.rend(); ++record) {
            Release(*record, flags);
        }
        return 0;
    }
    if (list == nullptr) {
        return kCnrError;
    }
    // Nothing is removed unless every record named is in the list.
    for (USHORT i = 0; i < count; ++i) {
        const BlockHeader* header = pool_.Find(list[i]);
        if (header == nullptr || header->state != BlockState::Inserted) {
            return kCnrError;
        }
    }
    Flush();
    for (USHORT i = 0; i < count; ++i) {
        int row = RowOf(list[i]);
        if (row < 0) {
            continue; // named twice
        }
        beginRemoveRows(QModelIndex(), row, row);
        records_.erase(records_.begin() + row);
        shown_ = records_.size();
        pending_.erase(list[i]);
        endRemoveRows();
        Release(list[i], flags);
    }
    return records_.size();
}

BOOL CnrModel::InvalidateRecord(RECORDCORE* const* list, USHORT count, USHORT flags) {
    if (count != 0 && list == nullptr) {
        return FALSE;
    }
    for (USHORT i = 0; i < count; ++i) {
        const BlockHeader* header = pool_.Find(list[i]);
        if (header == nullptr || header->state != BlockState::Inserted) {
            return FALSE;
        }
    }
    Flush();
    const int lastColumn = static_cast<int>(columns_.size()) - 1;
    const QList<int> roles = {Qt::DisplayRole, Qt::AccessibleTextRole, Qt::ToolTipRole,
                              Qt::AccessibleDescriptionRole};
    if ((flags & CMA_TEXTCHANGED) && lastColumn >= 0 && !records_.empty()) {
        if (count == 0) {
            emit dataChanged(index(0, 0), index(static_cast<int>(records_.size()) - 1, lastColumn),
                             roles);
        }
        for (USHORT i = 0; i < count; ++i) {
            const int row = RowOf(list[i]);
            emit dataChanged(index(row, 0), index(row, lastColumn), roles);
        }
    }
    // In the table's order a record's place is its arrival, which no text changes.
    if ((flags & CMA_REPOSITION) && sort_.Sorted()) {
        for (USHORT i = 0; i < count; ++i) {
            pending_.insert(list[i]);
        }
    }
    return TRUE;
}

void CnrModel::ApplyRepositions() {
    if (pending_.empty()) {
        return;
    }
    Flush();
    if (sort_.Sorted()) {
        applying_ = true;
        Rearrange([this] { sort_.Reposition(records_, shown_, pending_, SortField()); });
        applying_ = false;
    }
    pending_.clear();
}

MRESULT CnrModel::QueryCnrInfo(CNRINFO* out, ULONG cb) const {
    if (out == nullptr) {
        return 0;
    }
    CNRINFO info = info_;
    info.cRecords = static_cast<ULONG>(records_.size());
    info.pFieldInfoLast = all_.empty() ? nullptr : all_.back();
    size_t n = std::min<size_t>(cb, sizeof info);
    std::memcpy(out, &info, n);
    return n;
}

void CnrModel::SetCnrInfo(const CNRINFO& in, ULONG flags) {
    if (flags & CMA_CNRTITLE) {
        info_.pszCnrTitle = in.pszCnrTitle; // the caller's text, kept by reference
    }
    if (flags & CMA_FLWINDOWATTR) {
        info_.flWindowAttr = in.flWindowAttr;
    }
}

} // namespace pmint
