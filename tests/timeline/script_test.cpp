// The script reader: scripts and the timelines they must give.
#include "timeline/script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "timeline/listing.h"
#include "timeline/playback.h"

namespace {

// Checks the script reader by comparing text: a script is written to a temporary file, read into
// the global timeline, printed by print_timeline and matched against an expected listing. Most
// behaviour is covered by rows of one table run through a single parameterised test, while the
// separate tests cover limits, handlers, recorded events and user messages. listing_of resets the
// timeline before it reads and leaves the result in place, so a test can call it and then inspect
// timeline, entry_count or music_name directly.
std::string temp_path(const std::string& name) {
    // CTest runs each case as a process of its own, in parallel: one file name per process.
    return (std::filesystem::temp_directory_path() /
            ("sarvenith_script_" + std::to_string(getpid()) + "_" + name))
        .string();
}

void write_file(const std::string& path, const std::string& text) {
    // Binary mode keeps \r\n and zero bytes as the case gives them. The temporary stream is
    // destroyed at the end of the statement, so the file is flushed and closed before the reader
    // opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// Reads `script` and returns the listing of the timeline it gives.
std::string listing_of(const std::string& script) {
    std::string path = temp_path("conf.dat");
    write_file(path, script);
    timeline_reset();
    ScriptStatus status = read_script_file(timeline, path.c_str());
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print_timeline(out, timeline, status);
    // open_memstream only guarantees text and size after a flush or close, so the stream is closed
    // before the string is built. The buffer stays the caller's and is released with free.
    fclose(out);
    std::string listing(text, size);
    free(text);
    std::filesystem::remove(path);
    return listing;
}

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters and digits. The script is a std::string because one case holds a zero byte.
struct ScriptCase {
    const char* name;
    std::string script;
    std::string listing;
};

// GoogleTest finds this overload because it shares ScriptCase's namespace, and prints the case
// name in failures instead of the object's raw bytes.
void PrintTo(const ScriptCase& test, std::ostream* out) {
    *out << test.name;
}

// The second time in a listed line is the start plus the script's second number, in 32-bit
// unsigned arithmetic: "4294967295 2" ends at 1, and "+12abc -2x" gives 12 and 12 - 2 = 10. The
// zero-byte case passes its length, 31, because a string built from the literal alone would stop
// at the zero.
const ScriptCase script_cases[] = {
    {"OnlyFirstAndEndTokens", "INI_01 END_01", "music \nscript ok\n"},
    {"FlashEntry", "INI_01\nFXTIME Flash 1000 500\nEND_01\n",
     "music \nentry 0 Flash 1000 1500\nscript ok\n"},
    {"NamesAreCaseSensitive", "INI_01 FXTIME flash 1000 500 END_01", "music \nscript ok\n"},
    {"KeywordsAreCaseSensitive", "INI_01 fxtime Flash 1000 500 end_01 END_01",
     "music \nscript ok\n"},
    {"FirstTokenMustBeIni", "FXTIME Flash 0 10 END_01", "music \nscript rejected\n"},
    {"IniInLowerCaseRejected", "ini_01 END_01", "music \nscript rejected\n"},
    {"EmptyFile", "", "music \nscript incomplete\n"},
    {"NoEndToken", "INI_01 MUSIC a.mp3 FXTIME Null 0 5",
     "music a.mp3\nentry 0 Null 0 5\nscript incomplete\n"},
    {"StatementCutByEndOfFile", "INI_01 FXTIME Null 0 5 FXTIME Flash 7",
     "music \nentry 0 Null 0 5\nscript incomplete\n"},
    {"LaterMusicReplacesEarlier", "INI_01 MUSIC first.mp3 MUSIC data\\music\\b.mp3 END_01",
     "music data\\music\\b.mp3\nscript ok\n"},
    {"StatementSplitAcrossLines", "INI_01\r\nFXTIME\tFadeToBlack 3000\r\n\v\f1000 END_01",
     "music \nentry 0 FadeToBlack 3000 4000\nscript ok\n"},
    {"FreeWordsSkipped", "INI_01 hello there FXTIME RTT 1 2 comment END_01 FXTIME Null 0 1",
     "music \nentry 0 RTT 1 3\nscript ok\n"},
    {"AtoiSemantics", "INI_01 FXTIME Null +12abc -2x FXTIME Null x 7 END_01",
     "music \nentry 0 Null 12 10\nentry 1 Null 0 7\nscript ok\n"},
    {"EndWrapsModulo32Bits", "INI_01 FXTIME Null 4294967295 2 FXTIME Null -1 1 END_01",
     "music \nentry 0 Null 4294967295 1\nentry 1 Null 4294967295 0\nscript ok\n"},
    {"CommandsGoToFirstEntryOfType",
     "INI_01 FXTIME Object 0 10 FXTIME Object 10 10 FXCOMMAND Object 1 2 3 4.5 -6 "
     "FXCOMMAND Object 5 5 7.9 1 0 END_01",
     "music \nentry 0 Object 0 10\n  command 0 1 3 3 4.5 -6\n  command 1 5 10 7.9 1 0\n"
     "entry 1 Object 10 20\nscript ok\n"},
    // The dropped command's numbers are read as keywords and skipped; "FXTIME" among them
    // would start a statement.
    {"CommandBeforeItsEntryDropped",
     "INI_01 FXCOMMAND FlareFX 1 2 3 4 5 FXTIME FlareFX 0 100 END_01",
     "music \nentry 0 FlareFX 0 100\nscript ok\n"},
    {"DroppedCommandNumbersAreTokens", "INI_01 FXCOMMAND Null FXTIME Flash 0 10 0 0 END_01",
     "music \nentry 0 Flash 0 10\nscript ok\n"},
    {"AtofSemantics", "INI_01 FXTIME Null 0 1 FXCOMMAND Null 0 0 1e3x .5 1e99 END_01",
     "music \nentry 0 Null 0 1\n  command 0 0 0 1000 0.5 inf\nscript ok\n"},
    {"TokenWithZeroByteIsNoKeyword", std::string("INI_01 FXTIME\0x Null 0 1 END_01", 31),
     "music \nscript ok\n"},
};

class ScriptReading : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptReading, GivesTimeline) {
    EXPECT_EQ(listing_of(GetParam().script), GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptReading, ::testing::ValuesIn(script_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptReader, MissingFileIsIncompleteAndEmpty) {
    timeline_reset();
    EXPECT_EQ(read_script_file(timeline, temp_path("does_not_exist").c_str()),
              ScriptStatus::incomplete);
    EXPECT_FALSE(read_script(timeline, temp_path("does_not_exist").c_str()));
    // A null draw marks a free slot, so this says the timeline is empty from its first slot.
    EXPECT_EQ(timeline[0].draw, nullptr);
    EXPECT_EQ(entry_count, 0);
}

TEST(ScriptReader, EntryTakesTheRegistryHandlers) {
    // Called for its effect on the global timeline; the returned text is not needed.
    listing_of("INI_01 FXTIME FadeToBlack 5 5 END_01");
    const FxType& row = effect_registry[5];
    // Guards the fixed index 5: if the registry is reordered, the test stops here instead of
    // comparing the handlers of another effect.
    ASSERT_STREQ(row.name, "FadeToBlack");
    EXPECT_EQ(timeline[0].step, row.step);
    EXPECT_EQ(timeline[0].draw, row.draw);
    EXPECT_EQ(timeline[0].enter, row.enter);
    EXPECT_EQ(timeline[0].load, row.load);
    EXPECT_EQ(timeline[0].unload, row.unload);
    EXPECT_EQ(timeline[0].run_commands, row.run_commands);
    EXPECT_EQ(timeline[1].draw, nullptr);
}

TEST(ScriptReader, FullTimelineDropsFurtherEntries) {
    std::string script = "INI_01";
    // Statement i starts at i, so a listed entry shows which statement filled its slot. The last
    // slot, 255, must hold statement 255 with end 255 + 1 = 256, which proves that the surplus is
    // dropped and does not overwrite earlier entries.
    for (int i = 0; i < timeline_slots + 10; ++i)
        script += " FXTIME Null " + std::to_string(i) + " 1";
    script += " END_01";
    std::string listing = listing_of(script);
    EXPECT_EQ(entry_count, timeline_slots);
    EXPECT_NE(listing.find("entry 255 Null 255 256\n"), std::string::npos);
    EXPECT_EQ(listing.find("entry 256"), std::string::npos);
    EXPECT_NE(listing.find("script ok"), std::string::npos);
}

TEST(ScriptReader, FullCommandTableDropsFurtherCommands) {
    std::string script = "INI_01 FXTIME Null 0 1";
    // As with the entries, the start equals the index: the last command kept, 2047, runs from 2047
    // to 2047 + 1 = 2048.
    for (int i = 0; i < command_slots + 5; ++i) {
        script += " FXCOMMAND Null " + std::to_string(i) + " 1 2 3 4";
    }
    script += " FXTIME Flash 0 1 END_01";
    std::string listing = listing_of(script);
    EXPECT_NE(listing.find("  command 2047 2047 2048 2 3 4\n"), std::string::npos);
    EXPECT_EQ(listing.find("command 2048"), std::string::npos);
    // The dropped commands' numbers were consumed with them, not read as statements.
    EXPECT_NE(listing.find("entry 1 Flash 0 1\nscript ok\n"), std::string::npos);
}

TEST(ScriptReader, LongTokensAreCutAtTheirLimits) {
    std::string long_name(5000, 'm');
    std::string long_number = std::string(998, '0') + "42";  // 1000 characters: the 2 is cut off
    std::string listing =
        listing_of("INI_01 MUSIC " + long_name + " FXTIME Null " + long_number + " 1 " +
                   std::string(3000, 'x') + " FXTIME " + std::string(2000, 'F') + " 0 1 END_01");
    EXPECT_EQ(strlen(music_name), size_t(command_token_limit));
    // Position 0 means the listing begins with this text. The number keeps 999 characters, 998
    // zeros and the 4, so the entry runs from 4 to 4 + 1 = 5. An end of 6 would mean that the
    // cut-off 2 had been read as the next number.
    EXPECT_EQ(listing.find("music " + std::string(127, 'm') + "\nentry 0 Null 4 5\nscript ok\n"),
              0u);
}

}  // namespace

namespace {

// Reads `script` with the production check's recording on; returns the listing, like listing_of.
std::string listing_recorded(const std::string& script, std::vector<ScriptRecord>* records) {
    script_record_events(records);
    std::string listing = listing_of(script);
    // Recording ends before the caller gets its vector back, so later readings add nothing to it.
    script_record_events(nullptr);
    return listing;
}

}  // namespace

// Recording what the reader meets changes nothing it reads, and names each oddity by its line.
TEST(ScriptReader, RecordsOdditiesByLineWithoutChangingTheTimeline) {
    const std::string script =
        "INI_01\n"
        "FXCOMMAND Null 1 2 3 4 5 some words\n"  // 2: the dropped command's numbers are not words
        "FXTIME Nul 0 1\n"                       // 3
        "FXTIME Null x 7\n"                      // 4
        "FXTIME Flash\n 5 5s FXCOMMAND Flash 0 1 2 3 4\n"  // 5, its numbers on 6
        "END_01\n";
    std::vector<ScriptRecord> records;
    // The two arguments may be evaluated in either order: recording is on only inside
    // listing_recorded, so the plain reading leaves records alone.
    EXPECT_EQ(listing_recorded(script, &records), listing_of(script));
    struct Expected {
        ScriptEvent event;
        int line;
        const char* token;
    };
    const Expected expected[] = {
        {ScriptEvent::command_without_entry, 2, "Null"},
        {ScriptEvent::words_skipped, 2, "some"},
        {ScriptEvent::unknown_type, 3, "Nul"},
        {ScriptEvent::not_a_number, 4, "x"},
        {ScriptEvent::entry_added, 4, ""},
        {ScriptEvent::number_with_tail, 6, "5s"},
        {ScriptEvent::entry_added, 5, ""},
        {ScriptEvent::command_added, 6, ""},
    };
    // An assertion, because the loop and the checks after it index both arrays by position.
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].event, expected[i].event);
        EXPECT_EQ(records[i].line, expected[i].line);
        EXPECT_EQ(records[i].token, expected[i].token);
    }
    EXPECT_EQ(records[1].count, 2);  // "some words"
    // Null took slot 0 and the rejected "Nul" took none, so Flash is in slot 1 and this is its
    // first command.
    EXPECT_EQ(records[7].slot, 1);
    EXPECT_EQ(records[7].command, 0);
}

// What a user is told about a script that cannot play, by what is at its path.
TEST(ScriptReader, ProblemIsNamed) {
    // A missing, an empty and an unfinished script all read as incomplete, so script_problem needs
    // the path as well as the status to tell them apart.
    std::string path = temp_path("problem.dat");
    struct Case {
        const char* name;
        const char* text;  // null: no file
        std::string problem;
    } cases[] = {
        {"missing", nullptr, "missing; nothing to play"},
        {"empty", " \r\n", "is empty; nothing to play"},
        {"rejected", "INI_1 END_01", "does not start with INI_01; nothing to play"},
        {"unfinished", "INI_01 FXTIME Null 0 1 FXTIME Null 1 1",
         "ends before END_01; playing the "
         "2 entries read"},
        {"nothing_read", "INI_01 FXTIME", "ends before END_01; nothing to play"},
        {"no_entries", "INI_01 MUSIC a END_01", "has no entries; nothing to play"},
        {"fine", "INI_01 FXTIME Null 0 1 END_01", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Clears the previous case's file, without which a case with null text would find one.
        std::filesystem::remove(path);
        if (test.text)
            write_file(path, test.text);
        timeline_reset();
        ScriptStatus status = read_script_file(timeline, path.c_str());
        // The path is examined while the file is still there, and entry_count decides between
        // "nothing to play" and the number of entries read.
        EXPECT_EQ(script_problem(path.c_str(), status, entry_count), test.problem);
    }
    // The file must go first, since a directory cannot be created under a name that a file holds.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // The timeline is not reset after the last case, so the count is given as 0 outright instead
    // of being taken from entry_count.
    EXPECT_EQ(script_problem(path.c_str(), read_script_file(timeline, path.c_str()), 0),
              "is a directory, not a script; nothing to play");
    std::filesystem::remove(path);
}
