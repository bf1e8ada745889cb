#include "app/capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

constexpr uint32_t capture_random_seed = 20261215;

// Where the frames go: a folder of PNG files, one PNG file, or ffmpeg's standard input.
struct FrameSink {
    std::string frames_dir;
    std::string single_file;
    ChildProcess encoder;
    std::string music_file;  // the music handed to ffmpeg, removed at the end
};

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

bool make_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    return false;
}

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

bool start_encoder(const CaptureOptions& options, FrameSink* sink) {
    std::string ffmpeg = find_program("ffmpeg");
    if (ffmpeg.empty()) {
        fprintf(stderr,
                "sarvenith: --video needs ffmpeg, which is not installed (apt-get install "
                "ffmpeg); --capture DIR writes PNG frames without it\n");
        return false;
    }
    sink->music_file = write_music_for_encoder();
    char rate[16], offset[32];
    snprintf(rate, sizeof rate, "%u", options.fps);
    snprintf(offset, sizeof offset, "%.3f", options.from / 1000.0);
    std::vector<std::string> args = {"ffmpeg",  "-hide_banner", "-loglevel", "error", "-y",
                                     "-f",      "rawvideo",     "-pix_fmt",  "rgb24", "-s",
                                     "640x480", "-framerate",   rate,        "-i",    "pipe:0"};
    if (!sink->music_file.empty()) {
        // The music from the first captured frame's music time on, so sound and picture agree.
        args.insert(args.end(), {"-ss", offset, "-i", sink->music_file});
    }
    args.insert(args.end(), {"-map", "0:v"});
    if (!sink->music_file.empty())
        args.insert(args.end(), {"-map", "1:a", "-c:a", "aac"});
    // The file name comes last and is absolute (the command line makes it so), so it can never
    // be taken for an option.
    args.insert(args.end(),
                {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-shortest", options.video_file});
    if (!spawn_with_pipe(ffmpeg, args, &sink->encoder)) {
        fprintf(stderr, "sarvenith: cannot start %s\n", ffmpeg.c_str());
        return false;
    }
    return true;
}

bool write_frame(FrameSink* sink, uint64_t index) {
    std::vector<uint8_t> rgb = offscreen_read_rgb();
    if (sink->encoder.pid >= 0) {
        if (child_write(&sink->encoder, rgb.data(), rgb.size()))
            return true;
        fprintf(stderr, "sarvenith: ffmpeg stopped taking frames\n");
        return false;
    }
    std::string path = sink->single_file;
    if (path.empty()) {
        char name[32];
        snprintf(name, sizeof name, "/frame_%06llu.png", (unsigned long long)index);
        path = sink->frames_dir + name;
    }
    if (png_write_rgb(path, rgb.data(), offscreen_width, offscreen_height))
        return true;
    fprintf(stderr, "sarvenith: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

// Everything a real-time start does before the first playback frame, without a window: the
// loading picture, the script, the load pass; the music clock is the virtual one.
void prepare_production() {
    music_use_virtual_clock(true);
    music_set_virtual_time(0);
    effect_random_seed(capture_random_seed);
    load_loading_picture();
    read_script(timeline, "conf.dat");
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
bool advance_to(uint32_t ms) {
    for (uint64_t k = 0;; ++k) {
        uint32_t t = capture_frame_time(0, capture_default_fps, k);
        if (t >= ms)
            return true;
        if (!play_frame_at(t))
            return false;
    }
}

int capture_frames(const CaptureOptions& options, FrameSink* sink) {
    if (!advance_to(options.from))
        return 0;  // the production ends before the first frame
    uint32_t last = options.to >= 0 ? uint32_t(options.to) : production_end_estimate();
    uint64_t total =
        last >= options.from ? uint64_t(last - options.from) * options.fps / 1000 + 1 : 0;
    Progress progress(options.quiet, total);
    int status = 0;
    for (uint64_t k = 0;; ++k) {
        uint64_t t = options.from + k * 1000 / options.fps;
        if (options.to >= 0 && t > uint64_t(options.to))
            break;
        if (t > UINT32_MAX || !play_frame_at(uint32_t(t)))
            break;
        if (!write_frame(sink, k)) {
            status = 1;
            break;
        }
        progress.frame_done();
    }
    progress.finish();
    return status;
}

int capture_single(const CaptureOptions& options, FrameSink* sink) {
    if (!advance_to(options.single_time) || !play_frame_at(options.single_time)) {
        fprintf(stderr, "sarvenith: the production has ended before %u ms\n", options.single_time);
        return 1;
    }
    return write_frame(sink, 0) ? 0 : 1;
}

}  // namespace

int run_capture(const CaptureOptions& options) {
    if (options.fps == 0) {
        fprintf(stderr, "sarvenith: --fps must be at least 1\n");
        return 2;
    }
    FrameSink sink;
    sink.single_file = options.single_file;
    sink.frames_dir = options.frames_dir;
    if (!sink.frames_dir.empty() && !make_directory(sink.frames_dir)) {
        fprintf(stderr, "sarvenith: cannot make the folder %s\n", sink.frames_dir.c_str());
        return 1;
    }
    if (!offscreen_open()) {
        fprintf(stderr, "sarvenith: no offscreen GL context (Mesa's OSMesa)\n");
        return 1;
    }
    prepare_production();
    if (!options.video_file.empty() && !start_encoder(options, &sink))
        return 1;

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
    if (!sink.music_file.empty())
        unlink(sink.music_file.c_str());
    offscreen_close();
    return status;
}
