// The container's view: its rows under column headings, painted with the columns'
// lines, and the user's actions on them told to the container's owner.
#pragma once

#include "platform/pm/container_model.h"
#include "platform/pm/pm.h"

#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QTableView>
#include <QTimer>

namespace pmint {

class CnrView final : public QTableView {
  public:
    // Room left and right of a heading or a cell text.
    static constexpr int kTextMargin = 4;

    // With its header and cell painting, rows of one fixed height, no grid and no editing.
    CnrView(QWidget* parent, bool singleSelection);

    // Set once the model is in place.
    void Attach(CnrModel* model);

    // Typing goes to the first row whose first column starts with what was typed.
    void keyboardSearch(const QString& search) override;

    // How long after the user's last key, click or wheel in the list rows still keep
    // their places.
    static constexpr qint64 kUserHoldMs = 1500;
    // Whether the user is at the list: the pointer over its rows, or a key, click or
    // wheel to it less than kUserHoldMs ago. While so, no row moves by itself (a sorted
    // row whose key changed waits), since a row must never jump from under the pointer
    // or the keyboard's cursor while the user reads or moves in the list.
    bool UserAtList() const;
    // After CMA_REPOSITION: the records marked take their places now, or once the user
    // has left the list, all together.
    void ScheduleRepositions();
    // After CMA_TEXTCHANGED of these records (count 0: all): a screen reader hears of
    // the cells' new texts, and a tooltip shown for one of them shows its new text.
    void TextsChanged(RECORDCORE* const* list, USHORT count);
    // CM_REMOVERECORD of named records: a cursor on one of them goes to the row that
    // takes its place, selecting nothing; the view does not scroll.
    MRESULT RemoveRecords(RECORDCORE* const* list, USHORT count, USHORT flags);
    // Lays out what changed since the last layout, before the view is measured.
    void Settle() { executeDelayedItemsLayout(); }
    // The rows' area in the container's window coordinates (frame: the container's widget).
    RECTL ViewportRect(const QWidget* frame) const;
    // CM_QUERYRECORDFROMRECT: the first row shown after `after` (nullptr: from the top)
    // whose row the rectangle, in frame's window coordinates, cuts (whole: holds).
    RECORDCORE* RecordFromRect(const QWidget* frame, const RECORDCORE* after, const RECTL& rect,
                               bool whole);

  protected:
    // Home and End go to the first and the last row.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    void OnSelection(const QItemSelection& selected, const QItemSelection& deselected);
    void OnCurrent(const QModelIndex& current, const QModelIndex& previous);
    void NotifyEmphasis(RECORDCORE* record, ULONG mask);
    void NotifyEnter(BOOL fKey, RECORDCORE* record);
    void NotifyContextMenu(RECORDCORE* record);
    bool MenuKeyEcho();
    // container_keys.cpp: whether keys typed to find a row are still being taken as one.
    bool TypingAhead() const;
    RECORDCORE* CurrentRecord() const;
    // container_keys.cpp: Ctrl+C and Ctrl+Shift+C; whether it took the key.
    bool ListKey(QKeyEvent* event);
    void CopyRows(bool all) const;
    void OnRowsShown();
    // Scroll anchoring: a change that begins at or above the top row keeps the top row's
    // record at the top (when it goes, the row that takes its place).
    void AnchorBeforeInsert(int first, int last);
    void AnchorBeforeRemove(int first, int last);
    void AnchorBeforeLayout();
    void AnchorAfter();
    int TopRow() const;
    void ScrollToTop(int row);
    void TryRepositions();

    CnrModel* model_ = nullptr;
    QElapsedTimer lastMenuKey_;
    QString searched_;    // typed so far in this run of keys
    QElapsedTimer typed_; // since the last key typed

    // The top row to be, once the change under way is in: a row number, or, across a
    // change of order, a record and how many rows below the top it stood.
    bool anchored_ = false;
    int anchorRow_ = 0;
    QPersistentModelIndex anchorIndex_;
    int anchorBelowTop_ = 0;
    QElapsedTimer lastInput_; // the user's last key, click or wheel in the list
    QTimer repositionTimer_;
    QPersistentModelIndex tipIndex_; // the cell of the tooltip last asked for
    QPoint tipAt_;
};

} // namespace pmint
