// The system-call filter tavnik-helper runs under once its set-up is done: the calls it
// makes from then on and no other, so that code an attacker got to run in it cannot
// reach the rest of what CAP_NET_ADMIN allows.
#pragma once

// Installs the filter for the rest of the process's life (no-new-privileges must be set
// already): 0 or a negative errno. A forbidden call kills the process with SIGSYS.
// Without effect in a build with a sanitizer, whose runtime makes calls of its own.
int helper_sandbox_enter();

// Whether helper_sandbox_enter installs a filter in this build.
bool helper_sandbox_filters();
