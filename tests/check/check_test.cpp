/*
 * Exercises check_production from the outside, by its return value and the lines it prints on
 * stdout. A test builds the entries of a faultless archive in memory, alters what it is about,
 * writes archive and script into the folder of its ProductionDir, and then calls run_check, which
 * captures the output and splits it into lines. Archive and script have to be written before the
 * run, and damage to the stored bytes goes between writing and running. has_line compares whole
 * lines, so rewording the report means rewording the expected text here. The parameterised suites
 * follow the same path and differ in their row type, which says what to alter and which finding
 * and status to expect.
 */
#include "app/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "effects/object_models.h"
#include "platform/text.h"
#include "tests/support/model3ds_chunks.h"
#include "tests/support/production_files.h"

namespace {

using namespace model3ds_chunks;

// The pointer is constant-initialised, so script_with can use it while all_types is being
// initialised at start-up. The archive entry, the scripts and the expected report lines must agree
// on this name, and several of them spell it out.
const char* const music_entry = "data\\music\\tune.wav";

// A lit, textured triangle; `faces` may name vertices it does not have.
Bytes model(const std::string& map_name, std::vector<uint16_t> faces = {0, 1, 2}) {
    // An empty name leaves the material chunk out altogether, which the report shows as "no
    // texture". The file also gets shorter, and the byte offsets expected for the cut models (82
    // of 83) count on that.
    Bytes texture = map_name.empty() ? Bytes{} : material(texture_map(map_name));
    // The mesh comes before the light, and its vertices before its faces and mapping. A file cut
    // in the middle therefore still gives three vertices but no faces, mapping coordinates or
    // lights.
    return file(texture +
                object("Tri", mesh(vertex_list({0, 0, 0, 1, 0, 0, 0, 1, 0}) + face_list(faces) +
                                   mapping_list({0, 0, 1, 0, 0, 1}))) +
                light({0, 5, 0}, colour(1, 1, 1)));
}

// A production in which nothing is wrong: 3 s of music, the loading picture, the 45 layer pictures
// and the 13 models of the Object effect with their texture, and the flare sprite.
std::vector<PackEntry> complete_archive() {
    // Masks and the loading picture are grey, foregrounds and backgrounds are colour, and all are
    // 512 x 512. In this form the check calls them "ok"; another kind or size would turn the line
    // into a "note:", which is what PictureNotes tries out.
    Bytes grey = make_jpeg(512, 512, true, 50);
    Bytes colour = make_jpeg(512, 512, false, 50);
    // The order of this list matters: cut_archive_short relies on which entries come after
    // FG_layer_13.jpg, so moving entries changes the number of problems its rows expect.
    std::vector<PackEntry> entries = {
        {music_entry, make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 3.0)},
        {"data\\load\\loading.jpg", grey},
        {"data\\flare\\FLARE5.raw", Bytes(12288, 0x80)},
    };
    // The pictures go in set by set. Behind FG_layer_13 stand BG_layer_13 and the six pictures of
    // sets 14 and 15; with FG_layer_13 itself and the 13 models that makes the 21 problems of a
    // shortened archive.
    for (int n = 1; n <= 15; ++n) {
        entries.push_back({"data\\layers\\MSK_layer_" + std::to_string(n) + ".jpg", grey});
        entries.push_back({"data\\layers\\FG_layer_" + std::to_string(n) + ".jpg", colour});
        entries.push_back({"data\\layers\\BG_layer_" + std::to_string(n) + ".jpg", colour});
    }
    // The names come from the program's own table, so the archive follows it. The totals written
    // out in the tests (13 models, 21 and 62 problems) do not, and need changing by hand when the
    // table grows.
    for (const ObjectModelFile& file : object_model_files)
        entries.push_back({file.entry_name, model("TEX.JPG")});
    // Both sides are powers of two; the 64 x 48 texture of ModelLines shows that another side
    // length is reported as wrong. The texture gets no report line of its own, only a mention in
    // each model's line, so 62 entries are stored but 61 are counted as read.
    entries.push_back({"data\\objects\\TEX.JPG", make_jpeg(64, 32, false, 50)});
    return entries;
}

// Everything lands on one line of the script, so this suits tests that do not care about line
// numbers. The blanks around the statements are added here, which keeps the last number apart from
// END_01.
std::string script_with(const std::string& statements) {
    return "INI_01 MUSIC " + std::string(music_entry) + " " + statements + " END_01\n";
}

// The entries join without a gap: 0 to 1000, 1000 to 2000 and 2000 to 3000 ms. A gap would bring a
// "no entry covers" note and upset the exact line count of the faultless production. Object gets
// no command here, so only layer set 1 and model 0 are selected.
const std::string all_types =
    script_with("FXTIME Object 0 1000 FXTIME FlareFX 1000 1000 FXTIME TextWriter 2000 1000");

// The lines keep the order in which they were printed, without their newlines. Tests rely on that
// order when they take the first line for the script's and the last for the summary.
struct CheckResult {
    int status;
    std::vector<std::string> lines;
};

// check_production takes no arguments and finds data.dat and conf.dat itself, so whatever a test
// wants checked must be on disk before this call.
CheckResult run_check() {
    testing::internal::CaptureStdout();
    int status = check_production();
    // Output still held in the C library's buffer must reach the captured stream before the
    // capture ends, or the last lines of the report could be lost to the test.
    fflush(stdout);
    std::istringstream output(testing::internal::GetCapturedStdout());
    CheckResult result{status, {}};
    // getline drops the newline and yields no extra empty line after the final one, so
    // lines.back() is the last line printed.
    for (std::string line; std::getline(output, line);)
        result.lines.push_back(line);
    return result;
}

// The whole line has to match, verdict word included: an "ok:" line does not satisfy a test that
// expects "note:" with the same text.
bool has_line(const CheckResult& result, const std::string& line) {
    return std::find(result.lines.begin(), result.lines.end(), line) != result.lines.end();
}

// Used as the failure message. gtest evaluates what is streamed into an expectation only when it
// fails, so passing tests do not pay for building this text.
std::string joined(const CheckResult& result) {
    std::string text;
    for (const std::string& line : result.lines)
        text += line + "\n";
    return text;
}

// The argument is taken by value, so the caller's bytes stay whole. `keep` must not exceed their
// number, since resize would then lengthen the data instead of cutting it.
Bytes cut(Bytes bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// gtest makes a new fixture object for each test, so no test sees the files of another through
// dir_. A fixture derived from this one that overrides SetUp has to call this SetUp as well, as
// TextLines does.
class Check : public ::testing::Test {
protected:
    void SetUp() override { archive_set_log_path(nullptr); }
    // Built before SetUp and destroyed after TearDown. A test that writes nothing finds neither
    // script nor archive in it, which MissingScriptAndArchiveAreNamed depends on.
    ProductionDir dir_{"check", true};
};

TEST_F(Check, CompleteProductionHasNothingWrong) {
    dir_.write_archive(complete_archive());
    dir_.write_script(all_types);
    CheckResult result = run_check();
    EXPECT_EQ(result.status, 0) << joined(result);
    EXPECT_EQ(result.lines.front(), "ok: script conf.dat: 3 entries");
    EXPECT_TRUE(
        has_line(result, "ok: music \"data\\music\\tune.wav\": found, WAV, 1 channel, 3000 ms"));
    EXPECT_TRUE(has_line(result, "ok: picture \"data\\load\\loading.jpg\": 512 x 512 grey"));
    EXPECT_TRUE(
        has_line(result, "ok: picture \"data\\layers\\BG_layer_15.jpg\": 512 x 512 colour"));
    EXPECT_TRUE(has_line(result, "ok: sprite \"data\\flare\\FLARE5.raw\": 12288 bytes"));
    EXPECT_TRUE(has_line(result,
                         "ok: model data\\objects\\xx018.3ds: object \"Tri\", 3 vertices, "
                         "1 faces, 3 mapping coordinates, 1 lights, no camera, texture "
                         "\"TEX.JPG\" 64x32"));
    // script, music, loading picture, 45 layer pictures, 13 models, the sprite once, the font and
    // the ten words of TextWriter, the frame scale, the summary
    EXPECT_EQ(result.lines.size(), 1u + 1 + 1 + 45 + 13 + 1 + 1 + 10 + 1 + 1) << joined(result);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix;
    // the text after "scale: " is left open.
    EXPECT_EQ(result.lines[result.lines.size() - 2].rfind("scale: ", 0), 0u) << joined(result);
    EXPECT_EQ(result.lines.back(), "check: nothing wrong");
}

// Only what the script's effect types load is looked at.
TEST_F(Check, LooksOnlyAtTheEntriesOfTheEffectTypesInTheScript) {
    dir_.write_archive(complete_archive());
    // The archive still holds every layer, model and sprite, so a line about one of them would
    // raise the count above 5. The loading picture is looked at although no Object entry is in the
    // script.
    dir_.write_script(script_with("FXTIME Flash 0 1000 FXTIME FadeToBlack 1000 1000"));
    CheckResult result = run_check();
    EXPECT_EQ(result.status, 0) << joined(result);
    EXPECT_EQ(result.lines.size(), 5u) << joined(result);  // script, music, picture, scale, sum
}

// One fault at a time, each named on one line; the exit status says something is wrong.
struct FaultRow {
    // Becomes part of the gtest test name, where only letters, digits and underscores are allowed
    // and no two rows of a suite may share a name.
    const char* name;
    // Gets the entries and the script while both are still in memory. It is called without a test
    // for null, so a row that damages only the written files passes a lambda that does nothing.
    std::function<void(std::vector<PackEntry>&, std::string&)> spoil;
    // The complete report line, compared for equality by has_line.
    const char* line;
    int problems = 1;                             // more when one fault brings others with it
    std::function<void()> spoil_files = nullptr;  // run on the written folder (the working one)
};

// Check supplies the folder and WithParamInterface supplies GetParam(); TEST_P needs a fixture
// that has both.
class Faults : public Check, public ::testing::WithParamInterface<FaultRow> {};

// The data is swapped in place, so the entry keeps its position in the archive. A name that is not
// in the list changes nothing, and the row then fails because its expected line does not appear.
void replace_entry(std::vector<PackEntry>& entries, const std::string& name, Bytes data) {
    for (PackEntry& entry : entries) {
        if (entry.name == name)
            entry.data = std::move(data);
    }
}

// Removing leaves no trace of the name in the archive, which the report calls "missing". Replacing
// the data with no bytes keeps the entry and is reported as empty instead.
void remove_entry(std::vector<PackEntry>& entries, const std::string& name) {
    std::erase_if(entries, [&](const PackEntry& entry) { return entry.name == name; });
}

// Binary mode keeps each byte as stored. A file that cannot be opened gives an empty result, on
// which the searches below find nothing and their ASSERT_NE fails.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The archive stores its entries as they are: the sprite's 12288 bytes of 0x80 stand in it
// whole, and one changed byte among them fails the entry's CRC.
void damage_sprite_in_archive() {
    Bytes archive = read_file("data.dat");
    // Size and fill must equal those of the sprite in complete_archive, because the entry's data
    // is found by searching for this very run of bytes.
    Bytes sprite(12288, 0x80);
    auto at = std::search(archive.begin(), archive.end(), sprite.begin(), sprite.end());
    // ASSERT_NE returns from the function it stands in, so the helper must return void, which also
    // fits FaultRow::spoil_files. It keeps the next line from writing through the end iterator.
    ASSERT_NE(at, archive.end());
    // Turns 0x80 into 0x7F near the middle of the data. The length and the headers stay as they
    // were, so the other entries can still be read and the row expects exactly one problem.
    at[6000] ^= 0xFF;
    write_file("data.dat", archive);
}

// The archive breaks off inside the data of FG_layer_13.jpg (stored as it is, right after its
// header, which ends with its name): that entry and every later one cannot be read.
void cut_archive_short() {
    Bytes archive = read_file("data.dat");
    std::string name = "data\\layers\\FG_layer_13.jpg";
    auto at = std::search(archive.begin(), archive.end(), name.begin(), name.end());
    ASSERT_NE(at, archive.end());
    // Keeps everything up to the end of the name and 2000 bytes beyond it. The stored picture has
    // to be longer than that, or the cut would fall into a later entry and the count of 21 would
    // no longer hold.
    archive.resize(size_t(at - archive.begin()) + name.size() + 2000);
    write_file("data.dat", archive);
}

// One bit of the sprite's name flipped in its file header ("FLARE5.raw" becomes "FLARE5.rbw"): the
// header no longer passes its CRC.
void damage_sprite_header() {
    Bytes archive = read_file("data.dat");
    std::string name = "data\\flare\\FLARE5.raw";
    auto at = std::search(archive.begin(), archive.end(), name.begin(), name.end());
    ASSERT_NE(at, archive.end());
    // The last but one character is the 'a' of "raw": 0x61 ^ 0x03 is 0x62, 'b'. The name keeps its
    // length, so the layout of the archive does not shift and only the header's contents disagree
    // with its CRC.
    at[name.size() - 2] ^= 0x03;
    write_file("data.dat", archive);
}

// One bit flipped in the size field of the main header (13 becomes 32781): the archive's headers
// cannot be read, and nothing in it may pass for missing.
void damage_main_header() {
    Bytes archive = read_file("data.dat");
    // A RAR archive of this format starts with a 7-byte signature; the main header then has 2
    // bytes of CRC, 1 of type, 2 of flags and 2 of size, which puts the size at bytes 12 and 13,
    // low byte first. Changing the high byte turns 0x000D into 0x800D.
    archive[13] ^= 0x80;
    write_file("data.dat", archive);
}

// The file has to go first, since a directory cannot be created under a name that a file holds.
// Afterwards the name exists but is not a file, which must be told apart from a missing archive.
void replace_archive_with_directory() {
    std::filesystem::remove("data.dat");
    std::filesystem::create_directory("data.dat");
}

TEST_P(Faults, AreReportedOnOneLineEach) {
    std::vector<PackEntry> entries = complete_archive();
    std::string script = all_types;
    // The steps have a fixed order: change the entries and the script in memory, write both,
    // damage the written files, then check. The damaging helpers search data.dat for bytes that
    // write_archive must have put there.
    GetParam().spoil(entries, script);
    dir_.write_archive(entries);
    // An empty string leaves conf.dat unwritten. The script_empty row therefore uses blanks and
    // line ends, so that there is a file and it is its content that counts as empty.
    if (!script.empty())
        dir_.write_script(script);
    if (GetParam().spoil_files)
        GetParam().spoil_files();
    CheckResult result = run_check();
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(has_line(result, GetParam().line)) << joined(result);
    // The total must match exactly, so a fault that unexpectedly brings a second problem fails the
    // row even when its own line is right. The summary says "1 problem" but "2 problems", hence
    // the two spellings.
    int problems = GetParam().problems;
    EXPECT_EQ(result.lines.back(), problems == 1
                                       ? std::string("check: 1 problem")
                                       : "check: " + std::to_string(problems) + " problems")
        << joined(result);
}

INSTANTIATE_TEST_SUITE_P(
    Productions, Faults,
    ::testing::Values(
        FaultRow{"music_missing", [](auto& entries, auto&) { remove_entry(entries, music_entry); },
                 "wrong: music \"data\\music\\tune.wav\": missing from data.dat"},
        FaultRow{
            "music_undecodable",
            [](auto& entries, auto&) { replace_entry(entries, music_entry, Bytes(900, 7)); },
            "wrong: music \"data\\music\\tune.wav\": found, but not music that can be decoded"},
        FaultRow{
            "music_of_nine_channels",
            [](auto& entries, auto&) {
                // One second at 8000 samples per second gives the 1000 ms of the expected line,
                // and nine channels is the first count above the player's limit of 8. The file
                // decodes, so this is a different finding from music_undecodable.
                replace_entry(entries, music_entry,
                              make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 9, 1.0));
            },
            "wrong: music \"data\\music\\tune.wav\": found, WAV, 9 channels, 1000 ms; the "
            "player plays it silent: it has more than 8 channels, and the player plays 1 to 8"},
        FaultRow{"no_music_named",
                 [](auto&, auto& script) {
                     // The script is complete from INI_01 to END_01 and lacks only its MUSIC
                     // statement, which keeps the count at one problem.
                     script = "INI_01 FXTIME Object 0 1000 FXTIME FlareFX 1000 1000 END_01";
                 },
                 "wrong: music: the script names none, the production plays silent"},
        FaultRow{
            "layer_missing",
            [](auto& entries, auto&) { remove_entry(entries, "data\\layers\\FG_layer_1.jpg"); },
            "wrong: picture \"data\\layers\\FG_layer_1.jpg\": missing from data.dat"},
        FaultRow{"layer_empty",
                 [](auto& entries, auto&) {
                     // The entry stays in the archive with no data. The check has to call it
                     // empty, not missing.
                     replace_entry(entries, "data\\layers\\FG_layer_1.jpg", Bytes{});
                 },
                 "wrong: picture \"data\\layers\\FG_layer_1.jpg\": empty entry (0 bytes)"},
        FaultRow{
            "background_not_a_jpeg",
            [](auto& entries, auto&) {
                // The script never selects layer set 12, yet this counts as a problem. Only
                // pictures that are absent are excused when nothing selects them; one that is
                // stored but cannot be decoded is not.
                replace_entry(entries, "data\\layers\\BG_layer_12.jpg", Bytes(3000, 1));
            },
            "wrong: picture \"data\\layers\\BG_layer_12.jpg\": not a JPEG that can be decoded"},
        FaultRow{"background_cut_short",
                 [](auto& entries, auto&) {
                     // The first 4000 bytes still hold the start of the JPEG, so it decodes in
                     // part. That makes it a different case from the 3000 bytes above, which are
                     // no JPEG at all.
                     replace_entry(entries, "data\\layers\\BG_layer_2.jpg",
                                   cut(make_jpeg(512, 512, false), 4000));
                 },
                 "wrong: picture \"data\\layers\\BG_layer_2.jpg\": damaged JPEG data (decodes with "
                 "gaps)"},
        FaultRow{"sprite_short",
                 [](auto& entries, auto&) {
                     // 64 x 64 pixels of 3 bytes are 12288 bytes, so the entry is 288 bytes short.
                     replace_entry(entries, "data\\flare\\FLARE5.raw", Bytes(12000, 1));
                 },
                 "wrong: sprite \"data\\flare\\FLARE5.raw\": 12000 bytes, expected 12288 (64 x 64 "
                 "RGB)"},
        FaultRow{"script_rejected", [](auto&, auto& script) { script = "INI_02 " + all_types; },
                 "wrong: script conf.dat: does not start with INI_01; nothing to play",
                 2},  // and so no music is named
        FaultRow{"script_unfinished",
                 [](auto&, auto& script) {
                     // The text stops after its only entry, without END_01. That entry and the
                     // music are still used, so the missing end is the one problem.
                     script = "INI_01 MUSIC data\\music\\tune.wav FXTIME Null 0 10";
                 },
                 "wrong: script conf.dat: ends before END_01; playing the 1 entry read"},
        FaultRow{"script_empty", [](auto&, auto& script) { script = " \r\n\t"; },
                 "wrong: script conf.dat: is empty; nothing to play",
                 2},  // and so no music is named
        // Whatever keeps the archive from being read is named as such, once; "missing" is kept
        // for entries that a whole archive does not hold.
        FaultRow{"archive_is_a_directory", [](auto&, auto&) {},
                 "wrong: archive: data.dat is a directory, not an archive; no entry of it can be "
                 "checked",
                 1, replace_archive_with_directory},
        FaultRow{"archive_not_rar", [](auto&, auto&) {},
                 "wrong: archive: data.dat is not a RAR archive; no entry of it can be checked", 1,
                 [] { write_file("data.dat", Bytes(5000, 'x')); }},
        FaultRow{"archive_cut_short", [](auto&, auto&) {},
                 "wrong: picture \"data\\layers\\BG_layer_15.jpg\": data.dat is cut short before "
                 "the entry (the file ends inside the data of an earlier one)",
                 21, cut_archive_short},  // with the later layers and the 13 models
        FaultRow{"archive_cut_inside_an_entry", [](auto&, auto&) {},
                 "wrong: picture \"data\\layers\\FG_layer_13.jpg\": data.dat is cut short inside "
                 "the entry",
                 21, cut_archive_short},  // with the later layers and the 13 models
        FaultRow{"entry_header_damaged", [](auto&, auto&) {},
                 "wrong: archive: entry \"data\\flare\\FLARE5.rbw\" of data.dat is damaged (its "
                 "header CRC fails)",
                 2, damage_sprite_header},  // and the sprite is not found
        FaultRow{"main_header_damaged", [](auto&, auto&) {},
                 "wrong: archive: data.dat is damaged after its first 0 entries (damaged block "
                 "header); what comes after cannot be read",
                 62, damage_main_header},  // and each of the 61 entries read
        FaultRow{"sprite_damaged", [](auto&, auto&) {},
                 "wrong: sprite \"data\\flare\\FLARE5.raw\": damaged in data.dat (CRC failed)", 1,
                 damage_sprite_in_archive}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures stored otherwise than their textures take them are converted or scaled by the loader:
// each is a note, not a problem.
struct PictureNoteRow {
    const char* name;
    const char* entry;
    Bytes picture;
    const char* line;
};

class PictureNotes : public Check, public ::testing::WithParamInterface<PictureNoteRow> {};

TEST_P(PictureNotes, SayWhatTheLoaderDoes) {
    const PictureNoteRow& row = GetParam();
    std::vector<PackEntry> entries = complete_archive();
    // Only the kind or size of the picture changes; its name and place stay. The rows for sets 2
    // to 4 also show that stored pictures are looked at even when the script selects only set 1.
    replace_entry(entries, row.entry, row.picture);
    dir_.write_archive(entries);
    dir_.write_script(all_types);
    CheckResult result = run_check();
    EXPECT_TRUE(has_line(result, row.line)) << joined(result);
    EXPECT_EQ(result.status, 0) << joined(result);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureNotes,
    ::testing::Values(
        PictureNoteRow{"loading_picture_colour", "data\\load\\loading.jpg",
                       make_jpeg(512, 512, false),
                       "note: picture \"data\\load\\loading.jpg\": 512 x 512 colour, drawn as "
                       "grey (luminance)"},
        PictureNoteRow{"foreground_grey", "data\\layers\\FG_layer_2.jpg", make_jpeg(512, 512, true),
                       "note: picture \"data\\layers\\FG_layer_2.jpg\": 512 x 512 grey, drawn "
                       "as colour (the grey level copied)"},
        PictureNoteRow{"mask_other_size", "data\\layers\\MSK_layer_3.jpg",
                       make_jpeg(256, 512, true),
                       "note: picture \"data\\layers\\MSK_layer_3.jpg\": 256 x 512 grey, scaled "
                       "to 512 x 512"},
        PictureNoteRow{"background_cmyk", "data\\layers\\BG_layer_4.jpg", make_cmyk_jpeg(640, 480),
                       "note: picture \"data\\layers\\BG_layer_4.jpg\": 640 x 480 CMYK, "
                       "converted to colour, scaled to 512 x 512"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each model of the Object effect is read by the player's reader and told in one line; model 5
// (xx006) is replaced by the row's bytes, or removed when it has none.
struct ModelRow {
    const char* name;
    // An empty value has two meanings, told apart by empty_entry: the entry is removed, or it is
    // stored with 0 bytes.
    Bytes model;
    std::vector<PackEntry> more;  // entries added to the archive
    // A std::string rather than a pointer, because the a_jpeg row puts its line together from a
    // size known only at run time.
    std::string line;
    int status;
    bool empty_entry = false;  // an empty model is packed as it is, not removed
};

// Kept outside the row because the row needs it twice: as the model's bytes and, through its size,
// in the expected "byte 0 of" text.
const Bytes jpeg_as_model = make_jpeg(64, 64, false);

class ModelLines : public Check, public ::testing::WithParamInterface<ModelRow> {};

TEST_P(ModelLines, TellWhatTheReaderRead) {
    const ModelRow& row = GetParam();
    std::vector<PackEntry> entries = complete_archive();
    const std::string entry = "data\\objects\\xx006.3ds";
    // With no bytes and no flag the entry goes, and the line says "missing"; with the flag it is
    // stored empty, and the line says "an empty entry (0 bytes)".
    if (row.model.empty() && !row.empty_entry)
        remove_entry(entries, entry);
    else
        replace_entry(entries, entry, row.model);
    entries.insert(entries.end(), row.more.begin(), row.more.end());
    dir_.write_archive(entries);
    // The command's code 1 with the value 5 selects model 5, the one the row replaces. Without it,
    // a missing xx006 would only be counted in a note, and the "missing" row would end with status
    // 0.
    dir_.write_script(script_with("FXTIME Object 0 1000 FXCOMMAND Object 0 100 1 5 0"));
    CheckResult result = run_check();
    EXPECT_TRUE(has_line(result, row.line)) << joined(result);
    EXPECT_EQ(result.status, row.status) << joined(result);
}

// In faces_dropped, {0, 1, 2} and {2, 1, 0} stay, while {0, 1, 3} and {9, 9, 9} name vertices
// beyond the last, 2. In cut_in_half the vertex list ends at byte 82, so 83 bytes leave one byte,
// too few for the next 6-byte chunk header. In many_vertices_little_data the list claims 65535
// vertices but holds one: its 20 bytes (6 header, 2 count, 12 coordinates) begin at 58 - 20 = 38,
// where the reader stops, and no vertex is counted.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelLines,
    ::testing::Values(
        ModelRow{"no_texture_with_camera",
                 file(object("Cam", chunk(0x4700, floats({0, -5, 2, 0, 0, 0, 0, 45})))),
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"Cam\", 0 vertices, 0 faces, 0 "
                 "mapping coordinates, 0 lights, camera, no texture, no faces to draw",
                 1},
        ModelRow{"name_of_20_bytes",
                 file(chunk(0x4000, name("ABCDEFGHIJKLMNOPQRST", false))),
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"ABCDEFGHIJKLMNOPQRST\", 0 "
                 "vertices, 0 faces, 0 mapping coordinates, 0 lights, no camera, no texture, no "
                 "faces to draw",
                 1},
        ModelRow{
            "missing", {}, {}, "wrong: model data\\objects\\xx006.3ds: missing from data.dat", 1},
        ModelRow{"texture_missing",
                 model("GONE.JPG"),
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"Tri\", 3 vertices, 1 faces, 3 "
                 "mapping coordinates, 1 lights, no camera, texture \"GONE.JPG\" missing",
                 1},
        // A grey texture map is drawn in grey: decoded to the colour its upload takes.
        ModelRow{"texture_grey",
                 model("GREY.JPG"),
                 {{"data\\objects\\GREY.JPG", make_jpeg(32, 32, true)}},
                 "ok: model data\\objects\\xx006.3ds: object \"Tri\", 3 vertices, 1 faces, 3 "
                 "mapping coordinates, 1 lights, no camera, texture \"GREY.JPG\" 32x32",
                 0},
        ModelRow{"texture_side_not_a_power_of_two",
                 model("ODD.JPG"),
                 {{"data\\objects\\ODD.JPG", make_jpeg(64, 48, false)}},
                 "wrong: model data\\objects\\xx006.3ds: object \"Tri\", 3 vertices, 1 faces, 3 "
                 "mapping coordinates, 1 lights, no camera, texture \"ODD.JPG\" 64x48",
                 1},
        ModelRow{"faces_dropped",
                 model("TEX.JPG", {0, 1, 2, 0, 1, 3, 9, 9, 9, 2, 1, 0}),
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"Tri\", 3 vertices, 2 faces, 3 "
                 "mapping coordinates, 1 lights, no camera, texture \"TEX.JPG\" 64x32, 2 faces "
                 "dropped",
                 1},
        // Models the player cannot use: cut short, no 3DS file, no faces.
        ModelRow{"cut_in_half",
                 cut(model(""), model("").size() / 2),
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"Tri\", 3 vertices, 0 faces, 0 "
                 "mapping coordinates, 0 lights, no camera, no texture, no faces to draw, cut "
                 "short: the reader stops at byte 82 of 83",
                 1},
        // The face list (16 bytes) cut off whole: the walk ends at a chunk's end, but the chunks
        // around it claim the bytes.
        ModelRow{"cut_after_a_whole_chunk",
                 cut(file(object("Tri", mesh(vertex_list({0, 0, 0, 1, 0, 0, 0, 1, 0}) +
                                             face_list({0, 1, 2})))),
                     82),
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"Tri\", 3 vertices, 0 faces, 0 "
                 "mapping coordinates, 0 lights, no camera, no texture, no faces to draw, cut "
                 "short: its chunks claim more than its 82 bytes",
                 1},
        ModelRow{"ten_bytes",
                 cut(model(""), 10),
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"\", 0 vertices, 0 faces, 0 "
                 "mapping coordinates, 0 lights, no camera, no texture, no faces to draw, cut "
                 "short: the reader stops at byte 6 of 10",
                 1},
        ModelRow{"empty",
                 Bytes{},
                 {},
                 "wrong: model data\\objects\\xx006.3ds: an empty entry (0 bytes), nothing to draw",
                 1,
                 true},
        ModelRow{"a_jpeg",
                 jpeg_as_model,
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"\", 0 vertices, 0 faces, 0 "
                 "mapping coordinates, 0 lights, no camera, no texture, no faces to draw, cut "
                 "short: the reader stops at byte 0 of " +
                     std::to_string(jpeg_as_model.size()),
                 1},
        ModelRow{"many_vertices_little_data",
                 file(object("Big", mesh(chunk(0x4110, Bytes{0xFF, 0xFF} + floats({1, 2, 3}))))),
                 {},
                 "wrong: model data\\objects\\xx006.3ds: object \"Big\", 0 vertices, 0 faces, 0 "
                 "mapping coordinates, 0 lights, no camera, no texture, no faces to draw, cut "
                 "short: the reader stops at byte 38 of 58",
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Check, MissingScriptAndArchiveAreNamed) {
    // Nothing has been written, so both files are absent. Each has to be named in its own line; a
    // missing script must not keep the archive from being looked at.
    CheckResult result = run_check();
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(has_line(result, "wrong: script conf.dat: missing; nothing to play"))
        << joined(result);
    EXPECT_TRUE(
        has_line(result, "wrong: archive: data.dat is missing; no entry of it can be checked"))
        << joined(result);
}

// One mistake of each kind the reader drops or reads oddly, each on its own line of the script;
// --check names them by line, problems as "wrong:", what may be meant as "note:".
TEST_F(Check, ScriptMistakesAreNamedByLine) {
    dir_.write_archive(complete_archive());
    dir_.write_script(
        "INI_01\n"
        "MUSIC data\\music\\tune.wav\n"
        "an opening remark\n"                    // 3
        "FXCOMMAND Object 0 1000 1 5 0\n"        // 4
        "FXTIME Objekt 0 1000\n"                 // 5
        "FXTIME flash 0 1000\n"                  // 6
        "FXTIME Object 0 1000\n"                 // 7
        "FXTIME Flash 1000 0\n"                  // 8
        "FXTIME Null two 1000\n"                 // 9
        "FXTIME Null 1000 500ms\n"               // 10
        "FXCOMMAND Object 500 100 12 0 0\n"      // 11
        "FXCOMMAND Object 600 0 3 1 0\n"         // 12
        "FXTIME TextWriter 3000 1000\n"          // 13
        "FXCOMMAND TextWriter 3000 100 0 0 0\n"  // 14
        "FXTIME FlareFX 4000 205500\n"           // 15
        "FXCOMMAND FlareFX 4000 100 2 1 0\n"     // 16
        "FXTIME Object 5000 1000\n"              // 17
        "FXTIME Null 209500 10\n"                // 18
        "FXCOMMAND Object 50000 100 1 3 0\n"     // 19
        "END_01\n");
    const char* const expected[] = {
        "note: conf.dat line 3: 3 words skipped from \"an\": not a keyword (MUSIC, FXTIME, "
        "FXCOMMAND, END_01)",
        "wrong: conf.dat line 4: FXCOMMAND for Object comes before any FXTIME Object; dropped, and "
        "its five numbers skipped",
        "wrong: conf.dat line 5: FXTIME names no effect type \"Objekt\"; dropped",
        "wrong: conf.dat line 6: FXTIME names no effect type \"flash\" (names are case-sensitive: "
        "Flash); dropped",
        "wrong: conf.dat line 8: Flash lasts 0 ms; it is drawn for one frame at most",
        "wrong: conf.dat line 9: \"two\" is not a number; read as 0",
        "note: conf.dat line 10: \"500ms\" is read as the number it starts with",
        "wrong: conf.dat line 11: FXCOMMAND for Object: code 12 is none of 0 to 10; marked done "
        "without effect",
        "note: conf.dat line 11: the script has 2 Object entries; every FXCOMMAND for Object goes "
        "to the first, the later ones get none",
        "wrong: conf.dat line 12: FXCOMMAND for Object has no time to act (its duration is 0 or "
        "negative)",
        "note: conf.dat line 13: no entry covers 1500 to 3000 ms; the next entry in the script is "
        "drawn there, before its start",
        "wrong: conf.dat line 14: FXCOMMAND for TextWriter: TextWriter takes no commands; ignored",
        "note: conf.dat line 15: FlareFX runs to 209500 ms; the production ends at 209000 ms",
        "wrong: conf.dat line 16: FXCOMMAND for FlareFX: code 2 is not 0, the only code FlareFX "
        "reads; ignored",
        "wrong: conf.dat line 18: Null starts at 209500 ms, after the production ends at 209000 ms",
        "wrong: conf.dat line 19: FXCOMMAND for Object at 50000 to 50100 ms falls outside the "
        "times "
        "its entry runs (0 to 1000 ms); never applied",
    };
    CheckResult result = run_check();
    EXPECT_EQ(result.status, 1);
    std::vector<std::string> script_lines;
    for (const std::string& line : result.lines) {
        // Picks out the findings that carry a line number. The script's general line reads "script
        // conf.dat:" with a colon after the name, so it is not caught.
        if (line.find("conf.dat line") != std::string::npos)
            script_lines.push_back(line);
    }
    // Comparing the whole vectors also fails on a finding too many or in the wrong order, which
    // single has_line calls would let pass.
    EXPECT_EQ(script_lines, std::vector<std::string>(std::begin(expected), std::end(expected)))
        << joined(result);
    // Only the "wrong:" lines count: 11 of the 16 findings, the other 5 being notes. The archive
    // is complete, so it adds none.
    EXPECT_EQ(result.lines.back(), "check: 11 problems") << joined(result);
}

// The Object effect draws layer set 1 and model 0 from the start, and what its commands of code 0
// and 1 select: a missing layer picture or model that the script never selects is counted in one
// note; one it selects is wrong.
struct SelectionRow {
    const char* name;
    std::string commands;              // Object commands
    std::vector<std::string> removed;  // entries taken out of the complete archive
    std::string line;
    int status;
};

// gtest prints a row through this function when a test fails; without it, a type that has no
// output operator is shown as raw bytes.
void PrintTo(const SelectionRow& row, std::ostream* out) {
    *out << row.name;
}

class Selections : public Check, public ::testing::WithParamInterface<SelectionRow> {};

// Gives 14 sets of 3 pictures, 42 names, and 12 of the 13 models: the two numbers in the note of
// the only_what_is_drawn row.
std::vector<std::string> all_but_set_1_and_model_0() {
    std::vector<std::string> names;
    for (int n = 2; n <= 15; ++n) {
        for (const char* kind : {"MSK", "FG", "BG"})
            names.push_back("data\\layers\\" + std::string(kind) + "_layer_" + std::to_string(n) +
                            ".jpg");
    }
    for (const ObjectModelFile& file : object_model_files) {
        // The model is chosen by its slot number, not by its place in the table, as slot 0 is the
        // one drawn from the start.
        if (file.slot != 0)
            names.push_back(file.entry_name);
    }
    return names;
}

TEST_P(Selections, NameWhatCanBeDrawn) {
    std::vector<PackEntry> entries = complete_archive();
    for (const std::string& name : GetParam().removed)
        remove_entry(entries, name);
    dir_.write_archive(entries);
    // With empty commands the effect keeps its starting choice, so any change in the verdict
    // between rows comes from the commands and the removed entries.
    dir_.write_script(script_with("FXTIME Object 0 1000 " + GetParam().commands));
    CheckResult result = run_check();
    EXPECT_TRUE(has_line(result, GetParam().line)) << joined(result);
    EXPECT_EQ(result.status, GetParam().status) << joined(result);
}

// Values are cut to whole numbers before use: 27.9 becomes 27, and 27 modulo 24 is set 3; the code
// 1.5 acts as 1. File numbers run one ahead of model numbers, so 17 selects xx018. That file is
// removed in two rows: a note with status 0 while nothing selects it, wrong with status 1 once a
// command does.
INSTANTIATE_TEST_SUITE_P(
    ObjectAssets, Selections,
    ::testing::Values(
        SelectionRow{"only_what_is_drawn", "", all_but_set_1_and_model_0(),
                     "note: 42 layer pictures and 12 models the script never selects are "
                     "missing; nothing uses them",
                     0},
        SelectionRow{"one_model_never_selected",
                     "",
                     {"data\\objects\\xx018.3ds"},
                     "note: 1 model the script never selects is missing; nothing uses it",
                     0},
        SelectionRow{"set_selected_by_code_0",
                     "FXCOMMAND Object 0 100 0 3 0",
                     {"data\\layers\\BG_layer_3.jpg"},
                     "wrong: picture \"data\\layers\\BG_layer_3.jpg\": missing from data.dat",
                     1},
        SelectionRow{"set_selected_modulo_24",
                     "FXCOMMAND Object 0 100 0 27.9 0",
                     {"data\\layers\\MSK_layer_3.jpg"},
                     "wrong: picture \"data\\layers\\MSK_layer_3.jpg\": missing from data.dat",
                     1},
        SelectionRow{"model_selected_by_code_1",
                     "FXCOMMAND Object 0 100 1.5 17 0",
                     {"data\\objects\\xx018.3ds"},
                     "wrong: model data\\objects\\xx018.3ds: missing from data.dat",
                     1},
        SelectionRow{"initial_model",
                     "",
                     {"data\\objects\\xx001.3ds"},
                     "wrong: model data\\objects\\xx001.3ds: missing from data.dat",
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

// What the loaders say on stderr for the player's user stays out of the check's report, which says
// it in its own lines.
TEST_F(Check, PlayerLinesStayOutOfTheReport) {
    std::vector<PackEntry> entries = complete_archive();
    remove_entry(entries, "data\\objects\\TEX.JPG");  // every model's texture: a line each
    dir_.write_archive(entries);
    dir_.write_script(all_types);
    // This capture encloses the one for stdout in run_check. gtest holds one capture per stream,
    // so the two may overlap, but a second one for stderr inside it would not be allowed.
    testing::internal::CaptureStderr();
    CheckResult result = run_check();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Shows that the missing textures were really noticed and reported on stdout; otherwise an
    // empty stderr would prove little.
    EXPECT_EQ(result.status, 1);
}

// One script line at a time (line 3, after INI_01 and MUSIC): what loses work is wrong, what may be
// meant is a note.
struct ScriptRow {
    const char* name;
    // Must end with a newline, because END_01 is appended directly and would otherwise run into
    // the last word.
    std::string lines;  // from line 3 on
    std::string finding;
    int status;
};

// It has to stand in the same namespace as ScriptRow, where gtest finds it by argument-dependent
// lookup.
void PrintTo(const ScriptRow& row, std::ostream* out) {
    *out << row.name;
}

class ScriptLines : public Check, public ::testing::WithParamInterface<ScriptRow> {};

TEST_P(ScriptLines, AreNamed) {
    dir_.write_archive(complete_archive());
    dir_.write_script("INI_01\nMUSIC data\\music\\tune.wav\n" + GetParam().lines + "END_01\n");
    CheckResult result = run_check();
    EXPECT_TRUE(has_line(result, GetParam().finding)) << joined(result);
    EXPECT_EQ(result.status, GetParam().status) << joined(result);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ScriptLines,
    ::testing::Values(
        ScriptRow{"mistyped_keyword", "FXTIME Object 0 1000\nFXCOMAND Object 0 1000 1 5 0\n",
                  "wrong: conf.dat line 4: \"FXCOMAND\" is no keyword (did you mean FXCOMMAND?): "
                  "7 words skipped from it, and the statement is lost",
                  1},
        ScriptRow{"keyword_in_lower_case", "fxtime Flash 0 1000\n",
                  "wrong: conf.dat line 3: \"fxtime\" is no keyword (did you mean FXTIME?): 4 "
                  "words skipped from it, and the statement is lost",
                  1},
        ScriptRow{"mistyped_keyword_after_a_remark", "intro: FXTIM Flash 0 1000\n",
                  "wrong: conf.dat line 3: \"FXTIM\" is no keyword (did you mean FXTIME?): 4 "
                  "words skipped from it, and the statement is lost",
                  1},
        ScriptRow{"remark_is_a_note", "FXTIME Flash 0 1000 the music starts\n",
                  "note: conf.dat line 3: 3 words skipped from \"the\": not a keyword (MUSIC, "
                  "FXTIME, FXCOMMAND, END_01)",
                  0},
        ScriptRow{"integer_with_a_comma", "FXTIME Flash 0 1,000\n",
                  "wrong: conf.dat line 3: \"1,000\" is read as 1: a number ends at its comma "
                  "(write it without one)",
                  1},
        ScriptRow{"real_with_a_comma", "FXTIME Object 0 1000\nFXCOMMAND Object 0 1000 4 -12,5 0\n",
                  "wrong: conf.dat line 4: \"-12,5\" is read as -12: a number ends at its comma "
                  "(write it without one)",
                  1},
        ScriptRow{"unit_after_a_number_is_a_note", "FXTIME Flash 0 1000ms\n",
                  "note: conf.dat line 3: \"1000ms\" is read as the number it starts with", 0},
        ScriptRow{"code_not_a_number", "FXTIME Object 0 1000\nFXCOMMAND Object 0 100 nan 0 0\n",
                  "wrong: conf.dat line 4: FXCOMMAND for Object: code nan is none of 0 to 10; "
                  "marked done without effect",
                  1},
        ScriptRow{"code_too_large", "FXTIME FlareFX 0 1000\nFXCOMMAND FlareFX 0 100 1e30 0 0\n",
                  "wrong: conf.dat line 4: FXCOMMAND for FlareFX: code 1e+30 is not 0, the only "
                  "code FlareFX reads; ignored",
                  1},
        ScriptRow{"long_fade", "FXTIME FadeFromWhite 0 3840\n",
                  "note: conf.dat line 3: FadeFromWhite lasts 3840 ms, but a fade takes 1000 ms: "
                  "from 1000 to 3840 ms it shows white again, as at its start",
                  0},
        ScriptRow{"long_fade_to_black", "FXTIME Null 0 5000\nFXTIME FadeToBlack 3000 2000\n",
                  "note: conf.dat line 4: FadeToBlack lasts 2000 ms, but a fade takes 1000 ms: "
                  "from 4000 to 5000 ms it shows the picture unchanged again, as at its start",
                  0},
        ScriptRow{"entries_made_current_late_are_one_note",
                  "FXTIME Null 0 5000\nFXTIME Flash 100 100\nFXTIME Null 5000 5000\n"
                  "FXTIME Flash 5100 100\n",
                  "note: conf.dat line 4: 2 entries (lines 4 to 6) end before they become "
                  "current, when the entries before them in the script have ended: each is drawn "
                  "for one frame then, between 5000 and 10000 ms",
                  0},
        ScriptRow{"entries_made_current_late_at_one_time",
                  "FXTIME Null 0 5000\nFXTIME Flash 100 100\nFXTIME Flash 200 100\n",
                  "note: conf.dat line 4: 2 entries (lines 4 to 5) end before they become "
                  "current, when the entries before them in the script have ended: each is drawn "
                  "for one frame then, at 5000 ms",
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// A UTF-8 byte-order mark, as editors write it, is skipped with a note.
TEST_F(Check, ByteOrderMarkIsSkipped) {
    dir_.write_archive(complete_archive());
    // The three bytes come directly before INI_01. A script must start with that word, so if the
    // mark were taken as part of it, the script would be rejected with nothing to play.
    dir_.write_script("\xEF\xBB\xBF" + script_with("FXTIME Flash 0 1000"));
    CheckResult result = run_check();
    EXPECT_EQ(result.status, 0) << joined(result);
    EXPECT_EQ(result.lines.front(), "ok: script conf.dat: 1 entry");
    EXPECT_TRUE(
        has_line(result,
                 "note: conf.dat line 1: the file starts with a UTF-8 byte-order mark, which is "
                 "skipped"))
        << joined(result);
}

// Notes name what may well be meant: they leave the exit status at 0.
TEST_F(Check, NotesAloneLeaveNothingWrong) {
    dir_.write_archive(complete_archive());
    // Flash runs from 500 to 1500 ms and Null from 2000 to 209000, which leaves the gaps 0 to 500
    // and 1500 to 2000. FadeToBlack is over at 2600 ms but stands behind Null, so its turn comes
    // at 209000.
    dir_.write_script(
        "INI_01 MUSIC data\\music\\tune.wav\n"
        "first part:\n"
        "FXTIME Flash 500 1000\n"
        "FXTIME Null 2000 207000\n"
        "FXTIME FadeToBlack 2500 100\n"
        "END_01\n");
    const char* const expected[] = {
        "note: conf.dat line 2: 2 words skipped from \"first\": not a keyword (MUSIC, FXTIME, "
        "FXCOMMAND, END_01)",
        "note: conf.dat line 3: no entry covers 0 to 500 ms; the next entry in the script is drawn "
        "there, before its start",
        "note: conf.dat line 4: no entry covers 1500 to 2000 ms; the next entry in the script is "
        "drawn there, before its start",
        "note: conf.dat line 5: FadeToBlack ends at 2600 ms but becomes current only at 209000 ms, "
        "when the entries before it in the script have ended: it is drawn for one frame then",
    };
    CheckResult result = run_check();
    EXPECT_EQ(result.status, 0) << joined(result);
    std::vector<std::string> notes;
    for (const std::string& line : result.lines) {
        // Takes each note of the report, whatever it is about, so a stray note on a picture or a
        // model would fail the comparison too.
        if (line.rfind("note: ", 0) == 0)
            notes.push_back(line);
    }
    EXPECT_EQ(notes, std::vector<std::string>(std::begin(expected), std::end(expected)))
        << joined(result);
    EXPECT_EQ(result.lines.back(), "check: nothing wrong");
}

// TextWriter's lines: the font file that "VERDANA" gets and the lit samples of each word, or, with
// no font at all, what that costs.
struct TextRow {
    const char* name;
    std::string script;
    bool without_fonts;
    // Each is only the beginning of a line, as paths and counts differ between machines. An empty
    // list means that no line may mention a font.
    std::vector<std::string> line_starts;  // in this order, consecutive
    int status;
};

void PrintTo(const TextRow& row, std::ostream* out) {
    *out << row.name;
}

// With an empty `rest` the result is a prefix that ends right before the sample count, which is
// how WordSamplesAreCounted uses it.
std::vector<std::string> word_lines(const char* verdict, const char* rest) {
    const char* words[] = {"quendril", "live at", "ov7",   "electronic", "signals",
                           "right in", "to your", "brain", "future",     "now"};
    std::vector<std::string> lines;
    // The number is printed and also picks the word, so the list must keep the order of the
    // report. A change in the number of words also touches the line count of the faultless
    // production.
    for (int word = 0; word < 10; ++word)
        lines.push_back(std::string(verdict) + ": word " + std::to_string(word) + " \"" +
                        words[word] + "\": " + rest);
    return lines;
}

std::vector<std::string> font_and_words(const char* font_line, const char* verdict,
                                        const char* rest) {
    std::vector<std::string> lines = word_lines(verdict, rest);
    // The font's line goes in front because the report names the font first and the words directly
    // after it.
    lines.insert(lines.begin(), font_line);
    return lines;
}

class TextLines : public Check, public ::testing::WithParamInterface<TextRow> {
protected:
    void SetUp() override {
        Check::SetUp();
        if (!GetParam().without_fonts)
            return;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before fontconfig is pointed at it. It names no font folder, so no font can be found.
        std::ofstream(no_fonts_) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
        setenv("FONTCONFIG_FILE", no_fonts_.c_str(), 1);
        // Has to follow setenv, so that the font search of this test starts over with the new
        // setting.
        text_reset();
    }
    void TearDown() override {
        if (!GetParam().without_fonts)
            return;
        // Undoes the setting in the order of SetUp, variable first and reset second, so that later
        // tests in the same process find fonts again. TearDown also runs when the test body has
        // failed.
        unsetenv("FONTCONFIG_FILE");
        text_reset();
    }
    // Members of a base class are constructed before those of the derived class, so dir_ is ready
    // when this initialiser uses it.
    std::filesystem::path no_fonts_ = dir_.path() / "no_fonts.conf";
};

TEST_P(TextLines, NameTheFontAndEachWordsSamples) {
    dir_.write_archive(complete_archive());
    dir_.write_script(GetParam().script);
    // What arrives on stderr is caught and dropped, since this test judges only the report on
    // stdout.
    testing::internal::CaptureStderr();
    CheckResult result = run_check();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, GetParam().status) << joined(result);
    const std::vector<std::string>& starts = GetParam().line_starts;
    // Finds where the block begins; from there the expected starts must follow line by line. With
    // an empty list the search matches nothing and the loop does not run.
    auto first = std::find_if(result.lines.begin(), result.lines.end(), [&](const std::string& l) {
        return !starts.empty() && l.starts_with(starts[0]);
    });
    for (size_t i = 0; i < starts.size(); ++i, ++first) {
        // Must be an ASSERT, because the next line dereferences the iterator and a report that is
        // too short would leave it at the end.
        ASSERT_NE(first, result.lines.end()) << starts[i] << "\n" << joined(result);
        EXPECT_TRUE(first->starts_with(starts[i])) << starts[i] << "\n" << joined(result);
    }
    bool any_font_line = std::any_of(result.lines.begin(), result.lines.end(),
                                     [](const std::string& l) { return l.find("font") != l.npos; });
    // Works in both directions: a script with TextWriter must produce a line about the font, and
    // one without it must not mention fonts anywhere.
    EXPECT_EQ(any_font_line, !starts.empty()) << joined(result);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, TextLines,
    ::testing::Values(
        // The font's path, and each word's count, are this machine's.
        TextRow{"found", all_types, false, font_and_words("ok: font for \"VERDANA\": /", "ok", ""),
                0},
        TextRow{"none", all_types, true,
                font_and_words("wrong: font for \"VERDANA\": none found, the words are not drawn",
                               "wrong", "no lit sample, nothing is drawn"),
                1},
        TextRow{"no_textwriter", script_with("FXTIME FlareFX 0 1000"), false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Check, WordSamplesAreCounted) {
    dir_.write_archive(complete_archive());
    dir_.write_script(all_types);
    CheckResult result = run_check();
    // Each entry is everything up to the count, for example `ok: word 0 "quendril": `, so its
    // length is also the position where the number starts.
    for (const std::string& line : word_lines("ok", "")) {
        auto found = std::find_if(result.lines.begin(), result.lines.end(),
                                  [&](const std::string& l) { return l.starts_with(line); });
        ASSERT_NE(found, result.lines.end()) << line << "\n" << joined(result);
        // "<count> lit samples": between one and a full cloud for words of this size.
        int count = std::atoi(found->c_str() + line.size());
        // atoi gives 0 when no digits stand there, so this fails for missing text as well as for a
        // word without lit samples.
        EXPECT_GT(count, 0) << *found;
        EXPECT_LE(count, 4000) << *found;
        // Pins the text after the number, which the prefix and atoi leave unchecked.
        EXPECT_TRUE(found->ends_with(" lit samples")) << *found;
    }
}

}  // namespace
