// The synthesiser: plays the song (song.cpp) into 16-bit stereo.
//
// Time advances a sixteenth (a step, 5292 samples at 125 BPM) at a time: at the start of each step
// the arrangement triggers notes, then the instruments render the step in short blocks into three
// buses (dry, reverb send, delay send). The effects and the master stage turn the buses into the
// output. All state lives in one Synth record made per render, so renders never share anything.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "content/music/dsp.h"
#include "content/music/music.h"
#include "content/music/song.h"

namespace {

constexpr uint32_t kRate = kMusicSampleRate;
constexpr float kRateF = float(kRate);
constexpr int kStepFrames = int(kMusicBeatMs / 4 * kRate / 1000);  // 5292
constexpr int kBlockFrames = 588;                                  // a ninth of a step
static_assert(kStepFrames % kBlockFrames == 0);
constexpr int kBarFrames = kStepFrames * kStepsPerBar;

// ---- buses and mixing ---------------------------------------------------------------------------

struct Bus {
    float left[kBlockFrames];
    float right[kBlockFrames];
};

struct Buses {
    Bus dry, reverb, delay;
    float duck[kBlockFrames];  // how far the kick pushes the sidechained parts down, 0 to 1
};

// Where an instrument's sound goes: its level, its sends, and how deep the kick ducks it.
struct Routing {
    float level;
    float reverb;
    float delay;
    float duck_depth;
};

inline void mix_out(Buses& buses, const Routing& routing, int i, float left, float right) {
    float gain = routing.level * (1.0f - routing.duck_depth * buses.duck[i]);
    left *= gain;
    right *= gain;
    buses.dry.left[i] += left;
    buses.dry.right[i] += right;
    buses.reverb.left[i] += left * routing.reverb;
    buses.reverb.right[i] += right * routing.reverb;
    buses.delay.left[i] += left * routing.delay;
    buses.delay.right[i] += right * routing.delay;
}

struct Pan {
    float left, right;
};

// Constant power, 1 to both sides in the centre.
inline Pan pan_gains(float position) {
    return {std::sqrt(1.0f - position), std::sqrt(1.0f + position)};
}

// A level falling by `factor` each sample, stopped at zero before it reaches the denormal range,
// where arithmetic becomes a hundred times slower.
inline float fall(float level, float factor) {
    level *= factor;
    return level < 1e-12f ? 0.0f : level;
}

// Added to the inputs of filters and delay lines that run on through silence, for the same reason:
// far below the quietest step of 16-bit output.
constexpr float kAntiDenormal = 1e-20f;

// ---- voices ------------------------------------------------------------------------------------

struct KickVoice {
    Envelope amp;
    float phase, pitch, pitch_factor, click, click_factor, velocity;
};

struct ClapVoice {
    Envelope amp;
    Svf band;
    int age;  // samples since the hit
    float burst, burst_factor, tail, tail_factor, velocity;
};

struct HatVoice {
    Envelope amp;
    Svf high;
    float phases[6];
    Pan pan;
    float velocity;
};

struct SnareVoice {
    Envelope amp;
    Svf high;
    float phase, pitch, tone, tone_factor, velocity;
};

struct ImpactVoice {
    Envelope amp;
    Svf low_left, low_right;
    float cutoff, cutoff_factor, sub_phase, sub_pitch, sub_pitch_factor, sub_level,
        sub_level_factor;
};

struct BassVoice {
    Envelope amp;
    Svf low1, low2;
    int gate;  // samples left before the release
    float saw_phase, square_phase, sub_phase, increment, square_increment, filter_env,
        filter_factor, cutoff, velocity;
};

struct SubVoice {
    Envelope amp;
    int gate;
    float phase, increment;
};

constexpr int kPadSaws = 5;
struct PadVoice {
    Envelope amp;
    int gate;
    float phases[kPadSaws], increments[kPadSaws];
    Pan pans[kPadSaws];
};

constexpr int kStabSaws = 3;
struct StabVoice {
    Envelope amp;
    Svf low_left, low_right;
    int gate;
    float phases[kStabSaws], increments[kStabSaws];
    float filter_env, filter_factor;
};

struct ArpVoice {
    Envelope amp;
    Svf low;
    int gate;
    float phase, increment, filter_env, filter_factor, velocity;
    float level;  // the phrase's arpeggio level when the note started: a tail keeps its own
    Pan pan;
};

struct LeadVoice {
    Envelope amp;
    Svf low_left, low_right;
    int gate;
    int age;
    float phases[3], increments[3];
    float filter_env, filter_factor, vibrato_phase, velocity;
};

struct BellVoice {
    Envelope amp;
    int gate;
    float carrier_phase, carrier_increment, modulator_phase, index, index_factor, velocity;
};

template <typename Voice, int N>
struct Pool {
    Voice voices[N];
};

// A free voice, or the quietest one when all are sounding.
template <typename Voice, int N>
Voice& take_voice(Pool<Voice, N>& pool, uint32_t& stolen) {
    Voice* quietest = &pool.voices[0];
    for (Voice& voice : pool.voices) {
        if (voice.amp.stage == Envelope::idle)
            return voice;
        if (voice.amp.level < quietest->amp.level)
            quietest = &voice;
    }
    if (quietest->amp.level > 1e-3f)
        ++stolen;
    return *quietest;
}

// Counts down a held note and releases it when its time is up.
inline void gate_tick(Envelope& amp, int& gate) {
    if (gate > 0 && --gate == 0)
        envelope_release(amp);
}

// ---- effect state -----------------------------------------------------------------------------

// Ping-pong echo a dotted eighth (three steps) apart, darkened and thinned on every repeat.
constexpr int kDelayFrames = 3 * kStepFrames;
struct PingPong {
    float left[kDelayFrames], right[kDelayFrames];
    int position;
    OnePole dark_left, dark_right, thin_left, thin_right;
};

// A stereo room: eight damped combs and four allpasses per side (the right side's lines a little
// longer, which decorrelates the sides), after a short pre-delay.
constexpr int kCombCount = 8;
constexpr int kAllpassCount = 4;
constexpr int kCombLengths[kCombCount] = {1123, 1201, 1279, 1361, 1433, 1499, 1559, 1627};
constexpr int kAllpassLengths[kAllpassCount] = {557, 443, 337, 227};
constexpr int kStereoSpread = 31;
constexpr int kPreDelayFrames = 1100;  // 25 ms
constexpr int kCombCapacity = 1627 + kStereoSpread + 1;
constexpr int kAllpassCapacity = 557 + kStereoSpread + 1;

struct Comb {
    float buffer[kCombCapacity];
    int length, position;
    float damped;
};

struct Allpass {
    float buffer[kAllpassCapacity];
    int length, position;
};

struct Reverb {
    float pre_left[kPreDelayFrames], pre_right[kPreDelayFrames];
    int pre_position;
    Comb combs[2][kCombCount];
    Allpass allpasses[2][kAllpassCount];
    OnePole low_cut[2];
};

// ---- the whole synthesiser ---------------------------------------------------------------------

struct Synth {
    Buses buses;
    Bus pad_bus;
    Pool<KickVoice, 3> kicks;
    Pool<ClapVoice, 3> claps;
    Pool<HatVoice, 4> hats;
    Pool<SnareVoice, 8> snares;
    Pool<ImpactVoice, 2> impacts;
    Pool<BassVoice, 6> basses;
    Pool<SubVoice, 3> subs;
    Pool<PadVoice, 20> pads;
    Pool<StabVoice, 16> stabs;
    Pool<ArpVoice, 8> arps;
    Pool<LeadVoice, 6> leads;
    Pool<LeadVoice, 6> high_leads;
    Pool<BellVoice, 12> bells;
    Svf pad_filter_left, pad_filter_right;
    Svf riser_left, riser_right;
    Noise noise;  // drums and riser
    Noise spice;  // start phases and small variations
    float duck_amount;
    int duck_attack_left;
    PingPong delay;
    Reverb reverb;
    OnePole dc_left, dc_right;
    MusicRenderStats stats;
};

// Levels and sends of every instrument.
constexpr Routing kick_routing = {0.6f, 0.02f, 0.0f, 0.0f};
constexpr Routing clap_routing = {0.55f, 0.35f, 0.05f, 0.0f};
constexpr Routing hat_routing = {0.3f, 0.12f, 0.0f, 0.0f};
constexpr Routing snare_routing = {0.38f, 0.3f, 0.0f, 0.0f};
constexpr Routing impact_routing = {0.5f, 0.6f, 0.0f, 0.0f};
constexpr Routing riser_routing = {0.22f, 0.4f, 0.0f, 0.0f};
constexpr Routing bass_routing = {0.36f, 0.0f, 0.0f, 0.85f};
constexpr Routing sub_routing = {0.12f, 0.0f, 0.0f, 0.0f};
constexpr Routing pad_routing = {0.036f, 0.45f, 0.0f, 0.6f};
constexpr Routing stab_routing = {0.07f, 0.35f, 0.25f, 0.45f};
constexpr Routing arp_routing = {0.2f, 0.25f, 0.5f, 0.5f};
constexpr Routing lead_routing = {0.25f, 0.3f, 0.32f, 0.25f};
constexpr Routing high_lead_routing = {0.1f, 0.35f, 0.35f, 0.25f};
constexpr Routing bell_routing = {0.15f, 0.55f, 0.45f, 0.0f};
constexpr float kReverbReturn = 0.55f;
constexpr float kDelayReturn = 0.5f;
constexpr float kReverbDuckDepth = 0.35f;

// Six square waves at unrelated frequencies: the metallic ring under a hat's noise.
constexpr float kHatPartials[6] = {3340.0f, 4617.0f, 5581.0f, 6993.0f, 7853.0f, 9203.0f};

// ---- note starts -------------------------------------------------------------------------------

int gate_frames(int steps) {
    return steps * kStepFrames;
}

void play_kick(Synth& synth, float velocity) {
    KickVoice& voice = take_voice(synth.kicks, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.0006, 0.12, 0.0f, 0.05}, kRate);
    voice.amp.level = 0.0f;
    voice.phase = 0.0f;
    voice.pitch = 1.0f;
    voice.pitch_factor = decay_factor(0.028, kRate);
    voice.click = 1.0f;
    voice.click_factor = decay_factor(0.0015, kRate);
    voice.velocity = velocity;
    synth.duck_attack_left = int(0.006f * kRateF);
}

void play_clap(Synth& synth, float velocity) {
    ClapVoice& voice = take_voice(synth.claps, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.0003, 0.12, 0.0f, 0.05}, kRate);
    voice.amp.level = 0.0f;
    voice.band = {};
    voice.age = 0;
    voice.burst = 1.0f;
    voice.burst_factor = decay_factor(0.0028, kRate);
    voice.tail = 0.0f;
    voice.tail_factor = decay_factor(0.07, kRate);
    voice.velocity = velocity;
}

void play_hat(Synth& synth, bool open, float velocity) {
    // A new hit chokes the ringing one, as a closing hi-hat does.
    const float choke = decay_factor(0.012, kRate);
    for (HatVoice& ringing : synth.hats.voices) {
        if (ringing.amp.stage != Envelope::idle) {
            ringing.amp.release_factor = choke;
            envelope_release(ringing.amp);
        }
    }
    HatVoice& voice = take_voice(synth.hats, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.0004, open ? 0.13 : 0.03, 0.0f, 0.02}, kRate);
    voice.amp.level = 0.0f;
    voice.high = {};
    for (float& phase : voice.phases)
        phase = noise_unit(synth.spice);
    voice.pan = pan_gains(open ? -0.25f : 0.3f);
    voice.velocity = velocity;
}

void play_snare(Synth& synth, float velocity, float pitch_up) {
    SnareVoice& voice = take_voice(synth.snares, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.0005, 0.09, 0.0f, 0.03}, kRate);
    voice.amp.level = 0.0f;
    voice.high = {};
    voice.phase = 0.0f;
    voice.pitch = (185.0f + pitch_up) / kRateF;
    voice.tone = 1.0f;
    voice.tone_factor = decay_factor(0.05, kRate);
    voice.velocity = velocity;
}

void play_impact(Synth& synth) {
    ImpactVoice& voice = take_voice(synth.impacts, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.002, 1.1, 0.0f, 0.3}, kRate);
    voice.low_left = {};
    voice.low_right = {};
    voice.cutoff = 9000.0f;
    voice.cutoff_factor = decay_factor(0.9, kRate);
    voice.sub_phase = 0.0f;
    voice.sub_pitch = 1.0f;
    voice.sub_pitch_factor = decay_factor(0.35, kRate);
    voice.sub_level = 1.0f;
    voice.sub_level_factor = decay_factor(0.55, kRate);
}

void play_bass(Synth& synth, int note, int steps, float cutoff, float velocity) {
    BassVoice& voice = take_voice(synth.basses, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.003, 0.12, 0.75f, 0.025}, kRate);
    voice.gate = gate_frames(steps) - int(0.02f * kRateF);
    voice.increment = float(note_frequency(note) / kRate);
    voice.square_increment = float(note_frequency(note, 7.0) / kRate);
    voice.saw_phase = 0.0f;
    voice.square_phase = 0.25f;
    voice.sub_phase = 0.0f;
    voice.filter_env = 1.0f;
    voice.filter_factor = decay_factor(0.07, kRate);
    voice.cutoff = cutoff;
    voice.velocity = velocity;
}

void play_sub(Synth& synth, int note, int steps) {
    SubVoice& voice = take_voice(synth.subs, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.06, 1.0, 1.0f, 0.35}, kRate);
    voice.gate = gate_frames(steps);
    voice.phase = 0.0f;
    voice.increment = float(note_frequency(note) / kRate);
}

// Five saws spread over 30 cents and across the stereo field: the width of the track.
void play_pad_note(Synth& synth, int note, int steps, double attack_s, double release_s) {
    static const float detune_cents[kPadSaws] = {-15.0f, -7.0f, 0.0f, 7.0f, 15.0f};
    static const float positions[kPadSaws] = {-0.85f, 0.45f, 0.0f, -0.45f, 0.85f};
    PadVoice& voice = take_voice(synth.pads, synth.stats.voices_stolen);
    envelope_start(voice.amp, {attack_s, 1.0, 1.0f, release_s}, kRate);
    voice.gate = gate_frames(steps);
    for (int i = 0; i < kPadSaws; ++i) {
        voice.phases[i] = noise_unit(synth.spice);
        voice.increments[i] = float(note_frequency(note, detune_cents[i]) / kRate);
        voice.pans[i] = pan_gains(positions[i]);
    }
}

void play_stab_note(Synth& synth, int note, int steps, float velocity) {
    static const float detune_cents[kStabSaws] = {-11.0f, 0.0f, 11.0f};
    StabVoice& voice = take_voice(synth.stabs, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.002, 0.2, 0.0f, 0.06}, kRate);
    voice.gate = gate_frames(steps);
    for (int i = 0; i < kStabSaws; ++i) {
        voice.phases[i] = noise_unit(synth.spice);
        voice.increments[i] = float(note_frequency(note, detune_cents[i]) / kRate);
    }
    voice.filter_env = velocity;
    voice.filter_factor = decay_factor(0.08, kRate);
}

void play_arp(Synth& synth, int note, float position, float velocity, float level) {
    ArpVoice& voice = take_voice(synth.arps, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.0015, 0.13, 0.0f, 0.05}, kRate);
    voice.amp.level = 0.0f;
    voice.low = {};
    voice.gate = gate_frames(1);
    voice.phase = 0.0f;
    voice.increment = float(note_frequency(note) / kRate);
    voice.filter_env = 1.0f;
    voice.filter_factor = decay_factor(0.07, kRate);
    voice.velocity = velocity;
    voice.level = level;
    voice.pan = pan_gains(position);
}

template <int N>
void play_lead(Pool<LeadVoice, N>& pool, Synth& synth, int note, int steps, float velocity) {
    LeadVoice& voice = take_voice(pool, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.005, 0.35, 0.7f, 0.14}, kRate);
    voice.gate = gate_frames(steps) - int(0.015f * kRateF);
    voice.age = 0;
    voice.increments[0] = float(note_frequency(note, -9.0) / kRate);
    voice.increments[1] = float(note_frequency(note, 9.0) / kRate);
    voice.increments[2] = float(note_frequency(note - 12) / kRate);
    for (float& phase : voice.phases)
        phase = noise_unit(synth.spice);
    voice.filter_env = velocity;
    voice.filter_factor = decay_factor(0.25, kRate);
    voice.vibrato_phase = 0.0f;
    voice.velocity = velocity;
}

void play_bell(Synth& synth, int note, int steps, float velocity) {
    BellVoice& voice = take_voice(synth.bells, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.002, 0.8, 0.0f, 0.3}, kRate);
    voice.gate = gate_frames(steps);
    voice.carrier_phase = 0.0f;
    voice.modulator_phase = 0.0f;
    voice.carrier_increment = float(note_frequency(note) / kRate);
    voice.index = 2.2f * velocity;
    voice.index_factor = decay_factor(0.25, kRate);
    voice.velocity = velocity;
}

// ---- the arrangement, step by step -------------------------------------------------------------

// How far into its phrase a step is, 0 at its first step to just under 1 at its last.
float phrase_progress(const Phrase& phrase, int step) {
    int first = phrase.first_bar * kStepsPerBar;
    int length = (phrase.end_bar - phrase.first_bar) * kStepsPerBar;
    return float(step - first) / float(length);
}

void trigger_drums(Synth& synth, const Phrase& phrase, int step) {
    int position = step % kStepsPerBar;
    uint32_t parts = phrase.parts;
    if (parts & part_impact && step == phrase.first_bar * kStepsPerBar)
        play_impact(synth);
    if (parts & part_kick && position % 4 == 0)
        play_kick(synth, 1.0f);
    if (parts & part_clap && position % 8 == 4)
        play_clap(synth, 1.0f);
    if (parts & part_hats_sixteenths) {
        static const float accents[4] = {0.55f, 0.35f, 1.0f, 0.45f};
        if (!(parts & part_open_hats && position % 4 == 2))
            play_hat(synth, false, accents[position % 4]);
    } else if (parts & part_hats_offbeat && position % 4 == 2) {
        play_hat(synth, false, 0.9f);
    }
    if (parts & part_open_hats && position % 4 == 2)
        play_hat(synth, true, 0.8f);
    // A fill on the last beat of every eight bars of a groove, announcing the next phrase.
    bool groove = (parts & (part_kick | part_clap)) == (part_kick | part_clap);
    if (groove && !(parts & part_snare_roll) && step / kStepsPerBar % 8 == 7 && position >= 12)
        play_snare(synth, 0.45f + 0.15f * float(position - 12), 40.0f * float(position - 12));
    if (parts & part_snare_roll) {
        // Quarters, then eighths, then sixteenths: the roll gathers towards the drop.
        float progress = phrase_progress(phrase, step);
        int spacing = progress < 0.5f ? 4 : (progress < 0.75f ? 2 : 1);
        if (position % spacing == 0)
            play_snare(synth, 0.35f + 0.65f * progress, 120.0f * progress);
    }
}

void trigger_bass(Synth& synth, const Phrase& phrase, const Chord& chord, int step) {
    int position = step % kStepsPerBar;
    if (phrase.parts & part_bass_offbeat && position % 4 == 2)
        play_bass(synth, chord.root + 12, 2, phrase.bass_cutoff, 0.8f);
    if (phrase.parts & part_bass_rolling && position % 4 != 0) {
        // Three sixteenths between the kicks, the last an octave up on every other beat.
        int note = chord.root + 12;
        if (position % 8 == 7)
            note += 12;
        play_bass(synth, note, 1, phrase.bass_cutoff, position % 4 == 2 ? 1.0f : 0.7f);
    }
    if (phrase.parts & part_sub_bass && position == 0 && step / kStepsPerBar % 2 == 0)
        play_sub(synth, chord.root + 12, 2 * kStepsPerBar);
}

void trigger_harmony(Synth& synth, const Phrase& phrase, const Chord& chord, int step) {
    int bar = step / kStepsPerBar;
    int position = step % kStepsPerBar;
    bool breakdown = phrase.progression == Progression::breakdown;
    bool chord_starts = position == 0 && (!breakdown || bar % 2 == 0);
    if (phrase.parts & part_pad && chord_starts) {
        int steps = breakdown ? 2 * kStepsPerBar : kStepsPerBar;
        double attack = bar < 4 ? 1.2 : (breakdown ? 0.6 : 0.25);
        for (int tone : chord.tones)
            play_pad_note(synth, tone, steps, attack, 0.45);
    }
    if (phrase.parts & part_final_chord && step == phrase.first_bar * kStepsPerBar) {
        const Chord& home = chord_at_bar(Progression::main, 0);
        for (int tone : home.tones) {
            play_pad_note(synth, tone, 24, 0.01, 0.6);
            play_stab_note(synth, tone + 12, 2, 1.0f);
        }
        play_sub(synth, home.root + 12, 24);
        play_bell(synth, 81, 24, 1.0f);
        play_bell(synth, 76, 24, 0.8f);
    }
    // Off-beat stabs with a pickup before the bar line.
    if (phrase.parts & part_stabs && (position % 4 == 2 || position == 15)) {
        for (int tone : chord.tones)
            play_stab_note(synth, tone + 12, 1, position == 15 ? 0.6f : 1.0f);
    }
    if (phrase.parts & part_arp) {
        int index = arp_index(position);
        int note = chord.tones[index % 4] + 12 * (index / 4) + 12;
        float velocity = position % 4 == 0 ? 1.0f : 0.75f;
        play_arp(synth, note, position % 2 == 0 ? -0.35f : 0.35f, velocity, phrase.arp_level);
    }
}

void trigger_melody(Synth& synth, const Phrase& phrase, int step) {
    uint32_t parts = phrase.parts;
    if (!(parts & (part_lead | part_lead_octave | part_bell)))
        return;
    int in_hook = (step - phrase.first_bar * kStepsPerBar) % kHookSteps;
    for (const MelodyNote& note : hook_melody()) {
        if (note.step != in_hook)
            continue;
        float velocity = note.step % 4 == 0 ? 1.0f : 0.85f;
        if (parts & part_lead)
            play_lead(synth.leads, synth, note.note, note.length, velocity);
        if (parts & part_lead_octave)
            play_lead(synth.high_leads, synth, note.note + 12, note.length, velocity);
        if (parts & part_bell)
            play_bell(synth, note.note, note.length, velocity);
    }
}

void trigger_step(Synth& synth, int step) {
    int bar = step / kStepsPerBar;
    const Phrase* phrase = phrase_at_bar(bar);
    if (!phrase)
        return;
    const Chord& chord = chord_at_bar(phrase->progression, bar);
    trigger_drums(synth, *phrase, step);
    trigger_bass(synth, *phrase, chord, step);
    trigger_harmony(synth, *phrase, chord, step);
    trigger_melody(synth, *phrase, step);
}

// ---- rendering the instruments -----------------------------------------------------------------

void render_duck(Synth& synth, int frames) {
    const float release = decay_factor(0.09, kRate);
    for (int i = 0; i < frames; ++i) {
        if (synth.duck_attack_left > 0) {
            synth.duck_amount += (1.0f - synth.duck_amount) / float(synth.duck_attack_left);
            --synth.duck_attack_left;
        } else {
            synth.duck_amount = fall(synth.duck_amount, release);
        }
        synth.buses.duck[i] = synth.duck_amount;
    }
}

void render_kicks(Synth& synth, int frames) {
    for (KickVoice& voice : synth.kicks.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            float amp = envelope_next(voice.amp);
            float frequency = 46.0f + 130.0f * voice.pitch;
            voice.pitch = fall(voice.pitch, voice.pitch_factor);
            voice.phase = wrap_phase(voice.phase + frequency / kRateF);
            float body = soft_saturate(1.8f * sine_of_phase(voice.phase) * amp);
            float click = noise_next(synth.noise) * voice.click * 0.18f;
            voice.click = fall(voice.click, voice.click_factor);
            float sample = (0.85f * body + click) * voice.velocity;
            mix_out(synth.buses, kick_routing, i, sample, sample);
        }
    }
}

void render_claps(Synth& synth, int frames) {
    const float gain = svf_gain(1350.0f, kRateF);
    const int burst_spacing = int(0.009f * kRateF);
    for (ClapVoice& voice : synth.claps.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            float amp = envelope_next(voice.amp);
            // Three quick slaps, then the room's tail: the sound of hands, not of one hit.
            if (voice.age == burst_spacing || voice.age == 2 * burst_spacing)
                voice.burst = 1.0f;
            if (voice.age == 3 * burst_spacing)
                voice.tail = 0.8f;
            ++voice.age;
            float shape = voice.burst + voice.tail;
            voice.burst = fall(voice.burst, voice.burst_factor);
            voice.tail = fall(voice.tail, voice.tail_factor);
            SvfOut out = svf_tick(voice.band, noise_next(synth.noise), gain, 0.9f);
            float sample = 2.2f * out.band * shape * amp * voice.velocity;
            mix_out(synth.buses, clap_routing, i, sample * 1.05f, sample * 0.95f);
        }
    }
}

void render_hats(Synth& synth, int frames) {
    const float gain = svf_gain(7200.0f, kRateF);
    for (HatVoice& voice : synth.hats.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            float amp = envelope_next(voice.amp);
            float metal = 0.0f;
            for (int p = 0; p < 6; ++p) {
                voice.phases[p] = wrap_phase(voice.phases[p] + kHatPartials[p] / kRateF);
                metal += voice.phases[p] < 0.5f ? 1.0f : -1.0f;
            }
            float source = 0.6f * noise_next(synth.noise) + 0.1f * metal;
            SvfOut out = svf_tick(voice.high, source, gain, 1.2f);
            float sample = out.high * amp * voice.velocity;
            mix_out(synth.buses, hat_routing, i, sample * voice.pan.left, sample * voice.pan.right);
        }
    }
}

void render_snares(Synth& synth, int frames) {
    const float gain = svf_gain(1500.0f, kRateF);
    for (SnareVoice& voice : synth.snares.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            float amp = envelope_next(voice.amp);
            voice.phase = wrap_phase(voice.phase + voice.pitch * (1.0f + 0.5f * voice.tone));
            float tone = sine_of_phase(voice.phase) * voice.tone;
            voice.tone = fall(voice.tone, voice.tone_factor);
            SvfOut out = svf_tick(voice.high, noise_next(synth.noise), gain, 1.4f);
            float sample = (0.6f * tone + 0.8f * out.high) * amp * voice.velocity;
            mix_out(synth.buses, snare_routing, i, sample, sample);
        }
    }
}

void render_impacts(Synth& synth, int frames) {
    for (ImpactVoice& voice : synth.impacts.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            float amp = envelope_next(voice.amp);
            float gain = svf_gain(300.0f + voice.cutoff, kRateF);
            voice.cutoff *= voice.cutoff_factor;
            float left = svf_tick(voice.low_left, noise_next(synth.noise), gain, 1.0f).low;
            float right = svf_tick(voice.low_right, noise_next(synth.noise), gain, 1.0f).low;
            voice.sub_phase =
                wrap_phase(voice.sub_phase + (32.0f + 40.0f * voice.sub_pitch) / kRateF);
            voice.sub_pitch = fall(voice.sub_pitch, voice.sub_pitch_factor);
            float sub = sine_of_phase(voice.sub_phase) * voice.sub_level;
            voice.sub_level = fall(voice.sub_level, voice.sub_level_factor);
            float attack = amp > 0.999f ? 1.0f : amp;  // the sub starts with the ramp too
            mix_out(synth.buses, impact_routing, i, 0.5f * left * amp + 0.6f * sub * attack,
                    0.5f * right * amp + 0.6f * sub * attack);
        }
    }
}

// Noise through a band-pass that climbs five octaves across the phrase, swelling as it goes and
// panning slowly; it stops with a 30 ms fade at the phrase's end, where the drop takes over.
void render_riser(Synth& synth, const Phrase* phrase, int64_t frame, int frames) {
    if (!phrase || !(phrase->parts & part_riser))
        return;
    // A riser's phrase may be the tail of a longer rise (the bar without a kick): follow the whole.
    int first_bar = phrase->first_bar;
    int end_bar = phrase->end_bar;
    for (const Phrase& other : song_phrases()) {
        if (other.end_bar == first_bar && other.parts & part_riser)
            first_bar = other.first_bar;
        if (other.first_bar == end_bar && other.parts & part_riser)
            end_bar = other.end_bar;
    }
    int64_t start = int64_t(first_bar) * kBarFrames;
    int64_t length = int64_t(end_bar - first_bar) * kBarFrames;
    for (int i = 0; i < frames; ++i) {
        int64_t at = frame + i - start;
        float progress = float(at) / float(length);
        float fade = std::fmin(1.0f, float(length - at) / (0.03f * kRateF));
        float level = progress * progress * fade;
        float cutoff = 300.0f * float(exact_exp2(5.0 * progress));
        float gain = svf_gain(cutoff, kRateF);
        float left = svf_tick(synth.riser_left, noise_next(synth.noise), gain, 0.5f).band;
        float right = svf_tick(synth.riser_right, noise_next(synth.noise), gain, 0.5f).band;
        mix_out(synth.buses, riser_routing, i, left * level, right * level);
    }
}

void render_basses(Synth& synth, int frames) {
    for (BassVoice& voice : synth.basses.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            float saw = saw_wave(voice.saw_phase, voice.increment);
            float square = square_wave(voice.square_phase, voice.square_increment);
            float sub = sine_of_phase(voice.sub_phase);
            voice.saw_phase = wrap_phase(voice.saw_phase + voice.increment);
            voice.square_phase = wrap_phase(voice.square_phase + voice.square_increment);
            voice.sub_phase = wrap_phase(voice.sub_phase + voice.increment);
            float cutoff = voice.cutoff * (1.0f + 2.5f * voice.filter_env * voice.velocity);
            voice.filter_env = fall(voice.filter_env, voice.filter_factor);
            float gain = svf_gain(cutoff, kRateF);
            float tone = svf_tick(voice.low1, 0.6f * saw + 0.4f * square, gain, 0.7f).low;
            tone = svf_tick(voice.low2, tone, gain, 1.4f).low;
            float sample = soft_saturate(1.4f * (tone + 0.9f * sub)) * amp * voice.velocity;
            mix_out(synth.buses, bass_routing, i, sample, sample);
        }
    }
}

void render_subs(Synth& synth, int frames) {
    for (SubVoice& voice : synth.subs.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            voice.phase = wrap_phase(voice.phase + voice.increment);
            float sample = soft_saturate(1.5f * sine_of_phase(voice.phase)) * amp;
            mix_out(synth.buses, sub_routing, i, sample, sample);
        }
    }
}

// The pad's voices sum raw into the pad bus; one filter per side then shapes them all.
void render_pads(Synth& synth, const Phrase* phrase, int64_t frame, int frames) {
    Bus& bus = synth.pad_bus;
    std::memset(&bus, 0, sizeof bus);
    for (PadVoice& voice : synth.pads.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            float left = 0.0f;
            float right = 0.0f;
            for (int s = 0; s < kPadSaws; ++s) {
                float saw = saw_wave(voice.phases[s], voice.increments[s]);
                voice.phases[s] = wrap_phase(voice.phases[s] + voice.increments[s]);
                left += saw * voice.pans[s].left;
                right += saw * voice.pans[s].right;
            }
            bus.left[i] += left * amp;
            bus.right[i] += right * amp;
        }
    }
    float from = phrase ? phrase->pad_cutoff_from : 2400.0f;
    float to = phrase ? phrase->pad_cutoff_to : 2400.0f;
    int64_t start = phrase ? int64_t(phrase->first_bar) * kBarFrames : 0;
    int64_t length = phrase ? int64_t(phrase->end_bar - phrase->first_bar) * kBarFrames : 1;
    float progress = float(frame - start) / float(length);
    float gain = svf_gain(from + (to - from) * progress, kRateF);
    for (int i = 0; i < frames; ++i) {
        float left = svf_tick(synth.pad_filter_left, bus.left[i] + kAntiDenormal, gain, 1.1f).low;
        float right =
            svf_tick(synth.pad_filter_right, bus.right[i] + kAntiDenormal, gain, 1.1f).low;
        mix_out(synth.buses, pad_routing, i, left, right);
    }
}

void render_stabs(Synth& synth, int frames) {
    static const Pan pans[kStabSaws] = {pan_gains(-0.6f), pan_gains(0.0f), pan_gains(0.6f)};
    for (StabVoice& voice : synth.stabs.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            float left = 0.0f;
            float right = 0.0f;
            for (int s = 0; s < kStabSaws; ++s) {
                float saw = saw_wave(voice.phases[s], voice.increments[s]);
                voice.phases[s] = wrap_phase(voice.phases[s] + voice.increments[s]);
                left += saw * pans[s].left;
                right += saw * pans[s].right;
            }
            float gain = svf_gain(600.0f + 5000.0f * voice.filter_env, kRateF);
            voice.filter_env = fall(voice.filter_env, voice.filter_factor);
            left = svf_tick(voice.low_left, left, gain, 0.8f).low;
            right = svf_tick(voice.low_right, right, gain, 0.8f).low;
            mix_out(synth.buses, stab_routing, i, left * amp, right * amp);
        }
    }
}

void render_arps(Synth& synth, int frames) {
    for (ArpVoice& voice : synth.arps.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            float source = 0.5f * square_wave(voice.phase, voice.increment) +
                           0.5f * saw_wave(voice.phase, voice.increment);
            voice.phase = wrap_phase(voice.phase + voice.increment);
            float gain = svf_gain(700.0f + 3800.0f * voice.filter_env * voice.velocity, kRateF);
            voice.filter_env = fall(voice.filter_env, voice.filter_factor);
            float sample =
                svf_tick(voice.low, source, gain, 0.6f).low * amp * voice.velocity * voice.level;
            mix_out(synth.buses, arp_routing, i, sample * voice.pan.left, sample * voice.pan.right);
        }
    }
}

// Two saws detuned apart and panned apart, a square an octave down; vibrato grows on long notes.
template <int N>
void render_leads(Synth& synth, Pool<LeadVoice, N>& pool, const Routing& routing, int frames) {
    const float vibrato_step = 5.5f / kRateF;
    const int vibrato_delay = int(0.18f * kRateF);
    const int vibrato_ramp = int(0.4f * kRateF);
    for (LeadVoice& voice : pool.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            float depth = 0.0f;
            if (voice.age > vibrato_delay) {
                float ramp = float(voice.age - vibrato_delay) / float(vibrato_ramp);
                depth = 0.009f * (ramp < 1.0f ? ramp : 1.0f);  // up to 15 cents
            }
            ++voice.age;
            voice.vibrato_phase = wrap_phase(voice.vibrato_phase + vibrato_step);
            float bend = 1.0f + depth * sine_of_phase(voice.vibrato_phase);
            float wave[3];
            for (int s = 0; s < 3; ++s) {
                float increment = voice.increments[s] * bend;
                wave[s] = s < 2 ? saw_wave(voice.phases[s], increment)
                                : square_wave(voice.phases[s], increment);
                voice.phases[s] = wrap_phase(voice.phases[s] + increment);
            }
            float left = wave[0] * 0.8f + wave[1] * 0.35f + wave[2] * 0.35f;
            float right = wave[1] * 0.8f + wave[0] * 0.35f + wave[2] * 0.35f;
            float cutoff = 900.0f + 4200.0f * voice.filter_env;
            voice.filter_env = 0.35f + (voice.filter_env - 0.35f) * voice.filter_factor;
            float gain = svf_gain(cutoff, kRateF);
            left = svf_tick(voice.low_left, left, gain, 0.9f).low;
            right = svf_tick(voice.low_right, right, gain, 0.9f).low;
            float level = amp * voice.velocity;
            mix_out(synth.buses, routing, i, left * level, right * level);
        }
    }
}

// Two-operator FM at a 2:1 ratio: a struck, glassy tone whose brightness dies away first.
void render_bells(Synth& synth, int frames) {
    for (BellVoice& voice : synth.bells.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            float modulator = sine_of_phase(voice.modulator_phase);
            voice.modulator_phase =
                wrap_phase(voice.modulator_phase + 2.0f * voice.carrier_increment);
            float index = 0.35f + voice.index;
            voice.index = fall(voice.index, voice.index_factor);
            float phase = voice.carrier_phase + 0.16f * index * modulator;
            phase -= std::floor(phase);
            float sample = sine_of_phase(phase) * amp * voice.velocity;
            voice.carrier_phase = wrap_phase(voice.carrier_phase + voice.carrier_increment);
            mix_out(synth.buses, bell_routing, i, sample, sample);
        }
    }
}

// ---- effects -----------------------------------------------------------------------------------

void render_delay(Synth& synth, int frames) {
    PingPong& delay = synth.delay;
    const float dark = one_pole_coefficient(3800.0, kRate);
    const float thin = one_pole_coefficient(250.0, kRate);
    const float feedback = 0.45f;
    for (int i = 0; i < frames; ++i) {
        float out_left = delay.left[delay.position];
        float out_right = delay.right[delay.position];
        float input =
            0.5f * (synth.buses.delay.left[i] + synth.buses.delay.right[i]) + kAntiDenormal;
        float back_right =
            one_pole_high(delay.thin_right, one_pole_low(delay.dark_right, out_right, dark), thin);
        float back_left =
            one_pole_high(delay.thin_left, one_pole_low(delay.dark_left, out_left, dark), thin);
        delay.left[delay.position] = input + feedback * back_right;
        delay.right[delay.position] = feedback * back_left;
        if (++delay.position == kDelayFrames)
            delay.position = 0;
        synth.buses.dry.left[i] += kDelayReturn * out_left;
        synth.buses.dry.right[i] += kDelayReturn * out_right;
        // The echoes sit in the same room as everything else.
        synth.buses.reverb.left[i] += 0.3f * out_left;
        synth.buses.reverb.right[i] += 0.3f * out_right;
    }
}

void setup_reverb(Reverb& reverb) {
    for (int side = 0; side < 2; ++side) {
        for (int c = 0; c < kCombCount; ++c)
            reverb.combs[side][c].length = kCombLengths[c] + side * kStereoSpread;
        for (int a = 0; a < kAllpassCount; ++a)
            reverb.allpasses[side][a].length = kAllpassLengths[a] + side * kStereoSpread;
    }
}

inline float comb_tick(Comb& comb, float input, float feedback, float damping) {
    float out = comb.buffer[comb.position];
    comb.damped = out + (comb.damped - out) * damping;
    comb.buffer[comb.position] = input + comb.damped * feedback;
    if (++comb.position == comb.length)
        comb.position = 0;
    return out;
}

inline float allpass_tick(Allpass& allpass, float input) {
    float delayed = allpass.buffer[allpass.position];
    allpass.buffer[allpass.position] = input + delayed * 0.5f;
    if (++allpass.position == allpass.length)
        allpass.position = 0;
    return delayed - input;
}

void render_reverb(Synth& synth, int frames) {
    Reverb& reverb = synth.reverb;
    const float feedback = 0.85f;
    const float damping = 0.3f;
    const float low_cut = one_pole_coefficient(180.0, kRate);
    for (int i = 0; i < frames; ++i) {
        float delayed_left = reverb.pre_left[reverb.pre_position];
        float delayed_right = reverb.pre_right[reverb.pre_position];
        reverb.pre_left[reverb.pre_position] = synth.buses.reverb.left[i];
        reverb.pre_right[reverb.pre_position] = synth.buses.reverb.right[i];
        if (++reverb.pre_position == kPreDelayFrames)
            reverb.pre_position = 0;
        float input = 0.02f * (delayed_left + delayed_right) + kAntiDenormal;
        float wet[2];
        for (int side = 0; side < 2; ++side) {
            float sum = 0.0f;
            for (Comb& comb : reverb.combs[side])
                sum += comb_tick(comb, input, feedback, damping);
            for (Allpass& allpass : reverb.allpasses[side])
                sum = allpass_tick(allpass, sum);
            wet[side] = one_pole_high(reverb.low_cut[side], sum, low_cut);
        }
        float gain = kReverbReturn * (1.0f - kReverbDuckDepth * synth.buses.duck[i]);
        synth.buses.dry.left[i] += gain * wet[0];
        synth.buses.dry.right[i] += gain * wet[1];
    }
}

// ---- master ------------------------------------------------------------------------------------

constexpr float kMasterGain = 0.9f;
constexpr float kLimiterKnee = 0.7f;      // linear below this share of the ceiling
constexpr float kCeiling = 0.8851f;       // -1.06 dBFS
constexpr double kFadeOutStartS = 210.0;  // the show ends at 209 s; the tail fades
constexpr double kFadeOutEndS = kMusicDurationMs / 1000.0;

// Linear up to the knee, then bent smoothly towards the ceiling, which it never reaches: no
// sample can clip, and the loud parts keep their shape.
float limit(float x, MusicRenderStats& stats) {
    float magnitude = std::fabs(x);
    if (magnitude > stats.peak_before_limit)
        stats.peak_before_limit = magnitude;
    float knee = kLimiterKnee * kCeiling;
    if (magnitude <= knee)
        return x;
    ++stats.limited_samples;
    float over = (magnitude - knee) / (kCeiling - knee);
    float bent = knee + (kCeiling - knee) * soft_saturate(over);
    return x < 0.0f ? -bent : bent;
}

inline int16_t to_pcm(float x) {
    float scaled = x * 32767.0f;
    return int16_t(scaled < 0.0f ? scaled - 0.5f : scaled + 0.5f);
}

void render_master(Synth& synth, int64_t frame, int frames, int16_t* out) {
    const float dc = one_pole_coefficient(12.0, kRate);
    const double fade_start = kFadeOutStartS * kRate;
    const double fade_length = (kFadeOutEndS - kFadeOutStartS) * kRate;
    for (int i = 0; i < frames; ++i) {
        float left = one_pole_high(synth.dc_left, synth.buses.dry.left[i], dc) * kMasterGain;
        float right = one_pole_high(synth.dc_right, synth.buses.dry.right[i], dc) * kMasterGain;
        double at = double(frame + i);
        if (at > fade_start) {
            float fade = float(1.0 - (at - fade_start) / fade_length);
            fade = fade < 0.0f ? 0.0f : fade;
            left *= fade * fade;
            right *= fade * fade;
        }
        out[2 * i] = to_pcm(limit(left, synth.stats));
        out[2 * i + 1] = to_pcm(limit(right, synth.stats));
    }
}

void render_block(Synth& synth, const Phrase* phrase, int64_t frame, int frames, int16_t* out) {
    std::memset(&synth.buses, 0, sizeof synth.buses);
    render_duck(synth, frames);
    render_kicks(synth, frames);
    render_claps(synth, frames);
    render_hats(synth, frames);
    render_snares(synth, frames);
    render_impacts(synth, frames);
    render_riser(synth, phrase, frame, frames);
    render_basses(synth, frames);
    render_subs(synth, frames);
    render_pads(synth, phrase, frame, frames);
    render_stabs(synth, frames);
    render_arps(synth, frames);
    render_leads(synth, synth.leads, lead_routing, frames);
    render_leads(synth, synth.high_leads, high_lead_routing, frames);
    render_bells(synth, frames);
    render_delay(synth, frames);
    render_reverb(synth, frames);
    render_master(synth, frame, frames, out);
}

}  // namespace

static std::vector<MusicSection> build_sections() {
    std::vector<MusicSection> table;
    auto sections = song_sections();
    for (size_t i = 0; i < sections.size(); ++i) {
        uint32_t end_ms = i + 1 < sections.size()
                              ? uint32_t(sections[i + 1].first_bar) * kMusicBarMs
                              : kMusicDurationMs;
        table.push_back({sections[i].name, uint32_t(sections[i].first_bar) * kMusicBarMs, end_ms});
    }
    return table;
}

std::span<const MusicSection> music_sections() {
    static const std::vector<MusicSection> table = build_sections();
    return table;
}

std::vector<int16_t> render_music(uint32_t* sample_rate, MusicRenderStats* stats) {
    static const bool table_built = (build_sine_table(), true);
    (void)table_built;
    auto synth = std::make_unique<Synth>();  // zeroed: every voice idle, every line silent
    synth->noise = {0x5a17e417u};
    synth->spice = {0x0c0ffee5u};
    setup_reverb(synth->reverb);

    std::vector<int16_t> samples(size_t(kMusicFrames) * kMusicChannels);
    for (int64_t frame = 0; frame < kMusicFrames; frame += kBlockFrames) {
        if (frame % kStepFrames == 0)
            trigger_step(*synth, int(frame / kStepFrames));
        const Phrase* phrase = phrase_at_bar(int(frame / kBarFrames));
        int frames = int(std::min<int64_t>(kBlockFrames, kMusicFrames - frame));
        render_block(*synth, phrase, frame, frames, &samples[size_t(frame) * kMusicChannels]);
    }
    if (sample_rate)
        *sample_rate = kRate;
    if (stats)
        *stats = synth->stats;
    return samples;
}
