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
// Posts the insertion of the record of entry index; the record, or nullptr when the
// container had none to give.
EntryRecord* InsertEntryRecord(HWND hwndMain, int32_t index);
// Posts the selection of a record (behind its insertion), which the container reports
// as a click's.
void SelectEntryRecord(HWND hwndMain, EntryRecord* record);
// The record the view shows selected, or nullptr.
const RECORDCORE* SelectedEntryRecord(HWND hwndMain);
// Shows in the view's title that the table could not be read (error, an errno value),
// or that it holds more entries than the view shows; else the plain title.
void ShowDetailsViewTitle(HWND hwndMain, int error, int32_t tableEntries);
