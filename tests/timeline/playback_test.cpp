// play_frame as a state machine: a virtual music clock and handlers that record their calls.
#include "timeline/playback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "timeline/music.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace {

std::string calls;  // what the handlers did in the current frame

void record(const std::string& call) {
    if (!calls.empty())
        calls += ", ";
    calls += call;
}

// Four effect types A to D; each has handlers of its own, so a draw identifies the type.
template <char Type>
void step(uint32_t local_time) {
    record(std::string("step ") + Type + " " + std::to_string(local_time));
}
template <char Type>
void draw(uint32_t local_time) {
    // The published values still hold the previous frame's while the current entry draws.
    record(std::string("draw ") + Type + " " + std::to_string(local_time));
}
template <char Type>
void enter() {
    record(std::string("enter ") + Type);
}
template <char Type>
void load() {
    record(std::string("load ") + Type);
}
template <char Type>
void run_commands(uint32_t music_time, FxCommandTable&) {
    record(std::string("commands ") + Type + " " + std::to_string(music_time));
}

struct EntryPlan {
    char type;
    uint32_t start, end;
};

void fill_entry(FxEntry* entry, EntryPlan plan) {
    switch (plan.type) {
#define TYPE_CASE(T)                           \
    case T:                                    \
        *entry = FxEntry{};                    \
        entry->step = step<T>;                 \
        entry->draw = draw<T>;                 \
        entry->enter = enter<T>;               \
        entry->load = load<T>;                 \
        entry->unload = empty_handler;         \
        entry->run_commands = run_commands<T>; \
        break;
        TYPE_CASE('A')
        TYPE_CASE('B')
        TYPE_CASE('C')
        TYPE_CASE('D')
#undef TYPE_CASE
    }
    entry->name[0] = plan.type;
    entry->start = plan.start;
    entry->end = plan.end;
}

void start_playback(const std::vector<EntryPlan>& entries) {
    timeline_reset();
    shell_reset();
    for (size_t slot = 0; slot < entries.size(); ++slot)
        fill_entry(&timeline[slot], entries[slot]);
    music_use_virtual_clock(true);
    current_entry = &timeline[0];
    playback_started = true;
}

// Runs one frame at `time` and returns what the handlers did.
std::string frame_at(uint32_t time) {
    calls.clear();
    music_set_virtual_time(time);
    play_frame();
    return calls;
}

// The same frame stepped: run_frame without pictures.
std::string stepped_frame_at(uint32_t time) {
    calls.clear();
    run_frame(time, FrameMode::step_only);
    return calls;
}

// A drawn frame's calls without its enters and draws: what the stepped frame must do.
std::string without_enter_and_draw(const std::string& drawn) {
    std::string kept;
    size_t from = 0;
    while (from < drawn.size()) {
        size_t end = drawn.find(", ", from);
        if (end == std::string::npos)
            end = drawn.size();
        std::string call = drawn.substr(from, end - from);
        if (call.rfind("enter ", 0) != 0 && call.rfind("draw ", 0) != 0)
            kept += (kept.empty() ? "" : ", ") + call;
        from = end + 2;
    }
    return kept;
}

struct FrameStep {
    uint32_t time;
    const char* calls;
    bool quit;  // quit_requested after the frame
};

struct PlaybackCase {
    const char* name;
    std::vector<EntryPlan> entries;
    std::vector<FrameStep> frames;
};

void PrintTo(const PlaybackCase& test, std::ostream* out) {
    *out << test.name;
}

const PlaybackCase playback_cases[] = {
    {"AdvancesWhenTheSpanIsOver",
     {{'A', 0, 1000}, {'B', 1000, 2000}},
     {{0, "enter A, commands A 0, step A 0, draw A 0", false},
      {999, "commands A 999, step A 999, draw A 999", false},
      {1000, "enter B, commands B 1000, step B 0, draw B 0", false},
      {2000, "", true}}},
    {"OverlapStartsAfterStartAndRunsAtEnd",
     {{'A', 0, 10000}, {'B', 9000, 9500}},
     {{9000, "enter A, commands A 9000, step A 9000, draw A 9000", false},
      {9001,
       "commands A 9001, step A 9001, draw A 9001, enter B, commands B 9001, step B 1, draw B 1",
       false},
      {9500,
       "enter A, commands A 9500, step A 9500, draw A 9500, enter B, commands B 9500, step B 500, "
       "draw B 500",
       false},
      {9501, "enter A, commands A 9501, step A 9501, draw A 9501", false},
      {9502, "commands A 9502, step A 9502, draw A 9502", false}}},
    // B covers A until A ends; then B becomes current, and since B overlapped in the frame
    // before, its enter runs twice in the frame that advances. A never runs again.
    {"OverlappingEntryBecomesCurrent",
     {{'A', 0, 10000}, {'B', 9000, 20000}},
     {{9999,
       "enter A, commands A 9999, step A 9999, draw A 9999, enter B, commands B 9999, step B 999, "
       "draw B 999",
       false},
      {10000, "enter B, enter B, commands B 10000, step B 1000, draw B 1000", false},
      {10001, "commands B 10001, step B 1001, draw B 1001", false}}},
    {"OverlappingEntriesDrawInSlotOrder",
     {{'A', 0, 100}, {'B', 0, 50}, {'C', 10, 60}, {'D', 80, 90}},
     {{20,
       "enter A, commands A 20, step A 20, draw A 20, enter B, commands B 20, step B 20, draw B "
       "20, "
       "enter C, commands C 20, step C 10, draw C 10",
       false}}},
    // The advance moves one slot a frame and does not look at the new entry's start.
    {"OneSlotPerFrameWhateverTheSpans",
     {{'A', 0, 10}, {'B', 5000, 6000}, {'C', 20, 30}},
     {{100, "enter B, enter B, commands B 100, step B 4294962396, draw B 4294962396", false},
      {6000, "enter C, commands C 6000, step C 5980, draw C 5980", false},
      {6001, "", true}}},
    {"EmptyTimelineEndsAtFirstFrame", {}, {{0, "", true}}},
    {"MusicEndTimeStillPlays",
     {{'A', 0, 300000}},
     {{209000, "enter A, commands A 209000, step A 209000, draw A 209000", false},
      {209001, "", true}}},
    // In the frame that ends the music the advance still runs, with its enter, but nothing draws.
    {"EntryAdvancedToAtTheMusicEnd",
     {{'A', 0, 100}, {'B', 100, 300000}},
     {{50, "enter A, commands A 50, step A 50, draw A 50", false}, {209001, "enter B", true}}},
};

class Playback : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(Playback, RunsTheHandlersFrameByFrame) {
    start_playback(GetParam().entries);
    for (const FrameStep& step : GetParam().frames) {
        EXPECT_EQ(frame_at(step.time), step.calls) << "at " << step.time;
        EXPECT_EQ(quit_requested, step.quit) << "at " << step.time;
    }
}

// One control flow for both modes: stepped, every frame makes the drawn frame's command and step
// calls in the same order, and ends the production at the same frame.
TEST_P(Playback, SteppedFramesMakeTheSameStateCalls) {
    start_playback(GetParam().entries);
    for (const FrameStep& step : GetParam().frames) {
        EXPECT_EQ(stepped_frame_at(step.time), without_enter_and_draw(step.calls))
            << "at " << step.time;
        EXPECT_EQ(quit_requested, step.quit) << "at " << step.time;
    }
}

INSTANTIATE_TEST_SUITE_P(Timelines, Playback, ::testing::ValuesIn(playback_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaybackState, AdvanceZeroesSceneAngles) {
    start_playback({{'A', 0, 100}, {'B', 100, 200}});
    frame_at(0);
    scene_angles[0] = 10;
    scene_angles[1] = 20;
    scene_angles[2] = 30;
    frame_at(50);
    EXPECT_EQ(scene_angles[1], 20);
    frame_at(100);
    EXPECT_EQ(current_entry, &timeline[1]);
    EXPECT_EQ(scene_angles[0], 0);
    EXPECT_EQ(scene_angles[1], 0);
    EXPECT_EQ(scene_angles[2], 0);
}

FrameHandler seen_step, seen_draw, seen_entry_draw;
uint32_t seen_local_time;
void spy_step(uint32_t) {
    seen_step = current_step;
    seen_draw = current_draw;
    seen_entry_draw = current_entry_draw;
    seen_local_time = current_local_time;
}

TEST(PlaybackState, PublishesTheCurrentFrameBeforeOverlappingEntries) {
    start_playback({{'A', 100, 1000}, {'B', 0, 1000}});
    timeline[1].step = spy_step;
    frame_at(300);
    EXPECT_EQ(seen_step, step<'A'>);
    EXPECT_EQ(seen_draw, draw<'A'>);
    EXPECT_EQ(seen_entry_draw, draw<'A'>);
    EXPECT_EQ(seen_local_time, 200u);
    EXPECT_EQ(current_draw, draw<'A'>);
    EXPECT_EQ(current_local_time, 200u);
}

TEST(PlaybackState, QuitRequestedOnlyPresents) {
    start_playback({{'A', 0, 1000}});
    frame_at(0);
    quit_requested = true;
    EXPECT_EQ(frame_at(10), "");
}

TEST(PlaybackState, AdvancingPastTheLastOfAllSlotsEndsIt) {
    std::vector<EntryPlan> entries(timeline_slots, EntryPlan{'A', 0, 1});
    start_playback(entries);
    for (int slot = 1; slot < timeline_slots; ++slot) {
        frame_at(5);
        ASSERT_FALSE(quit_requested) << slot;
    }
    EXPECT_EQ(current_entry, &timeline[timeline_slots - 1]);
    frame_at(5);
    EXPECT_TRUE(quit_requested);
    EXPECT_EQ(frame_at(6), "");  // further frames stay at the end of the list
}

TEST(LoadPass, LoadsEachTypeOnceInOrderOfFirstAppearance) {
    start_playback({{'B', 0, 1}, {'A', 0, 1}, {'B', 5, 6}, {'C', 0, 1}, {'A', 0, 1}});
    calls.clear();
    load_pass(timeline);
    EXPECT_EQ(calls, "load B, load A, load C");
    EXPECT_FLOAT_EQ(load_progress, initial_load_progress + 3 * 0.05f);
}

// The browser's load: one effect type per step, the loading screen drawn between them.
TEST(LoadPass, InStepsLoadsOneTypePerStepAndEndsThePass) {
    start_playback({{'B', 0, 1}, {'A', 0, 1}, {'B', 5, 6}, {'C', 0, 1}, {'A', 0, 1}});
    calls.clear();
    load_pass_begin(timeline);
    std::vector<std::string> steps;
    std::vector<const FxEntry*> loaded_for;
    while (const FxEntry* entry = load_pass_step()) {
        steps.push_back(calls);
        loaded_for.push_back(entry);
        EXPECT_EQ(loading_entries, timeline);
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"load B", "load B, load A", "load B, load A, load C"}));
    EXPECT_EQ(loaded_for, (std::vector<const FxEntry*>{&timeline[0], &timeline[1], &timeline[3]}));
    EXPECT_EQ(loading_entries, nullptr);
    EXPECT_EQ(load_pass_step(), nullptr);  // an ended pass stays ended
    EXPECT_EQ(calls, "load B, load A, load C");
}

TEST(LoadPass, CountsTypesWithNothingToLoad) {
    timeline_reset();
    shell_reset();
    add_entry(timeline, "Flash", 0, 1);
    add_entry(timeline, "FadeToBlack", 0, 1);
    add_entry(timeline, "Flash", 1, 2);
    load_pass(timeline);
    EXPECT_FLOAT_EQ(load_progress, initial_load_progress + 2 * 0.05f);
}

TEST(LoadPass, EmptyTimelineLoadsNothing) {
    start_playback({});
    calls.clear();
    load_pass(timeline);
    EXPECT_EQ(calls, "");
    EXPECT_FLOAT_EQ(load_progress, initial_load_progress);
}

}  // namespace
