// What the user typed into the entry dialog, and the rules that make a request of it.
#pragma once

#include "model/arp_request.h"

#include <cstdint>

inline constexpr int IP_INPUT_SIZE = 16; // 15 characters and the terminator
inline constexpr int MAC_INPUT_SIZE = 5; // 4 characters and the terminator
inline constexpr int MAC_INPUT_FIELDS = 3;

struct EntryForm {
    char ipInput[IP_INPUT_SIZE];
    char macInputs[MAC_INPUT_FIELDS][MAC_INPUT_SIZE];
    bool permanent;
    bool publish;
};

// Either a request, or the id of the dialog field at fault (202, 204, 206, 208).
struct EntryParse {
    bool valid;
    ArpRequest request;
    uint32_t faultField;
};

EntryParse ParseEntryForm(const EntryForm& form);
