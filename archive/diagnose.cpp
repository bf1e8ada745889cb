#include "archive/diagnose.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive/walk.h"

namespace {

struct EntrySearch {
    const char* wanted;
    bool found = false;
    ArchiveEntryStatus status = ArchiveEntryStatus::listed;
    uint64_t data_end = 0;  // where the packed data of the entries visited so far ends, at most
};

bool visit_until_found(void* user, const ArchiveInfo&, const ArchiveEntry& entry,
                       const unsigned char*, ArchiveEntryStatus status, const char*) {
    auto* search = static_cast<EntrySearch*>(user);
    search->data_end = std::max(search->data_end, entry.data_offset + entry.packed_size);
    if (entry.is_directory || !archive_names_match(search->wanted, entry.name))
        return true;
    search->found = true;
    search->status = status;
    return false;
}

uint64_t file_size(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 ? uint64_t(info.st_size) : 0;
}

ExtractDiagnosis problem(ExtractProblem kind, const std::string& text) {
    return ExtractDiagnosis{kind, text};
}

// What a walk that ended before the entry says about the archive.
ExtractDiagnosis walk_problem(ArchiveWalkResult result, const std::string& archive) {
    switch (result) {
        case ArchiveWalkResult::not_rar:
            return problem(ExtractProblem::not_rar, archive + " is not a RAR archive");
        case ArchiveWalkResult::old_format:
            return problem(ExtractProblem::not_rar,
                           archive + " is a RAR archive of the old 1.x format, not 2.x");
        case ArchiveWalkResult::cannot_open:
            return problem(ExtractProblem::archive_unreadable, archive + " cannot be read");
        default:
            return problem(ExtractProblem::archive_damaged,
                           archive + " is damaged before the entry (" +
                               archive_walk_result_name(result) + ")");
    }
}

}  // namespace

bool is_archive_problem(ExtractProblem kind) {
    return kind == ExtractProblem::archive_missing || kind == ExtractProblem::archive_unreadable ||
           kind == ExtractProblem::archive_is_directory || kind == ExtractProblem::not_rar;
}

ExtractDiagnosis diagnose_archive(const char* archive_path) {
    std::string archive = archive_path;
    struct stat info {};
    if (stat(archive_path, &info) != 0) {
        if (errno == ENOENT)
            return problem(ExtractProblem::archive_missing, archive + " is missing");
        return problem(ExtractProblem::archive_unreadable,
                       archive + " cannot be read (" + strerror(errno) + ")");
    }
    if (S_ISDIR(info.st_mode))
        return problem(ExtractProblem::archive_is_directory,
                       archive + " is a directory, not an archive");
    FILE* file = fopen(archive_path, "rb");
    if (!file)
        return problem(ExtractProblem::archive_unreadable,
                       archive + " cannot be read (" + strerror(errno) + ")");
    fclose(file);
    // The walk reads the signature and the main header before it visits anything; a visitor that
    // stops at once keeps it to that.
    ArchiveVisitFn stop_at_once = [](void*, const ArchiveInfo&, const ArchiveEntry&,
                                     const unsigned char*, ArchiveEntryStatus,
                                     const char*) { return false; };
    ArchiveWalkResult result = archive_walk(archive_path, "", false, stop_at_once, nullptr);
    if (result == ArchiveWalkResult::not_rar || result == ArchiveWalkResult::old_format ||
        result == ArchiveWalkResult::cannot_open) {
        return walk_problem(result, archive);
    }
    return problem(ExtractProblem::none, "");
}

ExtractDiagnosis diagnose_extract(const char* entry_name, const char* archive_path) {
    ExtractDiagnosis archive_state = diagnose_archive(archive_path);
    if (archive_state.problem != ExtractProblem::none)
        return archive_state;
    std::string archive = archive_path;
    // The headers alone say whether the entry is there; only then are the contents decoded (up to
    // the entry, as a solid archive needs) to see whether it is whole.
    EntrySearch search{entry_name};
    ArchiveWalkResult result = archive_walk(archive_path, "", false, visit_until_found, &search);
    // A walk that runs into the end of the file inside an entry's data ends as at the archive's
    // end: the entries that were cut off are not "missing".
    bool cut_short = search.data_end > file_size(archive_path);
    if (!search.found) {
        if (cut_short) {
            return problem(ExtractProblem::archive_damaged,
                           archive +
                               " is cut short before the entry (the file ends inside the "
                               "data of an earlier one)");
        }
        if (result == ArchiveWalkResult::complete)
            return problem(ExtractProblem::entry_missing, "missing from " + archive);
        return walk_problem(result, archive);
    }
    if (cut_short)
        return problem(ExtractProblem::entry_damaged, archive + " is cut short inside the entry");
    EntrySearch decoded{entry_name};
    archive_walk(archive_path, "", true, visit_until_found, &decoded);
    if (decoded.found && decoded.status != ArchiveEntryStatus::ok) {
        return problem(
            ExtractProblem::entry_damaged,
            "damaged in " + archive + " (" + archive_entry_status_name(decoded.status) + ")");
    }
    return problem(ExtractProblem::none, "");
}
