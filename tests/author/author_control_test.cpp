// The protocol's lines as the author mode reads them, and its times as it writes them.
#include "app/author_control.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input line and what parse_control_line must make of it. A refused row is checked only for
// its error text and for leaving the command alone, so its kind and numbers are never compared.
struct LineCase {
    const char* line;
    bool ok;
    ControlKind kind;
    // Signed 64-bit, because step takes negative counts while seek goes up to 4294967295, more
    // than a signed 32-bit value holds.
    int64_t first, second;
    const char* path_or_error;  // the shot's path, or the error's words
};

// Several rows sit on either side of a limit: seek takes 4294967295, the largest unsigned 32-bit
// value, and refuses 4294967296.
const LineCase line_cases[] = {
    {"play", true, ControlKind::play, 0, 0, ""},
    {"pause\r", true, ControlKind::pause, 0, 0, ""},  // a line from a Windows editor
    {"  time  ", true, ControlKind::time, 0, 0, ""},
    {"seek 4294967295", true, ControlKind::seek, 4294967295, 0, ""},
    {"seek 0", true, ControlKind::seek, 0, 0, ""},
    {"step -3", true, ControlKind::step, -3, 0, ""},
    {"step +2", true, ControlKind::step, 2, 0, ""},
    {"shot /tmp/a b", false, ControlKind::shot, 0, 0,
     "shot needs one file name without spaces: shot PATH"},
    {"shot out/frame.png", true, ControlKind::shot, 0, 0, "out/frame.png"},
    {"loop 1000 2000", true, ControlKind::loop, 1000, 2000, ""},
    {"loop off", true, ControlKind::loop_off, 0, 0, ""},
    {"reload", true, ControlKind::reload, 0, 0, ""},
    {"quit", true, ControlKind::quit, 0, 0, ""},
    // Malformed lines: each names what is wrong.
    {"", false, ControlKind::time, 0, 0, "empty line"},
    {"seek", false, ControlKind::seek, 0, 0, "seek needs one music time in milliseconds: seek MS"},
    {"seek -5", false, ControlKind::seek, 0, 0,
     "seek needs one music time in milliseconds: seek MS"},
    {"seek 4294967296", false, ControlKind::seek, 0, 0,
     "seek needs one music time in milliseconds: seek MS"},
    {"seek 12ms", false, ControlKind::seek, 0, 0,
     "seek needs one music time in milliseconds: seek MS"},
    {"step", false, ControlKind::step, 0, 0, "step needs a whole number of frames: step N"},
    {"step 1.5", false, ControlKind::step, 0, 0, "step needs a whole number of frames: step N"},
    {"loop 2000 1000", false, ControlKind::loop, 0, 0,
     "loop needs IN and OUT in milliseconds, IN before OUT, or off"},
    {"loop 1000", false, ControlKind::loop, 0, 0,
     "loop needs IN and OUT in milliseconds, IN before OUT, or off"},
    {"play now", false, ControlKind::play, 0, 0, "play takes nothing after it"},
    {"PLAY", false, ControlKind::play, 0, 0, "unknown command: PLAY"},
};

TEST(ControlLine, ReadsCommandsAndNamesWhatIsWrong) {
    for (const LineCase& test : line_cases) {
        SCOPED_TRACE(test.line);
        ControlCommand command;
        command.first = 77;  // a failed read must leave the command as it was
        std::string error;
        // A wrong verdict ends the whole test here, so the rows after it are not run.
        ASSERT_EQ(parse_control_line(test.line, &command, &error), test.ok) << error;
        if (!test.ok) {
            EXPECT_EQ(error, test.path_or_error);
            EXPECT_EQ(command.first, 77);
            continue;
        }
        EXPECT_EQ(command.kind, test.kind);
        // The command started with 77, so a row such as "play" that expects 0 also proves that a
        // successful read overwrites the old number.
        EXPECT_EQ(command.first, test.first);
        EXPECT_EQ(command.second, test.second);
        EXPECT_EQ(command.path, test.path_or_error);
    }
}

TEST(AuthorTimes, MinutesAndBarsAndBeats) {
    // 65250 ms is 1 x 60000 + 5 x 1000 + 250, hence 1:05.250. 59999 must stay 0:59.999 and not
    // round up to the next minute.
    struct Row {
        uint32_t ms;
        const char* minutes;
    } minutes[] = {{0, "0:00.000"}, {65250, "1:05.250"}, {209000, "3:29.000"}, {59999, "0:59.999"}};
    for (const Row& row : minutes)
        EXPECT_EQ(minutes_text(row.ms), row.minutes) << row.ms;

    struct BeatRow {
        uint32_t ms;
        double bpm;
        // The time in milliseconds at which bar 1, beat 1 starts; with 1000, a time of 999 lies
        // before it and reads "0.0".
        uint32_t offset;
        // Bars and beats count from 1, four beats to a bar. At 120 a beat lasts 500 ms, so 1500 is
        // three whole beats on, "1.4", and 2000 is four, "2.1".
        const char* bar_beat;
    } beats[] = {
        {0, 120, 0, "1.1"},
        {499, 120, 0, "1.1"},
        {500, 120, 0, "1.2"},
        {2000, 120, 0, "2.1"},
        {1500, 120, 0, "1.4"},
        {999, 120, 1000, "0.0"},
        {1000, 120, 1000, "1.1"},
        // 128 beats a minute: a beat is 468.75 ms; beat 9 (bar 3) starts at exactly 3750 ms.
        {3750, 128, 0, "3.1"},
        {3749, 128, 0, "2.4"},
    };
    for (const BeatRow& row : beats) {
        EXPECT_EQ(bar_beat_text(row.ms, row.bpm, row.offset), row.bar_beat)
            << row.ms << " at " << row.bpm;
    }
    // Four beats of 60000 / 120 = 500 ms each.
    EXPECT_DOUBLE_EQ(bar_length_ms(120), 2000);
}

}  // namespace
