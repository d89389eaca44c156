// The program's own options on the command line: taken out of argv before Qt sees it,
// each one's flag set, listed by --help; what is neither the program's nor Qt's is still
// refused. No window system is up in this test but the one a case starts itself.
#include "platform/pm/command_line.h"
#include "platform/pm/internal.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how a program's own options are taken from the command line, in two stages that must run
// in this order. PmSetCommandLine first removes the options it knows from argv and sets their
// flags, or prints the help and tells the caller to stop; the window system then starts over the
// words that remain and refuses those it does not know. The flags are globals shared by the cases,
// so a case clears those it checks before it parses.
BOOL noFollow = FALSE;
BOOL other = FALSE;
const PMOPTION kOptions[] = {
    {"--no-follow", "Shows the table as it was at the last refresh.", &noFollow},
    {"--other", "Another option.", &other},
};
// The last number is the length of kOptions and has to grow with it.
const PMCOMMANDLINE kProgram = {"tavnik", "1.0", "Shows the ARP cache.", nullptr, kOptions, 2};

// argv as main gets it, kept alive for the window system.
struct Args {
    std::vector<std::string> words;
    std::vector<char*> argv;
    int argc = 0;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string& word : words) {
            // argv points into the strings held by words, so words must not grow or be reassigned
            // once these pointers are taken.
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        argc = static_cast<int>(words.size());
    }
    // Reads the words back through argc and argv after the options were removed, and checks that
    // the list still ends in a null pointer at argv[argc], as C promises to main. For "tavnik
    // --no-follow" argc falls from 2 to 1 and argv[1] must be null.
    std::vector<std::string> Left() const {
        std::vector<std::string> left;
        for (int i = 0; i < argc; ++i) {
            left.emplace_back(argv[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(argv[static_cast<size_t>(argc)], nullptr);
        return left;
    }
};

struct TakeCase {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> left;
    BOOL noFollow;
    BOOL other;
};

const TakeCase kTakeCases[] = {
    {"none", {"tavnik"}, {"tavnik"}, FALSE, FALSE},
    {"one", {"tavnik", "--no-follow"}, {"tavnik"}, TRUE, FALSE},
    {"single_dash_as_qt_reads_it", {"tavnik", "-no-follow"}, {"tavnik"}, TRUE, FALSE},
    {"among_qts_own",
     {"tavnik", "-platform", "offscreen", "--no-follow", "-style", "fusion"},
     {"tavnik", "-platform", "offscreen", "-style", "fusion"},
     TRUE,
     FALSE},
    {"both_and_twice", {"tavnik", "--other", "--no-follow", "--no-follow"}, {"tavnik"}, TRUE, TRUE},
    {"unknown_left_for_refusal", {"tavnik", "--no-folow"}, {"tavnik", "--no-folow"}, FALSE, FALSE},
    {"not_after_double_dash",
     {"tavnik", "--", "--no-follow"},
     {"tavnik", "--", "--no-follow"},
     FALSE,
     FALSE},
    {"program_name_is_no_option", {"--no-follow"}, {"--no-follow"}, FALSE, FALSE},
};

class CommandLineOptions : public testing::TestWithParam<TakeCase> {};

TEST_P(CommandLineOptions, AreTakenOutAndSet) {
    const TakeCase& tc = GetParam();
    // A flag set by an earlier case would otherwise still be TRUE here, since parsing is expected
    // to set flags and not to clear them.
    noFollow = other = FALSE;
    Args args(tc.given);
    EXPECT_EQ(PmSetCommandLine(args.argc, args.argv.data(), kProgram), TRUE);
    EXPECT_EQ(args.Left(), tc.left);
    EXPECT_EQ(noFollow, tc.noFollow);
    EXPECT_EQ(other, tc.other);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineOptions, testing::ValuesIn(kTakeCases),
                         [](const testing::TestParamInfo<TakeCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(CommandLineHelp, ListsTheProgramsOptions) {
    Args args({"tavnik", "--help"});
    testing::internal::CaptureStdout();
    const BOOL goOn = PmSetCommandLine(args.argc, args.argv.data(), kProgram);
    const std::string help = testing::internal::GetCapturedStdout();
    // FALSE tells the caller not to go on and start the window system.
    EXPECT_EQ(goOn, FALSE);
    EXPECT_NE(help.find("--no-follow"), std::string::npos) << help;
    EXPECT_NE(help.find("Shows the table as it was at the last refresh."), std::string::npos);
    EXPECT_NE(help.find("--other"), std::string::npos);
    EXPECT_NE(help.find("--version"), std::string::npos);
}

// The window system comes up over what is left, and still refuses what nobody knows.
TEST(CommandLineStart, TakesWhatIsLeftAndRefusesTheUnknown) {
    struct StartCase {
        std::vector<std::string> given;
        bool starts;
        BOOL noFollow;
    };
    const StartCase cases[] = {
        {{"tavnik", "--no-follow"}, true, TRUE},
        {{"tavnik"}, true, FALSE},
        {{"tavnik", "--no-folow"}, false, FALSE},
        {{"tavnik", "stray"}, false, FALSE},
    };
    for (const StartCase& tc : cases) {
        noFollow = FALSE;
        Args args(tc.given);
        // An unknown word is no failure at this stage: "--no-folow" and "stray" pass through and
        // are refused by StartApplication, which then returns null.
        ASSERT_EQ(PmSetCommandLine(args.argc, args.argv.data(), kProgram), TRUE);
        testing::internal::CaptureStderr();
        QApplication* application = pmint::StartApplication();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(application != nullptr, tc.starts) << tc.given.back() << ": " << err;
        EXPECT_EQ(noFollow, tc.noFollow) << tc.given.back();
        // Qt allows one application object at a time, so it has to go before the next case starts
        // another; deleting null after a refusal does nothing.
        delete application;
    }
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
