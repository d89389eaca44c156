// The yardstick of the refresh benchmark: the bare rtnetlink dump of the neighbour and
// the proxy tables, written here on its own so that no change to the back end can make
// its own reference slower.
#pragma once

namespace bare {

// One NETLINK_ROUTE socket, the IPv4 neighbour dump and then the proxy dump, read
// through a 32 KiB buffer with every message header checked (length, sequence, port,
// the end and the kernel's errors), nothing else. The number of RTM_NEWNEIGH messages,
// or a negative errno.
int DumpNeighbours();

} // namespace bare
