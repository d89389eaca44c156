// The container control, details view only: a title, column headings and one row per
// record, the cells read through pointers inside the caller's records. This file makes
// the control's window and widgets and holds its class procedure, which hands each CM_
// message to the model (container_model.cpp) and the view (container_view.cpp).
#include "platform/pm/container_model.h"
#include "platform/pm/container_view.h"
#include "platform/pm/internal.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

using pmint::CnrModel;
using pmint::CnrView;

// Each message reaches CNR_Proc, which finds the ContainerWindow behind the handle and works on
// its model and view. CreateContainerControl builds both once and links them, so that clicks on
// headings sort the model without passing through the procedure. Record queries flush the model
// before they count or look up rows, since a row number holds only for the list as it then stands.
// Rectangles cross between Qt's coordinates, y down from the top, and the window's, y up from the
// bottom.
constexpr int kTextMargin = CnrView::kTextMargin;

// The container's Window: its model and view live under its widget.
struct ContainerWindow final : pmint::Window {
    // These pointers own nothing: the widgets and the model belong to the frame's Qt tree.
    // QPointer turns null when its object is destroyed, which is what the check at the top of
    // CNR_Proc relies on.
    QPointer<CnrModel> model;
    QPointer<CnrView> view;
    QPointer<QLabel> title;
    QPointer<QFrame> titleSeparator;
};

// The container information onto the widgets.
void CNR_ApplyInfo(ContainerWindow& w) {
    const CNRINFO& info = w.model->Info();
    const ULONG attr = info.flWindowAttr;
    QString title = info.pszCnrTitle ? pmint::FromCp866(info.pszCnrTitle) : QString();
    w.title->setText(title);
    w.title->setVisible(attr & CA_CONTAINERTITLE);
    // The line under the title needs both flags: CA_TITLESEPARATOR without CA_CONTAINERTITLE draws
    // nothing, as there is no title to part from the headings.
    w.titleSeparator->setVisible((attr & CA_CONTAINERTITLE) && (attr & CA_TITLESEPARATOR));
    w.view->horizontalHeader()->setVisible(attr & CA_DETAILSVIEWTITLES);
    // Set whatever the flags say, so a screen reader can name the list even while the title label
    // is hidden.
    w.view->setAccessibleName(title);
}

// Columns start as wide as their headings and grow with what their cells show.
void CNR_SizeColumns(ContainerWindow& w) {
    QHeaderView* header = w.view->horizontalHeader();
    QFontMetrics metrics(header->font());
    for (int c = 0; c < w.model->columnCount(QModelIndex()); ++c) {
        QString title = w.model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // The allowance of four margins is the one the cell delegate adds to a text's width. Every
        // insertion of columns comes through here and sets all of them back to their headings'
        // width; cells painted afterwards that need more widen them again.
        header->resizeSection(c, metrics.horizontalAdvance(title) + 4 * kTextMargin);
    }
}

// CM_QUERYRECORD in the order the rows are shown: the first, the last, or the one after
// or before a record.
RECORDCORE* CNR_QueryRecord(CnrModel& model, const RECORDCORE* from, USHORT cmd) {
    model.Flush();
    const int rows = model.rowCount(QModelIndex());
    int row = -1;
    switch (cmd) {
    case CMA_FIRST:
        row = 0;
        break;
    case CMA_LAST:
        row = rows - 1;
        break;
    case CMA_NEXT:
    case CMA_PREV: {
        const int at = model.RowOf(from);
        // An unknown record must stay at -1: adding 1 to it for CMA_NEXT would give row 0 and pass
        // off the first record as its successor.
        row = at < 0 ? -1 : at + (cmd == CMA_NEXT ? 1 : -1);
        break;
    }
    default:
        break;
    }
    // One range check serves every command. With 5 rows, CMA_NEXT from row 4 gives 5 and CMA_PREV
    // from row 0 gives -1, both null; in an empty list CMA_FIRST gives 0 and CMA_LAST -1, null as
    // well.
    return row >= 0 && row < rows ? model.RecordAt(row) : nullptr;
}

// CM_QUERYRECORDEMPHASIS: the first record shown after `after` (CMA_FIRST: from the
// top) that has the emphasis.
RECORDCORE* CNR_QueryEmphasis(CnrModel& model, const RECORDCORE* after, ULONG emphasis) {
    model.Flush();
    int row = 0;
    // CMA_FIRST comes as a marker in place of a record pointer, so it is compared before any
    // lookup by RowOf.
    if (after != CmaRecordOrder(CMA_FIRST)) {
        row = model.RowOf(after);
        if (row < 0) {
            return nullptr;
        }
        // The search starts below the given record, so a caller that passes back each result walks
        // through all the matches and ends at null.
        ++row;
    }
    for (const int rows = model.rowCount(QModelIndex()); row < rows; ++row) {
        RECORDCORE* record = model.RecordAt(row);
        // All the bits asked for must be set: a record that is only selected does not match
        // CRA_SELECTED and CRA_CURSORED together. The view sets and clears these bits as its
        // selection and cursor change.
        if ((record->flRecordAttr & emphasis) == emphasis) {
            return record;
        }
    }
    return nullptr;
}

// CM_QUERYRECORDRECT: the record's row across the whole view, where it is now, in the
// container's window coordinates; a row scrolled out of sight lies outside the window.
BOOL CNR_QueryRecordRect(ContainerWindow& w, RECTL* rect, const QUERYRECORDRECT* query) {
    if (rect == nullptr || query == nullptr) {
        return FALSE;
    }
    w.model->Flush();
    const int row = w.model->RowOf(query->pRecord);
    if (row < 0) {
        return FALSE;
    }
    CnrView& view = *w.view;
    const QRect cell = view.visualRect(w.model->index(row, 0));
    // visualRect answers in the viewport's coordinates; mapTo adds what lies above the rows in the
    // frame, such as the title and the headings.
    const QPoint topLeft =
        view.viewport()->mapTo(w.widget, QPoint(view.viewport()->rect().left(), cell.top()));
    // The y axis is turned over here. In a frame 200 high, a row 20 high whose top is 50 down gets
    // yBottom 200 - 70 = 130 and yTop 200 - 50 = 150.
    const int height = w.widget->height();
    *rect = {topLeft.x(), height - (topLeft.y() + cell.height()),
             topLeft.x() + view.viewport()->width(), height - topLeft.y()};
    return TRUE;
}

// The class procedure.
MRESULT CNR_Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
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
        CNR_SizeColumns(*w);
        return result;
    }
    case CM_SETCNRINFO: {
        const auto* info = static_cast<const CNRINFO*>(PVOIDFROMMP(mp1));
        if (info == nullptr) {
            return FALSE;
        }
        model.SetCnrInfo(*info, LONGFROMMP(mp2));
        // The widgets are set from the model's stored information, not from the caller's
        // structure, so SetCnrInfo has to come first.
        CNR_ApplyInfo(*w);
        return TRUE;
    }
    case CM_QUERYCNRINFO:
        return model.QueryCnrInfo(static_cast<CNRINFO*>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
    case CM_ALLOCRECORD:
        return model.AllocRecord(LONGFROMMP(mp1), LONGFROMMP(mp2));
    case CM_INSERTRECORD: {
        const MRESULT count =
            model.InsertRecord(static_cast<RECORDCORE*>(PVOIDFROMMP(mp1)),
                               static_cast<const RECORDINSERT*>(PVOIDFROMMP(mp2)));
        // Records can be in the list before the view has rows for them; a successful insertion
        // shows those still waiting. A count of 0 shows nothing.
        if (count != 0 && model.Unshown() != 0) {
            model.ShowAppended();
        }
        return count;
    }
    case CM_QUERYRECORD:
        return MRFROMP(CNR_QueryRecord(model, static_cast<const RECORDCORE*>(PVOIDFROMMP(mp1)),
                                       SHORT1FROMMP(mp2)));
    case CM_QUERYRECORDEMPHASIS:
        return MRFROMP(CNR_QueryEmphasis(model, static_cast<const RECORDCORE*>(PVOIDFROMMP(mp1)),
                                         SHORT1FROMMP(mp2)));
    case CM_QUERYRECORDRECT:
        return CNR_QueryRecordRect(*w, static_cast<RECTL*>(PVOIDFROMMP(mp1)),
                                   static_cast<const QUERYRECORDRECT*>(PVOIDFROMMP(mp2)));
    case CM_REMOVERECORD: {
        auto* const* list = static_cast<RECORDCORE* const*>(PVOIDFROMMP(mp1));
        // With a count of 0 the list names no record that could hold the cursor, so the model is
        // called directly. Otherwise the view mutes emphasis notices during the removal and hands
        // the cursor on: to the next row below that stays, else the nearest above. With rows A, B,
        // C and the cursor on B, removing B and C moves it to A.
        MRESULT left = SHORT1FROMMP(mp2) == 0
                           ? model.RemoveRecord(list, 0, SHORT2FROMMP(mp2))
                           : w->view->RemoveRecords(list, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
        if (SHORT2FROMMP(mp2) & CMA_INVALIDATE) {
            w->view->viewport()->update();
        }
        return left;
    }
    case CM_INVALIDATERECORD: {
        auto* const* list = static_cast<RECORDCORE* const*>(PVOIDFROMMP(mp1));
        const USHORT count = SHORT1FROMMP(mp2);
        const USHORT flags = SHORT2FROMMP(mp2);
        if (model.InvalidateRecord(list, count, flags) != TRUE) {
            return FALSE;
        }
        // Changed texts are reported while the rows still stand in their old places; the
        // repositioning below may move them at once, or wait on a timer while the user is at the
        // list.
        if (flags & CMA_TEXTCHANGED) {
            w->view->TextsChanged(list, count);
        }
        if (flags & CMA_REPOSITION) {
            w->view->ScheduleRepositions();
        }
        return TRUE;
    }
    case CM_QUERYVIEWPORTRECT: {
        auto* rect = static_cast<RECTL*>(PVOIDFROMMP(mp1));
        if (rect == nullptr || SHORT1FROMMP(mp2) != CMA_WINDOW) {
            return FALSE;
        }
        // ViewportRect only measures the widgets as they stand, so both calls have to come before
        // it.
        model.Flush();
        w->view->Settle();
        *rect = w->view->ViewportRect(w->widget);
        return TRUE;
    }
    case CM_QUERYRECORDFROMRECT: {
        const auto* query = static_cast<const QUERYRECFROMRECT*>(PVOIDFROMMP(mp2));
        if (query == nullptr) {
            return 0;
        }
        auto* after = static_cast<const RECORDCORE*>(PVOIDFROMMP(mp1));
        model.Flush();
        // The CMA_FIRST marker becomes null, which RecordFromRect takes as no starting record.
        // With CMA_COMPLETE a row must lie wholly between the rectangle's top and bottom; without
        // it, touching is enough.
        return MRFROMP(w->view->RecordFromRect(w->widget,
                                               after == CmaRecordOrder(CMA_FIRST) ? nullptr : after,
                                               query->rect, (query->fsSearch & CMA_COMPLETE) != 0));
    }
    case CM_SETRECORDEMPHASIS: {
        auto* record = static_cast<RECORDCORE*>(PVOIDFROMMP(mp1));
        const bool on = SHORT1FROMMP(mp2) != 0;
        const USHORT attr = SHORT2FROMMP(mp2);
        model.Flush();
        int row = model.RowOf(record);
        // Any other bit refuses the whole request before anything changes, even when a supported
        // bit comes with it.
        if (row < 0 || (attr & ~(CRA_SELECTED | CRA_CURSORED)) != 0) {
            return FALSE;
        }
        // The change goes through Qt's selection model, not into flRecordAttr: its signals make
        // the view update the record's bits and send CN_EMPHASIS to the owner, just as for a
        // user's action.
        QItemSelectionModel* selection = w->view->selectionModel();
        QModelIndex index = model.index(row, 0);
        if (attr & CRA_SELECTED) {
            // Selecting clears every other row, even where the user may select several: A, then B,
            // leaves only B. Deselecting touches this row alone.
            auto command = on ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Deselect;
            selection->select(index, command | QItemSelectionModel::Rows);
        }
        if (attr & CRA_CURSORED) {
            selection->setCurrentIndex(on ? index : QModelIndex(), QItemSelectionModel::NoUpdate);
            // The record the owner puts the cursor on is one the user is to see, such as
            // the entry selected again after a refresh emptied and refilled the list.
            if (on) {
                w->view->scrollTo(index);
            }
        }
        return TRUE;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

namespace pmint {

// The returned Window refers to the widgets without owning them: the frame belongs to parent, and
// the labels, view and model to the frame.
std::unique_ptr<Window> CreateContainerControl(const DLGTITEM& item, QWidget* parent) {
    auto w = std::make_unique<ContainerWindow>();
    w->kind = Kind::Container;
    w->id = item.id;
    w->style = item.style;
    w->proc = CNR_Proc;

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

    auto* view = new CnrView(frame, (item.style & CCS_SINGLESEL) != 0);

    auto* model = new CnrModel(frame);
    // Attach gives the view its model, and with it the selection model whose signals it connects
    // to.
    view->Attach(model);
    AttachSorting(*view, *model);

    layout->addWidget(title);
    layout->addWidget(separator);
    layout->addWidget(view, 1);
    frame->setFocusProxy(view);
    frame->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    // The frame passes its focus to the view, so both need the same policy: without WS_TABSTOP a
    // click still focuses the list, but Tab skips it.
    view->setFocusPolicy(frame->focusPolicy());

    w->widget = frame;
    w->model = model;
    w->view = view;
    w->title = title;
    w->titleSeparator = separator;
    return w;
}

} // namespace pmint
