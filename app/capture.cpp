#include "app/capture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/capture_writer.h"
#include "app/engine.h"
#include "archive/diagnose.h"
#include "archive/extract.h"
#include "assets/images.h"
#include "platform/offscreen.h"
#include "platform/png_file.h"
#include "platform/process.h"
#include "timeline/music.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace fs = std::filesystem;

bool is_video_file_name(const std::string& path, bool lossless) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lossless)
        return extension == lossless_video_extension;
    return std::any_of(std::begin(video_extensions), std::end(video_extensions),
                       [&](const char* known) { return extension == known; });
}

namespace {

// Where the frames go: a folder of PNG files, one PNG file, or ffmpeg's standard input. A single
// frame and a video are written to a partial file beside their target first.
struct FrameSink {
    std::string frames_dir;
    std::string single_file;
    std::string target;        // the file a single frame or a video replaces, links followed
    std::string partial_file;  // what is being written, renamed to the target once complete
    ChildProcess encoder;
    std::string music_file;  // the music handed to ffmpeg, removed at the end
    // A lossless video is encoded without sound into this hidden file first; the music joins it
    // once the number of frames, and so the exact length, is known.
    std::string picture_file;
    uint64_t frames_written = 0;
};

// ---- Interruption: Ctrl-C or SIGTERM leaves no partial file and no music file behind.

// What the handler cleans up, in fixed buffers: set while SIGINT and SIGTERM are held back, read by
// the handler, which uses only calls that are safe there (kill, waitpid, unlink, raise).
struct InterruptCleanup {
    char partial_file[PATH_MAX] = {};
    char picture_file[PATH_MAX] = {};  // a lossless video's pictures before the music joins them
    char music_file[PATH_MAX] = {};
    pid_t encoder = -1;
};
InterruptCleanup interrupt_cleanup;

void clean_up_and_end(int signal_number) {
    InterruptCleanup& cleanup = interrupt_cleanup;
    // ffmpeg goes first, so that it cannot make the partial file again once it is removed.
    if (cleanup.encoder > 0) {
        kill(cleanup.encoder, SIGKILL);
        waitpid(cleanup.encoder, nullptr, 0);
    }
    if (cleanup.partial_file[0])
        unlink(cleanup.partial_file);
    if (cleanup.picture_file[0])
        unlink(cleanup.picture_file);
    if (cleanup.music_file[0])
        unlink(cleanup.music_file);
    signal(signal_number, SIG_DFL);
    raise(signal_number);  // ends as the signal asked, with its status
}

// A signal the capture was started with ignored (SIGINT of `nohup` and of background jobs) stays
// ignored.
void clean_up_on_interrupt() {
    for (int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = clean_up_and_end;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// Runs `change` on the cleanup record (and what goes with it, such as making the file it names)
// with SIGINT and SIGTERM held back, so the handler never sees half of it.
template <typename Change>
void with_interrupts_held(Change change) {
    sigset_t held, previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, &previous);
    change(interrupt_cleanup);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void set_path(char (&buffer)[PATH_MAX], const std::string& path) {
    snprintf(buffer, sizeof buffer, "%s", path.c_str());
}

// ---- Output places: checked before anything is rendered, and nothing of the user's is lost.

// Every problem with an output place is one line naming the place.
void output_error(const std::string& place, const std::string& problem) {
    fprintf(stderr, "sarvenith: %s: %s\n", place.c_str(), problem.c_str());
}

// The capture's own frame names, frame_ and six digits: other files that start with frame_ are the
// user's and stay.
bool is_frame_file_name(const std::string& name) {
    constexpr size_t digits = 6;
    if (name.size() != 6 + digits + 4 || name.compare(0, 6, "frame_") != 0 ||
        name.compare(6 + digits, 4, ".png") != 0)
        return false;
    return std::all_of(name.begin() + 6, name.begin() + 6 + digits,
                       [](unsigned char c) { return std::isdigit(c); });
}

// The folder of --capture: made with its parents when missing; one that already holds frames is
// refused unless `force`, which removes those frames first so that no stale frame mixes in with
// the new ones.
bool prepare_frames_folder(const std::string& folder, bool force) {
    std::error_code error;
    fs::file_status status = fs::status(folder, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        output_error(folder, "is a file, not a folder");
        return false;
    }
    if (!fs::exists(status) && !fs::create_directories(folder, error)) {
        output_error(folder, "cannot make the folder: " + error.message());
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        output_error(folder, std::string("cannot write in the folder: ") + strerror(errno));
        return false;
    }
    std::vector<fs::path> frames;
    for (const fs::directory_entry& item : fs::directory_iterator(folder, error)) {
        if (is_frame_file_name(item.path().filename().string()))
            frames.push_back(item.path());
    }
    if (frames.empty())
        return true;
    if (!force) {
        output_error(folder, "already holds " + std::to_string(frames.size()) +
                                 " frame_NNNNNN.png files; give --force to replace them");
        return false;
    }
    for (const fs::path& frame : frames) {
        if (!fs::remove(frame, error)) {
            output_error(frame.string(), "cannot remove the old frame: " + error.message());
            return false;
        }
    }
    return true;
}

// The file a target names: a symbolic link is followed to the file it points at (through every link
// in a row), so that the new file is written beside that file and replaces it, and the link stays,
// as editors do. Empty, after one line, for links that never end.
std::string follow_links(const std::string& target) {
    constexpr int most_links = 40;  // as the kernel allows in one path
    fs::path path = target;
    std::error_code error;
    for (int hops = 0; fs::is_symlink(fs::symlink_status(path, error)); ++hops) {
        fs::path next = fs::read_symlink(path, error);
        if (error || hops == most_links) {
            output_error(target, "a symbolic link that cannot be followed to a file");
            return "";
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path.lexically_normal().string();
}

// The target of --frame or --video: a file in a folder that exists and takes new files.
bool check_file_target(const std::string& target) {
    std::error_code error;
    if (fs::is_directory(target, error)) {
        output_error(target, "is a folder, not a file");
        return false;
    }
    fs::path folder = fs::path(target).parent_path();
    fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) {
        output_error(target, "the folder " + folder.string() + " does not exist");
        return false;
    }
    if (!fs::is_directory(status)) {
        output_error(target, folder.string() + " is a file, not a folder");
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        output_error(target, "cannot write in " + folder.string() + ": " + strerror(errno));
        return false;
    }
    return true;
}

// A new, empty, hidden file beside `target` with the same extension (ffmpeg picks the container
// by it); beside it so that the rename that replaces the target stays within one file system.
// `slot` is where the cleanup record names it.
std::string make_partial_file(const std::string& target, char (InterruptCleanup::*slot)[PATH_MAX] =
                                                             &InterruptCleanup::partial_file) {
    fs::path path(target);
    std::string extension = path.extension().string();
    std::string pattern =
        (path.parent_path() / ("." + path.stem().string() + ".partial-XXXXXX" + extension))
            .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = -1;
    int error = 0;
    with_interrupts_held([&](InterruptCleanup& cleanup) {
        fd = mkstemps(name.data(), int(extension.size()));
        error = errno;
        if (fd >= 0)
            set_path(cleanup.*slot, name.data());
    });
    if (fd < 0) {
        output_error(target, std::string("cannot make a file beside it: ") + strerror(error));
        return "";
    }
    // mkstemps makes the file private; in the target's place it keeps the mode of the file it
    // replaces, or gets a new file's usual mode.
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) {
        fchmod(fd, old.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    close(fd);
    return name.data();
}

// Puts the complete partial file in the target's place.
bool replace_target(const std::string& partial, const std::string& target) {
    int error = 0;
    bool renamed = false;
    with_interrupts_held([&](InterruptCleanup& cleanup) {
        renamed = rename(partial.c_str(), target.c_str()) == 0;
        error = errno;
        if (renamed)
            cleanup.partial_file[0] = '\0';
    });
    if (renamed)
        return true;
    output_error(target, std::string("cannot put the new file in place: ") + strerror(error));
    unlink(partial.c_str());
    return false;
}

// What a video file holds, as ffprobe reads it back: its video frames and sound packets, counted
// through the whole file.
struct VideoContents {
    bool read = false;
    uint64_t video_frames = 0;
    uint64_t sound_packets = 0;
};

VideoContents read_video_back(const std::string& path) {
    VideoContents contents;
    std::string ffprobe = find_program("ffprobe");
    if (ffprobe.empty())
        return contents;
    std::string output;
    int status = run_for_output(ffprobe,
                                {"ffprobe", "-v", "quiet", "-count_packets", "-show_entries",
                                 "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path},
                                &output);
    contents.read = status == 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        uint64_t count = strtoull(line.c_str() + comma + 1, nullptr, 10);
        if (line.compare(0, comma, "video") == 0)
            contents.video_frames += count;
        else if (line.compare(0, comma, "audio") == 0)
            contents.sound_packets += count;
    }
    return contents;
}

// The video ffmpeg wrote holds every frame given to it (within one: the length asked for) and the
// music when there was music; otherwise, one line saying what is wrong. ffmpeg can report a full
// disk and still end with status 0, leaving a file without its index: only reading the file back
// tells.
bool video_is_whole(const std::string& target, const FrameSink& sink) {
    VideoContents contents = read_video_back(sink.partial_file);
    if (!contents.read) {
        output_error(target, find_program("ffprobe").empty()
                                 ? "ffprobe, which checks the video, is not installed"
                                 : "the video ffmpeg wrote does not read back (see ffmpeg's "
                                   "messages above)");
        return false;
    }
    uint64_t frames = contents.video_frames, wanted = sink.frames_written;
    if (frames + 1 < wanted || frames > wanted + 1) {
        output_error(target, "the video ffmpeg wrote holds " + std::to_string(frames) + " of the " +
                                 std::to_string(wanted) + " frames");
        return false;
    }
    if (!sink.music_file.empty() && contents.sound_packets == 0) {
        output_error(target, "the video ffmpeg wrote has no sound");
        return false;
    }
    return true;
}

// The last music millisecond the production can show: the end of its latest entry, capped where
// playback stops the music. Only for the progress estimate; the capture itself ends where
// play_frame ends the production.
uint32_t production_end_estimate() {
    uint32_t end = 0;
    for (const FxEntry* entry = timeline; is_live_entry(timeline, entry); ++entry) {
        if (entry->end > end)
            end = entry->end;
    }
    return end < music_end_time ? end : music_end_time + 1;
}

class Progress {
public:
    Progress(bool quiet, uint64_t total) : quiet_(quiet), total_(total) {}

    void frame_done() {
        ++done_;
        auto now = std::chrono::steady_clock::now();
        if (quiet_ || now - last_report_ < std::chrono::milliseconds(500))
            return;
        last_report_ = now;
        report(now, '\r');
    }

    // The last line counts what was written: the total was an estimate.
    void finish() {
        total_ = done_;
        if (!quiet_)
            report(std::chrono::steady_clock::now(), '\n');
    }

private:
    void report(std::chrono::steady_clock::time_point now, char end) {
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = seconds > 0 ? done_ / seconds : 0;
        // The end of the production is estimated; a count is never shown past its total.
        uint64_t total = std::max(total_, done_);
        double eta = rate > 0 ? (total - done_) / rate : 0;
        fprintf(stderr, "capture: %llu/%llu frames, %.1f frames/s, %.0f s left   %c",
                (unsigned long long)done_, (unsigned long long)total, rate, eta, end);
        fflush(stderr);
    }

    bool quiet_;
    uint64_t total_;
    uint64_t done_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_report_ = start_;
};

bool write_all(int fd, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// The script's music, extracted into a private temporary file for ffmpeg to decode, its name in
// `*path`. True with no file when the script names no music: the show has no sound, nor has its
// video. False, after one line saying why, when the music cannot be handed over: a video without
// the music it should have is no video of the show.
bool write_music_for_encoder(std::string* path) {
    path->clear();
    if (music_name[0] == '\0')
        return true;
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    if (!archive_extract(&bytes, &size, music_name, archive_file_name, "")) {
        ExtractDiagnosis why = diagnose_extract(music_name, archive_file_name);
        fprintf(stderr, "sarvenith: music \"%s\": %s; a video without its music is not made\n",
                music_name, why.text.empty() ? "cannot be extracted" : why.text.c_str());
        return false;
    }
    const char* tmp = getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = folder + "/sarvenith-music-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = -1;
    with_interrupts_held([&](InterruptCleanup& cleanup) {
        fd = mkstemp(name.data());  // a new file only we can read
        if (fd >= 0)
            set_path(cleanup.music_file, name.data());
    });
    bool written = fd >= 0 && write_all(fd, bytes, size);
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    free(bytes);
    if (!written) {
        fprintf(stderr,
                "sarvenith: cannot write the music for ffmpeg in %s: %s; a video without its "
                "music is not made\n",
                folder.c_str(), strerror(error));
        if (fd >= 0)
            unlink(name.data());
        with_interrupts_held([](InterruptCleanup& cleanup) { cleanup.music_file[0] = '\0'; });
        return false;
    }
    *path = name.data();
    return true;
}

void remove_music_file(FrameSink* sink) {
    if (sink->music_file.empty())
        return;
    unlink(sink->music_file.c_str());
    with_interrupts_held([](InterruptCleanup& cleanup) { cleanup.music_file[0] = '\0'; });
}

std::string ffmpeg_program() {
    std::string ffmpeg = find_program("ffmpeg");
    if (ffmpeg.empty()) {
        fprintf(stderr,
                "sarvenith: --video needs ffmpeg, which is not installed (apt-get install "
                "ffmpeg); --capture DIR writes PNG frames without it\n");
    }
    return ffmpeg;
}

// The music from `from` milliseconds on as ffmpeg's second input; the input's own seek trims the
// decoded sound to the sample.
void add_music_input(std::vector<std::string>* args, const std::string& music, uint32_t from) {
    char offset[32];
    snprintf(offset, sizeof offset, "%.3f", from / 1000.0);
    args->insert(args->end(), {"-ss", offset, "-i", music});
}

// FFV1 version 3, every frame a key frame with checksummed slices, in RGB as drawn: what archives
// keep. The frames arrive as rgb24; bgr0 holds the same bytes.
const std::vector<std::string> lossless_picture_codec = {
    "-c:v", "ffv1", "-level", "3", "-g", "1", "-slicecrc", "1", "-pix_fmt", "bgr0"};

bool start_encoder(const CaptureOptions& options, FrameSink* sink) {
    std::string ffmpeg = ffmpeg_program();
    if (ffmpeg.empty())
        return false;
    if (!write_music_for_encoder(&sink->music_file))
        return false;
    char rate[16], size[32];
    snprintf(rate, sizeof rate, "%u", options.fps);
    snprintf(size, sizeof size, "%dx%d", frame_width(), frame_height());
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f",     "rawvideo",     "-pix_fmt",  "rgb24", "-s",
                                     size,     "-framerate",   rate,        "-i",    "pipe:0"};
    if (options.lossless) {
        sink->picture_file = make_partial_file(sink->target, &InterruptCleanup::picture_file);
        if (sink->picture_file.empty())
            return false;
        args.insert(args.end(), {"-map", "0:v"});
        args.insert(args.end(), lossless_picture_codec.begin(), lossless_picture_codec.end());
        args.push_back(sink->picture_file);
    } else {
        if (!sink->music_file.empty()) {
            // The music from the first captured frame's music time on, so sound and picture
            // agree.
            add_music_input(&args, sink->music_file, options.from);
        }
        args.insert(args.end(), {"-map", "0:v"});
        // The sound is padded with silence and cut where the pictures end: the video is as long
        // as its frames, whether the music is longer or shorter.
        if (!sink->music_file.empty())
            args.insert(args.end(), {"-map", "1:a", "-c:a", "aac", "-af", "apad", "-shortest"});
        // The file name comes last and is absolute (the command line makes it so), so it can
        // never be taken for an option. ffmpeg writes the partial file (-y: it exists, made empty
        // by us).
        args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", sink->partial_file});
    }
    bool started = false;
    with_interrupts_held([&](InterruptCleanup& cleanup) {
        started = spawn_with_pipe(ffmpeg, args, &sink->encoder);
        if (started)
            cleanup.encoder = sink->encoder.pid;
    });
    if (!started) {
        fprintf(stderr, "sarvenith: cannot start %s\n", ffmpeg.c_str());
        return false;
    }
    return true;
}

void remove_picture_file(FrameSink* sink) {
    if (sink->picture_file.empty())
        return;
    unlink(sink->picture_file.c_str());
    with_interrupts_held([](InterruptCleanup& cleanup) { cleanup.picture_file[0] = '\0'; });
}

// The lossless video's pictures joined by the music as FLAC, cut to the pictures' length to the
// sample (music that ends sooner is followed by silence), into the partial file.
int add_lossless_music(const CaptureOptions& options, FrameSink* sink) {
    if (sink->music_file.empty()) {
        if (rename(sink->picture_file.c_str(), sink->partial_file.c_str()) == 0)
            return 0;
        output_error(sink->target,
                     std::string("cannot put the pictures in place: ") + strerror(errno));
        return 1;
    }
    char length[32];
    snprintf(length, sizeof length, "%.6f", double(sink->frames_written) / options.fps);
    std::vector<std::string> args = {"ffmpeg",   "-hide_banner", "-loglevel", "error",
                                     "-nostdin", "-y",           "-i",        sink->picture_file};
    add_music_input(&args, sink->music_file, options.from);
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-c:v", "copy", "-af", "apad", "-c:a",
                             "flac", "-t", length, sink->partial_file});
    ChildProcess muxer;
    std::string ffmpeg = find_program("ffmpeg");
    bool started = false;
    with_interrupts_held([&](InterruptCleanup& cleanup) {
        started = !ffmpeg.empty() && spawn_with_pipe(ffmpeg, args, &muxer);
        if (started)
            cleanup.encoder = muxer.pid;
    });
    if (!started) {
        fprintf(stderr, "sarvenith: cannot start ffmpeg to add the music\n");
        return 1;
    }
    int status = child_finish(&muxer);
    with_interrupts_held([](InterruptCleanup& cleanup) { cleanup.encoder = -1; });
    if (status != 0)
        fprintf(stderr, "sarvenith: ffmpeg failed adding the music (status %d)\n", status);
    return status == 0 ? 0 : 1;
}

// The file name of frame `index` in the frames folder.
std::string frame_file_name(uint64_t index) {
    char name[32];
    snprintf(name, sizeof name, "frame_%06llu.png", (unsigned long long)index);
    return name;
}

// No part of a frame is left behind: a full disk leaves the frames written whole, no more.
bool frame_not_written(const std::string& path, int error) {
    unlink(path.c_str());
    fprintf(stderr, "sarvenith: cannot write %s: %s\n", path.c_str(), strerror(error));
    return false;
}

// On a writer thread, several frames at once: the frame read back as GL's RGBA rows made into its
// PNG file, or into the RGB rows, top row first, that ffmpeg reads.
void encode_frame(const FrameSink& sink, CaptureFrame& frame) {
    if (sink.encoder.pid >= 0) {
        frame.bytes.resize(size_t(frame_width()) * frame_height() * 3);
        rgb_from_gl_rgba(frame.pixels.data(), frame.bytes.data(), frame_width(), frame_height());
        frame.encoded = true;
        return;
    }
    frame.encoded =
        png_encode_gl_rgba(frame.pixels.data(), frame_width(), frame_height(), frame.bytes);
    frame.error = frame.encoded ? 0 : errno;
}

// On a writer thread, one frame at a time in the frames' order: the frame's bytes into the
// encoder's pipe, or its PNG file written (and read back) as frame number `index`.
bool write_encoded_frame(FrameSink* sink, const CaptureFrame& frame) {
    if (sink->encoder.pid >= 0) {
        if (child_write(&sink->encoder, frame.bytes.data(), frame.bytes.size())) {
            ++sink->frames_written;
            return true;
        }
        fprintf(stderr, "sarvenith: ffmpeg stopped taking frames\n");
        return false;
    }
    std::string name = frame_file_name(frame.index);
    std::string path = sink->frames_dir + "/" + name;
    if (!frame.encoded)
        return frame_not_written(path, frame.error);
    // The frame gets its name only once it is whole and checked: an interruption at any moment
    // leaves no part of a frame.
    if (!png_write_file_in_folder(sink->frames_dir, name, frame.bytes))
        return frame_not_written(path, errno);
    ++sink->frames_written;
    return true;
}

// The single frame, to its partial file.
bool write_single_frame(FrameSink* sink) {
    std::vector<uint8_t> rgb = offscreen_read_rgb();
    if (png_write_rgb(sink->partial_file, rgb.data(), frame_width(), frame_height())) {
        ++sink->frames_written;
        return true;
    }
    return frame_not_written(sink->partial_file, errno);
}

// The single frame is read back before it takes the place of the target.
bool single_frame_reads_back(const std::string& path) {
    std::vector<uint8_t> written;
    int width = 0, height = 0;
    return png_read_rgb(path, written, width, height) && width == frame_width() &&
           height == frame_height() && written == offscreen_read_rgb();
}

// Reads the script; false, after one line naming the problem, when it gives nothing to render. A
// script that gives something but not all it says is named and rendered.
bool read_production_script() {
    ScriptStatus status = read_script_file(timeline, script_file_name);
    std::string problem = script_problem(script_file_name, status, entry_count);
    if (!problem.empty())
        fprintf(stderr, "sarvenith: %s: %s\n", script_file_name, problem.c_str());
    return entry_count > 0;
}

// Plays one frame at music time `ms`; false once the production has ended (that frame only
// presents what was there and is not part of the capture).
bool play_frame_at(uint32_t ms) {
    return engine_play_frame_at(ms);
}

// Steps through the frames a 60-frames-a-second showing draws before `ms`, without drawing them.
// False, with the music time of the frame that ended it in `*ended`, when the production ends
// first.
bool advance_to(uint32_t ms, uint32_t* ended) {
    return engine_advance_to(ms, ended);
}

void report_ended_before(uint32_t ended, uint32_t wanted) {
    fprintf(stderr, "sarvenith: the production ends at %u ms, before %u ms; nothing to capture\n",
            ended, wanted);
}

int writer_threads(const CaptureOptions& options) {
    return options.writer_threads > 0 ? options.writer_threads : capture_writer_default_threads();
}

int capture_frames(const CaptureOptions& options, FrameSink* sink) {
    uint32_t ended = 0;
    if (!advance_to(options.from, &ended)) {
        report_ended_before(ended, options.from);
        return 1;
    }
    uint32_t last = options.to >= 0 ? uint32_t(options.to) : production_end_estimate();
    Progress progress(options.quiet, capture_frame_count(options.from, last, options.fps));
    // Each frame is read back here, and encoded and written on the writer threads while the next
    // frames are drawn.
    FrameWriting writing;
    writing.encode = [sink](CaptureFrame& frame) { encode_frame(*sink, frame); };
    writing.write = [sink](CaptureFrame& frame) { return write_encoded_frame(sink, frame); };
    capture_writer_start(std::move(writing), writer_threads(options));
    uint64_t written = 0;
    for (uint64_t k = 0;; ++k) {
        uint64_t t = options.from + k * 1000 / options.fps;
        if (options.to >= 0 && t > uint64_t(options.to))
            break;
        if (t > UINT32_MAX || !play_frame_at(uint32_t(t))) {
            if (written == 0)
                report_ended_before(uint32_t(t), options.from);
            break;
        }
        if (!capture_writer_push(k, offscreen_read_gl_rgba))
            break;
        ++written;
        progress.frame_done();
    }
    if (!capture_writer_finish())
        return 1;
    progress.finish();
    return written > 0 ? 0 : 1;  // no frame is never a success
}

int capture_single(const CaptureOptions& options, FrameSink* sink) {
    uint32_t ended = options.single_time;
    if (!advance_to(options.single_time, &ended) || !play_frame_at(options.single_time)) {
        report_ended_before(ended, options.single_time);
        return 1;
    }
    if (!write_single_frame(sink))
        return 1;
    if (!single_frame_reads_back(sink->partial_file)) {
        output_error(options.single_file, "the frame written does not read back as drawn");
        return 1;
    }
    return 0;
}

// Outputs are looked at before anything is rendered.
bool prepare_outputs(const CaptureOptions& options, FrameSink* sink) {
    if (!options.frames_dir.empty())
        return prepare_frames_folder(options.frames_dir, options.force);
    sink->target =
        follow_links(options.single_file.empty() ? options.video_file : options.single_file);
    if (sink->target.empty() || !check_file_target(sink->target))
        return false;
    sink->partial_file = make_partial_file(sink->target);
    return !sink->partial_file.empty();
}

// The partial file of a single frame or a video takes the target's place only when the capture
// succeeded and the file reads back as what it should be; otherwise it goes, and the target is
// left as it was.
int finish_file_output(const CaptureOptions& options, const FrameSink& sink, int status) {
    if (sink.partial_file.empty())
        return status;
    const std::string& target = sink.target;
    if (status == 0 && !options.video_file.empty() && !video_is_whole(target, sink))
        status = 1;
    if (status == 0)
        return replace_target(sink.partial_file, target) ? 0 : 1;
    unlink(sink.partial_file.c_str());
    with_interrupts_held([](InterruptCleanup& cleanup) { cleanup.partial_file[0] = '\0'; });
    if (fs::exists(target))
        fprintf(stderr, "sarvenith: %s is left as it was\n", target.c_str());
    return status;
}

}  // namespace

int run_capture(const CaptureOptions& options) {
    if (options.fps == 0) {
        fprintf(stderr, "sarvenith: --fps must be at least 1\n");
        return 2;
    }
    if (!read_production_script())
        return 1;
    clean_up_on_interrupt();
    FrameSink sink;
    sink.single_file = options.single_file;
    sink.frames_dir = options.frames_dir;
    if (!prepare_outputs(options, &sink))
        return 1;
    set_frame_scale(options.scale);
    if (!offscreen_open()) {
        fprintf(stderr, "sarvenith: no offscreen GL context (Mesa's OSMesa)\n");
        return finish_file_output(options, sink, 1);
    }
    engine_load(capture_random_seed);
    if (!options.video_file.empty() && !start_encoder(options, &sink)) {
        remove_picture_file(&sink);
        offscreen_close();
        remove_music_file(&sink);
        return finish_file_output(options, sink, 1);
    }

    int status = options.single_file.empty() ? capture_frames(options, &sink)
                                             : capture_single(options, &sink);
    if (sink.encoder.pid >= 0) {
        int encoder_status = child_finish(&sink.encoder);
        with_interrupts_held([](InterruptCleanup& cleanup) { cleanup.encoder = -1; });
        if (encoder_status != 0) {
            fprintf(stderr, "sarvenith: ffmpeg failed writing %s (status %d)\n",
                    options.video_file.c_str(), encoder_status);
            status = 1;
        }
    }
    if (status == 0 && !sink.picture_file.empty())
        status = add_lossless_music(options, &sink);
    remove_picture_file(&sink);
    engine_reset();  // a later capture in the same process starts as a new process would
    offscreen_close();
    status = finish_file_output(options, sink, status);
    remove_music_file(&sink);
    return status;
}
