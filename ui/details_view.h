// The details view of the ARP cache: container 101 of the main window.
#pragma once

#include "platform/pm/pm.h"

#include <cstdint>

// A row: the container's header, then pointers to the texts of one snapshot slot.
struct EntryRecord {
    RECORDCORE header; // pszIcon is the entry's index in decimal
    const char* ipText;
    const char* macText;
    const char* completedMark;
    const char* permanentMark;
    const char* publicMark;
    const char* lastUsedText;
    const char* infoText; // the row's tooltip: interface, state, times and maker
    // Copied with the whole list after the six columns.
    const char* interfaceText;
    const char* stateText;
    const char* makerText;
};

void InitDetailsView(HWND hwndMain);
// The snapshot index a record stands for (its index text). A record may be read during a
// refresh, while the worker clears its text.
int32_t EntryIndexOfRecord(const RECORDCORE* record);
// Posts the insertion of the record of entry index; the record, or nullptr when the
// container had none to give.
EntryRecord* InsertEntryRecord(HWND hwndMain, int32_t index);
// While following: points record at the texts of slot index (its row then shows them),
// inserts the record of slot index at once, removes records, and says that records'
// texts changed (flags: CMA_TEXTCHANGED, and CMA_REPOSITION where a sort key may have).
void PointEntryRecord(EntryRecord* record, int32_t index);
EntryRecord* InsertEntryRecordNow(HWND hwndMain, int32_t index);
void RemoveEntryRecords(HWND hwndMain, RECORDCORE** records, USHORT count);
void InvalidateEntryRecords(HWND hwndMain, RECORDCORE** records, USHORT count, USHORT flags);
// Posts the selection of a record (behind its insertion), which the container reports
// as a click's.
void SelectEntryRecord(HWND hwndMain, EntryRecord* record);
// The record the view shows selected, or nullptr.
const RECORDCORE* SelectedEntryRecord(HWND hwndMain);
// Shows in the view's title that the table could not be read (error, an errno value),
// or that it holds more entries than the view shows; else the plain title.
void ShowDetailsViewTitle(HWND hwndMain, int error, int32_t tableEntries);
