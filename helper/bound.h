// The helper's bound on the entries the kernel never collects: permanent neighbours and
// proxy entries stay until someone deletes them, so a member of the group could fill
// the namespace's table with them without end. Dynamic entries age out and do not count.
#pragma once

#include "helper/request.h"

#include <cstdint>

// As many as the window lists.
inline constexpr uint32_t HELPER_KEPT_ENTRIES_MAX = 10240;

// 0 when the call may go on: a delete, a set that makes no permanent or proxy entry, or
// one while the namespace holds fewer than HELPER_KEPT_ENTRIES_MAX of them. -EDQUOT when
// it holds that many, or the negative errno of the table's dump.
int helper_bound_check(const HelperCall& call);
