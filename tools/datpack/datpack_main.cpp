// datpack: lists, tests, prints, extracts and creates RAR 2.0 archives.
// Archives are read only through the extractor module (archive/); they are written by
// datpack_core.
//
// This file: the usage, the command line and the choice of command. The commands live in
// datpack_inspect.cpp (l, t, p), datpack_extract.cpp (x) and datpack_add.cpp (a).
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/extract.h"
#include "tools/datpack/datpack_tool.h"

namespace {

// Written by hand and not derived from parse, so a new or changed option has to be entered in both
// places.
const char kUsage[] =
    "usage: datpack COMMAND ARCHIVE [options] [arguments]\n"
    "\n"
    "commands:\n"
    "  l ARCHIVE              list the entries: sizes, ratio, method, flags, version, CRC, name\n"
    "  t ARCHIVE              test: decode every entry in memory and check its CRC\n"
    "  p ARCHIVE ENTRY        write one entry's bytes to standard output\n"
    "  x ARCHIVE [-o DIR] [-f]\n"
    "                         extract every entry under DIR (default .), backslashes become\n"
    "                         folders, modification times as stored; a file is written to a\n"
    "                         temporary name beside it and renamed only once complete and its\n"
    "                         CRC checked; existing files are kept (skipped) unless -f\n"
    "  a ARCHIVE [options] PATH...\n"
    "                         add files and folders to ARCHIVE (folders recursively, names\n"
    "                         relative to the folder given, stored with backslashes); an entry\n"
    "                         of the same name (letter case and \\ or / aside) is replaced, a\n"
    "                         missing ARCHIVE is created. The new archive is written beside\n"
    "                         ARCHIVE (beside the file a symbolic link leads to), tested like\n"
    "                         t, and only then put in its place\n"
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
    "  --any-file    a: also read a PATH that is not a regular file (a device, a pipe)\n"
    "  -o DIR        x: destination folder\n"
    "  -f            x: overwrite existing files; a --new: replace an existing ARCHIVE\n"
    "  --help        this text\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 wrong usage\n";

}  // namespace

// Returns the exit status for wrong usage, so a caller can print and leave in one statement. parse
// relies on the value not being 0 to tell main to stop.
int usage_error(const char* message) {
    std::fprintf(stderr, "datpack: %s\n(datpack --help shows the usage)\n", message);
    return 2;
}

namespace {

// ---- Command line ----

int parse(int argc, char** argv, Options* o) {
    // Once "--" has been seen, words that begin with a dash are taken as plain arguments, which
    // allows paths such as "-file".
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next word as the option's value and moves i past it, so the loop does not read
        // it again. The word is taken as it is: "-p -s" sets the password to "-s" and does not
        // turn on solid. At the end of the line it returns false and leaves *out alone.
        auto value = [&](const char* what, std::string* out) {
            if (i + 1 >= argc) {
                return false;
            }
            (void)what;
            *out = argv[++i];
            return true;
        };
        // A lone "-" is too short to be an option and counts as a plain argument.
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
            } else if (a == "--any-file") {
                o->any_file = true;
            } else if (a == "--no-verify") {
                o->verify = false;
            } else if (a == "-f") {
                o->force = true;
            } else if (a == "-s") {
                o->solid = true;
            } else if (a == "-mm") {
                o->multimedia = true;
            } else if (a.size() == 3 && a[1] == 'm' && a[2] >= '0' && a[2] <= '5') {
                // The length and digit tests in the condition leave only 0 to 5: "-m4" gives '4' -
                // '0' = 4, while "-m6" and "-m10" end as unknown options.
                o->method = a[2] - '0';
            } else {
                return usage_error(("unknown option " + a).c_str());
            }
        } else if (o->command.empty()) {
            // Plain words fill the command, then the archive, then the arguments. Options may
            // stand anywhere between them, so "-f x a.rar" and "x a.rar -f" give the same Options.
            // Whether an option suits the command is not checked here.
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
    // Looked for before parsing, so that help is shown even when the rest of the line is
    // incomplete, as in "datpack x --help". It goes to stdout with status 0 because it was asked
    // for; usage errors go to stderr.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Options o;
    // parse has already printed its message when the status is not 0.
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
    // Past a file-size limit a write fails with EFBIG, which is reported and cleaned up, instead
    // of the signal ending the program with a fragment left behind.
    signal(SIGXFSZ, SIG_IGN);
    struct stat archive_stat;
    // A folder can be opened for reading on Linux, so it is caught by name here instead of showing
    // up as a strange archive later. If stat fails, nothing is said yet: the command itself
    // reports why the archive cannot be opened. The command a is left out of this check.
    if (o.command != "a" && stat(o.archive.c_str(), &archive_stat) == 0 &&
        S_ISDIR(archive_stat.st_mode)) {
        std::fprintf(stderr, "datpack: '%s' is a directory\n", o.archive.c_str());
        return 1;
    }
    // Each command returns the exit status of the program, so main passes it on unchanged.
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
    // Reached only with an archive given: "datpack foo" complains about the absent ARCHIVE,
    // "datpack foo a.rar" about the command. Both exit with 2.
    return usage_error(("unknown command '" + o.command + "'").c_str());
}
