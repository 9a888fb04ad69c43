// Band-limited interpolation filter kit: the Kaiser-windowed sinc low-pass
// design and the polyphase wing sums used by the resampler.
//
// A filter "wing" holds Nwing coefficients of one half of a symmetric
// low-pass impulse response, Npc coefficients per input sample period
// (phases per zero crossing of the design's sample grid). lrsFilterUp sums
// one wing against the input, stepping one input frame per Npc
// coefficients and interpolating linearly between neighbouring phases
// through the table of first differences (ImpD[i] = Imp[i+1] - Imp[i], the
// last entry the negated last coefficient).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>

// Fills c[0..N-1] with the right half of a Kaiser-windowed ideal low-pass
// impulse response: c[i] = sin(2 pi frq i / Num) / (pi i / Num) times the
// Kaiser window of shape Beta over N taps (c[0] = 2 frq). frq is the cut-off
// as a fraction of the sample rate of the Num-times finer grid's base.
void lrsLpFilter(double c[], int N, double frq, double Beta, int Num);

// One wing of the interpolation sum. Xp points at the first input sample of
// the wing; Inc is the step between input samples (negative for the left
// wing, which runs backwards in time; its magnitude is the channel count of
// interleaved data). Ph is the phase in input sample periods (0..1). With
// Inc > 0 (right wing) the last coefficient is left out and a phase of
// exactly 0 starts one period in. The caller guarantees that every sample
// the wing touches exists: ceil(Nwing / Npc) samples along Inc.
float lrsFilterUp(const float Imp[], const float ImpD[], int Nwing, bool Interp,
                  const int16_t* Xp, double Ph, int Inc, int Npc);
float lrsFilterUp(const float Imp[], const float ImpD[], int Nwing, bool Interp,
                  const float* Xp, double Ph, int Inc, int Npc);
