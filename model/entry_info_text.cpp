// The tooltip text of an entry, from its dump bytes 16-43 and its maker.
#include "model/entry_info_text.h"

#include "platform/tcpip/tcpip.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace {

static_assert(offsetof(ArpTableEntry, reserved2) == tcpip::ARP_ENTRY_INFO_OFFSET);
static_assert(sizeof(ArpTableEntry::reserved2) == sizeof(tcpip::arp_entry_info));

// Code page 866's middle dot between the parts.
constexpr std::string_view SEPARATOR = " \xFA ";
constexpr std::string_view ELLIPSIS = "...";

struct StateName {
    uint16_t state;
    std::string_view name;
};
constexpr StateName STATE_NAMES[] = {
    {tcpip::ARP_STATE_INCOMPLETE, "incomplete"}, {tcpip::ARP_STATE_REACHABLE, "reachable"},
    {tcpip::ARP_STATE_STALE, "stale"},           {tcpip::ARP_STATE_DELAY, "delay"},
    {tcpip::ARP_STATE_PROBE, "probe"},           {tcpip::ARP_STATE_FAILED, "failed"},
    {tcpip::ARP_STATE_NOARP, "no-ARP"},          {tcpip::ARP_STATE_PERMANENT, "permanent"},
};

// An age in seconds below two minutes, in minutes below two hours, in hours below two
// days, else in days; always rounded down.
struct AgeUnit {
    uint32_t below; // seconds
    uint32_t seconds;
    std::string_view name;
};
constexpr AgeUnit AGE_UNITS[] = {
    {120, 1, " s ago"},
    {120 * 60, 60, " min ago"},
    {48 * 3600, 3600, " h ago"},
    {0xFFFFFFFF, 86400, " d ago"},
};

// Appends what fits of each text, leaving room for the terminator.
class Line {
  public:
    Line(char* out, size_t size) : out_(out), room_(size - 1) {}

    void Add(std::string_view text) {
        size_t n = std::min(text.size(), room_ - length_);
        std::memcpy(out_ + length_, text.data(), n);
        length_ += n;
        cut_ = cut_ || n < text.size();
    }
    void AddNumber(uint32_t value, int base = 10) {
        char digits[16];
        char* end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
        Add({digits, static_cast<size_t>(end - digits)});
    }
    // Starts the next part: the separator before any but the first.
    void Part() {
        if (length_ > 0) {
            Add(SEPARATOR);
        }
    }
    // A text cut short says so.
    size_t Finish() {
        if (cut_ && length_ >= ELLIPSIS.size()) {
            std::memcpy(out_ + length_ - ELLIPSIS.size(), ELLIPSIS.data(), ELLIPSIS.size());
        }
        out_[length_] = 0;
        return length_;
    }

  private:
    char* out_;
    size_t room_;
    size_t length_ = 0;
    bool cut_ = false;
};

// Writes what fits of text into the zero-padded part.
void SetPart(char (&part)[ENTRY_PART_TEXT_SIZE], std::string_view text) {
    std::memcpy(part, text.data(), std::min(text.size(), sizeof part - 1));
}

void InterfacePart(char (&part)[ENTRY_PART_TEXT_SIZE], const tcpip::arp_entry_info& info,
                   bool proxy) {
    size_t length = strnlen(info.interfaceName, sizeof info.interfaceName);
    if (length == 0) {
        // A proxy entry that the stack says is one and names no interface for answers
        // on every interface.
        if (proxy && (info.neighbourFlags & tcpip::ARP_NEIGH_PROXY) != 0) {
            SetPart(part, "every interface");
        }
        return;
    }
    static_assert(sizeof part > sizeof info.interfaceName, "a name of 16 bytes and a zero");
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(info.interfaceName[i]);
        part[i] = c >= 0x20 && c < 0x7F ? info.interfaceName[i] : '?';
    }
}

void StatePart(char (&part)[ENTRY_PART_TEXT_SIZE], uint16_t state) {
    for (const StateName& s : STATE_NAMES) {
        if (s.state == state) {
            SetPart(part, s.name);
            return;
        }
    }
    constexpr std::string_view PREFIX = "state 0x";
    std::memcpy(part, PREFIX.data(), PREFIX.size());
    std::to_chars(part + PREFIX.size(), part + sizeof part - 1, state, 16);
}
static_assert(sizeof "state 0xffff" <= ENTRY_PART_TEXT_SIZE);

void AddAge(Line& line, std::string_view what, uint32_t seconds) {
    for (const AgeUnit& unit : AGE_UNITS) {
        if (seconds < unit.below) {
            line.Add(what);
            line.AddNumber(seconds / unit.seconds);
            line.Add(unit.name);
            return;
        }
    }
}

// Only a completed entry that is no proxy entry holds the address of a device of its own.
bool HasDevicesAddress(const ArpTableEntry& entry) {
    return (entry.flags & tcpip::ATF_COM) != 0 && (entry.flags & tcpip::ATF_PUBL) == 0;
}

} // namespace

Maker MakerOfEntry(const OuiRegistry& registry, const ArpTableEntry& entry) {
    if (!HasDevicesAddress(entry)) {
        return {MakerKind::UNKNOWN, nullptr};
    }
    return registry.Find(entry.macAddress);
}

Maker MakerCache::Find(const uint8_t* mac) {
    constexpr uint8_t GROUP_OR_LOCAL_BITS = 0x03;
    if ((mac[0] & GROUP_OR_LOCAL_BITS) != 0) {
        return registry_.Find(mac); // no look-up: the first byte says it all
    }
    const uint32_t prefix = uint32_t{mac[0]} << 16 | uint32_t{mac[1]} << 8 | mac[2];
    constexpr uint32_t FIBONACCI = 2654435769u; // spreads prefixes that differ in one byte
    Slot& slot = slots_[(prefix * FIBONACCI) >> 24];
    static_assert(SLOTS == 256, "the slot is the hash's top byte");
    if (slot.key != prefix + 1) {
        slot = {prefix + 1, registry_.IsSubdivided(mac), registry_.Find(mac)};
    } else if (slot.subdivided) {
        return registry_.Find(mac);
    }
    return slot.maker;
}

Maker MakerOfEntry(MakerCache& makers, const ArpTableEntry& entry) {
    if (!HasDevicesAddress(entry)) {
        return {MakerKind::UNKNOWN, nullptr};
    }
    return makers.Find(entry.macAddress);
}

void FormatEntryParts(const ArpTableEntry& entry, const Maker& maker, EntryParts& parts) {
    parts = {};
    tcpip::arp_entry_info info;
    std::memcpy(&info, entry.reserved2, sizeof info);
    bool proxy = (entry.flags & tcpip::ATF_PUBL) != 0;
    InterfacePart(parts.interfaceName, info, proxy);
    if (proxy) {
        SetPart(parts.state, "proxy");
    } else if (info.state != 0) {
        StatePart(parts.state, info.state);
    }
    if (maker.kind == MakerKind::NAMED && maker.name != nullptr) {
        parts.maker = maker.name;
    } else if (maker.kind == MakerKind::LOCAL) {
        parts.maker = "locally administered";
    } else {
        parts.maker = "";
    }
}

size_t JoinEntryInfo(const ArpTableEntry& entry, const EntryParts& parts, char* out, size_t size) {
    if (size == 0) {
        return 0;
    }
    Line line(out, size);
    if (parts.interfaceName[0] != 0) {
        line.Add("on ");
        line.Add({parts.interfaceName, strnlen(parts.interfaceName, sizeof parts.interfaceName)});
    }
    if (parts.state[0] != 0) {
        line.Part();
        line.Add({parts.state, strnlen(parts.state, sizeof parts.state)});
        tcpip::arp_entry_info info;
        std::memcpy(&info, entry.reserved2, sizeof info);
        if ((entry.flags & tcpip::ATF_PUBL) == 0 && info.confirmedAge != tcpip::ARP_AGE_UNKNOWN) {
            line.Part();
            AddAge(line, "confirmed ", info.confirmedAge);
        }
    }
    if (parts.maker != nullptr && parts.maker[0] != 0) {
        line.Part();
        line.Add(parts.maker);
    }
    return line.Finish();
}

size_t FormatEntryInfo(const ArpTableEntry& entry, const Maker& maker, char* out, size_t size) {
    EntryParts parts;
    FormatEntryParts(entry, maker, parts);
    return JoinEntryInfo(entry, parts, out, size);
}
