// Telling the user, in a message box, why the stack refused a change to the ARP cache.
#include "model/stack_error_text.h"

#include "platform/tcpip/tcpip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr PCSZ ERROR_CAPTION = "Tavnik 1.0";
// "Could not change ARP entry 255.255.255.255: ", the longest reason, "The old entry is
// gone: " and the longest reason again fit easily.
constexpr size_t ERROR_TEXT_SIZE = 256;

} // namespace

const char* StackErrorReason(int error) {
    switch (error) {
    case EPERM:
        return "changing the ARP cache needs administrator rights";
    case EACCES: // what the Linux back end says when tavnik-helper cannot be used
        return "changing the ARP cache needs membership of the group tavnik, or administrator "
               "rights";
    case ENXIO:
        return "there is no such entry any more";
    case ENETUNREACH:
        return "no interface reaches the address directly";
    case ENODEV:
        return "the entry's interface is not there any more";
    // The rule's own, when its text is not at hand.
    case EADDRNOTAVAIL:
        return "the address is no neighbour's on that interface";
    case EOPNOTSUPP:
        return "the interface holds no such entry";
    // tavnik-helper's bound on the entries that never age out.
    case EDQUOT:
        return "the ARP cache already holds 10240 permanent and published entries, as many "
               "as members of the group tavnik may add; delete some first";
    default:
        return std::strerror(error);
    }
}

const char* RefusalReason(int error) {
    const char* rule = tcpip::arp_refusal_text();
    return rule[0] != '\0' ? rule : StackErrorReason(error);
}

void ShowStackError(HWND owner, const char* action, int error) {
    ShowStackErrorBecause(owner, action, RefusalReason(error));
}

void ShowStackErrorBecause(HWND owner, const char* action, const char* reason) {
    static char text[ERROR_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%s: %s.", action, reason);
    WinMessageBox(HWND_DESKTOP, owner, text, ERROR_CAPTION, 0, MB_OK | MB_ERROR);
}

void ShowChangeError(HWND owner, const char* action, const ChangeResult& result) {
    if (!result.oldEntryGone) {
        ShowStackError(owner, action, result.error);
        return;
    }
    static char text[ERROR_TEXT_SIZE];
    const char* why = result.restoreError != 0
                          ? StackErrorReason(result.restoreError)
                          : "it was incomplete, with no hardware address to put back";
    std::snprintf(text, sizeof text, "%s: %s. The old entry is gone: %s.", action,
                  StackErrorReason(result.error), why);
    WinMessageBox(HWND_DESKTOP, owner, text, ERROR_CAPTION, 0, MB_OK | MB_ERROR);
}
