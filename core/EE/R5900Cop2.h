#pragma once

// The EE side of VU0: the synchronisation with a running VU0 micro program. So far the finish
// that a new VU0 start waits with.

// Runs VU0 to the end of its program without charging the EE. A program that has not ended
// after VU_FORCE_STOP_CYCLES is stopped ("Force Stopping VU0, ran for too long"), as VU1's are:
// a guest program without an end would otherwise hold the EE thread for ever.
void Vu0FinishMicroProgram();
