// The FHT spectrum analyser's internal steps.
#pragma once

#include <tobremak.h>

namespace tobremak {

// frame[i] = frame[i] * window[i] for the record's N points.
void applyWindow(TOBREMA_FHT *fht);

} // namespace tobremak
