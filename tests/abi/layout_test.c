/* Compiled as strict C99: the public header must be plain C, and each record must have the layout
 * that a C compiler gives its fields in their declared order. Mirror records written out here in
 * that order are the reference; a reordered, retyped or padded field in the header shows up as a
 * mismatch. */
#include <tobremak.h>

#include <stddef.h>
#include <stdio.h>

/* Holds each public record against a mirror struct, first field by field through offsets and then
   by total size; both sides go through the same compiler, so its padding rules cancel out. The
   macros feed check, which counts mismatches in failures, and main turns that count into the exit
   status. Where pointers have 8 bytes, the sizes are also compared with fixed byte counts. An
   intended change to a record therefore has to be repeated in its mirror, and in the fixed count
   if the size moves. */
struct FIRMirror {
    int kind;
    int length;
    int pos;
    double *coeffs;
    double *history;
    double sampleRate;
    double freq1;
    double freq2;
    int reserved;
    int rankIndexDesc;
    int rankIndex;
};

/* The two filters are embedded by value, so FIRMirror must be defined first and any growth of it
   moves the fields behind. With 8-byte pointers bandPass starts at 24, bandStop at 24 + 72 = 96
   and gainFactor at 168, which makes 176 bytes. */
struct EQUChMirror {
    double sampleRate;
    double range;
    double gainDB;
    struct FIRMirror bandPass;
    struct FIRMirror bandStop;
    double gainFactor;
};

/* bins and size fill 8 bytes as a pair, as do frameCount and log2Size, but inDB stands alone. With
   8-byte pointers and doubles it lies at 40 and is followed by 4 bytes of padding, so refLevel
   starts at 48. */
struct FHTMirror {
    double *frame;
    double *accumulator;
    int bins;
    int size;
    double sampleRate;
    double binWidth;
    int inDB;
    double refLevel;
    double span;
    double *window;
    double beta;
    int frameCount;
    int log2Size;
};

/* Doubles throughout, so nothing is padded: nine single ones take 72 bytes and the array 56,
   together 128. */
struct OscMirror {
    double phase;
    double amplitude;
    double frequency;
    double sampleRate;
    double offset;
    double omega;
    double elapsed;
    double samplePeriod;
    double phaseRad;
    double pinkState[7];
};

/* Thirteen doubles make 104 bytes in whatever order they stand, so a swap of two fields shows only
   in their offsets. */
struct PulserMirror {
    double phase;
    double amplitude;
    double frequency;
    double sampleRate;
    double offset;
    double period;
    double cycleTime;
    double samplePeriod;
    double startTime;
    double offLevel;
    double onLevel;
    double periodToOnRatio;
    double onTime;
};

/* The two ints share the 8 bytes after the levels, so duration follows at 24 without padding: 16 +
   8 + 7 * 8 = 80. */
struct FadeMirror {
    double upperLevel;
    double lowerLevel;
    int fadeOut;
    int linear;
    double duration;
    double sampleRate;
    double position;
    double samplePeriod;
    double endGain;
    double startGain;
    double slope;
};

static int failures = 0;

/* A mismatch is printed and counted but does not end the run, so one run lists them all. */
static void check(const char *what, size_t actual, size_t expected)
{
    if (actual != expected) {
        /* The width of size_t varies between platforms; the casts make the arguments fit %lu. */
        printf("%s: %lu, expected %lu\n", what, (unsigned long)actual, (unsigned long)expected);
        ++failures;
    }
}

/* The same field name is looked up in both structs, so a field renamed in only one of them stops
   the compilation. The stringised arguments form the label, such as TOBREMA_FIR.pos. */
#define FIELD(record, mirror, field)                                                               \
    check(#record "." #field, offsetof(record, field), offsetof(struct mirror, field))
/* Offsets say nothing about what lies behind the start of the last field; the size brings in its
   width and the padding at the end. */
#define SIZE(record, mirror) check("sizeof " #record, sizeof(record), sizeof(struct mirror))

int main(void)
{
    FIELD(TOBREMA_FIR, FIRMirror, kind);
    FIELD(TOBREMA_FIR, FIRMirror, length);
    FIELD(TOBREMA_FIR, FIRMirror, pos);
    FIELD(TOBREMA_FIR, FIRMirror, coeffs);
    FIELD(TOBREMA_FIR, FIRMirror, history);
    FIELD(TOBREMA_FIR, FIRMirror, sampleRate);
    FIELD(TOBREMA_FIR, FIRMirror, freq1);
    FIELD(TOBREMA_FIR, FIRMirror, freq2);
    FIELD(TOBREMA_FIR, FIRMirror, reserved);
    FIELD(TOBREMA_FIR, FIRMirror, rankIndexDesc);
    FIELD(TOBREMA_FIR, FIRMirror, rankIndex);
    /* With 8-byte pointers the last int ends at 68, and the alignment of the pointers and doubles
       rounds the record up to 72. */
    SIZE(TOBREMA_FIR, FIRMirror);

    FIELD(TOBREMA_EQUCh, EQUChMirror, sampleRate);
    FIELD(TOBREMA_EQUCh, EQUChMirror, range);
    FIELD(TOBREMA_EQUCh, EQUChMirror, gainDB);
    FIELD(TOBREMA_EQUCh, EQUChMirror, bandPass);
    FIELD(TOBREMA_EQUCh, EQUChMirror, bandStop);
    FIELD(TOBREMA_EQUCh, EQUChMirror, gainFactor);
    SIZE(TOBREMA_EQUCh, EQUChMirror);

    FIELD(TOBREMA_FHT, FHTMirror, frame);
    FIELD(TOBREMA_FHT, FHTMirror, accumulator);
    FIELD(TOBREMA_FHT, FHTMirror, bins);
    FIELD(TOBREMA_FHT, FHTMirror, size);
    FIELD(TOBREMA_FHT, FHTMirror, sampleRate);
    FIELD(TOBREMA_FHT, FHTMirror, binWidth);
    FIELD(TOBREMA_FHT, FHTMirror, inDB);
    FIELD(TOBREMA_FHT, FHTMirror, refLevel);
    FIELD(TOBREMA_FHT, FHTMirror, span);
    FIELD(TOBREMA_FHT, FHTMirror, window);
    FIELD(TOBREMA_FHT, FHTMirror, beta);
    FIELD(TOBREMA_FHT, FHTMirror, frameCount);
    FIELD(TOBREMA_FHT, FHTMirror, log2Size);
    SIZE(TOBREMA_FHT, FHTMirror);

    FIELD(TOBREMA_Osc, OscMirror, phase);
    FIELD(TOBREMA_Osc, OscMirror, amplitude);
    FIELD(TOBREMA_Osc, OscMirror, frequency);
    FIELD(TOBREMA_Osc, OscMirror, sampleRate);
    FIELD(TOBREMA_Osc, OscMirror, offset);
    FIELD(TOBREMA_Osc, OscMirror, omega);
    FIELD(TOBREMA_Osc, OscMirror, elapsed);
    FIELD(TOBREMA_Osc, OscMirror, samplePeriod);
    FIELD(TOBREMA_Osc, OscMirror, phaseRad);
    FIELD(TOBREMA_Osc, OscMirror, pinkState);
    SIZE(TOBREMA_Osc, OscMirror);

    FIELD(TOBREMA_PulserState, PulserMirror, phase);
    FIELD(TOBREMA_PulserState, PulserMirror, amplitude);
    FIELD(TOBREMA_PulserState, PulserMirror, frequency);
    FIELD(TOBREMA_PulserState, PulserMirror, sampleRate);
    FIELD(TOBREMA_PulserState, PulserMirror, offset);
    FIELD(TOBREMA_PulserState, PulserMirror, period);
    FIELD(TOBREMA_PulserState, PulserMirror, cycleTime);
    FIELD(TOBREMA_PulserState, PulserMirror, samplePeriod);
    FIELD(TOBREMA_PulserState, PulserMirror, startTime);
    FIELD(TOBREMA_PulserState, PulserMirror, offLevel);
    FIELD(TOBREMA_PulserState, PulserMirror, onLevel);
    FIELD(TOBREMA_PulserState, PulserMirror, periodToOnRatio);
    FIELD(TOBREMA_PulserState, PulserMirror, onTime);
    SIZE(TOBREMA_PulserState, PulserMirror);

    FIELD(TOBREMA_Fade, FadeMirror, upperLevel);
    FIELD(TOBREMA_Fade, FadeMirror, lowerLevel);
    FIELD(TOBREMA_Fade, FadeMirror, fadeOut);
    FIELD(TOBREMA_Fade, FadeMirror, linear);
    FIELD(TOBREMA_Fade, FadeMirror, duration);
    FIELD(TOBREMA_Fade, FadeMirror, sampleRate);
    FIELD(TOBREMA_Fade, FadeMirror, position);
    FIELD(TOBREMA_Fade, FadeMirror, samplePeriod);
    FIELD(TOBREMA_Fade, FadeMirror, endGain);
    FIELD(TOBREMA_Fade, FadeMirror, startGain);
    FIELD(TOBREMA_Fade, FadeMirror, slope);
    SIZE(TOBREMA_Fade, FadeMirror);

    /* The x86-64 and AArch64 sizes that hosts compiled against this header rely on. */
    if (sizeof(void *) == 8) {
        /* These counts do not depend on the mirrors: a change made to the header and its mirror
           alike passes every check above, yet fails here if it alters the size. */
        check("TOBREMA_FIR bytes", sizeof(TOBREMA_FIR), 72);
        check("TOBREMA_EQUCh bytes", sizeof(TOBREMA_EQUCh), 176);
        check("TOBREMA_FHT bytes", sizeof(TOBREMA_FHT), 88);
        check("TOBREMA_Osc bytes", sizeof(TOBREMA_Osc), 128);
        check("TOBREMA_PulserState bytes", sizeof(TOBREMA_PulserState), 104);
        check("TOBREMA_Fade bytes", sizeof(TOBREMA_Fade), 80);
    }

    if (failures == 0) {
        printf("layout: all records match their declared field order\n");
    }
    /* The exit status carries the result to whatever runs the test; the printed lines are for the
       reader. */
    return failures == 0 ? 0 : 1;
}
