#include "scenes.h"

void sceneEqualiser(void) {}
