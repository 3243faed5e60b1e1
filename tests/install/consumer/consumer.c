/* A program outside the library's tree, built against an installed TOBREMAK as a user's project
 * would: it includes the installed header, links the installed shared library and checks a few
 * results. Exit status 0 when every check holds. */
#include <tobremak.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    const char *version = TOBREMA_VersionStrK();
    check(strcmp(version, "1.0.0") == 0, "version text is not 1.0.0");

    double block[4] = {1.0, -2.0, 3.0, -4.0};
    double scaled[4];
    TOBREMA_Amp(0.5, scaled, block, 4);
    check(scaled[0] == 0.5 && scaled[1] == -1.0 && scaled[2] == 1.5 && scaled[3] == -2.0,
          "TOBREMA_Amp gave the wrong block");

    double rectified[4];
    TOBREMA_Detector2HP(rectified, block, 4);
    check(rectified[1] == 2.0 && rectified[3] == 4.0, "TOBREMA_Detector2HP gave the wrong block");

    check(TOBREMA_isPwr2(1024u) == 1 && TOBREMA_isPwr2(1000u) == 0, "TOBREMA_isPwr2 is wrong");
    check(TOBREMA_bits2MaxA(16, 1) == 32767.0, "TOBREMA_bits2MaxA(16, 1) is not 32767");

    /* A record through its whole life: an impulse through a low-pass gives back its kernel. */
    TOBREMA_FIR lowpass;
    check(TOBREMA_initFIR(&lowpass, 1000.0, 5, TOBREMA_LOWPASS, 250.0, 0.0, TOBREMA_WINDOW_SINC,
                          1.0) == TOBREMA_OK,
          "TOBREMA_initFIR refused a valid low-pass");
    double impulse[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
    double response[5];
    TOBREMA_doFIR(&lowpass, response, impulse, 5);
    check(response[2] == 0.5 && response[0] == response[4], "the impulse response is wrong");
    check(TOBREMA_calcAFC(&lowpass, 0.0) > 0.9, "the low-pass does not pass 0 Hz");
    TOBREMA_doneFIR(&lowpass);
    check(lowpass.kind == TOBREMA_RELEASED && lowpass.coeffs == NULL,
          "TOBREMA_doneFIR did not release the record");
    check(TOBREMA_initFIR(&lowpass, 1.0, 5, TOBREMA_LOWPASS, 250.0, 0.0, TOBREMA_WINDOW_SINC,
                          1.0) == TOBREMA_ERR_SAMPLE_RATE,
          "TOBREMA_initFIR accepted a sample rate of 1 Hz");

    if (failures == 0)
        printf("consumer: TOBREMAK %s works\n", version);
    return failures == 0 ? 0 : 1;
}
