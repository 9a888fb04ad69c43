// Level and pitch of a recorded WAV file, as the sound tests check them:
// the RMS that sox's `stat` reports (optionally of a trimmed stretch), and
// the pitch from the median distance between rising zero crossings of the
// left channel (placed between samples by linear interpolation), which a
// late callback on a busy machine does not move.
#pragma once

#include "TestSupport.h"
#include "WavFile.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vxtest {

struct SoxStat {
    bool ok = false;
    double rms = 0;
    double length = 0;  // seconds
    std::string text;   // sox's report
};

// sox FILE -n [trim FROM] stat
inline SoxStat soxStat(const std::string& file, double trimFrom = 0) {
    std::vector<std::string> argv = {"sox", file, "-n"};
    if (trimFrom > 0) argv.insert(argv.end(), {"trim", std::to_string(trimFrom)});
    argv.push_back("stat");
    RunResult stat = run(argv);
    SoxStat s;
    s.text = stat.err;
    size_t rms = stat.err.find("RMS     amplitude:");
    size_t length = stat.err.find("Length (seconds):");
    if (rms == std::string::npos || length == std::string::npos) return s;
    s.rms = atof(stat.err.c_str() + rms + 18);
    s.length = atof(stat.err.c_str() + length + 17);
    s.ok = true;
    return s;
}

// Hz; 0 when the file cannot be read or holds fewer than minPeriods periods.
inline double medianPitch(const std::string& file, size_t minPeriods) {
    WavData wav;
    if (!readWavFile(file, &wav) || wav.channels < 1) return 0;
    std::vector<double> crossings, periods;
    const size_t step = size_t(wav.channels);
    for (size_t k = 1; k < wav.frames(); ++k) {
        float a = wav.samples[(k - 1) * step], b = wav.samples[k * step];
        if (a < 0 && b >= 0) crossings.push_back(double(k - 1) + a / (a - b));
    }
    for (size_t k = 1; k < crossings.size(); ++k) periods.push_back(crossings[k] - crossings[k - 1]);
    if (periods.size() < minPeriods || periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return wav.rate / periods[periods.size() / 2];
}

}  // namespace vxtest
