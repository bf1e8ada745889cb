// The capture's writer threads: frames encoded on several threads at once are written whole, one
// at a time and in the order handed over; the drawing side waits while every frame block is in
// flight; a failed write or encoding stops the writing there (no frame after it is written) and
// is reported by the next hand-over and by the finish.
#include "app/capture_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t no_failure = UINT64_MAX;

struct WriterCase {
    const char* name;
    int threads;
    uint64_t frames;            // handed over, unless a hand-over is refused first
    uint64_t fail_at;           // the frame whose write fails
    uint64_t fail_encoding_at;  // the frame whose encoding fails
};

std::vector<uint8_t> frame_bytes(uint64_t index) {
    return std::vector<uint8_t>(4096 + index, uint8_t(index * 37));
}

// Raises `most` to `now` when it is higher.
void note_most(int now, std::atomic<int>& most) {
    int before = most.load();
    while (now > before && !most.compare_exchange_weak(before, now)) {
    }
}

// What the writing saw: every write attempted (in the order attempted), the frames that arrived
// intact, and the most encodings and writes under way at once.
struct Record {
    std::mutex lock;  // the writes are one at a time; the lock only makes that checkable
    std::vector<uint64_t> attempted;
    std::vector<uint64_t> intact;
    std::atomic<int> encoding{0}, most_encoding{0};
    std::atomic<int> writing{0}, most_writing{0};
};

// Encoding copies the pixels; every third frame takes longer than the two after it, so later
// frames are often encoded first and must wait for their turn.
FrameWriting recording_writing(Record& record, const WriterCase& test) {
    FrameWriting writing;
    writing.encode = [&record, test](CaptureFrame& frame) {
        note_most(++record.encoding, record.most_encoding);
        std::this_thread::sleep_for(std::chrono::microseconds(frame.index % 3 == 0 ? 1500 : 100));
        frame.bytes = frame.pixels;
        frame.encoded = frame.index != test.fail_encoding_at;
        --record.encoding;
    };
    writing.write = [&record, test](CaptureFrame& frame) {
        note_most(++record.writing, record.most_writing);
        {
            std::lock_guard<std::mutex> hold(record.lock);
            record.attempted.push_back(frame.index);
            if (frame.encoded && frame.bytes == frame_bytes(frame.index))
                record.intact.push_back(frame.index);
        }
        --record.writing;
        return frame.encoded && frame.index != test.fail_at;
    };
    return writing;
}

class CaptureWriterRuns : public ::testing::TestWithParam<WriterCase> {};

TEST_P(CaptureWriterRuns, WritesInOrderAndStopsAtTheFailure) {
    const WriterCase& test = GetParam();
    Record record;
    capture_writer_start(recording_writing(record, test), test.threads);
    uint64_t handed = 0;
    while (handed < test.frames &&
           capture_writer_push(
               handed, [handed](std::vector<uint8_t>& pixels) { pixels = frame_bytes(handed); }))
        ++handed;
    bool all_written = capture_writer_finish();

    uint64_t first_failure = std::min(test.fail_at, test.fail_encoding_at);
    bool fails = first_failure < test.frames;
    EXPECT_EQ(all_written, !fails);
    uint64_t last = fails ? first_failure + 1 : test.frames;
    std::vector<uint64_t> expected;
    for (uint64_t index = 0; index < last; ++index)
        expected.push_back(index);
    EXPECT_EQ(record.attempted, expected);
    if (fails && first_failure == test.fail_encoding_at)
        expected.pop_back();  // a frame that failed to encode arrives at its write as a failure
    EXPECT_EQ(record.intact, expected);
    if (fails)
        EXPECT_LT(handed, test.frames) << "a hand-over after the failure is refused";
    else
        EXPECT_EQ(handed, test.frames);
    EXPECT_EQ(record.most_writing.load(), test.frames ? 1 : 0);
    EXPECT_LE(record.most_encoding.load(), test.threads);
}

const WriterCase writer_cases[] = {
    {"EveryFrame", 1, 20, no_failure, no_failure},
    {"EveryFrameOnFourThreads", 4, 120, no_failure, no_failure},
    {"MoreThreadsThanFrames", 8, 3, no_failure, no_failure},
    {"FirstFrameFails", 4, 20, 0, no_failure},
    {"MiddleFrameFails", 1, 20, 7, no_failure},
    {"MiddleFrameFailsOnFourThreads", 4, 120, 61, no_failure},
    {"EncodingFails", 4, 120, no_failure, 45},
    {"NothingHandedOver", 3, 0, no_failure, no_failure},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaptureWriterRuns, ::testing::ValuesIn(writer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The frames held at once are the threads' and the few waiting, however many are handed over.
TEST(CaptureWriter, FramesInFlightStayBounded) {
    constexpr int threads = 2, waiting = 3;
    std::atomic<int> in_flight{0}, most_in_flight{0};
    FrameWriting writing;
    writing.encode = [](CaptureFrame& frame) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        frame.encoded = true;
    };
    writing.write = [&in_flight](CaptureFrame&) {
        --in_flight;
        return true;
    };
    capture_writer_start(writing, threads);
    for (uint64_t k = 0; k < 100; ++k) {
        ASSERT_TRUE(capture_writer_push(
            k, [&](std::vector<uint8_t>&) { note_most(++in_flight, most_in_flight); }));
    }
    EXPECT_TRUE(capture_writer_finish());
    EXPECT_EQ(in_flight.load(), 0);
    EXPECT_EQ(most_in_flight.load(), threads + waiting);
}

}  // namespace
