// The default production's script, read as the player plays it: no fade lasts longer than its
// one-second ramp, and no stretch of plain black or white frames that the script did not ask for
// (a flash or a fade does ask) lasts longer than 300 ms. The frame's look is worked out from the
// entries and the Object commands alone, every 10 ms of the show, which takes no drawing.
#include "content/generator/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "effects/object_models.h"

namespace {

constexpr int show_end = 209000;
constexpr int step_ms = 10;
constexpr int longest_unasked_run_ms = 300;
constexpr int fade_ramp_ms = 1000;

struct Entry {
    std::string type;
    int start, end;
};

struct ObjectCommand {
    int start, code;
    double param;
};

struct Script {
    std::vector<Entry> entries;         // in slot order
    std::vector<ObjectCommand> object;  // in slot order
};

Script read_script(const std::string& text) {
    Script script;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword, type;
        words >> keyword >> type;
        if (keyword == "FXTIME") {
            int start, duration;
            words >> start >> duration;
            script.entries.push_back({type, start, start + duration});
        } else if (keyword == "FXCOMMAND" && type == "Object") {
            int start, duration, code;
            double param;
            words >> start >> duration >> code >> param;
            script.object.push_back({start, code, param});
        }
    }
    // A command acts at the first frame inside its span: in order of start, slot order among
    // equals.
    std::stable_sort(
        script.object.begin(), script.object.end(),
        [](const ObjectCommand& a, const ObjectCommand& b) { return a.start < b.start; });
    return script;
}

bool is_fade(const std::string& type) {
    return type.rfind("Fade", 0) == 0;
}

bool model_has_file(int model) {
    for (const ObjectModelFile& file : object_model_files) {
        if (file.slot == model % 24)
            return true;
    }
    return false;
}

enum class Look { picture, black, white };

struct Frame {
    Look look = Look::black;  // the frame is cleared to black
    bool asked = false;       // a flash or a fade made it plain
};

// What the Object draws at `time`: pictures (layers on), a model with a file, or nothing.
bool object_draws(const Script& script, int time) {
    bool layers_on = true;
    int model = 0;
    for (const ObjectCommand& command : script.object) {
        if (command.start > time)
            break;
        if (command.code == 1)
            model = int(command.param);
        if (command.code == 3)
            layers_on = command.param == 1.0;
    }
    return layers_on || model_has_file(model);
}

void draw(const Script& script, const Entry& entry, int time, Frame* frame) {
    int local = time - entry.start;
    if (entry.type == "Flash") {
        *frame = {Look::white, true};
    } else if (is_fade(entry.type)) {
        if (local >= fade_ramp_ms)
            return;
        // Near its plain end a fade makes the frame plain; in between it keeps a plain frame
        // plain, as asked.
        bool early = local<100, late = local> fade_ramp_ms - 100;
        if ((entry.type == "FadeFromWhite" && early) || (entry.type == "FadeToWhite" && late))
            frame->look = Look::white;
        if ((entry.type == "FadeFromBlack" && early) || (entry.type == "FadeToBlack" && late))
            frame->look = Look::black;
        frame->asked = true;
    } else if (entry.type == "FlareFX") {
        *frame = {Look::picture, false};
    } else if (entry.type == "Object") {
        if (object_draws(script, time))
            *frame = {Look::picture, false};
    }
    // Null draws nothing; TextWriter only now and then; RTT shows the current entry again.
}

TEST(ProductionScript, EveryFadeLastsAtMostItsRamp) {
    for (const Entry& entry : read_script(production_script()).entries) {
        if (is_fade(entry.type)) {
            EXPECT_LE(entry.end - entry.start, fade_ramp_ms) << entry.type << " at " << entry.start;
        }
    }
}

TEST(ProductionScript, NoPlainBlackOrWhiteStretchTheScriptDidNotAskFor) {
    const Script script = read_script(production_script());
    size_t current = 0;
    int run_start = -1;
    Look run_look = Look::black;
    std::vector<std::string> stretches;
    auto end_run = [&](int time) {
        if (run_start >= 0 && time - run_start > longest_unasked_run_ms) {
            stretches.push_back(std::string(run_look == Look::black ? "black" : "white") +
                                " from " + std::to_string(run_start) + " to " +
                                std::to_string(time) + " ms");
        }
    };
    for (int time = step_ms; time < show_end; time += step_ms) {
        while (current < script.entries.size() && time >= script.entries[current].end)
            current++;
        ASSERT_LT(current, script.entries.size()) << "the timeline ends before the show";
        Frame frame;
        draw(script, script.entries[current], time, &frame);
        for (size_t slot = current + 1; slot < script.entries.size(); ++slot) {
            const Entry& entry = script.entries[slot];
            if (entry.start < time && time <= entry.end)
                draw(script, entry, time, &frame);
        }
        bool plain = frame.look != Look::picture && !frame.asked;
        if (plain && run_start >= 0 && frame.look == run_look)
            continue;
        end_run(time);
        run_start = plain ? time : -1;
        run_look = frame.look;
    }
    end_run(show_end);
    EXPECT_TRUE(stretches.empty()) << ::testing::PrintToString(stretches);
}

}  // namespace
