// The container's view: the header and the delegate that paint the columns' lines and
// widen columns to their texts, and the view that turns the user's selection, Enter,
// double click and pop-up requests into notifications to the container's owner.
#include "platform/pm/container_view.h"
#include "platform/pm/internal.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGlyphRun>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using pmint::CnrModel;
using pmint::CnrView;

// While the pointer rests on the rows, how often the control looks whether it has left
// (a leave the window system never reported, a window hidden under it).
constexpr int kPointerRecheckMs = 250;

// Two halves of one Menu key press (a keyboard context-menu event and the key itself,
// from some platforms both) arrive this close together.
constexpr qint64 kMenuKeyEchoMs = 100;

// ---- CnrHeader: headings with the column's lines ----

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
        painter->drawText(rect.adjusted(CnrView::kTextMargin, 0, -CnrView::kTextMargin, 0),
                          static_cast<int>(align.value<Qt::Alignment>()), title);
        if (fl & CFA_HORZSEPARATOR) {
            painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        }
        if (fl & CFA_SEPARATOR) {
            painter->drawLine(rect.topRight(), rect.bottomRight());
        }
        if (cnr->Sort().Column() == section) {
            PaintSortArrow(painter, rect, cnr->Sort().Way());
        }
        painter->restore();
    }

  private:
    // In the margin right of the heading, the order marked as Qt's own headers mark it.
    void PaintSortArrow(QPainter* painter, const QRect& rect, pmint::CnrSort::Direction way) const {
        QStyleOptionHeader arrow;
        arrow.initFrom(this);
        const int side = 2 * CnrView::kTextMargin - 2;
        arrow.rect = QRect(rect.right() - side - 1, rect.center().y() - side / 2, side, side);
        arrow.sortIndicator = way == pmint::CnrSort::Direction::Up ? QStyleOptionHeader::SortDown
                                                                   : QStyleOptionHeader::SortUp;
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
    }
};

// ---- CellGlyphs: a cell's text as the font's own glyphs ----

// Cell texts are short runs of ASCII (addresses, numbers, marks): their glyphs and
// advances, kerning included, come straight from the font, so that a cell needs neither
// the shaping nor the line layout that QFontMetrics and QPainter::drawText run for every
// string, which took most of the time of painting a screenful. A text goes Qt's way when
// it holds another character, one the font has no glyph for, or two side by side that
// Qt's shaping sets otherwise (a ligature, a kerning of its own): checked once a pair.
// cnr_paint_bench paint: a screenful 0.093 ms with it, 0.191 ms without (GLYPHS; README, "The
// window system's speed mechanisms").
class CellGlyphs {
  public:
    // False when the text is to be drawn Qt's way.
    bool Set(const QFont& font, const QString& text);
    qreal Width() const { return width_; }
    // The text of the last Set that held, its baseline starting at origin.
    void Draw(QPainter* painter, const QPointF& origin) {
        run_.setRawData(glyphs_.data(), positions_.data(), count_);
        painter->drawGlyphRun(origin, run_);
    }

  private:
    static constexpr int kMaxGlyphs = 64;
    static constexpr char16_t kFirstAscii = 0x20;
    static constexpr char16_t kEndAscii = 0x7F;
    static constexpr size_t kCodes = 128;
    enum Pair : uint8_t { kUnknown, kApart, kSetOtherwise };

    bool SetOtherwise(char16_t first, char16_t second);

    QFont font_;
    QRawFont raw_;
    bool haveFont_ = false;
    std::array<Pair, kCodes * kCodes> pairs_{};
    std::array<quint32, kMaxGlyphs> glyphs_{};
    std::array<QPointF, kMaxGlyphs> positions_{};
    int count_ = 0;
    qreal width_ = 0;
    QGlyphRun run_;
};

bool CellGlyphs::Set(const QFont& font, const QString& text) {
    if (!haveFont_ || font != font_) {
        font_ = font;
        raw_ = QRawFont::fromFont(font);
        run_.setRawFont(raw_);
        pairs_.fill(kUnknown);
        haveFont_ = true;
    }
    const int n = static_cast<int>(text.size());
    if (!raw_.isValid() || n > kMaxGlyphs) {
        return false;
    }
    const QChar* chars = text.constData();
    for (int i = 0; i < n; ++i) {
        const char16_t c = chars[i].unicode();
        if (c < kFirstAscii || c >= kEndAscii ||
            (i > 0 && SetOtherwise(chars[i - 1].unicode(), c))) {
            return false;
        }
    }
    int found = kMaxGlyphs;
    std::array<QPointF, kMaxGlyphs> advances;
    if (!raw_.glyphIndexesForChars(chars, n, glyphs_.data(), &found) || found != n ||
        std::find(glyphs_.begin(), glyphs_.begin() + n, 0u) != glyphs_.begin() + n ||
        !raw_.advancesForGlyphIndexes(glyphs_.data(), advances.data(), n,
                                      QRawFont::KernedAdvances)) {
        return false;
    }
    qreal x = 0;
    for (int i = 0; i < n; ++i) {
        positions_[i] = QPointF(x, 0);
        x += advances[i].x();
    }
    width_ = x;
    count_ = n;
    return true;
}

bool CellGlyphs::SetOtherwise(char16_t first, char16_t second) {
    Pair& pair = pairs_[first * kCodes + second];
    if (pair == kUnknown) {
        const QChar pairChars[2] = {QChar(first), QChar(second)};
        const QString both(pairChars, 2);
        QTextLayout layout(both, font_);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        quint32 mine[2] = {};
        QPointF advance[2];
        int found = 2;
        raw_.glyphIndexesForChars(both.constData(), 2, mine, &found);
        raw_.advancesForGlyphIndexes(mine, advance, 2, QRawFont::KernedAdvances);
        const QList<QGlyphRun> runs = layout.glyphRuns();
        bool same = false;
        if (runs.size() == 1) {
            const QList<quint32> theirs = runs[0].glyphIndexes();
            const QList<QPointF> at = runs[0].positions();
            same = found == 2 && theirs.size() == 2 && theirs[0] == mine[0] &&
                   theirs[1] == mine[1] && qAbs(at[1].x() - at[0].x() - advance[0].x()) < 0.01;
        }
        pair = same ? kApart : kSetOtherwise;
    }
    return pair == kSetOtherwise;
}

// ---- CnrDelegate: cells with the column's vertical line ----

// Columns grow to the widest text they have painted; they never shrink.
class CnrDelegate final : public QStyledItemDelegate {
  public:
    explicit CnrDelegate(QHeaderView* header) : QStyledItemDelegate(header), header_(header) {
        widen_.setSingleShot(true);
        QObject::connect(&widen_, &QTimer::timeout, header, [this] { Widen(); });
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* cnr = static_cast<const CnrModel*>(index.model());
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const QString text = cnr->CellTextAt(index.row(), index.column());
#ifdef TAVNIK_BENCH_WITHOUT_GLYPHS
        const bool glyphs = false && glyphs_.Set(option.font, text);
#else
        const bool glyphs = glyphs_.Set(option.font, text);
#endif
        const int textWidth =
            glyphs ? qRound(glyphs_.Width()) : option.fontMetrics.horizontalAdvance(text);
#ifdef TAVNIK_BENCH_WITHOUT_HAND_PAINT
        if (true) {
#else
        if (option.state & QStyle::State_HasFocus) {
#endif
            // The one cell with the focus frame: the style draws all of it.
            QStyleOptionViewItem cell = option;
            initStyleOption(&cell, index);
            style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        } else {
            const bool panel = (option.state & QStyle::State_Selected) || !PanelIsPlain(style);
            PaintText(painter, option, style, panel, text, glyphs ? &glyphs_ : nullptr, textWidth,
                      cnr->AlignmentOf(index.column()));
        }
        if (cnr->ColumnData(index.column()) & CFA_SEPARATOR) {
            painter->save();
            painter->setPen(option.palette.color(QPalette::WindowText));
            painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
            painter->restore();
        }
        int wanted = textWidth + 4 * CnrView::kTextMargin;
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
    // What the style's item drawing makes of a cell of text alone: its background and
    // selection, the text in its colour and place, elided when it does not fit. By hand,
    // since the style lays every cell's text out twice (QTextLayout) to get there, and a
    // refresh paints thousands of cells (cnr_paint_bench paint: 0.093 ms a screenful, 0.378
    // ms through the style; HAND_PAINT, README, "The window system's speed mechanisms"). glyphs,
    // when not null, holds the text's glyphs; panel says whether the style's item panel is drawn.
    static void PaintText(QPainter* painter, const QStyleOptionViewItem& option, QStyle* style,
                          bool panel, const QString& text, CellGlyphs* glyphs, int textWidth,
                          Qt::Alignment alignment) {
        const QWidget* widget = option.widget;
        if (panel) {
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
        }
        QPalette::ColorGroup group =
            (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(option.state & QStyle::State_Active)) {
            group = QPalette::Inactive;
        }
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        painter->setPen(
            option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
        const int flags = static_cast<int>(alignment) | Qt::TextSingleLine;
        if (glyphs != nullptr && textWidth <= area.width()) {
            // Placed as QPainter::drawText places one line in a rectangle.
            const qreal room = area.width() - glyphs->Width();
            const qreal x = (alignment & Qt::AlignRight)     ? room
                            : (alignment & Qt::AlignHCenter) ? room / 2
                                                             : 0;
            const QFontMetrics& metrics = option.fontMetrics;
            const qreal y = (area.height() - metrics.height()) / 2.0 + metrics.ascent();
            glyphs->Draw(painter, QPointF(area.x() + x, area.y() + y));
        } else if (textWidth <= area.width()) {
            painter->drawText(area, flags, text);
        } else {
            painter->drawText(
                area, flags,
                option.fontMetrics.elidedText(text, option.textElideMode, area.width()));
        }
    }

    // Whether the style's item panel is the common style's, which paints nothing for a
    // cell that is not selected and has no background of its own (as none of ours has):
    // Fusion's is, but sets up its colours for every primitive asked of it (cnr_paint_bench
    // paint: 0.093 ms a screenful, 0.107 ms with the panel; PLAIN_PANEL, README, "The window
    // system's speed mechanisms"). Other styles may paint any cell's panel.
    static bool PanelIsPlain(const QStyle* style) {
#ifdef TAVNIK_BENCH_WITHOUT_PLAIN_PANEL
        return style == nullptr;
#endif
        return std::strcmp(style->metaObject()->className(), "QFusionStyle") == 0;
    }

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
    mutable CellGlyphs glyphs_;
};

const pmint::Window* CNR_OwnWindow(const QWidget* view) {
    // The view sits in the container's frame widget, the one the handle table knows.
    const QWidget* frame = view->parentWidget();
    return frame != nullptr ? pmint::Find(pmint::FromWidget(frame)) : nullptr;
}

} // namespace

namespace pmint {

// ---- CnrView: the rows, and the notifications of the user's actions ----

CnrView::CnrView(QWidget* parent, bool singleSelection) : QTableView(parent) {
    setHorizontalHeader(new CnrHeader(this));
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    setItemDelegate(new CnrDelegate(header));
    // Rows of one fixed height: nothing has to be measured per row as rows come.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(fontMetrics().height() + kTextMargin);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(singleSelection ? QAbstractItemView::SingleSelection
                                     : QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    header->hide();
}

void CnrView::Attach(CnrModel* model) {
    model_ = model;
    setModel(model);
    model->SetShownHook([this] { OnRowsShown(); });
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) { AnchorBeforeInsert(first, last); });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { AnchorBeforeRemove(first, last); });
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { AnchorBeforeLayout(); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { AnchorAfter(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { AnchorAfter(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { AnchorAfter(); });
    repositionTimer_.setSingleShot(true);
    connect(&repositionTimer_, &QTimer::timeout, this, [this] { TryRepositions(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& s, const QItemSelection& d) { OnSelection(s, d); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& c, const QModelIndex& p) { OnCurrent(c, p); });
}

// Laid out at once, so that the frame that shows the rows shows the scroll bar for them.
void CnrView::OnRowsShown() {
    executeDelayedItemsLayout();
}

// ---- Rows that stay where the user left them ----

int CnrView::TopRow() const {
    return model_ != nullptr && model_->rowCount(QModelIndex()) > 0 ? rowAt(0) : -1;
}

void CnrView::AnchorBeforeInsert(int first, int last) {
    const int top = TopRow();
    if (anchored_ || top < 0 || first > top) {
        return;
    }
    anchored_ = true;
    anchorIndex_ = QPersistentModelIndex();
    anchorRow_ = top + (last - first + 1);
}

void CnrView::AnchorBeforeRemove(int first, int last) {
    const int top = TopRow();
    if (anchored_ || top < 0 || first > top) {
        return;
    }
    anchored_ = true;
    anchorIndex_ = QPersistentModelIndex();
    anchorRow_ = last < top ? top - (last - first + 1) : first;
}

// Across a change of order the first row in sight that is not moving holds its place on
// the screen; the user's own sort by a heading moves everything and anchors nothing.
void CnrView::AnchorBeforeLayout() {
    const int top = TopRow();
    if (anchored_ || top < 0 || !model_->KeepsTop()) {
        return;
    }
    anchored_ = true;
    anchorRow_ = top;
    anchorIndex_ = QPersistentModelIndex();
    int bottom = rowAt(viewport()->height() - 1);
    if (bottom < 0) {
        bottom = model_->rowCount(QModelIndex()) - 1;
    }
    for (int row = top; row <= bottom; ++row) {
        if (!model_->Moving(model_->RecordAt(row))) {
            anchorIndex_ = QPersistentModelIndex(model_->index(row, 0));
            anchorBelowTop_ = row - top;
            return;
        }
    }
}

void CnrView::AnchorAfter() {
    if (!anchored_) {
        return;
    }
    anchored_ = false;
    const int row =
        anchorIndex_.isValid() ? std::max(anchorIndex_.row() - anchorBelowTop_, 0) : anchorRow_;
    anchorIndex_ = QPersistentModelIndex();
    ScrollToTop(row);
}

// The range first, so that it already counts the rows that came.
void CnrView::ScrollToTop(int row) {
    const int rows = model_->rowCount(QModelIndex());
    if (rows == 0) {
        return;
    }
    updateGeometries();
    row = std::clamp(row, 0, rows - 1);
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(verticalScrollMode() == ScrollPerItem ? verticalHeader()->visualIndex(row)
                                                        : verticalHeader()->sectionPosition(row));
}

bool CnrView::UserAtList() const {
    return viewport()->underMouse() || (lastInput_.isValid() && lastInput_.elapsed() < kUserHoldMs);
}

void CnrView::ScheduleRepositions() {
    if (model_->RepositionsPending()) {
        TryRepositions();
    }
}

void CnrView::TryRepositions() {
    if (!model_->RepositionsPending()) {
        return;
    }
    if (!UserAtList()) {
        repositionTimer_.stop();
        model_->ApplyRepositions();
        return;
    }
    const qint64 held =
        lastInput_.isValid() ? std::max<qint64>(kUserHoldMs - lastInput_.elapsed(), 0) : 0;
    const qint64 wait = viewport()->underMouse() ? std::max<qint64>(held, kPointerRecheckMs) : held;
    repositionTimer_.start(static_cast<int>(wait) + 1);
}

void CnrView::TextsChanged(RECORDCORE* const* list, USHORT count) {
    auto changed = [list, count](const RECORDCORE* record) {
        return count == 0 || std::find(list, list + count, record) != list + count;
    };
    if (QToolTip::isVisible() && tipIndex_.isValid() &&
        changed(model_->RecordAt(tipIndex_.row()))) {
        const QString text = model_->data(tipIndex_, Qt::ToolTipRole).toString();
        if (text != QToolTip::text()) {
            QToolTip::showText(tipAt_, text, viewport(), visualRect(tipIndex_));
        }
    }
    if (!QAccessible::isActive()) {
        return;
    }
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface* cells = table != nullptr ? table->tableInterface() : nullptr;
    if (cells == nullptr) {
        return;
    }
    // The rows in sight and the cursor's: what a screen reader reads without moving.
    // Rows beyond are read afresh when it gets to them.
    const int top = std::max(TopRow(), 0);
    int bottom = rowAt(viewport()->height() - 1);
    if (bottom < 0) {
        bottom = model_->rowCount(QModelIndex()) - 1;
    }
    auto tell = [this, cells](int row) {
        for (int column = 0; column < model_->columnCount(QModelIndex()); ++column) {
            if (QAccessibleInterface* cell = cells->cellAt(row, column)) {
                QAccessibleEvent name(cell, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&name);
                QAccessibleEvent description(cell, QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&description);
            }
        }
    };
    for (int row = top; row <= bottom; ++row) {
        if (changed(model_->RecordAt(row))) {
            tell(row);
        }
    }
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    if (current >= 0 && (current < top || current > bottom) && changed(model_->RecordAt(current))) {
        tell(current);
    }
}

MRESULT CnrView::RemoveRecords(RECORDCORE* const* list, USHORT count, USHORT flags) {
    RECORDCORE* cursored = CurrentRecord();
    RECORDCORE* heir = nullptr;
    const bool going = cursored != nullptr && list != nullptr &&
                       std::find(list, list + count, cursored) != list + count;
    if (going) {
        auto stays = [list, count](const RECORDCORE* r) {
            return std::find(list, list + count, r) == list + count;
        };
        const int rows = model_->rowCount(QModelIndex());
        const int at = currentIndex().row();
        for (int row = at + 1; row < rows && heir == nullptr; ++row) {
            heir = stays(model_->RecordAt(row)) ? model_->RecordAt(row) : nullptr;
        }
        for (int row = at - 1; row >= 0 && heir == nullptr; --row) {
            heir = stays(model_->RecordAt(row)) ? model_->RecordAt(row) : nullptr;
        }
    }
    CnrModel::MuteScope mute(*model_);
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (going) {
        // Else Qt's view would move the cursor itself, selecting where it lands.
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    const MRESULT left = model_->RemoveRecord(list, count, flags);
    const int row = heir != nullptr ? model_->RowOf(heir) : -1;
    if (going && left != 0xFFFFFFFF && row >= 0) {
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(model_->index(row, column),
                                          QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }
    return left;
}

RECTL CnrView::ViewportRect(const QWidget* frame) const {
    const QWidget* area = viewport();
    const QPoint at = area->mapTo(frame, QPoint(0, 0));
    const int height = frame->height();
    return {at.x(), height - (at.y() + area->height()), at.x() + area->width(), height - at.y()};
}

// Only the rows that the rectangle spans are looked at: the header finds the first and
// the last by their positions.
RECORDCORE* CnrView::RecordFromRect(const QWidget* frame, const RECORDCORE* after,
                                    const RECTL& rect, bool whole) {
    Settle();
    const int rows = model_->rowCount(QModelIndex());
    const RECTL area = ViewportRect(frame);
    if (rows == 0 || rect.xRight <= area.xLeft || rect.xLeft >= area.xRight ||
        rect.yTop <= rect.yBottom) {
        return nullptr;
    }
    // Into the viewport's coordinates, y down; bottom is outside.
    const int origin = frame->height() - area.yTop;
    const int top = frame->height() - rect.yTop - origin;
    const int bottom = frame->height() - rect.yBottom - origin;
    const QHeaderView* header = verticalHeader();
    const int contentTop = -verticalOffset();
    const int contentEnd = header->length() - verticalOffset();
    if (bottom <= contentTop || top >= contentEnd) {
        return nullptr;
    }
    int first = rowAt(std::max(top, contentTop));
    const int last = rowAt(std::min(bottom, contentEnd) - 1);
    if (first < 0 || last < 0) {
        return nullptr;
    }
    if (after != nullptr) {
        int at = -1;
        for (int row = first; row <= last && at < 0; ++row) {
            at = model_->RecordAt(row) == after ? row : -1;
        }
        if (at < 0) {
            at = model_->RowOf(after);
            if (at < 0 || at > last) {
                return nullptr;
            }
        }
        first = std::max(first, at + 1);
    }
    for (int row = first; row <= last; ++row) {
        const int y = rowViewportPosition(row);
        if (!whole || (y >= top && y + rowHeight(row) <= bottom)) {
            return model_->RecordAt(row);
        }
    }
    return nullptr;
}

bool CnrView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        lastInput_.start();
        break;
    case QEvent::ToolTip: {
        const QPoint at = static_cast<QHelpEvent*>(event)->pos();
        tipIndex_ = QPersistentModelIndex(indexAt(at));
        tipAt_ = static_cast<QHelpEvent*>(event)->globalPos();
        break;
    }
    case QEvent::Leave:
        if (model_ != nullptr && model_->RepositionsPending()) {
            // Qt clears the pointer's mark after this event: look once it has.
            QTimer::singleShot(0, this, [this] { TryRepositions(); });
        }
        break;
    default:
        break;
    }
    return QTableView::viewportEvent(event);
}

void CnrView::NotifyEmphasis(RECORDCORE* record, ULONG mask) {
    const Window* self = CNR_OwnWindow(this);
    if (self == nullptr || model_->Muted()) {
        return;
    }
    NOTIFYRECORDEMPHASIS note{self->hwnd, record, mask};
    NotifyOwner(*self, CN_EMPHASIS, MPFROMP(&note));
}

void CnrView::NotifyEnter(BOOL fKey, RECORDCORE* record) {
    const Window* self = CNR_OwnWindow(this);
    if (self == nullptr) {
        return;
    }
    NOTIFYRECORDENTER note{self->hwnd, fKey, record};
    NotifyOwner(*self, CN_ENTER, MPFROMP(&note));
}

void CnrView::NotifyContextMenu(RECORDCORE* record) {
    const Window* self = CNR_OwnWindow(this);
    if (self != nullptr) {
        NotifyOwner(*self, CN_CONTEXTMENU, MPFROMP(record));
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
    lastInput_.start();
    const int key = event->key();
    const bool shiftOnly = (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        NotifyEnter(TRUE, CurrentRecord());
        return;
    }
    // Escape ends a run of typed keys before it reaches the frame.
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && TypingAhead()) {
        event->accept();
        searched_.clear();
        typed_.invalidate();
        return;
    }
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && shiftOnly)) {
        event->accept();
        if (key == Qt::Key_F10 || !MenuKeyEcho()) {
            NotifyContextMenu(CurrentRecord());
        }
        return;
    }
    if (ListKey(event)) {
        return;
    }
    QTableView::keyPressEvent(event);
}

void CnrView::mousePressEvent(QMouseEvent* event) {
    // The right button selects the row under it, as a click would (the cursor first),
    // so that the pop-up menu that follows acts on that row; empty space keeps the
    // selection. It starts no drag.
    if (event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
        }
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

} // namespace pmint
