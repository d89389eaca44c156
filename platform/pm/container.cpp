// The container control, details view only: a title, column headings and one row per
// record, the cells read through pointers inside the caller's records.
//
// The record list (the truth for every message) changes at once; the Qt view learns
// of appended rows in batches, so that thousands of posted insertions in a row cost
// one item layout per batch instead of one per record.
#include "platform/pm/container_model.h"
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

using pmint::CnrModel;

// Room left and right of a heading or a cell text.
constexpr int kTextMargin = 4;
// Two halves of one Menu key press (a keyboard context-menu event and the key itself,
// from some platforms both) arrive this close together.
constexpr qint64 kMenuKeyEchoMs = 100;
// Set in the environment to get the plain one-row-per-message behaviour, for comparison.
constexpr const char* kNaiveInsertVariable = "TAVNIK_CONTAINER_NAIVE_INSERT";

// ---- CNR_Header: headings with the column's lines ----

class CnrHeader final : public QHeaderView {
  public:
    explicit CnrHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

  protected:
    // Draws the whole heading itself, calling nothing of the base class, in this order:
    // background, text, then the lines, so that a fill cannot wipe out a line. The lines follow
    // the column's data flags, while the text alignment comes from the model's own role for the
    // title.
    void paintSection(QPainter* painter, const QRect& rect, int section) const override {
        if (!rect.isValid() || model() == nullptr) {
            return;
        }
        // The cast is unchecked: the view's model must be the CnrModel itself. A proxy model put
        // between the two would break this and the same cast in CnrDelegate::paint.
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
        // A QRect's right edge is its last pixel inside, so the line stays within the section and
        // meets the one the delegate draws at the same edge of each cell below.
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
    // The header is both parent and target, so the delegate goes when the header goes and header_
    // does not outlive it.
    explicit CnrDelegate(QHeaderView* header) : QStyledItemDelegate(header), header_(header) {
        // One shot of zero length gathers the wishes of many painted cells into a single Widen
        // once control is back in the event loop.
        widen_.setSingleShot(true);
        QObject::connect(&widen_, &QTimer::timeout, header, [this] { Widen(); });
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Works on a copy because initStyleOption fills in the text, font and alignment of this
        // index; the filled text is measured again below.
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
        // The allowance is 16 pixels, the same as in SizeColumns. A text 90 pixels wide wants 106,
        // so a column of 80 is noted for widening and one of 120 is left as it is.
        int wanted = cell.fontMetrics.horizontalAdvance(cell.text) + 4 * kTextMargin;
        if (wanted > option.rect.width()) {
            // Not while painting: resizing a section repaints the view.
            size_t column = static_cast<size_t>(index.column());
            if (wanted_.size() <= column) {
                wanted_.resize(column + 1, 0);
            }
            // Several rows of a column may ask before the timer fires; the widest wish is kept.
            wanted_[column] = std::max(wanted_[column], wanted);
            if (!widen_.isActive()) {
                widen_.start(0);
            }
        }
    }

  private:
    void Widen() {
        // Checks again at the time of the timer, since the columns may have changed after the
        // painting that asked: an index past the last section is skipped, and a section that is
        // wide enough by now is left alone.
        for (size_t c = 0; c < wanted_.size(); ++c) {
            int column = static_cast<int>(c);
            if (column < header_->count() && wanted_[c] > header_->sectionSize(column)) {
                header_->resizeSection(column, wanted_[c]);
            }
        }
        wanted_.clear();
    }

    QHeaderView* header_;
    // Wanted width by column number, 0 where no cell asked. Mutable, like the timer, because Qt's
    // paint is const.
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

    // Set by Attach before it connects the selection signals whose handlers use it. Not owned
    // here: the model is a child of the container's frame.
    CnrModel* model_ = nullptr;
    // Valid while the first half of a Menu key press may still be followed by its second half.
    QElapsedTimer lastMenuKey_;
};

// The container's Window: its model and view live under its widget.
struct ContainerWindow final : pmint::Window {
    // Qt's parent tree owns these objects. The guarded pointers turn null when Qt deletes them,
    // which ContainerProc tests for the model and the view before it touches either.
    QPointer<CnrModel> model;
    QPointer<CnrView> view;
    QPointer<QLabel> title;
    QPointer<QFrame> titleSeparator;
};

const pmint::Window* OwnWindow(const QWidget* view) {
    // The view sits in the container's frame widget, the one the handle table knows.
    const QWidget* frame = view->parentWidget();
    // Null when the view has no parent or the table yields no window for the frame; the Notify
    // methods then send nothing.
    return frame != nullptr ? pmint::Find(pmint::FromWidget(frame)) : nullptr;
}

void CnrView::Attach(CnrModel* model) {
    model_ = model;
    // setModel gives the view a new selection model, so the connections below must come after it.
    // Made earlier, they would not hear the selection of this model.
    setModel(model);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& s, const QItemSelection& d) { OnSelection(s, d); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& c, const QModelIndex& p) { OnCurrent(c, p); });
}

void CnrView::NotifyEmphasis(RECORDCORE* record, ULONG mask) {
    const pmint::Window* self = OwnWindow(this);
    // The model is muted while it removes records, so that the selection changes Qt reports for
    // vanishing rows do not reach the owner.
    if (self == nullptr || model_->Muted()) {
        return;
    }
    // The mask tells which attribute changed, not its new value; the owner finds that in the
    // record, which the callers update first. The note lives on this stack and is good until
    // NotifyOwner returns.
    NOTIFYRECORDEMPHASIS note{self->hwnd, record, mask};
    pmint::NotifyOwner(*self, CN_EMPHASIS, MPFROMP(&note));
}

void CnrView::NotifyEnter(BOOL fKey, RECORDCORE* record) {
    const pmint::Window* self = OwnWindow(this);
    if (self == nullptr) {
        return;
    }
    // The record is null when Enter is pressed with no cursor row, so an owner must expect that.
    NOTIFYRECORDENTER note{self->hwnd, fKey, record};
    pmint::NotifyOwner(*self, CN_ENTER, MPFROMP(&note));
}

void CnrView::NotifyContextMenu(RECORDCORE* record) {
    const pmint::Window* self = OwnWindow(this);
    if (self != nullptr) {
        // Here the record itself is the parameter, without a note around it; null means that no
        // record was meant, as with a click on empty space.
        pmint::NotifyOwner(*self, CN_CONTEXTMENU, MPFROMP(record));
    }
}

// Selection reports go out losing first, so the owner's last word is the new one.
void CnrView::OnSelection(const QItemSelection& selected, const QItemSelection& deselected) {
    // A selection is a list of rectangles that may share rows, for example where cells of one row
    // lie in two ranges. Rows 2 to 4 and 4 to 5 give 2, 3, 4, 5, so a record is reported once per
    // change.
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
    // Both loops above have finished setting attributes before the first note goes out. An owner
    // that looks at other records while handling a note thus sees the final selection, not a
    // half-changed one.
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
    // Qt's current index is a cell, the container's cursor a record: a move from one column to
    // another in the same row changes nothing for the owner.
    if (was == now) {
        return;
    }
    // As with the selection, both attributes are set before either note is sent, and the record
    // that loses the cursor is reported first.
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
    // The first call starts the clock and is no echo; a second within the limit is one and stops
    // the clock, so that a third counts as a new press. Calls at 0, 40 and 90 ms give false, true,
    // false.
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
    // The keypad bit is masked out first, so that it cannot spoil the comparison with Shift alone.
    const bool shiftOnly = (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        NotifyEnter(TRUE, CurrentRecord());
        return;
    }
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && shiftOnly)) {
        event->accept();
        // The key handler and contextMenuEvent share one clock, so whichever half of a Menu press
        // comes first sends the notification. Shift+F10 skips the test and leaves the clock
        // untouched.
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
        // Focus comes here even so, so that the keys act on this list while its menu is asked for.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void CnrView::mouseDoubleClickEvent(QMouseEvent* event) {
    QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        // A double click on empty space or with another button is handled as a plain press, so a
        // right double click leaves the selection alone too.
        mousePressEvent(event);
        return;
    }
    event->accept();
    // The first click selected it already, unless that press went elsewhere.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    // Sent after the selection is settled, so that any emphasis notes reach the owner before
    // CN_ENTER.
    NotifyEnter(FALSE, model_->RecordAt(index.row()));
}

void CnrView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (event->reason() == QContextMenuEvent::Mouse) {
        // The mouse asks for the record under the pointer, whether selected or not; the keyboard
        // asks for the one with the cursor.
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
    // The label gets a converted copy. A caller that rewrites its title text in place must send
    // CM_SETCNRINFO again for the change to show.
    QString title = info.pszCnrTitle ? pmint::FromCp866(info.pszCnrTitle) : QString();
    w.title->setText(title);
    w.title->setVisible(attr & CA_CONTAINERTITLE);
    // The line belongs to the title and needs both attributes; CA_TITLESEPARATOR alone shows
    // nothing.
    w.titleSeparator->setVisible((attr & CA_CONTAINERTITLE) && (attr & CA_TITLESEPARATOR));
    w.view->horizontalHeader()->setVisible(attr & CA_DETAILSVIEWTITLES);
    w.view->setAccessibleName(title);
}

// Columns start as wide as their headings and grow with what their cells show.
void SizeColumns(ContainerWindow& w) {
    QHeaderView* header = w.view->horizontalHeader();
    QFontMetrics metrics(header->font());
    // Goes over the old columns as well as the new ones, so widths gained from cells or set by the
    // user are given up. The delegate widens the columns again as their cells are painted.
    for (int c = 0; c < w.model->columnCount(QModelIndex()); ++c) {
        QString title = w.model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        header->resizeSection(c, metrics.horizontalAdvance(title) + 4 * kTextMargin);
    }
}

// ---- CNR_Proc: the class procedure ----

MRESULT ContainerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto* w = pmint::FindAs<ContainerWindow>(hwnd);
    // The window may be found while its widgets are gone already; messages then get the default
    // treatment.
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
        // The widths are set once the model holds the new columns, since they are read from its
        // headings.
        SizeColumns(*w);
        return result;
    }
    case CM_SETCNRINFO: {
        const auto* info = static_cast<const CNRINFO*>(PVOIDFROMMP(mp1));
        if (info == nullptr) {
            return FALSE;
        }
        // The flags in mp2 choose which members are taken over; the widgets are then refreshed
        // from the model's merged information, not from the caller's structure.
        model.SetCnrInfo(*info, LONGFROMMP(mp2));
        ApplyCnrInfo(*w);
        return TRUE;
    }
    case CM_QUERYCNRINFO:
        // The low half of mp2 is the size of the caller's buffer, and the model copies no more
        // than that.
        return model.QueryCnrInfo(static_cast<CNRINFO*>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
    case CM_ALLOCRECORD:
        return model.AllocRecord(LONGFROMMP(mp1), LONGFROMMP(mp2));
    case CM_INSERTRECORD:
        return model.InsertRecord(static_cast<RECORDCORE*>(PVOIDFROMMP(mp1)),
                                  static_cast<const RECORDINSERT*>(PVOIDFROMMP(mp2)));
    case CM_REMOVERECORD: {
        // The low half of mp2 is the number of records, 0 meaning the whole list, and the high
        // half holds the flags. The result is the number of records left, or the model's error
        // value.
        MRESULT left = model.RemoveRecord(static_cast<RECORDCORE* const*>(PVOIDFROMMP(mp1)),
                                          SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
        if (SHORT2FROMMP(mp2) & CMA_INVALIDATE) {
            // The rows are painted on the viewport; an update of the view itself would not redraw
            // them.
            w->view->viewport()->update();
        }
        return left;
    }
    case CM_SETRECORDEMPHASIS: {
        auto* record = static_cast<RECORDCORE*>(PVOIDFROMMP(mp1));
        const bool on = SHORT1FROMMP(mp2) != 0;
        const USHORT attr = SHORT2FROMMP(mp2);
        // Records appended a moment ago may not have reached the view yet. RowOf would find them,
        // but the view would have no such row to select.
        model.Flush();
        int row = model.RowOf(record);
        // Refuses a record that is not in the list, or any other attribute, before anything has
        // changed.
        if (row < 0 || (attr & ~(CRA_SELECTED | CRA_CURSORED)) != 0) {
            return FALSE;
        }
        QItemSelectionModel* selection = w->view->selectionModel();
        QModelIndex index = model.index(row, 0);
        if (attr & CRA_SELECTED) {
            // Selecting a record drops the rest of the selection even where several may be
            // selected; deselecting touches this row alone. The record's attribute and the owner's
            // notes follow through OnSelection, as for a user's action.
            auto command = on ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Deselect;
            selection->select(index, command | QItemSelectionModel::Rows);
        }
        if (attr & CRA_CURSORED) {
            // NoUpdate moves the cursor without touching the selection, so the two attributes can
            // be set apart; an invalid index leaves no cursor.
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

// The caller owns the returned Window, while the widgets and the model belong to Qt's tree under
// parent. The title, its line and the headings start hidden until CM_SETCNRINFO asks for them.
std::unique_ptr<Window> CreateContainerControl(const DLGTITEM& item, QWidget* parent) {
    auto w = std::make_unique<ContainerWindow>();
    w->kind = Kind::Container;
    w->id = item.id;
    w->style = item.style;
    w->proc = ContainerProc;

    const char* naive = std::getenv(kNaiveInsertVariable);
    // The first character alone decides: "1" and "10" turn it on, "0" and "true" do not. It is
    // read anew for each container.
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
    // Fetched after the replacement, because setHorizontalHeader deletes the header the view had
    // before.
    QHeaderView* header = view->horizontalHeader();
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    // Lets the user drag the widths and resizeSection set them; in a mode where Qt works out the
    // sizes, the widening by the delegate would have no effect.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    view->setItemDelegate(new CnrDelegate(header));
    // Rows of one fixed height: nothing has to be measured per row as rows come.
    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    // Qt's own minimum depends on the style and could otherwise keep the rows taller than the
    // height set next.
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(view->fontMetrics().height() + kTextMargin);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    // Tab goes on to the next control of the dialog instead of from cell to cell.
    view->setTabKeyNavigation(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode((item.style & CCS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                        : QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFrameShape(QFrame::NoFrame);
    header->hide();

    auto* model = new CnrModel(frame, naiveInsert);
    // Comes after the header and the delegate are in place, so that both are there for the first
    // columns and rows.
    view->Attach(model);

    layout->addWidget(title);
    layout->addWidget(separator);
    layout->addWidget(view, 1);
    // Focus given to the frame, the widget its handle stands for, lands on the view, where the
    // keys are handled.
    frame->setFocusProxy(view);
    frame->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    view->setFocusPolicy(frame->focusPolicy());

    // This must be the direct parent of the view: OwnWindow finds the container through exactly
    // that step.
    w->widget = frame;
    w->model = model;
    w->view = view;
    w->title = title;
    w->titleSeparator = separator;
    return w;
}

} // namespace pmint
