// The player's command line.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// directory and error are the expected texts, empty when the command line yields none. The numbers
// behind --fps, --from, --bpm and --offset are not compared, so those rows show whether the option
// is accepted or refused.
struct OptionsCase {
    const char* name;
    std::vector<const char*> args;
    Action action;
    ScreenChoice screen;
    const char* directory;
    const char* error;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of OptionsCase; without it a failing case would be printed as raw bytes.
void PrintTo(const OptionsCase& test, std::ostream* out) {
    *out << test.name;
}

// Limits are tried from both sides: 240 frames a second pass and 241 do not; 4294967295, the
// largest unsigned 32-bit value, passes and 4294967296 does not. A usage error comes back with the
// screen at ask and an empty directory, even in TwoDirectories, where "a" was taken before "b" was
// refused. --control and --bpm are refused without --author, while --from is accepted without it.
const OptionsCase options_cases[] = {
    {"NoArguments", {}, Action::play, ScreenChoice::ask, "", ""},
    {"Directory", {"prod"}, Action::play, ScreenChoice::ask, "prod", ""},
    {"Windowed", {"--windowed", "prod"}, Action::play, ScreenChoice::windowed, "prod", ""},
    {"Fullscreen", {"prod", "--fullscreen"}, Action::play, ScreenChoice::fullscreen, "prod", ""},
    {"Scaled", {"--scaled", "prod"}, Action::play, ScreenChoice::scaled, "prod", ""},
    {"FrameRate", {"--fps", "240", "prod"}, Action::play, ScreenChoice::ask, "prod", ""},
    {"FrameRateTooHigh",
     {"--fps", "241"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "--fps needs a whole number from 1 to 240"},
    {"FrameRateMissing",
     {"--fps"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "--fps needs a whole number from 1 to 240"},
    {"PrintTimeline",
     {"--print-timeline", "d"},
     Action::print_timeline,
     ScreenChoice::ask,
     "d",
     ""},
    {"CheckWithDirectory", {"--check", "d"}, Action::check, ScreenChoice::ask, "d", ""},
    {"CheckAlone", {"--check"}, Action::check, ScreenChoice::ask, "", ""},
    {"Help", {"--help"}, Action::help, ScreenChoice::ask, "", ""},
    {"Version", {"--version"}, Action::version, ScreenChoice::ask, "", ""},
    {"DirectoryAfterDoubleDash", {"--", "--odd"}, Action::play, ScreenChoice::ask, "--odd", ""},
    {"UnknownOption",
     {"--frobnicate", "d"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "unknown option: --frobnicate"},
    {"Author",
     {"--author", "--from", "4294967295", "d"},
     Action::author,
     ScreenChoice::ask,
     "d",
     ""},
    {"AuthorControlBars",
     {"--author", "--control", "--bpm", "127.5", "--offset", "250"},
     Action::author,
     ScreenChoice::ask,
     "",
     ""},
    {"FromPlaysToo", {"--from", "60000", "d"}, Action::play, ScreenChoice::ask, "d", ""},
    {"FromTooLarge",
     {"--from", "4294967296"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "--from needs a music time in milliseconds"},
    {"FromNegative",
     {"--author", "--from", "-1"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "--from needs a music time in milliseconds"},
    {"BpmZero",
     {"--author", "--bpm", "0"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "--bpm needs a number of beats a minute from 1 to 999"},
    {"ControlWithoutAuthor",
     {"--control", "d"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "--control works with --author only"},
    {"BpmWithoutAuthor",
     {"--bpm", "120"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "--bpm and --offset work with --author only"},
    {"TwoDirectories",
     {"a", "b"},
     Action::usage_error,
     ScreenChoice::ask,
     "",
     "more than one directory: b"},
};

class CommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLine, Parses) {
    const OptionsCase& test = GetParam();
    // The first element stands for the program's name, which the parser has to skip: NoArguments
    // passes it alone and expects an empty directory. No null pointer follows the last argument,
    // so parsing must go by the count, as when --fps stands last without its value.
    std::vector<const char*> argv = {"sarvenith"};
    argv.insert(argv.end(), test.args.begin(), test.args.end());
    Options options = parse_options(int(argv.size()), argv.data());
    EXPECT_EQ(options.action, test.action);
    EXPECT_EQ(options.screen, test.screen);
    EXPECT_EQ(options.directory, test.directory);
    EXPECT_EQ(options.error, test.error);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Options, CommandLine, ::testing::ValuesIn(options_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
