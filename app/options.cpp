/*
 * Turns the command line into an Options value: an action with its settings, or a usage error with
 * its message. parse_options first looks for a capture option and, on finding one, parses nothing
 * else. Otherwise it goes through the arguments from left to right, handing values to the small
 * number parsers and plain flags to parse_action, then parse_screen; the first bad argument ends
 * the parse. Rules that join several options are checked after the loop, so the order in which
 * they were given does not matter.
 */
#include "app/options.h"

#include <cstdlib>
#include <cstring>

// The text is a string literal, so the pointer stays valid for the whole run and is not freed. The
// limits it names are kept elsewhere: 1 to 240 frames a second, for one, in parse_frame_rate.
const char* usage_text() {
    return "usage: sarvenith [OPTION] [DIR]\n"
           "Plays the production in DIR (default: the working directory): conf.dat and data.dat.\n"
           "Without DIR, in a folder without conf.dat, the installed production plays.\n"
           "\n"
           "  --windowed          play in a window without asking\n"
           "  --fullscreen        play full screen (640 x 480) without asking\n"
           "  --scaled            play full screen at the desktop's resolution without asking\n"
           "                      (the answer yes gives this where 640 x 480 is missing)\n"
           "  --fps N             play at most N frames a second, 1 to 240\n"
           "                      (a window, or --scaled, draws the show sharp at the largest of\n"
           "                      1 to 4 times 640 x 480 that fits, centred on black)\n"
           "  --from MS           start playing at music time MS (default 0)\n"
           "  --print-timeline    print the timeline the script gives, then exit\n"
           "  --check [DIR]       check the production, exit 0 when nothing is wrong\n"
           "  --help              show this text\n"
           "  --version           show the version\n"
           "\n"
           "For the production's author (a resizable window; see docs/AUTHORING.md):\n"
           "  --author            play, pause and seek with keys; conf.dat and data.dat are\n"
           "                      read again as soon as they change\n"
           "    --control         read commands from standard input, one a line, and answer\n"
           "                      each with one line: play, pause, seek MS, step N, time,\n"
           "                      shot PATH, reload, loop IN OUT, loop off, quit\n"
           "    --bpm N           show bar.beat at N beats a minute; Up/Down move one bar\n"
           "    --offset MS       music time of the first bar (default 0)\n"
           "  Keys: Space pause/play; Left/Right 1 s back/on (with Shift 10 s); , and . one\n"
           "  frame back/on while paused; Home the start; PageUp/PageDown the previous/next\n"
           "  entry's start; [ and ] the loop's in and out, L loop on/off; Tab the overlay;\n"
           "  R reload now; Escape quit.\n"
           "\n"
           "Offscreen output (no display needed; see --capture --help):\n"
           "  --capture OUTDIR    render to OUTDIR/frame_NNNNNN.png\n"
           "    --force           replace the frame_NNNNNN.png files OUTDIR holds\n"
           "  --video FILE        render to a video file (.mp4 .m4v .mov .mkv) through ffmpeg\n"
           "    --lossless        FFV1 video and FLAC sound in FILE.mkv, both lossless\n"
           "    --scale N         frames of N times 640 x 480, N from 1 to 4 (also --frame)\n"
           "    --fps N           frames per second of --capture and --video (default 60; 1 to\n"
           "                      240; for playing see above)\n"
           "    --from MS         music time of their first frame (default 0)\n"
           "    --to MS           their last music time (default: the end of the production)\n"
           "  --frame MS OUT.png  render the one frame at music time MS\n";
}

// Options that pick what the program does; the last one given wins.
static bool parse_action(const char* arg, Options* options) {
    if (strcmp(arg, "--print-timeline") == 0) {
        options->action = Action::print_timeline;
    } else if (strcmp(arg, "--check") == 0) {
        options->action = Action::check;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        options->action = Action::help;
    } else if (strcmp(arg, "--version") == 0) {
        options->action = Action::version;
    } else if (strcmp(arg, "--author") == 0) {
        options->action = Action::author;
    } else if (strcmp(arg, "--control") == 0) {
        // Leaves the action alone, so --control may stand before or after --author; parse_options
        // checks the pair at the end.
        options->control = true;
    } else {
        // Not an error yet: parse_options tries parse_screen next.
        return false;
    }
    return true;
}

// Works as parse_action does: the last choice given wins, and false leaves the options untouched,
// so that the caller can report the argument as unknown.
static bool parse_screen(const char* arg, Options* options) {
    if (strcmp(arg, "--windowed") == 0) {
        options->screen = ScreenChoice::windowed;
    } else if (strcmp(arg, "--fullscreen") == 0) {
        options->screen = ScreenChoice::fullscreen;
    } else if (strcmp(arg, "--scaled") == 0) {
        options->screen = ScreenChoice::scaled;
    } else {
        return false;
    }
    return true;
}

// A frame rate from 1 to 240, digits only.
static bool parse_frame_rate(const char* text, uint32_t* fps) {
    // Null stands for a missing value. At most three digits reach atoi, so it cannot overflow, and
    // the range test then refuses 0 and 241 to 999. Leading zeros count as digits: "060" gives 60,
    // "0060" is too long.
    if (!text || !*text || strlen(text) > 3 || strspn(text, "0123456789") != strlen(text))
        return false;
    *fps = uint32_t(atoi(text));
    return *fps >= 1 && *fps <= 240;
}

// A music time in milliseconds, digits only, at most 2^32 - 1.
static bool parse_music_time(const char* text, uint32_t* ms) {
    if (!text || !*text || strlen(text) > 10 || strspn(text, "0123456789") != strlen(text))
        return false;
    // Ten digits go up to 9999999999, more than 32 bits hold, so the test needs the wide value:
    // 4294967295 passes, while 4294967296 would be cut to 0 and is refused.
    unsigned long long value = strtoull(text, nullptr, 10);
    *ms = uint32_t(value);
    return value <= 0xFFFFFFFFull;
}

// Beats a minute: a number from 1 to 999, with a fraction if need be ("127.5").
static bool parse_bpm(const char* text, double* bpm) {
    // Keeps out the signs, exponents, hexadecimal and "inf" that strtod would accept.
    if (!text || !*text || strspn(text, "0123456789.") != strlen(text))
        return false;
    char* end = nullptr;
    *bpm = strtod(text, &end);
    // The end test catches what the character test lets through: in "1.2.3" strtod stops at the
    // second point, and from "." it reads nothing. 999.5 is within the range, 1000 is not.
    return *end == '\0' && *bpm >= 1 && *bpm < 1000;
}

// Starts from a fresh Options, so nothing parsed before the error reaches the caller.
static Options usage_error(std::string message) {
    Options options;
    options.action = Action::usage_error;
    options.error = std::move(message);
    if (options.control && options.action != Action::author)
        return usage_error("--control works with --author only");
    if ((options.bpm > 0 || options.offset > 0) && options.action != Action::author)
        return usage_error("--bpm and --offset work with --author only");
    return options;
}

// The offscreen capture takes the whole command line as it stands: its options have values of
// their own, which it parses itself.
static bool asks_for_capture(int argc, const char* const* argv) {
    // Looks at every argument up to "--", whatever stands before it: "--help --frame 0 a.png" is a
    // capture, while in "-- --capture" the word is left to be a directory name.
    for (int index = 1; index < argc; ++index) {
        if (strcmp(argv[index], "--") == 0)
            return false;
        if (strcmp(argv[index], "--capture") == 0 || strcmp(argv[index], "--frame") == 0 ||
            strcmp(argv[index], "--video") == 0)
            return true;
    }
    return false;
}

Options parse_options(int argc, const char* const* argv) {
    Options options;
    if (asks_for_capture(argc, argv)) {
        options.action = Action::capture;
        return options;
    }
    bool directory_given = false;
    bool only_operands = false;
    for (int index = 1; index < argc; ++index) {
        const char* arg = argv[index];
        // A lone "-" is no option and is taken as the directory, as is a name with a leading dash
        // after "--".
        bool is_option = !only_operands && arg[0] == '-' && arg[1] != '\0';
        if (is_option && strcmp(arg, "--") == 0) {
            only_operands = true;
        } else if (is_option && strcmp(arg, "--fps") == 0) {
            // When --fps is the last argument there is no value to read, and the parser gets null
            // and refuses it.
            if (!parse_frame_rate(index + 1 < argc ? argv[index + 1] : nullptr, &options.fps))
                return usage_error("--fps needs a whole number from 1 to 240");
            // Steps over the value: in "--fps 30 demo" the 30 would otherwise become the directory
            // and demo one too many.
            ++index;
        } else if (is_option && strcmp(arg, "--from") == 0) {
            // A following option is not swallowed as the value: "--from --check" fails the digits
            // test and is reported here.
            if (!parse_music_time(index + 1 < argc ? argv[index + 1] : nullptr, &options.from))
                return usage_error("--from needs a music time in milliseconds");
            ++index;
        } else if (is_option && strcmp(arg, "--offset") == 0) {
            if (!parse_music_time(index + 1 < argc ? argv[index + 1] : nullptr, &options.offset))
                return usage_error("--offset needs a music time in milliseconds");
            ++index;
        } else if (is_option && strcmp(arg, "--bpm") == 0) {
            if (!parse_bpm(index + 1 < argc ? argv[index + 1] : nullptr, &options.bpm))
                return usage_error("--bpm needs a number of beats a minute from 1 to 999");
            ++index;
        } else if (is_option) {
            if (!parse_action(arg, &options) && !parse_screen(arg, &options)) {
                return usage_error(std::string("unknown option: ") + arg);
            }
        } else if (directory_given) {
            return usage_error(std::string("more than one directory: ") + arg);
        } else {
            options.directory = arg;
            directory_given = true;
        }
    }
    // Looks at the action that won in the end: "--control --author --check" is refused, because
    // --check replaced --author.
    if (options.control && options.action != Action::author)
        return usage_error("--control works with --author only");
    // Tests the values, not whether the options were given, so an offset of 0 counts as none.
    if ((options.bpm > 0 || options.offset > 0) && options.action != Action::author)
        return usage_error("--bpm and --offset work with --author only");
    return options;
}
