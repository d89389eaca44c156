// The main window's side of following the kernel: the follower's changes applied to the
// rows on the window thread, between messages and never during a refresh; ages counted
// on; the marks of new entries and of changed MACs. Nothing here disables a control,
// takes the selection, the cursor or the scroll position, or closes anything open.
#pragma once

#include "platform/pm/pm.h"
#include "ui/details_view.h"

#include <cstdint>

// Seconds the marks stay on a row: a new entry's, and a changed MAC's at the least (its
// tooltip says what changed for the rest of the run).
inline constexpr int32_t NEW_MARK_SECONDS = 5;
inline constexpr int32_t MAC_MARK_SECONDS = 60;
// The row marks, after the MAC address: the tooltip says what they mean.
inline constexpr char NEW_MARK[] = "+";
inline constexpr char MAC_CHANGED_MARK[] = "!";
// The main window's timer: ages counted on, rows in view read again, marks ended.
inline constexpr ULONG FOLLOW_TIMER = 1;
inline constexpr ULONG FOLLOW_TICK_MS = 1000;
// Proxy entries, which the stack never announces, are read again every few ticks.
inline constexpr unsigned PROXY_READ_TICKS = 2;
// The whole table, now and then: the kernel announces no entry made incomplete or failed
// (one waiting for its first answer), which only a read finds.
inline constexpr unsigned WHOLE_READ_TICKS = 30;

// Whether following is on (the "Follow changes" item); Window thread.
bool FollowingOn();
// Turns following on or off. On after the first refresh reads the whole table again,
// applied as changes; at start (beforeFirstRefresh) the first refresh is the base.
void SetFollowing(HWND hwndMain, bool on, bool beforeFirstRefresh);

// The refresh's rows: each as it arrives, all gone as one starts, and its end.
void FollowRecordShown(int32_t index, EntryRecord* record);
void FollowRefreshStarted();
// Before the selection is settled: the refresh's rows become the list to follow. The
// changes that came meanwhile are applied after it (ApplyFollowedChanges).
void FollowRefreshDone();
// WM_TABLE_CHANGED: what the follower has, applied.
void ApplyFollowedChanges(HWND hwndMain);
// WM_TIMER of FOLLOW_TIMER.
void FollowTick(HWND hwndMain);

// After the user's own change while following: the entry to select when it comes (a
// Change: the new address, on key unless anyInterface), or, when the deleted entry's row
// goes, the one to select in its place.
struct PlannedRow {
    uint32_t address;
    uint32_t key;
    bool anyInterface;
};
void PlanSelectionOnArrival(const PlannedRow* rows, int count);
void PlanSelectionOnDelete(const PlannedRow& deleted, const PlannedRow& next);
// The change planned for was not made (cancelled or refused): nothing is selected for it.
void DropSelectionPlan();
// The entries a change of the user's touched are read again at once.
void FollowAfterOwnChange(const PlannedRow* rows, int count);

// The history of MACs: how many addresses are remembered (for the test of its bound).
uint32_t RememberedMacs();
