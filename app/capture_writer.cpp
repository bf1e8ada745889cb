#include "app/capture_writer.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/background.h"

namespace {

// Frames waiting for a writer thread, beyond the one each thread has in hand: enough to smooth
// out a slow frame on either side, few enough to hold little memory (a frame of 2560 x 1920 is
// 19.7 MB as read back, and its PNG file at most as much again).
constexpr int frames_waiting = 3;

// A frame block and its place in the order of handing over (the order it is written in).
struct FrameSlot {
    CaptureFrame frame;
    uint64_t order = 0;
};

struct CaptureWriter {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable work_changed;  // a frame queued, a failure, or the end asked for
    std::condition_variable slot_freed;    // a frame written or dropped, or a failure
    std::vector<std::unique_ptr<FrameSlot>> slots;  // every block, in flight or free
    std::vector<FrameSlot*> free_slots;
    std::deque<FrameSlot*> queued;  // handed over, not yet taken by a writer thread
    // Encoded frames waiting for their turn to be written, at order % slots.size(): the frames
    // in flight are at most the slots, so their orders lie in [next_write, next_write + slots)
    // and never share a place.
    std::vector<FrameSlot*> encoded;
    uint64_t handed_over = 0;  // frames pushed: the order of the next one
    uint64_t next_write = 0;   // the order of the frame whose turn it is
    bool writing = false;      // a thread is writing frames: the others leave theirs to it
    bool failed = false;
    bool ending = false;  // no more frames come: the threads end once the queue is empty
    FrameWriting work;
};
CaptureWriter writer;

void block_interrupts_on_this_thread() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

// Writer threads give way to the drawing (the capture's thread and Mesa's) when both could run:
// a drawing thread kept waiting holds up the whole frame and every writer after it, while an
// encoding put off only waits in the queue. Nice 10 below the drawing gives a writer about a tenth
// of a core it shares with a drawing thread (weights 110 to 1024), yet not so little that other
// programs' work starves the writing (SCHED_IDLE, or nice 19, measured slower on a busy machine).
void yield_to_the_drawing() {
    constexpr int writer_niceness = 10;
    run_in_background(writer_niceness);
}

void give_back(FrameSlot* slot) {
    writer.free_slots.push_back(slot);
    writer.slot_freed.notify_one();
}

// After a failed write: every frame not yet written goes back unwritten. The lock is held.
void drop_unwritten_frames() {
    writer.failed = true;
    for (FrameSlot* slot : writer.queued)
        give_back(slot);
    writer.queued.clear();
    for (FrameSlot*& slot : writer.encoded) {
        if (slot)
            give_back(slot);
        slot = nullptr;
    }
    writer.work_changed.notify_all();
    writer.slot_freed.notify_all();
}

// Writes the encoded frames whose turn has come, one after the other, until the next in order is
// not encoded yet. The lock is held on entry and exit, and let go around each write.
void write_frames_in_turn(std::unique_lock<std::mutex>& hold) {
    writer.writing = true;
    for (;;) {
        FrameSlot*& place = writer.encoded[writer.next_write % writer.slots.size()];
        if (writer.failed || !place)
            break;
        FrameSlot* slot = std::exchange(place, nullptr);
        hold.unlock();
        bool written = writer.work.write(slot->frame);
        hold.lock();
        ++writer.next_write;
        give_back(slot);
        if (!written)
            drop_unwritten_frames();
    }
    writer.writing = false;
}

void encode_and_write_frames() {
    pthread_setname_np(pthread_self(), "frame writer");  // as top and perf show the thread
    block_interrupts_on_this_thread();
    yield_to_the_drawing();
    std::unique_lock<std::mutex> hold(writer.lock);
    for (;;) {
        writer.work_changed.wait(hold, [] { return !writer.queued.empty() || writer.ending; });
        if (writer.queued.empty())
            return;
        FrameSlot* slot = writer.queued.front();
        writer.queued.pop_front();
        hold.unlock();
        writer.work.encode(slot->frame);
        hold.lock();
        if (writer.failed) {
            give_back(slot);
            continue;
        }
        writer.encoded[slot->order % writer.slots.size()] = slot;
        if (!writer.writing)
            write_frames_in_turn(hold);
    }
}

}  // namespace

// Half the cores the process may run on (taskset counts): the other half is the drawing's, Mesa
// drawing on a thread per core. A frame costs a writer about 11 ms of a core at 640 x 480, so at
// 200 frames a second the writing needs 2.2 cores: half of 6 cores or more keeps up.
int capture_writer_default_threads() {
    cpu_set_t usable;
    int cores = sched_getaffinity(0, sizeof usable, &usable) == 0
                    ? CPU_COUNT(&usable)
                    : int(std::thread::hardware_concurrency());
    return std::max(1, (cores + 1) / 2);
}

void capture_writer_start(FrameWriting work, int threads) {
    threads = std::max(1, threads);
    writer.work = std::move(work);
    writer.failed = writer.ending = writer.writing = false;
    writer.handed_over = writer.next_write = 0;
    size_t slot_count = size_t(threads + frames_waiting);
    for (size_t i = 0; i < slot_count; ++i) {
        writer.slots.push_back(std::make_unique<FrameSlot>());
        writer.free_slots.push_back(writer.slots.back().get());
    }
    writer.encoded.assign(slot_count, nullptr);
    for (int i = 0; i < threads; ++i)
        writer.threads.emplace_back(encode_and_write_frames);
}

bool capture_writer_push(uint64_t index, const std::function<void(std::vector<uint8_t>&)>& fill) {
    std::unique_lock<std::mutex> hold(writer.lock);
    writer.slot_freed.wait(hold, [] { return writer.failed || !writer.free_slots.empty(); });
    if (writer.failed)
        return false;
    FrameSlot* slot = writer.free_slots.back();
    writer.free_slots.pop_back();
    hold.unlock();
    fill(slot->frame.pixels);
    hold.lock();
    if (writer.failed) {
        give_back(slot);
        return false;
    }
    slot->frame.index = index;
    slot->order = writer.handed_over++;
    writer.queued.push_back(slot);
    writer.work_changed.notify_one();
    return true;
}

bool capture_writer_finish() {
    {
        std::lock_guard<std::mutex> hold(writer.lock);
        writer.ending = true;
        writer.work_changed.notify_all();
    }
    for (std::thread& thread : writer.threads)
        thread.join();
    bool all_written = !writer.failed && writer.next_write == writer.handed_over;
    writer.threads.clear();
    writer.free_slots.clear();
    writer.queued.clear();
    writer.encoded.clear();
    writer.slots.clear();
    writer.work = {};
    writer.failed = writer.ending = false;
    return all_written;
}
