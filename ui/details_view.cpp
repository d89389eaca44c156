// The details view: container 101 of the main window, one row per snapshot entry.
#include "ui/details_view.h"

#include "model/arp_snapshot.h"
#include "platform/relaxed_bytes.h"
#include "resources/ids.h"
#include "ui/main_window.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr ULONG COLUMN_COUNT = 6;
constexpr ULONG DETAILS_VIEW_ATTRIBUTES =
    CV_DETAIL | CA_CONTAINERTITLE | CA_TITLESEPARATOR | CA_DETAILSVIEWTITLES;
static_assert(DETAILS_VIEW_ATTRIBUTES == 0x8608);

constexpr ULONG TEXT_CELL = CFA_STRING | CFA_HORZSEPARATOR;
constexpr ULONG TEXT_CELL_RULED = TEXT_CELL | CFA_SEPARATOR;

struct Column {
    PCSZ heading;
    ULONG dataAttributes;
    ULONG textOffset;
};

// Left to right; the three marks stand between two lines as one block.
constexpr Column COLUMNS[COLUMN_COUNT] = {
    {"IP address", TEXT_CELL_RULED | CFA_LEFT, offsetof(EntryRecord, ipText)},
    {"MAC address", TEXT_CELL_RULED | CFA_LEFT, offsetof(EntryRecord, macText)},
    {"Completed", TEXT_CELL | CFA_CENTER, offsetof(EntryRecord, completedMark)},
    {"Permanent", TEXT_CELL | CFA_CENTER, offsetof(EntryRecord, permanentMark)},
    {"Public", TEXT_CELL_RULED | CFA_CENTER, offsetof(EntryRecord, publicMark)},
    {"Last used", TEXT_CELL | CFA_RIGHT, offsetof(EntryRecord, lastUsedText)},
};
static_assert(COLUMNS[0].dataAttributes == 0xE01 && COLUMNS[1].dataAttributes == 0xE01);
static_assert(COLUMNS[2].dataAttributes == 0xC04 && COLUMNS[3].dataAttributes == 0xC04);
static_assert(COLUMNS[4].dataAttributes == 0xE04 && COLUMNS[5].dataAttributes == 0xC02);

// Not shown: the row's description, then what the copy of the whole list adds.
constexpr ULONG HIDDEN_TEXT = CFA_STRING | CFA_INVISIBLE;
constexpr Column INVISIBLE_COLUMNS[] = {
    {nullptr, HIDDEN_TEXT | CFA_DESCRIPTION, offsetof(EntryRecord, infoText)},
    {"Interface", HIDDEN_TEXT, offsetof(EntryRecord, interfaceText)},
    {"State", HIDDEN_TEXT, offsetof(EntryRecord, stateText)},
    {"Maker", HIDDEN_TEXT, offsetof(EntryRecord, makerText)},
};

constexpr ULONG RECORD_EXTRA_BYTES = sizeof(EntryRecord) - sizeof(RECORDCORE);
static_assert(offsetof(EntryRecord, ipText) == sizeof(RECORDCORE));
// After the six columns' texts.
static_assert(offsetof(EntryRecord, infoText) ==
              offsetof(EntryRecord, lastUsedText) + sizeof(const char*));
static_assert(offsetof(EntryRecord, interfaceText) ==
              offsetof(EntryRecord, infoText) + sizeof(const char*));
static_assert(offsetof(EntryRecord, stateText) ==
              offsetof(EntryRecord, interfaceText) + sizeof(const char*));
static_assert(offsetof(EntryRecord, makerText) ==
              offsetof(EntryRecord, stateText) + sizeof(const char*));
static_assert(sizeof(EntryRecord) == offsetof(EntryRecord, makerText) + sizeof(const char*));
constexpr ULONG ONE_RECORD = 1;

constexpr char PLAIN_TITLE[] = "ARP cache";
// "ARP cache (could not be read: " and the longest reason.
constexpr size_t TITLE_SIZE = 160;

CNRINFO cnrInfo;
// The container keeps the title's address, so the text lives here for good.
char titleText[TITLE_SIZE] = "ARP cache";
int shownError = 0;
int32_t shownTableEntries = 0; // when more than the snapshot holds, else 0
FIELDINFOINSERT fieldInfoInsert;
FIELDINFOINSERT invisibleInsert;
// Every posted insertion carries this address; its values never change.
RECORDINSERT recordInsert;
// Text and name of every record: none is shown in details view.
char emptyText[] = "";

// Fills a chain of column descriptions in chain order.
template <size_t count>
void FillColumns(PFIELDINFO field, const Column (&columns)[count]) {
    for (const Column& column : columns) {
        if (field == nullptr) {
            break;
        }
        field->cb = sizeof(FIELDINFO);
        field->flData = column.dataAttributes;
        field->flTitle = CFA_CENTER;
        field->pTitleData = const_cast<char*>(column.heading);
        field->offStruct = column.textOffset;
        field = field->pNextFieldInfo;
    }
}

// Allocates a chain of count columns, fills it and inserts it at order.
template <size_t count>
void InsertColumns(HWND hwndMain, const Column (&columns)[count], ULONG order,
                   FIELDINFOINSERT& insert) {
    auto* first = static_cast<PFIELDINFO>(PVOIDFROMMR(WinSendDlgItemMsg(
        hwndMain, IDC_CONTAINER, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(count), MPVOID)));
    FillColumns(first, columns);
    insert.cb = sizeof insert;
    insert.pFieldInfoOrder = CmaFieldOrder(order);
    insert.fInvalidateFieldInfo = TRUE;
    insert.cFieldInfoInsert = count;
    WinSendDlgItemMsg(hwndMain, IDC_CONTAINER, CM_INSERTDETAILFIELDINFO, MPFROMP(first),
                      MPFROMP(&insert));
}

// Decimal text to integer: leading white space, one optional sign, then digits up to
// the first other character; no digit gives 0.
int32_t DecimalValue(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
    }
    return static_cast<int32_t>(negative ? -value : value);
}

} // namespace

int32_t EntryIndexOfRecord(const RECORDCORE* record) {
    char indexText[INDEX_TEXT_WIDTH];
    relaxed::LoadText(indexText, record->pszIcon, sizeof indexText);
    return DecimalValue(indexText);
}

void InitDetailsView(HWND hwndMain) {
    std::snprintf(titleText, sizeof titleText, "%s", PLAIN_TITLE);
    shownError = 0;
    shownTableEntries = 0;
    cnrInfo.cb = sizeof cnrInfo;
    cnrInfo.pszCnrTitle = titleText;
    cnrInfo.flWindowAttr = DETAILS_VIEW_ATTRIBUTES;

    InsertColumns(hwndMain, COLUMNS, CMA_FIRST, fieldInfoInsert);
    // After the six, a chain of their own: those six go as they always went.
    InsertColumns(hwndMain, INVISIBLE_COLUMNS, CMA_END, invisibleInsert);
    WinSendDlgItemMsg(hwndMain, IDC_CONTAINER, CM_SETCNRINFO, MPFROMP(&cnrInfo),
                      MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));
}

namespace {

// A record of the container's, pointed at the texts of slot index; nullptr when the
// container had none to give.
EntryRecord* AllocEntryRecord(HWND hwndMain, int32_t index) {
    auto* record = static_cast<EntryRecord*>(
        PVOIDFROMMR(WinSendDlgItemMsg(hwndMain, IDC_CONTAINER, CM_ALLOCRECORD,
                                      MPFROMLONG(RECORD_EXTRA_BYTES), MPFROMLONG(ONE_RECORD))));
    if (record != nullptr) {
        record->header.cb = sizeof(RECORDCORE);
        record->header.hptrIcon = programIcon;
        record->header.pszText = emptyText;
        record->header.pszName = emptyText;
        PointEntryRecord(record, index);
    }
    return record;
}

// One record at the end of the list, in the order shown.
void FillInsert(RECORDINSERT& insert) {
    insert.cb = sizeof insert;
    insert.pRecordOrder = CmaRecordOrder(CMA_END);
    insert.pRecordParent = nullptr;
    insert.fInvalidateRecord = TRUE;
    insert.zOrder = CMA_TOP;
    insert.cRecordsInsert = ONE_RECORD;
}

} // namespace

void PointEntryRecord(EntryRecord* record, int32_t index) {
    record->header.pszIcon = IndexTextOf(index);
    record->ipText = IpTextOf(index);
    record->macText = MacTextOf(index);
    record->completedMark = CompletedMarkOf(index);
    record->permanentMark = PermanentMarkOf(index);
    record->publicMark = PublicMarkOf(index);
    record->lastUsedText = LastUsedTextOf(index);
    record->infoText = InfoTextOf(index);
    record->interfaceText = EntryPartText(index, PART_INTERFACE);
    record->stateText = EntryPartText(index, PART_STATE);
    record->makerText = EntryPartText(index, PART_MAKER);
}

EntryRecord* InsertEntryRecordNow(HWND hwndMain, int32_t index) {
    EntryRecord* record = AllocEntryRecord(hwndMain, index);
    if (record == nullptr) {
        return nullptr;
    }
    // A record of its own: the posted insertions share recordInsert, which may be waiting.
    RECORDINSERT insert;
    FillInsert(insert);
    WinSendDlgItemMsg(hwndMain, IDC_CONTAINER, CM_INSERTRECORD, MPFROMP(record), MPFROMP(&insert));
    return record;
}

void RemoveEntryRecords(HWND hwndMain, RECORDCORE** records, USHORT count) {
    if (count == 0) {
        return; // count 0 would be every record
    }
    WinSendDlgItemMsg(hwndMain, IDC_CONTAINER, CM_REMOVERECORD, MPFROMP(records),
                      MPFROM2SHORT(count, CMA_FREE | CMA_INVALIDATE));
}

void InvalidateEntryRecords(HWND hwndMain, RECORDCORE** records, USHORT count, USHORT flags) {
    if (count == 0) {
        return; // count 0 would be every record
    }
    WinSendDlgItemMsg(hwndMain, IDC_CONTAINER, CM_INVALIDATERECORD, MPFROMP(records),
                      MPFROM2SHORT(count, flags));
}

EntryRecord* InsertEntryRecord(HWND hwndMain, int32_t index) {
    EntryRecord* record = AllocEntryRecord(hwndMain, index);
    if (record == nullptr) {
        return nullptr;
    }
    FillInsert(recordInsert);
    WinPostMsg(WinWindowFromID(hwndMain, IDC_CONTAINER), CM_INSERTRECORD, MPFROMP(record),
               MPFROMP(&recordInsert));
    return record;
}

void SelectEntryRecord(HWND hwndMain, EntryRecord* record) {
    // Posted, as the insertion is: the record is in the container when this arrives.
    WinPostMsg(WinWindowFromID(hwndMain, IDC_CONTAINER), CM_SETRECORDEMPHASIS,
               MPFROMP(&record->header), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
}

const RECORDCORE* SelectedEntryRecord(HWND hwndMain) {
    return static_cast<const RECORDCORE*>(PVOIDFROMMR(
        WinSendDlgItemMsg(hwndMain, IDC_CONTAINER, CM_QUERYRECORDEMPHASIS,
                          MPFROMP(CmaRecordOrder(CMA_FIRST)), MPFROMSHORT(CRA_SELECTED))));
}

void ShowDetailsViewTitle(HWND hwndMain, int error, int32_t tableEntries) {
    // A failed dump holds no entries; a table that fits needs no word.
    const int32_t beyond = error == 0 && tableEntries > SNAPSHOT_ENTRIES ? tableEntries : 0;
    if (error == shownError && beyond == shownTableEntries) {
        return;
    }
    shownError = error;
    shownTableEntries = beyond;
    if (error != 0) {
        // The reasons of StackErrorReason speak of changes; a dump needs no rights.
        std::snprintf(titleText, sizeof titleText, "%s (could not be read: %s)", PLAIN_TITLE,
                      std::strerror(error));
    } else if (beyond != 0) {
        std::snprintf(titleText, sizeof titleText, "%s (first %d of %d entries)", PLAIN_TITLE,
                      static_cast<int>(SNAPSHOT_ENTRIES), static_cast<int>(beyond));
    } else {
        std::snprintf(titleText, sizeof titleText, "%s", PLAIN_TITLE);
    }
    cnrInfo.pszCnrTitle = titleText;
    WinSendDlgItemMsg(hwndMain, IDC_CONTAINER, CM_SETCNRINFO, MPFROMP(&cnrInfo),
                      MPFROMLONG(CMA_CNRTITLE));
}
