#include "scenes.h"

void sceneSpectrum(void) {}
