#include "model/stack_error_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr PCSZ ERROR_CAPTION = "Tavnik 1.0";
// "Could not delete ARP entry 255.255.255.255: " and the longest reason fit easily.
constexpr size_t ERROR_TEXT_SIZE = 256;

} // namespace

const char* StackErrorReason(int error) {
    switch (error) {
    case EPERM:
    case EACCES:
        return "changing the ARP cache needs administrator rights";
    case ENXIO:
        return "there is no such entry any more";
    case ENETUNREACH:
        return "no interface reaches the address directly";
    default:
        return std::strerror(error);
    }
}

void ShowStackError(HWND owner, const char* action, int error) {
    static char text[ERROR_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%s: %s.", action, StackErrorReason(error));
    WinMessageBox(HWND_DESKTOP, owner, text, ERROR_CAPTION, 0, MB_OK | MB_ERROR);
}
