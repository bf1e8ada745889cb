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

// The TextWriter shows its ten words at fixed local times; "future" comes 151000 ms into the
// entry, so the entry starts where that lands on the finale's crash. The other words then fall
// in the build (after the clap arrives) and twice in the first drop.
constexpr int future_word_time = 151000;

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

// A new scene: pictures and model, the model gliding in and turning a full turn as it settles.
void scene(Writer& w, int at, int layer_set, int model_number, int span, double from_x,
           double from_y) {
    layer(w, at, layer_set);
    model(w, at, model_number);
    slide(w, at, span / 2, from_x, from_y);
    spin(w, at, span, 30, 360);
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
    scene(w, bar(build.first_bar + 8), 2, 1, bar(8), -14, 4);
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
    scene(w, bar(rest.first_bar), 14, 5, bar(8), 0, -8);
    scene(w, bar(rest.first_bar + 8), 7, 6, bar(8), 0, 8);
    // Rise: the landscape under the circuit picture, the view narrowing towards the drop.
    scene(w, bar(rise.first_bar), 8, 4, bar(8), 0, -6);
    place(w, bar(rise.first_bar), 0, -1);
    field(w, bar(rise.first_bar + 4), 36);
    // Drop 2: cuts every two bars; additive once the lead doubles.
    const int cut_layers[] = {9, 11, 12, 13, 3, 5, 9, 11},
              cut_models[] = {15, 17, 0, 6, 1, 3, 14, 2};
    for (int i = 0; i < 8; ++i)
        scene(w, bar(drop2.first_bar + 2 * i), cut_layers[i], cut_models[i], bar(2), i % 2 ? -8 : 8,
              0);
    shake(w, bar(drop2.first_bar), true);
    additive(w, bar(drop2.first_bar + 8), true);
    additive(w, bar(drop2.end_bar), false);
    shake(w, bar(drop2.end_bar), false);
    // Bridge: the kick steps out; the ringed planet, in grey, over the ocean.
    scene(w, bar(bridge.first_bar), 10, 9, bar(8), 12, 0);
    // Finale: the logo over the spiral; at the second crash the checkerboard, additive.
    scene(w, bar(finale.first_bar), 15, 8, bar(8), 0, -10);
    layer(w, bar(finale.first_bar + 8), 11);
    spin(w, bar(finale.first_bar + 8), bar(8), 0, 360);
    additive(w, bar(finale.first_bar + 8), true);
    // Outro: one bar without pictures, then the logo again while the camera backs away.
    additive(w, bar(outro.first_bar), false);
    layers(w, bar(outro.first_bar), false);
    model(w, bar(outro.first_bar), 7);
    layers(w, bar(outro.first_bar + 1), true);
    layer(w, bar(outro.first_bar + 1), 15);
    model(w, bar(outro.first_bar + 1), 8);
    zoom(w, bar(outro.first_bar + 2), true);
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
    const Section intro = section("Intro"), build = section("Build"), drop1 = section("Drop 1"),
                  rest = section("Break"), rise = section("Rise"), drop2 = section("Drop 2"),
                  bridge = section("Bridge"), finale = section("Finale"), outro = section("Outro");
    // The last chord comes at bar 108; the picture fades out under it and ends black.
    const int fade_out = bar(outro.first_bar + 4), black = fade_out + bar(0.5);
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
    // Drawn over it: fades at the section changes, ripples in the bars without a kick, the
    // spirals again over the break, the words.
    w.entry("FadeFromBlack", 0, bar(2));
    w.entry("FadeToWhite", bar(drop1.first_bar - 1), bar(drop1.first_bar));
    w.entry("FadeFromWhite", bar(drop1.first_bar), bar(drop1.first_bar + 1));
    w.entry("FadeToBlack", bar(rest.first_bar) - beat_ms, bar(rest.first_bar));
    w.entry("FadeFromBlack", bar(rest.first_bar), bar(rest.first_bar + 2));
    w.entry("FadeToWhite", bar(drop2.first_bar - 1), bar(drop2.first_bar));
    w.entry("FadeFromWhite", bar(drop2.first_bar), bar(drop2.first_bar + 1));
    w.entry("FadeFromBlack", bar(bridge.first_bar), bar(bridge.first_bar + 1));
    w.entry("FadeToWhite", bar(finale.first_bar - 1), bar(finale.first_bar));
    w.entry("FadeFromWhite", bar(finale.first_bar), bar(finale.first_bar + 1));
    w.entry("FadeToBlack", fade_out - bar(0.5), fade_out + bar(0.5));
    w.entry("RTT", bar(build.end_bar - 1), bar(build.end_bar));
    w.entry("RTT", bar(rise.end_bar - 1), bar(rise.end_bar));
    w.entry("RTT", bar(bridge.end_bar - 1), bar(bridge.end_bar));
    w.entry("FlareFX", bar(rest.first_bar + 8), bar(rest.end_bar));
    w.entry("TextWriter", int(section("Finale").first_bar * bar_ms) - future_word_time, show_end);
    flashes(w);
    w.line("END_01");
    return w.text;
}
