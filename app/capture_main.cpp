// sarvenith-capture: the offscreen capture behind `sarvenith --capture`, `--frame` and `--video`.
// It links OSMesa as its GL library, which is why it is a program of its own.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/capture.h"
#include "platform/frame.h"

namespace {

// Turns a command line into a CaptureOptions and hands it to run_capture. main first looks for a
// help request, then reads the arguments left to right, and only after that checks rules that join
// several options, so options may come in any order. Output names are made absolute while the
// arguments are read, because main then changes into the production's folder, where run_capture
// works. Bad arguments end the program with status 2 before any capture starts.
const char* capture_usage =
    "usage: sarvenith --capture OUTDIR [--force] [--scale N] [--fps N] [--from MS] [--to MS] "
    "[DIR]\n"
    "       sarvenith --video FILE [--lossless] [--scale N] [--fps N] [--from MS] [--to MS] [DIR]\n"
    "       sarvenith --frame MS OUT.png [--scale N] [DIR]\n"
    "Renders the production in DIR (default: the working directory) offscreen, with no display\n"
    "and no sound device. Frame k shows music time FROM + k * 1000 / FPS.\n"
    "Without DIR, in a folder without conf.dat, the installed production is rendered.\n"
    "  --capture OUTDIR  write OUTDIR/frame_NNNNNN.png (RGB), numbered from 0;\n"
    "                    OUTDIR is made when missing\n"
    "  --force           let --capture replace the frame_NNNNNN.png files OUTDIR already\n"
    "                    holds (they are removed first; other files stay)\n"
    "  --video FILE      pipe the frames and the music to ffmpeg: H.264 and AAC in FILE, a\n"
    "                    .mp4, .m4v, .mov or .mkv; FILE is replaced only once the new video\n"
    "                    reads back whole\n"
    "  --lossless        with --video FILE.mkv: FFV1 video and FLAC sound, both lossless;\n"
    "                    the sound is cut to the pictures' length to the sample\n"
    "  --frame MS OUT    write the one frame at music time MS to OUT, a .png file\n"
    "  --scale N         draw the show sharp at N times 640 x 480, N from 1 to 4 (default 1:\n"
    "                    640 x 480; 2: 1280 x 960; 3: 1920 x 1440; 4: 2560 x 1920)\n"
    "  --fps N           frames per second, 1 to 240 (default 60)\n"
    "  --from MS         music time of the first frame (default 0)\n"
    "  --to MS           last music time to capture (default: the end of the production)\n"
    "  --quiet           no progress on standard error\n";

// Takes a whole decimal number that fits 32 bits and leaves *value alone on failure, so defaults
// in CaptureOptions survive a refused argument. Null is accepted as input and refused, which lets
// callers pass a missing value straight in.
bool parse_number(const char* text, uint32_t* value) {
    // Empty text needs its own test: strtoull would return 0 with end already at the terminator,
    // and it would pass for a valid 0.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like this call's.
    errno = 0;
    unsigned long long number = strtoull(text, &end, 10);
    // A character left over refuses "10x" as well as "abc". The minus sign is tested because
    // strtoull negates in unsigned arithmetic: "-18446744073709551615" would come back as 1, with
    // no error.
    if (*end != '\0' || errno != 0 || number > UINT32_MAX || text[0] == '-')
        return false;
    *value = uint32_t(number);
    return true;
}

// Output names are taken relative to where the command was given, before the capture moves into
// the production's folder.
std::string absolute(const std::string& path) {
    // An empty path stays empty, since an empty name in CaptureOptions means that output was not
    // asked for.
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    // The parts are joined as text, without resolving "..": "../out" given in /work becomes
    // "/work/../out".
    return std::string(cwd) + "/" + path;
}

// The folder this program lives in, with a trailing slash; empty when it cannot be found.
std::string program_folder() {
    char self[PATH_MAX];
    // readlink does not terminate what it writes, so one byte is held back for the terminator
    // added below.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "";
    self[length] = '\0';
    std::string path = self;
    // Keeps everything up to and including the last slash: "/opt/bin/tool" gives "/opt/bin/".
    // installed_production appends its relative path directly to this.
    return path.substr(0, path.rfind('/') + 1);
}

// The production installed with the programs (SARVENITH_PRODUCTION_FROM_CAPTURE is its place
// relative to this program's), as the player finds it; empty when there is none.
std::string installed_production() {
    std::string folder = program_folder();
    if (folder.empty())
        return "";
    std::string production = folder + SARVENITH_PRODUCTION_FROM_CAPTURE;
    // A folder counts as a production when it has a conf.dat; only its existence is tested here,
    // not whether it can be read.
    return access((production + "/conf.dat").c_str(), F_OK) == 0 ? production : "";
}

// Compares the last component's extension, dot included and in any letter case: "shot.PNG" matches
// ".png", while a file named just ".png" has no extension and does not.
bool has_extension(const std::string& path, const char* extension) {
    std::string found = std::filesystem::path(path).extension().string();
    return strcasecmp(found.c_str(), extension) == 0;
}

// Returns the exit status so that main can report and leave in one statement; 2 keeps usage errors
// apart from the 1 of a failed capture.
int usage_error(const std::string& message) {
    fprintf(stderr, "sarvenith: %s (try --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CaptureOptions options;
    std::string directory;
    int outputs = 0;
    // A separate pass, so help is printed even when an earlier argument would have been refused.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(capture_usage, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option's value never starts with "--": `--capture --fps 10` lacks its folder.
        const char* next =
            i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0 ? argv[i + 1] : nullptr;
        // Steps over the value only once it has parsed. A missing value arrives as a null next and
        // fails in parse_number.
        auto number_option = [&](uint32_t* value) {
            if (!parse_number(next, value))
                return false;
            ++i;
            return true;
        };
        if (arg == "--capture" && next) {
            options.frames_dir = absolute(next);
            ++i, ++outputs;
        } else if (arg == "--video" && next) {
            options.video_file = absolute(next);
            ++i, ++outputs;
        } else if (arg == "--frame" && next && i + 2 < argc) {
            // Parsed without number_option, because this option takes two values and i moves past
            // both together at the end of the branch.
            if (!parse_number(next, &options.single_time))
                return usage_error("--frame needs a music time in milliseconds, not '" +
                                   std::string(next) + "'");
            // A frame is a PNG file; a name that says otherwise would hold what it does not say.
            if (!has_extension(argv[i + 2], ".png")) {
                return usage_error(std::string(argv[i + 2]) +
                                   ": --frame writes a PNG file; name the file .png");
            }
            options.single_file = absolute(argv[i + 2]);
            i += 2, ++outputs;
        } else if (arg == "--fps") {
            if (!number_option(&options.fps) || options.fps == 0 || options.fps > max_capture_fps)
                return usage_error("--fps needs a whole number from 1 to 240");
        } else if (arg == "--scale") {
            uint32_t scale = 0;
            if (!number_option(&scale) || scale < 1 || scale > uint32_t(max_frame_scale))
                return usage_error("--scale needs a whole number from 1 to 4");
            options.scale = int(scale);
        } else if (arg == "--from") {
            if (!number_option(&options.from))
                return usage_error("--from needs a music time in milliseconds");
        } else if (arg == "--to") {
            uint32_t to = 0;
            if (!number_option(&to))
                return usage_error("--to needs a music time in milliseconds");
            // Widened to 64 bits, so every 32-bit time fits beside the -1 that stands for the end
            // of the production.
            options.to = to;
        } else if (arg == "--lossless") {
            options.lossless = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // An output option without its value also lands here, as its own branch requires next.
            // A lone "-" does not: it is taken as the folder name.
            return usage_error("unknown or incomplete option '" + arg + "'");
        } else if (directory.empty()) {
            directory = arg;
        } else {
            return usage_error("more than one production folder given");
        }
    }
    // Counts uses, not kinds, so giving --video twice is refused too.
    if (outputs != 1)
        return usage_error("give exactly one of --capture, --video and --frame");
    if (options.lossless && options.video_file.empty())
        return usage_error("--lossless goes with --video FILE.mkv");
    if (options.lossless && !is_video_file_name(options.video_file, true)) {
        return usage_error(options.video_file +
                           ": a lossless video is Matroska; name the file .mkv");
    }
    if (!options.video_file.empty() && !is_video_file_name(options.video_file)) {
        return usage_error(options.video_file +
                           ": unknown video container; name the file .mp4, .m4v, .mov or .mkv");
    }
    // Equal times pass and give one frame. The sign is tested first because -1 sets no limit to
    // compare.
    if (options.to >= 0 && uint32_t(options.to) < options.from)
        return usage_error("--to comes before --from");
    // Without DIR and without a script here, the installed production, as the player plays it.
    if (directory.empty() && access("conf.dat", F_OK) != 0)
        directory = installed_production();
    // With no folder given and none installed, directory is still empty and the capture runs where
    // the command was given.
    if (!directory.empty() && chdir(directory.c_str()) != 0) {
        fprintf(stderr, "sarvenith: cannot enter %s: %s\n", directory.c_str(), strerror(errno));
        return 2;
    }
    return run_capture(options);
}
