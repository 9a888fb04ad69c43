// ReplayGain 1.0 loudness analysis of one track: equal-loudness filtering
// (10th-order Yule-Walker plus 2nd-order Butterworth high-pass at 150 Hz),
// mean square of both channels over 50 ms windows, a histogram of window
// levels in 0.01 dB steps, and the title gain from the level that 5 % of
// the windows exceed, against the 89 dB pink-noise reference.
//
// All state lives in the object, so several players may analyse at once on
// their own threads; one object is used by one thread at a time. Samples
// are floats at 16-bit scale (full scale 32767). Rates: 8000, 11025, 12000,
// 16000, 18900, 22050, 24000, 28000, 32000, 36000, 37800, 44100 and 48000 Hz,
// and multiples of them by a power of two (analysed after decimation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GainAnalysis {
public:
    static constexpr int GAIN_ANALYSIS_ERROR = 0;
    static constexpr int GAIN_ANALYSIS_OK = 1;
    // Title gain when no complete 50 ms window was analysed.
    static constexpr float GAIN_NOT_ENOUGH_SAMPLES = -24601.0f;

    explicit GainAnalysis(int samplerate);
    GainAnalysis(const GainAnalysis&) = delete;
    GainAnalysis& operator=(const GainAnalysis&) = delete;

    // False when the sample rate is not supported (every call then fails).
    bool isValid() const { return filterIndex >= 0; }
    static bool isSupportedRate(int samplerate);

    // count samples of each channel; channels 1 (right ignored) or 2.
    // Returns GAIN_ANALYSIS_OK or GAIN_ANALYSIS_ERROR.
    int AnalyzeSamples(const float* left, const float* right, size_t count, int channels);

    // Title gain in dB of everything analysed since the last call; starts
    // the next title (filters, window and histogram cleared).
    float GetTitleGain();

private:
    static constexpr int kYuleOrder = 10;
    static constexpr int kButterOrder = 2;

    // Filter histories are kept twice over (at pos and pos + order), so the
    // last `order` values always lie contiguous, newest first, from pos:
    // one store per value instead of shifting the history every sample.
    struct Channel {
        float in[2 * kYuleOrder] = {};     // last inputs
        float step[2 * kYuleOrder] = {};   // last Yule outputs
        float out[kButterOrder] = {};      // last Butterworth outputs, newest first
        double sum = 0;                    // sum of squares in the current window
    };
    void analyzeOne(float l, float r);
    void resetFilters();

    int filterIndex = -1;      // row of the coefficient table
    unsigned downsample = 1;   // keep one sample in this many
    unsigned phase = 0;        // input samples since the last kept one
    long window = 0;           // samples per 50 ms window at the filter rate
    long inWindow = 0;
    int pos = 0;               // newest entry of the doubled histories
    Channel ch[2];
    std::vector<uint32_t> histogram;   // window levels in 0.01 dB steps, 0 .. 120 dB
};
