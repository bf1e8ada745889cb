// The capture's writer thread: frames are written whole and in the order handed over, the
// drawing side waits while the queue is full, and a failed write stops the writing there (no
// frame after it is written) and is reported by the next hand-over and by the finish.
#include "app/capture_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t no_failure = UINT64_MAX;

struct WriterCase {
    const char* name;
    uint64_t frames;   // handed over, unless a hand-over is refused first
    uint64_t fail_at;  // the frame whose write fails
};

std::vector<uint8_t> frame_bytes(uint64_t index) {
    return std::vector<uint8_t>(4096 + index, uint8_t(index * 37));
}

class CaptureWriterRuns : public ::testing::TestWithParam<WriterCase> {};

TEST_P(CaptureWriterRuns, WritesInOrderAndStopsAtTheFailure) {
    const WriterCase& test = GetParam();
    std::vector<uint64_t> attempted;  // only the writer thread touches it until the finish
    std::vector<uint64_t> intact;
    capture_writer_start([&](const std::vector<uint8_t>& rgb, uint64_t index) {
        // Slower than the hand-overs, so the queue fills and the drawing side waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        attempted.push_back(index);
        if (rgb == frame_bytes(index))
            intact.push_back(index);
        return index != test.fail_at;
    });
    uint64_t handed = 0;
    while (handed < test.frames && capture_writer_push(frame_bytes(handed), handed))
        ++handed;
    bool all_written = capture_writer_finish();

    bool fails = test.fail_at < test.frames;
    EXPECT_EQ(all_written, !fails);
    uint64_t last = fails ? test.fail_at + 1 : test.frames;
    std::vector<uint64_t> expected;
    for (uint64_t index = 0; index < last; ++index)
        expected.push_back(index);
    EXPECT_EQ(attempted, expected);
    EXPECT_EQ(intact, expected);
    if (fails)
        EXPECT_LT(handed, test.frames) << "a hand-over after the failure is refused";
    else
        EXPECT_EQ(handed, test.frames);
}

const WriterCase writer_cases[] = {
    {"EveryFrame", 20, no_failure},
    {"FirstFrameFails", 20, 0},
    {"MiddleFrameFails", 20, 7},
    {"NothingHandedOver", 0, no_failure},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaptureWriterRuns, ::testing::ValuesIn(writer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
