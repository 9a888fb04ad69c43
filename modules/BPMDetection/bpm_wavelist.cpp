// Wave list tempo estimator (see bpm_wavelist.h).
#include "bpm_wavelist.h"

#include <cmath>
#include <cstdlib>

namespace {
constexpr double kLowestMinimum = 90.0;   // any smaller minimum tempo is raised to this
constexpr double kLagBeats = 4.0;         // lags span four beats
constexpr int kMaxEntries = 32000;   // keeps every summed difference within an int
} // namespace

bpm_wavelist::bpm_wavelist(double minimum, double maximum, double seconds, double ms)
    : minBPM(minimum < kLowestMinimum ? kLowestMinimum : minimum), maxBPM(maximum), msPerEntry(ms) {
    if (!(msPerEntry >= 1.0)) msPerEntry = 12.0;
    if (!(maxBPM > minBPM)) maxBPM = minBPM + 1.0;
    // Four beats measured in entries: with 12 ms entries 190 BPM gives 105 and 90 BPM gives 222,
    // cut to whole numbers.
    shortestLag = static_cast<int>(60000.0 / maxBPM / msPerEntry * kLagBeats);
    longestLag = static_cast<int>(60000.0 / minBPM / msPerEntry * kLagBeats);
    double n = 1000.0 / msPerEntry * seconds + 1.0;
    // The last entry must lie beyond the longest lag, or a pass would end without a comparison.
    if (!(n > longestLag + 2.0)) n = longestLag + 2.0;
    if (n > kMaxEntries) n = kMaxEntries;
    entries.assign(static_cast<size_t>(n), 0);
    diffs.assign(static_cast<size_t>(longestLag - shortestLag + 1), 0);
}

bpm_wavelist::~bpm_wavelist() = default;

void bpm_wavelist::clearEntries() {
    for (int16_t& e : entries) e = 0;
    publishedLevel = 0.0;
    publishedTempo = 0.0f;
}

// A pass starts at writeIndex -1 and fills the list once. The time decides how many entries are
// due: 36 ms after the start with 12 ms entries it is up to index 3, gaps being filled with the
// current value, and a call that comes too early writes nothing.
void bpm_wavelist::AddSample(double t, double v) {
    const int n = static_cast<int>(entries.size());
    if (writeIndex == -1) {
        startTime = t;
        for (int& d : diffs) d = 0;
        levelSum = 0.0;
        bestDiff = -1;
    }
    const double elapsed = (t - startTime) / msPerEntry;
    int due = (elapsed >= n - 1) ? n - 1 : (elapsed > -1.0 ? static_cast<int>(elapsed) : -1);
    double scaled = v * 256.0;
    if (!(scaled > -32768.0)) scaled = -32768.0;   // also NaN
    if (scaled > 32767.0) scaled = 32767.0;
    const int16_t entry = static_cast<int16_t>(scaled);
    while (writeIndex < due) {
        ++writeIndex;
        entries[static_cast<size_t>(writeIndex)] = entry;
        levelSum += static_cast<double>(entry) / (n - 1);
        // Comparison starts at the same entry for every lag, so the sums have equally many terms
        // and can be ranked. They are complete only at the last entry, where the smallest is
        // picked.
        if (writeIndex > longestLag) {
            for (int L = shortestLag; L <= longestLag; ++L) {
                int& d = diffs[static_cast<size_t>(L - shortestLag)];
                d += std::abs(entry - entries[static_cast<size_t>(writeIndex - L)]);
                if (writeIndex == n - 1 && (bestDiff < 0 || d < bestDiff)) {
                    bestDiff = d;
                    // A lag of 125 entries of 12 ms is 1500 ms for four beats, hence 375 ms and
                    // 160 BPM.
                    bestTempo = 60000.0 / (L * msPerEntry * 0.25);
                }
            }
        }
    }
    if (writeIndex == n - 1) {
        writeIndex = -1;
        publishedTempo = static_cast<float>(bestTempo);
        publishedLevel = levelSum;
        // Mean level times smallest difference; calculateBPM prefers the lowest positive score.
        const double sc = levelSum / 256.0 * bestDiff;
        score = sc < 2147483647.0 ? static_cast<int>(sc) : 2147483647;
    }
}
