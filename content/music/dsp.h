// Building blocks of the synthesiser: deterministic math, oscillators, filters, envelopes, noise.
//
// The track must be the same bytes on every build and machine, so nothing here calls libm's
// transcendental functions: exp, exp2 and sin are plain IEEE arithmetic (range reduction and a
// series), and per-sample work uses a sine table and rational approximations built from them.
#pragma once

#include <cstdint>

constexpr float kMusicPi = 3.14159265358979323846f;

double exact_exp(double x);   // e^x, relative error below 1e-15 for |x| < 700
double exact_exp2(double x);  // 2^x
double exact_sin(double x);   // sin x for any finite x

// Frequency of a MIDI note number (69 = A4 = 440 Hz) plus `cents` of detune.
double note_frequency(double note, double cents = 0.0);

// The per-sample factor that makes a level fall to 1/e in `seconds` at `rate` samples a second.
float decay_factor(double seconds, uint32_t rate);

// ---- per-sample helpers ------------------------------------------------------------------------

constexpr int kSineTableBits = 12;
constexpr int kSineTableSize = 1 << kSineTableBits;
extern float sine_table[kSineTableSize + 1];  // one period and its first value again
void build_sine_table();

// sin(2 pi phase) for phase in [0, 1), linearly interpolated from the table.
inline float sine_of_phase(float phase) {
    float position = phase * float(kSineTableSize);
    int index = int(position);
    float fraction = position - float(index);
    index &= kSineTableSize - 1;
    return sine_table[index] + (sine_table[index + 1] - sine_table[index]) * fraction;
}

inline float wrap_phase(float phase) {
    return phase >= 1.0f ? phase - float(int(phase)) : phase;
}

// A smooth saturation, odd, bounded by 1 in magnitude, linear near zero.
inline float soft_saturate(float x) {
    if (x >= 3.0f)
        return 1.0f;
    if (x <= -3.0f)
        return -1.0f;
    float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

// The band-limiting correction of a step in a phase-accumulator waveform (polyBLEP): removes
// most of the aliasing a naive sawtooth or square makes at high notes.
inline float poly_blep(float phase, float increment) {
    if (phase < increment) {
        float t = phase / increment;
        return t + t - t * t - 1.0f;
    }
    if (phase > 1.0f - increment) {
        float t = (phase - 1.0f) / increment;
        return t * t + t + t + 1.0f;
    }
    return 0.0f;
}

inline float saw_wave(float phase, float increment) {
    return 2.0f * phase - 1.0f - poly_blep(phase, increment);
}

inline float square_wave(float phase, float increment) {
    float half = wrap_phase(phase + 0.5f);
    return saw_wave(phase, increment) - saw_wave(half, increment);
}

// A small seeded generator (xorshift32) for noise and for start phases: every run draws the same.
struct Noise {
    uint32_t state;
};

inline float noise_next(Noise& noise) {
    uint32_t x = noise.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise.state = x;
    return float(int32_t(x)) * (1.0f / 2147483648.0f);
}

inline float noise_unit(Noise& noise) {  // in [0, 1)
    return noise_next(noise) * 0.5f + 0.5f;
}

// ---- state-variable filter (trapezoidal integration): stable under fast cutoff changes ----------

struct Svf {
    float ic1 = 0.0f;
    float ic2 = 0.0f;
};

struct SvfOut {
    float low, band, high;
};

// tan(pi f / rate) by a rational approximation, good to under 1 % up to 0.4 of the rate, which is
// where the cutoff is clamped.
inline float svf_gain(float cutoff_hz, float rate) {
    float limit = 0.4f * rate;
    float f = cutoff_hz < 10.0f ? 10.0f : (cutoff_hz > limit ? limit : cutoff_hz);
    float x = kMusicPi * f / rate;
    float x2 = x * x;
    return x * (15.0f - x2) / (15.0f - 6.0f * x2);
}

// `gain` from svf_gain, `damping` = 1 / Q (2 is no resonance, 0.3 rings).
inline SvfOut svf_tick(Svf& filter, float input, float gain, float damping) {
    float a1 = 1.0f / (1.0f + gain * (gain + damping));
    float a2 = gain * a1;
    float a3 = gain * a2;
    float v3 = input - filter.ic2;
    float v1 = a1 * filter.ic1 + a2 * v3;
    float v2 = filter.ic2 + a2 * filter.ic1 + a3 * v3;
    filter.ic1 = 2.0f * v1 - filter.ic1;
    filter.ic2 = 2.0f * v2 - filter.ic2;
    return {v2, v1, input - damping * v1 - v2};
}

// One-pole filters for tone shaping and DC removal.
struct OnePole {
    float state = 0.0f;
};

inline float one_pole_low(OnePole& filter, float input, float coefficient) {
    filter.state += coefficient * (input - filter.state);
    return filter.state;
}

inline float one_pole_high(OnePole& filter, float input, float coefficient) {
    return input - one_pole_low(filter, input, coefficient);
}

// The one-pole coefficient for a cutoff: 1 - e^(-2 pi f / rate).
float one_pole_coefficient(double cutoff_hz, uint32_t rate);

// ---- envelope ----------------------------------------------------------------------------------

// Attack is a straight ramp (a note never starts with a step), decay and release fall
// exponentially; the voice is over when the release has fallen below -80 dB.
struct Envelope {
    enum Stage : uint8_t { idle, attack, decay, release };
    Stage stage = idle;
    float level = 0.0f;
    float attack_step = 1.0f;
    float decay_factor = 0.0f;
    float sustain = 1.0f;
    float release_factor = 0.0f;
};

struct EnvelopeShape {
    double attack_s, decay_s;
    float sustain;
    double release_s;
};

void envelope_start(Envelope& envelope, const EnvelopeShape& shape, uint32_t rate);

inline void envelope_release(Envelope& envelope) {
    if (envelope.stage != Envelope::idle)
        envelope.stage = Envelope::release;
}

inline float envelope_next(Envelope& envelope) {
    switch (envelope.stage) {
        case Envelope::attack:
            envelope.level += envelope.attack_step;
            if (envelope.level >= 1.0f) {
                envelope.level = 1.0f;
                envelope.stage = Envelope::decay;
            }
            break;
        case Envelope::decay:
            envelope.level =
                envelope.sustain + (envelope.level - envelope.sustain) * envelope.decay_factor;
            if (envelope.sustain == 0.0f && envelope.level < 1e-4f) {
                envelope.level = 0.0f;
                envelope.stage = Envelope::idle;
            }
            break;
        case Envelope::release:
            envelope.level *= envelope.release_factor;
            if (envelope.level < 1e-4f) {
                envelope.level = 0.0f;
                envelope.stage = Envelope::idle;
            }
            break;
        case Envelope::idle:
            break;
    }
    return envelope.level;
}
