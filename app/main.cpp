// sarvenith [OPTION] [DIR]: plays the production in DIR.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/check.h"
#include "app/options.h"
#include "app/player.h"
#include "timeline/listing.h"
#include "timeline/script.h"

static int print_timeline_of_script() {
    ScriptStatus status = read_script_file(timeline, "conf.dat");
    print_timeline(stdout, timeline, status);
    return 0;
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
        default:
            break;
    }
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
        default:
            return run_player(options.screen);
    }
}
