// The entry dialog in both modes, over template 200 and the simulated stack: what it
// shows, what it sends, and when it stays open.
#include "ui/entry_dialog.h"

#include "model/arp_cache_commands.h"
#include "model/arp_snapshot.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"
#include "resources/ids.h"
#include "tests/support/dialog_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

using dlgtest::EndsWith;
using dlgtest::ItemText;
using dlgtest::PressButton;
using dlgtest::RunDialog;
using simstack::Call;
using simstack::MakeEntry;
using namespace std::chrono_literals;

// The 36 bytes a request must have, written out by hand.
std::vector<uint8_t> RequestBytes(const simstack::Entry& entry, uint32_t flags) {
    // Bytes that are not set below must be zero in the request, so stray data in an unused part of
    // it fails the comparison too.
    std::vector<uint8_t> bytes(tcpip::ARP_REQUEST_LENGTH, 0);
    bytes[1] = 2;
    // The layout under test: the IP address in bytes 4 to 7, the MAC address in bytes 18 to 23,
    // and the low eight bits of the flags in byte 32. Building it from offsets, not from the
    // program's own structure, lets a change of that structure's layout show up.
    std::memcpy(&bytes[4], &entry.ipAddress, 4);
    std::memcpy(&bytes[18], entry.macAddress.data(), entry.macAddress.size());
    bytes[32] = static_cast<uint8_t>(flags);
    return bytes;
}

// The snapshot as a refresh would leave it, with the selection at selected.
void LoadSnapshot(const std::vector<simstack::Entry>& entries, int32_t selected) {
    // Also used with an empty list, which leaves a cleared table and a count of 0.
    ClearArpSnapshot();
    for (size_t i = 0; i < entries.size(); ++i) {
        simstack::Record record = simstack::ToRecord(entries[i]);
        // The raw bytes of the simulated stack's record are copied over the table entry, so the
        // dialog reads them in the form in which a refresh would deliver them.
        std::memcpy(&arpSnapshot.rawTable[i], record.data(), record.size());
    }
    // Stored after the entries are in place, so that the count does not cover rows still to be
    // written.
    entryCount.store(static_cast<int32_t>(entries.size()));
    selectedIndex = selected;
}

// Texts go in as given, valid or not, and the check boxes are not touched. Setting them directly
// bypasses typing, so tests of the key-by-key behaviour use TypeIntoFocus instead.
void FillForm(HWND hwnd, const char* ip, const char* mac1, const char* mac2, const char* mac3) {
    WinSetDlgItemText(hwnd, IDE_IPADDRESS, ip);
    WinSetDlgItemText(hwnd, IDE_MAC1, mac1);
    WinSetDlgItemText(hwnd, IDE_MAC2, mac2);
    WinSetDlgItemText(hwnd, IDE_MAC3, mac3);
}

// Base of the suites in this file. Each test starts with a reset stack and an empty snapshot, and
// must end with no socket open, whichever way its dialog was closed.
class EntryDialog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The suites derived from this fixture share this function and therefore the flag. The
        // snapshot is allocated for the first of them and reused by the rest.
        static bool allocated = false;
        if (!allocated) {
            AllocateArpSnapshot();
            allocated = true;
        }
    }
    void SetUp() override {
        simstack::Reset();
        LoadSnapshot({}, 0);
    }
    // Checked here for each test, so that a path which forgets to close its socket, such as a
    // refusal, is caught without a check of its own.
    void TearDown() override { EXPECT_EQ(simstack::OpenSocketCount(), 0); }
};

// ---- What each mode shows when it opens ----

TEST_F(EntryDialog, AddOpensEmptyWithItsTitleAndTheFocusInTheAddressField) {
    RunDialog({AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_CANCEL),
              {{"look",
                [](HWND hwnd) {
                    char title[32] = {};
                    WinQueryWindowText(hwnd, sizeof title, title);
                    EXPECT_STREQ(title, "Add ARP entry");
                    // The loop prints the field's id on failure, since the comparison alone would
                    // not tell which of the four was not empty.
                    for (ULONG field : {IDE_IPADDRESS, IDE_MAC1, IDE_MAC2, IDE_MAC3}) {
                        EXPECT_EQ(ItemText(hwnd, field), "") << field;
                    }
                    EXPECT_FALSE(dlgtest::IsChecked(hwnd, IDC_PERMANENT));
                    EXPECT_FALSE(dlgtest::IsChecked(hwnd, IDC_PUBLIC));
                    EXPECT_EQ(dlgtest::FocusedId(), IDE_IPADDRESS);
                }},
               dlgtest::Press(DID_CANCEL)});
}

// One stored entry and what the dialog must make of it: ip, mac and flags go into the snapshot,
// while groups, permanent and publish are the expected contents of the MAC fields and the two
// check boxes.
struct PrefillCase {
    const char* name;
    const char* ip;
    const char* mac;
    uint8_t flags;
    const char* groups[3];
    bool permanent;
    bool publish;
};

class ChangePrefill : public EntryDialog, public ::testing::WithParamInterface<PrefillCase> {};

// The neighbours differ from the tested entry in address and flags, so reading row 0 or row 2 by
// mistake shows up in the form.
TEST_P(ChangePrefill, ShowsTheSelectedEntry) {
    const PrefillCase& c = GetParam();
    // The entry sits between two others, so that only selectedIndex can find it.
    LoadSnapshot({MakeEntry("192.0.2.1", "02:00:00:00:00:01"), MakeEntry(c.ip, c.mac, c.flags),
                  MakeEntry("192.0.2.3", "02:00:00:00:00:03", 0x0E)},
                 1);
    RunDialog({ChangeEntryDlgProc, IDD_ENTRY}, EndsWith(DID_CANCEL),
              {{"look",
                [&c](HWND hwnd) {
                    char title[32] = {};
                    WinQueryWindowText(hwnd, sizeof title, title);
                    EXPECT_STREQ(title, "Change ARP entry");
                    EXPECT_EQ(ItemText(hwnd, IDE_IPADDRESS), c.ip);
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC1), c.groups[0]);
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC2), c.groups[1]);
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC3), c.groups[2]);
                    EXPECT_EQ(dlgtest::IsChecked(hwnd, IDC_PERMANENT), c.permanent);
                    EXPECT_EQ(dlgtest::IsChecked(hwnd, IDC_PUBLIC), c.publish);
                }},
               dlgtest::Press(DID_CANCEL)});
    EXPECT_EQ(simstack::CallCount(), 0u) << "opening the dialog sends nothing";
}

// Flag 0x04 stands behind the Permanent box and 0x08 behind Public. So 0x06 checks the first
// alone, 0x08 the second alone and 0x0E both, while 0xF3, binary 1111 0011, has neither bit and
// must leave both clear. The first case also shows that the digits appear in lower case, and the
// zero groups that leading zeros are kept.
INSTANTIATE_TEST_SUITE_P(Entries, ChangePrefill,
                         ::testing::Values(PrefillCase{"CompletedPermanent",
                                                       "10.0.0.1",
                                                       "00:A0:C9:14:C8:29",
                                                       0x06,
                                                       {"00a0", "c914", "c829"},
                                                       true,
                                                       false},
                                           PrefillCase{"PublicOnly",
                                                       "203.0.113.200",
                                                       "0a:0b:00:01:ff:fe",
                                                       0x08,
                                                       {"0a0b", "0001", "fffe"},
                                                       false,
                                                       true},
                                           PrefillCase{"Both",
                                                       "198.51.100.17",
                                                       "de:ad:be:ef:00:00",
                                                       0x0E,
                                                       {"dead", "beef", "0000"},
                                                       true,
                                                       true},
                                           // Bits other than the two boxes' are not shown.
                                           PrefillCase{"CompletedAndUnknownBits",
                                                       "192.0.2.250",
                                                       "00:00:00:00:00:00",
                                                       0xF3,
                                                       {"0000", "0000", "0000"},
                                                       false,
                                                       false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- OK with a valid entry ----

TEST_F(EntryDialog, AddSendsTheTypedEntryOnItsOwnSocketAndCloses) {
    // The hex digits are typed in mixed case, and the request must hold the same bytes as for
    // lower case.
    RunDialog({AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_OK),
              {{"fill the form",
                [](HWND hwnd) {
                    FillForm(hwnd, "192.0.2.7", "00A0", "c914", "C829");
                    dlgtest::SetCheck(hwnd, IDC_PUBLIC, true);
                }},
               dlgtest::Press(DID_OK)});

    auto calls = simstack::Calls();
    // Fatal, because the calls are indexed below: open a socket, set the entry, close the socket.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].call, Call::Socket);
    EXPECT_EQ(calls[1].call, Call::Ioctl);
    EXPECT_EQ(calls[1].request, tcpip::SIOCSARP);
    // Public alone is checked, so ATF_PUBL must be the sole flag: neither ATF_PERM nor ATF_COM may
    // be added by the program.
    EXPECT_EQ(calls[1].bytes,
              RequestBytes(MakeEntry("192.0.2.7", "00:a0:c9:14:c8:29"), tcpip::ATF_PUBL));
    EXPECT_EQ(calls[2].call, Call::Soclose);
    // The set request and the close must use the socket opened for this entry, not one that
    // belongs to another part of the program.
    EXPECT_EQ(calls[1].socket, calls[0].socket);
    EXPECT_EQ(calls[2].socket, calls[0].socket);
}

// Nothing is edited, yet OK still deletes and sets. The two requests differ in their flags: the
// delete carries the stored 0x06, the set just ATF_PERM, because completion is the stack's to
// report and has no check box.
TEST_F(EntryDialog, ChangeWithoutEditsDeletesTheOldEntryThenSetsItWithTheBoxesFlagsOnly) {
    simstack::Entry old = MakeEntry("10.0.0.1", "00:A0:C9:14:C8:29", 0x06);
    simstack::SetTable({old});
    LoadSnapshot({old}, 0);

    RunDialog({ChangeEntryDlgProc, IDD_ENTRY}, EndsWith(DID_OK), {dlgtest::Press(DID_OK)});

    auto calls = simstack::Calls();
    // Socket, delete, set, close. The delete has to come first: the address is unchanged, so a
    // delete after the set would remove the new entry.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].call, Call::Socket);
    EXPECT_EQ(calls[1].request, tcpip::SIOCDARP);
    EXPECT_EQ(calls[1].bytes, RequestBytes(old, 0x06)) << "the old entry as the stack gave it";
    EXPECT_EQ(calls[2].request, tcpip::SIOCSARP);
    EXPECT_EQ(calls[2].bytes, RequestBytes(old, tcpip::ATF_PERM)) << "completed is not sent";
    EXPECT_EQ(calls[3].call, Call::Soclose);
    for (const auto& call : calls) {
        EXPECT_EQ(call.socket, calls[0].socket);
    }
}

// The new address takes the old MAC address and the boxes' flags; with Public checked the
// stack keeps only the proxy entry, which has no MAC address.
TEST_F(EntryDialog, ChangeOfTheAddressReplacesTheOldEntry) {
    // Permanent stays checked from the prefilled form in both cases, since the old flags 0x06
    // include it. That is why ATF_PERM is expected each time although no step sets it.
    const simstack::Entry old = MakeEntry("10.0.0.1", "00:A0:C9:14:C8:29", 0x06);
    const struct {
        const char* name;
        bool publish;
        simstack::Mac mac;
        uint8_t flags;
    } cases[] = {
        {"as it was", false, old.macAddress, tcpip::ATF_COM | tcpip::ATF_PERM},
        {"published", true, simstack::Mac{}, tcpip::ATF_PERM | tcpip::ATF_PUBL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so the fixture's SetUp does not run between them. Without
        // the reset the second would start from the table that the first one changed.
        simstack::Reset();
        simstack::SetTable({old});
        LoadSnapshot({old}, 0);
        RunDialog({ChangeEntryDlgProc, IDD_ENTRY}, EndsWith(DID_OK),
                  {{"another address",
                    [&c](HWND hwnd) {
                        WinSetDlgItemText(hwnd, IDE_IPADDRESS, "10.0.0.2");
                        // Set explicitly in both cases, so the box does not depend on what the
                        // dialog was opened with.
                        dlgtest::SetCheck(hwnd, IDC_PUBLIC, c.publish);
                    }},
                   dlgtest::Press(DID_OK)});
        EXPECT_FALSE(simstack::FindEntry("10.0.0.1"));
        auto now = simstack::FindEntry("10.0.0.2");
        ASSERT_TRUE(now);
        // For the published case the expected MAC address is all zeros, the value-initialised Mac,
        // although the dialog still sends one.
        EXPECT_EQ(now->macAddress, c.mac);
        EXPECT_EQ(now->flags, c.flags);
    }
}

// ---- OK with an invalid entry: the focus goes to the field, nothing is sent ----

struct InvalidCase {
    const char* name;
    const char* ip;
    const char* macs[3];
    // The control that must have the focus after OK, which is the one holding the invalid text.
    ULONG field;
};

// The bool chooses the mode: true runs the Change procedure, false the Add procedure. Both must
// apply the same checks to the form.
class InvalidEntry : public EntryDialog,
                     public ::testing::WithParamInterface<std::tuple<InvalidCase, bool>> {};

TEST_P(InvalidEntry, KeepsTheDialogOpenWithTheTextsAndTheFocusOnTheField) {
    const InvalidCase& c = std::get<0>(GetParam());
    const bool changeMode = std::get<1>(GetParam());
    simstack::Entry old = MakeEntry("10.0.0.1", "00:A0:C9:14:C8:29", 0x06);
    simstack::SetTable({old});
    LoadSnapshot({old}, 0);
    // Starts the record afresh, so the count of 0 at the end covers the dialog and not the
    // preparation above.
    simstack::ClearCalls();

    // The dialog stays open until cancelled.
    RunDialog({changeMode ? ChangeEntryDlgProc : AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_CANCEL),
              {{"OK with the invalid entry",
                [&c](HWND hwnd) {
                    FillForm(hwnd, c.ip, c.macs[0], c.macs[1], c.macs[2]);
                    // The focus is first put on a control that no case expects, so finding it on
                    // the invalid field afterwards proves that OK moved it there.
                    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, IDC_PUBLIC));
                    EXPECT_EQ(PressButton(hwnd, DID_OK), 0u);
                    EXPECT_TRUE(dlgtest::IsOpen(hwnd));
                    // The focus change may still be queued when the press returns, so events are
                    // run before the focus is read.
                    dlgtest::Pump(20ms);
                    EXPECT_EQ(dlgtest::FocusedId(), c.field);
                    // The four texts must be unchanged: a rejected form is not cleared, trimmed or
                    // rewritten, and the user corrects just the wrong part.
                    EXPECT_EQ(ItemText(hwnd, IDE_IPADDRESS), c.ip);
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC1), c.macs[0]);
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC2), c.macs[1]);
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC3), c.macs[2]);
                }},
               dlgtest::Press(DID_CANCEL)});
    EXPECT_EQ(simstack::CallCount(), 0u);
    // With an unchanged table as well as no calls, a Change is shown to check its input before it
    // deletes the old entry.
    EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{old});
}

// Five forms in two modes give ten tests. Each form has one invalid field and the others valid, so
// the expected focus is unambiguous. Covered are a MAC group that is too short, an empty one, one
// with a letter beyond f, and addresses with a part missing or not numeric.
INSTANTIATE_TEST_SUITE_P(
    Fields, InvalidEntry,
    ::testing::Combine(
        ::testing::Values(
            InvalidCase{
                "ThreeCharacterSecondMacField", "192.0.2.7", {"00a0", "c91", "c829"}, IDE_MAC2},
            InvalidCase{"ShortAddress", "1.2.34", {"00a0", "c914", "c829"}, IDE_IPADDRESS},
            InvalidCase{"NoAddress", "192.0.2.x", {"00a0", "c914", "c829"}, IDE_IPADDRESS},
            InvalidCase{"EmptyFirstMacField", "192.0.2.7", {"", "c914", "c829"}, IDE_MAC1},
            InvalidCase{
                "NoHexDigitInLastMacField", "192.0.2.7", {"00a0", "c914", "c8g9"}, IDE_MAC3}),
        ::testing::Bool()),
    [](const auto& tc) {
        // Test names must be unique within the suite, so the mode is appended, as in
        // ShortAddress_Change and ShortAddress_Add.
        return std::string(std::get<0>(tc.param).name) +
               (std::get<1>(tc.param) ? "_Change" : "_Add");
    });

// ---- Cancel ----

TEST_F(EntryDialog, CancelSendsNothingInEitherMode) {
    simstack::Entry old = MakeEntry("10.0.0.1", "00:A0:C9:14:C8:29", 0x06);
    simstack::SetTable({old});
    LoadSnapshot({old}, 0);
    simstack::ClearCalls();
    // Both modes run over the same table and call record, which is sound here because neither run
    // may change them. The checks after the loop cover the two together.
    for (PFNWP proc : {AddEntryDlgProc, ChangeEntryDlgProc}) {
        RunDialog({proc, IDD_ENTRY}, EndsWith(DID_CANCEL),
                  {{"fill the form",
                    [](HWND hwnd) { FillForm(hwnd, "192.0.2.7", "00a0", "c914", "c829"); }},
                   dlgtest::Press(DID_CANCEL)});
    }
    EXPECT_EQ(simstack::CallCount(), 0u);
    EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{old});
}

// ---- Text limits and auto-tab, typed key by key ----

struct TypingCase {
    const char* name;
    ULONG field;
    const char* typed;
    const char* kept; // what the field holds afterwards
    ULONG focusAfter; // where the focus is afterwards
};

// Typing goes through key events to the focused control, because setting a field's text directly
// would not show the limit or the passing on of the focus as a user meets them.
class Typing : public EntryDialog, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, LimitsAndAutoTab) {
    const TypingCase& c = GetParam();
    RunDialog({AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_CANCEL),
              {{"type into the field",
                [&c](HWND hwnd) {
                    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, c.field));
                    dlgtest::Pump(20ms);
                    // Fatal, because the keys go to whichever control has the focus; typing into
                    // the wrong one would make the checks below meaningless.
                    ASSERT_EQ(dlgtest::FocusedId(), c.field);
                    dlgtest::TypeIntoFocus(c.typed);
                    dlgtest::Pump(20ms);
                    EXPECT_EQ(ItemText(hwnd, c.field), c.kept);
                    // A field that reaches its limit hands the focus on: 4 characters for the
                    // first two MAC fields, 15 for the address, the length of 192.168.100.200. The
                    // last MAC field has no successor among the text fields and keeps it.
                    EXPECT_EQ(dlgtest::FocusedId(), c.focusAfter);
                }},
               {"type once more into it",
                [&c](HWND hwnd) {
                    // A full field refuses more, also when the focus is brought back to it.
                    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, c.field));
                    dlgtest::Pump(20ms);
                    // The focus was just put back on the full field, so this key reaches it and
                    // must change nothing. The address of 15 characters, too, must not take a
                    // sixteenth.
                    dlgtest::TypeIntoFocus("7");
                    EXPECT_EQ(ItemText(hwnd, c.field), c.kept);
                }},
               dlgtest::Press(DID_CANCEL)});
}

// The fifth character in "c8291" tests the limit apart from the focus: the last field drops the 1
// and keeps "c829".
INSTANTIATE_TEST_SUITE_P(
    Fields, Typing,
    ::testing::Values(TypingCase{"FirstMacFieldPassesOnAtFour", IDE_MAC1, "00a0", "00a0", IDE_MAC2},
                      TypingCase{"SecondMacFieldPassesOnAtFour", IDE_MAC2, "c914", "c914",
                                 IDE_MAC3},
                      TypingCase{"LastMacFieldKeepsTheFocus", IDE_MAC3, "c829", "c829", IDE_MAC3},
                      TypingCase{"LastMacFieldRefusesAFifth", IDE_MAC3, "c8291", "c829", IDE_MAC3},
                      TypingCase{"AddressFieldPassesOnAtFifteen", IDE_IPADDRESS, "192.168.100.200",
                                 "192.168.100.200", IDE_MAC1}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(EntryDialog, TwelveDigitsTypedFromTheFirstMacFieldFillAllThree) {
    RunDialog({AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_CANCEL),
              {{"type fourteen digits",
                [](HWND hwnd) {
                    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, IDE_MAC1));
                    dlgtest::Pump(20ms);
                    // Four digits fill each field in turn: 00a0, c914, c829. The last two, ff,
                    // find the third field full and the focus still on it, so they are dropped and
                    // do not wrap round to another control.
                    dlgtest::TypeIntoFocus("00a0c914c829ff");
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC1), "00a0");
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC2), "c914");
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC3), "c829");
                    EXPECT_EQ(dlgtest::FocusedId(), IDE_MAC3);
                }},
               dlgtest::Press(DID_CANCEL)});
}

// ---- The stack refuses: the user is told why, and the dialog stays open ----

struct RefusalCase {
    const char* name;
    bool changeMode;
    int error;
    const char* message;
};

class Refusal : public EntryDialog, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, ShowsTheReasonKeepsTheTypedEntryAndLosesNothing) {
    const RefusalCase& c = GetParam();
    simstack::Entry old = MakeEntry("10.0.0.1", "00:A0:C9:14:C8:29", 0x06);
    simstack::SetTable({old});
    LoadSnapshot({old}, 0);
    // One set request fails and later ones pass. In a Change the delete has already gone through
    // by then, so the set that puts the old entry back can succeed, as can the second OK.
    simstack::FailNextRequest(tcpip::SIOCSARP, c.error);

    RunDialog({c.changeMode ? ChangeEntryDlgProc : AddEntryDlgProc, IDD_ENTRY}, EndsWith(DID_OK),
              {{"OK, refused",
                [&](HWND hwnd) {
                    FillForm(hwnd, "192.0.2.7", "00a0", "c914", "c829");
                    dlgtest::SetCheck(hwnd, IDC_PERMANENT, true);
                    // OK opens a modal box and returns after it is answered, so the press runs as
                    // the action of AnswerBoxes.
                    std::vector<dlgtest::BoxSeen> shown = dlgtest::AnswerBoxes(
                        QMessageBox::Ok, [hwnd] { EXPECT_EQ(PressButton(hwnd, DID_OK), 0u); });
                    EXPECT_TRUE(dlgtest::IsOpen(hwnd));
                    // A single box is expected: a second would mean that putting the old entry
                    // back had failed too, or that the reason was shown twice. Fatal, because
                    // shown[0] is read next.
                    ASSERT_EQ(shown.size(), 1u);
                    EXPECT_EQ(shown[0].caption, "Tavnik 1.0");
                    EXPECT_EQ(shown[0].text, c.message);
                    EXPECT_EQ(ItemText(hwnd, IDE_IPADDRESS), "192.0.2.7");
                    EXPECT_EQ(ItemText(hwnd, IDE_MAC3), "c829");
                    // The check box counts as typed input as well, and the second OK relies on it
                    // for the permanent flag.
                    EXPECT_TRUE(dlgtest::IsChecked(hwnd, IDC_PERMANENT));
                    // Nothing was lost: the old entry is back after a Change.
                    EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{old});
                    // Checked while the dialog is still open: the socket belongs to one attempt
                    // and is not kept for the next OK.
                    EXPECT_EQ(simstack::OpenSocketCount(), 0);
                }},
               // A second OK, which the stack accepts, closes the dialog.
               dlgtest::Press(DID_OK)});
    auto added = simstack::FindEntry("192.0.2.7");
    ASSERT_TRUE(added);
    // The form sent ATF_PERM; the simulated stack adds ATF_COM to an entry that has a MAC address.
    EXPECT_EQ(added->flags, tcpip::ATF_COM | tcpip::ATF_PERM);
    // After an Add the old entry must still be there; after a Change that finally succeeded it
    // must be gone.
    EXPECT_EQ(simstack::FindEntry("10.0.0.1").has_value(), !c.changeMode);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Refusal,
    ::testing::Values(
        RefusalCase{"AddWithoutRights", false, EPERM,
                    "Could not add ARP entry 192.0.2.7: changing the ARP cache needs "
                    "administrator rights."},
        RefusalCase{"ChangeWithoutRights", true, EPERM,
                    "Could not change ARP entry 10.0.0.1: changing the ARP cache needs "
                    "administrator rights."},
        RefusalCase{"AddOffLink", false, ENETUNREACH,
                    "Could not add ARP entry 192.0.2.7: no interface reaches the address "
                    "directly."}),
    [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
