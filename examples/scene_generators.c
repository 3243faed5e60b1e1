#include "scenes.h"

void sceneGenerators(void) {}
