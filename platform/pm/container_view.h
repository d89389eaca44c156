// The container's view: its rows under column headings, painted with the columns'
// lines, and the user's actions on them told to the container's owner.
#pragma once

#include "platform/pm/container_model.h"
#include "platform/pm/pm.h"

#include <QElapsedTimer>
#include <QTableView>

namespace pmint {

class CnrView final : public QTableView {
  public:
    // Room left and right of a heading or a cell text.
    static constexpr int kTextMargin = 4;

    // With its header and cell painting, rows of one fixed height, no grid and no editing.
    CnrView(QWidget* parent, bool singleSelection);

    // Set once the model is in place.
    void Attach(CnrModel* model);

    // Rows appended at the end change the scroll range and what of them is visible, not
    // the rows above: the view lays out only that.
    void doItemsLayout() override;

    // Typing goes to the first row whose first column starts with what was typed.
    void keyboardSearch(const QString& search) override;

  protected:
    // Home and End go to the first and the last row.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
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
    // container_keys.cpp: Ctrl+C and Ctrl+Shift+C; whether it took the key.
    bool ListKey(QKeyEvent* event);
    void CopyRows(bool all) const;
    void OnRowsShown();
    // After rows appended to a list already past its viewport: the scroll range alone.
    bool ExtendScrollRange();

    CnrModel* model_ = nullptr;
    int appendedFrom_ = -1;      // while the layout after an append runs: its first row
    int insertedFrom_ = -1;      // the first row that came since the last layout, or -1
    bool fullLayoutDue_ = false; // rows went, or all of them changed, since the last layout
    QElapsedTimer lastMenuKey_;
    QString searched_;    // typed so far in this run of keys
    QElapsedTimer typed_; // since the last key typed
};

} // namespace pmint
