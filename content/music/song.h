// The song: harmony, melodies, drum patterns and the arrangement of the track, as data. The
// synthesiser (synth.cpp) walks it sixteenth by sixteenth and plays what it says.
#pragma once

#include <cstdint>
#include <span>

constexpr int kStepsPerBar = 16;  // sixteenth notes; at 125 BPM a step is 120 ms

// The instruments a phrase uses.
enum Part : uint32_t {
    part_kick = 1u << 0,
    part_clap = 1u << 1,
    part_hats_offbeat = 1u << 2,  // closed hat on the off-beat eighths
    part_hats_sixteenths = 1u << 3,
    part_open_hats = 1u << 4,
    part_snare_roll = 1u << 5,  // gathers from quarters to sixteenths over the phrase
    part_riser = 1u << 6,       // noise sweeping up over the phrase
    part_impact = 1u << 7,      // crash and sub drop on the phrase's first beat
    part_bass_offbeat = 1u << 8,
    part_bass_rolling = 1u << 9,
    part_sub_bass = 1u << 10,  // long sine notes under the break
    part_pad = 1u << 11,
    part_stabs = 1u << 12,
    part_arp = 1u << 13,
    part_lead = 1u << 14,
    part_lead_octave = 1u << 15,  // the lead doubled an octave up
    part_bell = 1u << 16,         // the hook on a soft FM bell
    part_final_chord = 1u << 17,  // the last chord, held and left to ring
};

struct Chord {
    int root;      // bass note (MIDI)
    int tones[4];  // pad voicing (MIDI), low to high
};

enum class Progression : uint8_t { main, breakdown };

// A run of bars with one arrangement. Filter cutoffs sweep from `from` to `to` across the phrase.
struct Phrase {
    int first_bar;
    int end_bar;
    uint32_t parts;
    Progression progression;
    float pad_cutoff_from, pad_cutoff_to;  // Hz
    float bass_cutoff;                     // Hz, the bass filter's resting cutoff
    float arp_level;                       // 0 to 1
};

struct MelodyNote {
    int step;    // sixteenths from the start of the melody
    int note;    // MIDI
    int length;  // sixteenths
};

struct SongSection {
    const char* name;
    int first_bar;
};

std::span<const Phrase> song_phrases();
std::span<const SongSection> song_sections();
const Phrase* phrase_at_bar(int bar);  // null past the end
const Chord& chord_at_bar(Progression progression, int bar);

std::span<const MelodyNote> hook_melody();  // eight bars, over the main progression
constexpr int kHookSteps = 8 * kStepsPerBar;

// The arpeggio's path through the chord, one index a sixteenth: index i plays tone i % 4 raised
// by i / 4 octaves.
int arp_index(int step_in_bar);
