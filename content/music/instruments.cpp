// The instruments: for each one, how a note starts (the voice it takes and the envelope, pitch
// and filter it sets) and how its sounding voices render into the buses, sample by sample.
#include <cmath>
#include <cstring>

#include "content/music/dsp.h"
#include "content/music/song.h"
#include "content/music/synth_state.h"

namespace {

// Six square waves at unrelated frequencies: the metallic ring under a hat's noise.
constexpr float kHatPartials[6] = {3340.0f, 4617.0f, 5581.0f, 6993.0f, 7853.0f, 9203.0f};

// ---- note starts -------------------------------------------------------------------------------

int gate_frames(int steps) {
    // Length of a note in frames, as handed to the voice's gate; some instruments shorten it to
    // leave a gap before the next step.
    return steps * kStepFrames;
}

}  // namespace

// The drums' sustain is zero, so their decay reaches idle by itself and they need no gate. With a
// 0.12 s time constant the kick falls from full level to the 1e-4 cut-off in about 1.1 s.
void play_kick(Synth& synth, float velocity) {
    KickVoice& voice = take_voice(synth.kicks, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.0006, 0.12, 0.0f, 0.05}, kRate);
    // envelope_start keeps the old level, so it is cleared here: phase and pitch restart at once,
    // and a leftover level would make that jump audible.
    voice.amp.level = 0.0f;
    voice.phase = 0.0f;
    voice.pitch = 1.0f;
    voice.pitch_factor = decay_factor(0.028, kRate);
    voice.click = 1.0f;
    voice.click_factor = decay_factor(0.0015, kRate);
    voice.velocity = velocity;
    // Counted in frames and set anew by each kick, so a second kick within the 6 ms restarts the
    // count instead of adding to it.
    synth.duck_attack_left = int(0.006f * kRateF);
}

void play_clap(Synth& synth, float velocity) {
    ClapVoice& voice = take_voice(synth.claps, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.0003, 0.12, 0.0f, 0.05}, kRate);
    voice.amp.level = 0.0f;
    voice.band = {};
    // The age in frames times the later slaps in render_claps. The first slap is the burst of 1
    // set here; with a 2.8 ms time constant it is down to about 4 % when the next one comes 9 ms
    // later.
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
    // This loop has to come before take_voice and envelope_start, otherwise the new hit would be
    // put into release with the others. The voice that is then taken gets its own release factor
    // back from envelope_start. From full level the choke reaches idle in about 0.11 s.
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
    // Random start phases keep the six squares from lining up in the same way on each hit. They
    // come from synth.spice, not from the synth.noise used in rendering, so the number of noise
    // samples rendered does not shift them.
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
    // Stored as cycles per frame, not in hertz. render_snares raises it by up to half while the
    // tone is fresh, so with no pitch_up the drum slides from 277.5 Hz down to 185 Hz.
    voice.pitch = (185.0f + pitch_up) / kRateF;
    voice.tone = 1.0f;
    voice.tone_factor = decay_factor(0.05, kRate);
    voice.velocity = velocity;
}

// Unlike the drum hits above, the amplitude level is not cleared, so the 2 ms attack ramps on from
// whatever level the taken voice holds.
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

// A sustain of 0.75 means the decay stage never reaches idle by itself; the voice ends only
// through a release, which is why bass notes carry a gate.
void play_bass(Synth& synth, int note, int steps, float cutoff, float velocity) {
    BassVoice& voice = take_voice(synth.basses, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.003, 0.12, 0.75f, 0.025}, kRate);
    // The gate is 20 ms shorter than the steps, which sets repeated notes apart instead of letting
    // them run together.
    voice.gate = gate_frames(steps) - int(0.02f * kRateF);
    voice.increment = float(note_frequency(note) / kRate);
    // Seven cents sharp of the saw, a ratio of 1.00405: at 110 Hz the two beat against each other
    // about once in two seconds. The start phases are fixed, so each bass note begins with the
    // same waveform.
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
    // With sustain at 1 the decay stage simply holds full level, so the 1.0 s decay time has no
    // audible effect. It must still not be zero, because decay_factor divides by it.
    envelope_start(voice.amp, {0.06, 1.0, 1.0f, 0.35}, kRate);
    voice.gate = gate_frames(steps);
    voice.phase = 0.0f;
    voice.increment = float(note_frequency(note) / kRate);
}

// Five saws spread over 30 cents and across the stereo field: the width of the track.
void play_pad_note(Synth& synth, int note, int steps, double attack_s, double release_s) {
    // The two tables belong together: each side gets one flat and one sharp saw, with -15 and +7
    // cents on the left, +15 and -7 on the right. This keeps either side from sounding out of tune
    // on its own.
    static const float detune_cents[kPadSaws] = {-15.0f, -7.0f, 0.0f, 7.0f, 15.0f};
    static const float positions[kPadSaws] = {-0.85f, 0.45f, 0.0f, -0.45f, 0.85f};
    PadVoice& voice = take_voice(synth.pads, synth.stats.voices_stolen);
    // attack_s may be zero, as envelope_start then uses a step of 1, but release_s must be above
    // zero because it ends up as a divisor.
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
    // Velocity sets only the brightness of a stab; render_stabs does not scale the loudness by it.
    // At 0.5 the filter opens at 600 + 5000 * 0.5 = 3100 Hz instead of 5600 Hz.
    voice.filter_env = velocity;
    voice.filter_factor = decay_factor(0.08, kRate);
}

// `velocity` acts on both brightness and loudness, `level` on loudness alone, so a part can be
// faded through `level` without dulling it. The gate is one step, whatever the pattern.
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

// The pool decides which set of lead voices plays the note, while synth supplies the shared
// stolen-voice counter and the random phases. render_leads has to be given the same pool for the
// note to be heard.
void play_lead(LeadPool& pool, Synth& synth, int note, int steps, float velocity) {
    LeadVoice& voice = take_voice(pool, synth.stats.voices_stolen);
    envelope_start(voice.amp, {0.005, 0.35, 0.7f, 0.14}, kRate);
    voice.gate = gate_frames(steps) - int(0.015f * kRateF);
    voice.age = 0;
    voice.increments[0] = float(note_frequency(note, -9.0) / kRate);
    voice.increments[1] = float(note_frequency(note, 9.0) / kRate);
    // Twelve semitones down is half the frequency. This third oscillator is the one render_leads
    // plays as a square.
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
    // Velocity sets the modulation depth as well as the loudness, so a soft bell is also a duller
    // one.
    voice.index = 2.2f * velocity;
    voice.index_factor = decay_factor(0.25, kRate);
    voice.velocity = velocity;
}

// ---- rendering the instruments -----------------------------------------------------------------

void render_kicks(Synth& synth, int frames) {
    for (KickVoice& voice : synth.kicks.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            float amp = envelope_next(voice.amp);
            // From 176 Hz at the hit down towards 46 Hz. After one time constant, 28 ms, the pitch
            // is 0.37 and the frequency about 94 Hz.
            float frequency = 46.0f + 130.0f * voice.pitch;
            voice.pitch = fall(voice.pitch, voice.pitch_factor);
            voice.phase = wrap_phase(voice.phase + frequency / kRateF);
            // The envelope sits inside the saturation, so the drive fades with the note: at full
            // level a peak of 1.8 is pressed to 0.97, while the tail passes almost as a pure sine.
            // The click is added outside and does not wait for the attack ramp.
            float body = soft_saturate(1.8f * sine_of_phase(voice.phase) * amp);
            float click = noise_next(synth.noise) * voice.click * 0.18f;
            voice.click = fall(voice.click, voice.click_factor);
            float sample = (0.85f * body + click) * voice.velocity;
            mix_out(synth.buses, kick_routing, i, sample, sample);
        }
    }
}

void render_claps(Synth& synth, int frames) {
    // The cutoff is fixed, so one gain serves all voices and frames of the block.
    const float gain = svf_gain(1350.0f, kRateF);
    const int burst_spacing = int(0.009f * kRateF);
    for (ClapVoice& voice : synth.claps.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            float amp = envelope_next(voice.amp);
            // Three quick slaps, then the room's tail: the sound of hands, not of one hit.
            if (voice.age == burst_spacing || voice.age == 2 * burst_spacing)
                voice.burst = 1.0f;
            // Slaps fall at 0, 9 and 18 ms and the tail enters at 27 ms. The tests use equality
            // and come before the increment, so each fires once per hit; age must advance by
            // exactly one per frame.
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
                // The sum of the six squares lies between -6 and 6. The weight of 0.1 below brings
                // it to at most 0.6, level with the weight of the noise.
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
            // The high-pass takes the low end out of the noise and leaves that range to the sine
            // tone.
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
            // The gain is worked out on each frame because the cutoff sweeps from 9300 Hz towards
            // 300 Hz. The constant 300 is the floor: voice.cutoff alone decays towards zero, and
            // after 0.9 s the sum is about 3600 Hz.
            float gain = svf_gain(300.0f + voice.cutoff, kRateF);
            voice.cutoff *= voice.cutoff_factor;
            // Separate noise draws for left and right make the rush wide, while the same sub value
            // goes to both sides and stays in the middle.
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
    // Phrases that touch and both carry the riser count as one rise. With risers on bars 8 to 15
    // and 15 to 16, either phrase yields 8 to 16, so the second carries on at 7/8 instead of
    // starting again from zero.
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
        // Full level until the last 30 ms, then a straight line to zero: 15 ms before the end the
        // fade is 0.5. The level also grows with the square of progress, so halfway through the
        // rise it is 0.25.
        float fade = std::fmin(1.0f, float(length - at) / (0.03f * kRateF));
        float level = progress * progress * fade;
        // 300 Hz at the start, about 1700 Hz halfway and 9600 Hz at the end, an even climb in
        // octaves. exact_exp2 replaces the library function so that the result is the same on each
        // machine.
        float cutoff = 300.0f * float(exact_exp2(5.0 * progress));
        float gain = svf_gain(cutoff, kRateF);
        // The filter state lives in synth, not in a voice, so the sweep runs on without a break
        // from block to block.
        float left = svf_tick(synth.riser_left, noise_next(synth.noise), gain, 0.5f).band;
        float right = svf_tick(synth.riser_right, noise_next(synth.noise), gain, 0.5f).band;
        mix_out(synth.buses, riser_routing, i, left * level, right * level);
    }
}

void render_basses(Synth& synth, int frames) {
    for (BassVoice& voice : synth.basses.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            // The gate is handled before envelope_next, so that a release it starts already shapes
            // this frame.
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            float saw = saw_wave(voice.saw_phase, voice.increment);
            float square = square_wave(voice.square_phase, voice.square_increment);
            float sub = sine_of_phase(voice.sub_phase);
            voice.saw_phase = wrap_phase(voice.saw_phase + voice.increment);
            voice.square_phase = wrap_phase(voice.square_phase + voice.square_increment);
            // The sine moves with the saw's increment: it strengthens the note's own fundamental,
            // not the octave below.
            voice.sub_phase = wrap_phase(voice.sub_phase + voice.increment);
            // At velocity 1 a note opens at 3.5 times its base cutoff, at 0.5 at 2.25 times, then
            // closes towards the base. svf_gain limits values that go too high.
            float cutoff = voice.cutoff * (1.0f + 2.5f * voice.filter_env * voice.velocity);
            voice.filter_env = fall(voice.filter_env, voice.filter_factor);
            float gain = svf_gain(cutoff, kRateF);
            // Two low-passes in series double the slope. The lower damping of the first gives the
            // resonance; the second, at 1.4, adds no peak.
            float tone = svf_tick(voice.low1, 0.6f * saw + 0.4f * square, gain, 0.7f).low;
            tone = svf_tick(voice.low2, tone, gain, 1.4f).low;
            // Here the envelope and velocity come after the saturation, so the bass keeps the same
            // grit throughout the note and at any loudness, unlike the kick.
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
            // Saturation flattens the sine's peak from 1.5 to 0.93 and adds odd harmonics. The
            // envelope follows it, so the tone does not change during the fades.
            float sample = soft_saturate(1.5f * sine_of_phase(voice.phase)) * amp;
            mix_out(synth.buses, sub_routing, i, sample, sample);
        }
    }
}

// The pad's voices sum raw into the pad bus; one filter per side then shapes them all.
void render_pads(Synth& synth, const Phrase* phrase, int64_t frame, int frames) {
    Bus& bus = synth.pad_bus;
    // Cleared on each block even with no voice sounding, because the voices only add to it and the
    // filters below read it regardless.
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
    // Without a phrase both cutoffs are 2400, so progress, whatever it grows to, is multiplied by
    // zero and the filter stays put. The length of 1 only keeps the division valid.
    float from = phrase ? phrase->pad_cutoff_from : 2400.0f;
    float to = phrase ? phrase->pad_cutoff_to : 2400.0f;
    int64_t start = phrase ? int64_t(phrase->first_bar) * kBarFrames : 0;
    int64_t length = phrase ? int64_t(phrase->end_bar - phrase->first_bar) * kBarFrames : 1;
    // Taken once per block from its first frame, so the cutoff moves in block-sized steps. A sweep
    // from 800 to 2400 Hz stands at 1200 Hz after a quarter of the phrase.
    float progress = float(frame - start) / float(length);
    float gain = svf_gain(from + (to - from) * progress, kRateF);
    for (int i = 0; i < frames; ++i) {
        // The filters run on through silence so that their tails ring out. The tiny offset keeps
        // their state from sinking into denormal numbers, which are slow to compute with on many
        // processors.
        float left = svf_tick(synth.pad_filter_left, bus.left[i] + kAntiDenormal, gain, 1.1f).low;
        float right =
            svf_tick(synth.pad_filter_right, bus.right[i] + kAntiDenormal, gain, 1.1f).low;
        mix_out(synth.buses, pad_routing, i, left, right);
    }
}

void render_stabs(Synth& synth, int frames) {
    // The positions are the same for all stabs, so they are computed once, on the first call, and
    // not stored in each voice as the pad's are.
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
            // Each stab has its own pair of filters, since notes started at different times have
            // different filter envelopes and cannot share one as the pad's voices do.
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
            // Both waves read the same phase, so they stay locked as one waveform and do not beat
            // against each other.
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
void render_leads(Synth& synth, LeadPool& pool, const Routing& routing, int frames) {
    const float vibrato_step = 5.5f / kRateF;
    const int vibrato_delay = int(0.18f * kRateF);
    const int vibrato_ramp = int(0.4f * kRateF);
    for (LeadVoice& voice : pool.voices) {
        for (int i = 0; i < frames && voice.amp.stage != Envelope::idle; ++i) {
            gate_tick(voice.amp, voice.gate);
            float amp = envelope_next(voice.amp);
            float depth = 0.0f;
            if (voice.age > vibrato_delay) {
                // Vibrato is absent for the first 180 ms, then grows over 400 ms: at 0.38 s the
                // ramp is 0.5 and the depth 0.0045. Notes shorter than the delay stay straight.
                float ramp = float(voice.age - vibrato_delay) / float(vibrato_ramp);
                depth = 0.009f * (ramp < 1.0f ? ramp : 1.0f);  // up to 15 cents
            }
            ++voice.age;
            voice.vibrato_phase = wrap_phase(voice.vibrato_phase + vibrato_step);
            float bend = 1.0f + depth * sine_of_phase(voice.vibrato_phase);
            float wave[3];
            for (int s = 0; s < 3; ++s) {
                // One bend multiplies all three increments, which keeps their detuning and octave
                // intact. The bent value also goes to the wave functions, so the band-limiting
                // matches the actual step size.
                float increment = voice.increments[s] * bend;
                wave[s] = s < 2 ? saw_wave(voice.phases[s], increment)
                                : square_wave(voice.phases[s], increment);
                voice.phases[s] = wrap_phase(voice.phases[s] + increment);
            }
            // Each saw leans to its own side but is also heard at 0.35 on the other; the low
            // square is equal in both and holds the centre.
            float left = wave[0] * 0.8f + wave[1] * 0.35f + wave[2] * 0.35f;
            float right = wave[1] * 0.8f + wave[0] * 0.35f + wave[2] * 0.35f;
            float cutoff = 900.0f + 4200.0f * voice.filter_env;
            // The envelope settles at 0.35, not at zero, so a held note rests at 900 + 4200 * 0.35
            // = 2370 Hz. A velocity below 0.35 starts darker than that and brightens towards it.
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
            // The constant 0.35 keeps a little modulation after voice.index has died away, so the
            // tail never becomes a bare sine.
            float index = 0.35f + voice.index;
            voice.index = fall(voice.index, voice.index_factor);
            float phase = voice.carrier_phase + 0.16f * index * modulator;
            // The modulator can push the phase below zero, which wrap_phase does not handle; floor
            // does: -0.2 becomes 0.8. The stored carrier phase stays unmodulated, so the offsets
            // do not pile up into a pitch drift.
            phase -= std::floor(phase);
            float sample = sine_of_phase(phase) * amp * voice.velocity;
            voice.carrier_phase = wrap_phase(voice.carrier_phase + voice.carrier_increment);
            mix_out(synth.buses, bell_routing, i, sample, sample);
        }
    }
}
