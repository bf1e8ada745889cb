// The capture's frame writers: the frames read back from the offscreen context are encoded (PNG
// files, or RGB rows for the encoder's pipe) by a few threads at once while the next frames are
// drawn, and written (the files put down, or the pipe fed) one at a time in the order they were
// handed over. A failed write stops the writing and every frame after it is dropped, so that what
// was written is whole and in order. The frames in flight are a fixed set of blocks lent to the
// drawing thread and given back once written: a few per writer thread, never more.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// A frame on its way from the drawing thread to its file or pipe.
struct CaptureFrame {
    std::vector<uint8_t> pixels;  // as the drawing thread read it back
    std::vector<uint8_t> bytes;   // what the encoding made of the pixels, for the write
    uint64_t index = 0;           // the frame's number
    bool encoded = false;         // false: the encoding failed, `error` (an errno) says why
    int error = 0;
};

struct FrameWriting {
    // Makes a frame's bytes from its pixels, setting `encoded` and `error`; runs on any writer
    // thread, for several frames at once.
    std::function<void(CaptureFrame&)> encode;
    // Writes a frame's bytes; runs for one frame at a time, in the order the frames were handed
    // over. False, after one line saying why, when it could not (nothing of the frame is left).
    std::function<bool(CaptureFrame&)> write;
};

// The writer threads a capture uses when it is not told: half the cores the process may run on.
int capture_writer_default_threads();

// Starts `threads` writer threads (at least one). SIGINT and SIGTERM are blocked on them: the
// interruption cleanup runs on the thread that holds them back around its changes.
void capture_writer_start(FrameWriting writing, int threads);

// Hands frame `index` over: waits while every frame block is in flight, has `fill` put the pixels
// into a free block's `pixels` (on the calling thread), and queues it. False once a write has
// failed: nothing is queued and the capture should stop.
bool capture_writer_push(uint64_t index, const std::function<void(std::vector<uint8_t>&)>& fill);

// Waits for every frame handed over to be written (or for a write to fail), ends the threads and
// gives the blocks back; true when every frame was written.
bool capture_writer_finish();
