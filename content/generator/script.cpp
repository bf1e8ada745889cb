// The choreography. The music runs at 125 beats a minute: a beat is 480 ms and a bar of four
// beats 1920 ms. Sections come from the music itself (music_sections) and are counted in bars;
// every time below is a music time in milliseconds.
//
// Slot order matters to the player: the entry that is "current" moves one slot on whenever its
// span ends, and every later slot whose span holds the music time is drawn over it. So the main
// sequence (FlareFX intro, the long Object entry, the black Null ending) comes first, and every
// entry that is meant to draw over it (fades, flashes, ripples, words, sprite spirals) follows.
// All Object commands belong to the one Object entry, which starts at 23000 so that the slide
// and spin commands (which count from 23000) run exactly over their own spans.
#include "content/generator/script.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/music/music.h"

namespace {

constexpr int beat_ms = int(kMusicBeatMs);
constexpr int bar_ms = int(kMusicBarMs);
constexpr int show_end = 209000;
constexpr int object_start = 23000;
// A fade's ramp: every fade entry lasts exactly this long (after it a fade shows its first look
// again).
constexpr int fade_ms = 1000;

// The TextWriter shows its ten words at fixed local times; "future" comes 151000 ms into the
// entry, so the entry starts where that lands on the finale's crash. The other words then fall
// in the build (after the clap arrives) and twice in the first drop.
constexpr int future_word_time = 151000;

// How far the model moves up while words are written (the words fill the lower third).
constexpr double words_lift = 4.5;

// Far enough that the fog of model 5's points (linear from -10 to 24 units) hides them all.
constexpr double shells_eye_z = -27;

int bar(double n) {
    return int(n * bar_ms + 0.5);
}

// A section of the music, in bars from the start of the track.
struct Section {
    double first_bar, end_bar;
};

Section section(const char* name) {
    for (const MusicSection& s : music_sections())
        if (std::string(s.name) == name)
            return {double(s.start_ms) / bar_ms, double(s.end_ms) / bar_ms};
    throw std::invalid_argument(std::string("the music has no section ") + name);
}

struct Writer {
    std::string text;
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[256];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
        text += '\n';
    }
    void entry(const char* type, int start, int end) {
        line("FXTIME %s %d %d", type, start, end - start);
    }
    void command(const char* type, int start, int duration, int code, double p1, double p2 = 0) {
        line("FXCOMMAND %s %d %d %d %g %g", type, start, duration, code, p1, p2);
    }
};

// Object commands act once, at the first frame whose music time lies in their span; a span of a
// bar lets a switch act even when frames come seldom (a capture at one frame a second).
constexpr int tap = bar_ms;
void layer(Writer& w, int at, int n) {
    w.command("Object", at, tap, 0, n);
}
void model(Writer& w, int at, int n) {
    w.command("Object", at, tap, 1, n);
}
void additive(Writer& w, int at, bool on) {
    w.command("Object", at, tap, 2, on ? 1 : 0);
}
void layers(Writer& w, int at, bool on) {
    w.command("Object", at, tap, 3, on ? 1 : 0);
}
void eye(Writer& w, int at, double z) {
    w.command("Object", at, tap, 4, z);
}
void shake(Writer& w, int at, bool on) {
    w.command("Object", at, tap, 5, on ? 1 : 0);
}
void place(Writer& w, int at, double x, double y) {
    w.command("Object", at, tap, 6, x, y);
}
void slide(Writer& w, int at, int duration, double x, double y) {
    w.command("Object", at, duration, 7, x, y);
}
void spin(Writer& w, int at, int duration, double about_x, double about_y) {
    w.command("Object", at, duration, 8, about_x, about_y);
}
void field(Writer& w, int at, double degrees) {
    w.command("Object", at, tap, 9, degrees);
}
void zoom(Writer& w, int at, bool on) {
    w.command("Object", at, tap, 10, on ? 1 : 0);
}

// A new scene: pictures and model, the model gliding in and turning (by default a full turn,
// tipping a little) as it settles.
void scene(Writer& w, int at, int layer_set, int model_number, int span, double from_x,
           double from_y, double turn_x = 30, double turn_y = 360) {
    layer(w, at, layer_set);
    model(w, at, model_number);
    slide(w, at, span / 2, from_x, from_y);
    spin(w, at, span, turn_x, turn_y);
}

// Model 7 has no file: the Object then draws its pictures alone.
constexpr int no_model = 7;

// The TextWriter entry's start: "future" lands on the finale's crash.
int text_start() {
    return bar(section("Finale").first_bar) - future_word_time;
}

// The TextWriter's word groups, as music times ("quendril live at ov7", "electronic signals",
// "right in to your brain", "future now"): fixed times into its entry.
struct WordGroup {
    int from, to;
};
std::vector<WordGroup> word_groups() {
    const int at = text_start();
    return {{at + 16500, at + 19500},
            {at + 32500, at + 34500},
            {at + 47000, at + 50000},
            {at + 151000, at + 153000}};
}

// The bars without a kick before the drops and the finale, where the pictures ripple.
int kickless_bar(const char* section_before_drop) {
    return bar(section(section_before_drop).end_bar - 1);
}

void object_commands(Writer& w) {
    const Section build = section("Build"), drop1 = section("Drop 1"), rest = section("Break"),
                  rise = section("Rise"), drop2 = section("Drop 2"), bridge = section("Bridge"),
                  finale = section("Finale"), outro = section("Outro");
    // Build: the sunset and the torus knot gliding in; the nebula and the gear when the clap
    // arrives; the view narrows over the snare roll.
    layers(w, object_start, true);
    additive(w, object_start, false);
    scene(w, object_start, 1, 0, bar(build.first_bar + 8) - object_start, 14, 0);
    scene(w, bar(build.first_bar + 8), 2, 1, bar(7), -14, 4, 20, 360);
    field(w, bar(build.first_bar + 12), 32);
    eye(w, bar(build.first_bar + 12), -24);
    // Drop 1: a new picture and model every four bars, the pictures shaking with the beat.
    const int drop_layers[] = {3, 4, 5, 6}, drop_models[] = {2, 3, 12, 14};
    for (int i = 0; i < 4; ++i)
        scene(w, bar(drop1.first_bar + 4 * i), drop_layers[i], drop_models[i], bar(4),
              i % 2 ? -10 : 10, i % 2 ? 6 : -6);
    shake(w, bar(drop1.first_bar), true);
    eye(w, bar(drop1.first_bar + 8), -16);
    shake(w, bar(drop1.end_bar), false);
    // Break: no drums; the void and the nested shells as points and particles, then with the
    // bell the aurora and the galaxy, its particle shell running out along the arms. Neither is
    // drawn additively: the particle modes add up by themselves, and a model added over itself
    // at 70 % burns to white wherever two of its faces overlap.
    // The eye stands back beyond the points' fog, so that the shells' points (15 pixels each,
    // added up) fade out instead of burning the middle white; the shells and their sweeping
    // particle shell stay.
    scene(w, bar(rest.first_bar), 14, 5, bar(8), 0, -8);
    eye(w, bar(rest.first_bar), shells_eye_z);
    scene(w, bar(rest.first_bar + 8), 7, 6, bar(8), 0, 8);
    // Rise: the landscape under the circuit picture, the view narrowing towards the drop. It
    // turns a little either way instead of a full turn, which would show it edge-on.
    scene(w, bar(rise.first_bar), 8, 4, bar(7), 0, -6, 0, 40);
    place(w, bar(rise.first_bar), 0, -1);
    field(w, bar(rise.first_bar + 4), 36);
    // Drop 2: cuts every two bars; additive for the galaxy and the helix once the lead doubles
    // (their faces hardly overlap; solid models added over themselves burn to white).
    const int cut_layers[] = {9, 11, 12, 13, 3, 5, 9, 11},
              cut_models[] = {15, 17, 0, 1, 6, 12, 14, 3};
    for (int i = 0; i < 8; ++i)
        scene(w, bar(drop2.first_bar + 2 * i), cut_layers[i], cut_models[i], bar(2), i % 2 ? -8 : 8,
              0);
    shake(w, bar(drop2.first_bar), true);
    additive(w, bar(drop2.first_bar + 8), true);
    additive(w, bar(drop2.first_bar + 12), false);
    shake(w, bar(drop2.end_bar), false);
    // Bridge: the kick steps out; the ringed planet, in grey, over the ocean.
    scene(w, bar(bridge.first_bar), 10, 9, bar(8), 12, 0);
    // Finale: the logo over the spiral; at the second crash the checkerboard, additive.
    scene(w, bar(finale.first_bar), 15, 8, bar(8), 0, 10);  // from above: the words are below
    layer(w, bar(finale.first_bar + 8), 11);
    spin(w, bar(finale.first_bar + 8), bar(8), 0, 360);
    additive(w, bar(finale.first_bar + 8), true);
    // Outro: one bar of the logo alone on black, then over the spiral while the camera backs
    // away.
    additive(w, bar(outro.first_bar), false);
    layers(w, bar(outro.first_bar), false);
    model(w, bar(outro.first_bar), 8);
    layers(w, bar(outro.first_bar + 1), true);
    layer(w, bar(outro.first_bar + 1), 15);
    model(w, bar(outro.first_bar + 1), 8);
    zoom(w, bar(outro.first_bar + 2), true);
    // In the bars without a kick the model leaves and the pictures ripple (the RTT entries): with
    // no model drawn, the ripple's grid is drawn unlit (see production_script).
    for (const char* before_drop : {"Build", "Rise", "Bridge"})
        model(w, kickless_bar(before_drop), no_model);
    // The words are added light, written across the lower part of the frame: the pictures step
    // back and the model moves up out of their way while they are written.
    for (const WordGroup& group : word_groups()) {
        layers(w, group.from, false);
        place(w, group.from, 0, words_lift);
        layers(w, group.to, true);
        place(w, group.to, 0, 0);
    }
}

// A flash on the first beat of every bar of the drops and the finale, and on the last three
// beats before each drop.
void flashes(Writer& w) {
    for (const char* name : {"Drop 1", "Drop 2", "Finale"}) {
        Section s = section(name);
        for (double b = s.first_bar; b < s.end_bar; b += 1)
            w.entry("Flash", bar(b), bar(b) + 160);
        for (int beat = 1; beat < 4; ++beat) {
            int at = bar(s.first_bar - 1) + beat * beat_ms;
            w.entry("Flash", at, at + 120);
        }
    }
}

}  // namespace

std::string production_script() {
    const Section intro = section("Intro"), rest = section("Break"), bridge = section("Bridge"),
                  outro = section("Outro");
    // The last chord comes at bar 108; the picture fades out under it and ends black.
    const int black = bar(outro.first_bar + 4) + 1400, fade_out = black - fade_ms;
    Writer w;
    w.line("INI_01");
    w.line("MUSIC %s", music_entry_name);
    // The main sequence.
    w.entry("FlareFX", 0, object_start);
    w.entry("Object", object_start, black);
    w.entry("Null", black, show_end);
    object_commands(w);
    // The spirals rise once the arpeggio comes in.
    w.command("FlareFX", 0, bar(intro.first_bar + 4), 0, 0);
    w.command("FlareFX", bar(intro.first_bar + 4), object_start - bar(intro.first_bar + 4), 0, 1);
    // The bars without a kick: the pictures ripple (RTT), then fade to white into the drop. RTT
    // clears the frame and draws the current entry's picture again, lit or not as the GL state
    // stands; a fade quad in an earlier slot switches lighting off (and is itself wiped by the
    // ripple), so the ripple draws the pictures as they are rather than a dim grey. It runs for a
    // second, so that even a capture at one frame a second meets it after the model has gone;
    // with no model drawn, nothing switches lighting on again until the drop.
    for (const char* before_drop : {"Build", "Rise", "Bridge"}) {
        int at = kickless_bar(before_drop), drop = at + bar_ms;
        w.entry("FadeToBlack", at, at + fade_ms);
        w.entry("RTT", at, drop);
        w.entry("FadeToWhite", drop - fade_ms, drop);
        w.entry("FadeFromWhite", drop, drop + fade_ms);
    }
    // Fades at the other section changes, each one ramp long (a fade shows its first look again
    // after its first second).
    w.entry("FadeFromBlack", 0, fade_ms);
    w.entry("FadeToBlack", bar(rest.first_bar) - beat_ms, bar(rest.first_bar));
    w.entry("FadeFromBlack", bar(rest.first_bar), bar(rest.first_bar) + fade_ms);
    w.entry("FadeFromBlack", bar(bridge.first_bar), bar(bridge.first_bar) + fade_ms);
    w.entry("FadeToBlack", fade_out, black);
    // The spirals again over the break, the words.
    w.entry("FlareFX", bar(rest.first_bar + 8), bar(rest.end_bar));
    w.entry("TextWriter", text_start(), show_end);
    flashes(w);
    w.line("END_01");
    return w.text;
}
