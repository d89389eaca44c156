// The dialog harness itself: a run that goes as its test says passes, and each way one
// can go wrong (no dialog, a step left out, no end, another end, another dialog) is a
// failure of the test that says what happened.
#include "tests/support/dialog_harness.h"

#include "resources/ids.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using dlgtest::EndsWith;
using namespace std::chrono_literals;

// The NoTemplate case expects this number in its text, "dialog 4242 did not open", so the two have
// to change together.
constexpr ULONG NO_SUCH_TEMPLATE = 4242;

// The messages of the failures that action reports, kept from the test's own result.
std::vector<std::string> FailuresOf(const std::function<void()>& action) {
    // Outlives the reporter, which writes into it through a pointer.
    testing::TestPartResultArray results;
    {
        // Takes over gtest's failure reporting until the inner block closes. The block ends before
        // the results are read, so gtest's usual reporter is back by then. Failures raised on
        // another thread are not collected.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        action();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) {
        // Copied out, because the results array dies with this function.
        messages.emplace_back(results.GetTestPartResult(i).message());
    }
    return messages;
}

// Streamed into the checks on the failure count, so that a wrong count also shows which failures
// came.
std::string Joined(const std::vector<std::string>& messages) {
    std::string all;
    for (const std::string& m : messages) {
        all += m + "\n";
    }
    return all;
}

// WinDlgBox returns only when the dialog has ended, so the script that answers it must be in place
// first. That is why the tests pass this call to the harness as a callable.
void OpenAbout(HWND owner) {
    WinDlgBox(HWND_DESKTOP, owner, WinDefDlgProc, 0, IDD_ABOUT, nullptr);
}

// Each step adds its name to ran, and the second step checks what happened between it and the
// first. The variables live outside the lambdas because the steps and the timer write to them by
// reference.
TEST(DialogHarness, ARunAsTheTestSaysPassesWithEveryStepInItsOwnTurn) {
    std::vector<std::string> ran;
    bool eventsBetween = false;
    // The steps' own EXPECTs run inside this call too, so a failed one lands in failures and
    // reaches the real test result through the check on failures.empty().
    const std::vector<std::string> failures = FailuresOf([&] {
        dlgtest::RunDialog({WinDefDlgProc, IDD_ENTRY}, EndsWith(DID_CANCEL),
                           {{"look",
                             [&](HWND d) {
                                 ran.push_back("look");
                                 EXPECT_TRUE(dlgtest::IsOpen(d));
                                 EXPECT_TRUE(dlgtest::Widget(d)->isActiveWindow());
                                 // A posted message is handled before the next step.
                                 WinPostMsg(d, WM_NULL, MPVOID, MPVOID);
                                 // A zero timer fires only when Qt's event loop runs again, so the
                                 // flag is still false while this step runs. The next step finds
                                 // it true only if events were handled between the two.
                                 QTimer::singleShot(0, [&] { eventsBetween = true; });
                             }},
                            {"type",
                             [&](HWND d) {
                                 ran.push_back("type");
                                 EXPECT_TRUE(eventsBetween);
                                 // No window is passed, so the text goes wherever the focus is.
                                 // The check below holds only if the dialog opened with the focus
                                 // in its address field.
                                 dlgtest::TypeIntoFocus("10.0.0.1");
                                 EXPECT_EQ(dlgtest::ItemText(d, IDE_IPADDRESS), "10.0.0.1");
                             }},
                            {"cancel", [&](HWND d) {
                                 ran.push_back("cancel");
                                 dlgtest::PressButton(d, DID_CANCEL);
                             }}});
    });
    EXPECT_TRUE(failures.empty()) << Joined(failures);
    // An empty failure list does not show the order or that no step ran twice; this does.
    EXPECT_EQ(ran, (std::vector<std::string>{"look", "type", "cancel"}));
}

// One row of the table below. The run has to give exactly as many failures as reported has
// entries, so an empty list means that the run must pass.
struct FailureCase {
    // Ends the test's name, as in Runs/HarnessFailure.IsReported/LeftOpen, so it must be unique in
    // the table and made of letters, digits or underscores.
    const char* name;
    ULONG dialog;
    dlgtest::Ending ending;
    std::vector<std::function<void(HWND)>> steps; // named "a", "b", ...
    std::vector<std::string> reported;            // a part of each failure, in order
};

// gtest finds this by argument type when it prints a parameter; without it the struct would be
// shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class HarnessFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HarnessFailure, IsReported) {
    const FailureCase& c = GetParam();
    dlgtest::Script script;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        // The index gives the letter: i = 2 makes 'a' + 2 = "c", the name that StepAfterTheEnd
        // expects in its message.
        script.push_back({std::string(1, static_cast<char>('a' + i)), c.steps[i]});
    }
    dlgtest::DialogSpec dialog{WinDefDlgProc, c.dialog};
    // Matters most for LeftOpen, where no step ends the dialog and the limit has to run out.
    dialog.endLimit = 200ms;
    const std::vector<std::string> failures =
        FailuresOf([&] { dlgtest::RunDialog(dialog, c.ending, script); });
    // Fatal, because the loop below uses one index for both lists and would read past the end of
    // the shorter one.
    ASSERT_EQ(failures.size(), c.reported.size()) << Joined(failures);
    for (size_t i = 0; i < failures.size(); ++i) {
        EXPECT_NE(failures[i].find(c.reported[i]), std::string::npos) << failures[i];
    }
    // A failed run must also clean up: a modal dialog still open here would block input to the
    // windows of later tests.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a dialog was left open";
}

const auto pressOk = [](HWND d) { dlgtest::PressButton(d, DID_OK); };
const auto look = [](HWND) {};

// StepAfterTheEnd shows how a row works: 'a' does nothing, 'b' presses OK and ends the dialog, so
// 'c' has nothing to run on. The result is still DID_OK, so one failure is expected and not two.
// NoTemplate gives two, one for the step and one for the dialog, and their order counts.
INSTANTIATE_TEST_SUITE_P(
    Runs, HarnessFailure,
    testing::Values(FailureCase{"NoTemplate",
                                NO_SUCH_TEMPLATE,
                                EndsWith(DID_OK),
                                {pressOk},
                                {"step 1 of 1 ('a') did not run: the dialog never opened",
                                 "dialog 4242 did not open: WinDlgBox gave 65535"}},
                    FailureCase{"StepAfterTheEnd",
                                IDD_ABOUT,
                                EndsWith(DID_OK),
                                {look, pressOk, look},
                                {"step 3 of 3 ('c') did not run: the dialog had ended"}},
                    FailureCase{"LeftOpen",
                                IDD_ABOUT,
                                EndsWith(DID_OK),
                                {look},
                                {"dialog 1000 did not end after its last step"}},
                    FailureCase{"OtherResult",
                                IDD_ABOUT,
                                EndsWith(DID_OK),
                                {[](HWND d) { dlgtest::PressButton(d, DID_CANCEL); }},
                                {"dialog 1000 ended with 2 (0x2), expected 1 (0x1)"}},
                    FailureCase{"OpenedThoughToBeRefused",
                                IDD_ABOUT,
                                dlgtest::NeverOpens(),
                                {pressOk},
                                {"opened, but WinDlgBox was to refuse it", "ended with 1"}},
                    FailureCase{
                        "RefusedAsExpected", NO_SUCH_TEMPLATE, dlgtest::NeverOpens(), {}, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Here the code under test makes the WinDlgBox call, and the harness takes the dialog that
// appears. The three runs cover the expected dialog, a wrong result and a wrong dialog.
TEST(DialogHarness, DialogsTheCodeUnderTestOpens) {
    HWND shown = NULLHANDLE;
    std::vector<std::string> failures = FailuresOf([&] {
        dlgtest::RunNextDialog(IDD_ABOUT, EndsWith(DID_OK), {[&](HWND d) {
                                   // Kept to show afterwards that the step ran and was given a
                                   // real window.
                                   shown = d;
                                   dlgtest::Click(d, DID_OK);
                               }},
                               [] { OpenAbout(HWND_DESKTOP); });
    });
    EXPECT_TRUE(failures.empty()) << Joined(failures);
    EXPECT_NE(shown, NULLHANDLE);

    failures = FailuresOf([] {
        dlgtest::RunNextDialog(IDD_ABOUT, EndsWith(DID_OK),
                               {[](HWND d) { dlgtest::PressButton(d, DID_CANCEL); }},
                               [] { OpenAbout(HWND_DESKTOP); });
    });
    ASSERT_EQ(failures.size(), 1u) << Joined(failures);
    EXPECT_NE(failures[0].find("ended with 2 (0x2) (during message 0x20)"), std::string::npos)
        << failures[0];

    // Dialog 200 opens where 1000 is expected. The step meant for 1000 must not run on it, so two
    // failures come: first the step left out, then the wrong dialog.
    failures = FailuresOf([] {
        dlgtest::RunNextDialog(IDD_ABOUT, EndsWith(DID_OK), {{"about", [](HWND) {}}}, [] {
            WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, IDD_ENTRY, nullptr);
        });
    });
    ASSERT_EQ(failures.size(), 2u) << Joined(failures);
    EXPECT_NE(failures[0].find("did not run: dialog 200 opened instead"), std::string::npos);
    EXPECT_NE(failures[1].find("dialog 200 opened where dialog 1000 was expected"),
              std::string::npos);

    // No script is given here, so the helper itself has to end the dialog for WinDlgBox to return.
    EXPECT_EQ(dlgtest::DialogsOpenedBy([] { OpenAbout(HWND_DESKTOP); }), 1);
    EXPECT_EQ(dlgtest::DialogsOpenedBy([] {}), 0);
}

} // namespace
