// The box that tells the user a Change was refused: one box with the kernel's reason,
// and, when the old entry could not be put back, that it is gone and why.
#include "model/stack_error_text.h"

#include "tests/support/dialog_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Runs a table of refused changes through ShowChangeError and compares the one box each raises,
// word for word, with text built from the same action string.
TEST(ChangeErrorBox, NamesTheRefusalAndWhatBecameOfTheOldEntry) {
    const std::string action = "Could not change ARP entry 192.0.2.5";
    struct Case {
        const char* name;
        // In order: the errno of the refusal, whether the old entry is lost, and the errno of the
        // failed restore. With the flag true, ENOBUFS adds its strerror text, while 0 selects the
        // "incomplete" wording.
        ChangeResult result;
        std::string text;
    };
    const Case cases[] = {
        {"put back",
         {EPERM, false, 0},
         action + ": changing the ARP cache needs administrator rights."},
        {"no helper to ask",
         {EACCES, false, 0},
         action + ": changing the ARP cache needs membership of the group tavnik, or "
                  "administrator rights."},
        {"interface gone",
         {ENODEV, false, 0},
         action + ": the entry's interface is not there any more."},
        {"restore refused",
         {ENETUNREACH, true, ENOBUFS},
         action + ": no interface reaches the address directly. The old entry is gone: " +
             std::strerror(ENOBUFS) + "."},
        {"incomplete",
         {ENETUNREACH, true, 0},
         action + ": no interface reaches the address directly. The old entry is gone: it was "
                  "incomplete, with no hardware address to put back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call runs inside the callback so that the harness can answer the box with Ok and
        // record it.
        std::vector<dlgtest::BoxSeen> boxes = dlgtest::AnswerBoxes(
            QMessageBox::Ok, [&] { ShowChangeError(HWND_DESKTOP, action.c_str(), c.result); });
        // Fatal, because boxes[0] below would be out of range if no box appeared; a failure also
        // skips the remaining cases.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption.toStdString(), "Tavnik 1.0");
        EXPECT_EQ(boxes[0].text.toStdString(), c.text);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(boxes[0].hasCancel);
    }
}

} // namespace
