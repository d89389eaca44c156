// The container control in details view, run inside dialog 100 with a small test
// procedure that sets the view up and inserts records the way the program does.
#include "platform/pm/container_model.h"
#include "platform/pm/container_view.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "platform/relaxed_bytes.h"
#include "tests/support/dialog_harness.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QToolTip>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drives the container control through its window messages inside a real modal dialog and compares
// the result with the Qt view and model behind it. RunInDialog clears the shared state, opens the
// dialog, whose procedure sets up six columns, hands the test body both window handles and then
// dismisses the dialog. Records hold pointers into global text slots, so a test can change a cell
// in place, even from another thread. The container's own count changes at once while the view may
// follow later, which is why bodies wait for rows before reading cells. Notifications are
// collected by the dialog procedure in a global that the tests compare and clear.
constexpr ULONG kMainDialog = 100;
constexpr ULONG kContainerId = 101;
// Like the program's WM_ENTRY_READY: mp1 is a slot; the procedure inserts one record.
constexpr ULONG WM_TEST_ENTRY = WM_USER + 1;
// Ties together the column layouts, the pointers in a record and the first dimension of the text
// slots; a seventh column needs a change in each of them.
constexpr int kColumns = 6;
constexpr int kSlots = 10240;
constexpr int kSlotWidth = 16;
constexpr auto kWait = 5s;

// The record: the header, then one text pointer per column, like the program's.
struct TestRecord {
    // The header has to come first, because the container hands back RECORDCORE pointers that the
    // tests cast to the whole record.
    RECORDCORE header;
    const char* cells[kColumns];
};
// The container allocates a header plus a number of extra bytes. With the pointers directly behind
// the header, kColumns * sizeof(char*) extra bytes cover them exactly; padding in between would
// push the last pointer past the allocation.
static_assert(offsetof(TestRecord, cells) == sizeof(RECORDCORE));

struct ColumnLayout {
    const char* title;
    ULONG flData;
};
// The program's six columns: the mark columns form one block between two lines.
constexpr ColumnLayout kColumnLayouts[kColumns] = {
    {"IP address", CFA_STRING | CFA_HORZSEPARATOR | CFA_SEPARATOR | CFA_LEFT},
    {"MAC address", CFA_STRING | CFA_HORZSEPARATOR | CFA_SEPARATOR | CFA_LEFT},
    {"Completed", CFA_STRING | CFA_HORZSEPARATOR | CFA_CENTER},
    {"Permanent", CFA_STRING | CFA_HORZSEPARATOR | CFA_CENTER},
    {"Public", CFA_STRING | CFA_HORZSEPARATOR | CFA_SEPARATOR | CFA_CENTER},
    {"Last used", CFA_STRING | CFA_HORZSEPARATOR | CFA_RIGHT},
};
// Pins the flag values as numbers, so that a changed constant is noticed even though the tests use
// the same names. Columns 2 and 4 differ by the separator bit alone: 0xC04 with 0x200 added is
// 0xE04.
static_assert(kColumnLayouts[0].flData == 0xE01 && kColumnLayouts[2].flData == 0xC04 &&
              kColumnLayouts[4].flData == 0xE04 && kColumnLayouts[5].flData == 0xC02);

// An array that can be written, since the title field takes a plain char pointer, and a global
// one, since the container keeps the pointer and not a copy.
char kTitle[] = "ARP cache";
constexpr ULONG kWindowAttr =
    CV_DETAIL | CA_CONTAINERTITLE | CA_TITLESEPARATOR | CA_DETAILSVIEWTITLES;
static_assert(kWindowAttr == 0x8608);

// The texts the records point into; slot i of column c. Written byte-wise, since one
// test rewrites them from another thread while the view paints.
char slotTexts[kColumns][kSlots][kSlotWidth];

// Changes the text without touching a record: records that point to this slot show the new text at
// their next read, with no message sent.
void SetSlot(int column, int slot, const char* text) {
    relaxed::StoreText(slotTexts[column][slot], text);
}

// ---- Notifications the test procedure saw ----

struct Note {
    // Fields that a notification does not carry stay 0 or null, so the defaulted comparison can
    // check the whole struct: a CN_ENTER note with a stray mask would not match.
    USHORT code;
    RECORDCORE* record;
    ULONG mask; // CN_EMPHASIS
    ULONG fKey; // CN_ENTER
    bool operator==(const Note&) const = default;
};

// GoogleTest finds this by its name and argument type and prints readable notes when two lists
// differ.
void PrintTo(const Note& n, std::ostream* os) {
    *os << "{code " << n.code << ", record " << n.record << ", mask " << n.mask << ", fKey "
        << n.fKey << "}";
}

struct DialogState {
    std::vector<Note> notes;
    std::vector<USHORT> noteIds;
    // Holds handles from emphasis and enter notifications only; the context menu notification
    // brings none, so this list can be shorter than the other two.
    std::vector<HWND> noteHandles;
    // Posted insertions carry the address of this struct and are handled after the procedure has
    // returned, so it cannot be a local there. Several may be waiting at once; that works because
    // each one is filled with the same values.
    RECORDINSERT insert{};
};
DialogState state;

// Lets the container allocate a chain of column descriptions, fills it in by following the links,
// inserts the chain, and then sets title and attributes. A failed assertion leaves only this
// function, so the dialog still opens and the test goes on with incomplete columns.
void SetUpColumns(HWND dlg) {
    auto* first = static_cast<FIELDINFO*>(PVOIDFROMMR(
        WinSendDlgItemMsg(dlg, kContainerId, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(kColumns), 0)));
    FIELDINFO* f = first;
    for (int c = 0; c < kColumns; ++c, f = f->pNextFieldInfo) {
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->cb, sizeof(FIELDINFO));
        f->flData = kColumnLayouts[c].flData;
        f->flTitle = CFA_CENTER;
        f->pTitleData = const_cast<char*>(kColumnLayouts[c].title);
        // The container finds a cell's text pointer by this distance from the start of the record.
        // With 8-byte pointers column 2 lies 16 bytes after the first cell.
        f->offStruct = static_cast<ULONG>(offsetof(TestRecord, cells) + c * sizeof(char*));
    }
    FIELDINFOINSERT fii{sizeof(FIELDINFOINSERT), CmaFieldOrder(CMA_FIRST), TRUE, kColumns};
    WinSendDlgItemMsg(dlg, kContainerId, CM_INSERTDETAILFIELDINFO, MPFROMP(first), MPFROMP(&fii));
    CNRINFO info{};
    info.cb = sizeof info;
    info.pszCnrTitle = kTitle;
    info.flWindowAttr = kWindowAttr;
    // The flags name the fields of CNRINFO to apply; the rest of the zeroed struct is ignored.
    WinSendDlgItemMsg(dlg, kContainerId, CM_SETCNRINFO, MPFROMP(&info),
                      MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));
}

// The size passed is what the record needs beyond its RECORDCORE, not the size of the whole
// record.
TestRecord* AllocRecord(HWND cnr) {
    return static_cast<TestRecord*>(
        PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(kColumns * sizeof(char*)), 1)));
}

TestRecord* RecordForSlot(HWND cnr, int slot) {
    TestRecord* r = AllocRecord(cnr);
    for (int c = 0; c < kColumns; ++c) {
        // Stores the address of the slot, not its text, so two records made for the same slot show
        // the same texts and change together.
        r->cells[c] = slotTexts[c][slot];
    }
    return r;
}

// Describes the insertion of a single record at the given place, with no parent record and with
// the view to be updated. Callers that insert a chain must raise cRecordsInsert themselves.
RECORDINSERT Insertion(ULONG order) {
    return {sizeof(RECORDINSERT), CmaRecordOrder(order), nullptr, TRUE, CMA_TOP, 1};
}

// Stands in for the program's main window procedure: it sets up the columns, turns an entry
// message into a posted insertion, and writes down three kinds of notification. Whatever else
// arrives goes on to the default dialog procedure.
MRESULT TestDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        SetUpColumns(hwnd);
        break;
    case WM_TEST_ENTRY: {
        HWND cnr = WinWindowFromID(hwnd, kContainerId);
        TestRecord* r = RecordForSlot(cnr, static_cast<int>(LONGFROMMP(mp1)));
        state.insert = Insertion(CMA_END);
        // Posting puts the insertion behind messages already waiting for the container. Even after
        // a sent WM_TEST_ENTRY the record is therefore not in the list yet, and the caller has to
        // wait for the row.
        WinPostMsg(cnr, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&state.insert));
        return 0;
    }
    case WM_CONTROL: {
        // The low half of mp1 is the id of the control and the high half the notification code.
        const USHORT code = SHORT2FROMMP(mp1);
        Note n{code, nullptr, 0, 0};
        HWND from = 0;
        if (code == CN_EMPHASIS) {
            auto* e = static_cast<NOTIFYRECORDEMPHASIS*>(PVOIDFROMMP(mp2));
            n.record = e->pRecord;
            n.mask = e->fEmphasisMask;
            from = e->hwndCnr;
        } else if (code == CN_ENTER) {
            auto* e = static_cast<NOTIFYRECORDENTER*>(PVOIDFROMMP(mp2));
            n.record = e->pRecord;
            n.fKey = e->fKey;
            from = e->hwndCnr;
        } else if (code == CN_CONTEXTMENU) {
            // Here mp2 is the record itself rather than a struct, and null when the menu was asked
            // for over empty space.
            n.record = static_cast<RECORDCORE*>(PVOIDFROMMP(mp2));
        } else {
            // Other notifications are not recorded, so the exact lists in the tests say nothing
            // about them.
            break;
        }
        state.notes.push_back(n);
        state.noteIds.push_back(SHORT1FROMMP(mp1));
        if (from != 0) {
            state.noteHandles.push_back(from);
        }
        // The menu request is answered with 1, the other two kinds with 0.
        return code == CN_CONTEXTMENU ? 1 : 0;
    }
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Runs body inside dialog 100, in its modal loop, once the view is set up; then ends it.
void RunInDialog(const std::function<void(HWND dlg, HWND cnr)>& body) {
    // State and slots are global and outlive a test, so both are cleared before the dialog opens.
    // The columns are set up while it opens, so clearing later would lose what that produced.
    state = DialogState{};
    for (auto& column : slotTexts) {
        for (auto& slot : column) {
            relaxed::Clear(slot, kSlotWidth);
        }
    }
    dlgtest::RunDialog({TestDlgProc, kMainDialog}, dlgtest::EndsWith(DID_OK),
                       {{"with the container",
                         [&body](HWND dlg) { body(dlg, WinWindowFromID(dlg, kContainerId)); }},
                        dlgtest::Dismiss(DID_OK)});
}

// Finds the table view inside the container's widget, or null when the window, its widget or the
// view does not exist. It also turns the scroll bars off as a side effect; scrolling by value
// still works without them being shown.
QTableView* ViewOf(HWND cnr) {
    pmint::Window* w = pmint::Find(cnr);
    auto* view =
        w != nullptr && w->widget != nullptr ? w->widget->findChild<QTableView*>() : nullptr;
    if (view != nullptr) {
        // Qt's raster engine paints long scroll bars on a thread pool whose locks
        // ThreadSanitizer cannot see; without them these tests are about our threads alone.
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    return view;
}

// Handles events until the view shows n rows (or the wait runs out).
void WaitForRows(QTableView* view, int n) {
    // The result of the wait is dropped, so running out of time is not reported here. A caller has
    // to check the row count or a cell itself.
    dlgtest::WaitUntil([view, n] { return view->model()->rowCount() == n; }, kWait);
}

// Asks the container and not the view's model, because the container's count is right even before
// the view has taken up the rows.
ULONG RecordCount(HWND cnr) {
    CNRINFO info{};
    WinSendMsg(cnr, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMSHORT(sizeof info));
    return info.cRecords;
}

QString Cell(QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

// Fills slot i with texts that name it: "10.0.0.<i>" and so on.
void FillSlot(int i) {
    char text[kSlotWidth];
    std::snprintf(text, sizeof text, "10.0.%d.%d", i / 256, i % 256);
    SetSlot(0, i, text);
    std::snprintf(text, sizeof text, "mac-%d", i);
    SetSlot(1, i, text);
    // Odd slots have a mark here and even ones are empty, so a row shown in the wrong place also
    // tends to show the wrong mark.
    SetSlot(2, i, (i & 1) ? "Y" : "");
    SetSlot(3, i, "");
    SetSlot(4, i, "Y");
    // Wraps at 256, so this text alone does not name a slot: slots 0 and 256 both show "0".
    std::snprintf(text, sizeof text, "%d", i % 256);
    SetSlot(5, i, text);
}

// ---- Setup: title, attributes, headings, alignments ----

TEST(ContainerSetup, TitleAttributesAndColumnsAreApplied) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        ASSERT_NE(view, nullptr);
        CNRINFO info{};
        MRESULT copied = WinSendMsg(cnr, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMSHORT(sizeof info));
        // The query returns the number of bytes it filled in.
        EXPECT_EQ(copied, sizeof info);
        // Compares two addresses, not the letters: a copy with the same text would fail.
        EXPECT_EQ(info.pszCnrTitle, kTitle) << "the title is kept by reference";
        EXPECT_EQ(info.flWindowAttr, kWindowAttr);
        EXPECT_EQ(info.cRecords, 0u);

        dlgtest::Pump(20ms);
        QWidget* frame = pmint::Find(cnr)->widget;
        auto* title = frame->findChild<QLabel*>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), "ARP cache");
        EXPECT_TRUE(title->isVisible());
        EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);
        EXPECT_TRUE(view->horizontalHeader()->isVisible());

        // What the flags in kColumnLayouts should come to in Qt's terms: two columns left, the
        // three marks centred, the last right.
        const Qt::Alignment dataAlign[kColumns] = {Qt::AlignLeft,    Qt::AlignLeft,
                                                   Qt::AlignHCenter, Qt::AlignHCenter,
                                                   Qt::AlignHCenter, Qt::AlignRight};
        QAbstractItemModel* m = view->model();
        ASSERT_EQ(m->columnCount(), kColumns);
        FillSlot(0);
        RECORDINSERT ri = Insertion(CMA_END);
        // A sent message is handled before WinSendMsg returns, so the insertion struct may live on
        // the stack here, unlike with a posted one.
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(RecordForSlot(cnr, 0)), MPFROMP(&ri));
        WaitForRows(view, 1);
        for (int c = 0; c < kColumns; ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), kColumnLayouts[c].title);
            auto heading = m->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole);
            // The mask drops the vertical part of the alignment. Headings are centred in each
            // column, whatever side its cells keep to.
            EXPECT_EQ(heading.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            auto cell = m->index(0, c).data(Qt::TextAlignmentRole);
            EXPECT_EQ(cell.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask, dataAlign[c]);
        }
    });
}

// What a screen reader finds: the title, the headings and the cells.
TEST(ContainerSetup, TitleHeadingsAndCellsAreAccessible) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        FillSlot(0);
        FillSlot(1);
        RECORDINSERT ri = Insertion(CMA_END);
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(RecordForSlot(cnr, 0)), MPFROMP(&ri));
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(RecordForSlot(cnr, 1)), MPFROMP(&ri));
        WaitForRows(view, 2);

        auto* label = pmint::Find(cnr)->widget->findChild<QLabel*>();
        // Asks Qt for the accessible object directly, which gives an answer without a screen
        // reader or a platform bridge running.
        QAccessibleInterface* title = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(QAccessible::Name), "ARP cache");

        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(table, nullptr);
        QAccessibleTableInterface* cells = table->tableInterface();
        ASSERT_NE(cells, nullptr);
        EXPECT_EQ(cells->rowCount(), 2);
        EXPECT_EQ(cells->columnCount(), kColumns);
        for (int c = 0; c < kColumns; ++c) {
            EXPECT_EQ(cells->columnDescription(c), kColumnLayouts[c].title);
        }
        // The second row is used because a cell lookup that ignored the row would still pass on
        // row 0.
        QAccessibleInterface* cell = cells->cellAt(1, 0);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), "10.0.0.1");
        EXPECT_EQ(cells->cellAt(1, 5)->text(QAccessible::Name), "1");
    });
}

// The header is measured in the font its headings are painted in, not in Qt's bold copy
// of it: at every size it must stand as tall as Qt's own header would (the two faces are
// as tall), follow a change of font, and leave sizing a column to its contents (a double
// click on a heading's edge) to Qt's measure.
struct HeadingFontCase {
    const char* name;
    double points;
};
const HeadingFontCase kHeadingFontCases[] = {
    {"program", 9},
    {"large", 14},
    {"huge", 24},
};

class ContainerHeadings : public testing::TestWithParam<HeadingFontCase> {};

TEST_P(ContainerHeadings, StandAsTallAsQtsOwnAndSizeToContentsAsQtDoes) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        ASSERT_NE(view, nullptr);
        QHeaderView* header = view->horizontalHeader();
        QFont font = header->font();
        font.setPointSizeF(GetParam().points);
        // The font is set on the container's outer widget and has to reach the header by
        // inheritance; the assertion on header->font() below makes sure of that before heights are
        // compared.
        pmint::Find(cnr)->widget->setFont(font);
        dlgtest::Pump(20ms);
        ASSERT_EQ(header->count(), kColumns);
        ASSERT_TRUE(header->isVisible());
        ASSERT_EQ(header->font(), font);

        // A plain Qt header over the same model and font, never shown, supplies the numbers to
        // compare with, so no pixel sizes are written into the test.
        QHeaderView qts(Qt::Horizontal);
        qts.setModel(view->model());
        qts.setFont(font);
        const int height = qts.sizeHint().height();
        // Guards the reference itself: if it came out smaller than a line of text, an equal height
        // in the container would prove nothing.
        EXPECT_GE(height, QFontMetrics(font).height());
        EXPECT_EQ(header->height(), height);
        EXPECT_EQ(header->sizeHint().height(), height);
        for (int c = 0; c < kColumns; ++c) {
            SCOPED_TRACE(c);
            // The width Qt would give a column when sized to its contents has to be the same from
            // both headers.
            EXPECT_EQ(header->sectionSizeHint(c), qts.sectionSizeHint(c));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Fonts, ContainerHeadings, testing::ValuesIn(kHeadingFontCases),
                         [](const testing::TestParamInfo<HeadingFontCase>& param) {
                             return std::string(param.param.name);
                         });

// A title given in code page 866 is shown in its own letters.
TEST(ContainerSetup, TextsAreDecodedFromCp866) {
    RunInDialog([](HWND, HWND cnr) {
        // Static, because the container keeps the pointer and may paint the title after this body
        // has returned.
        static char title[] = "\x80\xe0\xaf"; // "Арп"
        CNRINFO info{};
        info.pszCnrTitle = title;
        // The attributes in this zeroed struct are 0. Only the title is named in the flags, so the
        // check below expects the old attributes and not 0.
        WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_CNRTITLE));
        auto* label = pmint::Find(cnr)->widget->findChild<QLabel*>();
        EXPECT_EQ(label->text(), QString::fromUtf8("Арп"));
        CNRINFO after{};
        WinSendMsg(cnr, CM_QUERYCNRINFO, MPFROMP(&after), MPFROMSHORT(sizeof after));
        EXPECT_EQ(after.flWindowAttr, kWindowAttr) << "only the title was to change";

        SetSlot(0, 0, "\xa0\xa1"); // "аб"
        RECORDINSERT ri = Insertion(CMA_END);
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(RecordForSlot(cnr, 0)), MPFROMP(&ri));
        QTableView* view = ViewOf(cnr);
        WaitForRows(view, 1);
        EXPECT_EQ(Cell(view, 0, 0), QString::fromUtf8("аб"));
    });
}

// ---- Records: allocation, order, removal ----

TEST(ContainerRecords, AllocationIsZeroedChainedAndAligned) {
    RunInDialog([](HWND, HWND cnr) {
        constexpr ULONG kExtra = 24;
        constexpr ULONG kCount = 3;
        auto* first = static_cast<RECORDCORE*>(
            PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(kExtra), kCount)));
        ULONG n = 0;
        for (RECORDCORE* r = first; r != nullptr; r = r->preccNextRecord, ++n) {
            EXPECT_EQ(r->cb, sizeof(RECORDCORE));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % alignof(void*), 0u);
            // One RECORDCORE past the start is the first byte of the caller's own part, which must
            // come zeroed so that text pointers not yet filled in are null.
            const auto* own = reinterpret_cast<const unsigned char*>(r + 1);
            for (ULONG b = 0; b < kExtra; ++b) {
                EXPECT_EQ(own[b], 0) << "byte " << b;
            }
        }
        // Counting through the links shows that the chain has the length asked for and ends in
        // null.
        EXPECT_EQ(n, kCount);
        // Asking for no records gives null rather than an empty allocation.
        EXPECT_EQ(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(kExtra), 0), 0u);
    });
}

TEST(ContainerRecords, InsertAndRemoveKeepOrder) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        for (int i = 0; i < 5; ++i) {
            FillSlot(i);
        }
        RECORDINSERT atEnd = Insertion(CMA_END);
        RECORDINSERT atFirst = Insertion(CMA_FIRST);
        TestRecord* r[5];
        for (int i = 0; i < 5; ++i) {
            r[i] = RecordForSlot(cnr, i);
        }
        // The message answers with the new length of the list, or 0 for a refusal. The steps give
        // 1; then 1, 2; then 0, 1, 2; then 0, 1, 2, 3, so the rows end in slot order although they
        // were inserted in another.
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r[1]), MPFROMP(&atEnd)), 1u);
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r[2]), MPFROMP(&atEnd)), 2u);
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r[0]), MPFROMP(&atFirst)), 3u);
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r[3]), MPFROMP(&atEnd)), 4u);
        EXPECT_EQ(RecordCount(cnr), 4u) << "the count is there before the view catches up";
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r[3]), MPFROMP(&atEnd)), 0u)
            << "a record is in the list once";
        WaitForRows(view, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Cell(view, i, 0), QString::asprintf("10.0.0.%d", i));
        }

        // One record out, kept for reuse; then the same record back in at the end.
        RECORDCORE* one[] = {&r[1]->header};
        // Answers with the records left, 3 of 4. Without CMA_FREE the record stays allocated,
        // which is what allows it to be inserted again just below.
        EXPECT_EQ(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(one), MPFROM2SHORT(1, CMA_INVALIDATE)),
                  3u);
        // No wait before this check: the removal has to show in the view as soon as the message
        // returns.
        EXPECT_EQ(Cell(view, 1, 0), "10.0.0.2");
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r[1]), MPFROMP(&atEnd)), 4u);

        // A record that is not in the list: nothing is removed.
        RECORDCORE* stranger[] = {&r[2]->header, &r[4]->header};
        // One of the two is in the list and the other is not. The whole request is refused with
        // -1, so record 2 must stay in the list and neither may be freed, although CMA_FREE is
        // set.
        EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(stranger),
                                        MPFROM2SHORT(2, CMA_FREE | CMA_INVALIDATE))),
                  0xFFFFFFFFu);
        EXPECT_EQ(RecordCount(cnr), 4u);

        // Freed records are no longer the container's to insert.
        EXPECT_EQ(WinSendMsg(cnr, CM_REMOVERECORD, 0, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE)),
                  0u);
        EXPECT_EQ(RecordCount(cnr), 0u);
        // Record 0 was freed with the rest, so its address may be compared but no longer read as a
        // record. The refusal has to come from the container's own knowledge of what it has
        // allocated.
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r[0]), MPFROMP(&atEnd)), 0u);
        WaitForRows(view, 0);
        EXPECT_EQ(view->model()->rowCount(), 0);

        // Removal right after an insertion sees it, before the view has.
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r[4]), MPFROMP(&atEnd)), 1u);
        // Record 4 is still allocated: it was never in the list when everything was freed, and the
        // refused removal above did not free it either.
        RECORDCORE* last[] = {&r[4]->header};
        EXPECT_EQ(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(last), MPFROM2SHORT(1, CMA_FREE)), 0u);
        // Gives a late view update the chance to arrive, which would wrongly add a row for the
        // record just removed.
        dlgtest::Pump(30ms);
        EXPECT_EQ(view->model()->rowCount(), 0);
    });
}

// A chain that is refused in part is refused whole, and leaves each of its own records
// free to be inserted afterwards.
TEST(ContainerRecords, ARefusedChainLeavesItsRecordsInsertable) {
    RunInDialog([](HWND, HWND cnr) {
        // Lives on the stack and did not come from CM_ALLOCRECORD, so the container must not
        // accept it.
        TestRecord stranger{};
        struct Case {
            const char* name;
            bool secondIsForeign; // else the chain names its first record twice
        };
        const Case cases[] = {{"foreign record", true}, {"record named twice", false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TestRecord* first = RecordForSlot(cnr, 0);
            TestRecord* second = RecordForSlot(cnr, 1);
            // Both chains go wrong at their second link: one leads to the foreign record, the
            // other back to the first record itself.
            first->header.preccNextRecord = c.secondIsForeign ? &stranger.header : &first->header;
            RECORDINSERT both = Insertion(CMA_END);
            // The count decides how far the chain is followed, so the loop in the second case ends
            // after two steps.
            both.cRecordsInsert = 2;
            EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&both)), 0u);
            EXPECT_EQ(RecordCount(cnr), 0u);

            first->header.preccNextRecord = &second->header;
            // The same first record is now accepted. Had the refusal left it marked as inserted,
            // this would answer 0.
            EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&both)), 2u);
            // An empty record array with count 0 means the whole list. Freeing it lets the next
            // case start from an empty container.
            EXPECT_EQ(WinSendMsg(cnr, CM_REMOVERECORD, 0, MPFROM2SHORT(0, CMA_FREE)), 0u);
        }
        RECORDINSERT one = Insertion(CMA_END);
        // The foreign record is refused on its own as well, not just inside a chain.
        EXPECT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(&stranger), MPFROMP(&one)), 0u);
    });
}

// After a remove-all that frees its records, the next records come from memory in rising
// order when the rows stood in the table's order.
TEST(ContainerRecords, FreedRecordsComeBackInRisingOrder) {
    struct Case {
        const char* name;
        int sortClicks; // on the first heading: 0 the table's order
    };
    const Case cases[] = {{"table's order", 0}};
    bool ran = false;
    RunInDialog([&](HWND, HWND cnr) {
        auto* model = static_cast<pmint::CnrModel*>(ViewOf(cnr)->model());
        constexpr int kRecords = 700; // records from more than one slab
        for (int i = 0; i < kRecords; ++i) {
            FillSlot(i);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            RECORDINSERT atEnd = Insertion(CMA_END);
            for (int i = 0; i < kRecords; ++i) {
                ASSERT_NE(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(RecordForSlot(cnr, i)),
                                     MPFROMP(&atEnd)),
                          0u);
            }
            for (int k = 0; k < c.sortClicks; ++k) {
                model->SortBy(0);
            }
            ASSERT_EQ(WinSendMsg(cnr, CM_REMOVERECORD, 0, MPFROM2SHORT(0, CMA_FREE)), 0u);
            // std::less gives a full order over pointers even into separate blocks of memory,
            // which the built-in < does not promise.
            const std::less<TestRecord*> below;
            TestRecord* previous = nullptr;
            for (int i = 0; i < kRecords; ++i) {
                TestRecord* r = AllocRecord(cnr);
                ASSERT_NE(r, nullptr);
                if (previous != nullptr) {
                    // Stops at the first address that falls back, and the message then names the
                    // record where the order broke.
                    ASSERT_TRUE(below(previous, r)) << "record " << i;
                }
                previous = r;
            }
            // Sorting goes round in a cycle that ends in the table's order, so repeated clicks
            // lead back to it. With no sort clicks the loop does not run.
            while (model->Sort().Sorted()) {
                model->SortBy(0); // back to the table's order
            }
        }
        ran = true;
    });
    EXPECT_TRUE(ran);
}

// A refresh as the program does it: the worker posts remove-all to the container and
// then one message per entry to the dialog, which posts one insertion each.
TEST(ContainerRecords, PostedRemoveAllThenPostedInsertsAreHandledInOrder) {
    RunInDialog([](HWND dlg, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        constexpr int kOld = 3;
        for (int i = 0; i < kOld; ++i) {
            FillSlot(i);
            // The message is sent, but the procedure only posts the insertion, hence the wait for
            // the rows that follows.
            WinSendMsg(dlg, WM_TEST_ENTRY, MPFROMLONG(i), 0);
        }
        WaitForRows(view, kOld);
        ASSERT_EQ(view->model()->rowCount(), kOld);

        // The worker rewrites slots 0 to 2 while the old records still point to them. The removal
        // goes straight to the container, but an insertion takes the way through the dialog first,
        // so the old rows must be gone before a new one arrives.
        std::thread worker([dlg, cnr] {
            WinPostMsg(cnr, CM_REMOVERECORD, 0, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
            for (int i = 0; i < kSlots; ++i) {
                FillSlot(i);
                WinPostMsg(dlg, WM_TEST_ENTRY, MPFROMLONG(i), 0);
            }
        });
        // The dialog's thread stands still in join, so the one removal and all 10240 entry
        // messages wait in the queue and are handled afterwards. A queue with a smaller limit
        // would lose rows here.
        worker.join();
        WaitForRows(view, kSlots);
        ASSERT_EQ(view->model()->rowCount(), kSlots);
        // Exactly the new entries: 10243 would mean that the three old records survived.
        EXPECT_EQ(RecordCount(cnr), static_cast<ULONG>(kSlots));
        for (int i : {0, 1, 2, 3, 255, 256, kSlots - 1}) {
            EXPECT_EQ(Cell(view, i, 0), QString::asprintf("10.0.%d.%d", i / 256, i % 256));
            EXPECT_EQ(Cell(view, i, 5), QString::number(i % 256));
        }
    });
}

// Rows appended to a list that runs past its viewport set the scroll range themselves,
// without Qt's layout: the range, step, position and offset must be what Qt's own layout
// makes of the same rows, whether the viewport holds a whole number of rows or not, a
// row or more comes at a time, and the list is scrolled to its end or not.
struct AppendCase {
    const char* name;
    int viewportExtra; // pixels beyond a whole number of rows (negative: short of it)
    int perInsertion;  // records in each insertion
    bool atEnd;        // scrolled to the end before the last insertions
};
const AppendCase kAppendCases[] = {
    {"whole_rows", 0, 1, false},         {"row_and_a_pixel", 1, 1, false},
    {"pixel_short", -1, 1, false},       {"several_at_a_time", 3, 7, false},
    {"scrolled_to_the_end", 0, 1, true},
};

class ContainerAppend : public testing::TestWithParam<AppendCase> {};

TEST_P(ContainerAppend, ScrollRangeIsQtsOwn) {
    const AppendCase& tc = GetParam();
    RunInDialog([&tc](HWND, HWND cnr) {
        constexpr int kRowsInSight = 8;
        constexpr int kInsertions = 40;
        QTableView* view = ViewOf(cnr);
        QWidget* frame = pmint::Find(cnr)->widget;
        const int rowHeight = view->verticalHeader()->defaultSectionSize();
        const int wanted = kRowsInSight * rowHeight + tc.viewportExtra;
        // Title, heading and borders keep their height, so the frame changes by just the
        // difference between the wanted and the present viewport height.
        frame->resize(frame->width(), frame->height() + wanted - view->viewport()->height());
        dlgtest::Pump(20ms);
        ASSERT_EQ(view->viewport()->height(), wanted);

        FillSlot(0);
        int rows = 0;
        // Builds a chain of the given length and inserts it in one message. The records share slot
        // 0, since only the number of rows matters here. The running total in rows is also the
        // expected answer: with 7 at a time the second call must return 14.
        auto insert = [&](int count) {
            TestRecord* first = RecordForSlot(cnr, 0);
            TestRecord* last = first;
            for (int i = 1; i < count; ++i) {
                TestRecord* next = RecordForSlot(cnr, 0);
                last->header.preccNextRecord = &next->header;
                last = next;
            }
            RECORDINSERT ri = Insertion(CMA_END);
            ri.cRecordsInsert = static_cast<ULONG>(count);
            ASSERT_EQ(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri)),
                      static_cast<MRESULT>(rows + count));
            rows += count;
        };
        for (int i = 0; i < kInsertions; ++i) {
            insert(tc.perInsertion);
            // Scrolls once, after insertion 21 of 40, so the remaining 19 arrive while the list
            // stands at what was its end.
            if (tc.atEnd && i == kInsertions / 2) {
                view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
            }
        }
        ASSERT_EQ(view->model()->rowCount(), rows);
        QScrollBar* bar = view->verticalScrollBar();
        // Without something to scroll, both sets of numbers would be trivially equal.
        ASSERT_GT(bar->maximum(), 0) << "the list runs past its viewport";
        // The container's own figures must be read before doItemsLayout below, which overwrites
        // them with Qt's.
        const int shown[] = {bar->minimum(),    bar->maximum(), bar->pageStep(),
                             bar->singleStep(), bar->value(),   view->verticalHeader()->offset()};
        view->doItemsLayout(); // Qt's own layout of the same rows
        const int qts[] = {bar->minimum(),    bar->maximum(), bar->pageStep(),
                           bar->singleStep(), bar->value(),   view->verticalHeader()->offset()};
        const char* what[] = {"minimum", "maximum", "page step", "single step", "value", "offset"};
        for (size_t k = 0; k < std::size(what); ++k) {
            EXPECT_EQ(shown[k], qts[k]) << what[k];
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Appends, ContainerAppend, testing::ValuesIn(kAppendCases),
                         [](const testing::TestParamInfo<AppendCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- Cells are read through the records at paint time ----

TEST(ContainerCells, CellsFollowTheTextsInPlace) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        FillSlot(0);
        RECORDINSERT ri = Insertion(CMA_END);
        TestRecord* r = RecordForSlot(cnr, 0);
        r->cells[3] = nullptr; // a column with no text shows nothing
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
        WaitForRows(view, 1);
        const QString before[kColumns] = {"10.0.0.0", "mac-0", "", "", "Y", "0"};
        for (int c = 0; c < kColumns; ++c) {
            EXPECT_EQ(Cell(view, 0, c), before[c]) << "column " << c;
        }
        // The picture is taken before the texts change. No message is sent in between, so the
        // second picture can differ only if painting reads the slots anew.
        QImage first = view->viewport()->grab().toImage();

        SetSlot(0, 0, "192.0.2.77");
        SetSlot(2, 0, "Y");
        EXPECT_EQ(Cell(view, 0, 0), "192.0.2.77");
        EXPECT_EQ(Cell(view, 0, 2), "Y");
        QImage second = view->viewport()->grab().toImage();
        EXPECT_NE(first, second) << "the next paint shows the new text";
    });
}

// Columns 1, 2 and 5 have a line on their right; 3 and 4 stand with 5 as one block.
TEST(ContainerCells, SeparatorLinesStandWhereTheColumnsAskForThem) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        for (int c = 0; c < kColumns; ++c) {
            // Empty texts leave the pixels to be probed free of letters, so that a match in colour
            // comes from a line.
            SetSlot(c, 0, "");
        }
        RECORDINSERT ri = Insertion(CMA_END);
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(RecordForSlot(cnr, 0)), MPFROMP(&ri));
        WaitForRows(view, 1);
        QWidget* frame = pmint::Find(cnr)->widget;
        frame->resize(2 * frame->width(), frame->height()); // room for every column
        dlgtest::Pump(20ms);
        QImage rows = view->viewport()->grab().toImage();
        QHeaderView* header = view->horizontalHeader();
        QImage heading = header->grab().toImage();
        const QColor line = view->palette().color(QPalette::WindowText);
        // Half way down the first row, away from the row's own edges.
        const int y = view->visualRect(view->model()->index(0, 0)).center().y();
        for (int c = 0; c < kColumns; ++c) {
            SCOPED_TRACE(c);
            // The last pixel column that belongs to the section: one that starts at 100 and is 80
            // wide ends at 179.
            int right = header->sectionViewportPosition(c) + header->sectionSize(c) - 1;
            bool wanted = kColumnLayouts[c].flData & CFA_SEPARATOR;
            EXPECT_EQ(rows.pixelColor(right, y) == line, wanted) << "cell at x " << right;
            EXPECT_EQ(heading.pixelColor(right, heading.height() / 2) == line, wanted);
            // Two pixels in from the left edge is clear of the separators, so the line found in
            // the bottom row of the heading is the horizontal one. It is expected under each
            // column, with or without a separator.
            int middle = header->sectionViewportPosition(c) + 2;
            EXPECT_EQ(heading.pixelColor(middle, heading.height() - 1), line)
                << "the line under the heading";
        }
    });
}

TEST(ContainerCells, ColumnsGrowToTheWidestTextTheyShow) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        FillSlot(0);
        SetSlot(1, 0, "MMMMMMMMMMMMMMM");
        // Both widths are taken before a record exists, so they come from the headings alone.
        const int narrow = view->horizontalHeader()->sectionSize(1);
        const int marks = view->horizontalHeader()->sectionSize(4);
        RECORDINSERT ri = Insertion(CMA_END);
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(RecordForSlot(cnr, 0)), MPFROMP(&ri));
        WaitForRows(view, 1);
        const int text = view->fontMetrics().horizontalAdvance("MMMMMMMMMMMMMMM");
        // If the heading were already wide enough for the text, the column would have no need to
        // grow and the test would show nothing.
        ASSERT_LT(narrow, text) << "the heading alone is narrower than the text";
        // Widths follow what has been painted, so the row is painted first and the resulting
        // change is then given time to take effect.
        view->viewport()->repaint();
        dlgtest::Pump(20ms);
        // Strictly greater, because the cell also needs its margins beside the bare text.
        EXPECT_GT(view->horizontalHeader()->sectionSize(1), text);
        EXPECT_EQ(view->horizontalHeader()->sectionSize(4), marks)
            << "a column of short texts keeps its heading's width";
    });
}

// The container draws most cell texts from the font's glyphs itself; every cell must
// look exactly as Qt draws its text into the same place: plain ASCII, kerned letters, a
// pair the font may join ("ff"), a text from code page 866, and one too long to fit.
TEST(ContainerCells, CellTextsLookAsQtDrawsThem) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        const char* rows[][kColumns] = {
            {"192.168.100.200", "0200-00ff-27a0", "Y", "", "Y", "255"},
            {"10.0.0.1", "AVA Te 7.7", "", "Y", "", "0"},
            {"\x8f\xe0\xa8\xa2\xa5\xe2", "ffff-ffff-ffff", "Y", "Y", "Y", "17"},
        };
        RECORDINSERT ri = Insertion(CMA_END);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                SetSlot(c, r, rows[r][c]);
            }
            WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(RecordForSlot(cnr, r)), MPFROMP(&ri));
        }
        WaitForRows(view, 3);
        QWidget* frame = pmint::Find(cnr)->widget;
        frame->resize(2 * frame->width(), frame->height()); // room for every column
        view->viewport()->repaint();
        dlgtest::Pump(20ms);                           // the columns widen to their texts
        view->horizontalHeader()->resizeSection(5, 8); // "255" too long to fit: elided
        // A selected row would be painted in highlight colours, while the expected picture uses
        // the plain base and text colours.
        view->selectionModel()->clear();
        dlgtest::Pump(20ms);
        const QImage shown = view->viewport()->grab().toImage();

        // Starts from the container's own picture and redraws only the text areas. Separators and
        // the rest match by construction, so differing pixels point to the texts.
        QImage expected = shown;
        QPainter painter(&expected);
        painter.setFont(view->font());
        // The palette may have other colours for a window without the focus, and the container
        // paints with those of the present state.
        const QPalette::ColorGroup group =
            view->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        // Qt's item views keep this distance between a cell's edge and its text: the style's focus
        // margin and one pixel more.
        const int margin =
            view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        int cells = 0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                const QModelIndex index = view->model()->index(r, c);
                const QRect area = view->visualRect(index).adjusted(margin, 0, -margin, 0);
                const QString text = index.data().toString();
                const int align = index.data(Qt::TextAlignmentRole).toInt();
                // Wipes out the container's text first; drawing over it would hide letters that
                // were too wide or misplaced.
                painter.fillRect(area, view->palette().brush(group, QPalette::Base));
                painter.setPen(view->palette().color(group, QPalette::Text));
                painter.drawText(
                    area, align | Qt::TextSingleLine,
                    view->fontMetrics().elidedText(text, view->textElideMode(), area.width()));
                cells += !text.isEmpty();
            }
        }
        painter.end();
        // Eighteen cells less the three empty ones. It shows that the comparison really covered
        // texts and not blank cells.
        ASSERT_EQ(cells, 15);
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // Counts single pixels with no tolerance, so a glyph shifted by one pixel fails
                // the test.
                differing += shown.pixel(x, y) != expected.pixel(x, y);
            }
        }
        EXPECT_EQ(differing, 0);
    });
}

// Under Fusion the container leaves out the style's item panel of a cell that is not
// selected, for the common style's panel, which Fusion's is, paints nothing there: in any
// state of the view such a panel must leave the cell as it was (a selected one, which the
// container still asks for, does paint, so the probe sees what a panel paints).
TEST(ContainerCells, UnselectedCellPanelsPaintNothingUnderFusion) {
    RunInDialog([](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        QStyle* style = view->style();
        if (std::strcmp(style->metaObject()->className(), "QFusionStyle") != 0) {
            // The skip leaves the lambda, and the dialog is then dismissed in the normal way.
            GTEST_SKIP() << "the view's style is " << style->metaObject()->className();
        }
        constexpr QSize kCell(80, 20);
        // A colour the panel is unlikely to use. It is opaque, so storing it in a premultiplied
        // image does not alter it.
        const QColor sentinel(1, 2, 3);
        // Lets the style draw one cell panel on an image filled with the sentinel and returns how
        // many pixels no longer have that colour: 0 means that nothing was painted.
        auto painted = [&](QStyle::State viewState) {
            QImage image(kCell, QImage::Format_ARGB32_Premultiplied);
            image.fill(sentinel);
            QStyleOptionViewItem option;
            option.initFrom(view->viewport());
            option.rect = QRect(QPoint(0, 0), kCell);
            // Replaces the state that initFrom took from the viewport, so the result depends on
            // the listed state alone.
            option.state = viewState;
            option.features = QStyleOptionViewItem::HasDisplay;
            option.text = "10.0.0.1";
            option.showDecorationSelected = true;
            QPainter painter(&image);
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, &painter, view);
            painter.end();
            int changed = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    changed += image.pixelColor(x, y) != sentinel;
                }
            }
            return changed;
        };
        const QStyle::State kStates[] = {
            QStyle::State_Enabled,
            QStyle::State_Enabled | QStyle::State_Active,
            QStyle::State_Enabled | QStyle::State_Active | QStyle::State_MouseOver,
            QStyle::State_None,
        };
        for (QStyle::State viewState : kStates) {
            SCOPED_TRACE(static_cast<int>(viewState));
            EXPECT_EQ(painted(viewState), 0);
            EXPECT_GT(painted(viewState | QStyle::State_Selected), 0) << "the probe sees a panel";
        }
    });
}

// The worker rewrites texts byte by byte while the view paints them.
TEST(ContainerCells, PaintingWhileAnotherThreadRewritesTheTexts) {
    RunInDialog([](HWND dlg, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        constexpr int kRows = 20;
        for (int i = 0; i < kRows; ++i) {
            FillSlot(i);
            WinSendMsg(dlg, WM_TEST_ENTRY, MPFROMLONG(i), 0);
        }
        WaitForRows(view, kRows);
        std::atomic<bool> stop{false};
        std::thread writer([&stop] {
            const char* texts[] = {"255.255.255.255", "", "1.2.3.4"};
            for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                for (int i = 0; i < kRows; ++i) {
                    for (int c = 0; c < kColumns; ++c) {
                        // The pass number shifts the choice, so a slot goes from the long text to
                        // the empty one, then to the short one, and keeps changing length under
                        // the reader.
                        SetSlot(c, i, texts[(n + i + c) % 3]);
                    }
                }
            }
        });
        QElapsedTimer t;
        t.start();
        int paints = 0;
        while (t.elapsed() < 300) {
            // repaint draws at once instead of queueing a request, so each turn of the loop really
            // reads the slots while the writer is running.
            view->viewport()->repaint();
            QString text = Cell(view, paints % kRows, 0);
            // A text caught half written may be a mix of two, so its content is not checked. It
            // must still end inside its slot, which leaves at most 15 characters.
            EXPECT_LE(text.size(), kSlotWidth - 1);
            ++paints;
        }
        stop.store(true);
        // The thread uses stop, which is local to this body, so it has to end before the body
        // does.
        writer.join();
        EXPECT_GT(paints, 0);
    });
}

// ---- Notifications: which, in what order, with which records ----

enum class Action {
    ClickRow2,
    DownArrow,
    DoubleClickRow3,
    EnterKey,
    RightClickRow2,
    RightClickEmpty,
    MenuKey,
    MenuKeyWithPlatformRequest,
    ShiftF10,
    SetEmphasisRow3,
};

// Each expected entry gives the code, the row, the emphasis mask and the enter flag. Rows become
// record pointers only when the case runs, since the records do not exist before then.
struct NotifyCase {
    const char* name;
    Action action;
    // Rows named by their index; -1 for no record.
    std::vector<std::tuple<USHORT, int, ULONG, ULONG>> expected;
};

constexpr ULONG SEL = CRA_SELECTED;
constexpr ULONG CUR = CRA_CURSORED;

// Every case starts with row 1 selected and cursored.
const NotifyCase kNotifyCases[] = {
    // A mouse press moves the cursor before it selects.
    {"click",
     Action::ClickRow2,
     {{CN_EMPHASIS, 1, CUR, 0},
      {CN_EMPHASIS, 2, CUR, 0},
      {CN_EMPHASIS, 1, SEL, 0},
      {CN_EMPHASIS, 2, SEL, 0}}},
    {"down_arrow",
     Action::DownArrow,
     {{CN_EMPHASIS, 1, SEL, 0},
      {CN_EMPHASIS, 2, SEL, 0},
      {CN_EMPHASIS, 1, CUR, 0},
      {CN_EMPHASIS, 2, CUR, 0}}},
    {"double_click",
     Action::DoubleClickRow3,
     {{CN_EMPHASIS, 1, CUR, 0},
      {CN_EMPHASIS, 3, CUR, 0},
      {CN_EMPHASIS, 1, SEL, 0},
      {CN_EMPHASIS, 3, SEL, 0},
      {CN_ENTER, 3, 0, FALSE}}},
    {"enter_key", Action::EnterKey, {{CN_ENTER, 1, 0, TRUE}}},
    // The right button selects the row under it as a click does, before the menu.
    {"right_click_row",
     Action::RightClickRow2,
     {{CN_EMPHASIS, 1, CUR, 0},
      {CN_EMPHASIS, 2, CUR, 0},
      {CN_EMPHASIS, 1, SEL, 0},
      {CN_EMPHASIS, 2, SEL, 0},
      {CN_CONTEXTMENU, 2, 0, 0}}},
    // Empty space and the keyboard keep the selection.
    {"right_click_empty", Action::RightClickEmpty, {{CN_CONTEXTMENU, -1, 0, 0}}},
    {"menu_key", Action::MenuKey, {{CN_CONTEXTMENU, 1, 0, 0}}},
    // Some platforms send a keyboard menu request of their own besides the key.
    {"menu_key_twice_delivered", Action::MenuKeyWithPlatformRequest, {{CN_CONTEXTMENU, 1, 0, 0}}},
    {"shift_f10", Action::ShiftF10, {{CN_CONTEXTMENU, 1, 0, 0}}},
    {"set_emphasis", Action::SetEmphasisRow3, {{CN_EMPHASIS, 1, SEL, 0}, {CN_EMPHASIS, 3, SEL, 0}}},
};

class ContainerNotify : public testing::TestWithParam<NotifyCase> {};

void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button) {
    // Qt reports the buttons that are down after the event, so the one being released no longer
    // counts as held.
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent e(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    // Delivers the event to the widget directly and at once, without the window system, so the
    // pointer itself does not move.
    QApplication::sendEvent(target, &e);
}

void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

// A right click as the window system delivers it: the press, then the menu request.
void RightClick(QWidget* viewport, QPoint at) {
    // The press selects the row before the menu request is handled, which is why a right click
    // reports the emphasis notes ahead of CN_CONTEXTMENU.
    SendMouse(viewport, QEvent::MouseButtonPress, at, Qt::RightButton);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menu);
    SendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::RightButton);
}

TEST_P(ContainerNotify, ReportsInOrder) {
    const NotifyCase& tc = GetParam();
    RunInDialog([&tc](HWND dlg, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        constexpr int kRows = 4;
        std::vector<RECORDCORE*> rec;
        RECORDINSERT ri = Insertion(CMA_END);
        for (int i = 0; i < kRows; ++i) {
            FillSlot(i);
            TestRecord* r = RecordForSlot(cnr, i);
            rec.push_back(&r->header);
            WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
        }
        WaitForRows(view, kRows);
        // Taking the focus can itself set a current row and cause notifications, so it is done
        // before the starting state is set and the notes are cleared.
        view->setFocus();
        dlgtest::Pump(10ms);
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec[1]), MPFROM2SHORT(TRUE, CRA_SELECTED));
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec[1]), MPFROM2SHORT(TRUE, CRA_CURSORED));
        // Makes sure of the common start. If row 1 lacked one of the two marks, the lists in the
        // cases would miss the note that it lost it.
        ASSERT_EQ(rec[1]->flRecordAttr, CRA_SELECTED | CRA_CURSORED);
        // Drops what the set-up itself reported, so the comparison sees the action alone.
        state.notes.clear();
        state.noteIds.clear();
        state.noteHandles.clear();

        QWidget* viewport = view->viewport();
        auto centre = [view](int row) {
            return view->visualRect(view->model()->index(row, 0)).center();
        };
        switch (tc.action) {
        case Action::ClickRow2:
            SendMouse(viewport, QEvent::MouseButtonPress, centre(2), Qt::LeftButton);
            SendMouse(viewport, QEvent::MouseButtonRelease, centre(2), Qt::LeftButton);
            break;
        case Action::DownArrow:
            SendKey(view, Qt::Key_Down);
            break;
        case Action::DoubleClickRow3:
            SendMouse(viewport, QEvent::MouseButtonPress, centre(3), Qt::LeftButton);
            SendMouse(viewport, QEvent::MouseButtonRelease, centre(3), Qt::LeftButton);
            // The first press already reports the four emphasis changes. The second one arrives as
            // a double click on a row that is selected by then, so it may add nothing but
            // CN_ENTER.
            SendMouse(viewport, QEvent::MouseButtonDblClick, centre(3), Qt::LeftButton);
            SendMouse(viewport, QEvent::MouseButtonRelease, centre(3), Qt::LeftButton);
            break;
        case Action::EnterKey:
            SendKey(view, Qt::Key_Return);
            break;
        case Action::RightClickRow2:
            RightClick(viewport, centre(2));
            break;
        case Action::RightClickEmpty:
            // Just above the bottom edge, which four rows are not expected to reach. If they did,
            // a row would be selected and the case would fail.
            RightClick(viewport, QPoint(viewport->width() / 2, viewport->height() - 2));
            break;
        case Action::MenuKey:
            SendKey(view, Qt::Key_Menu);
            break;
        case Action::MenuKeyWithPlatformRequest: {
            // The platform's own request comes first and the key after it, and both must end in a
            // single CN_CONTEXTMENU.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                   view->mapToGlobal(QPoint(1, 1)));
            QApplication::sendEvent(view, &menu);
            SendKey(view, Qt::Key_Menu);
            break;
        }
        case Action::ShiftF10:
            SendKey(view, Qt::Key_F10, Qt::ShiftModifier);
            break;
        case Action::SetEmphasisRow3:
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec[3]),
                       MPFROM2SHORT(TRUE, CRA_SELECTED));
            break;
        }
        // Lets delayed notifications arrive, so that one too many is also noticed.
        dlgtest::Pump(10ms);

        std::vector<Note> expected;
        for (auto [code, row, mask, fKey] : tc.expected) {
            expected.push_back({code, row < 0 ? nullptr : rec[row], mask, fKey});
        }
        EXPECT_EQ(state.notes, expected);
        for (USHORT id : state.noteIds) {
            EXPECT_EQ(id, kContainerId);
        }
        for (HWND from : state.noteHandles) {
            EXPECT_EQ(from, cnr);
        }
        // The records carry what was reported last about them.
        for (int i = 0; i < kRows; ++i) {
            // Compares the flag in the record with Qt's selection model, so the two cannot drift
            // apart even where the notes are right.
            bool selected = view->selectionModel()->isRowSelected(i, QModelIndex());
            EXPECT_EQ((rec[i]->flRecordAttr & CRA_SELECTED) != 0, selected) << "row " << i;
        }
        (void)dlg;
    });
}

INSTANTIATE_TEST_SUITE_P(Actions, ContainerNotify, testing::ValuesIn(kNotifyCases),
                         [](const testing::TestParamInfo<NotifyCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- Invisible columns: carried by the rows, not shown ----

// The six texts, then four for columns that are not shown: a description and three more.
constexpr int kHidden = 4;
// Begins exactly like TestRecord, so the offsets given for the first six columns hold for these
// longer records too.
struct WideRecord {
    RECORDCORE header;
    const char* cells[kColumns];
    const char* hidden[kHidden];
};
constexpr int kWideRows = 3;
// Global for the same reason as slotTexts: records keep addresses into it.
char hiddenTexts[kHidden][kWideRows][kSlotWidth];

struct ExtraColumn {
    const char* title;
    ULONG flData;
    int text; // which of the hidden texts
};
constexpr ULONG kHiddenText = CFA_STRING | CFA_INVISIBLE;
constexpr ULONG kDescription = kHiddenText | CFA_DESCRIPTION;

// The extra columns come in one chain, before or after the six. The strings give what must appear
// beyond the shown cells; with a leading tab they can be appended to a line as they are.
struct InvisibleCase {
    const char* name;
    ULONG order; // of the extra chain: CMA_FIRST or CMA_END
    std::vector<ExtraColumn> chain;
    std::vector<const char*> shownAfterSix; // headings of extra columns that are shown
    const char* description;                // of row 1; nullptr: none
    const char* copiedHeadings;             // what Ctrl+Shift+C adds after the shown headings
    const char* copiedRow1;                 // and after row 1's shown cells
};

const InvisibleCase kInvisibleCases[] = {
    {"description_and_two_copied_after_the_six",
     CMA_END,
     {{nullptr, kDescription, 0}, {"Interface", kHiddenText, 1}, {"State", kHiddenText, 2}},
     {},
     "about row 1",
     "\tInterface\tState",
     "\tif-b\tstate-b"},
    {"before_the_six",
     CMA_FIRST,
     {{"Interface", kHiddenText, 1}, {nullptr, kDescription, 0}},
     {},
     "about row 1",
     "\tInterface",
     "\tif-b"},
    // A shown column in the chain still shows, after the six.
    {"a_shown_column_among_them",
     CMA_END,
     {{nullptr, kDescription, 0},
      {"Maker", CFA_STRING | CFA_LEFT, 3},
      {"Interface", kHiddenText, 1}},
     {"Maker"},
     "about row 1",
     "\tInterface",
     "\tif-b"},
    {"no_description",
     CMA_END,
     {{"Interface", kHiddenText, 1}},
     {},
     nullptr,
     "\tInterface",
     "\tif-b"},
    {"the_first_of_two_descriptions",
     CMA_END,
     {{nullptr, kDescription, 0}, {"Other", kDescription, 3}},
     {},
     "about row 1",
     "",
     ""},
};

class ContainerInvisible : public testing::TestWithParam<InvisibleCase> {};

// Allocates one column description for each entry of the chain, points it at its hidden text and
// inserts the chain at the place the case names.
void InsertExtraColumns(HWND cnr, const InvisibleCase& tc) {
    const auto count = static_cast<ULONG>(tc.chain.size());
    auto* first =
        static_cast<FIELDINFO*>(PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, count, 0)));
    FIELDINFO* f = first;
    for (const ExtraColumn& column : tc.chain) {
        ASSERT_NE(f, nullptr);
        f->flData = column.flData;
        f->flTitle = CFA_CENTER;
        f->pTitleData = const_cast<char*>(column.title);
        // The text number picks the pointer, not the position in the chain, so several columns can
        // be listed in a different order from the record's pointers.
        f->offStruct =
            static_cast<ULONG>(offsetof(WideRecord, hidden) + column.text * sizeof(char*));
        f = f->pNextFieldInfo;
    }
    FIELDINFOINSERT fii{sizeof(FIELDINFOINSERT), CmaFieldOrder(tc.order), TRUE, count};
    // The answer counts invisible columns too: three extra columns give 9, although the view still
    // shows six.
    ASSERT_EQ(WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, MPFROMP(first), MPFROMP(&fii)),
              kColumns + count);
}

// Row i: the hidden texts fall as its address rises, so that an order by them is seen.
void InsertWideRows(HWND cnr) {
    const char* prefixes[kHidden] = {"about row ", "if-", "state-", "maker-"};
    RECORDINSERT ri = Insertion(CMA_END);
    for (int i = 0; i < kWideRows; ++i) {
        FillSlot(i);
        // Room for all ten text pointers; the size used by AllocRecord would end before the hidden
        // ones.
        auto* r = static_cast<WideRecord*>(PVOIDFROMMR(WinSendMsg(
            cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(WideRecord) - sizeof(RECORDCORE)), 1)));
        for (int c = 0; c < kColumns; ++c) {
            r->cells[c] = slotTexts[c][i];
        }
        for (int k = 0; k < kHidden; ++k) {
            char text[kSlotWidth];
            if (k == 0) {
                std::snprintf(text, sizeof text, "%s%d", prefixes[k], i);
            } else {
                // Counts the letter down: rows 0, 1 and 2 get "if-c", "if-b" and "if-a", the
                // opposite of their addresses.
                std::snprintf(text, sizeof text, "%s%c", prefixes[k], 'c' - i);
            }
            relaxed::StoreText(hiddenTexts[k][i], text);
            r->hidden[k] = hiddenTexts[k][i];
        }
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
    }
}

// The line a copy should produce from what is on show, joined by tabs. A negative row asks for the
// headings.
QString ShownLine(QTableView* view, int row) {
    QStringList cells;
    for (int c = 0; c < view->model()->columnCount(); ++c) {
        cells << (row < 0 ? view->model()->headerData(c, Qt::Horizontal).toString()
                          : Cell(view, row, c));
    }
    return cells.join(u'\t');
}

QString Copied(QTableView* view, Qt::KeyboardModifiers modifiers) {
    // Puts a known text there first. If the key copied nothing, "before" comes back and the
    // comparison fails, rather than an earlier copy passing by chance.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    SendKey(view, Qt::Key_C, modifiers);
    return QGuiApplication::clipboard()->text();
}

// The extra columns, wherever they go, leave the six as they are: shown, sorted, searched
// and copied by Ctrl+C alike; only the description and Ctrl+Shift+C see them.
TEST_P(ContainerInvisible, RowsCarryWhatTheyDoNotShow) {
    const InvisibleCase& tc = GetParam();
    bool ran = false;
    RunInDialog([&](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        ASSERT_NE(view, nullptr);
        InsertExtraColumns(cnr, tc);
        InsertWideRows(cnr);
        WaitForRows(view, kWideRows);
        QAbstractItemModel* m = view->model();

        // Only columns that are shown count for the model, so a case whose chain is wholly
        // invisible still expects six.
        const int shown = kColumns + static_cast<int>(tc.shownAfterSix.size());
        ASSERT_EQ(m->columnCount(), shown);
        EXPECT_EQ(view->horizontalHeader()->count(), shown);
        for (int c = 0; c < shown; ++c) {
            EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(),
                      c < kColumns ? kColumnLayouts[c].title : tc.shownAfterSix[c - kColumns]);
        }
        EXPECT_EQ(Cell(view, 1, 0), "10.0.0.1");
        EXPECT_EQ(Cell(view, 1, 5), "1");

        // The description: on every cell, to Qt's tooltips and to a screen reader.
        const QString description = tc.description ? tc.description : "";
        QAccessibleTableInterface* cells =
            QAccessible::queryAccessibleInterface(view)->tableInterface();
        ASSERT_NE(cells, nullptr);
        EXPECT_EQ(cells->columnCount(), shown);
        for (int c = 0; c < shown; ++c) {
            SCOPED_TRACE(c);
            QModelIndex at = m->index(1, c);
            EXPECT_EQ(at.data(Qt::ToolTipRole).toString(), description);
            EXPECT_EQ(at.data(Qt::AccessibleDescriptionRole).toString(), description);
            EXPECT_EQ(cells->cellAt(1, c)->text(QAccessible::Description), description);
        }
        const QPoint cell = view->visualRect(m->index(1, 2)).center();
        // Sends the event that a resting pointer would cause. The tooltip's text is empty when
        // none came up, which fits the case without a description.
        QHelpEvent help(QEvent::ToolTip, cell, view->viewport()->mapToGlobal(cell));
        QApplication::sendEvent(view->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), description);
        QToolTip::hideText();

        // A heading's second click sorts down by its own column, never by a hidden one.
        auto* cnrModel = static_cast<pmint::CnrModel*>(m);
        cnrModel->SortBy(0);
        cnrModel->SortBy(0);
        EXPECT_EQ(Cell(view, 0, 0), "10.0.0.2");
        EXPECT_EQ(m->index(0, 0).data(Qt::ToolTipRole).toString(),
                  tc.description ? "about row 2" : "")
            << "the description goes with its row";
        cnrModel->SortBy(0);
        EXPECT_EQ(Cell(view, 0, 0), "10.0.0.0");

        view->setFocus();
        // Makes row 1 the current one, and the copies below depend on it.
        view->keyboardSearch("10.0.0.1");
        ASSERT_EQ(view->currentIndex().row(), 1) << "typing goes by the first shown column";

        EXPECT_EQ(Copied(view, Qt::ControlModifier).toStdString(),
                  ShownLine(view, 1).toStdString());
        const QStringList got = Copied(view, Qt::ControlModifier | Qt::ShiftModifier).split(u'\n');
        ASSERT_EQ(got.size(), kWideRows + 1);
        EXPECT_EQ(got[0].toStdString(), (ShownLine(view, -1) + tc.copiedHeadings).toStdString());
        EXPECT_EQ(got[2].toStdString(), (ShownLine(view, 1) + tc.copiedRow1).toStdString());
        // Only the beginning is compared, because the hidden texts follow the shown cells on the
        // same line.
        for (int row = 0; row < kWideRows; ++row) {
            EXPECT_TRUE(got[row + 1].startsWith(ShownLine(view, row))) << row;
        }
        ran = true;
    });
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(Columns, ContainerInvisible, testing::ValuesIn(kInvisibleCases),
                         [](const testing::TestParamInfo<InvisibleCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- Following: rows that change, come and go while the user is at the list ----

constexpr int kFollowRows = 60;
constexpr int kLastUsed = 5;

// The container's frame sized so that its rows' area is height pixels tall.
void SetViewportHeight(HWND cnr, QTableView* view, int height) {
    QWidget* frame = pmint::Find(cnr)->widget;
    frame->resize(frame->width(), frame->height() + height - view->viewport()->height());
    dlgtest::Pump(20ms);
    // This leaves only the helper when it fails; the calling test goes on and ends with a recorded
    // failure.
    ASSERT_EQ(view->viewport()->height(), height);
}

// kFollowRows rows, "Last used" i (so sorted by it, rising, they stand in slot order).
std::vector<TestRecord*> FillFollowed(HWND cnr, QTableView* view) {
    std::vector<TestRecord*> records;
    RECORDINSERT ri = Insertion(CMA_END);
    for (int i = 0; i < kFollowRows; ++i) {
        FillSlot(i);
        char text[kSlotWidth];
        // Replaces the text from FillSlot with the plain row number. The sort has to compare these
        // as numbers for rows to stand in slot order, since as text "10" would come before "2".
        std::snprintf(text, sizeof text, "%d", i);
        SetSlot(kLastUsed, i, text);
        records.push_back(RecordForSlot(cnr, i));
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(records.back()), MPFROMP(&ri));
    }
    WaitForRows(view, kFollowRows);
    // Ten of the sixty rows are in sight, which leaves enough to scroll in both directions.
    SetViewportHeight(cnr, view, 10 * view->verticalHeader()->defaultSectionSize());
    view->window()->activateWindow();
    return records;
}

pmint::CnrModel* ModelOf(QTableView* view) {
    return static_cast<pmint::CnrModel*>(view->model());
}

RECORDCORE* RowRecord(QTableView* view, int row) {
    // Goes through the model, so the answer follows the present sort order and not the order of
    // insertion.
    return ModelOf(view)->RecordAt(row);
}

RECORDCORE* TopRecord(QTableView* view) {
    // The row under the top edge of the viewport, whole or cut off.
    return RowRecord(view, view->rowAt(0));
}

void PointerTo(QPoint global) {
    // Moving the pointer reaches the widgets as events, so they are handled here before a caller
    // relies on where the pointer is.
    QCursor::setPos(global);
    dlgtest::Pump(20ms);
}

// Off the dialog altogether.
void PointerAway(QTableView* view) {
    PointerTo(view->window()->geometry().bottomRight() + QPoint(50, 50));
}

BOOL Invalidate(HWND cnr, std::vector<RECORDCORE*> records, USHORT flags) {
    // Takes the vector by value to have an array it can pass as a plain pointer. It stays valid
    // for the whole call because the message is sent, not posted.
    return static_cast<BOOL>(WinSendMsg(cnr, CM_INVALIDATERECORD, MPFROMP(records.data()),
                                        MPFROM2SHORT(static_cast<USHORT>(records.size()), flags)));
}

// Slot 3 now sorts last.
void AgeSlot3(HWND cnr, const std::vector<TestRecord*>& records) {
    SetSlot(kLastUsed, 3, "999");
    // Needs both flags: one says that the text changed, the other asks for the row to move to
    // where that text now sorts.
    ASSERT_EQ(Invalidate(cnr, {&records[3]->header}, CMA_TEXTCHANGED | CMA_REPOSITION), TRUE);
}

enum class Presence { PointerOnRows, KeyInList, ClickInList, Away };

struct HoldCase {
    const char* name;
    Presence presence;
    bool held; // right after the change
};

const HoldCase kHoldCases[] = {
    {"pointer_on_rows", Presence::PointerOnRows, true},
    {"key_in_list", Presence::KeyInList, true},
    {"click_in_list", Presence::ClickInList, true},
    {"away", Presence::Away, false},
};

class ContainerReposition : public testing::TestWithParam<HoldCase> {};

// A sorted row whose key changed takes its place only while the user is not at the
// list; it waits otherwise, and goes once the user has left.
TEST_P(ContainerReposition, WaitsWhileTheUserIsAtTheList) {
    const HoldCase& tc = GetParam();
    bool ran = false;
    RunInDialog([&tc, &ran](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        std::vector<TestRecord*> records = FillFollowed(cnr, view);
        // A first call sorts upwards, so each slot stands at its own row number and slot 3 starts
        // at row 3.
        ModelOf(view)->SortBy(kLastUsed);
        ASSERT_EQ(RowRecord(view, 3), &records[3]->header);
        // The pointer may still lie over the rows from earlier work, which would count as presence
        // in the three cases about something else.
        PointerAway(view);
        QWidget* viewport = view->viewport();
        const QPoint row1 = view->visualRect(view->model()->index(1, 0)).center();
        switch (tc.presence) {
        case Presence::PointerOnRows:
            PointerTo(viewport->mapToGlobal(row1));
            ASSERT_TRUE(viewport->underMouse()) << "the pointer did not reach the rows";
            break;
        case Presence::KeyInList:
            view->setFocus();
            SendKey(view, Qt::Key_Down);
            break;
        case Presence::ClickInList:
            SendMouse(viewport, QEvent::MouseButtonPress, row1, Qt::LeftButton);
            SendMouse(viewport, QEvent::MouseButtonRelease, row1, Qt::LeftButton);
            break;
        case Presence::Away:
            break;
        }
        AgeSlot3(cnr, records);
        // In the "away" case the row has to move within the message itself, in the others it must
        // still be in its place.
        EXPECT_EQ(RowRecord(view, 3) == &records[3]->header, tc.held) << "right after";
        dlgtest::Pump(300ms);
        // Well below the time after which a key or a click stops counting, so a held row must not
        // have moved yet.
        EXPECT_EQ(RowRecord(view, 3) == &records[3]->header, tc.held) << "a moment later";
        // Only the pointer has to be taken away. After a key or a click nothing more is done, so
        // the hold must run out by itself within the three seconds below.
        if (tc.presence == Presence::PointerOnRows) {
            PointerAway(view);
        }
        EXPECT_TRUE(dlgtest::WaitUntil(
            [view, &records] { return RowRecord(view, kFollowRows - 1) == &records[3]->header; },
            3s))
            << "it never took its place";
        // With slot 3 gone to the end, the rows after it have each moved up by one.
        EXPECT_EQ(RowRecord(view, 3), &records[4]->header);
        ran = true;
    });
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(Presence, ContainerReposition, testing::ValuesIn(kHoldCases),
                         [](const testing::TestParamInfo<HoldCase>& param) {
                             return std::string(param.param.name);
                         });

// A screen reader's events need a platform accessibility that the offscreen platform
// does not have (QAccessible::isActive() stays false): the desktop tests hear them.
TEST(ContainerFollow, TextChangesMoveNothing) {
    bool ran = false;
    RunInDialog([&ran](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        std::vector<TestRecord*> records = FillFollowed(cnr, view);
        PointerAway(view);
        // In the table's order a reposition moves nothing.
        AgeSlot3(cnr, records);
        dlgtest::Pump(20ms);
        EXPECT_EQ(RowRecord(view, 3), &records[3]->header);
        EXPECT_EQ(Cell(view, 3, kLastUsed), "999");
        // Sorted, texts alone move nothing either.
        ModelOf(view)->SortBy(kLastUsed);
        // Slot 4 stands at row 3 by now, since slot 3 with "999" was sorted to the end. Its new
        // value would belong after that one, but nothing asks for a reposition, so it stays and
        // only its text changes.
        SetSlot(kLastUsed, 4, "9999");
        // No array and a count of 0 stand for the whole list here as well.
        EXPECT_EQ(WinSendMsg(cnr, CM_INVALIDATERECORD, 0, MPFROM2SHORT(0, CMA_TEXTCHANGED)), TRUE);
        dlgtest::Pump(20ms);
        EXPECT_EQ(RowRecord(view, 3), &records[4]->header);
        EXPECT_EQ(Cell(view, 3, kLastUsed), "9999");
        // A record that is not in the list.
        RECORDCORE* stranger = &AllocRecord(cnr)->header;
        // The record is the container's own but was never inserted, so the request is answered
        // with FALSE.
        EXPECT_EQ(Invalidate(cnr, {stranger}, CMA_TEXTCHANGED), FALSE);
        ran = true;
    });
    EXPECT_TRUE(ran);
}

// The row at the top stays at the top whatever comes or goes above it.
TEST(ContainerFollow, TheTopRowStaysWhileRowsComeAndGoAboveIt) {
    bool ran = false;
    RunInDialog([&ran](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        std::vector<TestRecord*> records = FillFollowed(cnr, view);
        PointerAway(view);
        // The scroll bar counts in rows, so 30 brings row 30 to the top.
        view->verticalScrollBar()->setValue(30);
        ASSERT_EQ(TopRecord(view), &records[30]->header);

        // Two rows above the top go, so the top record moves from row 30 to row 28 and the scroll
        // position has to move with it.
        RECORDCORE* above[] = {&records[10]->header, &records[12]->header};
        EXPECT_EQ(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(above), MPFROM2SHORT(2, CMA_INVALIDATE)),
                  static_cast<MRESULT>(kFollowRows - 2));
        EXPECT_EQ(TopRecord(view), &records[30]->header) << "removed above";

        RECORDINSERT first = Insertion(CMA_FIRST);
        // The record taken out above was not freed, so it can go back in, now at the very front.
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(records[10]), MPFROMP(&first));
        EXPECT_EQ(TopRecord(view), &records[30]->header) << "inserted above";

        RECORDCORE* top[] = {&records[30]->header};
        // When the top row itself is removed, the one after it takes over the top.
        WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(top), MPFROM2SHORT(1, CMA_INVALIDATE));
        EXPECT_EQ(TopRecord(view), &records[31]->header) << "the top row went";

        // Sorted: a row from above the top takes its place below it.
        ModelOf(view)->SortBy(kLastUsed);
        // Turns the record into its present row first. Earlier steps have taken rows out, so slot
        // 40 no longer stands at row 40.
        view->verticalScrollBar()->setValue(
            view->verticalHeader()->visualIndex(ModelOf(view)->RowOf(&records[40]->header)));
        ASSERT_EQ(TopRecord(view), &records[40]->header);
        // With the pointer away the row moves at once: it leaves from above the top and arrives at
        // the end, which takes one row from above slot 40.
        AgeSlot3(cnr, records);
        ASSERT_EQ(RowRecord(view, view->model()->rowCount() - 1), &records[3]->header);
        EXPECT_EQ(TopRecord(view), &records[40]->header) << "repositioned from above";
        EXPECT_EQ(ModelOf(view)->Sort().Column(), kLastUsed);
        // A layout that was put off until now could still shift the list, so the top row is
        // checked a second time.
        dlgtest::Pump(20ms);
        EXPECT_EQ(TopRecord(view), &records[40]->header) << "after the layout";
        ran = true;
    });
    EXPECT_TRUE(ran);
}

TEST(ContainerFollow, SelectionAndCursorStayWithTheirRecords) {
    bool ran = false;
    RunInDialog([&ran](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        std::vector<TestRecord*> records = FillFollowed(cnr, view);
        PointerAway(view);
        RECORDCORE* five = &records[5]->header;
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(five), MPFROM2SHORT(TRUE, CRA_SELECTED));
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(five), MPFROM2SHORT(TRUE, CRA_CURSORED));
        // Starts at the beginning of the list and gives the first record that has the mark, or
        // null if there is none.
        auto cursored = [cnr] {
            return static_cast<RECORDCORE*>(PVOIDFROMMR(WinSendMsg(
                cnr, CM_QUERYRECORDEMPHASIS, MPFROMP(CmaRecordOrder(CMA_FIRST)), CRA_CURSORED)));
        };
        auto selected = [cnr] {
            return static_cast<RECORDCORE*>(PVOIDFROMMR(WinSendMsg(
                cnr, CM_QUERYRECORDEMPHASIS, MPFROMP(CmaRecordOrder(CMA_FIRST)), CRA_SELECTED)));
        };

        // Takes out a row before the marked one and puts it back in front, so the marked record
        // moves up one row and down again while both marks stay on it.
        RECORDCORE* before[] = {&records[1]->header};
        WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(before), MPFROM2SHORT(1, CMA_INVALIDATE));
        RECORDINSERT first = Insertion(CMA_FIRST);
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(records[1]), MPFROMP(&first));
        EXPECT_EQ(selected(), five);
        EXPECT_EQ(cursored(), five);
        // Qt's current row is kept apart from the mark in the record, so the two are compared
        // through the record's present row.
        EXPECT_EQ(view->currentIndex().row(), ModelOf(view)->RowOf(five));

        // Gone: no selection, and the cursor on the row that took its place.
        state.notes.clear();
        RECORDCORE* gone[] = {five};
        WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(gone), MPFROM2SHORT(1, CMA_INVALIDATE));
        EXPECT_EQ(selected(), nullptr);
        // Record 6 was directly after the removed one and has moved up into its row. It gets the
        // cursor but not the selection.
        EXPECT_EQ(cursored(), &records[6]->header);
        EXPECT_TRUE(view->selectionModel()->selectedRows().isEmpty());
        EXPECT_TRUE(state.notes.empty()) << "the owner removed it; it hears nothing";

        // The last row gone: the one before it takes the cursor.
        RECORDCORE* last = &records[kFollowRows - 1]->header;
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(last), MPFROM2SHORT(TRUE, CRA_CURSORED));
        RECORDCORE* end[] = {last};
        WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(end), MPFROM2SHORT(1, CMA_INVALIDATE));
        // There is no row after the last to move up, so the cursor goes back by one.
        EXPECT_EQ(cursored(), &records[kFollowRows - 2]->header);
        ran = true;
    });
    EXPECT_TRUE(ran);
}

// An open pop-up, a tooltip over a row and the sort order survive the list changing.
TEST(ContainerFollow, PopupTooltipAndSortSurviveUpdates) {
    bool ran = false;
    RunInDialog([&ran](HWND dlg, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        std::vector<TestRecord*> records = FillFollowed(cnr, view);
        ModelOf(view)->SortBy(kLastUsed);
        QWidget* viewport = view->viewport();
        const QRect row2 = view->visualRect(view->model()->index(2, 0));
        // The pointer rests on the rows during the updates, so the user counts as present while
        // the list changes under the tip and the menu.
        PointerTo(viewport->mapToGlobal(row2.center()));
        // One round of what a refresh can do: a row removed and put back, a changed sort key, and
        // new texts everywhere. The same records are in the list afterwards, so it can be run
        // twice.
        auto update = [cnr, &records] {
            RECORDCORE* above[] = {&records[0]->header};
            WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(above), MPFROM2SHORT(1, CMA_INVALIDATE));
            RECORDINSERT atEnd = Insertion(CMA_END);
            WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(records[0]), MPFROMP(&atEnd));
            AgeSlot3(cnr, records);
            WinSendMsg(cnr, CM_INVALIDATERECORD, 0, MPFROM2SHORT(0, CMA_TEXTCHANGED));
            dlgtest::Pump(50ms);
        };
        QToolTip::showText(viewport->mapToGlobal(row2.center()), "row two", viewport, row2);
        ASSERT_TRUE(dlgtest::WaitUntil([] { return QToolTip::isVisible(); }, 2s));
        update();
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), "row two");
        QToolTip::hideText();

        QMenu menu(pmint::Find(dlg)->widget);
        menu.addAction("Delete");
        menu.popup(viewport->mapToGlobal(row2.center()));
        // The pop-up is opened without blocking, so the updates below can run while it is on
        // screen.
        ASSERT_TRUE(dlgtest::WaitUntil([&menu] { return menu.isVisible(); }, 2s));
        update();
        EXPECT_TRUE(menu.isVisible());
        menu.close();
        EXPECT_EQ(ModelOf(view)->Sort().Column(), kLastUsed);
        EXPECT_EQ(ModelOf(view)->Sort().Way(), pmint::CnrSort::Direction::Up);
        // Leaves the pointer off the dialog at the end, so that it does not rest on the rows.
        PointerAway(view);
        ran = true;
    });
    EXPECT_TRUE(ran);
}

// The rows in view, found from the viewport's rectangle one after another.
TEST(ContainerFollow, RowsInViewAreFoundFromTheViewportRectangle) {
    bool ran = false;
    RunInDialog([&ran](HWND, HWND cnr) {
        QTableView* view = ViewOf(cnr);
        FillFollowed(cnr, view);
        const int rowHeight = view->verticalHeader()->defaultSectionSize();
        // Half a row cut off at the bottom.
        SetViewportHeight(cnr, view, 10 * rowHeight + rowHeight / 2);
        view->verticalScrollBar()->setValue(20);
        dlgtest::Pump(20ms);
        // Row 20 is at the top; the expected list below is built on that.
        ASSERT_EQ(view->rowAt(0), 20);
        RECTL area{};
        ASSERT_EQ(
            WinSendMsg(cnr, CM_QUERYVIEWPORTRECT, MPFROMP(&area), MPFROM2SHORT(CMA_WINDOW, FALSE)),
            TRUE);
        RECTL whole{};
        WinQueryWindowRect(cnr, &whole);
        // In these coordinates y rises upwards, so the height is top less bottom. Qt's own y grows
        // downwards, and mixing the two up would give a negative height.
        EXPECT_EQ(area.yTop - area.yBottom, view->viewport()->height());
        EXPECT_EQ(area.xRight - area.xLeft, view->viewport()->width());
        // The rows' area has to lie inside the container's window, since title and heading take
        // part of its height.
        EXPECT_GE(area.yBottom, whole.yBottom);
        EXPECT_LE(area.yTop, whole.yTop);

        // Asks for the first record in the rectangle and then, handing back each answer, for the
        // next, until null comes. The argument decides whether rows cut off by the edge count.
        auto walk = [cnr, &area](ULONG how) {
            std::vector<RECORDCORE*> found;
            QUERYRECFROMRECT query{sizeof query, area, how | CMA_ITEMORDER};
            RECORDCORE* after = CmaRecordOrder(CMA_FIRST);
            // Ends a walk that never returns null: after 61 records, more than the list holds, the
            // comparison fails instead of the test hanging.
            while (found.size() <= kFollowRows) {
                auto* next = static_cast<RECORDCORE*>(PVOIDFROMMR(
                    WinSendMsg(cnr, CM_QUERYRECORDFROMRECT, MPFROMP(after), MPFROMP(&query))));
                if (next == nullptr) {
                    break;
                }
                found.push_back(next);
                after = next;
            }
            return found;
        };
        std::vector<RECORDCORE*> expected;
        // Ten whole rows, 20 to 29, and the upper half of row 30 make eleven.
        for (int row = 20; row <= 30; ++row) {
            expected.push_back(RowRecord(view, row));
        }
        EXPECT_EQ(walk(CMA_PARTIAL), expected);
        expected.pop_back(); // the half row
        EXPECT_EQ(walk(CMA_COMPLETE), expected);

        // A strip of one row's height across the middle of row 25.
        RECTL strip = area;
        // Five and a half rows below the top edge is the middle of the sixth row in view, 20 + 5 =
        // 25. With rows 20 high that is 110 down, inside row 25, which covers 100 to 120.
        strip.yTop = area.yTop - 5 * rowHeight - rowHeight / 2;
        strip.yBottom = strip.yTop - 1;
        QUERYRECFROMRECT query{sizeof query, strip, CMA_PARTIAL | CMA_ITEMORDER};
        // The search starts at the beginning of the list, so it has to pass over the 25 rows
        // before the strip, five of them in view.
        EXPECT_EQ(PVOIDFROMMR(WinSendMsg(cnr, CM_QUERYRECORDFROMRECT,
                                         MPFROMP(CmaRecordOrder(CMA_FIRST)), MPFROMP(&query))),
                  RowRecord(view, 25));
        ran = true;
    });
    EXPECT_TRUE(ran);
}

} // namespace
