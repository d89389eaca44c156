// The order a container's rows stand in: the table's own (the order the records came
// in), or by the texts of one column, up or down, numbers and dotted IPv4 addresses by
// their value. The model keeps its records in that order, so every row, message and
// notification sees one order; each record's header holds its place in the table's
// order, from which that order comes back.
#pragma once

#include "platform/pm/container_pool.h"
#include "platform/pm/pm.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace pmint {

class CnrSort {
  public:
    enum class Direction { None, Up, Down };

    bool Sorted() const { return direction_ != Direction::None; }
    int Column() const { return Sorted() ? column_ : -1; }
    Direction Way() const { return direction_; }
    // A click on the heading of column: up, then down, then the table's order again; a
    // click on another column starts that one up.
    void Click(int column);

    // The list is emptied: the next record is the table's first again.
    void Restart();
    // A record joins the list, after all that are in it; while sorted, what it shows in
    // column is read now, while its texts are fresh and the window has time.
    void Arrive(RECORDCORE* record, const FIELDINFO* column);
    // The records, in the order they stand now, become the table's order.
    void Renumber(const std::vector<RECORDCORE*>& records);
    // Puts the first count records in the order chosen.
    void Arrange(std::vector<RECORDCORE*>& records, size_t count, const FIELDINFO* column);
    // Of the first count records, those in moving go to their places among the others,
    // which keep their order.
    void Reposition(std::vector<RECORDCORE*>& records, size_t count,
                    const std::unordered_set<RECORDCORE*>& moving, const FIELDINFO* column);
    // Records [0, first) are in order, [first, end) have just arrived: all in order.
    void Place(std::vector<RECORDCORE*>& records, size_t first, const FIELDINFO* column);

  private:
    // One record and what it sorts by, rising: numbers first, by value; then texts, by
    // their first 15 bytes (hi's top bit set, then bytes 0-6; lo bytes 7-14), every bit
    // flipped when falling; among equals the table's order.
    struct Item {
        uint64_t hi;
        uint64_t lo;
        uint32_t sequence;
        RECORDCORE* record;
    };
    Item ItemOf(RECORDCORE* record, const FIELDINFO* column) const;
    static bool Before(const Item& a, const Item& b) {
        return a.hi != b.hi ? a.hi < b.hi : a.lo != b.lo ? a.lo < b.lo : a.sequence < b.sequence;
    }
    // Items for records [from, to), taken anew.
    void TakeItems(const std::vector<RECORDCORE*>& records, size_t from, size_t to,
                   const FIELDINFO* column, std::vector<Item>& out) const;

    int column_ = -1;
    Direction direction_ = Direction::None;
    uint32_t next_ = 0;
    // While sorted: the records in the list's order, and those come since, in theirs.
    std::vector<Item> placed_;
    std::vector<Item> arrived_;
    std::vector<Item> scratch_; // room for merging
};

class CnrModel;
class CnrView;
// The view's headings sort the model's rows, a click at a time (see CnrSort::Click).
void AttachSorting(CnrView& view, CnrModel& model);

} // namespace pmint
