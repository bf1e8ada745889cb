/*
 * Turns pitches, times and cutoffs into the factors the per-sample helpers run on. exact_exp and
 * note_frequency go through exact_exp2, and decay_factor and the filter coefficient through
 * exact_exp. build_sine_table fills the shared sine_table with exact_sin, and has to run before
 * sine_of_phase is first used.
 */
#include "content/music/dsp.h"

#include <cmath>

float sine_table[kSineTableSize + 1];

double exact_exp2(double x) {
    // 2^x = 2^k * e^(r ln 2) with k the nearest integer: the series then converges fast.
    double k = std::floor(x + 0.5);
    // The remainder stays within half an octave: 3.7 gives k = 4 and r = -0.3 ln 2, so the series
    // yields 0.812 and ldexp makes it 13.0.
    double r = (x - k) * 0.69314718055994530942;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 16; ++n) {
        term *= r / n;
        sum += term;
    }
    return std::ldexp(sum, int(k));  // exact scaling by a power of two
}

double exact_exp(double x) {
    return exact_exp2(x * 1.44269504088896340736);
}

double exact_sin(double x) {
    constexpr double kTwoPi = 6.28318530717958647692;
    constexpr double kPi = 3.14159265358979323846;
    // Folding at a quarter turn uses sin(pi - x) = sin x, which keeps the argument small enough
    // for eleven terms.
    double reduced = x - kTwoPi * std::floor(x / kTwoPi + 0.5);  // in [-pi, pi]
    if (reduced > kPi / 2)
        reduced = kPi - reduced;
    else if (reduced < -kPi / 2)
        reduced = -kPi - reduced;
    double square = reduced * reduced;
    double term = reduced;
    double sum = reduced;
    for (int n = 1; n <= 11; ++n) {
        term *= -square / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

double note_frequency(double note, double cents) {
    return 440.0 * exact_exp2((note - 69.0) / 12.0 + cents / 1200.0);
}

// `seconds` must not be zero, since it divides.
float decay_factor(double seconds, uint32_t rate) {
    return float(exact_exp(-1.0 / (seconds * double(rate))));
}

float one_pole_coefficient(double cutoff_hz, uint32_t rate) {
    return float(1.0 - exact_exp(-6.28318530717958647692 * cutoff_hz / double(rate)));
}

void build_sine_table() {
    for (int i = 0; i <= kSineTableSize; ++i)
        sine_table[i] = float(exact_sin(6.28318530717958647692 * i / kSineTableSize));
}

// An attack shorter than one sample gets a step of 1, which reaches the peak on the first tick.
// The level is left untouched, so callers that want silence first clear it themselves.
void envelope_start(Envelope& envelope, const EnvelopeShape& shape, uint32_t rate) {
    double attack_samples = shape.attack_s * double(rate);
    envelope.attack_step = attack_samples < 1.0 ? 1.0f : float(1.0 / attack_samples);
    envelope.decay_factor = decay_factor(shape.decay_s, rate);
    envelope.sustain = shape.sustain;
    envelope.release_factor = decay_factor(shape.release_s, rate);
    // A retriggered voice ramps up from where it stands instead of jumping to zero.
    envelope.stage = Envelope::attack;
}
