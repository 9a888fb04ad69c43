// FFmpegWarmUp: FFmpeg does work of its own the first time a process opens a
// song of a kind (probing and reading the container, finding the stream's
// parameters, opening its decoder and building the decoder's tables): with
// the libraries already open, the first Ogg Vorbis song of a run took about
// 5-7 ms longer to open than the next one (the first M4A 2-4 ms), every
// time on the thread that loads the song. Opening a short song of each
// common kind once beforehand, off the main and audio threads, does that
// work there.
#pragma once

namespace ffmpegwarmup {

// Opens a short Ogg Vorbis song and a short M4A (AAC) song held in the
// program (never a file of the user's) through the song decoder and reads
// them, as a song load does; returns how many gave sound (2;
// 0 when FFmpeg cannot be used). Any thread, at any time: each call uses
// decoders of its own. Given to ffmpeglibraries::loadInBackground.
int openCommonKinds();

} // namespace ffmpegwarmup
