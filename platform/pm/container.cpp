// The container control, details view only: a title, column headings and one row per
// record, the cells read through pointers inside the caller's records.
//
// The record list (the truth for every message) changes at once; the Qt view learns
// of appended rows in batches, so that thousands of posted insertions in a row cost
// one item layout per batch instead of one per record.
#include "platform/pm/container_pool.h"
#include "platform/pm/internal.h"
#include "platform/relaxed_bytes.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using pmint::BlockHeader;
using pmint::BlockState;
using pmint::RecordPool;

// Longest cell text shown; the caller's slots are far shorter.
constexpr size_t kCellTextMax = 256;
// Between two batches of appended rows the view gets at least this long to itself.
constexpr qint64 kFlushIntervalMs = 10;
// A run of appended rows has ended once none came for this long; its tail shows then.
constexpr int kQuietMs = 1;
// Appended rows between two looks at the clock while a run goes on.
constexpr unsigned kClockStride = 8;
// Room left and right of a heading or a cell text.
constexpr int kTextMargin = 4;
constexpr MRESULT kCnrError = 0xFFFFFFFF;
// Two halves of one Menu key press (a keyboard context-menu event and the key itself,
// from some platforms both) arrive this close together.
constexpr qint64 kMenuKeyEchoMs = 100;
// Set in the environment to get the plain one-row-per-message behaviour, for comparison.
constexpr const char* kNaiveInsertVariable = "TAVNIK_CONTAINER_NAIVE_INSERT";

Qt::Alignment AlignmentFromCfa(ULONG fl) {
    Qt::Alignment h = Qt::AlignLeft;
    if (fl & CFA_RIGHT) {
        h = Qt::AlignRight;
    } else if (fl & CFA_CENTER) {
        h = Qt::AlignHCenter;
    }
    return h | Qt::AlignVCenter;
}

// ---- CNR_Model: records, columns and what the view has been told ----

class CnrModel final : public QAbstractTableModel {
  public:
    explicit CnrModel(QObject* parent, bool naive) : QAbstractTableModel(parent), naive_(naive) {
        flushTimer_.setSingleShot(true);
        flushTimer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&flushTimer_, &QTimer::timeout, this, [this] { OnQuietTick(); });
        info_.cb = sizeof(CNRINFO);
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(shown_);
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) {
            return Qt::NoItemFlags;
        }
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }

    // Messages.
    MRESULT AllocFieldInfo(ULONG count);
    MRESULT InsertFieldInfo(FIELDINFO* first, const FIELDINFOINSERT* insert);
    MRESULT AllocRecord(ULONG extra, ULONG count);
    MRESULT InsertRecord(RECORDCORE* first, const RECORDINSERT* insert);
    MRESULT RemoveRecord(RECORDCORE* const* list, USHORT count, USHORT flags);
    MRESULT QueryCnrInfo(CNRINFO* out, ULONG cb) const;
    void SetCnrInfo(const CNRINFO& in, ULONG flags);

    // The view catches up with every appended record.
    void Flush();
    const CNRINFO& Info() const { return info_; }
    RECORDCORE* RecordAt(int row) const {
        return row >= 0 && static_cast<size_t>(row) < shown_ ? records_[row] : nullptr;
    }
    int RowOf(const RECORDCORE* record) const;
    ULONG ColumnData(int column) const {
        return column >= 0 && static_cast<size_t>(column) < columns_.size()
                   ? columns_[column]->flData
                   : 0;
    }
    qint64 SinceFlush() const {
        return sinceFlush_.isValid() ? sinceFlush_.elapsed() : kFlushIntervalMs;
    }
    // Notifications are held back while the model takes rows away.
    bool Muted() const { return muted_ > 0; }

  private:
    void Release(RECORDCORE* record, USHORT flags);
    QString CellText(const RECORDCORE* record, const FIELDINFO& column) const;

    std::vector<RECORDCORE*> records_; // in view order; from shown_ on not in the view yet
    size_t shown_ = 0;
    std::vector<FIELDINFO*> columns_;
    RecordPool pool_;
    std::vector<std::unique_ptr<FIELDINFO>> fieldInfos_;
    CNRINFO info_{};
    void OnQuietTick();

    QTimer flushTimer_;
    QElapsedTimer sinceFlush_;
    unsigned appendsSinceTick_ = 0;
    bool naive_;
    int muted_ = 0;
};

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
    // The lower half of code page 866 is ASCII, and most cells are nothing else.
    if (std::all_of(buffer, buffer + length, [](char c) { return (c & 0x80) == 0; })) {
        return QString::fromLatin1(buffer, static_cast<qsizetype>(length));
    }
    return pmint::FromCp866(buffer, length);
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
        return QVariant::fromValue(AlignmentFromCfa(column.flData));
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
        return column.pTitleData ? pmint::FromCp866(static_cast<const char*>(column.pTitleData))
                                 : QString();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(AlignmentFromCfa(column.flTitle));
    default:
        return {};
    }
}

int CnrModel::RowOf(const RECORDCORE* record) const {
    for (size_t i = 0; i < records_.size(); ++i) {
        if (records_[i] == record) {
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
        bool present = std::find(columns_.begin(), columns_.end(), f) != columns_.end();
        if (!ours || present) {
            return 0;
        }
        chain.push_back(f);
    }
    if (chain.empty()) {
        return 0;
    }
    size_t at = columns_.size();
    PFIELDINFO order = insert->pFieldInfoOrder;
    if (order == CmaFieldOrder(CMA_FIRST)) {
        at = 0;
    } else if (order != CmaFieldOrder(CMA_END)) {
        auto after = std::find(columns_.begin(), columns_.end(), order);
        if (after != columns_.end()) {
            at = static_cast<size_t>(after - columns_.begin()) + 1;
        }
    }
    beginInsertColumns(QModelIndex(), static_cast<int>(at),
                       static_cast<int>(at + chain.size() - 1));
    columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(at), chain.begin(), chain.end());
    endInsertColumns();
    return columns_.size();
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
    auto appendChain = [first, count](std::vector<RECORDCORE*>& rows) {
        RECORDCORE* record = first;
        for (ULONG i = 0; i < count; ++i, record = record->preccNextRecord) {
            BlockHeader* header = RecordPool::HeaderOf(record);
            header->state = BlockState::Inserted;
            rows.push_back(record);
        }
    };

    PRECORDCORE order = insert->pRecordOrder;
    if (order == CmaRecordOrder(CMA_END)) {
        appendChain(records_);
        // A lone insertion shows at once; a run of them shows in batches, one per interval,
        // and the timer brings in the tail. The timer alone would not do: while posted
        // messages keep coming, Qt runs its timers late.
        if (naive_) {
            Flush();
        } else if (flushTimer_.isActive()) {
            if (++appendsSinceTick_ % kClockStride == 0 && SinceFlush() >= kFlushIntervalMs) {
                Flush();
            }
        } else if (SinceFlush() >= kFlushIntervalMs) {
            Flush();
        } else {
            appendsSinceTick_ = 0;
            flushTimer_.start(kQuietMs);
        }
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
    return records_.size();
}

// The timer watches a run of appended rows: quiet for a tick, the run is over.
void CnrModel::OnQuietTick() {
    if (appendsSinceTick_ == 0 || SinceFlush() >= kFlushIntervalMs) {
        Flush();
        return;
    }
    appendsSinceTick_ = 0;
    flushTimer_.start(kQuietMs);
}

void CnrModel::Flush() {
    flushTimer_.stop();
    sinceFlush_.start();
    if (shown_ < records_.size()) {
        beginInsertRows(QModelIndex(), static_cast<int>(shown_),
                        static_cast<int>(records_.size() - 1));
        shown_ = records_.size();
        endInsertRows();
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
        flushTimer_.stop();
        endResetModel();
        for (RECORDCORE* record : removed) {
            Release(record, flags);
        }
        // The room stays for the next refresh's rows.
        if (records_.empty()) {
            removed.clear();
            records_.swap(removed);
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
        endRemoveRows();
        Release(list[i], flags);
    }
    return records_.size();
}

MRESULT CnrModel::QueryCnrInfo(CNRINFO* out, ULONG cb) const {
    if (out == nullptr) {
        return 0;
    }
    CNRINFO info = info_;
    info.cRecords = static_cast<ULONG>(records_.size());
    info.pFieldInfoLast = columns_.empty() ? nullptr : columns_.back();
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

// ---- CNR_Header: headings with the column's lines ----

class CnrHeader final : public QHeaderView {
  public:
    explicit CnrHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int section) const override {
        if (!rect.isValid() || model() == nullptr) {
            return;
        }
        const auto* cnr = static_cast<const CnrModel*>(model());
        const ULONG fl = cnr->ColumnData(section);
        painter->save();
        painter->fillRect(rect, palette().window());
        painter->setPen(palette().color(QPalette::WindowText));
        QString title = model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        auto align = model()->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole);
        painter->drawText(rect.adjusted(kTextMargin, 0, -kTextMargin, 0),
                          static_cast<int>(align.value<Qt::Alignment>()), title);
        if (fl & CFA_HORZSEPARATOR) {
            painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        }
        if (fl & CFA_SEPARATOR) {
            painter->drawLine(rect.topRight(), rect.bottomRight());
        }
        painter->restore();
    }
};

// ---- CNR_Delegate: cells with the column's vertical line ----

// Columns grow to the widest text they have painted; they never shrink.
class CnrDelegate final : public QStyledItemDelegate {
  public:
    explicit CnrDelegate(QHeaderView* header) : QStyledItemDelegate(header), header_(header) {
        widen_.setSingleShot(true);
        QObject::connect(&widen_, &QTimer::timeout, header, [this] { Widen(); });
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        const auto* cnr = static_cast<const CnrModel*>(index.model());
        if (cnr->ColumnData(index.column()) & CFA_SEPARATOR) {
            painter->save();
            painter->setPen(option.palette.color(QPalette::WindowText));
            painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
            painter->restore();
        }
        int wanted = cell.fontMetrics.horizontalAdvance(cell.text) + 4 * kTextMargin;
        if (wanted > option.rect.width()) {
            // Not while painting: resizing a section repaints the view.
            size_t column = static_cast<size_t>(index.column());
            if (wanted_.size() <= column) {
                wanted_.resize(column + 1, 0);
            }
            wanted_[column] = std::max(wanted_[column], wanted);
            if (!widen_.isActive()) {
                widen_.start(0);
            }
        }
    }

  private:
    void Widen() {
        for (size_t c = 0; c < wanted_.size(); ++c) {
            int column = static_cast<int>(c);
            if (column < header_->count() && wanted_[c] > header_->sectionSize(column)) {
                header_->resizeSection(column, wanted_[c]);
            }
        }
        wanted_.clear();
    }

    QHeaderView* header_;
    mutable std::vector<int> wanted_;
    mutable QTimer widen_;
};

// ---- CNR_View: the rows, and the notifications of the user's actions ----

class CnrView final : public QTableView {
  public:
    explicit CnrView(QWidget* parent) : QTableView(parent) {}

    // Set once the model is in place.
    void Attach(CnrModel* model);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void OnSelection(const QItemSelection& selected, const QItemSelection& deselected);
    void OnCurrent(const QModelIndex& current, const QModelIndex& previous);
    void NotifyEmphasis(RECORDCORE* record, ULONG mask);
    void NotifyEnter(BOOL fKey, RECORDCORE* record);
    void NotifyContextMenu(RECORDCORE* record);
    bool MenuKeyEcho();
    RECORDCORE* CurrentRecord() const;

    CnrModel* model_ = nullptr;
    QElapsedTimer lastMenuKey_;
};

// The container's Window: its model and view live under its widget.
struct ContainerWindow final : pmint::Window {
    QPointer<CnrModel> model;
    QPointer<CnrView> view;
    QPointer<QLabel> title;
    QPointer<QFrame> titleSeparator;
};

const pmint::Window* OwnWindow(const QWidget* view) {
    // The view sits in the container's frame widget, the one the handle table knows.
    const QWidget* frame = view->parentWidget();
    return frame != nullptr ? pmint::Find(pmint::FromWidget(frame)) : nullptr;
}

void CnrView::Attach(CnrModel* model) {
    model_ = model;
    setModel(model);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& s, const QItemSelection& d) { OnSelection(s, d); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& c, const QModelIndex& p) { OnCurrent(c, p); });
}

void CnrView::NotifyEmphasis(RECORDCORE* record, ULONG mask) {
    const pmint::Window* self = OwnWindow(this);
    if (self == nullptr || model_->Muted()) {
        return;
    }
    NOTIFYRECORDEMPHASIS note{self->hwnd, record, mask};
    pmint::NotifyOwner(*self, CN_EMPHASIS, MPFROMP(&note));
}

void CnrView::NotifyEnter(BOOL fKey, RECORDCORE* record) {
    const pmint::Window* self = OwnWindow(this);
    if (self == nullptr) {
        return;
    }
    NOTIFYRECORDENTER note{self->hwnd, fKey, record};
    pmint::NotifyOwner(*self, CN_ENTER, MPFROMP(&note));
}

void CnrView::NotifyContextMenu(RECORDCORE* record) {
    const pmint::Window* self = OwnWindow(this);
    if (self != nullptr) {
        pmint::NotifyOwner(*self, CN_CONTEXTMENU, MPFROMP(record));
    }
}

// Selection reports go out losing first, so the owner's last word is the new one.
void CnrView::OnSelection(const QItemSelection& selected, const QItemSelection& deselected) {
    auto rowsOf = [](const QItemSelection& selection) {
        std::vector<int> rows;
        for (const QItemSelectionRange& range : selection) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
                    rows.push_back(row);
                }
            }
        }
        return rows;
    };
    std::vector<RECORDCORE*> losing;
    std::vector<RECORDCORE*> gaining;
    for (int row : rowsOf(deselected)) {
        if (RECORDCORE* r = model_->RecordAt(row)) {
            r->flRecordAttr &= ~CRA_SELECTED;
            losing.push_back(r);
        }
    }
    for (int row : rowsOf(selected)) {
        if (RECORDCORE* r = model_->RecordAt(row)) {
            r->flRecordAttr |= CRA_SELECTED;
            gaining.push_back(r);
        }
    }
    for (RECORDCORE* r : losing) {
        NotifyEmphasis(r, CRA_SELECTED);
    }
    for (RECORDCORE* r : gaining) {
        NotifyEmphasis(r, CRA_SELECTED);
    }
}

void CnrView::OnCurrent(const QModelIndex& current, const QModelIndex& previous) {
    RECORDCORE* was = previous.isValid() ? model_->RecordAt(previous.row()) : nullptr;
    RECORDCORE* now = current.isValid() ? model_->RecordAt(current.row()) : nullptr;
    if (was == now) {
        return;
    }
    if (was != nullptr) {
        was->flRecordAttr &= ~CRA_CURSORED;
    }
    if (now != nullptr) {
        now->flRecordAttr |= CRA_CURSORED;
    }
    if (was != nullptr) {
        NotifyEmphasis(was, CRA_CURSORED);
    }
    if (now != nullptr) {
        NotifyEmphasis(now, CRA_CURSORED);
    }
}

RECORDCORE* CnrView::CurrentRecord() const {
    QModelIndex current = currentIndex();
    return current.isValid() ? model_->RecordAt(current.row()) : nullptr;
}

// A platform may turn one Menu key press into a keyboard context-menu event as well as
// the key itself; the second of the two is the same request.
bool CnrView::MenuKeyEcho() {
    bool echo = lastMenuKey_.isValid() && lastMenuKey_.elapsed() < kMenuKeyEchoMs;
    if (echo) {
        lastMenuKey_.invalidate();
    } else {
        lastMenuKey_.start();
    }
    return echo;
}

void CnrView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool shiftOnly = (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        NotifyEnter(TRUE, CurrentRecord());
        return;
    }
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && shiftOnly)) {
        event->accept();
        if (key == Qt::Key_F10 || !MenuKeyEcho()) {
            NotifyContextMenu(CurrentRecord());
        }
        return;
    }
    QTableView::keyPressEvent(event);
}

void CnrView::mousePressEvent(QMouseEvent* event) {
    // The right button asks for the pop-up menu only; it leaves the selection alone.
    if (event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void CnrView::mouseDoubleClickEvent(QMouseEvent* event) {
    QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        mousePressEvent(event);
        return;
    }
    event->accept();
    // The first click selected it already, unless that press went elsewhere.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    NotifyEnter(FALSE, model_->RecordAt(index.row()));
}

void CnrView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (event->reason() == QContextMenuEvent::Mouse) {
        QModelIndex index = indexAt(event->pos());
        NotifyContextMenu(index.isValid() ? model_->RecordAt(index.row()) : nullptr);
        return;
    }
    if (!MenuKeyEcho()) {
        NotifyContextMenu(CurrentRecord());
    }
}

// ---- CNR_Apply: the container information onto the widgets ----

void ApplyCnrInfo(ContainerWindow& w) {
    const CNRINFO& info = w.model->Info();
    const ULONG attr = info.flWindowAttr;
    QString title = info.pszCnrTitle ? pmint::FromCp866(info.pszCnrTitle) : QString();
    w.title->setText(title);
    w.title->setVisible(attr & CA_CONTAINERTITLE);
    w.titleSeparator->setVisible((attr & CA_CONTAINERTITLE) && (attr & CA_TITLESEPARATOR));
    w.view->horizontalHeader()->setVisible(attr & CA_DETAILSVIEWTITLES);
    w.view->setAccessibleName(title);
}

// Columns start as wide as their headings and grow with what their cells show.
void SizeColumns(ContainerWindow& w) {
    QHeaderView* header = w.view->horizontalHeader();
    QFontMetrics metrics(header->font());
    for (int c = 0; c < w.model->columnCount(QModelIndex()); ++c) {
        QString title = w.model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        header->resizeSection(c, metrics.horizontalAdvance(title) + 4 * kTextMargin);
    }
}

// ---- CNR_Proc: the class procedure ----

MRESULT ContainerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto* w = pmint::FindAs<ContainerWindow>(hwnd);
    if (w == nullptr || w->model == nullptr || w->view == nullptr) {
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    CnrModel& model = *w->model;
    switch (msg) {
    case CM_ALLOCDETAILFIELDINFO:
        return model.AllocFieldInfo(LONGFROMMP(mp1));
    case CM_INSERTDETAILFIELDINFO: {
        MRESULT result = model.InsertFieldInfo(static_cast<FIELDINFO*>(PVOIDFROMMP(mp1)),
                                               static_cast<FIELDINFOINSERT*>(PVOIDFROMMP(mp2)));
        SizeColumns(*w);
        return result;
    }
    case CM_SETCNRINFO: {
        const auto* info = static_cast<const CNRINFO*>(PVOIDFROMMP(mp1));
        if (info == nullptr) {
            return FALSE;
        }
        model.SetCnrInfo(*info, LONGFROMMP(mp2));
        ApplyCnrInfo(*w);
        return TRUE;
    }
    case CM_QUERYCNRINFO:
        return model.QueryCnrInfo(static_cast<CNRINFO*>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
    case CM_ALLOCRECORD:
        return model.AllocRecord(LONGFROMMP(mp1), LONGFROMMP(mp2));
    case CM_INSERTRECORD:
        return model.InsertRecord(static_cast<RECORDCORE*>(PVOIDFROMMP(mp1)),
                                  static_cast<const RECORDINSERT*>(PVOIDFROMMP(mp2)));
    case CM_REMOVERECORD: {
        MRESULT left = model.RemoveRecord(static_cast<RECORDCORE* const*>(PVOIDFROMMP(mp1)),
                                          SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
        if (SHORT2FROMMP(mp2) & CMA_INVALIDATE) {
            w->view->viewport()->update();
        }
        return left;
    }
    case CM_SETRECORDEMPHASIS: {
        auto* record = static_cast<RECORDCORE*>(PVOIDFROMMP(mp1));
        const bool on = SHORT1FROMMP(mp2) != 0;
        const USHORT attr = SHORT2FROMMP(mp2);
        model.Flush();
        int row = model.RowOf(record);
        if (row < 0 || (attr & ~(CRA_SELECTED | CRA_CURSORED)) != 0) {
            return FALSE;
        }
        QItemSelectionModel* selection = w->view->selectionModel();
        QModelIndex index = model.index(row, 0);
        if (attr & CRA_SELECTED) {
            auto command = on ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Deselect;
            selection->select(index, command | QItemSelectionModel::Rows);
        }
        if (attr & CRA_CURSORED) {
            selection->setCurrentIndex(on ? index : QModelIndex(), QItemSelectionModel::NoUpdate);
        }
        return TRUE;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

namespace pmint {

std::unique_ptr<Window> CreateContainerControl(const DLGTITEM& item, QWidget* parent) {
    auto w = std::make_unique<ContainerWindow>();
    w->kind = Kind::Container;
    w->id = item.id;
    w->style = item.style;
    w->proc = ContainerProc;

    const char* naive = std::getenv(kNaiveInsertVariable);
    const bool naiveInsert = naive != nullptr && naive[0] == '1';

    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel(frame);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    title->setContentsMargins(kTextMargin, kTextMargin / 2, kTextMargin, kTextMargin / 2);
    title->hide();
    auto* separator = new QFrame(frame);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->hide();

    auto* view = new CnrView(frame);
    view->setHorizontalHeader(new CnrHeader(view));
    QHeaderView* header = view->horizontalHeader();
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    view->setItemDelegate(new CnrDelegate(header));
    // Rows of one fixed height: nothing has to be measured per row as rows come.
    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(view->fontMetrics().height() + kTextMargin);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    view->setTabKeyNavigation(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode((item.style & CCS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                        : QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFrameShape(QFrame::NoFrame);
    header->hide();

    auto* model = new CnrModel(frame, naiveInsert);
    view->Attach(model);

    layout->addWidget(title);
    layout->addWidget(separator);
    layout->addWidget(view, 1);
    frame->setFocusProxy(view);
    frame->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    view->setFocusPolicy(frame->focusPolicy());

    w->widget = frame;
    w->model = model;
    w->view = view;
    w->title = title;
    w->titleSeparator = separator;
    return w;
}

} // namespace pmint
