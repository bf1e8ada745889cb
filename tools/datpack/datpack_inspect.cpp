// datpack l, t and p: the listing, the test of every entry, one entry to standard output; and
// what the commands say about a walk and about bytes after the last entry.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/walk.h"
#include "tools/datpack/datpack_tool.h"

// ---- Messages for the walk ----

bool report_walk_failure(ArchiveWalkResult result, const std::string& archive, const char* suffix) {
    // Returns true only when the walk failed and a line was printed. An early stop counts as
    // success, because find_visit ends its walk that way once it has its entry.
    const char* name = archive.c_str();
    switch (result) {
        case ArchiveWalkResult::complete:
        case ArchiveWalkResult::stopped:
            return false;
        case ArchiveWalkResult::cannot_open:
            // The callers set errno to 0 before the walk, so a value other than 0 comes from the
            // walk itself and not from some earlier call. When it is still 0, ENOENT stands in so
            // that the line does not end in "Success".
            std::fprintf(stderr, "datpack: cannot open '%s': %s%s\n", name,
                         std::strerror(errno != 0 ? errno : ENOENT), suffix);
            return true;
        case ArchiveWalkResult::not_rar:
            std::fprintf(stderr, "datpack: '%s' is not a RAR archive%s\n", name, suffix);
            return true;
        case ArchiveWalkResult::old_format:
            std::fprintf(stderr,
                         "datpack: '%s' is a RAR archive of the old format (not supported)%s\n",
                         name, suffix);
            return true;
        case ArchiveWalkResult::damaged:
            std::fprintf(stderr,
                         "datpack: '%s' is damaged: its main header or a block header is cut "
                         "short, points backwards or fails its CRC%s\n",
                         name, suffix);
            return true;
        default:
            std::fprintf(stderr, "datpack: '%s': %s%s\n", name, archive_walk_result_name(result),
                         suffix);
            return true;
    }
}

// The walk's own reason is preferred, and the status name fills in when the reason is null or
// empty. For encrypted entries a hint about -p is added, since a bad or absent password shows up
// as a decoding failure.
std::string failure_reason(const ArchiveEntry& entry, ArchiveEntryStatus status, const char* reason,
                           bool have_password) {
    std::string text =
        reason != nullptr && *reason != '\0' ? reason : archive_entry_status_name(status);
    // The search for "password" keeps the hint from repeating what the reason already says. With a
    // password given, the reason "CRC error" becomes "CRC error (wrong password?)", while a reason
    // that names the password stays as it is.
    if (entry.is_encrypted && status != ArchiveEntryStatus::ok &&
        text.find("password") == std::string::npos) {
        text += have_password ? " (wrong password?)" : " (encrypted: give -p PASSWORD)";
    } else if (entry.is_encrypted && !have_password) {
        // Reached for a failed entry when the reason mentions a password but none was given: the
        // option to use is still worth naming.
        text += " (encrypted: give -p PASSWORD)";
    }
    return text;
}

// Called by the visitors for each entry they are handed, whatever its status, so that check_tail
// later knows where the visited part of the archive stops.
void note_entry_end(ArchiveTail* tail, const ArchiveEntry& e) {
    // The packed size counts only when the header says that data follows. With data_offset 100 and
    // packed_size 50 the end is 150 with the flag and 100 without it.
    const uint64_t end =
        e.data_offset + ((e.header_flags & kEntryFlagLongBlock) != 0 ? e.packed_size : 0);
    tail->any_entry = true;
    // The maximum keeps the end from moving backwards if a later entry ends before an earlier one.
    tail->end = std::max(tail->end, end);
}

namespace {

// A short read counts as failure, so a caller never looks at bytes that were not filled in.
bool read_exact(FILE* f, uint64_t offset, uint8_t* out, size_t count) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, count, f) == count;
}

// A block header at offset whose checksum holds and whose block lies within the file; returns
// the offset after the block, or 0.
uint64_t valid_block_end(FILE* f, uint64_t offset, uint64_t file_size) {
    uint8_t head[11];
    // Seven bytes are the fixed part of a block header: checksum (2), type (1), flags (2) and
    // header size (2).
    if (file_size - offset < 7 || !read_exact(f, offset, head, 7)) {
        return 0;
    }
    // Fields are put together byte by byte, low byte first, so the result does not depend on the
    // host's byte order: 0x34 0x12 gives 0x1234.
    const uint32_t stored_crc = head[0] | head[1] << 8;
    const uint32_t type = head[2];
    const uint32_t flags = head[3] | head[4] << 8;
    const uint32_t header_size = head[5] | head[6] << 8;
    // The header size is checked before it is used: at least 7 keeps the subtraction of 2 below
    // from wrapping, and the limit of what is left in the file keeps the read inside it.
    if (type < 0x72 || type > 0x7B || header_size < 7 || header_size > file_size - offset) {
        return 0;
    }
    std::vector<uint8_t> header(header_size);
    // The checksum covers everything after its own two bytes, and only the low 16 bits of the
    // CRC-32 are stored in the header.
    if (!read_exact(f, offset, header.data(), header_size) ||
        (crc32_of(header.data() + 2, header_size - 2) & 0xFFFF) != stored_crc) {
        return 0;
    }
    uint64_t size = header_size;
    // With this flag, four more header bytes give the size of the data after the header, so the
    // header must have at least 7 + 4 = 11 bytes.
    if ((flags & kEntryFlagLongBlock) != 0) {
        if (header_size < 11) {
            return 0;
        }
        // The top byte is widened to uint32_t first: shifted by 24 as a plain int, a value of 0x80
        // or more would run into the sign bit.
        size += header[7] | header[8] << 8 | header[9] << 16 | uint32_t{header[10]} << 24;
    }
    // Compared against the space left instead of the file size, so the sum cannot wrap. A 13-byte
    // header with 20 bytes of data at offset 100 returns 133 in a file of 133 bytes, and 0 in a
    // file of 132.
    return size <= file_size - offset ? offset + size : 0;
}

}  // namespace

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
    // With no entry visited there is no recorded end, so the check starts behind the main header,
    // which follows the 7-byte signature. If that header is not valid, at becomes 0 and nothing is
    // reported about the tail.
    if (!tail.any_entry) {
        at = valid_block_end(f, 7, size);  // the main header after the signature
    }
    // The last entry claims more data than the file holds: an end of 1200 in a file of 1000 bytes
    // gives 200 missing.
    if (at > size) {
        report.missing = at - size;
    } else if (at != 0) {
        // Valid blocks after the last entry are stepped over; the first position without one makes
        // the whole rest stray. In a file of 1000 bytes, a valid 7-byte block at 980 and none at
        // 987 give 13 stray bytes. The loop ends because a valid block is at least 7 bytes long.
        while (at < size) {
            const uint64_t next = valid_block_end(f, at, size);
            if (next == 0) {
                report.stray = size - at;
                break;
            }
            at = next;
        }
    }
    std::fclose(f);
    return report;
}

bool report_archive_state(ArchiveWalkResult result, const std::string& path,
                          const ArchiveTail& tail, bool tail_is_error, bool walk_reported) {
    const bool walk_failed = walk_reported || report_walk_failure(result, path);
    // Any failure other than damage means the file could not be walked as a supported archive, so
    // a remark about its tail would say nothing useful. A damaged archive goes on to the tail
    // check.
    if (walk_failed && result != ArchiveWalkResult::damaged) {
        return true;
    }
    // After a failed walk the tail is worded as an error too, so that a mere "warning" does not
    // follow an error line. Otherwise the caller decides: t treats a bad tail as a failure, l and
    // x only warn.
    const bool tail_found = report_tail(path, tail, walk_failed || tail_is_error);
    return walk_failed || (tail_found && tail_is_error);
}

// Says what check_tail found, as an error (t) or a warning (l, x). Returns true when it found
// something.
bool report_tail(const std::string& path, const ArchiveTail& tail, bool as_error) {
    const TailReport r = check_tail(path, tail);
    const char* prefix = as_error ? "datpack: " : "datpack: warning: ";
    // check_tail fills in at most one of the two counts, so at most one line is printed.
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

namespace {

// ---- l ----

const char* method_name(uint8_t method) {
    static const char* const kNames[] = {"stored", "m1", "m2", "m3", "m4", "m5"};
    // The range test guards the table index: 0x33 picks kNames[3], "m3", and a value outside 0x30
    // to 0x35 prints as "?".
    return method >= 0x30 && method <= 0x35 ? kNames[method - 0x30] : "?";
}

// Joins the flags with commas, as in "solid,encrypted". An entry with none gets "-", so the column
// is never blank.
std::string flag_text(const ArchiveEntry& e, ArchiveEntryStatus status) {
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
    if (status == ArchiveEntryStatus::damaged_header) {
        add("DAMAGED");
    }
    return s.empty() ? "-" : s;
}

std::string ratio_text(uint64_t packed, uint64_t unpacked) {
    char buf[32];
    // Folders and empty files have no ratio; the test also avoids dividing by zero. Otherwise 250
    // packed of 1000 gives "25.0%", and data that grew in packing shows more than 100%.
    if (unpacked == 0) {
        std::snprintf(buf, sizeof(buf), "%s", "-");
    } else {
        std::snprintf(buf, sizeof(buf), "%.1f%%",
                      100.0 * static_cast<double>(packed) / static_cast<double>(unpacked));
    }
    return buf;
}

// Shared by list_visit and command_list through the walk's user pointer. The sums are 64 bits wide
// because the sizes of several entries together can pass 4 GiB.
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
                ArchiveEntryStatus status, const char*) {
    ListTotals* totals = static_cast<ListTotals*>(user);
    show_list_header(totals);
    // Recorded for damaged entries as well; otherwise the tail check would start too early and
    // look at bytes that belong to a listed entry.
    note_entry_end(&totals->tail, e);
    std::printf("%10u %10u %7s  %-6s  %-16s %3u  %08x  %s\n", e.unpacked_size, e.packed_size,
                ratio_text(e.packed_size, e.unpacked_size).c_str(), method_name(e.method),
                flag_text(e, status).c_str(), e.unpack_version, e.file_crc,
                printable_name(e.name).c_str());
    totals->unpacked += e.unpacked_size;
    totals->packed += e.packed_size;
    ++totals->files;
    return true;
}

}  // namespace

int command_list(const Options& o) {
    ListTotals totals;
    // Cleared so that report_walk_failure does not print a stale error for an archive that cannot
    // be opened.
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), false, list_visit, &totals);
    if (totals.files == 0 && report_walk_failure(result, o.archive)) {
        return 1;
    }
    // Does nothing if list_visit already printed the titles; without any entry they are printed
    // here, above the totals.
    show_list_header(&totals);
    std::printf("%10llu %10llu %7s  %u %s\n", static_cast<unsigned long long>(totals.unpacked),
                static_cast<unsigned long long>(totals.packed),
                ratio_text(totals.packed, totals.unpacked).c_str(), totals.files,
                totals.files == 1 ? "entry" : "entries");
    return report_archive_state(result, o.archive, totals.tail, false, totals.files == 0) ? 1 : 0;
}

// ---- t ----

namespace {

// What a's check knows of an entry it packed: a carried entry only by its CRC.
const char* expected_mismatch(const PackEntry& want, const ArchiveEntry& e,
                              const unsigned char* contents) {
    // The caller has already seen status ok, so the CRC of a carried entry has passed; its name
    // and bytes are not compared.
    if (!want.carried.empty()) {
        return nullptr;
    }
    if (want.name != e.name || want.is_directory != e.is_directory) {
        return "not the entry that was packed there";
    }
    // The sizes are compared first, so memcmp stays within both buffers. An empty entry skips
    // memcmp, since contents may be null when there are no bytes.
    if (e.unpacked_size != want.data.size() ||
        (!want.data.empty() && std::memcmp(contents, want.data.data(), want.data.size()) != 0)) {
        return "decodes to other bytes than were packed";
    }
    return nullptr;
}

}  // namespace

bool test_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e,
                const unsigned char* contents, ArchiveEntryStatus status, const char* reason) {
    TestTally* tally = static_cast<TestTally*>(user);
    note_entry_end(&tally->tail, e);
    std::string why;
    if (status != ArchiveEntryStatus::ok) {
        why = failure_reason(e, status, reason, tally->have_password);
    } else if (tally->expected != nullptr) {
        // Each visited entry raises exactly one of the two counters, so their sum is the position
        // of the current entry: after 2 passed and 1 failed the index is 3, the fourth entry. This
        // must be read before either counter changes.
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
            std::printf("OK %s\n", printable_name(e.name).c_str());
        }
        ++tally->passed;
    } else {
        if (tally->print) {
            std::printf("FAILED %s: %s\n", printable_name(e.name).c_str(), why.c_str());
        }
        // Only the first failure is kept, for a caller that runs the test with print off and still
        // needs one reason to show.
        if (tally->first_failure.empty()) {
            tally->first_failure = printable_name(e.name) + ": " + why;
        }
        ++tally->failed;
    }
    // A failed entry does not stop the walk, so that one bad entry does not hide the results of
    // those after it.
    return true;
}

int command_test(const Options& o) {
    TestTally tally;
    tally.have_password = !o.password.empty();
    errno = 0;
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), true, test_visit, &tally);
    // Here a bad tail is an error: t exits with 1 even if every entry passed.
    const bool failed = report_archive_state(result, o.archive, tally.tail, true, false);
    // An archive that could not be read gets its error line and no tally, while a complete walk
    // over no entries prints "0 passed, 0 failed".
    if (tally.passed + tally.failed != 0 || result == ArchiveWalkResult::complete) {
        std::printf("%u passed, %u failed\n", tally.passed, tally.failed);
    }
    return failed || tally.failed != 0 ? 1 : 0;
}

// ---- p ----

std::string printable_name(const char* name) {
    // Control characters in an entry name could move the cursor or forge lines on a terminal, so
    // they are shown as hex: a newline becomes \x0A. Other bytes from 0x80 up pass through, which
    // keeps UTF-8 names readable.
    std::string text;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        // In UTF-8 the control characters U+0080 to U+009F are 0xC2 and a second byte, so both
        // bytes are escaped together. Looking at p[1] stays inside the string, since p[0] is not
        // the terminating zero.
        const bool c1 = p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F;
        if (*p < 0x20 || *p == 0x7F || c1) {
            const int count = c1 ? 2 : 1;
            for (int i = 0; i < count; ++i) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", p[i]);
                text += escaped;
            }
            // The loop's own ++p steps over one byte; this adds the second byte of a two-byte
            // control character.
            p += count - 1;
        } else {
            text += static_cast<char>(*p);
        }
    }
    return text;
}

namespace {

struct FindEntry {
    std::string wanted;
    bool found = false;
    ArchiveEntry entry{};
};

bool find_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e, const unsigned char*,
                ArchiveEntryStatus, const char*) {
    FindEntry* find = static_cast<FindEntry*>(user);
    if (archive_names_match(find->wanted.c_str(), e.name)) {
        find->found = true;
        // Copied because command_print looks at the entry after the walk has ended.
        find->entry = e;
        return false;
    }
    return true;
}

}  // namespace

int command_print(const Options& o) {
    if (o.args.size() != 1) {
        return usage_error("p needs ARCHIVE and one ENTRY");
    }
    const std::string& wanted = o.args[0];
    unsigned char* buffer = nullptr;
    uint32_t size = 0;
    // A return of 1 means success and leaves a buffer that this function must free.
    if (archive_extract(&buffer, &size, wanted.c_str(), o.archive.c_str(), o.password.c_str()) ==
        1) {
        // The flush belongs to the test: stdout is buffered, so a full disk or a closed pipe may
        // show up only when the bytes are really written.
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
    find.wanted = wanted;
    errno = 0;
    // A second walk, made only to find the reason. Each way out from here on returns 1, even when
    // the entry is found.
    const ArchiveWalkResult result =
        archive_walk(o.archive.c_str(), o.password.c_str(), false, find_visit, &find);
    // An archive that cannot be walked is reported first, since a missing entry would then prove
    // nothing. Stopping at the match is no failure.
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
