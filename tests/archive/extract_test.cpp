/*
 * Builds small RAR archives in memory, some of them damaged on purpose, writes them to a temporary
 * folder and runs the extraction and the walk over them. An extraction is judged by its result,
 * buffer and size and by its log file, whose text the fixture parses back into messages. The walk
 * is judged by its result and by what a visitor callback gathers. The log path, the allocator hook
 * and the decoded stream kept between calls are global state, so the fixture sets up the first two
 * anew around a test, and the order of calls within a test matters.
 */
#include "archive/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "archive/alloc_hook.h"
#include "archive/crc32.h"
#include "archive/walk.h"
#include "rar_builder.h"

namespace {

// Both texts are compared whole with log lines, so a change of wording in the extractor has to be
// repeated here.
const std::string kUnknownType =
    "unknown archive type (only plain RAR supported (normal and solid archives), SFX and "
    "Volumes are NOT supported!)";
const std::string kCrcError = "CRC32 error - file couldn't be decompressed correctly!";

class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, which is why this is a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/sarvenith-archive-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        log_path = dir + "/log.txt";
        // Naming the log path starts a new log but creates no file yet: the walk test relies on
        // the file being absent until an extraction writes a record.
        archive_set_log_path(log_path.c_str());
        archive_set_allocator(nullptr);
    }
    void TearDown() override {
        // The hook and the path are put back before the folder goes, so that nothing global still
        // points into a removed folder when the next test begins.
        archive_set_allocator(nullptr);
        archive_set_log_path(nullptr);
        std::filesystem::remove_all(dir);
    }

    // Archives written under the same name replace one another, so a test that needs two at once
    // has to pass a name. The write is checked with EXPECT because GoogleTest's ASSERT macros work
    // in void functions alone.
    std::string write_archive(const ArchivePlan& plan, const std::string& name = "a.rar") {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(write_file(path, build_archive(plan)));
        return path;
    }

    // Extracts; checks the all-or-nothing contract of the result.
    int extract(const std::string& path, const std::string& entry, Bytes* out = nullptr,
                const char* password = nullptr) {
        // Buffer and size start with values that are neither null nor zero, so a failing
        // extraction that left them untouched would be noticed: on failure both have to be
        // cleared.
        unsigned char* buffer = reinterpret_cast<unsigned char*>(&buffer);
        uint32_t size = 12345;
        int result = archive_extract(&buffer, &size, entry.c_str(), path.c_str(), password);
        if (result) {
            // A success hands over a buffer even for an entry of no bytes, so null means failure
            // and nothing else.
            EXPECT_NE(buffer, nullptr);
            if (out)
                out->assign(buffer, buffer + size);
            // The buffer belongs to the caller and is released with free, so an allocator put into
            // the hook has to return blocks from malloc.
            std::free(buffer);
        } else {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(size, 0u);
        }
        return result;
    }

    std::string log_text() {
        std::ifstream in(log_path);
        std::stringstream ss;
        // When the log file does not exist, nothing is inserted and the text is empty, so a
        // missing log reads as one without records.
        ss << in.rdbuf();
        return ss.str();
    }

    // The messages of the log's records, in order.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        std::istringstream in(log_text());
        std::string line;
        // A record takes two lines: the time and source line, then 14 spaces, "- " and the
        // message. The message therefore starts at column 14 + 2 = 16, and lines without this
        // lead, such as the log's heading, are passed over.
        const std::string lead(14, ' ');
        while (std::getline(in, line)) {
            if (line.rfind(lead + "- ", 0) == 0)
                out.push_back(line.substr(16));
        }
        return out;
    }

    // Messages between the start and the end record of the last extraction.
    std::vector<std::string> middle_messages() {
        std::vector<std::string> m = messages();
        size_t start = 0;
        // The log grows over all calls since its path was set, so the last start record is the one
        // that counts. With the messages start, CRC error, failure, start is 0 and the range from
        // 1 up to the last record holds the CRC error alone.
        for (size_t i = 0; i < m.size(); ++i) {
            if (m[i].rfind("Extracting >", 0) == 0)
                start = i;
        }
        // Without an end record after the start there is nothing between the two, and the range
        // below would run backwards; an empty log ends here too.
        if (m.size() < start + 2)
            return {};
        return std::vector<std::string>(m.begin() + long(start) + 1, m.end() - 1);
    }

    std::string dir;
    std::string log_path;
};

ArchivePlan one_entry(const FileBlock& block) {
    ArchivePlan plan;
    plan.blocks.push_back(block);
    return plan;
}

// The count is raised before it is compared, so the first allocation is number 1 and a fail_call
// of 0 fails none. A test sets both variables before it installs the hook; they are global because
// the hook is a plain function.
int alloc_calls;
int fail_call;
void* failing_allocator(size_t size) {
    return ++alloc_calls == fail_call ? nullptr : std::malloc(size);
}

}  // namespace

TEST_F(ExtractTest, StoredEntryAndLogRecords) {
    std::string path = write_archive(one_entry(stored_entry("dir\\file.txt", text_bytes("hello"))));
    Bytes out;
    ASSERT_EQ(extract(path, "dir\\file.txt", &out), 1);
    EXPECT_EQ(out, text_bytes("hello"));
    std::string text = log_text();
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    EXPECT_EQ(
        text.rfind("Debug log of Tovrik's RAR extractor\n~^~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~^~\n"
                   "(executable compiled on ",
                   0),
        0u);
    // The day may begin with a space, as in "Jan  5 2024", because the compiler's date macro pads
    // it to two columns.
    std::regex header(
        R"(\(executable compiled on [A-Z][a-z]{2} [ 0-9]\d \d{4} at \d\d:\d\d:\d\d\)\n\n)");
    EXPECT_TRUE(std::regex_search(text, header)) << text;
    // The time is right-aligned in eight columns: seven spaces or digits and a final digit. The
    // captured group is the message, which has to fit on one line.
    std::regex record(R"( [ 0-9]{7}\d ms \(line \d+ in archive/extract\):\n {14}- ([^\n]*)\n)");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) {
        found.push_back((*it)[1]);
    }
    // Exactly two records, start and end: a clean extraction logs nothing in between.
    EXPECT_EQ(found, (std::vector<std::string>{"Extracting >dir\\file.txt< from >" + path + "<",
                                               "Extracted 5 Bytes."}));
}

TEST_F(ExtractTest, ThreeExtractionsLeaveSixRecordsAndANewLogStartsEmpty) {
    ArchivePlan plan;
    for (const char* name : {"a", "b", "c"})
        plan.blocks.push_back(stored_entry(name, text_bytes(name)));
    std::string path = write_archive(plan);
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(extract(path, name), 1);
    // Three calls with a start and an end record each make 3 x 2 = 6.
    EXPECT_EQ(messages().size(), 6u);
    struct stat st;
    ASSERT_EQ(stat(log_path.c_str(), &st), 0);
    // The log can be read and written by its owner and by nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Setting the path again, even to the same file, drops the old records, so the next call
    // leaves 2 and not 8.
    archive_set_log_path(log_path.c_str());
    EXPECT_EQ(extract(path, "b"), 1);
    EXPECT_EQ(messages().size(), 2u);
}

// Every refusal and failure: the records between the start and the failure line, and the
// number of bytes the failure line reports.
TEST_F(ExtractTest, FailureTable) {
    struct Row {
        const char* what;
        Bytes archive;  // empty: no file at all
        const char* entry;
        int fail_allocation;  // 0: none; 1: the window; 2: the entry's block
        const char* password;
        std::vector<std::string> lines;
        // The number in the failure line. Where the data is decoded in full and the CRC then
        // fails, it is 8, the length of "contents"; where decoding does not get that far, it is 0.
        uint32_t written;
    };
    auto stored = [](const char* name, const char* text) {
        return stored_entry(name, text_bytes(text));
    };
    ArchivePlan good = one_entry(stored("f", "contents"));
    Bytes rar = build_archive(good);

    ArchivePlan bad_crc = good;
    // Flipping one bit of the stored CRC leaves the data decodable and makes the final comparison
    // fail.
    bad_crc.blocks[0].file_crc ^= 1;
    ArchivePlan sub = good;
    // A sub-block standing before the wanted entry: the search ends there with its own line,
    // although "f" follows intact.
    FileBlock sub_block = stored("s", "xx");
    sub_block.block_type = 0x77;
    sub.blocks.insert(sub.blocks.begin(), sub_block);
    // Versions 12 and 21 are both refused, while the old cipher row shows version 15 getting as
    // far as decryption.
    ArchivePlan v12 = good, v21 = good;
    v12.blocks[0].unpack_version = 12;
    v21.blocks[0].unpack_version = 21;
    // The wanted "f" is sound, but in a solid archive the entries before it have to be decoded
    // first, so an unsupported version in "first" fails the call.
    ArchivePlan solid_v21;
    solid_v21.main_flags = 0x0008;
    solid_v21.blocks = {literal_entry("first", "abc"), literal_entry("f", "def", 0x0010)};
    solid_v21.blocks[0].unpack_version = 21;
    ArchivePlan short_header = good;
    FileBlock tiny = stored("t", "");
    // A block header has at least 7 bytes. A smaller size cannot lead on to the next block, so the
    // search ends as if the entry were missing, without a line of its own.
    tiny.header_size = 5;
    short_header.blocks.insert(short_header.blocks.begin(), tiny);
    Bytes cut = rar;
    // Keeps the signature (7), the main header (13) and 20 of the 33 bytes of the file header, so
    // the cut falls inside the header.
    cut.resize(7 + 13 + 20);
    ArchivePlan old_crypt = good;
    encrypt_entry(&old_crypt.blocks[0], "pw");
    // The data is encrypted with the 2.0 cipher first and the version lowered afterwards. Version
    // 15 selects the old cipher, which is refused with a line; the entry is still carried through
    // to its CRC, which then fails.
    old_crypt.blocks[0].unpack_version = 15;
    // An encrypted entry asked for without a password gets no line about the password: its CRC
    // fails and that is what the log says.
    ArchivePlan no_password = good;
    encrypt_entry(&no_password.blocks[0], "pw");
    ArchivePlan overrun;
    {
        StreamWriter s;
        s.lz_tables();
        s.literal('a');
        // One literal and a match of 10 would make 11 bytes, while the entry announces 5, so the
        // decoder has to stop instead of writing past the entry's block.
        s.match(10, 1);
        overrun.blocks.push_back(packed_entry("f", s.finish(), text_bytes("aaaaa")));
    }
    // The signature is whole, but 10 of the main header's 13 bytes are there.
    Bytes main_too_short(rar.begin(), rar.begin() + 7 + 10);

    const Row rows[] = {
        {"no file", {}, "f", 0, nullptr, {"Error opening file."}, 0},
        {"five bytes", {'R', 'a', 'r', '!', 0x1A}, "f", 0, nullptr, {"Not a RAR file"}, 0},
        {"main header cut", main_too_short, "f", 0, nullptr, {"Not a RAR file"}, 0},
        {"old format",
         text_bytes("RE~^ and more bytes"),
         "f",
         0,
         nullptr,
         {"Attention: format as OLD detected! Can't handel archive!", "Not a RAR file"},
         0},
        {"RE and other bytes",
         text_bytes("RE~~ and more bytes"),
         "f",
         0,
         nullptr,
         {kUnknownType, "Not a RAR file"},
         0},
        {"zip",
         text_bytes("PK\x03\x04 some zip bytes"),
         "f",
         0,
         nullptr,
         {kUnknownType, "Not a RAR file"},
         0},
        {"window", rar, "f", 1, nullptr, {"Can't allocate memory for decompression!"}, 0},
        {"entry block",
         rar,
         "f",
         2,
         nullptr,
         {"can't allocate memory for the file decompression"},
         0},
        {"sub-block",
         build_archive(sub),
         "f",
         0,
         nullptr,
         {"Sorry, sub-headers not supported."},
         0},
        {"version 12", build_archive(v12), "f", 0, nullptr, {"unknown compression method"}, 0},
        {"version 21", build_archive(v21), "f", 0, nullptr, {"unknown compression method"}, 0},
        {"solid, version 21 before",
         build_archive(solid_v21),
         "f",
         0,
         nullptr,
         {"unknown compression method"},
         0},
        {"CRC", build_archive(bad_crc), "f", 0, nullptr, {kCrcError}, 8},
        {"missing entry", rar, "g", 0, nullptr, {}, 0},
        {"header size below 7", build_archive(short_header), "f", 0, nullptr, {}, 0},
        {"cut header", cut, "f", 0, nullptr, {}, 0},
        {"old cipher",
         build_archive(old_crypt),
         "f",
         0,
         "pw",
         {"Old Crypt() not supported!", kCrcError},
         8},
        {"no password", build_archive(no_password), "f", 0, nullptr, {kCrcError}, 8},
        {"overrun",
         build_archive(overrun),
         "f",
         0,
         nullptr,
         {"Fatal! Buffer overrun during decompression!", kCrcError},
         0},
    };
    for (const Row& r : rows) {
        // A row without archive bytes keeps this path, where no file was written.
        std::string path = dir + "/missing.rar";
        if (!r.archive.empty()) {
            path = dir + "/row.rar";
            ASSERT_TRUE(write_file(path, r.archive));
        }
        // The count starts anew in each row, so fail_allocation numbers the allocations of this
        // one call: 1 is the window, 2 the entry's block.
        alloc_calls = 0;
        fail_call = r.fail_allocation;
        archive_set_allocator(r.fail_allocation ? failing_allocator : nullptr);
        EXPECT_EQ(extract(path, r.entry, nullptr, r.password), 0) << r.what;
        archive_set_allocator(nullptr);
        std::vector<std::string> all = messages();
        // The next line reads the last message by index, so a log that is too short has to end the
        // test here.
        ASSERT_GE(all.size(), 2u) << r.what;
        EXPECT_EQ(all[all.size() - 1], std::string("Error - couldn't extract >") + r.entry +
                                           "< and allocated " + std::to_string(r.written) +
                                           " Bytes of unused memory!")
            << r.what;
        EXPECT_EQ(middle_messages(), r.lines) << r.what;
    }
}

TEST_F(ExtractTest, NameComparison) {
    struct Row {
        const char* stored;
        const char* wanted;
        bool found;
    };
    // Case is folded and slash, backslash and underscore match one another, in the stored name as
    // well as in the wanted one. The names one character short or long show that a common
    // beginning is not enough, and two empty names are equal.
    const Row rows[] = {
        {"DATA/OBJECTS/XX001.3DS", "data\\objects\\xx001.3ds", true},
        {"data_objects_xx001.3ds", "data\\objects\\xx001.3ds", true},
        {"data\\objects\\xx001.3ds", "data/objects/XX001.3DS", true},
        {"data\\objects\\xx001.3d", "data\\objects\\xx001.3ds", false},
        {"data\\objects\\xx001.3dsx", "data\\objects\\xx001.3ds", false},
        {"\xE4.txt", "\xC4.txt", false},  // only ASCII letters fold
        {"", "", true},
    };
    for (const Row& r : rows) {
        std::string path = write_archive(one_entry(stored_entry(r.stored, text_bytes("x"))));
        EXPECT_EQ(extract(path, r.wanted), r.found ? 1 : 0) << r.stored << " / " << r.wanted;
    }
}

TEST_F(ExtractTest, AlternativeSignatureAndEmptyEntry) {
    ArchivePlan plan;
    // The signature has seven characters, as many as the usual one, so the blocks after it keep
    // their places.
    plan.signature = "Tovrik!";
    plan.blocks = {stored_entry("empty", {}), stored_entry("text", text_bytes("abc"))};
    std::string path = write_archive(plan);
    // Starts with one byte so that the empty result shows the vector was really replaced.
    Bytes out = {1};
    EXPECT_EQ(extract(path, "empty", &out), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(extract(path, "text", &out), 1);
    EXPECT_EQ(out, text_bytes("abc"));
}

// Comments in the main header and in file headers are skipped by position.
TEST_F(ExtractTest, CommentsInHeaders) {
    ArchivePlan plan;
    // The same bit has two meanings: in the main header 0x0002 announces a comment and 0x0008 a
    // solid archive, while in a file header 0x0008 announces a comment.
    plan.main_flags = 0x0002;
    plan.main_extra = text_bytes("an archive comment block");
    // The extra bytes are plain text and not a well-formed comment block, so the entries come out
    // right only if the reader jumps over them.
    FileBlock a = stored_entry("a", text_bytes("first"));
    a.flags |= 0x0008;
    a.extra = text_bytes("a file comment");
    plan.blocks = {a, literal_entry("b", "second")};
    plan.blocks[1].flags |= 0x0008;
    plan.blocks[1].extra = text_bytes("another comment");
    std::string path = write_archive(plan);
    Bytes out;
    EXPECT_EQ(extract(path, "a", &out), 1);
    EXPECT_EQ(out, text_bytes("first"));
    EXPECT_EQ(extract(path, "b", &out), 1);
    EXPECT_EQ(out, text_bytes("second"));
}

// A name of 300 bytes is read as its first 259, which breaks the header CRC (logged, not
// fatal), and is found by those 259 characters.
TEST_F(ExtractTest, LongStoredName) {
    std::string name(300, 'n');
    // The letters run through the alphabet, so a name cut or shifted by one character would differ
    // from the expected one.
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = char('a' + i % 26);
    ArchivePlan plan;
    plan.blocks = {stored_entry(name, text_bytes("long")), stored_entry("next", text_bytes("n"))};
    std::string path = write_archive(plan);
    Bytes out;
    EXPECT_EQ(extract(path, name.substr(0, 259), &out), 1);
    EXPECT_EQ(out, text_bytes("long"));
    EXPECT_EQ(middle_messages(), std::vector<std::string>{"file header broken"});
    // The next entry is still found: the walk moves on by the sizes in the header and not by the
    // count of name bytes it read.
    EXPECT_EQ(extract(path, "next", &out), 1);
}

// Names beyond the limits are refused with a line of their own.
TEST_F(ExtractTest, OverlongArgumentsAreRefused) {
    std::string path = write_archive(one_entry(stored_entry("f", text_bytes("x"))));
    // 260 characters are one more than an entry name may have.
    EXPECT_EQ(extract(path, std::string(260, 'e')), 0);
    EXPECT_EQ(middle_messages(),
              std::vector<std::string>{"Entry name too long (at most 259 characters)!"});
    // The folder's 29 characters, a slash and 250 more make 280, above the limit of 255. The
    // refusal comes from the length, before the log could say that the file is missing.
    EXPECT_EQ(extract(dir + "/" + std::string(250, 'p'), "f"), 0);
    EXPECT_EQ(middle_messages(),
              std::vector<std::string>{"Archive path too long (at most 255 characters)!"});
    // 255 characters, one above the limit.
    std::string password(255, 'w');
    EXPECT_EQ(extract(path, "f", nullptr, password.c_str()), 0);
    EXPECT_EQ(middle_messages(),
              std::vector<std::string>{"Password too long (at most 254 characters)!"});
    // The same archive still extracts, so the refusals left nothing behind.
    EXPECT_EQ(extract(path, "f"), 1);
}

// In a normal archive the walk seeks past other entries' data (here undecodable); in a solid
// one it decodes them, and the wanted entry's matches reach into them.
TEST_F(ExtractTest, NormalAndSolidArchives) {
    ArchivePlan normal;
    FileBlock junk = packed_entry("junk", Bytes(100, 0xFF), Bytes(50, 0));
    // Neither the version nor the data of these entries can be decoded, so finding "third" shows
    // that they were skipped. The wanted name in capitals matches as well.
    junk.unpack_version = 99;
    normal.blocks = {junk, junk, literal_entry("third", "payload")};
    EXPECT_EQ(extract(write_archive(normal), "THIRD"), 1);

    ArchivePlan solid;
    solid.main_flags = 0x0008;
    StreamWriter third;
    // The window holds "first" and "second", 5 + 6 = 11 bytes, so 11 back is the "f" of "first".
    // After those 5 bytes the position is 16, and 11 back is 5, the start of "second". The stored
    // entry's "s" does not count: stored data stays out of the window.
    third.match(5, 11);  // "first" from the first entry
    third.match(6, 11);  // "second" from the second
    // "one" lacks the flag 0x0010 and starts the window; the compressed entries that carry the
    // flag go on with it.
    solid.blocks = {literal_entry("one", "first"), stored_entry("stored", text_bytes("s")),
                    literal_entry("two", "second", 0x0010),
                    packed_entry("three", third.finish(), text_bytes("firstsecond"), 0x0010)};
    std::string path = write_archive(solid);
    Bytes out;
    EXPECT_EQ(extract(path, "three", &out), 1);
    EXPECT_EQ(out, text_bytes("firstsecond"));
    // "stored" lies before the entry just extracted, so this call also has to work when it goes
    // backwards.
    EXPECT_EQ(extract(path, "stored", &out), 1);
    EXPECT_EQ(out, text_bytes("s"));
}

// Stored and compressed entries encrypted with the RAR 2.0 cipher; stored sizes that are not
// whole blocks come back at their own size.
TEST_F(ExtractTest, EncryptedEntries) {
    ArchivePlan plan;
    // The cipher works on blocks of 16 bytes: 1 and 7 need padding within one block, 16 fills one
    // exactly, and 33 takes three blocks, 48 bytes, of which 15 are padding to be dropped.
    for (size_t size : {size_t(1), size_t(7), size_t(16), size_t(33)}) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = uint8_t('A' + i % 26);
        FileBlock b = stored_entry("stored" + std::to_string(size), data);
        encrypt_entry(&b, "Secret1");
        plan.blocks.push_back(b);
    }
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += char('a' + (i * i) % 26);
    FileBlock packed = literal_entry("packed", text);
    encrypt_entry(&packed, "Secret1");
    plan.blocks.push_back(packed);
    std::string path = write_archive(plan);
    for (size_t size : {size_t(1), size_t(7), size_t(16), size_t(33)}) {
        std::string name = "stored" + std::to_string(size);
        Bytes out;
        EXPECT_EQ(extract(path, name, &out, "Secret1"), 1) << size;
        EXPECT_EQ(out.size(), size);
        // A wrong or empty password is not recognised as such; the decrypted bytes fail their CRC,
        // and that fails the call.
        EXPECT_EQ(extract(path, name, &out, "Secret2"), 0) << size;
        EXPECT_EQ(extract(path, name, &out, ""), 0) << size;
    }
    Bytes out;
    EXPECT_EQ(extract(path, "packed", &out, "Secret1"), 1);
    EXPECT_EQ(out, text_bytes(text));
    // Passwords are case-sensitive, unlike entry names.
    EXPECT_EQ(extract(path, "packed", &out, "secret1"), 0);
}

// A call after a failed one starts clean: the password of the earlier call is gone, and an
// allocation failure leaves nothing behind.
TEST_F(ExtractTest, SecondCallAfterAFailedOne) {
    ArchivePlan plan;
    FileBlock secret = stored_entry("secret", text_bytes("hidden text"));
    encrypt_entry(&secret, "pw");
    plan.blocks = {secret, stored_entry("plain", text_bytes("open"))};
    std::string path = write_archive(plan);
    // The name does not exist, so this call fails after it was given the right password. Had that
    // password or its keys been kept, the next call would succeed without one.
    EXPECT_EQ(extract(path, "absent", nullptr, "pw"), 0);
    EXPECT_EQ(extract(path, "secret"), 0);
    EXPECT_EQ(middle_messages(), std::vector<std::string>{kCrcError});
    alloc_calls = 0;
    // Fails the first allocation, the window, and so ends the call before anything is decoded.
    fail_call = 1;
    archive_set_allocator(failing_allocator);
    EXPECT_EQ(extract(path, "plain"), 0);
    archive_set_allocator(nullptr);
    Bytes out;
    EXPECT_EQ(extract(path, "plain", &out), 1);
    EXPECT_EQ(out, text_bytes("open"));
    // The encrypted entry opens again with its password, even after calls that had none.
    EXPECT_EQ(extract(path, "secret", &out, "pw"), 1);
    EXPECT_EQ(out, text_bytes("hidden text"));
}

// The log is written only to a regular file of the user's own: a missing folder, a symbolic
// link, a FIFO, a file of another user or with a second name get no records, and the
// extraction works all the same.
TEST_F(ExtractTest, LogPlaceIsCheckedBeforeWriting) {
    std::string path = write_archive(one_entry(stored_entry("f", text_bytes("x"))));
    std::string victim = dir + "/victim.txt";
    ASSERT_TRUE(write_file(victim, text_bytes("keep")));

    archive_set_log_path((dir + "/no/such/folder/log.txt").c_str());
    EXPECT_EQ(extract(path, "f"), 1);
    // The missing folder is not created for the log's sake.
    EXPECT_FALSE(std::filesystem::exists(dir + "/no"));

    std::string link = dir + "/link.txt";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    archive_set_log_path(link.c_str());
    // Following the link would have put records into the target, whose text has to stay as it was.
    EXPECT_EQ(extract(path, "f"), 1);
    EXPECT_EQ(read_file(victim), text_bytes("keep"));

    std::string hard = dir + "/hard.txt";
    // The leading colons are needed because the local variable named link hides the system call.
    // The file now has two names, and its link count of 2 is what rules it out as a log.
    ASSERT_EQ(::link(victim.c_str(), hard.c_str()), 0);
    archive_set_log_path(hard.c_str());
    EXPECT_EQ(extract(path, "f"), 1);
    EXPECT_EQ(read_file(victim), text_bytes("keep"));

    std::string fifo = dir + "/fifo";
    // Opening a FIFO for writing normally blocks until a reader comes, so an extractor that opened
    // this path carelessly would hang the test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    archive_set_log_path(fifo.c_str());
    EXPECT_EQ(extract(path, "f"), 1);

    std::string foreign = dir + "/foreign.txt";
    ASSERT_TRUE(write_file(foreign, text_bytes("theirs")));
    // Giving a file to another user normally takes root's rights; without them chown fails and
    // this case is left out.
    if (chown(foreign.c_str(), 4242, 4242) == 0) {
        archive_set_log_path(foreign.c_str());
        EXPECT_EQ(extract(path, "f"), 1);
        EXPECT_EQ(read_file(foreign), text_bytes("theirs"));
    }

    // With no log path at all the extraction still works.
    archive_set_log_path(nullptr);
    EXPECT_EQ(extract(path, "f"), 1);
}

namespace {

// What a visit brought, copied so that it outlives the callback.
struct Visited {
    std::string name;
    ArchiveEntryStatus status;
    Bytes contents;
    bool solid;
};

// user has to point to a vector of Visited. Returning true asks the walk to go on.
bool collect(void* user, const ArchiveInfo& archive, const ArchiveEntry& entry,
             const unsigned char* contents, ArchiveEntryStatus status, const char*) {
    auto* list = static_cast<std::vector<Visited>*>(user);
    Visited v{entry.name, status, {}, archive.is_solid};
    // Contents are null when the walk has none to give, as in a listing; the copy then stays empty
    // although unpacked_size may not be 0.
    if (contents)
        v.contents.assign(contents, contents + entry.unpacked_size);
    list->push_back(v);
    return true;
}

}  // namespace

// The walk visits every entry in order with its contents and its own result, and writes no
// records to the log.
TEST_F(ExtractTest, WalkVisitsEveryEntry) {
    ArchivePlan plan;
    plan.main_flags = 0x0008;
    FileBlock directory = stored_entry("dir", {});
    // These three bits set together mark an entry as a folder in the RAR format.
    directory.flags |= 0x00E0;
    FileBlock bad = stored_entry("bad", text_bytes("bad"));
    bad.file_crc ^= 1;
    FileBlock old = stored_entry("old", text_bytes("v"));
    old.unpack_version = 26;
    StreamWriter third;
    // "first" and "second" fill the window with 11 bytes, so 11 back is the start of "first". The
    // stored "bad" and "old" between them add nothing to the distance, and their failures do not
    // break the chain.
    third.match(5, 11);
    plan.blocks = {directory,
                   literal_entry("dir\\one", "first"),
                   bad,
                   old,
                   literal_entry("two", "second", 0x0010),
                   packed_entry("three", third.finish(), text_bytes("first"), 0x0010)};
    std::string path = write_archive(plan);
    std::vector<Visited> seen;
    EXPECT_EQ(archive_walk(path.c_str(), nullptr, true, collect, &seen),
              ArchiveWalkResult::complete);
    // The checks below index the list, so a wrong count has to stop the test here.
    ASSERT_EQ(seen.size(), 6u);
    const ArchiveEntryStatus expected[] = {
        ArchiveEntryStatus::ok,         ArchiveEntryStatus::ok,
        ArchiveEntryStatus::crc_failed, ArchiveEntryStatus::unsupported_version,
        ArchiveEntryStatus::ok,         ArchiveEntryStatus::ok};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(seen[i].status, expected[i]) << seen[i].name;
    EXPECT_TRUE(seen[0].solid);
    EXPECT_EQ(seen[1].name, "dir\\one");
    EXPECT_EQ(seen[1].contents, text_bytes("first"));
    EXPECT_EQ(seen[4].contents, text_bytes("second"));
    EXPECT_EQ(seen[5].contents, text_bytes("first"));
    // The fixture did set a log path; the file is still absent because the walk writes no record.
    EXPECT_FALSE(std::filesystem::exists(log_path));

    seen.clear();
    // Without contents nothing is decoded, so even the entry with the bad CRC and the one of an
    // unsupported version are reported as listed.
    EXPECT_EQ(archive_walk(path.c_str(), nullptr, false, collect, &seen),
              ArchiveWalkResult::complete);
    ASSERT_EQ(seen.size(), 6u);
    for (const Visited& v : seen) {
        EXPECT_EQ(v.status, ArchiveEntryStatus::listed);
        EXPECT_TRUE(v.contents.empty());
    }

    // A visitor that stops after the second entry.
    int visits = 0;
    // The first visit raises the count to 1 and goes on; the second makes it 2, which is not below
    // 2, and stops the walk.
    auto stop = [](void* user, const ArchiveInfo&, const ArchiveEntry&, const unsigned char*,
                   ArchiveEntryStatus, const char*) { return ++*static_cast<int*>(user) < 2; };
    EXPECT_EQ(archive_walk(path.c_str(), nullptr, true, stop, &visits), ArchiveWalkResult::stopped);
    EXPECT_EQ(visits, 2);

    // A visitor that tries to extract or walk again gets nothing, and the walk goes on.
    struct Nested {
        // The starting values differ from the expected 0 and busy, so a visitor that did not run
        // or a call that did not report would show.
        int extracted = -1;
        ArchiveWalkResult walked = ArchiveWalkResult::complete;
        std::string path;
        int visits = 0;
    } nested;
    nested.path = path;
    auto reenter = [](void* user, const ArchiveInfo&, const ArchiveEntry&, const unsigned char*,
                      ArchiveEntryStatus, const char*) {
        auto* n = static_cast<Nested*>(user);
        // Again a pointer that is not null, so that the refused call has to clear it.
        unsigned char* buffer = reinterpret_cast<unsigned char*>(n);
        uint32_t size = 7;
        n->extracted = archive_extract(&buffer, &size, "dir\\one", n->path.c_str(), nullptr);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0u);
        // collect gets no list here and would crash if it were called, so the walk has to answer
        // busy before its first visit.
        n->walked = archive_walk(n->path.c_str(), nullptr, false, collect, nullptr);
        ++n->visits;
        return true;
    };
    EXPECT_EQ(archive_walk(path.c_str(), nullptr, true, reenter, &nested),
              ArchiveWalkResult::complete);
    EXPECT_EQ(nested.visits, 6);
    EXPECT_EQ(nested.extracted, 0);
    EXPECT_EQ(nested.walked, ArchiveWalkResult::busy);
    // Once the outer walk is over, extraction works again: the guard against nested calls is
    // released.
    EXPECT_EQ(extract(path, "dir\\one"), 1);
}

// Entries long enough for their CRC to be run over their bytes as they are decoded, a stretch
// between two of the decoder's reads at a time, and one short enough to go through the window
// alone: each comes back whole through the extraction and the walk, and with its CRC one bit
// off each is refused (the stretches counted early count as much as the rest).
TEST_F(ExtractTest, LongEntriesAreCheckedWhole) {
    ArchivePlan plan;
    std::vector<Bytes> contents;
    for (uint32_t size : {200u, 100000u, 700001u}) {
        StreamWriter s;
        s.lz_tables();
        // The model repeats each literal and match on a plain byte vector and so supplies the
        // expected contents. Stream and model have to get the same steps in the same order.
        WindowModel model;
        // Seeding with the size makes the data the same on every run.
        uint32_t seed = size;
        while (model.out.size() < size) {
            seed = seed * 1103515245u + 12345u;
            const size_t at = model.out.size();
            // The top three bits are zero for about one value in eight. The two limits fit the
            // ranges below: a distance of up to 64 needs 64 bytes behind it, so the matches stay
            // within the entry, and a length of up to 18 must not pass the wanted size.
            if ((seed >> 29) == 0 && at >= 64 && at + 18 <= size) {
                // The remainder 0 to 15 gives lengths from 3 to 18, the line below distances from
                // 1 to 64. A length above the distance is allowed and repeats bytes the match
                // itself has just written.
                const uint32_t length = 3 + (seed >> 8) % 16;
                const uint32_t distance = 1 + (seed >> 12) % 64;
                s.match(length, distance);
                model.copy(length, distance);
            } else {
                s.literal(uint8_t(seed >> 16));
                model.literal(uint8_t(seed >> 16));
            }
        }
        const std::string name = std::to_string(size);
        FileBlock good = packed_entry(name, s.finish(), model.out);
        // Same packed data, another name and CRC: the sound entry of pair i stands at index 2i and
        // the bad one at 2i + 1, as the checks below expect.
        FileBlock bad = good;
        bad.name = "bad" + name;
        bad.file_crc ^= 1;
        plan.blocks.push_back(good);
        plan.blocks.push_back(bad);
        contents.push_back(model.out);
    }
    const std::string path = write_archive(plan);
    std::vector<Visited> seen;
    EXPECT_EQ(archive_walk(path.c_str(), nullptr, true, collect, &seen),
              ArchiveWalkResult::complete);
    ASSERT_EQ(seen.size(), 2 * contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string& name = plan.blocks[2 * i].name;
        EXPECT_EQ(seen[2 * i].status, ArchiveEntryStatus::ok) << name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 700001 bytes.
        EXPECT_TRUE(seen[2 * i].contents == contents[i]) << name;
        EXPECT_EQ(seen[2 * i + 1].status, ArchiveEntryStatus::crc_failed) << name;
        Bytes out;
        EXPECT_EQ(extract(path, name, &out), 1) << name;
        EXPECT_TRUE(out == contents[i]) << name;
        EXPECT_EQ(extract(path, "bad" + name), 0) << name;
    }
}

TEST_F(ExtractTest, WalkResults) {
    // The list is not cleared between the walks, so the last check sees the visits of them all.
    std::vector<Visited> seen;
    std::string missing = dir + "/none.rar";
    EXPECT_EQ(archive_walk(missing.c_str(), nullptr, true, collect, &seen),
              ArchiveWalkResult::cannot_open);
    std::string old = dir + "/old.rar";
    ASSERT_TRUE(write_file(old, text_bytes("RE~^ old")));
    EXPECT_EQ(archive_walk(old.c_str(), nullptr, true, collect, &seen),
              ArchiveWalkResult::old_format);
    std::string other = dir + "/other.rar";
    ASSERT_TRUE(write_file(other, text_bytes("not an archive")));
    EXPECT_EQ(archive_walk(other.c_str(), nullptr, true, collect, &seen),
              ArchiveWalkResult::not_rar);
    ArchivePlan sub = one_entry(stored_entry("a", text_bytes("a")));
    FileBlock s = stored_entry("s", {});
    s.block_type = 0x77;
    // The sub-block follows a sound entry, so "a" is visited before the walk ends there.
    sub.blocks.push_back(s);
    std::string sub_path = write_archive(sub, "sub.rar");
    EXPECT_EQ(archive_walk(sub_path.c_str(), nullptr, true, collect, &seen),
              ArchiveWalkResult::sub_block);
    Bytes cut = build_archive(one_entry(stored_entry("a", text_bytes("abc"))));
    // Two bytes after the last entry are too few for a block header of 7, so the walk reports
    // damage instead of a normal end.
    cut.push_back(0x12);
    cut.push_back(0x34);
    std::string cut_path = dir + "/cut.rar";
    ASSERT_TRUE(write_file(cut_path, cut));
    EXPECT_EQ(archive_walk(cut_path.c_str(), nullptr, true, collect, &seen),
              ArchiveWalkResult::damaged);
    // The archive with the sub-block and the cut one each bring a visit of "a"; the first three
    // walks end before any entry.
    EXPECT_TRUE(seen.size() >= 2 && seen.back().name == "a");
}

namespace {

// Re-seals the header CRC of the block at start (its bytes from the third to header_size).
void reseal(Bytes* archive, size_t start, size_t header_size) {
    // The first two bytes of a block hold the low 16 bits of the CRC, low byte first, and are left
    // out of it themselves. For the main header at 7 with a size of 13 that means 11 bytes from
    // offset 9.
    const uint32_t crc = crc32_of(archive->data() + start + 2, header_size - 2);
    (*archive)[start] = uint8_t(crc);
    (*archive)[start + 1] = uint8_t(crc >> 8);
}

// An end-of-archive block: type 0x7B, 7 bytes.
Bytes end_block() {
    // The first two bytes are filled in below, once the CRC over the other five (type, flags and
    // size, low byte first) is known.
    Bytes block = {0, 0, 0x7B, 0x00, 0x40, 7, 0};
    const uint32_t crc = crc32_of(block.data() + 2, 5);
    block[0] = uint8_t(crc);
    block[1] = uint8_t(crc >> 8);
    return block;
}

// A solid archive whose third entry is made of matches into the first two: it decodes right
// only after them, from the start or from a kept stream.
ArchivePlan solid_plan(const std::string& first) {
    // first has to have five characters: the matches below copy 5 and then 6 bytes from a distance
    // of 11, which is right only when "one" and "two" together make 11 bytes.
    ArchivePlan plan;
    plan.main_flags = 0x0008;
    StreamWriter third;
    third.match(5, 11);
    third.match(6, 11);
    plan.blocks = {literal_entry("one", first), literal_entry("two", "second", 0x0010),
                   packed_entry("three", third.finish(), text_bytes(first + "second"), 0x0010),
                   literal_entry("four", "end", 0x0010)};
    return plan;
}

}  // namespace

// The walk never takes damage for an empty or shorter archive: a main header it cannot stand
// on, a block whose header fails its CRC (whatever its type), a file header that fails its CRC
// or a folder entry with data are damage. An end-of-archive block ends the archive cleanly.
TEST_F(ExtractTest, WalkTakesDamageForDamage) {
    ArchivePlan plan;
    plan.blocks = {stored_entry("a", text_bytes("first")), stored_entry("b", text_bytes("second")),
                   stored_entry("c", text_bytes("third"))};
    const Bytes clean = build_archive(plan);
    // This gives 58, the start of the header of "b". The 20 are 7 bytes of signature and 13 of
    // main header; the 33 are the fixed 32 bytes of a file header and a name of one letter. Within
    // a block the type is at offset 2, the flags at 3 and the size at 5; in a file header the
    // method is at 25 and the name at 32.
    const size_t second = 20 + 33 + 5;  // the signature, the main header, "a" and its data
    using Status = ArchiveEntryStatus;
    // A row damages a copy of the sound archive. Those that seal the header again test the rule
    // about the changed field itself, those that do not test the CRC.
    const struct {
        const char* what;
        void (*damage)(Bytes*, size_t second);
        ArchiveWalkResult result;
        std::vector<Status> statuses;
    } kRows[] = {
        {"clean",
         [](Bytes*, size_t) {},
         ArchiveWalkResult::complete,
         {Status::ok, Status::ok, Status::ok}},
        {"main header size 13 -> 32781",
         [](Bytes* b, size_t) { (*b)[12 + 1] ^= 0x80; },
         ArchiveWalkResult::damaged,
         {}},
        {"main header size 7, re-sealed",
         [](Bytes* b, size_t) {
             (*b)[12] = 7;
             // Sealed over the 13 bytes the header really has, whatever its size field now says.
             reseal(b, 7, 13);
         },
         ArchiveWalkResult::damaged,
         {}},
        {"main header size 33, re-sealed",
         [](Bytes* b, size_t) {
             (*b)[12] = 33;
             // A size of 33 would reach past the 13 real bytes and into the header of "a".
             reseal(b, 7, 13);
         },
         ArchiveWalkResult::damaged,
         {}},
        {"main header type flipped",
         [](Bytes* b, size_t) { (*b)[9] ^= 0x01; },
         ArchiveWalkResult::damaged,
         {}},
        {"file header type 0x74 -> 0x76",
         [](Bytes* b, size_t at) { (*b)[at + 2] = 0x76; },
         ArchiveWalkResult::damaged,
         {Status::ok}},
        {"unknown block with its CRC intact",
         [](Bytes* b, size_t at) {
             (*b)[at + 2] = 0x7A;
             // Sealed again, a block of unknown type is skipped together with its data: "c" behind
             // it is still reached. The row above changes the type without sealing, and that
             // counts as damage.
             reseal(b, at, 33);
         },
         ArchiveWalkResult::complete,
         {Status::ok, Status::ok}},
        {"name bit flipped",
         [](Bytes* b, size_t at) { (*b)[at + 32] ^= 0x01; },
         ArchiveWalkResult::complete,
         {Status::ok, Status::damaged_header, Status::ok}},
        {"method bit flipped",
         [](Bytes* b, size_t at) { (*b)[at + 25] ^= 0x02; },
         ArchiveWalkResult::complete,
         {Status::ok, Status::damaged_header, Status::ok}},
        {"folder flag on an entry with data",
         [](Bytes* b, size_t at) {
             (*b)[at + 3] |= 0xE0;
             // The header is sound in itself, so what gives the entry away is a folder flag beside
             // a data size of 6. The walk reports it and goes on to "c".
             reseal(b, at, 33);
         },
         ArchiveWalkResult::complete,
         {Status::ok, Status::damaged_header, Status::ok}},
        {"end-of-archive block after the last entry",
         [](Bytes* b, size_t) {
             // Appended behind "c", so all three entries are visited first and the row tests just
             // how the walk ends.
             const Bytes end = end_block();
             b->insert(b->end(), end.begin(), end.end());
         },
         ArchiveWalkResult::complete,
         {Status::ok, Status::ok, Status::ok}},
        {"end-of-archive block with a broken CRC",
         [](Bytes* b, size_t) {
             Bytes end = end_block();
             // One wrong bit in the stored CRC turns the clean end into damage, though all entries
             // were already visited.
             end[0] ^= 1;
             b->insert(b->end(), end.begin(), end.end());
         },
         ArchiveWalkResult::damaged,
         {Status::ok, Status::ok, Status::ok}},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        // A fresh copy, so the damage of one row does not carry over into the next.
        Bytes bytes = clean;
        row.damage(&bytes, second);
        const std::string path = dir + "/damaged.rar";
        ASSERT_TRUE(write_file(path, bytes));
        // Both kinds of walk have to agree on the result: the damage lies in the headers, which a
        // listing reads too.
        for (bool contents : {true, false}) {
            std::vector<Visited> seen;
            EXPECT_EQ(archive_walk(path.c_str(), nullptr, contents, collect, &seen), row.result);
            ASSERT_EQ(seen.size(), row.statuses.size());
            for (size_t i = 0; i < seen.size(); ++i) {
                // A listing has not checked any contents, so a sound entry is listed instead of
                // ok; a damaged header keeps its status.
                const Status listed =
                    row.statuses[i] == Status::ok ? Status::listed : row.statuses[i];
                EXPECT_EQ(seen[i].status, contents ? row.statuses[i] : listed) << i;
            }
        }
    }
    // The player's own extraction reads such archives as it always did.
    Bytes flipped = clean;
    flipped[second + 32] ^= 0x01;  // "b" becomes "c": the first "c" is found, header CRC or not
    ASSERT_TRUE(write_file(dir + "/flipped.rar", flipped));
    Bytes got;
    // The extraction accepts the entry whose header fails its CRC and returns the data of the
    // former "b", where the walk reports damaged_header for the same flip.
    EXPECT_EQ(extract(dir + "/flipped.rar", "c", &got), 1);
    EXPECT_EQ(got, text_bytes("second"));
}

// One pass over a solid archive: a call for an entry further on goes on from the last one,
// anything else decodes from the start. decoded: the bytes the decoder produces for the call
// (5 + 6 + 11 + 3 in all).
TEST_F(ExtractTest, SolidStreamGoesOnFromTheLastEntry) {
    std::string path = write_archive(solid_plan("first"));
    // The sizes are 5, 6, 11 and 3 bytes. After "one", the call for "four" decodes 6 + 11 + 3 =
    // 20; asked for again it costs all 25, since nothing is kept after the last entry. "two" under
    // another password starts over with 5 + 6 = 11, and "three" then needs its own 11. An empty
    // password counts as the same as none.
    const struct {
        const char* step;
        const char* entry;
        const char* password;
        const char* contents;
        uint64_t decoded;
    } steps[] = {
        {"first entry", "one", nullptr, "first", 5},
        {"next entry", "TWO", nullptr, "second", 6},
        {"matches into both", "three", "", "firstsecond", 11},
        {"an entry behind", "one", nullptr, "first", 5},
        {"two entries on", "four", nullptr, "end", 20},
        {"the last entry keeps nothing", "four", nullptr, "end", 25},
        {"start again", "one", nullptr, "first", 5},
        {"another password", "two", "pw", "second", 11},
        {"the same password", "three", "pw", "firstsecond", 11},
        {"after a reset", "forget", nullptr, "end", 25},
        {"rewritten file", "rewrite", nullptr, "FIRSTsecond", 22},
    };
    for (const auto& s : steps) {
        std::string entry = s.entry;
        if (entry == "forget") {
            // The reset drops the kept stream, so "four" costs all 25 bytes, and it starts the log
            // anew as well.
            archive_reset();
            entry = "four";
        } else if (entry == "rewrite") {
            // The same names, sizes and last header: only the file's identity tells the change.
            EXPECT_EQ(extract(path, "two"), 1);
            std::filesystem::rename(write_archive(solid_plan("FIRST"), "new.rar"), path);
            entry = "three";
        }
        // The counter runs on over all calls, so it is read after the preparations above, and the
        // difference belongs to the one call below.
        uint64_t before = archive_bytes_decoded();
        Bytes out;
        EXPECT_EQ(extract(path, entry, &out, s.password), 1) << s.step;
        EXPECT_EQ(out, text_bytes(s.contents)) << s.step;
        EXPECT_EQ(archive_bytes_decoded() - before, s.decoded) << s.step;
    }
    // Since the reset's fresh log: a start and an end record for each call.
    EXPECT_EQ(messages().size(), 6u);
}

// Failures stay as they were: a damaged entry fails alone and the next call starts afresh; a
// broken header is logged by every call that passes it; of two entries of the same name the
// first is found even when the stream stands between them.
TEST_F(ExtractTest, SolidStreamFailuresAndNames) {
    ArchivePlan damaged = solid_plan("first");
    damaged.blocks[1].file_crc ^= 1;
    std::string path = write_archive(damaged);
    EXPECT_EQ(extract(path, "one"), 1);
    EXPECT_EQ(extract(path, "two"), 0);
    EXPECT_EQ(middle_messages(), std::vector<std::string>{kCrcError});
    Bytes out;
    // "two" still fails its own CRC, but its bytes decode as before and "three" copies from them.
    // An entry passed on the way does not fail the call; the wanted entry's CRC decides.
    EXPECT_EQ(extract(path, "three", &out), 1);
    EXPECT_EQ(out, text_bytes("firstsecond"));

    ArchivePlan broken = solid_plan("first");
    broken.blocks[1].break_crc = true;
    path = write_archive(broken, "broken.rar");
    // Both names lie behind the broken header. The second call comes when "three" has just been
    // decoded, and its log still holds the line exactly once, so the headers are passed from the
    // front in either call.
    for (const char* entry : {"three", "four"}) {
        EXPECT_EQ(extract(path, entry), 1) << entry;
        EXPECT_EQ(middle_messages(), std::vector<std::string>{"file header broken"}) << entry;
    }

    ArchivePlan twice = solid_plan("first");
    // Names are compared without regard to case, so the last entry now also answers to "one".
    twice.blocks[3].name = "ONE";
    path = write_archive(twice, "twice.rar");
    EXPECT_EQ(extract(path, "three"), 1);
    // After "three" the stream stands right before the entry named "ONE". Searching on from there
    // would return "end"; the first match in the archive's order has to win.
    EXPECT_EQ(extract(path, "one", &out), 1);
    EXPECT_EQ(out, text_bytes("first"));
}
