// The synthesiser: plays the song (song.cpp) into 16-bit stereo.
//
// Time advances a sixteenth (a step, 5292 samples at 125 BPM) at a time: at the start of each step
// the arrangement triggers notes, then the instruments render the step in short blocks into three
// buses (dry, reverb send, delay send). The effects and the master stage turn the buses into the
// output. All state lives in one Synth record made per render, so renders never share anything.
//
// This file: the arrangement (which notes each step starts), the kick's ducking, the effects
// (ping-pong delay, reverb), the master stage and the render loop. The state and the shared
// machinery are in synth_state.h, the instruments in instruments.cpp.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "content/music/dsp.h"
#include "content/music/music.h"
#include "content/music/song.h"
#include "content/music/synth_state.h"

namespace {

// ---- the arrangement, step by step -------------------------------------------------------------

// How far into its phrase a step is, 0 at its first step to just under 1 at its last.
float phrase_progress(const Phrase& phrase, int step) {
    // Example: in the phrase of bars 20 to 23 (end exclusive), first is 320 and length 48, so step
    // 344 gives 0.5.
    int first = phrase.first_bar * kStepsPerBar;
    int length = (phrase.end_bar - phrase.first_bar) * kStepsPerBar;
    return float(step - first) / float(length);
}

void trigger_drums(Synth& synth, const Phrase& phrase, int step) {
    int position = step % kStepsPerBar;
    uint32_t parts = phrase.parts;
    // The impact belongs to the phrase, not the bar: it sounds on the phrase's very first step and
    // is not repeated in later bars.
    if (parts & part_impact && step == phrase.first_bar * kStepsPerBar)
        play_impact(synth);
    if (parts & part_kick && position % 4 == 0)
        play_kick(synth, 1.0f);
    // Positions 4 and 12, the second and fourth beats of the bar.
    if (parts & part_clap && position % 8 == 4)
        play_clap(synth, 1.0f);
    if (parts & part_hats_sixteenths) {
        static const float accents[4] = {0.55f, 0.35f, 1.0f, 0.45f};
        // Where open hats play, the closed hat gives up the off-beat eighth so that the two never
        // start on the same step. The 1.0 accent is therefore heard only in phrases without open
        // hats.
        if (!(parts & part_open_hats && position % 4 == 2))
            play_hat(synth, false, accents[position % 4]);
    } else if (parts & part_hats_offbeat && position % 4 == 2) {
        play_hat(synth, false, 0.9f);
    }
    if (parts & part_open_hats && position % 4 == 2)
        play_hat(synth, true, 0.8f);
    // A fill on the last beat of every eight bars of a groove, announcing the next phrase.
    bool groove = (parts & (part_kick | part_clap)) == (part_kick | part_clap);
    // Bars are counted from the start of the song, not of the phrase, so the fill lands in bars
    // such as 31, 39 and 71. Phrases must end on multiples of eight for it to lead into the next
    // one. Its four hits rise in velocity: 0.45, 0.6, 0.75, 0.9.
    if (groove && !(parts & part_snare_roll) && step / kStepsPerBar % 8 == 7 && position >= 12)
        play_snare(synth, 0.45f + 0.15f * float(position - 12), 40.0f * float(position - 12));
    if (parts & part_snare_roll) {
        // Quarters, then eighths, then sixteenths: the roll gathers towards the drop.
        float progress = phrase_progress(phrase, step);
        // Progress restarts with each phrase. In the single-bar phrase at bar 23 the hits fall on
        // positions 0, 4, 8, 10, 12, 13, 14 and 15.
        int spacing = progress < 0.5f ? 4 : (progress < 0.75f ? 2 : 1);
        if (position % spacing == 0)
            play_snare(synth, 0.35f + 0.65f * progress, 120.0f * progress);
    }
}

void trigger_bass(Synth& synth, const Phrase& phrase, const Chord& chord, int step) {
    int position = step % kStepsPerBar;
    if (phrase.parts & part_bass_offbeat && position % 4 == 2)
        play_bass(synth, chord.root + 12, 2, phrase.bass_cutoff, 0.8f);
    // Position 0 of each beat stays empty, leaving that step to the kick.
    if (phrase.parts & part_bass_rolling && position % 4 != 0) {
        // Three sixteenths between the kicks, the last an octave up on every other beat.
        int note = chord.root + 12;
        // Positions 7 and 15. Over A minor (root 33) the line plays 45 and jumps to 57 here.
        if (position % 8 == 7)
            note += 12;
        play_bass(synth, note, 1, phrase.bass_cutoff, position % 4 == 2 ? 1.0f : 0.7f);
    }
    // One note lasts two bars, so it starts on even bars only. This matches breakdown_loop, which
    // changes chord on even bars; a phrase starting on an odd bar would have no sub until its
    // second bar.
    if (phrase.parts & part_sub_bass && position == 0 && step / kStepsPerBar % 2 == 0)
        play_sub(synth, chord.root + 12, 2 * kStepsPerBar);
}

void trigger_harmony(Synth& synth, const Phrase& phrase, const Chord& chord, int step) {
    int bar = step / kStepsPerBar;
    int position = step % kStepsPerBar;
    bool breakdown = phrase.progression == Progression::breakdown;
    // The breakdown holds each chord for two bars, so its pad starts on even bars and gets twice
    // the length below. Starting it every bar would stack a second copy on the held one.
    bool chord_starts = position == 0 && (!breakdown || bar % 2 == 0);
    if (phrase.parts & part_pad && chord_starts) {
        int steps = breakdown ? 2 * kStepsPerBar : kStepsPerBar;
        double attack = bar < 4 ? 1.2 : (breakdown ? 0.6 : 0.25);
        for (int tone : chord.tones)
            play_pad_note(synth, tone, steps, attack, 0.45);
    }
    // Started once, on the phrase's first step, and always on the loop's opening A minor chord.
    // The phrase begins at 207360 ms and 24 steps last 2880 ms, so the notes are held until 210240
    // ms, just after the master fade begins.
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
        // Example over A minor: index 3 gives 67 + 12 = 79, while index 5 wraps to tone 1 an
        // octave higher, 60 + 12 + 12 = 84.
        int note = chord.tones[index % 4] + 12 * (index / 4) + 12;
        float velocity = position % 4 == 0 ? 1.0f : 0.75f;
        play_arp(synth, note, position % 2 == 0 ? -0.35f : 0.35f, velocity, phrase.arp_level);
    }
}

void trigger_melody(Synth& synth, const Phrase& phrase, int step) {
    uint32_t parts = phrase.parts;
    if (!(parts & (part_lead | part_lead_octave | part_bell)))
        return;
    // The hook is counted from the start of the phrase and repeats every 128 steps, while chords
    // follow the song's bar number. Phrases with a melody must therefore start on a multiple of
    // four bars to keep tune and harmony aligned. Example: step 520 in the phrase from bar 24 is
    // 136 steps in, so it plays the hook's step 8.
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
    // Past the last phrase nothing new starts, though render_block still runs the voices already
    // sounding.
    if (!phrase)
        return;
    // The chord comes from the absolute bar, so the loop does not restart when a phrase does: bar
    // 23, a phrase of its own, still gets the fourth chord.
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
            // Dividing the remaining distance by the remaining samples gives a straight ramp that
            // ends exactly on 1 from any starting value. With 4 samples left and an amount of 0 it
            // goes 0.25, 0.5, 0.75, 1. A new attack during the release therefore continues without
            // a jump.
            synth.duck_amount += (1.0f - synth.duck_amount) / float(synth.duck_attack_left);
            --synth.duck_attack_left;
        } else {
            synth.duck_amount = fall(synth.duck_amount, release);
        }
        synth.buses.duck[i] = synth.duck_amount;
    }
}

// ---- effects -----------------------------------------------------------------------------------

void render_delay(Synth& synth, int frames) {
    PingPong& delay = synth.delay;
    // Both filters sit inside the feedback loop, so each repeat loses more treble and bass than
    // the one before.
    const float dark = one_pole_coefficient(3800.0, kRate);
    const float thin = one_pole_coefficient(250.0, kRate);
    const float feedback = 0.45f;
    for (int i = 0; i < frames; ++i) {
        // The oldest sample is read before its slot is overwritten, which makes the delay exactly
        // kDelayFrames long.
        float out_left = delay.left[delay.position];
        float out_right = delay.right[delay.position];
        float input =
            0.5f * (synth.buses.delay.left[i] + synth.buses.delay.right[i]) + kAntiDenormal;
        float back_right =
            one_pole_high(delay.thin_right, one_pole_low(delay.dark_right, out_right, dark), thin);
        float back_left =
            one_pole_high(delay.thin_left, one_pole_low(delay.dark_left, out_left, dark), thin);
        // New input enters the left line only, and each line feeds the other. An impulse returns
        // on the left after one delay, on the right after two at 0.45 and on the left after three
        // at about 0.2, before filtering. The feedback must stay below 1 for the echoes to die
        // away.
        delay.left[delay.position] = input + feedback * back_right;
        delay.right[delay.position] = feedback * back_left;
        if (++delay.position == kDelayFrames)
            delay.position = 0;
        synth.buses.dry.left[i] += kDelayReturn * out_left;
        synth.buses.dry.right[i] += kDelayReturn * out_right;
        // The echoes sit in the same room as everything else.
        synth.buses.reverb.left[i] += 0.3f * out_left;
        // These sends are why render_delay has to run before render_reverb in the same block.
        synth.buses.reverb.right[i] += 0.3f * out_right;
    }
}

// Must run before the first render_reverb: with a length of 0 the wrap test in the tick functions
// would never match and the position would leave the buffer. The right side's lines are longer by
// kStereoSpread, so one mono input yields different left and right tails. Buffers must hold the
// longest length plus that spread.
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
    // A low-pass in the loop, so high frequencies die faster than low ones. With damping 0.3,
    // feedback 0.85 and damped at 0, an output of 1 makes damped 0.7 and sends 0.595 round again.
    comb.damped = out + (comb.damped - out) * damping;
    comb.buffer[comb.position] = input + comb.damped * feedback;
    if (++comb.position == comb.length)
        comb.position = 0;
    return out;
}

// Smears each comb echo into a denser series. An impulse of 1 comes out as -1 at once, then as 1,
// 0.5, 0.25 and so on, one line length apart.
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
        // Reading before writing holds the input back by exactly kPreDelayFrames.
        float delayed_left = reverb.pre_left[reverb.pre_position];
        float delayed_right = reverb.pre_right[reverb.pre_position];
        reverb.pre_left[reverb.pre_position] = synth.buses.reverb.left[i];
        reverb.pre_right[reverb.pre_position] = synth.buses.reverb.right[i];
        if (++reverb.pre_position == kPreDelayFrames)
            reverb.pre_position = 0;
        // The small factor makes up for the build-up in the combs: with feedback 0.85 a steady
        // input grows to about 6.7 times its size in each, and their outputs are added. The tiny
        // constant keeps the decaying loops out of denormal numbers, which many processors handle
        // slowly.
        float input = 0.02f * (delayed_left + delayed_right) + kAntiDenormal;
        float wet[2];
        for (int side = 0; side < 2; ++side) {
            float sum = 0.0f;
            // The combs run side by side on the same input and are summed; the allpasses then run
            // one after another on that sum.
            for (Comb& comb : reverb.combs[side])
                sum += comb_tick(comb, input, feedback, damping);
            for (Allpass& allpass : reverb.allpasses[side])
                sum = allpass_tick(allpass, sum);
            wet[side] = one_pole_high(reverb.low_cut[side], sum, low_cut);
        }
        // The reverb return dips as the duck rises, down to 1 - kReverbDuckDepth of its level at a
        // duck of 1. This needs render_duck to have filled the bus for this block.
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
    // The peak is taken after the master gain and the fade but before any bending, so it can
    // exceed 1.
    if (magnitude > stats.peak_before_limit)
        stats.peak_before_limit = magnitude;
    float knee = kLimiterKnee * kCeiling;
    if (magnitude <= knee)
        return x;
    ++stats.limited_samples;
    // Rescales the part above the knee (about 0.62) so that 0 is the knee and 1 the ceiling. The
    // result stays under the ceiling only as long as soft_saturate stays below 1.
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
        // The filter state lives in synth, so the DC blocker runs on across block boundaries
        // without clicks.
        float left = one_pole_high(synth.dc_left, synth.buses.dry.left[i], dc) * kMasterGain;
        float right = one_pole_high(synth.dc_right, synth.buses.dry.right[i], dc) * kMasterGain;
        double at = double(frame + i);
        if (at > fade_start) {
            // Squaring makes the fade drop quickly at first and settle gently: at 211 s the ramp
            // is 0.5 and the gain 0.25. The clamp matters because the square of a negative ramp
            // would grow louder again.
            float fade = float(1.0 - (at - fade_start) / fade_length);
            fade = fade < 0.0f ? 0.0f : fade;
            left *= fade * fade;
            right *= fade * fade;
        }
        out[2 * i] = to_pcm(limit(left, synth.stats));
        out[2 * i + 1] = to_pcm(limit(right, synth.stats));
    }
}

// The order is fixed. The buses are cleared because everything after adds to them, and the duck
// comes first because later stages read it. The delay follows the instruments, the reverb follows
// the delay that feeds it, and the master reads the finished dry bus. `out` must have room for 2 *
// frames samples.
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
        // Each end is the next section's start, so no gap can arise: Intro runs from 0 to 15360
        // ms. Outro starts at 199680 ms and ends with the track at 212000 ms, which is not a bar
        // boundary.
        uint32_t end_ms = i + 1 < sections.size()
                              ? uint32_t(sections[i + 1].first_bar) * kMusicBarMs
                              : kMusicDurationMs;
        table.push_back({sections[i].name, uint32_t(sections[i].first_bar) * kMusicBarMs, end_ms});
    }
    return table;
}

std::span<const MusicSection> music_sections() {
    // Built once, on the first call, and kept for the life of the program, so the returned span
    // stays valid. C++ makes this initialisation thread-safe.
    static const std::vector<MusicSection> table = build_sections();
    return table;
}

std::vector<int16_t> render_music(uint32_t* sample_rate, MusicRenderStats* stats) {
    // The comma expression turns the table build into a static initialiser: it runs once, and
    // other threads calling at the same time wait until it is done.
    static const bool table_built = (build_sine_table(), true);
    (void)table_built;
    auto synth = std::make_unique<Synth>();  // zeroed: every voice idle, every line silent
    // Fixed seeds, set anew for each render, make the noise the same every time.
    synth->noise = {0x5a17e417u};
    synth->spice = {0x0c0ffee5u};
    setup_reverb(synth->reverb);

    std::vector<int16_t> samples(size_t(kMusicFrames) * kMusicChannels);
    for (int64_t frame = 0; frame < kMusicFrames; frame += kBlockFrames) {
        // Steps are noticed only at block starts, so kStepFrames must be a multiple of
        // kBlockFrames; otherwise steps would be skipped. Notes are triggered before the block is
        // rendered, so they sound from its first sample.
        if (frame % kStepFrames == 0)
            trigger_step(*synth, int(frame / kStepFrames));
        const Phrase* phrase = phrase_at_bar(int(frame / kBarFrames));
        // Shortens the last block if the track does not divide evenly, keeping the writes inside
        // `samples`.
        int frames = int(std::min<int64_t>(kBlockFrames, kMusicFrames - frame));
        render_block(*synth, phrase, frame, frames, &samples[size_t(frame) * kMusicChannels]);
    }
    if (sample_rate)
        *sample_rate = kRate;
    if (stats)
        *stats = synth->stats;
    return samples;
}
