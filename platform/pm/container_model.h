// The container's model: its records in view order, its columns, its container
// information, and how many of the records the Qt view has been told of.
//
// Only the shown columns are Qt's columns; the invisible ones (CFA_INVISIBLE) are kept
// apart, for the rows' description and for the copy of the whole list.
//
// The record list (the truth for every message) changes at once; the view learns of
// appended rows in batches, so that thousands of posted insertions in a row cost one
// item layout per batch instead of one per record: at once when no posted message is
// waiting behind the insertion, else once an interval (container_stall_bench, all rows
// shown: 3.97 ms batched, 25.45 ms one row per message; BATCHES, README, "The window
// system's speed mechanisms").
#pragma once

#include "platform/pm/container_pool.h"
#include "platform/pm/container_sort.h"
#include "platform/pm/pm.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace pmint {

class CnrModel final : public QAbstractTableModel {
  public:
    explicit CnrModel(QObject* parent);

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
    // Records inserted at the end join the list at once but wait for ShowAppended or
    // Flush to reach the view; any other insertion shows at once.
    MRESULT InsertRecord(RECORDCORE* first, const RECORDINSERT* insert);
    MRESULT RemoveRecord(RECORDCORE* const* list, USHORT count, USHORT flags);
    // CM_INVALIDATERECORD: CMA_TEXTCHANGED tells the view the rows' texts changed (count
    // 0: every row); CMA_REPOSITION marks them to take their places when the view says
    // (ApplyRepositions). FALSE when a record named is not in the list.
    BOOL InvalidateRecord(RECORDCORE* const* list, USHORT count, USHORT flags);
    // Whether records wait to take their places in a sorted list.
    bool RepositionsPending() const { return !pending_.empty(); }
    // The records marked take their places, the rest keep their order.
    void ApplyRepositions();
    // Whether the record is one that ApplyRepositions is moving right now.
    bool Moving(const RECORDCORE* record) const {
        return applying_ && pending_.count(const_cast<RECORDCORE*>(record)) != 0;
    }
    // Whether a change of the rows' order keeps the row at the top where it is: all
    // but the user's own sort by a heading.
    bool KeepsTop() const { return !userSort_; }
    // Holds the notifications back, as while rows are taken away.
    struct MuteScope {
        int& depth;
        explicit MuteScope(CnrModel& model) : depth(model.muted_) { ++depth; }
        ~MuteScope() { --depth; }
        MuteScope(const MuteScope&) = delete;
        MuteScope& operator=(const MuteScope&) = delete;
    };
    MRESULT QueryCnrInfo(CNRINFO* out, ULONG cb) const;
    void SetCnrInfo(const CNRINFO& in, ULONG flags);

    // After an insertion at the end: the view catches up now or a little later, so that
    // a run of appended records reaches it in batches.
    void ShowAppended();
    // The view catches up with every appended record.
    void Flush();
    // Called once ShowAppended's rows have reached the view, to lay them out.
    void SetShownHook(std::function<void()> hook) { shownHook_ = std::move(hook); }
    // What a cell shows, for painting: its text and where it goes.
    QString CellTextAt(int row, int column) const;
    // The invisible columns that the copy of the whole list adds, in their order.
    size_t CopiedCount() const { return copied_.size(); }
    QString CopiedHeading(size_t k) const;
    QString CopiedTextAt(int row, size_t k) const;
    Qt::Alignment AlignmentOf(int column) const;
    size_t Unshown() const { return records_.size() - shown_; }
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
    // Notifications are held back while the model takes rows away.
    bool Muted() const { return muted_ > 0; }
    // A click on the heading of column: the rows sorted by it, up, down, or back in the
    // table's order (container_sort.cpp).
    void SortBy(int column);
    const CnrSort& Sort() const { return sort_; }

  private:
    void Release(RECORDCORE* record, USHORT flags);
    QString CellText(const RECORDCORE* record, const FIELDINFO& column) const;
    // container_sort.cpp: the records put in another order, rows held following them.
    void Rearrange(const std::function<void()>& arrange);
    void Resort();
    void PlaceArrivals(size_t first);
    const FIELDINFO* SortField() const;

    std::vector<RECORDCORE*> records_; // in view order; from shown_ on not in the view yet
    size_t shown_ = 0;
    std::vector<FIELDINFO*> columns_; // shown, in their order: Qt's columns
    std::vector<FIELDINFO*> all_;     // every column inserted, invisible ones too
    std::vector<const FIELDINFO*> copied_;
    const FIELDINFO* description_ = nullptr;
    RecordPool pool_;
    std::vector<std::unique_ptr<FIELDINFO>> fieldInfos_;
    CNRINFO info_{};

    void ShowRows(); // Flush, then the hook

    QTimer flushTimer_;
    std::function<void()> shownHook_;
    int muted_ = 0;
    CnrSort sort_;
    // Marked with CMA_REPOSITION and not yet in their places.
    std::unordered_set<RECORDCORE*> pending_;
    bool applying_ = false;
    bool userSort_ = false;
    // Where RowOf found a record last: a message names the same record, or its
    // neighbour, again and again (cnr_paint_bench tick: 0.109 ms with it, 0.128 ms
    // without; ROW_HINT, README, "The window system's speed mechanisms").
    mutable size_t rowHint_ = 0;
};

} // namespace pmint
