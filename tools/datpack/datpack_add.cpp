// datpack a: the files and folders to add, the entries of the archive already there (each one
// read back before it is carried over or repacked), and the new archive written to a temporary
// file beside the target, tested as t does and only then renamed over it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive/walk.h"
#include "tools/datpack/datpack_tool.h"
#include "tools/datpack/pack.h"
#include "tools/datpack/read_back.h"

namespace {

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

// What a collects before it packs: the archive it writes (so that a folder holding it does not
// pack its old copy), the bytes read so far against the format's limit, and the source of every
// new entry, for messages.
struct AddInputs {
    dev_t archive_device = 0;
    ino_t archive_inode = 0;
    uint64_t bytes = 0;
    bool any_file = false;             // --any-file: devices and pipes are read too
    std::vector<std::string> sources;  // per new entry, the path it was read from
};

AddInputs g_inputs;

constexpr const char* kTooLarge =
    "the inputs come to 4 GB or more, beyond the format's 32-bit sizes";

// Reads a file whole, stopping as soon as the inputs together reach the format's limit.
bool read_file(const std::string& path, const struct stat& st, std::vector<uint8_t>* data,
               std::string* why) {
    const uint64_t room = kMaxTotalSize - 1 - std::min(g_inputs.bytes, kMaxTotalSize - 1);
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > room) {
        *why = kTooLarge;
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    data->clear();
    if (S_ISREG(st.st_mode)) {
        data->reserve(static_cast<size_t>(st.st_size));  // no doubling of a large buffer
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        if (n > room - data->size()) {
            std::fclose(f);
            *why = kTooLarge;
            return false;
        }
        data->insert(data->end(), buf, buf + n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *why = "read error";
        return false;
    }
    g_inputs.bytes += data->size();
    return true;
}

// A regular file, to be read while it is packed: its size within the format's limit, and
// readable now.
bool list_file(const std::string& path, const struct stat& st, PackEntry* e, std::string* why) {
    const uint64_t room = kMaxTotalSize - 1 - std::min(g_inputs.bytes, kMaxTotalSize - 1);
    if (static_cast<uint64_t>(st.st_size) > room) {
        *why = kTooLarge;
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    e->path = path;
    e->size = static_cast<uint64_t>(st.st_size);
    g_inputs.bytes += e->size;
    return true;
}

bool add_file(const std::string& path, const std::string& name, const struct stat& st,
              std::vector<PackEntry>* entries) {
    if (g_inputs.archive_inode != 0 && st.st_dev == g_inputs.archive_device &&
        st.st_ino == g_inputs.archive_inode) {
        return true;
    }
    PackEntry e;
    e.name = name;
    e.dos_time = dos_time_of(st.st_mtime);
    std::string why;
    if (S_ISREG(st.st_mode)) {
        // Read in pieces while it is packed; here only its size counts against the limit.
        if (!list_file(path, st, &e, &why)) {
            std::fprintf(stderr, "datpack: cannot read '%s': %s\n", path.c_str(), why.c_str());
            return false;
        }
    } else if (!read_file(path, st, &e.data, &why)) {
        std::fprintf(stderr, "datpack: cannot read '%s': %s\n", path.c_str(), why.c_str());
        return false;
    }
    if (contents_size(e) == 0) {
        std::fprintf(stderr, "datpack: warning: '%s' is empty; its entry holds 0 bytes\n",
                     path.c_str());
    }
    entries->push_back(std::move(e));
    g_inputs.sources.push_back(path);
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
            g_inputs.sources.push_back(child);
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
    bool terminal = false;  // stderr is a terminal: a counter rewritten in place
    bool shown = false;
};

// A percentage rewritten in place on a terminal; nothing in a log or a pipe, where the carriage
// returns would only pile up.
void show_progress(void* user, uint64_t done, uint64_t total) {
    Progress* p = static_cast<Progress*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (!p->terminal || now - p->start < std::chrono::milliseconds(700) ||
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
                std::string("entry '") + printable_name(e.name) + "' is encrypted and " +
                (old->have_password ? "this password does not open it" : "needs its password (-p)");
        } else {
            old->problem = std::string("entry '") + printable_name(e.name) +
                           "' does not read back: " + failure_reason(e, status, reason, true);
        }
        return false;
    }
    OldEntry entry;
    entry.header = e;
    if (old->keep_contents && contents != nullptr) {
        entry.contents.assign(contents, contents + e.unpacked_size);
    }
    old->entries.push_back(std::move(entry));
    return true;
}

bool first_entry_info(void* user, const ArchiveInfo& info, const ArchiveEntry&,
                      const unsigned char*, ArchiveEntryStatus, const char*) {
    *static_cast<bool*>(user) = info.is_solid;
    return false;
}

// Whether the archive's main header says solid (false when it holds no entry to say it with).
bool archive_is_solid(const std::string& path) {
    bool solid = false;
    archive_walk(path.c_str(), nullptr, false, first_entry_info, &solid);
    return solid;
}

// Reads the archive that `a` adds to: every entry must decode with a passing CRC (encrypted
// ones with the password given), so that nothing is carried over or repacked unchecked. Entries
// of a normal archive are carried over as stored (header and packed data); a solid archive, or
// one that becomes solid, is repacked from the decoded contents.
bool read_old_archive(const Options& o, std::vector<PackEntry>* carried, bool* solid) {
    OldArchive old;
    old.keep_contents = o.solid || archive_is_solid(o.archive);
    old.have_password = !o.password.empty();
    errno = 0;
    // Entries carried over are checked in pieces; those repacked are decoded whole, since the
    // new stream is made of their contents.
    const ArchiveWalkResult result =
        old.keep_contents
            ? archive_walk(o.archive.c_str(), o.password.c_str(), true, old_entry_visit, &old)
            : read_back_archive(o.archive, o.password, old_entry_visit, &old);
    if (!old.problem.empty()) {
        std::fprintf(stderr, "datpack: '%s': %s; nothing changed\n", o.archive.c_str(),
                     old.problem.c_str());
        return false;
    }
    if (report_walk_failure(result, o.archive, "; nothing changed")) {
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
            // Copied in pieces from the old archive while the new one is written.
            e.carried_path = o.archive;
            e.carried_offset = h.header_offset;
            e.carried_size = h.data_offset + h.packed_size - h.header_offset;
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

// Packs the entries into a new temporary file in the target's folder, as they are read; returns
// its path, or "" after saying why. packed receives what was read of each entry.
std::string write_temporary(const std::string& target, const std::vector<PackEntry>& entries,
                            const PackOptions& options, std::vector<PackedContents>* packed) {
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
    FileSink sink(fd);
    std::string why;
    bool ok = pack_archive_into(&sink, entries, options, packed, &why);
    int saved = sink.error();
    if (ok && fsync(fd) != 0) {
        ok = false;
        saved = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        if (saved != 0) {
            std::fprintf(stderr, "datpack: cannot write '%s': %s\n", name.c_str(),
                         std::strerror(saved));
        } else {
            std::fprintf(stderr, "datpack: %s; '%s' is unchanged\n", why.c_str(), target.c_str());
        }
        unlink(name.c_str());
        return "";
    }
    // For the tests of this failure path only: damage what was written, as a faulty disk might.
    if (std::getenv("DATPACK_DAMAGE_WRITTEN_ARCHIVE") != nullptr && sink.size() != 0) {
        FILE* f = std::fopen(name.c_str(), "r+b");
        if (f != nullptr) {
            std::fseek(f, -1, SEEK_END);
            const int last = std::fgetc(f);
            std::fseek(f, -1, SEEK_END);
            std::fputc(last ^ 0xFF, f);
            std::fclose(f);
        }
    }
    return name;
}

// What a's check of the written archive holds each entry to: the entries in the order packed,
// and what was read of each.
struct WrittenCheck {
    const std::vector<PackEntry>* entries = nullptr;
    const std::vector<PackedContents>* packed = nullptr;
    TestTally tally;
};

// The entry at this place is the one packed there, with the size and CRC that were read.
const char* written_mismatch(const WrittenCheck& check, size_t index, const ArchiveEntry& e) {
    if (index >= check.entries->size()) {
        return "an entry that was not packed";
    }
    const PackEntry& want = (*check.entries)[index];
    if (is_carried(want)) {
        return nullptr;  // known only by its CRC, which the read back checked
    }
    if (want.name != e.name || want.is_directory != e.is_directory) {
        return "not the entry that was packed there";
    }
    const PackedContents& packed = (*check.packed)[index];
    if (!want.is_directory && (e.unpacked_size != packed.size || e.file_crc != packed.crc)) {
        return "decodes to other bytes than were packed";
    }
    return nullptr;
}

bool written_visit(void* user, const ArchiveInfo& info, const ArchiveEntry& e,
                   const unsigned char* contents, ArchiveEntryStatus status, const char* reason) {
    WrittenCheck* check = static_cast<WrittenCheck*>(user);
    const size_t index = check->tally.passed + check->tally.failed;
    const char* mismatch =
        status == ArchiveEntryStatus::ok ? written_mismatch(*check, index, e) : nullptr;
    if (mismatch != nullptr) {
        status = ArchiveEntryStatus::bad_data;
        reason = mismatch;
    }
    return test_visit(&check->tally, info, e, contents, status, reason);
}

// The test `t` makes, run in pieces on the file just written, holding each new entry to what
// was packed.
bool verify_written(const std::string& path, const std::string& target,
                    const std::vector<PackEntry>& entries,
                    const std::vector<PackedContents>& packed, const std::string& password) {
    WrittenCheck check;
    check.entries = &entries;
    check.packed = &packed;
    TestTally& tally = check.tally;
    tally.print = false;
    tally.have_password = !password.empty();
    errno = 0;
    const ArchiveWalkResult result = read_back_archive(path, password, written_visit, &check);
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

// a's rule for "the same entry": names that differ only in letter case, or in \ against /.
// Unlike the player's lookup, "_" is a character of its own: sub_tone.wav is not sub\tone.wav.
bool same_entry_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = a[i] == '/' ? '\\' : static_cast<unsigned char>(a[i]);
        const unsigned char y = b[i] == '/' ? '\\' : static_cast<unsigned char>(b[i]);
        if (std::toupper(x) != std::toupper(y)) {
            return false;
        }
    }
    return true;
}

// Of new entries of the same name only the last given is packed; a file that loses its place
// that way is named.
void drop_repeated_names(std::vector<PackEntry>* added) {
    std::vector<PackEntry> kept;
    for (size_t i = 0; i < added->size(); ++i) {
        const PackEntry& e = (*added)[i];
        size_t later = i + 1;
        while (later < added->size() && !same_entry_name(e.name, (*added)[later].name)) {
            ++later;
        }
        if (later == added->size()) {
            kept.push_back(std::move((*added)[i]));
        } else if (!e.is_directory || !(*added)[later].is_directory) {
            std::fprintf(stderr,
                         "datpack: warning: '%s' and '%s' both make entry '%s'; only '%s' is "
                         "packed\n",
                         g_inputs.sources[i].c_str(), g_inputs.sources[later].c_str(),
                         printable_name((*added)[later].name.c_str()).c_str(),
                         g_inputs.sources[later].c_str());
        }
    }
    *added = std::move(kept);
}

// The file a path leads to through symbolic links, so that a writes beside and over the archive
// the user pointed at, as editors do, and leaves the link a link. "" for a loop of links.
std::string resolve_links(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return at;
        }
        std::string link(4096, '\0');
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) {
            return at;
        }
        link.resize(static_cast<size_t>(n));
        at = link[0] == '/' ? link : folder_of(at) + "/" + link;
    }
    return "";
}

}  // namespace

namespace {

// Reads every PATH given into new entries; false after saying why.
bool collect_inputs(const Options& o, std::vector<PackEntry>* added) {
    for (const std::string& path : o.args) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            std::fprintf(stderr, "datpack: '%s': %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!add_folder(path, "", added)) {
                return false;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode) && !o.any_file) {
            std::fprintf(stderr,
                         "datpack: '%s' is not a regular file (a device, pipe or socket); "
                         "--any-file reads it\n",
                         path.c_str());
            return false;
        }
        if (!add_file(path, o.has_name ? o.name : entry_name_for(path), st, added)) {
            return false;
        }
    }
    drop_repeated_names(added);
    return true;
}

// The old entries first, less those a new one replaces, then the new ones.
std::vector<PackEntry> merge_entries(std::vector<PackEntry>* old, std::vector<PackEntry>* added) {
    std::vector<PackEntry> entries;
    for (PackEntry& e : *old) {
        bool replaced = false;
        for (const PackEntry& n : *added) {
            replaced = replaced || same_entry_name(n.name, e.name);
        }
        if (!replaced) {
            entries.push_back(std::move(e));
        }
    }
    for (PackEntry& e : *added) {
        entries.push_back(std::move(e));
    }
    return entries;
}

// Packs the entries, writes them beside the archive, tests what was written and renames it over
// the archive; returns the exit status.
int pack_and_replace(const Options& o, const std::vector<PackEntry>& entries, bool solid) {
    PackOptions options;
    options.method = o.method;
    options.solid = solid;
    options.multimedia = o.multimedia;
    options.password = o.password;
    Progress progress;
    progress.start = std::chrono::steady_clock::now();
    progress.terminal = isatty(STDERR_FILENO) == 1;
    options.progress = show_progress;
    options.progress_user = &progress;
    std::string error;
    if (!check_pack_input(entries, options, &error)) {
        std::fprintf(stderr, "datpack: %s\n", error.c_str());
        return 1;
    }
    std::vector<PackedContents> packed;
    const std::string temporary = write_temporary(o.archive, entries, options, &packed);
    if (progress.shown) {
        std::fprintf(stderr, "\n");
    }
    if (temporary.empty()) {
        return 1;
    }
    if (o.verify && progress.shown) {
        std::fprintf(stderr, "testing the new archive\n");
    }
    if (o.verify && !verify_written(temporary, o.archive, entries, packed, o.password)) {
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

}  // namespace

int command_add(const Options& given) {
    if (given.args.empty()) {
        return usage_error("a needs at least one PATH");
    }
    if (given.has_name && given.args.size() != 1) {
        return usage_error("-n NAME names a single file");
    }
    struct stat single;
    if (given.has_name && stat(given.args[0].c_str(), &single) == 0 && S_ISDIR(single.st_mode)) {
        return usage_error("-n NAME names a single file, not a folder");
    }
    Options o = given;
    o.archive = resolve_links(given.archive);
    if (o.archive.empty()) {
        std::fprintf(stderr, "datpack: '%s': %s\n", given.archive.c_str(), std::strerror(ELOOP));
        return 1;
    }
    g_inputs.any_file = o.any_file;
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
        g_inputs.archive_device = archive_stat.st_dev;
        g_inputs.archive_inode = archive_stat.st_ino;
    }
    std::vector<PackEntry> added;
    if (!collect_inputs(o, &added)) {
        return 1;
    }
    std::vector<PackEntry> old;
    bool old_solid = false;
    if (exists && !o.fresh && !read_old_archive(o, &old, &old_solid)) {
        return 1;
    }
    const std::vector<PackEntry> entries = merge_entries(&old, &added);
    return pack_and_replace(o, entries, o.solid || old_solid);
}
