// The capture's frame writer: the frames read back from the offscreen context are written (PNG
// files encoded, or the encoder's pipe fed) by a thread of its own while the next frames are
// drawn, so that drawing and writing keep both cores busy. Frames are written in the order they
// are handed over, through a queue of a few frames; a failed write stops the writing and every
// frame after it is dropped, so that what was written is whole and in order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Writes one frame; false, after one line saying why, when it could not (nothing of the frame is
// left behind then).
using FrameWrite = std::function<bool(const std::vector<uint8_t>& rgb, uint64_t index)>;

// Starts the writer thread, which runs `write` for each frame handed over. SIGINT and SIGTERM are
// blocked on it: the interruption cleanup runs on the thread that holds them back around its
// changes.
void capture_writer_start(FrameWrite write);

// Hands frame `index` over, waiting while the queue is full. False once a write has failed: the
// frame is dropped and the capture should stop.
bool capture_writer_push(std::vector<uint8_t> rgb, uint64_t index);

// Waits for every frame handed over to be written (or for a write to fail), ends the thread and
// returns true when every frame was written.
bool capture_writer_finish();
