// What the end-to-end program tests share: the places of the default skin's
// objects (the generator's layout.txt), the WAV that the built-in null device
// writes while the program plays, and screenshot regions compared with
// ImageMagick.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "PlatformIndependent.h"
#include "modTools.h"

namespace programtest {

constexpr int kRate = 48000;      // the built-in null device
constexpr long kHeaderBytes = 44; // our float WAV writer's header
constexpr long kFrameBytes = 8;   // two float channels

// x, y, width, height of a default-skin object in the main view (zoom 1).
struct Place {
    int x = 0, y = 0, w = 0, h = 0;
};
inline Place placed(const std::string& window, const std::string& object) {
    for (const std::string& line :
         strsplit(vxtest::readFile(std::string(VX_APP_SOURCE) + "/skins/dozezu/layout.txt"), "\n")) {
        const std::vector<std::string> f = strsplit(line, "\t");
        if (f.size() == 7 && f[0] == window && f[1] == "0" && f[2] == object)
            return {strToInt(f[3]), strToInt(f[4]), strToInt(f[5]), strToInt(f[6])};
    }
    ADD_FAILURE() << "not in layout.txt: " << window << " " << object;
    return {};
}

// Frames the program has written so far (the file grows as it plays).
inline long framesWritten(const std::string& wav) {
    struct stat st{};
    if (stat(wav.c_str(), &st) != 0 || st.st_size < kHeaderBytes) return 0;
    return (long(st.st_size) - kHeaderBytes) / kFrameBytes;
}

// Waits by the clock until the file holds `frames` frames.
inline bool waitForFrames(const std::string& wav, long frames, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (framesWritten(wav) < frames) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The RMS of the left channel of the frames written so far in [from, to),
// read while the file is still being written (its header says nothing yet).
inline double liveRms(const std::string& wav, long from, long to) {
    FILE* f = std::fopen(wav.c_str(), "rb");
    if (!f) return -1;
    std::vector<float> frames(size_t(to - from) * 2);
    std::fseek(f, kHeaderBytes + from * kFrameBytes, SEEK_SET);
    const size_t got = std::fread(frames.data(), kFrameBytes, size_t(to - from), f);
    std::fclose(f);
    double sum = 0;
    for (size_t i = 0; i < got; ++i) sum += double(frames[i * 2]) * frames[i * 2];
    return got ? std::sqrt(sum / double(got)) : -1;
}

// Pixels of a screenshot region that differ from the same region of another
// screenshot (ImageMagick compare, 5 % fuzz).
inline long differing(const std::string& a, const std::string& b, const Place& r, const std::string& folder) {
    const std::string crop = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                             std::to_string(r.y);
    vxtest::runOk({"convert", a, "-crop", crop, "+repage", folder + "/ra.png"});
    vxtest::runOk({"convert", b, "-crop", crop, "+repage", folder + "/rb.png"});
    // compare prints the count of differing pixels on stderr.
    const vxtest::RunResult counted =
        vxtest::run({"compare", "-metric", "AE", "-fuzz", "5%", folder + "/ra.png", folder + "/rb.png", "null:"});
    return std::atol(counted.err.c_str());
}

// The program's window (named "Vellmix") once its first frame gave it the
// skin's size: its X id and position. An empty id when no such window came
// within 30 s; left -1 when it never took that size.
struct ProgramWindow {
    std::string id;
    int left = -1, top = -1;
};
inline ProgramWindow waitForProgramWindow(int width, int height) {
    ProgramWindow shown;
    const auto found = vxtest::run({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Vellmix$"});
    if (found.exitCode != 0) return shown;
    shown.id = found.out.substr(0, found.out.find('\n'));
    const std::string w = "WIDTH=" + std::to_string(width), h = "HEIGHT=" + std::to_string(height);
    for (int i = 0; i < 200; ++i) {
        const std::string g = vxtest::run({"xdotool", "getwindowgeometry", "--shell", shown.id}).out;
        if (g.find(w) != std::string::npos && g.find(h) != std::string::npos) {
            shown.left = strToInt(g.substr(g.find("X=") + 2));
            shown.top = strToInt(g.substr(g.find("Y=") + 2));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return shown;
}

} // namespace programtest
