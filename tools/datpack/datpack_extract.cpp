// datpack x: every entry written under the destination folder, never outside it (no absolute
// names, drive letters or ".." components, no folder reached through a symbolic link), a file
// only after its CRC passed, existing files kept unless -f, modification times restored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/walk.h"
#include "tools/datpack/datpack_tool.h"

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

namespace {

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
}  // namespace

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
namespace {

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

// A new file in folder, beside the entry's name, that holds the entry's bytes until they are
// complete and checked; its name goes to *name.
int create_temporary(int folder, const std::string& leaf, std::string* name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".datpack-%ld-%u", static_cast<long>(getpid()),
                      counter++);
        *name = "." + leaf.substr(0, 180) + suffix;
        const int fd =
            openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Reads the written file back: what is on the disk must hash to the entry's CRC.
bool reads_back(int fd, uint64_t size, uint32_t crc) {
    static unsigned char buffer[1 << 16];
    uint32_t running = 0xFFFFFFFFu;
    uint64_t at = 0;
    while (at < size) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        running = crc32_add(running, buffer, static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    return at == size && ~running == crc;
}

// Puts the temporary file in the entry's place: over what is there with -f (a symbolic link is
// replaced, never followed), else only where nothing is.
bool put_in_place(int folder, const std::string& temporary, const std::string& leaf, bool force) {
    if (force) {
        return renameat(folder, temporary.c_str(), folder, leaf.c_str()) == 0;
    }
    if (renameat2(folder, temporary.c_str(), folder, leaf.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the no-replace rename: a hard link fails just as well on a name
    // that is taken.
    return linkat(folder, temporary.c_str(), folder, leaf.c_str(), 0) == 0 &&
           unlinkat(folder, temporary.c_str(), 0) == 0;
}

// Writes an entry's checked bytes to a temporary file beside its name, reads them back, and only
// then renames the file over the name: a full disk, a size limit or any other failure removes the
// temporary file and leaves whatever was there as it was.
WriteOutcome write_entry_file(int folder, const std::string& leaf, const unsigned char* data,
                              const ArchiveEntry& e, bool force, std::string* why) {
    struct stat st;
    const bool there = fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && !force) {
        *why = "exists, kept (-f overwrites)";
        return WriteOutcome::kept;
    }
    if (there && S_ISDIR(st.st_mode)) {
        *why = "a folder of that name exists";
        return WriteOutcome::failed;
    }
    std::string temporary;
    const int fd = create_temporary(folder, leaf, &temporary);
    if (fd < 0) {
        *why = std::string("cannot create: ") + std::strerror(errno);
        return WriteOutcome::failed;
    }
    bool ok = write_all(fd, data, e.unpacked_size);
    // Replacing a file: its new bytes are on the disk before the name moves to them.
    ok = ok && (!there || fsync(fd) == 0);
    *why = ok ? "" : std::string("cannot write: ") + std::strerror(errno);
    if (ok && !reads_back(fd, e.unpacked_size, e.file_crc)) {
        ok = false;
        *why = "the written file does not read back as the entry";
    }
    timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    if (ok && time_of_dos(e.dos_time, &times[1])) {
        futimens(fd, times);  // a file system without time stamps keeps the file all the same
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        *why = std::string("cannot write: ") + std::strerror(errno);
    }
    if (ok && !put_in_place(folder, temporary, leaf, force)) {
        ok = false;
        *why = errno == EEXIST ? "appeared while it was written, kept"
                               : std::string("cannot put in place: ") + std::strerror(errno);
    }
    if (!ok) {
        unlinkat(folder, temporary.c_str(), 0);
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
                                 e, run->force, &why);
        }
        if (folder >= 0) {
            close(folder);
        }
    }
    switch (outcome) {
        case WriteOutcome::written:
            std::printf("extracted %s\n", printable_name(e.name).c_str());
            ++run->extracted;
            break;
        case WriteOutcome::kept:
            std::printf("skipped %s: %s\n", printable_name(e.name).c_str(), why.c_str());
            ++run->skipped;
            break;
        case WriteOutcome::failed:
            std::fprintf(stderr, "datpack: %s: %s\n", printable_name(e.name).c_str(), why.c_str());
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

}  // namespace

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
    const bool walk_failed = report_archive_state(result, o.archive, run.tail, false, false);
    // An archive that could not be read at all gets its one error line and no tally, as with t.
    if (run.skipped != 0) {
        std::printf("%u extracted, %u failed, %u skipped (already there)\n", run.extracted,
                    run.failed, run.skipped);
    } else if (run.extracted + run.failed != 0 || result == ArchiveWalkResult::complete) {
        std::printf("%u extracted, %u failed\n", run.extracted, run.failed);
    }
    return walk_failed || run.failed != 0 ? 1 : 0;
}
