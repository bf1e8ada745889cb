// Why an entry could not be extracted, told apart for the user: the archive itself (missing,
// unreadable, a directory, not a RAR archive, damaged) or the entry (not in the archive, or in it
// but damaged). Extraction itself only says that it failed; this looks again.
#pragma once

#include <string>

enum class ExtractProblem {
    none,                // the archive holds the entry and it decodes
    archive_missing,     // no file of that name
    archive_unreadable,  // the file cannot be opened (permission)
    archive_is_directory,
    not_rar,          // not a RAR 2.x archive (or the old 1.x format)
    archive_damaged,  // the archive breaks off or is damaged before the entry was found
    entry_missing,    // the whole archive was read and the entry is not in it
    entry_damaged,    // the entry is there but does not decode or fails its CRC
};

struct ExtractDiagnosis {
    ExtractProblem problem;
    // Words that follow the entry's name: "missing from data.dat", "data.dat is a directory, not
    // an archive", "damaged in data.dat (CRC failed)". Empty for none.
    std::string text;
};

// What is wrong with the archive as a whole; none when it is a RAR archive that can be read.
ExtractDiagnosis diagnose_archive(const char* archive_path);

// Why entry_name cannot be extracted from archive_path. "Missing" only when the archive was read
// to its end without meeting the entry. Decodes the entries up to the one asked for when it is
// found, so it is meant for after a failed extraction, not instead of one.
ExtractDiagnosis diagnose_extract(const char* entry_name, const char* archive_path);

// True for the problems of the archive as a whole (every entry of it fails the same way).
bool is_archive_problem(ExtractProblem problem);
