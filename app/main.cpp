// sarvenith [OPTION] [DIR]: plays the production in DIR.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/author.h"
#include "app/check.h"
#include "app/options.h"
#include "app/player.h"
#include "timeline/listing.h"
#include "timeline/script.h"

// The folder this program lives in, with a trailing slash; empty when it cannot be found.
static std::string program_folder() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "";
    self[length] = '\0';
    std::string path = self;
    return path.substr(0, path.rfind('/') + 1);
}

// The offscreen capture is a program of its own (it links OSMesa, this one the system's libGL):
// beside this one in the build tree, in libexec once installed (SARVENITH_CAPTURE_FROM_PROGRAM is
// its place relative to this program). It gets the same command line.
static int run_capture_program(char** argv) {
    std::string folder = program_folder();
    if (folder.empty()) {
        fprintf(stderr, "sarvenith: cannot find where this program lives: %s\n", strerror(errno));
        return 1;
    }
    std::string capture = folder + "sarvenith-capture";
    if (access(capture.c_str(), X_OK) != 0)
        capture = folder + SARVENITH_CAPTURE_FROM_PROGRAM;
    argv[0] = const_cast<char*>(capture.c_str());
    execv(capture.c_str(), argv);
    fprintf(stderr, "sarvenith: cannot run %s: %s\n", capture.c_str(), strerror(errno));
    return 1;
}

// SARVENITH_PRODUCTION_FROM_PROGRAM is the installed production's place relative to the
// installed program, so the pair can be moved (or installed under DESTDIR) together. Empty when
// this program has no production installed beside it.
static std::string installed_production() {
    std::string folder = program_folder();
    if (folder.empty())
        return "";
    std::string production = folder + SARVENITH_PRODUCTION_FROM_PROGRAM;
    return access((production + "/conf.dat").c_str(), F_OK) == 0 ? production : "";
}

// Exit status 1 when the script gives nothing to play (missing, empty, rejected, no entries).
static int print_timeline_of_script() {
    ScriptStatus status = read_script_file(timeline, script_file_name);
    print_timeline(stdout, timeline, status);
    if (entry_count > 0)
        return 0;
    fprintf(stderr, "sarvenith: %s: %s\n", script_file_name,
            script_problem(script_file_name, status, entry_count).c_str());
    return 1;
}

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    switch (options.action) {
        case Action::usage_error:
            fprintf(stderr, "sarvenith: %s (try --help)\n", options.error.c_str());
            return 2;
        case Action::help:
            fputs(usage_text(), stdout);
            return 0;
        case Action::version:
            printf("sarvenith %s\n", SARVENITH_VERSION);
            return 0;
        case Action::capture:
            return run_capture_program(argv);
        default:
            break;
    }
    // Without DIR and without a script here, the installed production plays (from
    // share/sarvenith/production beside the installed program).
    if (options.directory.empty() && access("conf.dat", F_OK) != 0)
        options.directory = installed_production();
    // Every name the production uses (conf.dat, data.dat) is relative to its folder.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
        fprintf(stderr, "sarvenith: cannot enter %s: %s\n", options.directory.c_str(),
                strerror(errno));
        return 2;
    }
    switch (options.action) {
        case Action::print_timeline:
            return print_timeline_of_script();
        case Action::check:
            return check_production();
        case Action::author: {
            AuthorOptions author;
            author.from = options.from;
            author.control = options.control;
            author.bpm = options.bpm;
            author.offset = options.offset;
            author.fps = options.fps;
            return run_author(author);
        }
        default:
            return run_player(options.screen, options.fps, options.from);
    }
}
