// The synthesiser's state and the machinery every instrument shares: the step and block sizes,
// the buses an instrument mixes into (dry, reverb send, delay send) and how it is routed there,
// the voice records and their pools (a free voice, or the quietest one stolen), the state of the
// effects, and the one Synth record that holds it all. The instruments (instruments.cpp) start
// and render their voices into the buses; synth.cpp triggers them from the song and turns the
// buses into the output.
#pragma once

#include <cmath>
#include <cstdint>

#include "content/music/dsp.h"
#include "content/music/music.h"
#include "content/music/song.h"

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

// ---- the instruments (instruments.cpp) ---------------------------------------------------------

using LeadPool = Pool<LeadVoice, 6>;

// Note starts: each takes a voice of its pool and sets it sounding.
void play_kick(Synth& synth, float velocity);
void play_clap(Synth& synth, float velocity);
void play_hat(Synth& synth, bool open, float velocity);
void play_snare(Synth& synth, float velocity, float pitch_up);
void play_impact(Synth& synth);
void play_bass(Synth& synth, int note, int steps, float cutoff, float velocity);
void play_sub(Synth& synth, int note, int steps);
void play_pad_note(Synth& synth, int note, int steps, double attack_s, double release_s);
void play_stab_note(Synth& synth, int note, int steps, float velocity);
void play_arp(Synth& synth, int note, float position, float velocity, float level);
void play_lead(LeadPool& pool, Synth& synth, int note, int steps, float velocity);
void play_bell(Synth& synth, int note, int steps, float velocity);

// Renders: each adds `frames` samples of its sounding voices to the buses.
void render_kicks(Synth& synth, int frames);
void render_claps(Synth& synth, int frames);
void render_hats(Synth& synth, int frames);
void render_snares(Synth& synth, int frames);
void render_impacts(Synth& synth, int frames);
void render_riser(Synth& synth, const Phrase* phrase, int64_t frame, int frames);
void render_basses(Synth& synth, int frames);
void render_subs(Synth& synth, int frames);
void render_pads(Synth& synth, const Phrase* phrase, int64_t frame, int frames);
void render_stabs(Synth& synth, int frames);
void render_arps(Synth& synth, int frames);
void render_leads(Synth& synth, LeadPool& pool, const Routing& routing, int frames);
void render_bells(Synth& synth, int frames);
