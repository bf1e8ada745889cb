#include "content/music/song.h"

// A minor. The main loop is i - VI - III - VII (Am F C G), a bar each: it climbs and falls back
// without ever resting, which keeps the drops moving. The breakdown slows to two bars a chord and
// turns through E minor (F G Em Am) so that the return of the main loop sounds like arriving.
static const Chord chord_a_minor = {33, {57, 60, 64, 67}};  // Am7, root A1
static const Chord chord_f_major = {29, {53, 57, 60, 64}};  // Fmaj7, root F1
static const Chord chord_c_major = {36, {55, 60, 64, 67}};  // C over G, root C2
static const Chord chord_g_major = {31, {55, 59, 62, 67}};  // G, root G1
static const Chord chord_e_minor = {28, {52, 55, 59, 64}};  // Em, root E1

static const Chord* const main_loop[4] = {&chord_a_minor, &chord_f_major, &chord_c_major,
                                          &chord_g_major};
static const Chord* const breakdown_loop[8] = {&chord_f_major, &chord_f_major, &chord_g_major,
                                               &chord_g_major, &chord_e_minor, &chord_e_minor,
                                               &chord_a_minor, &chord_a_minor};

// The hook: a call (bars 1-4) and its answer (bars 5-8) in the 3-3-2 rhythm of the genre, built
// from chord tones so that it sits on the loop; the answer climbs to F5 over F and falls home to A.
// clang-format off: one bar a line
static const MelodyNote hook[] = {
    {0, 76, 3},   {3, 76, 3},   {6, 79, 2},   {8, 76, 2},   {10, 74, 2},  {12, 72, 4},  // Am
    {16, 72, 3},  {19, 69, 3},  {22, 72, 2},  {24, 74, 4},  {28, 72, 2},  {30, 74, 2},  // F
    {32, 76, 3},  {35, 76, 3},  {38, 79, 2},  {40, 81, 2},  {42, 79, 2},  {44, 76, 4},  // C
    {48, 74, 3},  {51, 71, 3},  {54, 74, 2},  {56, 79, 8},                              // G
    {64, 76, 3},  {67, 76, 3},  {70, 79, 2},  {72, 76, 2},  {74, 74, 2},  {76, 72, 4},  // Am
    {80, 72, 3},  {83, 69, 3},  {86, 72, 2},  {88, 74, 4},  {92, 76, 2},  {94, 77, 2},  // F
    {96, 79, 3},  {99, 76, 3},  {102, 72, 2}, {104, 76, 4}, {108, 74, 4},               // C
    {112, 74, 3}, {115, 72, 3}, {118, 71, 2}, {120, 69, 8},                             // G
};
// clang-format on

// Up the chord and an octave beyond, then back down: two bars' worth of motion in one.
static const int arp_path[kStepsPerBar] = {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 4, 2};

constexpr uint32_t drums_groove = part_kick | part_clap | part_hats_sixteenths | part_open_hats;

// The arrangement. Sections (below) group these phrases under the names the choreography uses.
static const Phrase phrases[] = {
    // Intro: the pad alone, its filter opening; the arpeggio fades in under it.
    {0, 4, part_pad, Progression::main, 250, 900, 0, 0},
    {4, 8, part_pad | part_arp, Progression::main, 900, 1600, 0, 0.35f},
    // Build: the kick and off-beat bass arrive, then clap and hats, then a roll and a riser.
    {8, 16, part_pad | part_arp | part_kick | part_hats_offbeat | part_bass_offbeat,
     Progression::main, 1600, 2200, 500, 0.5f},
    {16, 20, part_pad | part_arp | drums_groove | part_bass_offbeat, Progression::main, 2200, 2600,
     800, 0.6f},
    {20, 23, part_pad | part_arp | drums_groove | part_bass_offbeat | part_snare_roll | part_riser,
     Progression::main, 2600, 3200, 1000, 0.6f},
    {23, 24, part_pad | part_snare_roll | part_riser | part_hats_sixteenths, Progression::main,
     3200, 3400, 1000, 0},
    // Drop 1: the full groove, rolling bass and the hook.
    {24, 40, drums_groove | part_impact | part_bass_rolling | part_pad | part_lead | part_arp,
     Progression::main, 3600, 3600, 900, 0.3f},
    // Break: no drums; slow chords, a sub bass and the arpeggio, then the hook on a bell.
    {40, 48, part_pad | part_sub_bass | part_arp | part_impact, Progression::breakdown, 1200, 2200,
     0, 0.45f},
    {48, 56, part_pad | part_sub_bass | part_bell | part_hats_offbeat, Progression::breakdown, 2200,
     3000, 0, 0},
    // Rise: four on the floor under a roll and a riser; the kick stops for the last bar.
    {56, 63,
     part_pad | part_arp | part_kick | part_hats_offbeat | part_bass_offbeat | part_snare_roll |
         part_riser,
     Progression::main, 800, 3600, 700, 0.6f},
    {63, 64, part_pad | part_snare_roll | part_riser | part_hats_sixteenths, Progression::main,
     3600, 3800, 700, 0},
    // Drop 2: drop 1 with chord stabs, then the lead doubled an octave up.
    {64, 72,
     drums_groove | part_impact | part_bass_rolling | part_pad | part_stabs | part_lead | part_arp,
     Progression::main, 4200, 4200, 1000, 0.3f},
    {72, 80,
     drums_groove | part_bass_rolling | part_pad | part_stabs | part_lead | part_lead_octave |
         part_arp,
     Progression::main, 4200, 4200, 1100, 0.3f},
    // Bridge: the kick steps out, the bass is muffled, the arpeggio carries; then a last rise.
    {80, 84,
     part_hats_sixteenths | part_open_hats | part_bass_offbeat | part_pad | part_arp | part_impact,
     Progression::main, 1500, 2000, 450, 0.7f},
    {84, 87,
     part_kick | part_hats_sixteenths | part_open_hats | part_bass_offbeat | part_pad | part_arp |
         part_snare_roll | part_riser,
     Progression::main, 2000, 3600, 700, 0.7f},
    {87, 88, part_pad | part_snare_roll | part_riser | part_hats_sixteenths, Progression::main,
     3600, 3800, 700, 0},
    // Finale: everything at once.
    {88, 96,
     drums_groove | part_impact | part_bass_rolling | part_pad | part_stabs | part_lead |
         part_lead_octave | part_arp,
     Progression::main, 4800, 4800, 1200, 0.35f},
    {96, 104,
     drums_groove | part_impact | part_bass_rolling | part_pad | part_stabs | part_lead |
         part_lead_octave | part_arp,
     Progression::main, 4800, 5200, 1300, 0.35f},
    // Outro: kick and hats under a closing filter, then the last chord rings out.
    {104, 108, part_kick | part_hats_offbeat | part_bass_offbeat | part_pad | part_arp,
     Progression::main, 3000, 600, 500, 0.4f},
    {108, 111, part_final_chord | part_impact, Progression::main, 2400, 2400, 0, 0},
};

static const SongSection sections[] = {
    {"Intro", 0},   {"Build", 8},   {"Drop 1", 24}, {"Break", 40},  {"Rise", 56},
    {"Drop 2", 64}, {"Bridge", 80}, {"Finale", 88}, {"Outro", 104},
};

std::span<const Phrase> song_phrases() {
    return phrases;
}

std::span<const SongSection> song_sections() {
    return sections;
}

const Phrase* phrase_at_bar(int bar) {
    for (const Phrase& phrase : phrases)
        if (bar >= phrase.first_bar && bar < phrase.end_bar)
            return &phrase;
    return nullptr;
}

const Chord& chord_at_bar(Progression progression, int bar) {
    if (progression == Progression::breakdown)
        return *breakdown_loop[bar % 8];
    return *main_loop[bar % 4];
}

std::span<const MelodyNote> hook_melody() {
    return hook;
}

int arp_index(int step_in_bar) {
    return arp_path[step_in_bar % kStepsPerBar];
}
