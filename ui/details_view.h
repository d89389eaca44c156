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
};

void InitDetailsView(HWND hwndMain);
void InsertEntryRecord(HWND hwndMain, int32_t index);
// Shows in the view's title that the table could not be read (0: the plain title).
void ShowDetailsViewError(HWND hwndMain, int error);
