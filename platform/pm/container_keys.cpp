// The container's keys beside those of the selection: Ctrl+C copies the selected row
// and Ctrl+Shift+C every row under a line of the headings, each a line of the cells'
// texts as shown, separated by tabs, the whole list followed by its invisible columns;
// Home and End go to the first and the last row; typing goes to the first row whose first
// column starts with what was typed, and Escape ends such a run of keys. Keys that mean
// nothing to the list (Delete, Escape otherwise, a function key) Qt's view leaves to the
// frame, for its accelerators.
#include "platform/pm/container_view.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStringList>

namespace pmint {

namespace {

// Row -1 is the headings; with copied, the invisible columns that copy adds follow.
QString CNR_Line(const CnrModel& model, int row, bool copied) {
    QStringList cells;
    for (int column = 0; column < model.columnCount(QModelIndex()); ++column) {
        cells << (row < 0 ? model.headerData(column, Qt::Horizontal, Qt::DisplayRole)
                          : model.data(model.index(row, column), Qt::DisplayRole))
                     .toString();
    }
    for (size_t k = 0; copied && k < model.CopiedCount(); ++k) {
        cells << (row < 0 ? model.CopiedHeading(k) : model.CopiedTextAt(row, k));
    }
    return cells.join(u'\t');
}

} // namespace

void CnrView::CopyRows(bool all) const {
    QStringList lines;
    if (all) {
        lines << CNR_Line(*model_, -1, true);
        for (int row = 0; row < model_->rowCount(QModelIndex()); ++row) {
            lines << CNR_Line(*model_, row, true);
        }
    } else {
        const QModelIndexList selected = selectionModel()->selectedRows();
        if (selected.isEmpty()) {
            return;
        }
        lines << CNR_Line(*model_, selected.first().row(), false);
    }
    QGuiApplication::clipboard()->setText(lines.join(u'\n'));
}

bool CnrView::ListKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->matches(QKeySequence::Copy) ||
        (event->key() == Qt::Key_C && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
        event->accept();
        CopyRows((modifiers & Qt::ShiftModifier) != 0);
        return true;
    }
    return false;
}

QModelIndex CnrView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = model_ != nullptr ? model_->rowCount(QModelIndex()) : 0;
    if ((action == MoveHome || action == MoveEnd) && rows > 0) {
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        return model_->index(action == MoveHome ? 0 : rows - 1, column);
    }
    return QTableView::moveCursor(action, modifiers);
}

bool CnrView::TypingAhead() const {
    return !searched_.isEmpty() && typed_.isValid() &&
           typed_.elapsed() <= QApplication::keyboardInputInterval();
}

void CnrView::keyboardSearch(const QString& search) {
    if (!TypingAhead()) {
        searched_.clear();
    }
    typed_.start();
    searched_ += search;
    const int rows = model_ != nullptr ? model_->rowCount(QModelIndex()) : 0;
    for (int row = 0; row < rows; ++row) {
        const QModelIndex first = model_->index(row, 0);
        if (model_->data(first, Qt::DisplayRole)
                .toString()
                .startsWith(searched_, Qt::CaseInsensitive)) {
            const int column = currentIndex().isValid() ? currentIndex().column() : 0;
            const QModelIndex at = model_->index(row, column);
            selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
            scrollTo(at);
            return;
        }
    }
}

} // namespace pmint
