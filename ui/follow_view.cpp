// Following the kernel on the window thread: the follower's batches applied to the rows.
#include "ui/follow_view.h"

#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "model/entry_info_text.h"
#include "model/listed_rows.h"
#include "model/mac_memory.h"
#include "resources/ids.h"
#include "worker/follower.h"
#include "worker/refresh_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

constexpr int32_t NO_TIME = 0;
// How long a plan of the user's waits for the rows it names.
constexpr int32_t PLAN_SECONDS = 3;

int32_t NowSeconds() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<int32_t>(seconds.count());
}

bool followingOn = false;
unsigned ticks = 0;
// When the refresh's rows were read: their slots' own time until one is read again.
int32_t refreshReadAt = 0;
// The refresh's rows have yet to meet the memory of MACs (MacPass).
bool macPassPending = false;

// The row of each slot, and what the window knows of each slot beyond the snapshot.
// Times in seconds of the steady clock, which 32 bits hold for decades of uptime: a
// slot's state is kept for every row, so its size is the rows' (refresh_bench's resident
// figure at 10240 entries).
struct SlotState {
    EntryRecord* record = nullptr;
    int32_t readAt = NO_TIME; // when its used age was read
    int32_t newUntil = NO_TIME;
    int32_t changedUntil = NO_TIME;
    bool noted = false; // its tooltip says how its MAC changed, and how long ago
};
static_assert(sizeof(SlotState) == 24);
// From calloc, all zero (the state of a slot no row has shown): only the slots in use
// become resident (refresh_bench's resident figure at 10240 entries).
SlotState* Slots() {
    static SlotState* const slots =
        static_cast<SlotState*>(std::calloc(SNAPSHOT_SLOTS, sizeof(SlotState)));
    if (slots == nullptr) {
        throw std::bad_alloc();
    }
    return slots;
}
std::vector<int32_t>& FreeLiveSlots() {
    static std::vector<int32_t> free;
    return free;
}
MacMemory& Macs() {
    static MacMemory memory;
    return memory;
}

void FreeAllLiveSlots() {
    std::vector<int32_t>& free = FreeLiveSlots();
    free.clear();
    for (int32_t i = SNAPSHOT_SLOTS; i-- > LIVE_FIRST_SLOT;) {
        free.push_back(i);
    }
}

struct Plan {
    bool onArrival = false;
    bool onDelete = false;
    PlannedRow rows[2] = {};
    int count = 0;
    int32_t until = NO_TIME;
};
Plan plan;

bool Matches(const PlannedRow& row, const ArpTableEntry& entry) {
    return entry.ipAddress == row.address && (row.anyInterface || entry.interfaceKey == row.key);
}

MacBytes MacOf(const ArpTableEntry& entry) {
    MacBytes mac;
    std::memcpy(mac.data(), entry.macAddress, mac.size());
    return mac;
}

void MacText(char (&text)[MAC_TEXT_WIDTH], const MacBytes& mac) {
    std::snprintf(text, sizeof text, "%02x%02x-%02x%02x-%02x%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
}

// What slot i's age reads now.
uint32_t AgeNow(int32_t i, int32_t now) {
    const uint32_t age = arpSnapshot.usedAges[i];
    int64_t readAt = Slots()[static_cast<size_t>(i)].readAt;
    if (readAt == NO_TIME && i < LIVE_FIRST_SLOT) {
        readAt = refreshReadAt;
    }
    if (age == tcpip::ARP_AGE_UNKNOWN || readAt == NO_TIME || now <= readAt) {
        return age;
    }
    const uint64_t counted = uint64_t{age} + static_cast<uint64_t>(now - readAt);
    return static_cast<uint32_t>(std::min<uint64_t>(counted, tcpip::ARP_AGE_UNKNOWN - 1));
}

// Live slot i written anew from its entry, with the marks and note of the moment.
void RewriteLive(int32_t i, int32_t now) {
    SlotState& state = Slots()[static_cast<size_t>(i)];
    const ArpTableEntry entry = arpSnapshot.rawTable[i];
    const char* mark = "";
    if (state.changedUntil != NO_TIME && now < state.changedUntil) {
        mark = MAC_CHANGED_MARK;
    } else if (state.newUntil != NO_TIME && now < state.newUntil) {
        mark = NEW_MARK;
    }
    char note[LIVE_INFO_TEXT_WIDTH] = "";
    const MacHistory* history = Macs().Find(entry.ipAddress, entry.interfaceKey);
    state.noted =
        history != nullptr && history->changes > 0 && (entry.flags & tcpip::ATF_PUBL) == 0;
    if (state.noted) {
        char from[MAC_TEXT_WIDTH];
        char to[MAC_TEXT_WIDTH];
        MacText(from, history->previous);
        MacText(to, history->mac);
        const long long ago = std::max<int64_t>(0, now - history->changedAt);
        int n = std::snprintf(note, sizeof note, "MAC changed from %s to %s, %lld s ago", from, to,
                              ago);
        if (history->changes > 1 && n > 0 && static_cast<size_t>(n) < sizeof note) {
            std::snprintf(note + n, sizeof note - static_cast<size_t>(n), "; %u changes",
                          static_cast<unsigned>(history->changes));
        }
    }
    FormatLiveEntry(i, entry, arpSnapshot.usedAges[i], mark, note);
    if (arpSnapshot.usedAges[i] != tcpip::ARP_AGE_UNKNOWN) {
        StoreLastUsed(i, AgeNow(i, now));
    }
}

// What a row shows of an entry, its ages aside: when these are alike, only the age changed.
bool SameShown(const ArpTableEntry& a, const ArpTableEntry& b) {
    using tcpip::arp_entry_info;
    constexpr size_t STATE_END = offsetof(arp_entry_info, neighbourFlags) + 1;
    return a.ipAddress == b.ipAddress && a.interfaceKey == b.interfaceKey &&
           std::memcmp(a.macAddress, b.macAddress, sizeof a.macAddress) == 0 &&
           a.flags == b.flags && std::memcmp(a.reserved2, b.reserved2, STATE_END) == 0;
}

// One batch's work on the rows, sent to the container at its end.
struct Work {
    std::vector<RECORDCORE*> removed;
    std::vector<RECORDCORE*> changed;  // texts and sort keys
    std::vector<RECORDCORE*> retexted; // texts, their order the same
    int32_t select = NO_SELECTION;     // a slot the user's plan selects
    bool selectedGone = false;
};

void Remove(int32_t i, Work& work) {
    SlotState& state = Slots()[static_cast<size_t>(i)];
    const ArpTableEntry& entry = arpSnapshot.rawTable[i];
    if ((entry.flags & tcpip::ATF_PUBL) == 0) {
        Macs().Gone(entry.ipAddress, entry.interfaceKey);
    }
    if (plan.onDelete && plan.count == 2 && Matches(plan.rows[0], entry)) {
        const int32_t next = ListedSlotOf(plan.rows[1].address, plan.rows[1].key, false);
        work.select = next >= 0 ? next : ListedSlotOf(plan.rows[1].address, plan.rows[1].key, true);
        plan = Plan{};
    }
    if (i == selectedIndex) {
        work.selectedGone = true;
    }
    UnlistSlot(i);
    if (state.record != nullptr) {
        work.removed.push_back(&state.record->header);
    }
    state = SlotState{};
    if (i >= LIVE_FIRST_SLOT) {
        FreeLiveSlots().push_back(i);
    }
}

// Remembers the entry's MAC; true when it changed from the one remembered.
bool SeeMac(const ArpTableEntry& entry, int32_t now) {
    if (!HasDevicesAddress(entry)) {
        return false;
    }
    const MacHistory& history = Macs().Seen(entry.ipAddress, entry.interfaceKey, MacOf(entry), now);
    return history.changes > 0 && history.changedAt == now;
}

void CheckPlanArrival(int32_t i, Work& work) {
    if (!plan.onArrival) {
        return;
    }
    for (int k = 0; k < plan.count; ++k) {
        if (Matches(plan.rows[k], arpSnapshot.rawTable[i])) {
            work.select = i;
            if (k == 0) {
                plan = Plan{};
            }
            return;
        }
    }
}

// Slot i (listed, with a row) shows entry from now on: in a live slot of its own.
void Change(int32_t i, const FollowedEntry& e, int32_t now, Work& work) {
    SlotState& old = Slots()[static_cast<size_t>(i)];
    const bool macChanged = SeeMac(e.entry, now);
    int32_t live = i;
    if (i < LIVE_FIRST_SLOT) {
        if (FreeLiveSlots().empty()) {
            return; // cannot be: a live slot for every row there can be
        }
        live = FreeLiveSlots().back();
        FreeLiveSlots().pop_back();
        SlotState& moved = Slots()[static_cast<size_t>(live)];
        moved = SlotState{};
        moved.record = old.record;
        UnlistSlot(i);
        old = SlotState{};
        if (selectedIndex == i) {
            selectedIndex = live;
        }
    } else {
        UnlistSlot(i);
    }
    SlotState& state = Slots()[static_cast<size_t>(live)];
    arpSnapshot.rawTable[live] = e.entry;
    arpSnapshot.usedAges[live] = e.usedAge;
    state.readAt = now;
    if (macChanged) {
        state.changedUntil = now + MAC_MARK_SECONDS;
    }
    RewriteLive(live, now);
    ListSlot(live);
    if (state.record != nullptr) {
        PointEntryRecord(state.record, live);
        work.changed.push_back(&state.record->header);
    }
    CheckPlanArrival(live, work);
}

void Arrive(HWND hwnd, const FollowedEntry& e, bool marked, int32_t now, Work& work) {
    if (ListedCount() >= SNAPSHOT_ENTRIES || FreeLiveSlots().empty()) {
        return; // the list shows the first SNAPSHOT_ENTRIES, as a refresh does
    }
    const int32_t live = FreeLiveSlots().back();
    FreeLiveSlots().pop_back();
    SlotState& state = Slots()[static_cast<size_t>(live)];
    state = SlotState{};
    const bool macChanged = SeeMac(e.entry, now);
    arpSnapshot.rawTable[live] = e.entry;
    arpSnapshot.usedAges[live] = e.usedAge;
    state.readAt = now;
    state.newUntil = marked ? now + NEW_MARK_SECONDS : NO_TIME;
    state.changedUntil = macChanged ? now + MAC_MARK_SECONDS : NO_TIME;
    RewriteLive(live, now);
    ListSlot(live);
    state.record = InsertEntryRecordNow(hwnd, live);
    CheckPlanArrival(live, work);
}

void Finish(HWND hwnd, Work& work) {
    RemoveEntryRecords(hwnd, work.removed.data(), static_cast<USHORT>(work.removed.size()));
    InvalidateEntryRecords(hwnd, work.changed.data(), static_cast<USHORT>(work.changed.size()),
                           CMA_TEXTCHANGED | CMA_REPOSITION);
    InvalidateEntryRecords(hwnd, work.retexted.data(), static_cast<USHORT>(work.retexted.size()),
                           CMA_TEXTCHANGED);
    if (work.select >= 0 && SlotListed(work.select)) {
        EntryRecord* record = Slots()[static_cast<size_t>(work.select)].record;
        if (record != nullptr) {
            selectedIndex = work.select;
            SelectEntryRecord(hwnd, record);
            return;
        }
    }
    if (work.selectedGone && !SlotListed(selectedIndex)) {
        selectedIndex = NO_SELECTION;
    }
}

// The refresh's rows meet the memory of MACs: a MAC that changed since it was last seen
// is marked, and the rows whose MAC changed this run keep the tooltip that says so, in
// a slot of their own.
void MacPass(HWND hwnd) {
    if (!macPassPending) {
        return;
    }
    macPassPending = false;
    const int32_t now = NowSeconds();
    Macs().AllGone();
    std::vector<int32_t> noted;
    for (int32_t i = 0; i < SNAPSHOT_SLOTS; ++i) {
        if (!SlotListed(i)) {
            continue;
        }
        const ArpTableEntry& entry = arpSnapshot.rawTable[i];
        SeeMac(entry, now);
        const MacHistory* history = Macs().Find(entry.ipAddress, entry.interfaceKey);
        if (i < LIVE_FIRST_SLOT && HasDevicesAddress(entry) && history != nullptr &&
            history->changes > 0) {
            noted.push_back(i);
        }
    }
    Work work;
    for (int32_t i : noted) {
        if (Slots()[static_cast<size_t>(i)].record == nullptr) {
            continue;
        }
        const ArpTableEntry entry = arpSnapshot.rawTable[i];
        Change(i, {entry, arpSnapshot.usedAges[i], false}, now, work);
        const int32_t live = ListedSlotOf(entry);
        const MacHistory* history = Macs().Find(entry.ipAddress, entry.interfaceKey);
        if (live >= LIVE_FIRST_SLOT && history != nullptr &&
            history->changedAt + MAC_MARK_SECONDS > now) {
            Slots()[static_cast<size_t>(live)].changedUntil = history->changedAt + MAC_MARK_SECONDS;
            RewriteLive(live, now);
        }
    }
    Finish(hwnd, work);
}

void ApplyBatch(HWND hwnd, FollowBatch& batch) {
    MacPass(hwnd);
    const int32_t now = NowSeconds();
    if (plan.until != NO_TIME && now > plan.until) {
        plan = Plan{};
    }
    Work work;
    if (batch.wholeTable || batch.allProxies) {
        std::unordered_set<EntryId, EntryIdHash> read;
        read.reserve(batch.entries.size());
        for (const FollowedEntry& e : batch.entries) {
            if (!e.gone) {
                read.insert(IdOfEntry(e.entry));
            }
        }
        for (int32_t i = 0; i < SNAPSHOT_SLOTS; ++i) {
            if (!SlotListed(i)) {
                continue;
            }
            const ArpTableEntry& entry = arpSnapshot.rawTable[i];
            const bool inScope = batch.wholeTable || (entry.flags & tcpip::ATF_PUBL) != 0;
            if (inScope && read.count(IdOfEntry(entry)) == 0) {
                Remove(i, work);
            }
        }
    }
    for (const FollowedEntry& e : batch.entries) {
        const int32_t i = ListedSlotOf(e.entry);
        if (e.gone) {
            if (i >= 0) {
                Remove(i, work);
            }
            continue;
        }
        if (i < 0) {
            Arrive(hwnd, e, !batch.wholeTable, now, work);
            continue;
        }
        if (SameShown(arpSnapshot.rawTable[i], e.entry)) {
            // Only its age: counted on locally it mostly reads as the kernel's already;
            // a younger one (the entry was used) may move it in a list sorted by age.
            const uint32_t shown = AgeNow(i, now);
            arpSnapshot.usedAges[i] = e.usedAge;
            Slots()[static_cast<size_t>(i)].readAt = now;
            EntryRecord* record = Slots()[static_cast<size_t>(i)].record;
            if (e.usedAge != shown && e.usedAge != tcpip::ARP_AGE_UNKNOWN) {
                StoreLastUsed(i, e.usedAge);
                if (record != nullptr) {
                    (e.usedAge < shown ? work.changed : work.retexted).push_back(&record->header);
                }
            }
            continue;
        }
        Change(i, e, now, work);
    }
    Finish(hwnd, work);
    if (batch.wholeTable) {
        ShowDetailsViewTitle(hwnd, batch.tableError, batch.tableEntries);
    }
}

// Which slots are in view this tick, cleared again after it.
std::vector<uint8_t>& InViewFlags() {
    static std::vector<uint8_t> flags(SNAPSHOT_SLOTS, 0);
    return flags;
}

// The slot a record shows, or -1.
int32_t SlotOfRecord(const RECORDCORE* record) {
    const int32_t i = EntryIndexOfRecord(record);
    return i >= 0 && i < SNAPSHOT_SLOTS ? i : -1;
}

// The records in view, in the order shown.
std::vector<RECORDCORE*> RecordsInView(HWND hwnd) {
    std::vector<RECORDCORE*> records;
    RECTL viewport{};
    const HWND list = WinWindowFromID(hwnd, IDC_CONTAINER);
    WinSendMsg(list, CM_QUERYVIEWPORTRECT, MPFROMP(&viewport), MPFROM2SHORT(CMA_WINDOW, FALSE));
    QUERYRECFROMRECT query{};
    query.cb = sizeof query;
    query.rect = viewport;
    query.fsSearch = CMA_PARTIAL | CMA_ITEMORDER;
    MPARAM after = MPFROMP(CmaRecordOrder(CMA_FIRST));
    for (;;) {
        auto* record = static_cast<RECORDCORE*>(
            PVOIDFROMMR(WinSendMsg(list, CM_QUERYRECORDFROMRECT, after, MPFROMP(&query))));
        if (record == nullptr) {
            break;
        }
        records.push_back(record);
        after = MPFROMP(record);
    }
    return records;
}

} // namespace

bool FollowingOn() {
    return followingOn;
}

void SetFollowing(HWND hwndMain, bool on, bool beforeFirstRefresh) {
    if (on == followingOn) {
        return;
    }
    if (!on) {
        StopFollowing();
        WinStopTimer(NULLHANDLE, hwndMain, FOLLOW_TIMER);
        followingOn = false;
        // The list stays as it is; from now on it changes only with a refresh, as before.
        return;
    }
    if (!StartFollowing(hwndMain, !beforeFirstRefresh)) {
        return; // the stack gives no watch: the window stays as it was
    }
    followingOn = true;
    plan = Plan{};
    ticks = 0;
    if (!rowsFollowed && !RefreshPending()) {
        // The rows the last refresh brought are the list to follow from (a refresh under
        // way makes it when it ends).
        FreeAllLiveSlots();
        const int32_t count = beforeFirstRefresh ? 0 : entryCount.load(std::memory_order_acquire);
        rowsFollowed = true;
        ListRefreshSlots(count);
        for (int32_t i = 0; i < count; ++i) {
            EntryRecord* record = Slots()[static_cast<size_t>(i)].record;
            Slots()[static_cast<size_t>(i)] = SlotState{};
            Slots()[static_cast<size_t>(i)].record = record;
        }
        refreshReadAt = NowSeconds();
        macPassPending = count > 0;
    }
    WinStartTimer(NULLHANDLE, hwndMain, FOLLOW_TIMER, FOLLOW_TICK_MS);
}

void FollowRecordShown(int32_t index, EntryRecord* record) {
    // Kept without following too: following turned on later starts from these rows.
    if (index >= 0 && index < SNAPSHOT_ENTRIES) {
        Slots()[static_cast<size_t>(index)] = SlotState{};
        Slots()[static_cast<size_t>(index)].record = record;
    }
}

void FollowRefreshStarted() {
    if (!rowsFollowed) {
        return;
    }
    // Every row goes with the refresh's remove-all, live ones too; until it ends, the
    // refresh's rows are the list, as without following. A slot's state is made anew
    // as its row comes, or as a live slot is taken.
    UnlistAll();
    FreeAllLiveSlots();
    rowsFollowed = false;
}

void FollowRefreshDone() {
    if (!followingOn) {
        rowsFollowed = false;
        return;
    }
    if (RefreshPending()) {
        return; // another has begun: its end makes the list
    }
    if (!rowsFollowed) {
        FreeAllLiveSlots();
    }
    rowsFollowed = true;
    // Their index and their MACs' memory are made once the list is painted, at the first
    // change or tick (refresh_bench's painted list: most of a millisecond at 10240).
    ListRefreshSlots(entryCount.load(std::memory_order_acquire));
    refreshReadAt = NowSeconds();
    macPassPending = true;
}

void ApplyFollowedChanges(HWND hwndMain) {
    if (!followingOn || RefreshPending()) {
        return; // the refresh's end takes them
    }
    FollowBatch batch;
    if (TakeFollowedChanges(batch)) {
        ApplyBatch(hwndMain, batch);
    }
}

void FollowTick(HWND hwndMain) {
    if (!followingOn || RefreshPending()) {
        return;
    }
    const bool showing = WinIsWindowShowing(hwndMain) != FALSE;
    if (!showing) {
        FollowerTick(false, {}, false, false);
        return;
    }
    MacPass(hwndMain);
    const int32_t now = NowSeconds();
    // The rows in view: read again alone, and the only ones whose note of a changed MAC
    // ("12 s ago") is written anew, since a tooltip shows over a row in view.
    std::vector<RECORDCORE*> inView = RecordsInView(hwndMain);
    std::vector<EntryId> ids;
    std::vector<uint8_t>& seen = InViewFlags();
    ids.reserve(inView.size());
    for (RECORDCORE* record : inView) {
        const int32_t i = SlotOfRecord(record);
        if (SlotListed(i)) {
            ids.push_back(IdOfEntry(arpSnapshot.rawTable[i]));
            seen[static_cast<size_t>(i)] = 1;
        }
    }
    std::vector<RECORDCORE*> marksEnded;
    for (int32_t i = 0; i < SNAPSHOT_SLOTS; ++i) {
        if (!SlotListed(i)) {
            continue;
        }
        SlotState& state = Slots()[static_cast<size_t>(i)];
        const bool markEnds = (state.newUntil != NO_TIME && now >= state.newUntil) ||
                              (state.changedUntil != NO_TIME && now >= state.changedUntil);
        const bool inSight = seen[static_cast<size_t>(i)] != 0;
        if (i >= LIVE_FIRST_SLOT && (markEnds || (state.noted && inSight))) {
            if (now >= state.newUntil) {
                state.newUntil = NO_TIME;
            }
            if (now >= state.changedUntil) {
                state.changedUntil = NO_TIME;
            }
            RewriteLive(i, now);
            if (markEnds && !inSight && state.record != nullptr) {
                marksEnded.push_back(&state.record->header);
            }
        } else if (arpSnapshot.usedAges[i] != tcpip::ARP_AGE_UNKNOWN) {
            StoreLastUsed(i, AgeNow(i, now));
        }
    }
    for (RECORDCORE* record : inView) {
        const int32_t i = SlotOfRecord(record);
        if (i >= 0 && i < SNAPSHOT_SLOTS) {
            seen[static_cast<size_t>(i)] = 0;
        }
    }
    InvalidateEntryRecords(hwndMain, marksEnded.data(), static_cast<USHORT>(marksEnded.size()),
                           CMA_TEXTCHANGED);
    InvalidateEntryRecords(hwndMain, inView.data(), static_cast<USHORT>(inView.size()),
                           CMA_TEXTCHANGED);
    ++ticks;
    FollowerTick(true, ids, ticks % PROXY_READ_TICKS == 0, ticks % WHOLE_READ_TICKS == 0);
}

void PlanSelectionOnArrival(const PlannedRow* rows, int count) {
    plan = Plan{};
    plan.onArrival = true;
    plan.count = std::min(count, 2);
    std::copy_n(rows, plan.count, plan.rows);
    plan.until = NowSeconds() + PLAN_SECONDS;
}

void DropSelectionPlan() {
    plan = Plan{};
}

void PlanSelectionOnDelete(const PlannedRow& deleted, const PlannedRow& next) {
    plan = Plan{};
    plan.onDelete = true;
    plan.rows[0] = deleted;
    plan.rows[1] = next;
    plan.count = 2;
    plan.until = NowSeconds() + PLAN_SECONDS;
}

void FollowAfterOwnChange(const PlannedRow* rows, int count) {
    std::vector<EntryId> ids;
    for (int k = 0; k < count; ++k) {
        if (!rows[k].anyInterface) {
            ids.push_back({rows[k].address, rows[k].key, false});
        }
    }
    FollowerReadAgain(ids);
}

uint32_t RememberedMacs() {
    return Macs().Size();
}
