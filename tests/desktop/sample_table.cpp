// Linked into a program or test on the simulated stack: before main runs, fills the
// table with a sample of what a small network shows (complete, permanent and proxy
// entries on two subnets, entries seen long ago), so that windows show real rows.
#include "platform/tcpip/sim/stack_sim.h"

#include <vector>

namespace {

using tcpip::ATF_COM;
using tcpip::ATF_PERM;
using tcpip::ATF_PUBL;

struct Setup {
    Setup() {
        const std::vector<simstack::Entry> entries = {
            simstack::MakeEntry("192.0.2.10", "02:00:5e:00:02:0a", ATF_COM | ATF_PERM, 0),
            simstack::MakeEntry("192.0.2.11", "02:00:5e:00:02:0b", ATF_COM, 3),
            simstack::MakeEntry("192.0.2.12", "02:00:5e:00:02:0c", ATF_COM, 41),
            simstack::MakeEntry("192.0.2.13", "02:00:5e:00:02:0d", 0, 0),
            simstack::MakeEntry("192.0.2.20", "00:00:00:00:00:00", ATF_PUBL | ATF_PERM, 0),
            simstack::MakeEntry("198.51.100.10", "02:00:5e:00:64:0a", ATF_COM | ATF_PERM, 0),
            simstack::MakeEntry("198.51.100.11", "02:00:5e:00:64:0b", ATF_COM, 7),
            simstack::MakeEntry("198.51.100.12", "02:00:5e:00:64:0c", ATF_COM, 255),
            simstack::MakeEntry("203.0.113.7", "02:00:5e:00:71:07", ATF_COM | ATF_PERM, 12),
        };
        simstack::SetTable(entries);
    }
};

const Setup setup;

} // namespace
