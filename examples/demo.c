/* tobremak-demo: a small host program that calls the library and prints what it did. */
#include "scenes.h"

#include <tobremak.h>

#include <stdio.h>

int main(void)
{
    printf("TOBREMAK %s demo\n", TOBREMA_VersionStrK());
    sceneFrame();
    sceneFIR();
    sceneEqualiser();
    sceneSpectrum();
    sceneGenerators();
    sceneMeasurement();
    return 0;
}
