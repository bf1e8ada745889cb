// The choreography. The music runs at 125 beats a minute: a beat is 480 ms and a bar of four
// beats 1920 ms. Sections are counted in bars; every time below is a music time in milliseconds.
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
#include <vector>

namespace {

constexpr int beat_ms = 480;
constexpr int bar_ms = 4 * beat_ms;
constexpr int show_end = 209000;
constexpr int object_start = 23000;
// The words of the TextWriter come at fixed local times (the first three from 16500); the
// entry starts so that "quendril" lands with the Object's first scene.
constexpr int words_start = object_start - 16500;

int bar(double n) {
    return int(n * bar_ms + 0.5);
}

// Sections of the music in bars from the start.
struct Section {
    const char* name;
    double first_bar, end_bar;
};
constexpr Section intro{"intro", 0, 12}, build{"build", 12, 28}, drop1{"drop 1", 28, 44},
    breakdown{"break", 44, 60}, build2{"build 2", 60, 76}, drop2{"drop 2", 76, 92},
    finale{"finale", 92, 108.85};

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
    // Build: sunset and torus knot, then the nebula and the gear.
    layers(w, bar(build.first_bar), true);
    additive(w, bar(build.first_bar), false);
    scene(w, object_start, 1, 0, bar(8), 14, 0);
    scene(w, bar(build.first_bar + 8), 2, 1, bar(8), -14, 4);
    field(w, bar(build.end_bar - 2), 60);
    // Drop 1: a new picture and model every four bars, the pictures shaking.
    const int drop_layers[] = {3, 4, 5, 6}, drop_models[] = {2, 3, 12, 14};
    for (int i = 0; i < 4; ++i) {
        int at = bar(drop1.first_bar + 4 * i);
        scene(w, at, drop_layers[i], drop_models[i], bar(4), i % 2 ? -10 : 10, i % 2 ? 6 : -6);
    }
    shake(w, bar(drop1.first_bar), true);
    eye(w, bar(drop1.first_bar + 8), -16);
    shake(w, bar(drop1.end_bar), false);
    // Break: the void picture, the nested shells as points and particles, then the galaxy drawn
    // additively (the shells' points are additive already; on top of an additive model they
    // only burn to white).
    scene(w, bar(breakdown.first_bar), 14, 5, bar(8), 0, -8);
    scene(w, bar(breakdown.first_bar + 8), 7, 6, bar(8), 0, 8);
    additive(w, bar(breakdown.first_bar + 8), true);
    additive(w, bar(breakdown.end_bar), false);
    // Build 2: landscape under the aurora, the ringed planet in grey over the ocean.
    scene(w, bar(build2.first_bar), 8, 4, bar(8), 0, -6);
    place(w, bar(build2.first_bar), 0, -1);
    scene(w, bar(build2.first_bar + 8), 10, 9, bar(8), 12, 0);
    field(w, bar(build2.end_bar - 1), 35);
    // Drop 2: fast cuts every two bars through the remaining pictures.
    const int cut_layers[] = {9, 11, 12, 13, 3, 5, 9, 11},
              cut_models[] = {15, 17, 0, 6, 1, 3, 14, 2};
    for (int i = 0; i < 8; ++i)
        scene(w, bar(drop2.first_bar + 2 * i), cut_layers[i], cut_models[i], bar(2), i % 2 ? -8 : 8,
              0);
    shake(w, bar(drop2.first_bar), true);
    additive(w, bar(drop2.first_bar + 8), true);
    additive(w, bar(drop2.end_bar), false);
    shake(w, bar(drop2.end_bar), false);
    // Finale: the logo in the last picture; at the end the camera backs away.
    scene(w, bar(finale.first_bar), 15, 8, bar(8), 0, -10);
    layers(w, bar(finale.first_bar + 14), false);
    model(w, bar(finale.first_bar + 14), 7);
    layers(w, bar(finale.first_bar + 15), true);
    model(w, bar(finale.first_bar + 15), 8);
    zoom(w, bar(finale.end_bar - 4), true);
}

void flashes(Writer& w) {
    // One flash on the first beat of every bar in both drops, and on every beat of their last bar.
    for (const Section* s : {&drop1, &drop2}) {
        for (double b = s->first_bar; b < s->end_bar; b += 1)
            w.entry("Flash", bar(b), bar(b) + 160);
        for (int beat = 1; beat < 4; ++beat) {
            int at = bar(s->end_bar - 1) + beat * beat_ms;
            w.entry("Flash", at, at + 120);
        }
    }
}

}  // namespace

std::string production_script() {
    Writer w;
    w.line("INI_01");
    w.line("MUSIC %s", music_entry_name);
    // The main sequence.
    w.entry("FlareFX", 0, object_start);
    w.entry("Object", object_start, bar(finale.end_bar - 1.5));
    w.entry("Null", bar(finale.end_bar - 1.5), show_end);
    object_commands(w);
    w.command("FlareFX", 0, bar(intro.end_bar / 2), 0, 0);
    w.command("FlareFX", bar(intro.end_bar / 2), bar(intro.end_bar / 2) - 100, 0, 1);
    // Drawn over it.
    w.entry("FadeFromBlack", 0, bar(2));
    w.entry("FadeToWhite", bar(intro.end_bar) - 960, bar(intro.end_bar));
    w.entry("FadeFromWhite", bar(intro.end_bar), bar(intro.end_bar) + 960);
    w.entry("TextWriter", words_start, show_end);
    w.entry("FlareFX", bar(breakdown.first_bar), bar(breakdown.end_bar));
    w.entry("RTT", bar(intro.first_bar + 8), bar(intro.first_bar + 9));
    w.entry("RTT", bar(build2.end_bar - 1), bar(build2.end_bar));
    w.entry("RTT", bar(drop2.first_bar + 12), bar(drop2.first_bar + 13));
    w.entry("FadeToWhite", bar(breakdown.first_bar) - 480, bar(breakdown.first_bar));
    w.entry("FadeFromWhite", bar(breakdown.first_bar), bar(breakdown.first_bar) + 1920);
    w.entry("FadeToWhite", bar(drop2.first_bar) - 960, bar(drop2.first_bar));
    w.entry("FadeFromWhite", bar(drop2.first_bar), bar(drop2.first_bar) + 480);
    w.entry("FadeFromBlack", bar(finale.first_bar), bar(finale.first_bar + 1));
    w.entry("FadeToBlack", bar(finale.end_bar - 3.5), bar(finale.end_bar - 1.5));
    flashes(w);
    w.line("END_01");
    return w.text;
}
