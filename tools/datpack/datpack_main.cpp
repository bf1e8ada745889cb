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
    "                         folders; existing files are kept unless -f is given\n"
    "  a ARCHIVE [options] PATH...\n"
    "                         create ARCHIVE from files and folders (folders recursively, names\n"
    "                         relative to the folder given, stored with backslashes)\n"
    "\n"
    "options:\n"
    "  -p PASSWORD   encrypt (a) or decrypt (l, t, p, x) with the RAR 2.0 cipher. This old\n"
    "                cipher only hides data from a casual look; it is not real protection.\n"
    "  -m0 .. -m5    a: method, 0 stored, 1 fastest .. 5 best (default -m3)\n"
    "  -mm           a: allow the multimedia mode (chosen block by block for sampled data)\n"
    "  -s            a: solid archive (one compressed stream across all files)\n"
    "  -n NAME       a: entry name for a single file\n"
    "  -o DIR        x: destination folder\n"
    "  -f            x: overwrite existing files\n"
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
};

bool list_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e, const unsigned char*,
                ArchiveEntryStatus, const char*) {
    ListTotals* totals = static_cast<ListTotals*>(user);
    std::printf("%10u %10u %7s  %-6s  %-16s %3u  %08x  %s\n", e.unpacked_size, e.packed_size,
                ratio_text(e.packed_size, e.unpacked_size).c_str(), method_name(e.method),
                flag_text(e).c_str(), e.unpack_version, e.file_crc, e.name);
    totals->unpacked += e.unpacked_size;
    totals->packed += e.packed_size;
    ++totals->files;
    return true;
}

int command_list(const Options& o) {
    std::printf("%10s %10s %7s  %-6s  %-16s %3s  %-8s  %s\n", "Size", "Packed", "Ratio", "Method",
                "Flags", "Ver", "CRC32", "Name");
    ListTotals totals;
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), false, list_visit, &totals);
    if (report_walk_failure(result, o.archive)) {
        return 1;
    }
    std::printf("%10llu %10llu %7s  %u entries\n", static_cast<unsigned long long>(totals.unpacked),
                static_cast<unsigned long long>(totals.packed),
                ratio_text(totals.packed, totals.unpacked).c_str(), totals.files);
    return 0;
}

// ---- t ----

struct TestTally {
    bool have_password = false;
    uint32_t passed = 0;
    uint32_t failed = 0;
};

bool test_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e, const unsigned char*,
                ArchiveEntryStatus status, const char* reason) {
    TestTally* tally = static_cast<TestTally*>(user);
    if (status == ArchiveEntryStatus::ok) {
        std::printf("OK %s\n", e.name);
        ++tally->passed;
    } else {
        std::printf("FAILED %s: %s\n", e.name,
                    failure_reason(e, status, reason, tally->have_password).c_str());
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
    if (tally.passed + tally.failed != 0 || !walk_failed) {
        std::printf("%u passed, %u failed\n", tally.passed, tally.failed);
    }
    return walk_failed || tally.failed != 0 ? 1 : 0;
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

bool write_entry_file(int folder, const std::string& leaf, const unsigned char* data, size_t size,
                      bool force, std::string* why) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(folder, leaf.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        if (!force) {
            *why = "exists (use -f to overwrite)";
            return false;
        }
        // Replace rather than write through: a symbolic link or hard link stays untouched.
        struct stat st;
        if (fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            *why = "a folder of that name exists";
            return false;
        }
        if (unlinkat(folder, leaf.c_str(), 0) != 0) {
            *why = std::string("cannot replace: ") + std::strerror(errno);
            return false;
        }
        fd = openat(folder, leaf.c_str(), flags, 0666);
    }
    if (fd < 0) {
        *why = std::string("cannot create: ") + std::strerror(errno);
        return false;
    }
    const bool ok = write_all(fd, data, size);
    if (close(fd) != 0 || !ok) {
        *why = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

struct ExtractRun {
    int root;
    bool force;
    bool have_password;
    uint32_t extracted = 0;
    uint32_t failed = 0;
};

bool extract_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e,
                   const unsigned char* contents, ArchiveEntryStatus status, const char* reason) {
    ExtractRun* run = static_cast<ExtractRun*>(user);
    std::vector<std::string> parts;
    std::string why;
    bool ok = split_entry_name(e.name, &parts, &why);
    if (ok && status != ArchiveEntryStatus::ok) {
        why = failure_reason(e, status, reason, run->have_password);
        ok = false;
    }
    if (ok) {
        const size_t folders = e.is_directory ? parts.size() : parts.size() - 1;
        const int folder = open_folders(run->root, parts, folders, &why);
        ok = folder >= 0;
        if (ok && !e.is_directory) {
            static const unsigned char kNothing = 0;
            ok = write_entry_file(folder, parts.back(), contents != nullptr ? contents : &kNothing,
                                  e.unpacked_size, run->force, &why);
        }
        if (folder >= 0) {
            close(folder);
        }
    }
    if (ok) {
        std::printf("extracted %s\n", e.name);
        ++run->extracted;
    } else {
        std::fprintf(stderr, "datpack: %s: %s\n", e.name, why.c_str());
        ++run->failed;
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
    std::printf("%u extracted, %u failed\n", run.extracted, run.failed);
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

int command_add(const Options& o) {
    if (o.args.empty()) {
        return usage_error("a needs at least one PATH");
    }
    if (o.has_name && o.args.size() != 1) {
        return usage_error("-n NAME names a single file");
    }
    struct stat archive_stat;
    if (stat(o.archive.c_str(), &archive_stat) == 0) {
        g_archive_device = archive_stat.st_dev;
        g_archive_inode = archive_stat.st_ino;
    }
    std::vector<PackEntry> entries;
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
            if (!add_folder(path, "", &entries)) {
                return 1;
            }
        } else if (!add_file(path, o.has_name ? o.name : entry_name_for(path), st, &entries)) {
            return 1;
        }
    }
    PackOptions options;
    options.method = o.method;
    options.solid = o.solid;
    options.multimedia = o.multimedia;
    options.password = o.password;
    Progress progress;
    progress.start = std::chrono::steady_clock::now();
    options.progress = show_progress;
    options.progress_user = &progress;
    std::string error;
    const bool ok = pack_archive_to_file(o.archive, entries, options, &error);
    if (progress.shown) {
        std::fprintf(stderr, "\n");
    }
    if (!ok) {
        std::fprintf(stderr, "datpack: %s\n", error.c_str());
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
