#include "scenes.h"

void sceneFIR(void) {}
