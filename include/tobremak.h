/*
 * tobremak.h - the public interface of TOBREMAK, a double-precision signal-processing library.
 *
 * Plain C (C99 and later, and C++). Every function works on blocks of double samples and on records
 * that the caller owns: the library never allocates or frees a record. Records that own buffers
 * (TOBREMA_FIR, TOBREMA_EQUCh, TOBREMA_FHT) get them from their init... function and give them back
 * in their done... function, which is safe to call twice and on a null record.
 *
 * Conventions:
 *   - A block is a pointer to doubles and an int count. A count of 0 or less is an empty block:
 * nothing is read from it or written to it.
 *   - Frequencies and sample rates are in Hz, times in seconds, phases in degrees, gains in dB
 * where the name says so, otherwise plain factors.
 *   - init... functions return a status (TOBREMA_OK or one of the codes below, the first check that
 *     failed) and leave the record untouched on failure. Range checks reject only when their
 *     comparison is true, so a NaN argument passes them.
 *   - Null and released records: every do... function, every generator, TOBREMA_setEQUChK and the
 *     response functions accept a null record. The block functions and generators then do nothing
 *     (out is not written, the random source does not move); TOBREMA_calcAFC and TOBREMA_calcAFC_dB
 *     read it as a released filter (0.0, -1000.0 dB). A released record is safe too: a released
 *     filter writes silence, a released channel copies its input, a released analyser's
 *     TOBREMA_doFHT does nothing, and done... and TOBREMA_clearAccFHT do nothing more.
 *   - NaN in blocks: every NaN sample that a block routine's arithmetic writes is the one
 *     canonical quiet NaN, the positive default NaN with bits 0x7ff8000000000000, whatever NaNs
 *     (of any sign or payload) or infinities met in it, so that the output bytes do not depend on
 *     how a signal is cut into blocks or on the processor's instruction set. That holds for the
 *     linear filters with the default routine, the equaliser's boost and cut, TOBREMA_Amp, the
 *     fades, the analyser's frame and running mean, and the generators. What passes input samples
 *     through keeps them bit for bit: the rank filters, TOBREMA_Reverse, TOBREMA_Detector1HP,
 *     TOBREMA_Detector2HP (which clears the sign bit only), a channel at 0 dB and a released
 *     channel. What a routine installed with TOBREMA_setFIRRoutine writes is the host's business.
 *   - A record may be used by one thread at a time; different records may be used by different
 * threads at once. The only process-wide state is the installed FIR routine and the random source
 * of the noise generators, both safe to use from any thread.
 */
#ifndef TOBREMAK_H
#define TOBREMAK_H

#if defined(__GNUC__) || defined(__clang__)
#define TOBREMA_API __attribute__((visibility("default")))
#else
#define TOBREMA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the init... functions. */
enum {
    TOBREMA_OK = 0,
    TOBREMA_ERR_NULL_RECORD = 1,  /* the record pointer is null */
    TOBREMA_ERR_KIND = 2,         /* filter kind outside 1..7 */
    TOBREMA_ERR_SAMPLE_RATE = 3,  /* sample rate out of range */
    TOBREMA_ERR_FREQUENCY = 4,    /* cut-off, band edge or frequency out of range */
    TOBREMA_ERR_WINDOW_TYPE = 5,  /* kernel window type neither 0 nor 1 */
    TOBREMA_ERR_WINDOW_PARAM = 6, /* kernel window parameter not above 0 */
    TOBREMA_ERR_LENGTH = 7,       /* filter length below 2 */
    TOBREMA_ERR_FHT_SIZE = 8,     /* transform size below 32 or not a power of two */
    TOBREMA_ERR_NO_LENGTH = 9,    /* no odd length 7..999 reaches the wanted attenuation */
    TOBREMA_ERR_SHAPE = 10,       /* fade levels or duration, or pulser ratio, out of range */
    TOBREMA_ERR_NO_MEMORY = 11    /* a buffer could not be allocated; nothing was kept */
};

/* Filter kinds of TOBREMA_FIR. */
enum {
    TOBREMA_LOWPASS = 1,
    TOBREMA_HIGHPASS = 2,
    TOBREMA_BANDPASS = 3,
    TOBREMA_BANDSTOP = 4,
    TOBREMA_MINIMUM = 5,
    TOBREMA_MEDIAN = 6,
    TOBREMA_MAXIMUM = 7,
    TOBREMA_RELEASED = -1 /* kind of a record after TOBREMA_doneFIR */
};

/* Kernel windows of TOBREMA_initFIR. */
enum {
    TOBREMA_WINDOW_CUBIC = 0, /* piecewise-cubic window, width set by the window parameter */
    TOBREMA_WINDOW_SINC = 1   /* sinc (Lanczos) window; the window parameter has no effect */
};

/* ---------------------------------------------------------------------------------------------- */
/* Library frame and block utilities */

/* The version text "1.0.0": constant, the same pointer on every call; neither change nor free it.
 */
TOBREMA_API const char *TOBREMA_VersionStrK(void);

/* out[i] = gain * in[i]. out, in: count doubles (may be the same block). */
TOBREMA_API void TOBREMA_Amp(double gain, double *out, const double *in, int count);
/* out[i] = in[count - 1 - i]. out, in: count doubles, must not overlap. */
TOBREMA_API void TOBREMA_Reverse(double *out, const double *in, int count);
/* Half-wave rectifier: negative samples become 0.0, others (zeros, NaN) are copied. May be in
 * place. */
TOBREMA_API void TOBREMA_Detector1HP(double *out, const double *in, int count);
/* Full-wave rectifier: the absolute value (sign bit cleared). May be in place. */
TOBREMA_API void TOBREMA_Detector2HP(double *out, const double *in, int count);
/* 1 when value is one of 2^0 .. 2^31, else 0. */
TOBREMA_API int TOBREMA_isPwr2(unsigned int value);
/* Largest amplitude of an integer sample format: 2^n - 1 with n = bits - (isSigned & 1); 0.0 when
 * n < 0. Signed 16 bits give 32767.0. */
TOBREMA_API double TOBREMA_bits2MaxA(int bits, int isSigned);

/* ---------------------------------------------------------------------------------------------- */
/* FIR filter */

/* A FIR filter: windowed-sinc kinds 1-4, rank kinds 5-7. The caller owns the record; coeffs and
 * history belong to it from TOBREMA_initFIR until TOBREMA_doneFIR. Ring invariant while active:
 * history[pos] is the oldest of the last length input samples. */
typedef struct TOBREMA_FIR {
    int kind;          /* TOBREMA_LOWPASS .. TOBREMA_MAXIMUM; -1 once released */
    int length;        /* taps (kinds 1-4) or window length (kinds 5-7), at least 2 */
    int pos;           /* index in history of the next input sample, 0 <= pos < length */
    double *coeffs;    /* length doubles: the kernel (kinds 1-4) or the window sorted (kinds 5-7) */
    double *history;   /* length doubles: ring of the last length input samples */
    double sampleRate; /* Hz */
    double freq1;      /* cut-off (kinds 1, 2) or lower band edge (kinds 3, 4), Hz */
    double freq2;      /* upper band edge (kinds 3, 4), Hz; 0.0 for kinds 1, 2 */
    int reserved;      /* 0; read by nothing */
    int rankIndexDesc; /* rank kinds: the rank counted from the top; read by nothing */
    int rankIndex;     /* rank kinds: index into the ascending-sorted window that is output */
} TOBREMA_FIR;

/* The replaceable block convolution of the linear kinds. For one block it reads count samples from
 * in, writes count samples to out, keeps the past input in history (length doubles) and returns the
 * write index for the next call, 0 .. length - 1. */
typedef int (*TOBREMA_FIRRoutine)(const double *coeffs, double *history, double *out,
                                  const double *in, int length, int count, int pos);

/* Designs and sets up a filter. kind: TOBREMA_LOWPASS .. TOBREMA_MAXIMUM; freq1, freq2 in Hz (freq2
 * only for band kinds; neither for rank kinds); windowType 0 or 1; windowParam > 0. Allocates the
 * two buffers of length doubles. Checks, in order: record (1), window type (5), window parameter
 * (6), sample rate > 1 (3), length >= 2 (7), kind (2), frequencies (4); allocation (11). A record
 * that owns buffers must go through TOBREMA_doneFIR first. */
TOBREMA_API int TOBREMA_initFIR(TOBREMA_FIR *fir, double sampleRate, int length, int kind,
                                double freq1, double freq2, int windowType, double windowParam);
/* Filters one block. out: count doubles, written; in: count doubles, read (may equal out). A
 * released record writes silence. */
TOBREMA_API void TOBREMA_doFIR(TOBREMA_FIR *fir, double *out, const double *in, int count);
/* Frees both buffers, nulls their pointers, sets kind to -1. Null record: nothing. */
TOBREMA_API void TOBREMA_doneFIR(TOBREMA_FIR *fir);
/* Installs the convolution routine of every linear filter in the process; null restores the
 * default. Takes effect at each filter's next TOBREMA_doFIR; safe to call while other threads
 * filter. */
TOBREMA_API void TOBREMA_setFIRRoutine(TOBREMA_FIRRoutine routine);

/* Magnitude of the filter's frequency response at freq Hz, as a factor: 1.0 for rank kinds, 0.0 for
 * a null or released record. Reads the record only. */
TOBREMA_API double TOBREMA_calcAFC(const TOBREMA_FIR *fir, double freq);
/* The same in dB; -1000.0 for a magnitude of exactly 0. */
TOBREMA_API double TOBREMA_calcAFC_dB(const TOBREMA_FIR *fir, double freq);

/* Shortest low-pass (sinc window, odd length 7..999) whose response falls by at least attenuation
 * dB from freq to 2 * freq. Returns 0 with the filter set up, 1, 3 or 4 with the record untouched,
 * 9 with the record released, or 11. */
TOBREMA_API int TOBREMA_initLPFAuto(TOBREMA_FIR *fir, double sampleRate, double attenuation,
                                    double freq);
/* The same for a high-pass, measured from freq down to 0.5 * freq. */
TOBREMA_API int TOBREMA_initHPFAuto(TOBREMA_FIR *fir, double sampleRate, double attenuation,
                                    double freq);

/* ---------------------------------------------------------------------------------------------- */
/* Equaliser channel */

/* Boosts or cuts the band freq1..freq2 by gainDB with a band-pass and a band-stop filter. A boost
 * gives in + g * bandpass(in), a cut bandstop(in) + in / g, with g = 10^(|gainDB| / 20). The direct
 * input term is not delayed to match the filters' linear-phase delay of (length - 1) / 2 samples:
 * the channel's response is that of this mix as it stands. */
typedef struct TOBREMA_EQUCh {
    double sampleRate;    /* Hz; 0.0 marks a released channel, which copies its input */
    double range;         /* largest gain magnitude in dB, never negative */
    double gainDB;        /* current gain in dB, within -range .. +range */
    TOBREMA_FIR bandPass; /* kind 3, sinc window */
    TOBREMA_FIR bandStop; /* kind 4, same length and edges */
    double gainFactor;    /* 10^(|gainDB| / 20), at least 1 */
} TOBREMA_EQUCh;

/* Sets up a channel at 0 dB. length: taps, truncated toward zero (NaN or out of int range is an
 * invalid length); freq1, freq2: band edges in Hz; range: largest gain magnitude in dB (its sign is
 * dropped). Checks: record (1), sample rate (3), length (7), band (4), allocation (11). */
TOBREMA_API int TOBREMA_initEQUCh(TOBREMA_EQUCh *eq, double sampleRate, double length, double freq1,
                                  double freq2, double range);
/* Sets the gain in dB, clamped to -range .. +range. */
TOBREMA_API void TOBREMA_setEQUChK(TOBREMA_EQUCh *eq, double gainDB);
/* Processes one block. out, in: count doubles, must not overlap. A released channel copies in to
 * out. */
TOBREMA_API void TOBREMA_doEQUCh(TOBREMA_EQUCh *eq, double *out, const double *in, int count);
/* Releases both filters and marks the channel released. Null record: nothing. */
TOBREMA_API void TOBREMA_doneEQUCh(TOBREMA_EQUCh *eq);

/* ---------------------------------------------------------------------------------------------- */
/* Spectrum analyser */

/* A fast-Hartley-transform spectrum analyser over frames of size N. The caller owns the record; the
 * three buffers of N doubles belong to it from TOBREMA_initFHT until TOBREMA_doneFHT. The host
 * reads the spectrum and the running mean straight from frame and accumulator. */
typedef struct TOBREMA_FHT {
    double *frame;       /* N doubles: bins 0 .. N/2 - 1 of the latest spectrum, then the Hartley
                            coefficients H[N/2] .. H[N - 1] of that block */
    double *accumulator; /* N doubles: running mean of the spectra in 0 .. N/2 - 1 */
    int bins;            /* N / 2 */
    int size;            /* N, a power of two, at least 32 */
    double sampleRate;   /* Hz */
    double binWidth;     /* Hz between bins: sampleRate / N */
    int inDB;            /* 1: spectra in dB against refLevel; 0: linear magnitudes |DFT| / N */
    double refLevel;     /* magnitude that reads 0 dB */
    double span;         /* N * binWidth, Hz */
    double *window;      /* N doubles: Kaiser window */
    double beta;         /* Kaiser parameter */
    int frameCount;      /* blocks in the running mean */
    int log2Size;        /* log2 N */
} TOBREMA_FHT;

/* Sets up an analyser. size: N; refAmplitude >= 0 selects dB, with 0 dB the level of a sine of that
 * amplitude at a quarter of the sample rate; negative selects linear magnitudes. beta: Kaiser
 * parameter, 0.0 for a rectangular window. Checks: record (1), sample rate > 1 (3), size (8),
 * allocation (11). */
TOBREMA_API int TOBREMA_initFHT(TOBREMA_FHT *fht, int size, double sampleRate, double refAmplitude,
                                double beta);
/* Analyses one block: the first N of count samples (zero-padded when shorter) into frame, and folds
 * the spectrum into the running mean. in: count doubles, read. A released analyser: nothing. A bin
 * whose sum of squared coefficients would overflow or fall below the smallest normal double (blocks
 * above about 1e150 or below about 1e-160) is computed from coefficients scaled by a power of two,
 * so extreme finite blocks give finite magnitudes; every other bin is the plain formula's. */
TOBREMA_API void TOBREMA_doFHT(TOBREMA_FHT *fht, const double *in, int count);
/* Restarts the running mean. Null or released record: nothing. */
TOBREMA_API void TOBREMA_clearAccFHT(TOBREMA_FHT *fht);
/* Frees the three buffers and nulls their pointers. Null record: nothing. */
TOBREMA_API void TOBREMA_doneFHT(TOBREMA_FHT *fht);

/* ---------------------------------------------------------------------------------------------- */
/* Generators */

/* A sine or cosine oscillator; also the record of the noise generators. Owns nothing. */
typedef struct TOBREMA_Osc {
    double phase;      /* start phase, degrees */
    double amplitude;  /* factor applied to every sample */
    double frequency;  /* Hz */
    double sampleRate; /* Hz */
    double offset;     /* added to the unit wave before the amplitude factor */
    double omega;      /* radians per second */
    double elapsed;    /* seconds since init, advanced by samplePeriod per sine or cosine sample */
    double samplePeriod; /* seconds per sample */
    double phaseRad;     /* start phase, radians */
    double pinkState[7]; /* pink-noise filter state b0 .. b6 */
} TOBREMA_Osc;

/* Sets up an oscillator. Checks: record (1), frequency > 0 (4), sample rate > 0 (3). */
TOBREMA_API int TOBREMA_initOsc(TOBREMA_Osc *osc, double phase, double amplitude, double frequency,
                                double sampleRate, double offset);
/* out[i] = (sin(omega * t + phaseRad) + offset) * amplitude, t advancing. out: count doubles. */
TOBREMA_API void TOBREMA_SineOsc(TOBREMA_Osc *osc, double *out, int count);
/* The same with cosine; sine and cosine calls on one record continue one timeline. */
TOBREMA_API void TOBREMA_CosineOsc(TOBREMA_Osc *osc, double *out, int count);
/* Uniform white noise in -amplitude .. +amplitude. out: count doubles. */
TOBREMA_API void TOBREMA_WhiteNoiseOsc(TOBREMA_Osc *osc, double *out, int count);
/* Pink noise (about -3 dB per octave); the filter state stays in the record. out: count doubles. */
TOBREMA_API void TOBREMA_PinkNoiseOsc(TOBREMA_Osc *osc, double *out, int count);

/* An on/off pulse train. Owns nothing. */
typedef struct TOBREMA_PulserState {
    double phase;           /* start phase, degrees, reduced to 0 .. 360 */
    double amplitude;       /* 1.0; not used */
    double frequency;       /* Hz */
    double sampleRate;      /* Hz */
    double offset;          /* added to every sample; 0.0 */
    double period;          /* seconds */
    double cycleTime;       /* seconds into the current period */
    double samplePeriod;    /* seconds per sample */
    double startTime;       /* the start phase in seconds */
    double offLevel;        /* level of the off part */
    double onLevel;         /* level of the on part */
    double periodToOnRatio; /* period / on-time, at least 1.0 */
    double onTime;          /* seconds of the on part; 0.0 means always on */
} TOBREMA_PulserState;

/* Sets up a pulser. Checks: record (1), frequency > 0 (4), sample rate > 0 (3), ratio >= 1 (10). */
TOBREMA_API int TOBREMA_initOnOffPulser(TOBREMA_PulserState *pulser, double phase, double onLevel,
                                        double offLevel, double frequency, double sampleRate,
                                        double periodToOnRatio);
/* Writes count samples of the pulse train to out. */
TOBREMA_API void TOBREMA_OnOffPulser(TOBREMA_PulserState *pulser, double *out, int count);

/* ---------------------------------------------------------------------------------------------- */
/* Fades */

/* A linear or exponential gain ramp. Owns nothing. */
typedef struct TOBREMA_Fade {
    double upperLevel;   /* magnitude of the higher level */
    double lowerLevel;   /* magnitude of the lower level */
    int fadeOut;         /* 1: upper to lower; 0: lower to upper */
    int linear;          /* 1: linear ramp; 0: exponential */
    double duration;     /* seconds of the ramp */
    double sampleRate;   /* Hz */
    double position;     /* seconds since init */
    double samplePeriod; /* seconds per sample */
    double endGain;      /* gain at the end of the ramp and after */
    double startGain;    /* gain at position 0 */
    double slope;        /* per second: gain (linear) or natural log of gain (exponential) */
} TOBREMA_Fade;

/* Sets up a fade. Checks: record (1), sample rate > 0 (3), upperLevel > lowerLevel (10),
 * duration > 0 (10), an exponential ramp with a zero level (10), a slope beyond the range of a
 * double (10). */
TOBREMA_API int TOBREMA_initFade(TOBREMA_Fade *fade, double upperLevel, double lowerLevel,
                                 int fadeOut, int linear, double duration, double sampleRate);
/* Applies the ramp to one block. out, in: count doubles (may be the same block). */
TOBREMA_API void TOBREMA_doFade(TOBREMA_Fade *fade, double *out, const double *in, int count);

#ifdef __cplusplus
}
#endif

#endif /* TOBREMAK_H */
