#include "app/capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/loading.h"
#include "archive/extract.h"
#include "effects/random.h"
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

constexpr uint32_t capture_random_seed = 20261215;

// Where the frames go: a folder of PNG files, one PNG file, or ffmpeg's standard input. A single
// frame and a video are written to a partial file beside their target first.
struct FrameSink {
    std::string frames_dir;
    std::string single_file;
    std::string partial_file;  // what is being written, renamed to the target once complete
    ChildProcess encoder;
    std::string music_file;  // the music handed to ffmpeg, removed at the end
    // A lossless video is encoded without sound into this hidden file first; the music joins it
    // once the number of frames, and so the exact length, is known.
    std::string picture_file;
    uint64_t frames_written = 0;
};

// ---- Output places: checked before anything is rendered, and nothing of the user's is lost.

// Every problem with an output place is one line naming the place.
void output_error(const std::string& place, const std::string& problem) {
    fprintf(stderr, "sarvenith: %s: %s\n", place.c_str(), problem.c_str());
}

bool is_frame_file_name(const std::string& name) {
    return name.size() > 10 && name.compare(0, 6, "frame_") == 0 &&
           name.compare(name.size() - 4, 4, ".png") == 0;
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
                                 " frame_*.png files; give --force to replace them");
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
std::string make_partial_file(const std::string& target) {
    fs::path path(target);
    std::string extension = path.extension().string();
    std::string pattern =
        (path.parent_path() / ("." + path.stem().string() + ".partial-XXXXXX" + extension))
            .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), int(extension.size()));
    if (fd < 0) {
        output_error(target, std::string("cannot make a file beside it: ") + strerror(errno));
        return "";
    }
    // mkstemps makes the file private; once in the target's place it gets a new file's usual mode.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return name.data();
}

// Puts the complete partial file in the target's place.
bool replace_target(const std::string& partial, const std::string& target) {
    if (rename(partial.c_str(), target.c_str()) == 0)
        return true;
    output_error(target, std::string("cannot put the new file in place: ") + strerror(errno));
    unlink(partial.c_str());
    return false;
}

// What ffmpeg wrote starts as a container of the kind its name asks for: an ISO box ("ftyp" after
// the first box's size) for MP4, M4V and QuickTime, the EBML signature for Matroska.
bool looks_like_video(const std::string& path) {
    unsigned char head[8] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head), sizeof head))
        return false;
    if (head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3)
        return true;
    return memcmp(head + 4, "ftyp", 4) == 0 || memcmp(head + 4, "moov", 4) == 0 ||
           memcmp(head + 4, "wide", 4) == 0 || memcmp(head + 4, "mdat", 4) == 0;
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

    void finish() {
        if (!quiet_)
            report(std::chrono::steady_clock::now(), '\n');
    }

private:
    void report(std::chrono::steady_clock::time_point now, char end) {
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = seconds > 0 ? done_ / seconds : 0;
        uint64_t left = total_ > done_ ? total_ - done_ : 0;
        double eta = rate > 0 ? left / rate : 0;
        fprintf(stderr, "capture: %llu/%llu frames, %.1f frames/s, %.0f s left   %c",
                (unsigned long long)done_, (unsigned long long)total_, rate, eta, end);
        fflush(stderr);
    }

    bool quiet_;
    uint64_t total_;
    uint64_t done_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_report_ = start_;
};

// The script's music, extracted into a private temporary file for ffmpeg to decode. Empty when
// the production has no music it can hand over: the video then has no sound.
std::string write_music_for_encoder() {
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    if (music_name[0] == '\0' || !archive_extract(&bytes, &size, music_name, "data.dat", "")) {
        return "";
    }
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/sarvenith-music-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());  // a new file only we can read
    bool written = fd >= 0 && write(fd, bytes, size) == ssize_t(size);
    if (fd >= 0)
        close(fd);
    free(bytes);
    if (!written) {
        if (fd >= 0)
            unlink(name.data());
        return "";
    }
    return name.data();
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
    sink->music_file = write_music_for_encoder();
    char rate[16], size[32];
    snprintf(rate, sizeof rate, "%u", options.fps);
    snprintf(size, sizeof size, "%dx%d", frame_width(), frame_height());
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f",     "rawvideo",     "-pix_fmt",  "rgb24", "-s",
                                     size,     "-framerate",   rate,        "-i",    "pipe:0"};
    if (options.lossless) {
        sink->picture_file = make_partial_file(options.video_file);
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
        if (!sink->music_file.empty())
            args.insert(args.end(), {"-map", "1:a", "-c:a", "aac"});
        // The file name comes last and is absolute (the command line makes it so), so it can
        // never be taken for an option. ffmpeg writes the partial file (-y: it exists, made empty
        // by us).
        args.insert(args.end(),
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-shortest", sink->partial_file});
    }
    if (!spawn_with_pipe(ffmpeg, args, &sink->encoder)) {
        fprintf(stderr, "sarvenith: cannot start %s\n", ffmpeg.c_str());
        return false;
    }
    return true;
}

// The lossless video's pictures joined by the music as FLAC, cut to the pictures' length to the
// sample (music that ends sooner is followed by silence), into the partial file.
int add_lossless_music(const CaptureOptions& options, FrameSink* sink) {
    if (sink->music_file.empty())
        return rename(sink->picture_file.c_str(), sink->partial_file.c_str()) == 0 ? 0 : 1;
    char length[32];
    snprintf(length, sizeof length, "%.6f", double(sink->frames_written) / options.fps);
    std::vector<std::string> args = {"ffmpeg",   "-hide_banner", "-loglevel", "error",
                                     "-nostdin", "-y",           "-i",        sink->picture_file};
    add_music_input(&args, sink->music_file, options.from);
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-c:v", "copy", "-af", "apad", "-c:a",
                             "flac", "-t", length, sink->partial_file});
    ChildProcess muxer;
    std::string ffmpeg = find_program("ffmpeg");
    if (ffmpeg.empty() || !spawn_with_pipe(ffmpeg, args, &muxer)) {
        fprintf(stderr, "sarvenith: cannot start ffmpeg to add the music\n");
        return 1;
    }
    int status = child_finish(&muxer);
    if (status != 0)
        fprintf(stderr, "sarvenith: ffmpeg failed adding the music (status %d)\n", status);
    return status == 0 ? 0 : 1;
}

bool write_frame(FrameSink* sink, uint64_t index) {
    std::vector<uint8_t> rgb = offscreen_read_rgb();
    if (sink->encoder.pid >= 0) {
        if (child_write(&sink->encoder, rgb.data(), rgb.size())) {
            ++sink->frames_written;
            return true;
        }
        fprintf(stderr, "sarvenith: ffmpeg stopped taking frames\n");
        return false;
    }
    std::string path = sink->partial_file;
    if (path.empty()) {
        char name[32];
        snprintf(name, sizeof name, "/frame_%06llu.png", (unsigned long long)index);
        path = sink->frames_dir + name;
    }
    if (png_write_rgb(path, rgb.data(), frame_width(), frame_height()))
        return true;
    fprintf(stderr, "sarvenith: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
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

// Everything else a real-time start does before the first playback frame, without a window: the
// loading picture and the load pass; the music clock is the virtual one.
void prepare_production() {
    music_use_virtual_clock(true);
    music_set_virtual_time(0);
    effect_random_seed(capture_random_seed);
    load_loading_picture();
    load_pass(timeline);
    current_entry = &timeline[0];
    playback_started = true;
}

// Plays one frame at music time `ms`; false once the production has ended (that frame only
// presents what was there and is not part of the capture).
bool play_frame_at(uint32_t ms) {
    music_set_virtual_time(ms);
    play_frame();
    return !quit_requested;
}

// Runs the frames a 60-frames-a-second showing draws before `ms`, drawing but keeping none.
// False, with the music time of the frame that ended it in `*ended`, when the production ends
// first.
bool advance_to(uint32_t ms, uint32_t* ended) {
    for (uint64_t k = 0;; ++k) {
        uint32_t t = capture_frame_time(0, capture_default_fps, k);
        if (t >= ms)
            return true;
        if (!play_frame_at(t)) {
            *ended = t;
            return false;
        }
    }
}

void report_ended_before(uint32_t ended, uint32_t wanted) {
    fprintf(stderr, "sarvenith: the production ends at %u ms, before %u ms; nothing to capture\n",
            ended, wanted);
}

int capture_frames(const CaptureOptions& options, FrameSink* sink) {
    uint32_t ended = 0;
    if (!advance_to(options.from, &ended)) {
        report_ended_before(ended, options.from);
        return 1;
    }
    uint32_t last = options.to >= 0 ? uint32_t(options.to) : production_end_estimate();
    uint64_t total =
        last >= options.from ? uint64_t(last - options.from) * options.fps / 1000 + 1 : 0;
    Progress progress(options.quiet, total);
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
        if (!write_frame(sink, k))
            return 1;
        ++written;
        progress.frame_done();
    }
    progress.finish();
    return written > 0 ? 0 : 1;  // no frame is never a success
}

int capture_single(const CaptureOptions& options, FrameSink* sink) {
    uint32_t ended = options.single_time;
    if (!advance_to(options.single_time, &ended) || !play_frame_at(options.single_time)) {
        report_ended_before(ended, options.single_time);
        return 1;
    }
    if (!write_frame(sink, 0))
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
    const std::string& target =
        options.single_file.empty() ? options.video_file : options.single_file;
    if (!check_file_target(target))
        return false;
    sink->partial_file = make_partial_file(target);
    return !sink->partial_file.empty();
}

// The partial file of a single frame or a video takes the target's place only when the capture
// succeeded and the file reads back as what it should be; otherwise it goes, and the target is
// left as it was.
int finish_file_output(const CaptureOptions& options, const FrameSink& sink, int status) {
    if (sink.partial_file.empty())
        return status;
    const std::string& target =
        options.single_file.empty() ? options.video_file : options.single_file;
    if (status == 0 && !options.video_file.empty() && !looks_like_video(sink.partial_file)) {
        output_error(target, "ffmpeg reported success but wrote no video");
        status = 1;
    }
    if (status == 0)
        return replace_target(sink.partial_file, target) ? 0 : 1;
    unlink(sink.partial_file.c_str());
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
    prepare_production();
    if (!options.video_file.empty() && !start_encoder(options, &sink)) {
        if (!sink.picture_file.empty())
            unlink(sink.picture_file.c_str());
        offscreen_close();
        return finish_file_output(options, sink, 1);
    }

    int status = options.single_file.empty() ? capture_frames(options, &sink)
                                             : capture_single(options, &sink);
    if (sink.encoder.pid >= 0) {
        int encoder_status = child_finish(&sink.encoder);
        if (encoder_status != 0) {
            fprintf(stderr, "sarvenith: ffmpeg failed writing %s (status %d)\n",
                    options.video_file.c_str(), encoder_status);
            status = 1;
        }
    }
    if (status == 0 && !sink.picture_file.empty())
        status = add_lossless_music(options, &sink);
    if (!sink.picture_file.empty())
        unlink(sink.picture_file.c_str());
    if (!sink.music_file.empty())
        unlink(sink.music_file.c_str());
    offscreen_close();
    return finish_file_output(options, sink, status);
}
