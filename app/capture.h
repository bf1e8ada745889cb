// The offscreen capture: renders the production with no display and no audio device, frame by
// frame against a virtual music clock, to PNG files or through ffmpeg to a video file.
#pragma once

#include <cstdint>
#include <string>

#include "app/engine.h"

struct CaptureOptions {
    std::string frames_dir;   // --capture OUTDIR: frame_NNNNNN.png files
    std::string video_file;   // --video FILE: frames (and the music) through ffmpeg
    std::string single_file;  // --frame MS OUT.png: one frame
    uint32_t single_time = 0;
    uint32_t fps = 60;
    int scale = 1;           // frames of 640 x 480 times this (1 to 4)
    bool lossless = false;   // --video FILE.mkv: FFV1 and FLAC instead of H.264 and AAC
    uint32_t from = 0;       // music milliseconds of frame 0
    int64_t to = -1;         // last music millisecond to capture; -1: the end of the production
    bool quiet = false;      // no progress lines
    bool force = false;      // --capture into a folder that holds frames: remove them first
    int writer_threads = 0;  // threads encoding and writing the frames; 0: half the cores
};

// The containers --video writes (H.264 with AAC), by file name extension, lower case. A lossless
// video (FFV1 with FLAC) is always Matroska.
inline constexpr const char* video_extensions[] = {".mp4", ".m4v", ".mov", ".mkv"};
inline constexpr const char* lossless_video_extension = ".mkv";

// The highest frame rate any mode takes.
constexpr uint32_t max_capture_fps = 240;

// True when `path` ends in one of video_extensions (with `lossless`: in .mkv), in any letter case.
bool is_video_file_name(const std::string& path, bool lossless = false);

// The effects' random seed of every capture, so the same capture twice gives the same frames.
constexpr uint32_t capture_random_seed = 20261215;

// How many frames a capture from `from` to `last` (both music times, included) at `fps` writes:
// the frames k with capture_frame_time(from, fps, k) <= last.
inline uint64_t capture_frame_count(uint32_t from, uint32_t last, uint32_t fps) {
    if (last < from)
        return 0;
    return ((uint64_t(last - from) + 1) * fps - 1) / 1000 + 1;
}

// Runs the capture of the production in the working directory; returns the exit status: 0 when
// at least one frame was written (and, for a video, ffmpeg made the file), 1 otherwise. Output
// the user had is kept: a folder holding frames is refused without `force`, and a video or a
// single frame is written beside its target and takes its place only once complete.
int run_capture(const CaptureOptions& options);
