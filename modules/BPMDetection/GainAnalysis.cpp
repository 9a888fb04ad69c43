// ReplayGain 1.0 analysis (see GainAnalysis.h). Filter arithmetic follows
// the reference: single-precision state, each pair of products formed in
// single precision and summed in double, so results equal the reference
// tools to the printed 0.01 dB.
#include "GainAnalysis.h"

#include <cmath>

namespace {

constexpr double kPinkReference = 64.82;   // dB: the 89 dB SPL pink-noise calibration
// One histogram bin is 0.01 dB wide, and with kMaxDb the bins cover 0 to 120 dB.
constexpr double kStepsPerDb = 100.0;
constexpr double kMaxDb = 120.0;
// The level that 5 % of the windows exceed: the ceiling of 5 % of the
// window count, in exact integer arithmetic (a floating 1 - 0.95 is a hair
// above 0.05 and would take one window too many whenever the count is a
// multiple of 20).
constexpr uint64_t kLoudPercent = 5;
constexpr int kWindowDenominator = 20;     // 50 ms windows: rate / 20, rounded up
constexpr int kMaxRate = 48000;
// This is 64 times 16-bit full scale, 2097152. Its mean square is about 126 dB, so even clamped
// input can reach the histogram's top bin.
constexpr float kSampleLimit = 32768.0f * 64.0f;   // keeps the float filters finite

// The B rows weight inputs and the A rows weight earlier outputs, index j standing for the value j
// samples back. A[0] is the 1 that scales the current output, which is why the filter sums start
// their A terms at index 1.
struct Coefficients {
    int rate;
    float yuleB[11];
    float yuleA[11];
    float butterB[3];
    float butterA[3];
};

// Equal-loudness filters per sample rate: the ReplayGain 1.0 reference
// Yule-Walker approximation of the 80 phon curve and a 150 Hz Butterworth
// high-pass.
constexpr Coefficients kFilters[] = {
    {48000,
     {0.038575996f, -0.021603672f, -0.0012339532f, -9.291678e-05f, -0.016552603f, 0.021615269f, -0.020740451f, 0.0059429808f, 0.0030642801f, 0.00012025322f, 0.0028846369f},
     {1.0f, -3.846646f, 7.8150167f, -11.341703f, 13.055042f, -12.287599f, 9.482938f, -5.8725786f, 2.7546587f, -0.8698438f, 0.13919315f},
     {0.9862119f, -1.9724238f, 0.9862119f},
     {1.0f, -1.9722338f, 0.972614f}},
    {44100,
     {0.054186564f, -0.029110078f, -0.008487094f, -0.008511657f, -0.008349909f, 0.022452932f, -0.025963385f, 0.016248649f, -0.0024087904f, 0.006746137f, -0.0018776378f},
     {1.0f, -3.4784596f, 6.363178f, -8.547515f, 9.476936f, -8.814987f, 6.8540154f, -4.39471f, 2.196117f, -0.751043f, 0.13149318f},
     {0.98500174f, -1.9700035f, 0.98500174f},
     {1.0f, -1.9697785f, 0.9702285f}},
    {37800,
     {0.10296717f, -0.048779756f, -0.028780092f, -0.035195094f, 0.028887171f, -0.0060987268f, 0.0020985121f, 0.009117046f, 0.011544047f, -0.006302937f, 0.0010752715f},
     {1.0f, -2.6484807f, 3.5840607f, -3.837949f, 3.9014235f, -3.5017982f, 2.670853f, -1.8258114f, 1.0953037f, -0.47689018f, 0.11171432f},
     {0.98252404f, -1.9650481f, 0.98252404f},
     {1.0f, -1.9647425f, 0.9653534f}},
    {36000,
     {0.11572297f, -0.04120916f, -0.049777318f, -0.0104730865f, 0.0075086323f, 0.0005550769f, 0.0014034419f, 0.012860953f, 0.00998223f, -0.007250138f, 0.0032650335f},
     {1.0f, -2.436068f, 3.019074f, -2.9037201f, 2.679472f, -2.1760647f, 1.4491296f, -0.8778577f, 0.53592205f, -0.26469344f, 0.07495878f},
     {0.9816583f, -1.9633166f, 0.9816583f},
     {1.0f, -1.96298f, 0.96365297f}},
    {32000,
     {0.154573f, -0.09331049f, -0.062478803f, 0.021635419f, -0.055883933f, 0.047814768f, 0.002223126f, 0.031740926f, -0.013905894f, 0.0065142065f, -0.008813627f},
     {1.0f, -2.3789883f, 2.8486814f, -2.6457717f, 2.2369766f, -1.6714815f, 1.0059595f, -0.4595346f, 0.16378164f, -0.050320778f, 0.023478974f},
     {0.9793893f, -1.9587786f, 0.9793893f},
     {1.0f, -1.9583538f, 0.9592035f}},
    {28000,
     {0.23882392f, -0.22007792f, -0.060145818f, 0.05004458f, -0.03293111f, 0.023486782f, 0.0429055f, -0.009381419f, 0.00015095147f, -0.0071260156f, -0.006265202f},
     {1.0f, -2.0689409f, 1.769447f, -0.81404734f, 0.25418288f, -0.3034079f, 0.35616884f, -0.1496731f, -0.07024154f, 0.11078405f, -0.03551838f},
     {0.9764798f, -1.9529597f, 0.9764798f},
     {1.0f, -1.9524064f, 0.9535129f}},
    {24000,
     {0.30296907f, -0.22613989f, -0.08587324f, 0.032829303f, -0.009157029f, -0.023641411f, -0.0058445605f, 0.062761016f, -8.280867e-06f, 0.002058619f, -0.02950135f},
     {1.0f, -1.6127317f, 1.079775f, -0.2565626f, -0.16276719f, -0.22638893f, 0.391208f, -0.2213814f, 0.045002352f, 0.020058518f, 0.003024391f},
     {0.97531843f, -1.9506369f, 0.97531843f},
     {1.0f, -1.9500276f, 0.95124614f}},
    {22050,
     {0.33642304f, -0.2557224f, -0.1182857f, 0.11921149f, -0.0783449f, -0.004699779f, -0.0058950023f, 0.05724228f, 0.00832044f, -0.016353814f, -0.017601766f},
     {1.0f, -1.4985898f, 0.87350273f, 0.122050226f, -0.80774945f, 0.47854796f, -0.124534585f, -0.040675104f, 0.08333755f, -0.04237348f, 0.029772073f},
     {0.9731652f, -1.9463304f, 0.9731652f},
     {1.0f, -1.9456103f, 0.9470507f}},
    {18900,
     {0.38412657f, -0.4453373f, 0.20426638f, -0.28031677f, 0.31484202f, -0.2607831f, 0.12925202f, -0.011411647f, 0.030365221f, -0.037763394f, 0.006920366f},
     {1.0f, -1.7440392f, 1.966861f, -2.1008146f, 1.9075391f, -1.8381426f, 1.3697135f, -0.7788361f, 0.39266422f, -0.12529384f, 0.054247607f},
     {0.96535325f, -1.9307065f, 0.96535325f},
     {1.0f, -1.9295058f, 0.9319073f}},
    {16000,
     {0.44915256f, -0.14351757f, -0.22784394f, -0.014191401f, 0.040782627f, -0.12398163f, 0.040975653f, 0.10478503f, -0.018638877f, -0.031934284f, 0.0054190774f},
     {1.0f, -0.6282062f, 0.29661784f, -0.37256372f, 0.0021376787f, -0.4202982f, 0.2219965f, 0.0061342437f, 0.067476206f, 0.057848204f, 0.032227542f},
     {0.96454513f, -1.9290903f, 0.96454513f},
     {1.0f, -1.9278328f, 0.93034774f}},
    {12000,
     {0.5661947f, -0.7546446f, 0.16242138f, 0.16744244f, -0.18901604f, 0.30931783f, -0.2756296f, 0.006473107f, 0.08647504f, -0.037889846f, -0.005882154f},
     {1.0f, -1.0480033f, 0.29156312f, -0.26806f, 0.008199996f, 0.45054734f, -0.33032402f, 0.06739368f, -0.047842544f, 0.016399078f, 0.018073643f},
     {0.9600914f, -1.9201828f, 0.9600914f},
     {1.0f, -1.9185895f, 0.9217762f}},
    {11025,
     {0.581005f, -0.53174907f, -0.142898f, 0.17520705f, 0.023779452f, 0.15558448f, -0.2534479f, 0.016284624f, 0.06920468f, -0.037216116f, -0.007496188f},
     {1.0f, -0.51035327f, -0.31863564f, -0.20256414f, 0.14728154f, 0.3895264f, -0.23313272f, -0.05246019f, -0.025059618f, 0.024423573f, 0.01818801f},
     {0.95856917f, -1.9171383f, 0.95856917f},
     {1.0f, -1.9154211f, 0.9188556f}},
    {8000,
     {0.5364879f, -0.42163035f, -0.002759536f, 0.042678423f, -0.102148645f, 0.14590773f, -0.024598649f, -0.11202315f, -0.04060034f, 0.047886655f, -0.022179369f},
     {1.0f, -0.2504987f, -0.43193942f, -0.03424681f, -0.046783287f, 0.264083f, 0.1511313f, -0.17556493f, -0.1882301f, 0.054777205f, 0.0470441f},
     {0.94597685f, -1.8919537f, 0.94597685f},
     {1.0f, -1.8890331f, 0.89487433f}},
};
constexpr int kFilterCount = static_cast<int>(sizeof(kFilters) / sizeof(kFilters[0]));

// The table row for a rate, with the decimation factor that reaches it:
// rates above the table are halved until they fit.
bool findFilter(long rate, int* index, unsigned* down) {
    unsigned factor = 1;
    if (rate <= 0)
        return false;
    // An exact match is tried before any halving, so a rate in the table keeps factor 1. 88200
    // fails the first pass, is halved to 44100 and matches on the second with factor 2; 192000 is
    // halved twice and gives factor 4.
    for (;;) {
        for (int i = 0; i < kFilterCount; ++i)
            if (kFilters[i].rate == rate) {
                *index = i;
                *down = factor;
                return true;
            }
        // 48000 itself is in the table, so a rate below it that did not match can never match.
        // This also ends the search for rates such as 50000, which halves to 25000 and has no
        // filter.
        if (rate < kMaxRate)
            return false;
        while (rate > kMaxRate) {
            factor *= 2;
            rate /= 2;
        }
    }
}

} // namespace

// Uses the same search as the constructor, so a rate accepted here is one the constructor can set
// up.
bool GainAnalysis::isSupportedRate(int samplerate) {
    int i;
    unsigned d;
    return findFilter(samplerate, &i, &d);
}

GainAnalysis::GainAnalysis(int samplerate) {
    int index;
    unsigned down;
    // For an unsupported rate no member is assigned here; AnalyzeSamples and GetTitleGain test
    // isValid() before they touch the filters or the histogram.
    if (!findFilter(samplerate, &index, &down))
        return;
    filterIndex = index;
    downsample = down;
    // The window is measured at the table's rate, after decimation, not at the rate passed in:
    // 96000 gives 48000 and a window of 2400 analysed samples.
    const int rate = kFilters[index].rate;
    // Adding the denominator less one rounds up: 44100 gives 2205 samples, while 11025 gives 552
    // instead of 551.
    window = (rate + kWindowDenominator - 1) / kWindowDenominator;
    histogram.assign(static_cast<size_t>(kStepsPerDb * kMaxDb), 0u);
}

// Clears the filter history, both running sums and the place in the window and in the decimation
// cycle. The histogram is left alone; GetTitleGain clears it separately.
void GainAnalysis::resetFilters() {
    for (Channel& c : ch) c = Channel{};
    pos = 0;
    inWindow = 0;
    phase = 0;
}

// Runs a block through the filters one frame at a time and can be called repeatedly for one title:
// filter history, window fill and decimation phase all carry over, so the block sizes do not
// affect the result. An empty block succeeds even with null pointers, because the count is tested
// before the arguments.
int GainAnalysis::AnalyzeSamples(const float* left, const float* right, size_t count, int channels) {
    if (!isValid())
        return GAIN_ANALYSIS_ERROR;
    if (count == 0)
        return GAIN_ANALYSIS_OK;
    if (!left || (channels == 2 && !right) || (channels != 1 && channels != 2))
        return GAIN_ANALYSIS_ERROR;
    // With mono the same samples go through both channels, so the average of the two in analyzeOne
    // equals the level of the single channel.
    if (channels == 1)
        right = left;
    for (size_t i = 0; i < count; ++i) {
        // Of every `downsample` frames only the first is analysed: with a factor of 2, frames 0,
        // 2, 4 and so on. The phase is a member, so the pattern continues across blocks of odd
        // length.
        if (phase == 0)
            analyzeOne(left[i], right[i]);
        if (++phase >= downsample)
            phase = 0;
    }
    return GAIN_ANALYSIS_OK;
}

namespace {
float cleanSample(float v) {
    if (!std::isfinite(v))
        return 0.0f;   // one bad sample must not poison the filters for the rest of the track
    // Clamping keeps the sign and leaves values within the limit unchanged.
    return v > kSampleLimit ? kSampleLimit : (v < -kSampleLimit ? -kSampleLimit : v);
}
} // namespace

// Filters one stereo frame through the Yule and then the Butterworth stage, adds the squared
// outputs to the channel sums and, when a window is full, turns the sums into one histogram count.
// The history is read first and stored afterwards, an order the ring buffers depend on.
void GainAnalysis::analyzeOne(float l, float r) {
    const Coefficients& k = kFilters[filterIndex];
    // The ring is filled backwards, so the history always reads forward from pos, newest first.
    // From pos 0 the next slot is 9, and the following call reads in[9] to in[18] without
    // wrapping, because each value is also stored kYuleOrder slots higher.
    const int next = pos == 0 ? kYuleOrder - 1 : pos - 1;   // the slot the new values take
    Channel& L = ch[0];
    Channel& R = ch[1];
    const float vl = cleanSample(l), vr = cleanSample(r);
    // Both channels in one loop: two independent sums the processor can overlap.
    // in[0] is the previous input, in[9] the tenth before.
    const float* inL = L.in + pos;
    const float* inR = R.in + pos;
    const float* stL = L.step + pos;
    const float* stR = R.step + pos;
    double yl = static_cast<double>(vl * k.yuleB[0]);
    double yr = static_cast<double>(vr * k.yuleB[0]);
    // Each pair of products is subtracted in float and only then widened to double. Widening
    // earlier or regrouping the terms would change the rounding and so the match with the
    // reference results.
    for (int j = 1; j <= kYuleOrder; ++j) {
        yl += static_cast<double>(inL[j - 1] * k.yuleB[j] - stL[j - 1] * k.yuleA[j]);
        yr += static_cast<double>(inR[j - 1] * k.yuleB[j] - stR[j - 1] * k.yuleA[j]);
    }
    const float sl = static_cast<float>(yl), sr = static_cast<float>(yr);
    // The Butterworth stage reads the Yule outputs before this one.
    double zl = static_cast<double>(sl * k.butterB[0]);
    double zr = static_cast<double>(sr * k.butterB[0]);
    // stL[0] and stL[1] are the Yule outputs one and two samples back; the current one, sl, has
    // already gone in with butterB[0].
    zl += static_cast<double>(stL[0] * k.butterB[1] - L.out[0] * k.butterA[1]);
    zr += static_cast<double>(stR[0] * k.butterB[1] - R.out[0] * k.butterA[1]);
    zl += static_cast<double>(stL[1] * k.butterB[2] - L.out[1] * k.butterA[2]);
    zr += static_cast<double>(stR[1] * k.butterB[2] - R.out[1] * k.butterA[2]);
    // These writes must follow the sums: the slot being replaced holds the oldest value, which the
    // last step of the loop still needed. Both copies must be written, or a later read that runs
    // past the first half would find stale history.
    L.in[next] = L.in[next + kYuleOrder] = vl;
    R.in[next] = R.in[next + kYuleOrder] = vr;
    L.step[next] = L.step[next + kYuleOrder] = sl;
    R.step[next] = R.step[next + kYuleOrder] = sr;
    const float ol = static_cast<float>(zl), orr = static_cast<float>(zr);
    // The older output moves to out[1] before out[0] is overwritten; the other order would lose
    // it.
    L.out[1] = L.out[0];
    L.out[0] = ol;
    R.out[1] = R.out[0];
    R.out[0] = orr;
    L.sum += static_cast<double>(ol * ol);
    R.sum += static_cast<double>(orr * orr);
    pos = next;
    // A count is made only for a full window. Samples of an unfinished window at the end of a
    // title are never counted, since GetTitleGain resets the sums.
    if (++inWindow < window)
        return;
    // Dividing by the sample count and halving gives the mean square over both channels. The tiny
    // addend keeps log10 away from zero: digital silence becomes -370 dB, which falls into bin 0.
    const double meanSquare = (ch[0].sum + ch[1].sum) / static_cast<double>(inWindow) * 0.5 + 1.e-37;
    // Ten times the logarithm gives dB and 100 steps per dB give the bin: a mean square of 1000000
    // is 60 dB, bin 6000.
    const double val = kStepsPerDb * 10.0 * std::log10(meanSquare);
    size_t index = 0;
    // The range is tested while the value is still a double, because converting a negative or too
    // large one to size_t is undefined. Levels of 120 dB or more share the last bin, and those at
    // or below 0 dB share the first.
    if (val >= static_cast<double>(histogram.size()))
        index = histogram.size() - 1;
    else if (val > 0.0)
        index = static_cast<size_t>(val);
    histogram[index] += 1;
    // Only the sums and the count restart. The filter history runs on, so windows follow one
    // another without a new filter transient.
    ch[0].sum = ch[1].sum = 0.0;
    inWindow = 0;
}

// Gives the gain for everything analysed since the last call and then clears the histogram and
// filters, so the same object can start the next title at the same rate. A second call straight
// after it finds no windows and returns GAIN_NOT_ENOUGH_SAMPLES.
float GainAnalysis::GetTitleGain() {
    if (!isValid())
        return GAIN_NOT_ENOUGH_SAMPLES;
    uint64_t elems = 0;
    for (uint32_t v : histogram) elems += v;
    float result = GAIN_NOT_ENOUGH_SAMPLES;
    if (elems > 0) {
        // Adding 99 before the division rounds up: 20 windows give 199 / 100 = 1, and 21 give 204
        // / 100 = 2. With at least one window the result is at least 1 and never more than the
        // total.
        int64_t upper = static_cast<int64_t>((elems * kLoudPercent + 99) / 100);
        size_t i = histogram.size();
        // Walks down from the loudest bin until the wanted number of windows is used up. With 40
        // windows the number is 2: one window in bin 7000 leaves 1, three in bin 6500 take it
        // below zero, and the walk stops at i = 6500. It always stops inside the histogram, as the
        // bins together hold at least `upper` windows.
        while (i-- > 0) {
            upper -= histogram[i];
            if (upper <= 0)
                break;
        }
        // The bin index over 100 is the loudness in dB, and the gain is what separates it from the
        // reference: bin 6500 gives 64.82 - 65.00 = -0.18 dB. Louder titles therefore get lower
        // gains.
        result = static_cast<float>(static_cast<float>(kPinkReference) -
                                    static_cast<float>(i) / static_cast<float>(kStepsPerDb));
    }
    // Done even when no window was complete, so that leftover samples of a very short title do not
    // run into the next one.
    for (uint32_t& v : histogram) v = 0;
    resetFilters();
    return result;
}
