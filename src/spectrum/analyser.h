// The FHT spectrum analyser's path: the one choice between the sweep after the transform and the
// bins of its last stage, and the block step that doFHT and the calibration both run.
#pragma once

#include <tobremak.h>

namespace tobremak {

// Whether the bins of a frame of 2^log2Size points come out of the transform's last stage (from
// 1024 points on) rather than from a sweep after the transform.
bool binsFromLastStage(int log2Size);

// One block through the analyser: the first size samples of in (count of them, zero-padded or cut)
// windowed and transformed into fht.frame, the bins formed (in dB against refLevel with inDB) and,
// with an accumulator, folded into the running mean of blocks earlier spectra. Reads the record's
// frame, window, size and log2Size only. in may be the frame itself.
void analyseBlock(const TOBREMA_FHT &fht, const double *in, int count, bool inDB, double refLevel,
                  double *accumulator, double blocks);

} // namespace tobremak
