// The interfaces of the helper's network namespace, for its check of each request's
// interface key.
#pragma once

#include <cstdint>

// Starts following the namespace's link events: false when it cannot, and then every
// check looks its key up afresh.
bool helper_interfaces_watch();

// Whether a link event has come since the last call (always true when they cannot be
// followed): what was known of the interfaces is forgotten, and so must be whatever the
// caller keeps of their names.
bool helper_interfaces_catch_up();

// 0 when the key names an interface of the namespace, or none on purpose
// (HELPER_KEY_ONLINK, HELPER_KEY_NO_DEVICE); -ENODEV when it names none.
int helper_interface_check(uint32_t key);
