#include "app/capture_writer.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Frames drawn ahead of the writer at most: enough to smooth out a slow frame on either side,
// few enough to hold little memory (a frame of 2560 x 1920 is 14.7 MB).
constexpr size_t queue_capacity = 3;

struct QueuedFrame {
    std::vector<uint8_t> rgb;
    uint64_t index = 0;
};

struct CaptureWriter {
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;  // a frame queued or taken, a failure, or the end asked for
    std::deque<QueuedFrame> queue;
    FrameWrite write;
    bool failed = false;
    bool ending = false;  // no more frames come: the thread ends once the queue is empty
};
CaptureWriter writer;

void block_interrupts_on_this_thread() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void write_queued_frames() {
    block_interrupts_on_this_thread();
    for (;;) {
        QueuedFrame frame;
        {
            std::unique_lock<std::mutex> hold(writer.lock);
            writer.changed.wait(hold, [] { return !writer.queue.empty() || writer.ending; });
            if (writer.queue.empty())
                return;
            frame = std::move(writer.queue.front());
        }
        bool written = writer.write(frame.rgb, frame.index);
        std::lock_guard<std::mutex> hold(writer.lock);
        writer.queue.pop_front();
        if (!written) {
            writer.failed = true;
            writer.queue.clear();
            writer.changed.notify_all();
            return;
        }
        writer.changed.notify_all();
    }
}

}  // namespace

void capture_writer_start(FrameWrite write) {
    writer.write = std::move(write);
    writer.failed = false;
    writer.ending = false;
    writer.thread = std::thread(write_queued_frames);
}

bool capture_writer_push(std::vector<uint8_t> rgb, uint64_t index) {
    std::unique_lock<std::mutex> hold(writer.lock);
    writer.changed.wait(hold, [] { return writer.failed || writer.queue.size() < queue_capacity; });
    if (writer.failed)
        return false;
    writer.queue.push_back({std::move(rgb), index});
    writer.changed.notify_all();
    return true;
}

bool capture_writer_finish() {
    {
        std::lock_guard<std::mutex> hold(writer.lock);
        writer.ending = true;
        writer.changed.notify_all();
    }
    if (writer.thread.joinable())
        writer.thread.join();
    bool all_written = !writer.failed;
    writer.queue.clear();
    writer.write = nullptr;
    writer.failed = writer.ending = false;
    return all_written;
}
