// What the datpack commands share: the parsed command line, the messages about a walk of an
// archive, the check of what follows the last entry, the test of every entry that t runs and a
// runs on what it wrote, and the entry-name rules of x that a also follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/walk.h"
#include "tools/datpack/pack.h"

struct Options {
    std::string command;
    std::string archive;
    std::vector<std::string> args;
    std::string password;
    std::string out_dir = ".";
    std::string name;
    bool has_name = false;
    bool force = false;
    int method = 3;
    bool multimedia = false;
    bool solid = false;
    bool fresh = false;     // a --new
    bool verify = true;     // a: test the new archive before it replaces the old one
    bool any_file = false;  // a --any-file: read devices and pipes too
};

// Says what was wrong with the command line; returns the exit status 2.
int usage_error(const char* message);

// ---- Messages for the walk (datpack_inspect.cpp) ----

// Says why a walk did not read the archive, with suffix at the end of the line; false when it
// did.
bool report_walk_failure(ArchiveWalkResult result, const std::string& archive,
                         const char* suffix = "");

// Why an entry failed, with a word about its password when it is encrypted.
std::string failure_reason(const ArchiveEntry& entry, ArchiveEntryStatus status, const char* reason,
                           bool have_password);

// ---- What follows the last entry (datpack_inspect.cpp) ----

// The end of the last entry's data as the walk reported it: where the archive should end,
// unless blocks other than entries (an end-of-archive block) follow.
struct ArchiveTail {
    bool any_entry = false;
    uint64_t end = 0;
};

void note_entry_end(ArchiveTail* tail, const ArchiveEntry& e);

struct TailReport {
    uint64_t stray = 0;    // bytes after the last entry that are not a valid block
    uint64_t missing = 0;  // bytes the last entry's data runs past the end of the file
};

// Checks what lies after the last entry the walk visited (or after the main header).
TailReport check_tail(const std::string& path, const ArchiveTail& tail);

// Says what check_tail found, as an error (t) or a warning (l, x). Returns true when it found
// something.
bool report_tail(const std::string& path, const ArchiveTail& tail, bool as_error);

// After a walk, says what is wrong with the archive as a whole: the walk's failure (unless
// walk_reported: already said), and for a whole or damaged archive what check_tail finds, as an
// error when the walk failed or tail_is_error, else as a warning. True when the command fails.
bool report_archive_state(ArchiveWalkResult result, const std::string& path,
                          const ArchiveTail& tail, bool tail_is_error, bool walk_reported);

// ---- The test of every entry (datpack_inspect.cpp) ----

// One test of a whole archive: every entry decoded through the extractor and its CRC checked.
// t prints each entry; a's check of what it wrote also holds the entries it packed and wants
// each one back byte for byte.
struct TestTally {
    bool have_password = false;
    bool print = true;
    const std::vector<PackEntry>* expected = nullptr;
    uint32_t passed = 0;
    uint32_t failed = 0;
    std::string first_failure;  // "entry: reason"
    ArchiveTail tail;
};

// The walk's visitor for a TestTally.
bool test_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e,
                const unsigned char* contents, ArchiveEntryStatus status, const char* reason);

// An entry name as it may go to a terminal: control bytes (C0, DEL, and C1 as UTF-8 writes
// them) become \xNN, so that a name cannot move the cursor or rewrite the screen.
std::string printable_name(const char* name);

// ---- Entry names and files (datpack_extract.cpp) ----

// Splits an entry name into folder components, refusing anything that could leave the
// destination: absolute names, drive letters and ".." components.
bool split_entry_name(const char* name, std::vector<std::string>* parts, std::string* why);

// Writes every byte, going on after an interrupted write.
bool write_all(int fd, const unsigned char* data, size_t size);

// ---- The commands ----

int command_list(const Options& o);     // datpack_inspect.cpp
int command_test(const Options& o);     // datpack_inspect.cpp
int command_print(const Options& o);    // datpack_inspect.cpp
int command_extract(const Options& o);  // datpack_extract.cpp
int command_add(const Options& o);      // datpack_add.cpp
