// Delete and Purge: asked for by the user, confirmed, sent, and followed by a refresh.
#include "model/arp_cache_commands.h"

#include "model/arp_request.h"
#include "model/arp_snapshot.h"
#include "model/listed_rows.h"
#include "model/stack_error_text.h"
#include "platform/relaxed_bytes.h"
#include "platform/tcpip/tcpip.h"
#include "worker/refresh_worker.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

// Both commands run the same course: check that the snapshot has something to delete, ask, open
// one datagram socket, issue a delete request per entry, close the socket, post the refresh and
// only then report a refusal. The snapshot itself is not edited here; the posted refresh brings
// the list up to date. The initial index 0 is harmless with an empty list, since it is tested
// against entryCount before use.
int32_t selectedIndex = 0;

namespace {

constexpr PCSZ CONFIRM_CAPTION = "Tavnik 1.0";
constexpr ULONG CONFIRM_STYLE = MB_OKCANCEL | MB_ICONQUESTION;
static_assert(CONFIRM_STYLE == 0x0011);
constexpr ULONG MESSAGE_BOX_ID = 0;
constexpr size_t PROMPT_SIZE = 64;
constexpr size_t ACTION_SIZE = 128;
constexpr size_t REASON_SIZE = 128;

bool Confirmed(HWND owner, PCSZ question) {
    return WinMessageBox(HWND_DESKTOP, owner, question, CONFIRM_CAPTION, MESSAGE_BOX_ID,
                         CONFIRM_STYLE) == MBID_OK;
}

// Deletes entry on s: 0, or the errno value of the refusal.
int DeleteEntry(int s, const ArpTableEntry& entry) {
    ArpRequest request = RequestFromEntry(entry);
    if (tcpip::ioctl(s, tcpip::SIOCDARP, &request, tcpip::ARP_REQUEST_LENGTH) < 0) {
        return tcpip::sock_errno();
    }
    return 0;
}

int OpenRequestSocket() {
    return tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
}

// Taking the array by reference keeps its size, so sizeof text is the full IP_TEXT_WIDTH and not a
// pointer's size.
void CopyIpText(char (&text)[IP_TEXT_WIDTH], int32_t i) {
    relaxed::LoadText(text, IpTextOf(i), sizeof text);
}

} // namespace

void ShowNoLongerListed(HWND owner, const char* ipText) {
    char text[ACTION_SIZE];
    std::snprintf(text, sizeof text, "%s is no longer in the ARP cache", ipText);
    WinMessageBox(HWND_DESKTOP, owner, text, CONFIRM_CAPTION, MESSAGE_BOX_ID, MB_OK | MB_WARNING);
}

bool DeleteSelectedEntry(HWND owner) {
    if (!SlotListed(selectedIndex)) {
        return false;
    }
    // The entry as the user chose it: while the question is open, a list that follows the
    // kernel may show another entry in its slot.
    const ArpTableEntry entry = arpSnapshot.rawTable[selectedIndex];
    char ipText[IP_TEXT_WIDTH];
    CopyIpText(ipText, selectedIndex);
    char prompt[PROMPT_SIZE];
    std::snprintf(prompt, sizeof prompt, "Do you want to delete ARP entry %s?", ipText);
    if (!Confirmed(owner, prompt)) {
        return false;
    }
    if (rowsFollowed && ListedSlotOf(entry) < 0) {
        ShowNoLongerListed(owner, ipText);
        return false;
    }

    int error = 0;
    int s = OpenRequestSocket();
    if (s < 0) {
        error = tcpip::sock_errno();
    } else {
        error = DeleteEntry(s, entry);
        tcpip::soclose(s);
    }
    // The list shows what the stack holds now, whether or not the delete went through.
    WinPostMsg(owner, WM_REFRESH_REQUEST, MPVOID, MPVOID);
    if (error == ENXIO && rowsFollowed) {
        // Gone before its announcement came: nothing was deleted.
        ShowNoLongerListed(owner, ipText);
    } else if (error != 0) {
        char action[ACTION_SIZE];
        std::snprintf(action, sizeof action, "Could not delete ARP entry %s", ipText);
        ShowStackError(owner, action, error);
    }
    return error == 0;
}

void PurgeArpCache(HWND owner) {
    // Whatever is selected: a selection left behind by a refresh says nothing of the list.
    if (ListedCount() <= 0) {
        return;
    }
    if (!Confirmed(owner, "Do you want to clear ARP cache?")) {
        return;
    }
    // The entries listed as the user answered, in slot order: no message is handled
    // until they are all deleted, so nothing the list follows meanwhile joins them.
    std::vector<int32_t> slots;
    for (int32_t i = 0; i < SNAPSHOT_SLOTS && (rowsFollowed || i < SNAPSHOT_ENTRIES); ++i) {
        if (SlotListed(i)) {
            slots.push_back(i);
        }
    }
    const auto count = static_cast<int32_t>(slots.size());
    if (count == 0) {
        return; // the list emptied while the question was open
    }

    int32_t failures = 0;
    int firstError = 0;
    char firstIpText[IP_TEXT_WIDTH] = "";
    char firstReason[REASON_SIZE] = "";
    int s = OpenRequestSocket();
    if (s < 0) {
        failures = count;
        firstError = tcpip::sock_errno();
        CopyIpText(firstIpText, slots[0]);
    } else {
        // All in one call, which a helper can take ahead of its answers.
        std::vector<ArpRequest> requests;
        requests.reserve(slots.size());
        for (int32_t i : slots) {
            requests.push_back(RequestFromEntry(arpSnapshot.rawTable[i]));
        }
        std::vector<int> errors(slots.size(), 0);
        if (tcpip::arp_requests(s, tcpip::SIOCDARP, requests.data(), count, errors.data()) < 0) {
            std::fill(errors.begin(), errors.end(), tcpip::sock_errno());
        }
        for (int32_t k = 0; k < count; ++k) {
            const int error = errors[static_cast<size_t>(k)];
            // An entry gone on its own since the answer is what Purge asked for.
            if (error == ENXIO && rowsFollowed) {
                continue;
            }
            if (error != 0 && failures++ == 0) {
                firstError = error;
                CopyIpText(firstIpText, slots[static_cast<size_t>(k)]);
                // The rule's text only when this is the request it refused first.
                std::snprintf(firstReason, sizeof firstReason, "%s",
                              tcpip::arp_refused_request() == k ? tcpip::arp_refusal_text()
                                                                : StackErrorReason(error));
            }
        }
        tcpip::soclose(s);
    }
    WinPostMsg(owner, WM_REFRESH_REQUEST, MPVOID, MPVOID);
    if (failures != 0) {
        char action[ACTION_SIZE];
        std::snprintf(action, sizeof action,
                      "Could not delete %d of %d ARP entries (the first was %s)",
                      static_cast<int>(failures), static_cast<int>(count), firstIpText);
        if (firstReason[0] != '\0') {
            ShowStackErrorBecause(owner, action, firstReason);
        } else {
            ShowStackError(owner, action, firstError);
        }
    }
}
