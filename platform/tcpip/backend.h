// What a socket-library back end shares with the common part (common.cpp).
#pragma once

#include "platform/tcpip/tcpip.h"

#include <cstdint>

namespace tcpip::backend {

// Records error as the calling thread's sock_errno() (and errno); returns -1.
int Fail(int error);

// The progress of one ARP_TABLE_QUERY, for its reader (arp_table_watch); does nothing
// without one. Made where the query's call starts, so that every way out of it ends it.
class TableProgress {
  public:
    // Takes the calling thread's watch for this query.
    TableProgress();
    ~TableProgress();
    TableProgress(const TableProgress&) = delete;
    TableProgress& operator=(const TableProgress&) = delete;

    // Entries [0, entries) are written.
    void Written(uint32_t entries);
    // The buffer is about to be written anew: returns once the reader has taken in the
    // new pass.
    void NewPass();

  private:
    void Publish(uint64_t word);

    arp_table_progress* progress_;
    uint32_t pass_ = 0;
    uint32_t entries_ = 0;
};

} // namespace tcpip::backend
