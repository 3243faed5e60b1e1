/* The demo host's scenes, one per subsystem; each prints what it did. */
#ifndef TOBREMAK_DEMO_SCENES_H
#define TOBREMAK_DEMO_SCENES_H

void sceneFrame(void);
void sceneFIR(void);
void sceneEqualiser(void);
void sceneSpectrum(void);
void sceneGenerators(void);
void sceneMeasurement(void);

#endif
