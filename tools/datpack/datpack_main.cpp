// datpack: lists, tests, prints, extracts and creates RAR 2.0 archives.
// Archives are read only through the extractor module (archive/); they are written by
// datpack_core.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/walk.h"
#include "tools/datpack/pack.h"

namespace {

const char kUsage[] =
    "usage: datpack COMMAND ARCHIVE [options] [arguments]\n"
    "\n"
    "commands:\n"
    "  l ARCHIVE              list the entries: sizes, ratio, method, flags, version, CRC, name\n"
    "  t ARCHIVE              test: decode every entry in memory and check its CRC\n"
    "  p ARCHIVE ENTRY        write one entry's bytes to standard output\n"
    "  x ARCHIVE [-o DIR] [-f]\n"
    "                         extract every entry under DIR (default .), backslashes become\n"
    "                         folders, modification times as stored; a file is written only\n"
    "                         after its CRC passed; existing files are kept (skipped) unless -f\n"
    "  a ARCHIVE [options] PATH...\n"
    "                         add files and folders to ARCHIVE (folders recursively, names\n"
    "                         relative to the folder given, stored with backslashes); an entry\n"
    "                         of the same name is replaced, a missing ARCHIVE is created. The\n"
    "                         new archive is written beside ARCHIVE, tested like t, and only\n"
    "                         then put in its place\n"
    "\n"
    "options:\n"
    "  -p PASSWORD   encrypt (a) or decrypt (l, t, p, x) with the RAR 2.0 cipher. This old\n"
    "                cipher only hides data from a casual look; it is not real protection.\n"
    "  -m0 .. -m5    a: method, 0 stored, 1 fastest .. 5 best (default -m3)\n"
    "  -mm           a: allow the multimedia mode (chosen block by block for sampled data)\n"
    "  -s            a: solid archive (one compressed stream across all files)\n"
    "  -n NAME       a: entry name for a single file\n"
    "  --new         a: make ARCHIVE from scratch (with -f, replacing an existing one)\n"
    "  --no-verify   a: skip the test of the new archive before it replaces ARCHIVE\n"
    "  -o DIR        x: destination folder\n"
    "  -f            x: overwrite existing files; a --new: replace an existing ARCHIVE\n"
    "  --help        this text\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 wrong usage\n";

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
    bool fresh = false;  // a --new
    bool verify = true;  // a: test the new archive before it replaces the old one
};

int usage_error(const char* message) {
    std::fprintf(stderr, "datpack: %s\n(datpack --help shows the usage)\n", message);
    return 2;
}

// ---- Messages for the walk ----

bool report_walk_failure(ArchiveWalkResult result, const std::string& archive) {
    switch (result) {
        case ArchiveWalkResult::complete:
        case ArchiveWalkResult::stopped:
            return false;
        case ArchiveWalkResult::cannot_open:
            std::fprintf(stderr, "datpack: cannot open '%s': %s\n", archive.c_str(),
                         std::strerror(errno != 0 ? errno : ENOENT));
            return true;
        case ArchiveWalkResult::not_rar:
            std::fprintf(stderr, "datpack: '%s' is not a RAR archive\n", archive.c_str());
            return true;
        case ArchiveWalkResult::old_format:
            std::fprintf(stderr,
                         "datpack: '%s' is a RAR archive of the old format (not supported)\n",
                         archive.c_str());
            return true;
        default:
            std::fprintf(stderr, "datpack: '%s': %s\n", archive.c_str(),
                         archive_walk_result_name(result));
            return true;
    }
}

std::string failure_reason(const ArchiveEntry& entry, ArchiveEntryStatus status, const char* reason,
                           bool have_password) {
    std::string text =
        reason != nullptr && *reason != '\0' ? reason : archive_entry_status_name(status);
    if (entry.is_encrypted && status != ArchiveEntryStatus::ok &&
        text.find("password") == std::string::npos) {
        text += have_password ? " (wrong password?)" : " (encrypted: give -p PASSWORD)";
    } else if (entry.is_encrypted && !have_password) {
        text += " (encrypted: give -p PASSWORD)";
    }
    return text;
}

// ---- What follows the last entry ----

// The end of the last entry's data as the walk reported it: where the archive should end,
// unless blocks other than entries (an end-of-archive block) follow.
struct ArchiveTail {
    bool any_entry = false;
    uint64_t end = 0;
};

void note_entry_end(ArchiveTail* tail, const ArchiveEntry& e) {
    const uint64_t end =
        e.data_offset + ((e.header_flags & kEntryFlagLongBlock) != 0 ? e.packed_size : 0);
    tail->any_entry = true;
    tail->end = std::max(tail->end, end);
}

bool read_exact(FILE* f, uint64_t offset, uint8_t* out, size_t count) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, count, f) == count;
}

// A block header at offset whose checksum holds and whose block lies within the file; returns
// the offset after the block, or 0.
uint64_t valid_block_end(FILE* f, uint64_t offset, uint64_t file_size) {
    uint8_t head[11];
    if (file_size - offset < 7 || !read_exact(f, offset, head, 7)) {
        return 0;
    }
    const uint32_t stored_crc = head[0] | head[1] << 8;
    const uint32_t type = head[2];
    const uint32_t flags = head[3] | head[4] << 8;
    const uint32_t header_size = head[5] | head[6] << 8;
    if (type < 0x72 || type > 0x7B || header_size < 7 || header_size > file_size - offset) {
        return 0;
    }
    std::vector<uint8_t> header(header_size);
    if (!read_exact(f, offset, header.data(), header_size) ||
        (crc32_of(header.data() + 2, header_size - 2) & 0xFFFF) != stored_crc) {
        return 0;
    }
    uint64_t size = header_size;
    if ((flags & kEntryFlagLongBlock) != 0) {
        if (header_size < 11) {
            return 0;
        }
        size += header[7] | header[8] << 8 | header[9] << 16 | uint32_t{header[10]} << 24;
    }
    return size <= file_size - offset ? offset + size : 0;
}

struct TailReport {
    uint64_t stray = 0;    // bytes after the last entry that are not a valid block
    uint64_t missing = 0;  // bytes the last entry's data runs past the end of the file
};

// Checks what lies after the last entry the walk visited (or after the main header).
TailReport check_tail(const std::string& path, const ArchiveTail& tail) {
    TailReport report;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return report;
    }
    struct stat st;
    const uint64_t size = fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t at = tail.end;
    if (!tail.any_entry) {
        at = valid_block_end(f, 7, size);  // the main header after the signature
    }
    if (at > size) {
        report.missing = at - size;
    } else if (at != 0) {
        const uint64_t start = at;
        while (at < size) {
            const uint64_t next = valid_block_end(f, at, size);
            if (next == 0) {
                report.stray = size - start;
                break;
            }
            at = next;
        }
    }
    std::fclose(f);
    return report;
}

// Says what check_tail found, as an error (t) or a warning (l, x). Returns true when it found
// something.
bool report_tail(const std::string& path, const ArchiveTail& tail, bool as_error) {
    const TailReport r = check_tail(path, tail);
    const char* prefix = as_error ? "datpack: " : "datpack: warning: ";
    if (r.stray != 0) {
        std::fprintf(stderr, "%s%s: %llu bytes after the last entry are not an entry\n", prefix,
                     path.c_str(), static_cast<unsigned long long>(r.stray));
    }
    if (r.missing != 0) {
        std::fprintf(stderr,
                     "%s%s: the last entry's data runs %llu bytes past the end of the file\n",
                     prefix, path.c_str(), static_cast<unsigned long long>(r.missing));
    }
    return r.stray != 0 || r.missing != 0;
}

// ---- l ----

const char* method_name(uint8_t method) {
    static const char* const kNames[] = {"stored", "m1", "m2", "m3", "m4", "m5"};
    return method >= 0x30 && method <= 0x35 ? kNames[method - 0x30] : "?";
}

std::string flag_text(const ArchiveEntry& e) {
    std::string s;
    auto add = [&](const char* f) {
        if (!s.empty()) {
            s += ',';
        }
        s += f;
    };
    if (e.continues_solid) {
        add("solid");
    }
    if (e.is_encrypted) {
        add("encrypted");
    }
    if (e.is_directory) {
        add("dir");
    }
    return s.empty() ? "-" : s;
}

std::string ratio_text(uint64_t packed, uint64_t unpacked) {
    char buf[32];
    if (unpacked == 0) {
        std::snprintf(buf, sizeof(buf), "%s", "-");
    } else {
        std::snprintf(buf, sizeof(buf), "%.1f%%",
                      100.0 * static_cast<double>(packed) / static_cast<double>(unpacked));
    }
    return buf;
}

struct ListTotals {
    uint64_t unpacked = 0;
    uint64_t packed = 0;
    uint32_t files = 0;
    bool header_shown = false;
    ArchiveTail tail;
};

// The column titles, once, when there is something to put under them.
void show_list_header(ListTotals* totals) {
    if (!totals->header_shown) {
        std::printf("%10s %10s %7s  %-6s  %-16s %3s  %-8s  %s\n", "Size", "Packed", "Ratio",
                    "Method", "Flags", "Ver", "CRC32", "Name");
        totals->header_shown = true;
    }
}

bool list_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e, const unsigned char*,
                ArchiveEntryStatus, const char*) {
    ListTotals* totals = static_cast<ListTotals*>(user);
    show_list_header(totals);
    note_entry_end(&totals->tail, e);
    std::printf("%10u %10u %7s  %-6s  %-16s %3u  %08x  %s\n", e.unpacked_size, e.packed_size,
                ratio_text(e.packed_size, e.unpacked_size).c_str(), method_name(e.method),
                flag_text(e).c_str(), e.unpack_version, e.file_crc, e.name);
    totals->unpacked += e.unpacked_size;
    totals->packed += e.packed_size;
    ++totals->files;
    return true;
}

int command_list(const Options& o) {
    ListTotals totals;
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), false, list_visit, &totals);
    if (report_walk_failure(result, o.archive)) {
        return 1;
    }
    show_list_header(&totals);
    std::printf("%10llu %10llu %7s  %u %s\n", static_cast<unsigned long long>(totals.unpacked),
                static_cast<unsigned long long>(totals.packed),
                ratio_text(totals.packed, totals.unpacked).c_str(), totals.files,
                totals.files == 1 ? "entry" : "entries");
    report_tail(o.archive, totals.tail, false);
    return 0;
}

// ---- t ----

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

// What a's check knows of an entry it packed: a carried entry only by its CRC.
const char* expected_mismatch(const PackEntry& want, const ArchiveEntry& e,
                              const unsigned char* contents) {
    if (!want.carried.empty()) {
        return nullptr;
    }
    if (want.name != e.name || want.is_directory != e.is_directory) {
        return "not the entry that was packed there";
    }
    if (e.unpacked_size != want.data.size() ||
        (!want.data.empty() && std::memcmp(contents, want.data.data(), want.data.size()) != 0)) {
        return "decodes to other bytes than were packed";
    }
    return nullptr;
}

bool test_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e,
                const unsigned char* contents, ArchiveEntryStatus status, const char* reason) {
    TestTally* tally = static_cast<TestTally*>(user);
    note_entry_end(&tally->tail, e);
    std::string why;
    if (status != ArchiveEntryStatus::ok) {
        why = failure_reason(e, status, reason, tally->have_password);
    } else if (tally->expected != nullptr) {
        const uint32_t index = tally->passed + tally->failed;
        const char* mismatch = index < tally->expected->size()
                                   ? expected_mismatch((*tally->expected)[index], e, contents)
                                   : "an entry that was not packed";
        if (mismatch != nullptr) {
            why = mismatch;
        }
    }
    if (why.empty()) {
        if (tally->print) {
            std::printf("OK %s\n", e.name);
        }
        ++tally->passed;
    } else {
        if (tally->print) {
            std::printf("FAILED %s: %s\n", e.name, why.c_str());
        }
        if (tally->first_failure.empty()) {
            tally->first_failure = std::string(e.name) + ": " + why;
        }
        ++tally->failed;
    }
    return true;
}

int command_test(const Options& o) {
    TestTally tally;
    tally.have_password = !o.password.empty();
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), true, test_visit, &tally);
    const bool walk_failed = report_walk_failure(result, o.archive);
    const bool tail_failed = !walk_failed && report_tail(o.archive, tally.tail, true);
    if (tally.passed + tally.failed != 0 || !walk_failed) {
        std::printf("%u passed, %u failed\n", tally.passed, tally.failed);
    }
    return walk_failed || tail_failed || tally.failed != 0 ? 1 : 0;
}

// ---- p ----

// The extractor's name rule: slashes and backslashes alike, letter case ignored.
std::string comparable_name(const char* name) {
    std::string s(name);
    for (char& c : s) {
        c = (c == '\\' || c == '/')
                ? '_'
                : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

struct FindEntry {
    std::string wanted;
    bool found = false;
    ArchiveEntry entry{};
};

bool find_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e, const unsigned char*,
                ArchiveEntryStatus, const char*) {
    FindEntry* find = static_cast<FindEntry*>(user);
    if (comparable_name(e.name) == find->wanted) {
        find->found = true;
        find->entry = e;
        return false;
    }
    return true;
}

int command_print(const Options& o) {
    if (o.args.size() != 1) {
        return usage_error("p needs ARCHIVE and one ENTRY");
    }
    const std::string& wanted = o.args[0];
    unsigned char* buffer = nullptr;
    uint32_t size = 0;
    if (archive_extract(&buffer, &size, wanted.c_str(), o.archive.c_str(), o.password.c_str()) ==
        1) {
        const bool ok = std::fwrite(buffer, 1, size, stdout) == size && std::fflush(stdout) == 0;
        std::free(buffer);
        if (!ok) {
            std::fprintf(stderr, "datpack: cannot write to standard output\n");
            return 1;
        }
        return 0;
    }
    // Say why: the extractor only logs its reasons.
    FindEntry find;
    find.wanted = comparable_name(wanted.c_str());
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), false, find_visit, &find);
    if (report_walk_failure(result, o.archive)) {
        return 1;
    }
    if (!find.found) {
        std::fprintf(stderr, "datpack: '%s' has no entry '%s'\n", o.archive.c_str(),
                     wanted.c_str());
    } else if (find.entry.is_encrypted) {
        std::fprintf(
            stderr, "datpack: cannot extract '%s' from '%s': %s\n", wanted.c_str(),
            o.archive.c_str(),
            o.password.empty() ? "encrypted (give -p PASSWORD)" : "CRC error (wrong password?)");
    } else {
        std::fprintf(stderr,
                     "datpack: cannot extract '%s' from '%s': damaged or unsupported data\n",
                     wanted.c_str(), o.archive.c_str());
    }
    return 1;
}

// ---- x ----

// Splits an entry name into folder components, refusing anything that could leave the
// destination: absolute names, drive letters and ".." components.
bool split_entry_name(const char* name, std::vector<std::string>* parts, std::string* why) {
    parts->clear();
    if (name[0] == '\\' || name[0] == '/') {
        *why = "absolute path refused";
        return false;
    }
    if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        *why = "drive letter refused";
        return false;
    }
    std::string part;
    for (const char* p = name;; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (part == "..") {
                *why = "'..' component refused";
                return false;
            }
            if (!part.empty() && part != ".") {
                parts->push_back(part);
            }
            part.clear();
            if (*p == '\0') {
                break;
            }
        } else {
            part += *p;
        }
    }
    if (parts->empty()) {
        *why = "empty name";
        return false;
    }
    return true;
}

// Opens (creating when missing) the folder chain below root without following symbolic links.
int open_folders(int root, const std::vector<std::string>& parts, size_t count, std::string* why) {
    int fd = dup(root);
    for (size_t i = 0; i < count && fd >= 0; ++i) {
        if (mkdirat(fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
            *why = "cannot create folder '" + parts[i] + "': " + std::strerror(errno);
            close(fd);
            return -1;
        }
        const int next =
            openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            *why = "'" + parts[i] + "' is not a folder (or is a symbolic link)";
        }
        close(fd);
        fd = next;
    }
    return fd;
}

bool write_all(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The DOS date and time of an entry (local time) as a time stamp; false when it is no date.
bool time_of_dos(uint32_t dos, timespec* out) {
    struct tm local {};
    local.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(dos & 0x1F) * 2;
    local.tm_isdst = -1;
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0) {
        return false;
    }
    const time_t t = mktime(&local);
    if (t == static_cast<time_t>(-1)) {
        return false;
    }
    out->tv_sec = t;
    out->tv_nsec = 0;
    return true;
}

enum class WriteOutcome { written, kept, failed };

WriteOutcome write_entry_file(int folder, const std::string& leaf, const unsigned char* data,
                              size_t size, uint32_t dos_time, bool force, std::string* why) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(folder, leaf.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        if (!force) {
            *why = "exists, kept (-f overwrites)";
            return WriteOutcome::kept;
        }
        // Replace rather than write through: a symbolic link or hard link stays untouched.
        struct stat st;
        if (fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            *why = "a folder of that name exists";
            return WriteOutcome::failed;
        }
        if (unlinkat(folder, leaf.c_str(), 0) != 0) {
            *why = std::string("cannot replace: ") + std::strerror(errno);
            return WriteOutcome::failed;
        }
        fd = openat(folder, leaf.c_str(), flags, 0666);
    }
    if (fd < 0) {
        *why = std::string("cannot create: ") + std::strerror(errno);
        return WriteOutcome::failed;
    }
    bool ok = write_all(fd, data, size);
    timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    if (ok && time_of_dos(dos_time, &times[1])) {
        futimens(fd, times);  // a file system without time stamps keeps the file all the same
    }
    if (close(fd) != 0 || !ok) {
        *why = std::string("cannot write: ") + std::strerror(errno);
        return WriteOutcome::failed;
    }
    return WriteOutcome::written;
}

struct ExtractRun {
    int root;
    bool force;
    bool have_password;
    uint32_t extracted = 0;
    uint32_t skipped = 0;
    uint32_t failed = 0;
    ArchiveTail tail;
};

bool extract_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e,
                   const unsigned char* contents, ArchiveEntryStatus status, const char* reason) {
    ExtractRun* run = static_cast<ExtractRun*>(user);
    note_entry_end(&run->tail, e);
    std::vector<std::string> parts;
    std::string why;
    WriteOutcome outcome =
        split_entry_name(e.name, &parts, &why) ? WriteOutcome::written : WriteOutcome::failed;
    // The walk hands over contents only after their CRC passed: an entry that fails is never
    // written, and a file of its name already there stays as it was.
    if (outcome == WriteOutcome::written && status != ArchiveEntryStatus::ok) {
        why = failure_reason(e, status, reason, run->have_password) + ", not written";
        outcome = WriteOutcome::failed;
    }
    if (outcome == WriteOutcome::written) {
        const size_t folders = e.is_directory ? parts.size() : parts.size() - 1;
        const int folder = open_folders(run->root, parts, folders, &why);
        if (folder < 0) {
            outcome = WriteOutcome::failed;
        } else if (!e.is_directory) {
            static const unsigned char kNothing = 0;
            outcome =
                write_entry_file(folder, parts.back(), contents != nullptr ? contents : &kNothing,
                                 e.unpacked_size, e.dos_time, run->force, &why);
        }
        if (folder >= 0) {
            close(folder);
        }
    }
    switch (outcome) {
        case WriteOutcome::written:
            std::printf("extracted %s\n", e.name);
            ++run->extracted;
            break;
        case WriteOutcome::kept:
            std::printf("skipped %s: %s\n", e.name, why.c_str());
            ++run->skipped;
            break;
        case WriteOutcome::failed:
            std::fprintf(stderr, "datpack: %s: %s\n", e.name, why.c_str());
            ++run->failed;
            break;
    }
    return true;
}

bool make_folder_path(const std::string& path) {
    std::string prefix;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
                return false;
            }
        }
        if (i < path.size()) {
            prefix += path[i];
        }
    }
    return true;
}

int command_extract(const Options& o) {
    if (!o.args.empty()) {
        return usage_error("x takes no arguments besides ARCHIVE and options");
    }
    if (!make_folder_path(o.out_dir)) {
        std::fprintf(stderr, "datpack: cannot create '%s': %s\n", o.out_dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    ExtractRun run;
    run.root = open(o.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (run.root < 0) {
        std::fprintf(stderr, "datpack: cannot open '%s': %s\n", o.out_dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    run.force = o.force;
    run.have_password = !o.password.empty();
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), true, extract_visit, &run);
    close(run.root);
    const bool walk_failed = report_walk_failure(result, o.archive);
    if (!walk_failed) {
        report_tail(o.archive, run.tail, false);
    }
    // An archive that could not be read at all gets its one error line and no tally, as with t.
    if (run.skipped != 0) {
        std::printf("%u extracted, %u failed, %u skipped (already there)\n", run.extracted,
                    run.failed, run.skipped);
    } else if (run.extracted + run.failed != 0 || !walk_failed) {
        std::printf("%u extracted, %u failed\n", run.extracted, run.failed);
    }
    return walk_failed || run.failed != 0 ? 1 : 0;
}

// ---- a ----

uint32_t dos_time_of(time_t t) {
    struct tm local;
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207) {
        return 0;
    }
    return static_cast<uint32_t>((local.tm_year - 80) << 25 | (local.tm_mon + 1) << 21 |
                                 local.tm_mday << 16 | local.tm_hour << 11 | local.tm_min << 5 |
                                 local.tm_sec / 2);
}

bool read_file(const std::string& path, std::vector<uint8_t>* data, std::string* why) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    data->clear();
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        data->insert(data->end(), buf, buf + n);
        if (data->size() > 0xFFFFFFFFull) {
            std::fclose(f);
            *why = "larger than 4 GB";
            return false;
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *why = "read error";
        return false;
    }
    return true;
}

// The archive being written, so that a folder holding it does not pack its old copy.
dev_t g_archive_device = 0;
ino_t g_archive_inode = 0;

bool add_file(const std::string& path, const std::string& name, const struct stat& st,
              std::vector<PackEntry>* entries) {
    if (g_archive_inode != 0 && st.st_dev == g_archive_device && st.st_ino == g_archive_inode) {
        return true;
    }
    PackEntry e;
    e.name = name;
    e.dos_time = dos_time_of(st.st_mtime);
    std::string why;
    if (!read_file(path, &e.data, &why)) {
        std::fprintf(stderr, "datpack: cannot read '%s': %s\n", path.c_str(), why.c_str());
        return false;
    }
    entries->push_back(std::move(e));
    return true;
}

bool add_folder(const std::string& path, const std::string& prefix,
                std::vector<PackEntry>* entries) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        std::fprintf(stderr, "datpack: cannot open folder '%s': %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
            names.push_back(d->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const std::string& n : names) {
        const std::string child = path + "/" + n;
        const std::string name = prefix.empty() ? n : prefix + "\\" + n;
        struct stat st;
        if (lstat(child.c_str(), &st) != 0) {
            std::fprintf(stderr, "datpack: '%s': %s\n", child.c_str(), std::strerror(errno));
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            PackEntry e;
            e.name = name;
            e.is_directory = true;
            e.dos_time = dos_time_of(st.st_mtime);
            entries->push_back(e);
            ok = add_folder(child, name, entries) && ok;
        } else if (S_ISREG(st.st_mode)) {
            ok = add_file(child, name, st, entries) && ok;
        } else {
            std::fprintf(stderr, "datpack: skipping '%s' (not a file or folder)\n", child.c_str());
        }
    }
    return ok;
}

// The name of a file given on the command line: its path with backslashes, without leading
// "/" or "./"; a path that climbs with ".." keeps only its last component.
std::string entry_name_for(const std::string& path) {
    std::vector<std::string> parts;
    std::string why;
    std::string cleaned = path;
    while (!cleaned.empty() && cleaned[0] == '/') {
        cleaned.erase(0, 1);
    }
    if (!split_entry_name(cleaned.c_str(), &parts, &why)) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    std::string name;
    for (const std::string& p : parts) {
        name += name.empty() ? p : "\\" + p;
    }
    return name;
}

struct Progress {
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last;
    bool shown = false;
};

void show_progress(void* user, uint64_t done, uint64_t total) {
    Progress* p = static_cast<Progress*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (now - p->start < std::chrono::milliseconds(700) ||
        (p->shown && now - p->last < std::chrono::milliseconds(200) && done < total)) {
        return;
    }
    p->last = now;
    p->shown = true;
    std::fprintf(stderr, "\rpacking: %3d%%",
                 total == 0 ? 100 : static_cast<int>(done * 100 / total));
    std::fflush(stderr);
}

// ---- a: the archive already there ----

struct OldEntry {
    ArchiveEntry header;
    std::vector<uint8_t> contents;  // kept only when the archive will be repacked
};

struct OldArchive {
    bool solid = false;
    bool keep_contents = false;
    bool have_password = false;
    std::vector<OldEntry> entries;
    std::string problem;  // the first entry that does not read back, with the reason
    ArchiveTail tail;
};

bool old_entry_visit(void* user, const ArchiveInfo& info, const ArchiveEntry& e,
                     const unsigned char* contents, ArchiveEntryStatus status, const char* reason) {
    OldArchive* old = static_cast<OldArchive*>(user);
    note_entry_end(&old->tail, e);
    old->solid = info.is_solid;
    if (status != ArchiveEntryStatus::ok) {
        if (e.is_encrypted &&
            (status == ArchiveEntryStatus::crc_failed || status == ArchiveEntryStatus::bad_data)) {
            old->problem =
                std::string("entry '") + e.name + "' is encrypted and " +
                (old->have_password ? "this password does not open it" : "needs its password (-p)");
        } else {
            old->problem = std::string("entry '") + e.name +
                           "' does not read back: " + failure_reason(e, status, reason, true);
        }
        return false;
    }
    OldEntry entry;
    entry.header = e;
    if (old->keep_contents || info.is_solid) {
        old->keep_contents = true;
        entry.contents.assign(contents, contents + e.unpacked_size);
    }
    old->entries.push_back(std::move(entry));
    return true;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>* data) {
    std::string why;
    return read_file(path, data, &why);
}

// Reads the archive that `a` adds to: every entry must decode with a passing CRC (encrypted
// ones with the password given), so that nothing is carried over or repacked unchecked. Entries
// of a normal archive are carried over as stored (header and packed data); a solid archive, or
// one that becomes solid, is repacked from the decoded contents.
bool read_old_archive(const Options& o, std::vector<PackEntry>* carried, bool* solid) {
    OldArchive old;
    old.keep_contents = o.solid;
    old.have_password = !o.password.empty();
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), true, old_entry_visit, &old);
    if (!old.problem.empty()) {
        std::fprintf(stderr, "datpack: '%s': %s; nothing changed\n", o.archive.c_str(),
                     old.problem.c_str());
        return false;
    }
    if (report_walk_failure(result, o.archive)) {
        return false;
    }
    const TailReport tail = check_tail(o.archive, old.tail);
    if (tail.stray != 0 || tail.missing != 0) {
        std::fprintf(stderr,
                     "datpack: '%s' holds bytes that are not an entry or ends short; nothing "
                     "changed (datpack t shows more)\n",
                     o.archive.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!old.keep_contents && !read_whole_file(o.archive, &bytes)) {
        std::fprintf(stderr, "datpack: cannot read '%s': %s\n", o.archive.c_str(),
                     std::strerror(errno));
        return false;
    }
    *solid = old.keep_contents;
    for (OldEntry& entry : old.entries) {
        const ArchiveEntry& h = entry.header;
        PackEntry e;
        e.name = h.name;
        if (old.keep_contents) {
            e.data = std::move(entry.contents);
            e.is_directory = h.is_directory;
            e.dos_time = h.dos_time;
            e.attributes = h.attributes;
        } else {
            const uint64_t end = h.data_offset + h.packed_size;
            if (end > bytes.size()) {
                std::fprintf(stderr, "datpack: '%s' changed while it was read\n",
                             o.archive.c_str());
                return false;
            }
            e.carried.assign(bytes.begin() + static_cast<long>(h.header_offset),
                             bytes.begin() + static_cast<long>(end));
        }
        carried->push_back(std::move(e));
    }
    return true;
}

// ---- a: writing beside the target ----

// The folder of a path, for a temporary file next to it.
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes bytes to a new temporary file in the target's folder; returns its path, or "" after
// saying why.
std::string write_temporary(const std::string& target, const std::vector<uint8_t>& bytes) {
    std::string name = target + ".datpack-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        std::fprintf(stderr, "datpack: cannot create a file in '%s': %s\n",
                     folder_of(target).c_str(), std::strerror(errno));
        return "";
    }
    // The mode a new file would get, or the old archive's.
    struct stat st;
    mode_t mode = 0666;
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    fchmod(fd, mode);
    bool ok = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "datpack: cannot write '%s': %s\n", name.c_str(),
                     std::strerror(saved));
        unlink(name.c_str());
        return "";
    }
    // For the tests of this failure path only: damage what was written, as a faulty disk might.
    if (std::getenv("DATPACK_DAMAGE_WRITTEN_ARCHIVE") != nullptr && !bytes.empty()) {
        FILE* f = std::fopen(name.c_str(), "r+b");
        if (f != nullptr) {
            std::fseek(f, -1, SEEK_END);
            std::fputc(bytes.back() ^ 0xFF, f);
            std::fclose(f);
        }
    }
    return name;
}

// The test `t` makes, run on the file just written, holding each new entry to the bytes packed.
bool verify_written(const std::string& path, const std::string& target,
                    const std::vector<PackEntry>& entries, const std::string& password) {
    TestTally tally;
    tally.print = false;
    tally.have_password = !password.empty();
    tally.expected = &entries;
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(path.c_str(), password.c_str(), true, test_visit, &tally);
    std::string problem = tally.first_failure;
    if (problem.empty() && result != ArchiveWalkResult::complete) {
        problem = std::string("the archive does not read to its end: ") +
                  archive_walk_result_name(result);
    }
    if (problem.empty() && tally.passed != entries.size()) {
        problem = std::to_string(tally.passed) + " of " + std::to_string(entries.size()) +
                  " entries read back";
    }
    if (problem.empty()) {
        const TailReport tail = check_tail(path, tally.tail);
        if (tail.stray != 0 || tail.missing != 0) {
            problem = "the archive does not end after its last entry";
        }
    }
    if (problem.empty()) {
        return true;
    }
    std::fprintf(stderr, "datpack: the new archive failed its test at %s; '%s' %s\n",
                 problem.c_str(), target.c_str(),
                 access(target.c_str(), F_OK) == 0 ? "is unchanged" : "was not written");
    return false;
}

bool same_entry_name(const std::string& a, const std::string& b) {
    return comparable_name(a.c_str()) == comparable_name(b.c_str());
}

int command_add(const Options& o) {
    if (o.args.empty()) {
        return usage_error("a needs at least one PATH");
    }
    if (o.has_name && o.args.size() != 1) {
        return usage_error("-n NAME names a single file");
    }
    struct stat archive_stat;
    const bool exists = stat(o.archive.c_str(), &archive_stat) == 0;
    if (exists) {
        if (S_ISDIR(archive_stat.st_mode)) {
            std::fprintf(stderr, "datpack: '%s' is a directory\n", o.archive.c_str());
            return 1;
        }
        if (o.fresh && !o.force) {
            std::fprintf(stderr, "datpack: '%s' exists; --new replaces it only with -f\n",
                         o.archive.c_str());
            return 1;
        }
        g_archive_device = archive_stat.st_dev;
        g_archive_inode = archive_stat.st_ino;
    }
    std::vector<PackEntry> added;
    for (const std::string& path : o.args) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            std::fprintf(stderr, "datpack: '%s': %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            if (o.has_name) {
                return usage_error("-n NAME names a single file, not a folder");
            }
            if (!add_folder(path, "", &added)) {
                return 1;
            }
        } else if (!add_file(path, o.has_name ? o.name : entry_name_for(path), st, &added)) {
            return 1;
        }
    }

    // The old entries first, less those a new one replaces, then the new ones.
    std::vector<PackEntry> entries;
    bool solid = o.solid;
    if (exists && !o.fresh) {
        std::vector<PackEntry> old;
        bool old_solid = false;
        if (!read_old_archive(o, &old, &old_solid)) {
            return 1;
        }
        solid = solid || old_solid;
        for (PackEntry& e : old) {
            bool replaced = false;
            for (const PackEntry& n : added) {
                replaced = replaced || same_entry_name(n.name, e.name);
            }
            if (!replaced) {
                entries.push_back(std::move(e));
            }
        }
    }
    for (PackEntry& e : added) {
        entries.push_back(std::move(e));
    }

    PackOptions options;
    options.method = o.method;
    options.solid = solid;
    options.multimedia = o.multimedia;
    options.password = o.password;
    Progress progress;
    progress.start = std::chrono::steady_clock::now();
    options.progress = show_progress;
    options.progress_user = &progress;
    std::string error;
    const bool ok = check_pack_input(entries, options, &error);
    const std::vector<uint8_t> archive =
        ok ? pack_archive(entries, options) : std::vector<uint8_t>();
    if (progress.shown) {
        std::fprintf(stderr, "\n");
    }
    if (!ok) {
        std::fprintf(stderr, "datpack: %s\n", error.c_str());
        return 1;
    }
    const std::string temporary = write_temporary(o.archive, archive);
    if (temporary.empty()) {
        return 1;
    }
    if (o.verify && progress.shown) {
        std::fprintf(stderr, "testing the new archive\n");
    }
    if (o.verify && !verify_written(temporary, o.archive, entries, o.password)) {
        unlink(temporary.c_str());
        return 1;
    }
    if (rename(temporary.c_str(), o.archive.c_str()) != 0) {
        std::fprintf(stderr, "datpack: cannot put the new archive in place of '%s': %s\n",
                     o.archive.c_str(), std::strerror(errno));
        unlink(temporary.c_str());
        return 1;
    }
    return 0;
}

// ---- Command line ----

int parse(int argc, char** argv, Options* o) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what, std::string* out) {
            if (i + 1 >= argc) {
                return false;
            }
            (void)what;
            *out = argv[++i];
            return true;
        };
        if (!options_done && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                options_done = true;
            } else if (a == "-p") {
                if (!value("-p", &o->password)) {
                    return usage_error("-p needs a PASSWORD");
                }
            } else if (a == "-o") {
                if (!value("-o", &o->out_dir)) {
                    return usage_error("-o needs a DIR");
                }
            } else if (a == "-n") {
                if (!value("-n", &o->name)) {
                    return usage_error("-n needs a NAME");
                }
                o->has_name = true;
            } else if (a == "--new") {
                o->fresh = true;
            } else if (a == "--no-verify") {
                o->verify = false;
            } else if (a == "-f") {
                o->force = true;
            } else if (a == "-s") {
                o->solid = true;
            } else if (a == "-mm") {
                o->multimedia = true;
            } else if (a.size() == 3 && a[1] == 'm' && a[2] >= '0' && a[2] <= '5') {
                o->method = a[2] - '0';
            } else {
                return usage_error(("unknown option " + a).c_str());
            }
        } else if (o->command.empty()) {
            o->command = a;
        } else if (o->archive.empty()) {
            o->archive = a;
        } else {
            o->args.push_back(a);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Options o;
    if (const int status = parse(argc, argv, &o); status != 0) {
        return status;
    }
    if (o.command.empty()) {
        return usage_error("no command given");
    }
    if (o.archive.empty()) {
        return usage_error("no ARCHIVE given");
    }
    archive_set_log_path(nullptr);  // a tool has no use for the player's extraction log
    struct stat archive_stat;
    if (o.command != "a" && stat(o.archive.c_str(), &archive_stat) == 0 &&
        S_ISDIR(archive_stat.st_mode)) {
        std::fprintf(stderr, "datpack: '%s' is a directory\n", o.archive.c_str());
        return 1;
    }
    if (o.command == "l") {
        return command_list(o);
    }
    if (o.command == "t") {
        return command_test(o);
    }
    if (o.command == "p") {
        return command_print(o);
    }
    if (o.command == "x") {
        return command_extract(o);
    }
    if (o.command == "a") {
        return command_add(o);
    }
    return usage_error(("unknown command '" + o.command + "'").c_str());
}
