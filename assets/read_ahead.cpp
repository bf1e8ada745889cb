#include "assets/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "archive/walk.h"
#include "platform/background.h"
#include "platform/blocks.h"

namespace {

enum class ReadKind { picture, model, bytes, work };

// One announced read and, once made, its result.
struct Read {
    ReadKind kind = ReadKind::picture;
    std::string entry_name;
    PictureLayout layout{};
    PictureVoice voice = PictureVoice::said;
    PictureBytes bytes;             // a picture's or the entry's bytes, as extracted
    DecodedPicture picture;         // a picture, decoded
    ModelRead model;                // a model, walked and then finished
    void (*work)(void*) = nullptr;  // work: what runs, and on what
    void* user = nullptr;
    bool extracted = false;  // bytes: the extraction succeeded (kept apart from the bytes, which
                             // the load may have taken by the time a later read looks)
    bool skipped = false;    // bytes an earlier read of the entry extracted: nothing to take
    bool ready = false;      // the result is complete
    bool taken = false;      // handed over (or skipped)
};

// The threads at most: the extracting one and the workers. Forty-six pictures of the default
// production decode in about 100 ms on one core; past eight workers the extraction (one thread,
// about 40 ms) is the longer path anyway.
constexpr unsigned most_workers = 8;
// The workers give way to the GL thread and to the extracting one (which feeds them and the GL
// thread): nice 5 is a third of their share of a core.
constexpr int worker_background_steps = 5;

struct ReadAhead {
    std::mutex lock;
    std::condition_variable changed;  // a read became ready, work arrived, or the extraction ended
    std::deque<Read> reads;           // never grows once started, so references stay valid
    std::deque<size_t> work;          // reads extracted and waiting for a worker
    // Work the load handed over after the start, kept apart from the reads, which the extracting
    // thread walks without the lock; grows under the lock, at its end (references stay valid).
    std::deque<Read> handed;
    std::deque<Read*> handed_work;  // handed over and waiting for a worker, after `work`
    bool running = false;
    bool extracting = false;  // the extracting thread has extractions left to make
    bool stopping = false;    // the workers end once the work is done
    size_t next_take = 0;     // where a take starts looking
    bool allowed = true;
    ReadAheadMisses misses{0, 0};
    std::thread extractor;
    std::vector<std::thread> workers;
};

ReadAhead ahead;

// Cores this process may run on (its affinity, not the machine's count).
unsigned usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// The load's thread and the extracting one each keep a core; the rest decode.
unsigned worker_count() {
    unsigned cores = usable_cores();
    return std::clamp(cores > 2 ? cores - 2 : 1u, 1u, most_workers);
}

Read announced(ReadKind kind, const char* entry_name) {
    Read read;
    read.kind = kind;
    read.entry_name = entry_name;
    return read;
}

void announce(Read read) {
    if (ahead.running || !ahead.allowed)
        return;  // announcements come before the start; a late one is made by the load itself
    ahead.reads.push_back(std::move(read));
}

// Whether an earlier read of the same entry's bytes extracted them (the second reader keeps them).
bool extracted_before(const Read& read) {
    for (const Read& earlier : ahead.reads) {
        if (&earlier == &read)
            return false;
        if (earlier.kind == ReadKind::bytes && earlier.extracted &&
            archive_names_match(earlier.entry_name.c_str(), read.entry_name.c_str()))
            return true;
    }
    return false;
}

void mark_ready(Read& read) {
    std::lock_guard<std::mutex> hold(ahead.lock);
    read.ready = true;
    ahead.changed.notify_all();
}

void hand_to_workers(size_t index) {
    std::lock_guard<std::mutex> hold(ahead.lock);
    ahead.work.push_back(index);
    ahead.changed.notify_all();
}

// The extracting thread: every announced extraction in order, the extractor its own until the
// last. What needs no archive is left to the workers.
void extract_in_order() {
    for (size_t index = 0; index < ahead.reads.size(); ++index) {
        Read& read = ahead.reads[index];
        switch (read.kind) {
            case ReadKind::picture:
                read.bytes = extract_picture(read.entry_name.c_str(), read.voice);
                hand_to_workers(index);
                break;
            case ReadKind::model:
                read.model = extract_and_walk_model(read.entry_name.c_str());
                hand_to_workers(index);
                break;
            case ReadKind::work:
                hand_to_workers(index);
                break;
            case ReadKind::bytes:
                read.skipped = extracted_before(read);
                if (!read.skipped) {
                    read.bytes = extract_picture(read.entry_name.c_str(), PictureVoice::silent);
                    read.extracted = read.bytes.extracted;
                }
                mark_ready(read);
                break;
        }
    }
    std::lock_guard<std::mutex> hold(ahead.lock);
    ahead.extracting = false;
    ahead.changed.notify_all();
}

void finish(Read& read) {
    if (read.kind == ReadKind::picture) {
        PictureBytes bytes = read.bytes;
        read.bytes = PictureBytes{};  // decode_picture gives them back
        read.picture = decode_picture(std::move(bytes), read.layout);
    } else if (read.kind == ReadKind::model) {
        finish_model(&read.model);
    } else {
        read.work(read.user);
    }
}

// The next read for a worker: the announced ones first (the load waits for each in its turn),
// then what the load handed over. Null when there is none. Under the lock.
Read* next_for_worker() {
    if (!ahead.work.empty()) {
        Read* read = &ahead.reads[ahead.work.front()];
        ahead.work.pop_front();
        return read;
    }
    if (!ahead.handed_work.empty()) {
        Read* read = ahead.handed_work.front();
        ahead.handed_work.pop_front();
        return read;
    }
    return nullptr;
}

void work_until_stopped() {
    run_in_background(worker_background_steps);
    for (;;) {
        Read* read;
        {
            std::unique_lock<std::mutex> hold(ahead.lock);
            ahead.changed.wait(hold, [] {
                return !ahead.work.empty() || !ahead.handed_work.empty() || ahead.stopping;
            });
            read = next_for_worker();
            if (!read)
                return;
        }
        finish(*read);
        mark_ready(*read);
    }
}

bool same_read(const Read& read, ReadKind kind, const char* entry_name, PictureLayout layout,
               PictureVoice voice) {
    if (read.kind != kind || read.entry_name != entry_name || kind == ReadKind::work)
        return false;  // work is matched by read_ahead_take_work
    if (kind != ReadKind::picture)
        return true;
    return read.voice == voice && read.layout.width == layout.width &&
           read.layout.height == layout.height &&
           read.layout.bytes_per_pixel == layout.bytes_per_pixel;
}

// The announced read that matches, not yet taken, waited for; null when there is none. Skipped
// reads on the way are passed for good.
Read* take(ReadKind kind, const char* entry_name, PictureLayout layout, PictureVoice voice) {
    std::unique_lock<std::mutex> hold(ahead.lock);
    if (!ahead.running)
        return nullptr;
    for (size_t index = ahead.next_take; index < ahead.reads.size(); ++index) {
        Read& read = ahead.reads[index];
        if (read.taken || !same_read(read, kind, entry_name, layout, voice))
            continue;
        ahead.changed.wait(hold, [&] { return read.ready; });
        if (read.skipped) {
            read.taken = true;  // an earlier reader kept these bytes; the caller has them
            continue;
        }
        read.taken = true;
        while (ahead.next_take < ahead.reads.size() && ahead.reads[ahead.next_take].taken)
            ++ahead.next_take;
        return &read;
    }
    return nullptr;
}

void give_back(Read& read) {
    free(read.bytes.bytes);
    read.bytes = PictureBytes{};
    if (read.picture.pixels) {
        PictureLayout block = read.layout;
        if (block.width == 0)
            block = PictureLayout{read.picture.report.found.width, read.picture.report.found.height,
                                  read.layout.bytes_per_pixel};
        free_block(read.picture.pixels, size_t(block.width) * block.height * block.bytes_per_pixel);
        read.picture.pixels = nullptr;
    }
    release_model_read(&read.model);
}

}  // namespace

void read_ahead_picture(const char* entry_name, PictureLayout layout, PictureVoice voice) {
    Read read = announced(ReadKind::picture, entry_name);
    read.layout = layout;
    read.voice = voice;
    announce(std::move(read));
}

void read_ahead_model(const char* entry_name) {
    announce(announced(ReadKind::model, entry_name));
}

void read_ahead_bytes(const char* entry_name) {
    announce(announced(ReadKind::bytes, entry_name));
}

void read_ahead_start() {
    if (ahead.running || ahead.reads.empty())
        return;
    // An exit while the threads run (a window that cannot be made) would destroy joinable
    // threads, which ends the process through std::terminate: they are joined first.
    static bool ended_at_exit = false;
    if (!ended_at_exit)
        ended_at_exit = std::atexit(read_ahead_end) == 0;
    ahead.running = true;
    ahead.misses = ReadAheadMisses{0, 0};
    ahead.extracting = true;
    ahead.stopping = false;
    ahead.next_take = 0;
    ahead.extractor = std::thread(extract_in_order);
    for (unsigned k = 0, n = worker_count(); k < n; ++k)
        ahead.workers.emplace_back(work_until_stopped);
}

ReadAheadMisses read_ahead_misses() {
    return ahead.misses;
}

void read_ahead_allow(bool allowed) {
    ahead.allowed = allowed;
}

bool read_ahead_running() {
    return ahead.running;
}

bool read_ahead_take_picture(const char* entry_name, PictureLayout layout, PictureVoice voice,
                             DecodedPicture* picture) {
    Read* read = take(ReadKind::picture, entry_name, layout, voice);
    if (!read)
        return false;
    *picture = std::move(read->picture);
    read->picture = DecodedPicture{};
    return true;
}

bool read_ahead_take_model(const char* entry_name, ModelRead* model) {
    Read* read = take(ReadKind::model, entry_name, PictureLayout{}, PictureVoice::said);
    if (!read)
        return false;
    *model = std::move(read->model);
    read->model = ModelRead{};
    return true;
}

void read_ahead_work(void (*work)(void*), void* user) {
    Read read = announced(ReadKind::work, "");
    read.work = work;
    read.user = user;
    announce(std::move(read));
}

// The work read of `work(user)` not yet taken in `reads`, or null. Under the lock.
Read* untaken_work(std::deque<Read>& reads, void (*work)(void*), void* user) {
    for (Read& read : reads) {
        if (read.kind == ReadKind::work && !read.taken && read.work == work && read.user == user)
            return &read;
    }
    return nullptr;
}

bool read_ahead_take_work(void (*work)(void*), void* user) {
    std::unique_lock<std::mutex> hold(ahead.lock);
    if (!ahead.running)
        return false;
    Read* read = untaken_work(ahead.reads, work, user);
    if (!read)
        read = untaken_work(ahead.handed, work, user);
    if (!read)
        return false;
    ahead.changed.wait(hold, [&] { return read->ready; });
    read->taken = true;
    return true;
}

bool read_ahead_hand_over(void (*work)(void*), void* user) {
    std::lock_guard<std::mutex> hold(ahead.lock);
    if (!ahead.running || ahead.workers.empty())
        return false;
    Read read = announced(ReadKind::work, "");
    read.work = work;
    read.user = user;
    ahead.handed.push_back(std::move(read));
    ahead.handed_work.push_back(&ahead.handed.back());
    ahead.changed.notify_all();
    return true;
}

bool read_ahead_take_bytes(const char* entry_name, PictureBytes* bytes) {
    Read* read = take(ReadKind::bytes, entry_name, PictureLayout{}, PictureVoice::silent);
    if (!read)
        return false;
    *bytes = std::move(read->bytes);
    read->bytes = PictureBytes{};
    return true;
}

void read_ahead_wait_for_extractions() {
    std::unique_lock<std::mutex> hold(ahead.lock);
    ahead.changed.wait(hold, [] { return !ahead.extracting; });
}

// Set and called on the load's thread only.
static void (*extractor_handed_on)() = nullptr;

void read_ahead_hand_extractor_on(void (*wait_until_given_back)()) {
    extractor_handed_on = wait_until_given_back;
}

void read_ahead_wait_for_extractor() {
    if (ahead.running)
        ahead.misses.made_by_load++;
    read_ahead_wait_for_extractions();
    if (extractor_handed_on)
        extractor_handed_on();
}

void read_ahead_end() {
    if (ahead.extractor.joinable())
        ahead.extractor.join();
    {
        std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.stopping = true;
        ahead.changed.notify_all();
    }
    for (std::thread& worker : ahead.workers)
        worker.join();
    for (Read& read : ahead.reads) {
        if (ahead.running && !read.taken && !read.skipped)
            ahead.misses.never_taken++;
        give_back(read);
    }
    ahead.workers.clear();
    ahead.reads.clear();
    ahead.work.clear();
    ahead.handed.clear();
    ahead.handed_work.clear();
    ahead.running = false;
    ahead.extracting = false;
    ahead.stopping = false;
    ahead.next_take = 0;
}
