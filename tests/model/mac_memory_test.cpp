// The memory of each neighbour's last MAC: a change is counted once per flip, whether
// the entry stayed or was away meanwhile; when full, the address gone longest is
// forgotten first, one still in the table only when no gone one is left.
#include "model/mac_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t KEY = 7;

MacBytes Mac(uint8_t last) {
    return {0x02, 0, 0, 0, 0, last};
}

uint32_t Address(uint32_t host) {
    return 0x0a000000u + host; // 10.0.0.host, as the memory never reads it
}

// ---- What one address's history says ----

TEST(MacMemory, CountsEachFlipWithItsPreviousMacAndTime) {
    struct Seen {
        uint8_t mac;
        bool goneBefore; // the entry left the table before this sighting
        uint32_t changes;
        uint8_t previous; // 0: none yet
        int64_t changedAt;
    };
    struct Case {
        const char* name;
        std::vector<Seen> steps; // seen at second 100, 101, ...
    };
    const Case cases[] = {
        {"first sighting", {{1, false, 0, 0, 0}}},
        {"the same MAC again", {{1, false, 0, 0, 0}, {1, false, 0, 0, 0}, {1, false, 0, 0, 0}}},
        {"one change", {{1, false, 0, 0, 0}, {2, false, 1, 1, 101}, {2, false, 1, 1, 101}}},
        {"a flip and back",
         {{1, false, 0, 0, 0},
          {2, false, 1, 1, 101},
          {1, false, 2, 2, 102},
          {2, false, 3, 1, 103}}},
        {"changed while away", {{1, false, 0, 0, 0}, {2, true, 1, 1, 101}}},
        {"back with the same MAC", {{1, false, 0, 0, 0}, {1, true, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacMemory memory(16);
        int64_t now = 100;
        for (const Seen& step : c.steps) {
            SCOPED_TRACE(now);
            if (step.goneBefore) {
                memory.Gone(Address(1), KEY);
            }
            const MacHistory& history = memory.Seen(Address(1), KEY, Mac(step.mac), now);
            EXPECT_EQ(history.mac, Mac(step.mac));
            EXPECT_EQ(history.changes, step.changes);
            if (step.changes > 0) {
                EXPECT_EQ(history.previous, Mac(step.previous));
                EXPECT_EQ(history.changedAt, step.changedAt);
            }
            const MacHistory* found = memory.Find(Address(1), KEY);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->changes, step.changes);
            ++now;
        }
        EXPECT_EQ(memory.Size(), 1u);
    }
}

// One address on two interfaces is two neighbours.
TEST(MacMemory, KeepsEachInterfaceApart) {
    MacMemory memory(16);
    memory.Seen(Address(1), 1, Mac(1), 10);
    memory.Seen(Address(1), 2, Mac(9), 10);
    EXPECT_EQ(memory.Seen(Address(1), 1, Mac(1), 11).changes, 0u);
    EXPECT_EQ(memory.Seen(Address(1), 2, Mac(9), 11).changes, 0u);
    EXPECT_EQ(memory.Size(), 2u);
    EXPECT_EQ(memory.Find(Address(1), 3), nullptr);
}

// ---- What a full memory forgets ----

TEST(MacMemory, ForgetsTheOldestGoneFirstAndKeepsThosePresent) {
    struct Case {
        const char* name;
        std::vector<uint32_t> goneInOrder; // of hosts 1..4, all seen first
        std::vector<uint32_t> comeBack;    // seen again after going
        bool allGone;                      // AllGone after the goes, before comeBack
        std::vector<uint32_t> forgotten;   // once hosts 5 and 6 are seen
    };
    const Case cases[] = {
        {"two gone, in order", {3, 1}, {}, false, {3, 1}},
        {"one gone, one present forgotten", {2}, {}, false, {2}},
        {"gone, then back: not among the gone", {2, 4, 1}, {2}, false, {4, 1}},
        {"all gone at a whole read, two seen again", {}, {1, 3}, true, {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacMemory memory(4);
        for (uint32_t host = 1; host <= 4; ++host) {
            memory.Seen(Address(host), KEY, Mac(static_cast<uint8_t>(host)), 1);
        }
        for (uint32_t host : c.goneInOrder) {
            memory.Gone(Address(host), KEY);
        }
        if (c.allGone) {
            memory.AllGone();
        }
        for (uint32_t host : c.comeBack) {
            memory.Seen(Address(host), KEY, Mac(static_cast<uint8_t>(host)), 2);
        }
        memory.Seen(Address(5), KEY, Mac(5), 3);
        memory.Seen(Address(6), KEY, Mac(6), 3);
        EXPECT_EQ(memory.Size(), 4u);
        ASSERT_NE(memory.Find(Address(5), KEY), nullptr);
        ASSERT_NE(memory.Find(Address(6), KEY), nullptr);
        for (uint32_t host = 1; host <= 4; ++host) {
            const bool forgotten =
                std::find(c.forgotten.begin(), c.forgotten.end(), host) != c.forgotten.end();
            if (c.forgotten.size() < 2 && !forgotten) {
                continue; // a present one was given up: which one is the memory's choice
            }
            EXPECT_EQ(memory.Find(Address(host), KEY) == nullptr, forgotten) << "host " << host;
        }
        if (c.forgotten.size() < 2) {
            // The one gone went; of the three present, exactly one made room.
            int present = 0;
            for (uint32_t host = 1; host <= 4; ++host) {
                present += memory.Find(Address(host), KEY) != nullptr;
            }
            EXPECT_EQ(present, 2);
        }
    }
}

// A forgotten address that comes back starts over: no change is counted against a MAC
// the memory no longer has.
TEST(MacMemory, AForgottenAddressStartsOver) {
    MacMemory memory(2);
    memory.Seen(Address(1), KEY, Mac(1), 1);
    memory.Gone(Address(1), KEY);
    memory.Seen(Address(2), KEY, Mac(2), 1);
    memory.Seen(Address(3), KEY, Mac(3), 1);
    ASSERT_EQ(memory.Find(Address(1), KEY), nullptr);
    const MacHistory& back = memory.Seen(Address(1), KEY, Mac(9), 2);
    EXPECT_EQ(back.changes, 0u);
    EXPECT_EQ(back.mac, Mac(9));
}

// Churn far past the capacity never grows the memory, and the entries present at the
// end are all remembered with their counts.
TEST(MacMemory, StaysWithinItsCapacityUnderChurn) {
    constexpr uint32_t CAPACITY = 64;
    MacMemory memory(CAPACITY);
    EXPECT_EQ(memory.Capacity(), CAPACITY);
    std::vector<uint32_t> present;
    for (uint32_t host = 1; host <= 5000; ++host) {
        memory.Seen(Address(host), KEY, Mac(1), host);
        present.push_back(host);
        if (present.size() > CAPACITY / 2) {
            memory.Gone(Address(present.front()), KEY);
            present.erase(present.begin());
        }
        ASSERT_LE(memory.Size(), CAPACITY);
    }
    for (uint32_t host : present) {
        const MacHistory& history = memory.Seen(Address(host), KEY, Mac(2), 6000);
        EXPECT_EQ(history.changes, 1u) << "host " << host << " was forgotten while present";
    }
}

} // namespace
