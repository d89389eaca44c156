// Telling the user that the stack refused a change to the ARP cache.
#pragma once

#include "model/arp_request.h"
#include "platform/pm/pm.h"

// A short reason for an errno value from the stack, in the user's terms
// ("changing the ARP cache needs administrator rights" for EPERM).
const char* StackErrorReason(int error);

// The reason for the calling thread's last request: the socket library's text when its
// rule for what may be set refused it (tcpip::arp_refusal_text, "192.0.2.255 is the
// broadcast address of eth0"), else StackErrorReason(error). The same whether the
// window changed the table itself or through tavnik-helper.
const char* RefusalReason(int error);

// A modal error box owned by owner, captioned "Tavnik 1.0": "<action>: <reason>."
// action is e.g. "Could not delete ARP entry 192.0.2.5"; the reason is
// RefusalReason(error), so this comes straight after the refused request.
void ShowStackError(HWND owner, const char* action, int error);
// The same box with a reason taken earlier.
void ShowStackErrorBecause(HWND owner, const char* action, const char* reason);
// The same box for a refused Change; when the old entry could not be put back, the
// text goes on "The old entry is gone: <why>."
void ShowChangeError(HWND owner, const char* action, const ChangeResult& result);
