// Cases of the block routines without a fast path of their own and of the designs: the oscillators,
// the pulser, both fades and the block utilities over blocks of 4096 samples, the kernel design of
// TOBREMA_initFIR and the automatic designs' worst cases. Each runs beside its plain loop, written
// out here as the algorithm states it (for the designs, the tests' oracle of the kernel and of its
// response), and beside its bound, the operations its exact result cannot avoid: a bare loop of the
// sin, cos, exp or log10 calls it makes, the chain of time additions that carries its state from
// sample to sample, or, for the utilities, a memcpy of the same bytes. The oscillator's peer is the
// sine loop a user would write, the time formed as i / sampleRate.
#include "bench_support.h"

#include "reference/plain_kernel.h"
#include "reference/plain_response.h"

#include <tobremak.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

namespace {

// Times library routines against hand-written equivalents and lower bounds, using one shared
// timing loop. registerRoutineCases names the cases and binds their arguments; when a case runs,
// it builds its state and buffers untimed, sets a label and hands a closure to runBlocks, which
// repeats it and reports the items. Oscillator, pulser and fade state lives outside the closure,
// so each iteration continues where the last one stopped, while the utilities reread one fixed
// input and the design cases start afresh. Registration has to come before the benchmark runner
// starts, and a setup call that returns an unexpected status aborts the program rather than yield
// a meaningless time.
constexpr int kBlock = 4096;
constexpr double kSampleRate = 48000.0;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kPi = 3.141592653589793;

// Only what fill does is timed; buffers and state are prepared by the caller before the loop
// starts. items is the work of one iteration: the default suits the sample blocks, the kernel
// designs pass their tap count and the automatic designs pass 1.
template <class Fill> void runBlocks(benchmark::State &state, Fill fill, int items = kBlock)
{
    for (auto _ : state) {
        fill();
        // Makes the compiler assume that memory is read here, so the stores of one iteration
        // cannot be dropped because the next overwrites them. The DoNotOptimize(out.data()) calls
        // in the closures complement it by letting the buffer's address escape.
        benchmark::ClobberMemory();
    }
    countItems(state, items);
}

// ---- Oscillators: 997 Hz, amplitude 0.8, phase 30 degrees, offset 0.1. ----

TOBREMA_Osc makeOsc()
{
    // Returned by value, so every case advances a private copy and the library, plain and bound
    // variants start from identical derived fields.
    TOBREMA_Osc osc{};
    if (TOBREMA_initOsc(&osc, 30.0, 0.8, 997.0, kSampleRate, 0.1) != 0) {
        std::abort();
    }
    return osc;
}

using Wave = double (*)(double);

// The oscillator is created once per call and captured by reference, so its time runs on across
// blocks. The benchmark library may call a case several times while it settles the iteration
// count, and each such call begins again from makeOsc.
void oscillatorCase(benchmark::State &state, bool sine)
{
    state.SetLabel("per-sample loop");
    TOBREMA_Osc osc = makeOsc();
    std::vector<double> out(kBlock);
    const auto generate = sine ? TOBREMA_SineOsc : TOBREMA_CosineOsc;
    runBlocks(state, [&] { generate(&osc, out.data(), kBlock); });
}

void plainOscillatorCase(benchmark::State &state, bool sine)
{
    state.SetLabel("plain");
    TOBREMA_Osc osc = makeOsc();
    std::vector<double> out(kBlock);
    runBlocks(state, [&] {
        for (int i = 0; i < kBlock; ++i) {
            // Angle from the running time plus the start phase. At elapsed 0 the sine is sin(30
            // degrees) = 0.5.
            const double x = osc.omega * osc.elapsed + osc.phaseRad;
            // The offset is added before the scaling, so it is scaled too: a sine of 0.5 gives
            // (0.5 + 0.1) * 0.8 = 0.48, and the output spans -0.72 to 0.88 rather than -0.7 to
            // 0.9.
            out[static_cast<std::size_t>(i)] =
                ((sine ? std::sin(x) : std::cos(x)) + osc.offset) * osc.amplitude;
            // Time advances by addition, not as i * samplePeriod. The two round differently, and
            // the addition makes each sample depend on the one before it, which is part of the
            // cost being compared.
            osc.elapsed = osc.elapsed + osc.samplePeriod;
        }
        benchmark::DoNotOptimize(out.data());
    });
}

void oscillatorBoundCase(benchmark::State &state, bool sine)
{
    state.SetLabel(sine ? "sin loop" : "cos loop");
    TOBREMA_Osc osc = makeOsc();
    std::vector<double> angles(kBlock);
    // The angles of the first block are worked out before timing, with the same recurrence as the
    // plain loop. The timed loop then holds nothing but the calls and their stores, and each
    // iteration reuses these 4096 angles.
    double elapsed = 0.0;
    for (double &x : angles) {
        x = osc.omega * elapsed + osc.phaseRad;
        elapsed = elapsed + osc.samplePeriod;
    }
    std::vector<double> out(kBlock);
    runBlocks(state, [&] {
        for (int i = 0; i < kBlock; ++i) {
            out[static_cast<std::size_t>(i)] = sine ? std::sin(angles[static_cast<std::size_t>(i)])
                                                    : std::cos(angles[static_cast<std::size_t>(i)]);
        }
        benchmark::DoNotOptimize(out.data());
    });
}

void userSineLoopCase(benchmark::State &state, bool sine)
{
    state.SetLabel("i / sampleRate");
    std::vector<double> out(kBlock);
    // Index of the block's first sample, kept as long long: a 32-bit int would overflow after
    // 524288 blocks of 4096.
    long long first = 0;
    runBlocks(state, [&] {
        for (int i = 0; i < kBlock; ++i) {
            // Time comes from the integer index by one division, so rounding errors do not build
            // up and no sample waits for the previous one. The second block starts at 4096 / 48000
            // = 0.0853 s.
            const double t = static_cast<double>(first + i) / kSampleRate;
            const double x = kTwoPi * 997.0 * t + kPi / 6.0;
            out[static_cast<std::size_t>(i)] = 0.8 * ((sine ? std::sin(x) : std::cos(x)) + 0.1);
        }
        first += kBlock;
        benchmark::DoNotOptimize(out.data());
    });
}

// ---- Pulser: 100 Hz, on for a quarter of the period. ----

TOBREMA_PulserState makePulser()
{
    TOBREMA_PulserState pulser{};
    if (TOBREMA_initOnOffPulser(&pulser, 0.0, 1.0, -1.0, 100.0, kSampleRate, 4.0) != 0) {
        std::abort();
    }
    return pulser;
}

// The pulser's cycle position carries over between blocks. At 100 Hz and 48 kHz a period is 480
// samples, so a block covers about 8.5 periods and successive blocks begin at different points of
// the cycle.
void pulserCase(benchmark::State &state)
{
    state.SetLabel("per-sample loop");
    TOBREMA_PulserState pulser = makePulser();
    std::vector<double> out(kBlock);
    runBlocks(state, [&] { TOBREMA_OnOffPulser(&pulser, out.data(), kBlock); });
}

void plainPulserCase(benchmark::State &state)
{
    state.SetLabel("plain");
    TOBREMA_PulserState pulser = makePulser();
    std::vector<double> out(kBlock);
    runBlocks(state, [&] {
        for (int i = 0; i < kBlock; ++i) {
            // The comparison includes equality, so a sample that falls exactly on onTime is still
            // on. Here onTime is a quarter of 0.01 s, or 120 sample periods.
            out[static_cast<std::size_t>(i)] = pulser.cycleTime <= pulser.onTime
                                                   ? pulser.offset + pulser.onLevel
                                                   : pulser.offset + pulser.offLevel;
            pulser.cycleTime = pulser.cycleTime + pulser.samplePeriod;
            // A time equal to the period is not wrapped, only one beyond it. fmod keeps the excess
            // instead of restarting at zero, so the pulse train does not drift: 0.0100208 s
            // becomes 0.0000208 s. The test also limits the fmod call to about one sample in 480.
            if (pulser.cycleTime > pulser.period) {
                pulser.cycleTime = std::fmod(pulser.cycleTime, pulser.period);
            }
        }
        benchmark::DoNotOptimize(out.data());
    });
}

// The state carried by repeated addition: one dependent addition per sample, each result stored.
void timeChainBoundCase(benchmark::State &state)
{
    state.SetLabel("time additions");
    std::vector<double> out(kBlock);
    const double samplePeriod = 1.0 / kSampleRate;
    double t = 0.0;
    runBlocks(state, [&] {
        for (int i = 0; i < kBlock; ++i) {
            // Storing each time value keeps the compiler from merging the additions or skipping
            // intermediate results.
            out[static_cast<std::size_t>(i)] = t;
            t = t + samplePeriod;
        }
        benchmark::DoNotOptimize(out.data());
        // Keeps the time bounded in very long runs. It is tested once per block, outside the inner
        // loop, so it adds nothing to the cost per sample; 1e6 s is reached after some 11.7
        // million blocks.
        t = t > 1e6 ? 0.0 : t;
    });
}

// ---- Fades: a ramp from 0.1 to 1.0 long enough never to end during the benchmark. ----

TOBREMA_Fade makeFade(bool linear)
{
    TOBREMA_Fade fade{};
    if (TOBREMA_initFade(&fade, 1.0, 0.1, 0, linear ? 1 : 0, 1e7, kSampleRate) != 0) {
        std::abort();
    }
    return fade;
}

void fadeCase(benchmark::State &state, bool linear)
{
    state.SetLabel("per-sample loop");
    TOBREMA_Fade fade = makeFade(linear);
    // The plain case makes its input with the same size and second argument, so both variants
    // scale the same kind of block. The input is built once, outside the timed closure.
    const std::vector<double> in = randomSignal(kBlock, 606);
    std::vector<double> out(kBlock);
    runBlocks(state, [&] { TOBREMA_doFade(&fade, out.data(), in.data(), kBlock); });
}

void plainFadeCase(benchmark::State &state, bool linear)
{
    state.SetLabel("plain");
    TOBREMA_Fade fade = makeFade(linear);
    const std::vector<double> in = randomSignal(kBlock, 606);
    std::vector<double> out(kBlock);
    runBlocks(state, [&] {
        for (int i = 0; i < kBlock; ++i) {
            const double sample = in[static_cast<std::size_t>(i)];
            double y;
            // Strictly below duration the ramp applies; from duration onwards the gain is held at
            // endGain, so it cannot overshoot.
            if (fade.position < fade.duration) {
                // Both laws start at startGain: at position 0 a sample of 0.5 gives 0.1 * 0.5 =
                // 0.05 either way. The linear law adds slope * position to the gain, the
                // exponential one multiplies by exp(slope * position). The grouping of the factors
                // fixes the rounding, so rearranging them can change the last bits.
                y = linear ? (fade.slope * fade.position + fade.startGain) * sample
                           : std::exp(fade.slope * fade.position) * (sample * fade.startGain);
            } else {
                y = sample * fade.endGain;
            }
            out[static_cast<std::size_t>(i)] = y;
            fade.position = fade.position + fade.samplePeriod;
        }
        benchmark::DoNotOptimize(out.data());
    });
}

// The fade is needed only for its slope and sample period. The exponents of the first block are
// computed before timing, leaving one exp and one store per sample in the timed loop.
void expBoundCase(benchmark::State &state)
{
    state.SetLabel("exp loop");
    const TOBREMA_Fade fade = makeFade(false);
    std::vector<double> exponents(kBlock);
    double position = 0.0;
    for (double &x : exponents) {
        x = fade.slope * position;
        position = position + fade.samplePeriod;
    }
    std::vector<double> out(kBlock);
    runBlocks(state, [&] {
        for (int i = 0; i < kBlock; ++i) {
            out[static_cast<std::size_t>(i)] = std::exp(exponents[static_cast<std::size_t>(i)]);
        }
        benchmark::DoNotOptimize(out.data());
    });
}

// ---- Block utilities, from a separate input block. ----

using Utility = void (*)(const double *in, double *out, int count);

// These four wrappers put the input first, where the library takes the output first, and fix the
// gain, so that library and plain versions share the Utility signature and one table can drive
// utilityCase. The gain 0.7 has to match the one in plainAmp.
void amp(const double *in, double *out, int count)
{
    TOBREMA_Amp(0.7, out, in, count);
}
void reverse(const double *in, double *out, int count)
{
    TOBREMA_Reverse(out, in, count);
}
void halfWave(const double *in, double *out, int count)
{
    TOBREMA_Detector1HP(out, in, count);
}
void fullWave(const double *in, double *out, int count)
{
    TOBREMA_Detector2HP(out, in, count);
}

void plainAmp(const double *in, double *out, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = 0.7 * in[i];
    }
}
// Needs separate buffers. With in and out the same, {1, 2, 3} would become {3, 2, 3}, because the
// first element is overwritten before the last step reads it.
void plainReverse(const double *in, double *out, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = in[count - 1 - i];
    }
}
void plainHalfWave(const double *in, double *out, int count)
{
    for (int i = 0; i < count; ++i) {
        // Only values strictly below zero are replaced, so -0.0 and NaN pass through unchanged.
        out[i] = in[i] < 0.0 ? 0.0 : in[i];
    }
}
void plainFullWave(const double *in, double *out, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = std::fabs(in[i]);
    }
}

// The routine arrives as a function pointer, so library and plain versions are called the same way
// on input made with the same arguments. memcpyBoundCase uses that input too and copies 4096
// doubles, 32768 bytes.
void utilityCase(benchmark::State &state, Utility utility, const char *label)
{
    state.SetLabel(label);
    const std::vector<double> in = randomSignal(kBlock, 707);
    std::vector<double> out(kBlock);
    runBlocks(state, [&] {
        utility(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    });
}

void memcpyBoundCase(benchmark::State &state)
{
    state.SetLabel("memcpy");
    const std::vector<double> in = randomSignal(kBlock, 707);
    std::vector<double> out(kBlock);
    runBlocks(state, [&] {
        std::memcpy(out.data(), in.data(), sizeof(double) * kBlock);
        benchmark::DoNotOptimize(out.data());
    });
}

// ---- Designs: one low-pass of TOBREMA_initFIR (sinc window), items counted as taps. ----

void initFIRCase(benchmark::State &state, int length)
{
    state.SetLabel("init + done");
    runBlocks(
        state,
        [&] {
            TOBREMA_FIR fir{};
            if (TOBREMA_initFIR(&fir, kSampleRate, length, TOBREMA_LOWPASS, 3000.0, 0.0,
                                TOBREMA_WINDOW_SINC, 1.0) != 0) {
                std::abort();
            }
            benchmark::DoNotOptimize(fir.coeffs);
            TOBREMA_doneFIR(&fir);
        },
        length);
}

// The kernel from its defining formulas, tap by tap, as the tests' oracle has it.
void plainInitFIRCase(benchmark::State &state, int length)
{
    state.SetLabel("plain");
    runBlocks(
        state,
        [&] {
            // The vector is created and destroyed inside the closure, so its allocation is timed,
            // just as the library case times init and done together.
            const std::vector<double> taps = reference::plainKernel(
                length, TOBREMA_LOWPASS, kSampleRate, 3000.0, 0.0, TOBREMA_WINDOW_SINC, 1.0);
            benchmark::DoNotOptimize(taps.data());
        },
        length);
}

// Two sines per tap on one side of the centre: the ideal low-pass tap and the sinc window.
void designBoundCase(benchmark::State &state, int length)
{
    state.SetLabel("sin loop");
    // Taps mirror around the centre, so only half of them need sines. Length 101 gives half = 50
    // and 100 sines.
    const int half = length / 2;
    std::vector<double> out(static_cast<std::size_t>(2 * half));
    runBlocks(
        state,
        [&] {
            for (int tap = 1; tap <= half; ++tap) {
                // Each tap fills two neighbouring slots: tap 1 writes 0 and 1, and for length 101
                // tap 50 writes 98 and 99, the last of the 100 elements.
                out[static_cast<std::size_t>(2 * tap - 2)] = std::sin(0.39 * tap);
                out[static_cast<std::size_t>(2 * tap - 1)] = std::sin((kPi / half) * tap);
            }
            benchmark::DoNotOptimize(out.data());
        },
        length);
}

// The automatic designs' worst case: an attenuation no length reaches, so all 497 odd lengths from
// 7 to 999 are designed and measured twice. Items counted as designs.
void autoDesignCase(benchmark::State &state, bool lowPass)
{
    state.SetLabel("497 trials");
    runBlocks(
        state,
        [&] {
            TOBREMA_FIR fir{};
            const int status = lowPass ? TOBREMA_initLPFAuto(&fir, kSampleRate, 1e9, 3000.0)
                                       : TOBREMA_initHPFAuto(&fir, kSampleRate, 1e9, 3000.0);
            // Failure is the expected outcome here. Success or another error would mean that the
            // search ended early and the time no longer covers all trials, so anything else
            // aborts.
            if (status != TOBREMA_ERR_NO_LENGTH) {
                std::abort();
            }
        },
        1);
}

// The same trials with the oracle's kernel and its response from the defining sum.
void plainAutoDesignCase(benchmark::State &state, bool lowPass)
{
    state.SetLabel("plain");
    const int kind = lowPass ? TOBREMA_LOWPASS : TOBREMA_HIGHPASS;
    // One octave into the stopband: twice the 3000 Hz cutoff for the low-pass, half of it for the
    // high-pass.
    const double measuringPoint = lowPass ? 6000.0 : 1500.0;
    runBlocks(
        state,
        [&] {
            for (int length = 7; length <= 999; length += 2) {
                const std::vector<double> taps = reference::plainKernel(
                    length, kind, kSampleRate, 3000.0, 0.0, TOBREMA_WINDOW_SINC, 1.0);
                const double atCutoff = reference::plainResponseDB(taps, kSampleRate, 3000.0);
                const double atMeasuringPoint =
                    reference::plainResponseDB(taps, kSampleRate, measuringPoint);
                // The attenuation is the level at the cutoff minus the level at the measuring
                // point, so -6 dB and -60 dB give 54 dB. No trial is expected to reach 1e9; the
                // check mirrors the search's stopping test and makes use of both measured levels.
                if (1e9 <= atCutoff - atMeasuringPoint) {
                    std::abort();
                }
            }
        },
        1);
}

// Every trial's calls: its design's sines (two per tap on one side of the centre; three for the
// high-pass), and per measurement a cos and a sin per tap after the first and one log10.
void autoDesignBoundCase(benchmark::State &state, bool lowPass)
{
    state.SetLabel("sin, cos and log10 loop");
    std::vector<double> out(2048);
    runBlocks(
        state,
        [&] {
            // Every result is added to one sum that is kept alive at the end, so no call can be
            // removed as unused. For length 7, half is 3: 6 sines for the low-pass or 9 for the
            // high-pass, then 2 * 6 * 2 = 24 sine and cosine calls and 2 logarithms.
            double sum = 0.0;
            for (int length = 7; length <= 999; length += 2) {
                const int half = length / 2;
                for (int tap = 1; tap <= half; ++tap) {
                    sum += std::sin(0.39 * tap) + std::sin((kPi / half) * tap);
                    if (!lowPass) {
                        sum += std::sin(kPi * tap);
                    }
                }
                for (int measure = 1; measure <= 2; ++measure) {
                    const double omega = 0.39 * measure;
                    // Starts at 1 because the first tap has angle zero, whose cosine and sine are
                    // known without a call.
                    for (int k = 1; k < length; ++k) {
                        sum += std::cos(k * omega) + std::sin(k * omega);
                    }
                    // The argument is at least 1, so the logarithm stays defined whatever sign the
                    // sum has, and its dependence on the sum prevents it from being computed in
                    // advance.
                    sum += std::log10(1.0 + sum * sum);
                }
            }
            benchmark::DoNotOptimize(sum);
        },
        1);
}

} // namespace

// Arguments after the function are stored with the case and passed to it at each run, so their
// types must match the case's parameters after the state. The last part of each name tells the
// variants of one measured routine apart.
void registerRoutineCases()
{
    for (bool sine : {true, false}) {
        const std::string measured = sine ? "sine oscillator" : "cosine oscillator";
        benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(),
                                     oscillatorCase, sine);
        benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(),
                                     plainOscillatorCase, sine);
        benchmark::RegisterBenchmark(caseName(measured, "default", "bound").c_str(),
                                     oscillatorBoundCase, sine);
        benchmark::RegisterBenchmark(caseName(measured, "default", "sine loop").c_str(),
                                     userSineLoopCase, sine);
    }
    benchmark::RegisterBenchmark(caseName("pulser", "default", "library").c_str(), pulserCase);
    benchmark::RegisterBenchmark(caseName("pulser", "default", "plain").c_str(), plainPulserCase);
    benchmark::RegisterBenchmark(caseName("pulser", "default", "bound").c_str(),
                                 timeChainBoundCase);
    for (bool linear : {true, false}) {
        const std::string measured = linear ? "fade linear" : "fade exponential";
        benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(), fadeCase,
                                     linear);
        benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(), plainFadeCase,
                                     linear);
        // A linear gain needs no costly function call, so its bound is the time chain shared with
        // the pulser. The exponential one cannot avoid an exp per sample.
        if (linear) {
            benchmark::RegisterBenchmark(caseName(measured, "default", "bound").c_str(),
                                         timeChainBoundCase);
        } else {
            benchmark::RegisterBenchmark(caseName(measured, "default", "bound").c_str(),
                                         expBoundCase);
        }
    }
    struct Kind {
        const char *measured;
        Utility library;
        Utility plain;
    };
    // Each row pairs a library wrapper with its plain loop, and the loop below registers both plus
    // the memcpy bound under the row's name. A new utility needs only a new row with both
    // functions in the Utility signature.
    const Kind utilities[] = {{"amp", amp, plainAmp},
                              {"reverse", reverse, plainReverse},
                              {"half-wave detector", halfWave, plainHalfWave},
                              {"full-wave detector", fullWave, plainFullWave}};
    for (const Kind &kind : utilities) {
        benchmark::RegisterBenchmark(caseName(kind.measured, "default", "library").c_str(),
                                     utilityCase, kind.library, "loop");
        benchmark::RegisterBenchmark(caseName(kind.measured, "default", "plain").c_str(),
                                     utilityCase, kind.plain, "plain");
        benchmark::RegisterBenchmark(caseName(kind.measured, "default", "bound").c_str(),
                                     memcpyBoundCase);
    }
    // Both lengths are odd, so the kernel has a centre tap, and designBoundCase computes 100 and
    // 1022 sines for them.
    for (int length : {101, 1023}) {
        const std::string measured = "initFIR L=" + std::to_string(length);
        benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(), initFIRCase,
                                     length);
        benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(),
                                     plainInitFIRCase, length);
        benchmark::RegisterBenchmark(caseName(measured, "default", "bound").c_str(),
                                     designBoundCase, length);
    }
    for (bool lowPass : {true, false}) {
        const std::string measured = lowPass ? "initLPFAuto worst case" : "initHPFAuto worst case";
        benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(),
                                     autoDesignCase, lowPass);
        benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(),
                                     plainAutoDesignCase, lowPass);
        benchmark::RegisterBenchmark(caseName(measured, "default", "bound").c_str(),
                                     autoDesignBoundCase, lowPass);
    }
}

} // namespace bench
