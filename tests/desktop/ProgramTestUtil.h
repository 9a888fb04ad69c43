// What the end-to-end program tests share: the places of the default skin's
// objects (the generator's layout.txt), the WAV that the built-in null device
// writes while the program plays, screenshot regions compared with
// ImageMagick, the program's message boxes, and a start with its output kept.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "modTools.h"

extern char** environ;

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

// The red, green and blue bytes of a screenshot region, row after row
// (ImageMagick); empty when the region cannot be read.
inline std::vector<uint8_t> regionRgb(const std::string& png, const Place& r, const std::string& folder) {
    const std::string raw = folder + "/region.rgb";
    const std::string crop = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                             std::to_string(r.y);
    if (!vxtest::runOk({"convert", png, "-crop", crop, "+repage", "-depth", "8", "rgb:" + raw})) return {};
    const std::string bytes = vxtest::readFile(raw);
    if (bytes.size() != size_t(r.w) * size_t(r.h) * 3) return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The lines of light text in a region of a dark list (the rows' text, and a
// header's names): runs of pixel rows that hold a pixel brighter than
// `light` in every channel, two runs apart when at least two pixel rows
// without such a pixel lie between them (a descender may stand one row
// apart from its letter). -1 when the region cannot be read.
inline int lightTextLines(const std::string& png, const Place& r, const std::string& folder, int light = 150) {
    const std::vector<uint8_t> rgb = regionRgb(png, r, folder);
    if (rgb.empty()) return -1;
    int lines = 0, dark = 2;
    for (int y = 0; y < r.h; ++y) {
        bool lit = false;
        for (int x = 0; x < r.w && !lit; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * size_t(r.w) + size_t(x)) * 3];
            lit = p[0] > light && p[1] > light && p[2] > light;
        }
        if (lit && dark >= 2) ++lines;
        dark = lit ? 0 : dark + 1;
    }
    return lines;
}

// The first run of pixel rows in a region whose pixel at column `x` has the
// colour (within 8 per channel): its top and height, or {-1, 0}.
inline std::pair<int, int> colourBand(const std::string& png, const Place& r, int x, int red, int green, int blue,
                                      const std::string& folder) {
    const std::vector<uint8_t> rgb = regionRgb(png, r, folder);
    int top = -1, height = 0;
    for (int y = 0; y < r.h && !rgb.empty(); ++y) {
        const uint8_t* p = &rgb[(size_t(y) * size_t(r.w) + size_t(x)) * 3];
        const bool match = std::abs(p[0] - red) <= 8 && std::abs(p[1] - green) <= 8 && std::abs(p[2] - blue) <= 8;
        if (match && top < 0) top = y;
        if (match) ++height;
        if (!match && top >= 0) break;
    }
    return {top, height};
}

// A settings file that assigns the shipped keyboard mapping ("Keyboard
// Commands.xml") to the "Keyboard" controller, as choosing it in the
// controller list stores it; and a minute of a 440 Hz tone for a deck.
inline bool assignShippedKeyboardMapping(const std::string& supportFolder) {
    return vxtest::writeFile(supportFolder + "/config.xml",
                             "<HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
                             "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>Keyboard Commands.xml</CONFIGNAME>"
                             "</HIDCONFIG4>\n");
}
inline bool makeTone(const std::string& wav) {
    return vxtest::runOk(
        {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "60", "sine", "440", "vol", "0.5"});
}

// The seconds a process's main thread ran and waited for a processor
// since it started (the kernel's schedstat); empty once it ended.
inline std::vector<double> mainThreadTimes(pid_t pid) {
    std::vector<double> times;
    for (const std::string& field : strsplit(vxtest::readFile("/proc/" + std::to_string(pid) + "/schedstat"), " "))
        if (times.size() < 2 && !field.empty()) times.push_back(std::atof(field.c_str()) / 1e9);
    return times;
}

// The seconds the main threads of some processes (the program, the display
// server) have waited for a processor since this was made: runnable, not
// running. A check on time (a notice on screen within 2 s, a click heard
// within 1 s) adds that part to its bound on a machine whose load keeps
// the program or Xvfb from every processor for part of that time (it is 0 on
// a machine that has room).
class ProcessorWait {
public:
    explicit ProcessorWait(std::vector<pid_t> pids) : pids_(std::move(pids)) {
        for (pid_t p : pids_) at_.push_back(waited(p));
    }
    double since() const {
        double sum = 0;
        for (size_t i = 0; i < pids_.size(); ++i) sum += std::max(0.0, waited(pids_[i]) - at_[i]);
        return sum;
    }

private:
    static double waited(pid_t pid) {
        const std::vector<double> times = pid > 0 ? mainThreadTimes(pid) : std::vector<double>();
        return times.size() == 2 ? times[1] : 0.0;
    }
    std::vector<pid_t> pids_;
    std::vector<double> at_;
};

// The fields of /proc/<pid>/stat after the process's name (the state is
// the first); empty when the process is gone.
inline std::vector<std::string> statFields(pid_t pid) {
    const std::string stat = vxtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size()) return {};
    return strsplit(stat.substr(name + 2), " ");
}

// Seconds since a process started (0 when it is gone).
inline double processAge(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < 20) return 0;
    // The start time is the stat file's 22nd field, in clock ticks after boot.
    const double uptime = std::atof(vxtest::readFile("/proc/uptime").c_str());
    return uptime - std::atof(fields[19].c_str()) / double(sysconf(_SC_CLK_TCK));
}

// The newest program this test process started: a child named "vellmix"
// (also one that ended and was not waited for yet); 0 when there is none.
inline pid_t startedProgram() {
    pid_t found = 0;
    double youngest = 1e18;
    DIR* proc = opendir("/proc");
    for (dirent* e = proc ? readdir(proc) : nullptr; e; e = readdir(proc)) {
        const pid_t pid = pid_t(std::atol(e->d_name));
        if (pid <= 0) continue;
        const std::vector<std::string> fields = statFields(pid);
        if (fields.size() < 20 || std::atol(fields[1].c_str()) != long(getpid())) continue;
        if (vxtest::readFile("/proc/" + std::to_string(pid) + "/comm") != "vellmix\n") continue;
        const double age = processAge(pid);
        if (age < youngest) {
            youngest = age;
            found = pid;
        }
    }
    if (proc) closedir(proc);
    return found;
}

// Whether a process has ended (a zombie until its parent waits for it) or
// is gone.
inline bool processEnded(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    return fields.empty() || fields[0] == "Z" || fields[0] == "X";
}

// How a start spent its time so far: its age, and its main thread's run,
// wait for a processor and sleep (the rest). A start whose main thread has
// slept little is kept from a processor by the machine's load; one that
// slept long waits on something.
struct StartTimes {
    bool known = false;
    double age = 0, ran = 0, waited = 0;
    double slept() const { return age - ran - waited; }
    std::string text() const {
        if (!known) return "its main thread's times are not known";
        char line[200];
        std::snprintf(line, sizeof line,
                      "the program is %.1f s old; its main thread ran %.1f s, waited %.1f s for a processor and "
                      "slept %.1f s",
                      age, ran, waited, slept());
        return line;
    }
};
inline StartTimes startTimes(pid_t pid) {
    StartTimes t;
    const std::vector<double> times = pid > 0 ? mainThreadTimes(pid) : std::vector<double>{};
    t.age = pid > 0 ? processAge(pid) : 0;
    if (times.size() != 2 || t.age <= 0) return t;
    t.known = true;
    t.ran = times[0];
    t.waited = times[1];
    return t;
}

// Waits for a program asked to quit (SIGTERM, or its quit button) to end:
// 60 s, then on, up to 3 minutes in all, while its main thread is kept from
// a processor (it slept less than 20 s since the request, as a start does
// under load: see waitForProgramWindowIds). Returns the exit status, or -1
// when it did not end; `why` says how its main thread spent the time since
// the request whenever the quit took longer than 60 s or failed.
inline int waitForQuit(vxtest::ProgramProcess& program, std::string* why = nullptr) {
    const pid_t pid = program.pid;
    const StartTimes atRequest = startTimes(pid);
    const auto asked = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(); };
    StartTimes last = atRequest;
    int status = program.wait(60);
    while (status == -1) {
        const StartTimes now = startTimes(pid);
        if (now.known) last = now;
        const bool keptFromProcessor = atRequest.known && now.known && now.slept() - atRequest.slept() < 20;
        if (!keptFromProcessor || since() >= 180) break;
        status = program.wait(10);
    }
    if (why && (status != 0 || since() > 60)) {
        char line[240];
        if (atRequest.known && last.known && since() > 60)
            std::snprintf(line, sizeof line,
                          "%s %.0f s after the request to quit; since the request its main thread ran %.1f s, "
                          "waited %.1f s for a processor and slept %.1f s",
                          status == -1 ? "not ended" : ("ended with status " + std::to_string(status)).c_str(), since(),
                          last.ran - atRequest.ran, last.waited - atRequest.waited, last.slept() - atRequest.slept());
        else
            std::snprintf(line, sizeof line, "%s %.0f s after the request to quit",
                          status == -1 ? "not ended" : ("ended with status " + std::to_string(status)).c_str(), since());
        *why = line;
    }
    return status;
}

// The X ids of the windows named "Vellmix" once the program shows one
// (mapped; or also unmapped ones with `mappedOrNot`), one per line; "" when
// none came. The sanitizer build's start takes 3 to 5 s of processor time
// on its main thread, which waited 10 to 55 s more for a processor at a load
// of 25 to 40. After 60 s the wait goes on, up to 3 minutes in all, while the
// program's main thread is kept from a processor (it slept less than 20 s
// since the program started); a start that slept longer waits on something
// and fails, and says how its main thread spent its time.
inline std::string waitForProgramWindowIds(bool mappedOrNot = false) {
    const auto asked = std::chrono::steady_clock::now();
    std::vector<std::string> search = {"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible",
                                       "--name", "^Vellmix$"};
    if (mappedOrNot) search.erase(search.begin() + 5);
    for (;;) {
        const vxtest::RunResult found = vxtest::run(search);
        if (found.exitCode == 0) return found.out;
        const pid_t program = startedProgram();
        const bool ended = program <= 0 || processEnded(program);
        const StartTimes times = ended ? StartTimes{} : startTimes(program);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        if (ended || !times.known || times.slept() >= 20 || waited > 180) {
            std::fprintf(stderr, "no program window after %.0f s: %s\n", waited,
                         program <= 0 ? "no program was started"
                         : ended      ? "the program ended"
                                      : times.text().c_str());
            return std::string();
        }
        search[1] = "30";
    }
}

// The program's window (named "Vellmix") once it is shown with the skin's
// size: its X id and position. An empty id when no such window was shown
// (waitForProgramWindowIds); left -1 when it never took that size.
struct ProgramWindow {
    std::string id;
    int left = -1, top = -1;
};
inline ProgramWindow waitForProgramWindow(int width, int height) {
    ProgramWindow shown;
    const std::string found = waitForProgramWindowIds();
    if (found.empty()) return shown;
    shown.id = found.substr(0, found.find('\n'));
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

// The X id of a top-level window named exactly `title`, waiting up to
// `seconds`; "" when none came. SDL's message boxes carry UTF-8 names only,
// which `xdotool search --name` skips: every window is asked for its name.
inline std::string waitForWindowNamed(const std::string& title, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    do {
        const std::string ids = vxtest::run({"xdotool", "search", "--class", ""}).out;
        for (const std::string& id : strsplit(ids, "\n")) {
            if (id.empty()) continue;
            std::string name = vxtest::run({"xdotool", "getwindowname", id}).out;
            while (!name.empty() && name.back() == '\n') name.pop_back();
            if (name == title) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return std::string();
}

// Answers a notice box with Return: true once it is gone. The program may
// close it meanwhile itself (a loss's notice turns into the return's once
// every output plays again, and the return's into a new loss's), which is no
// failure here: whoever closed it, it is gone. The key goes to the focused
// box as a keyboard's would (XTEST): sent to the box's window (xdotool key
// --window), whose press closes it before its release comes, the next
// notice, seconds later, was closed by a Return the test never sent (5 of
// 40 kills). It is sent only while this box holds the focus: with several
// boxes up on a busy machine the focus did not come within the wait, and the
// Return closed another box, never seen by the test. A box that has just
// appeared may not take keys yet: the answer is given again after a second,
// up to ten times. (xdotool's --sync waits for good for a focus that never
// comes, e.g. on a box that went away meanwhile.)
inline bool answerNoticeBox(const std::string& id) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (vxtest::run({"xdotool", "getwindowname", id}).exitCode != 0) return true;
        vxtest::run({"timeout", "5", "xdotool", "windowfocus", "--sync", id});
        std::string focused = vxtest::run({"xdotool", "getwindowfocus"}).out;
        while (!focused.empty() && focused.back() == '\n') focused.pop_back();
        if (focused == id) vxtest::run({"xdotool", "key", "Return"});
        for (int i = 0; i < 20; ++i) {
            if (vxtest::run({"xdotool", "getwindowname", id}).exitCode != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return false;
}

// Takes a screenshot of a message box into `shot` and answers it with
// Return (its only button, "Ok"); true once the box is gone.
inline bool closeMessageBox(const std::string& id, const std::string& shot) {
    if (!vxtest::runOk({"timeout", "10", "import", "-window", id, shot})) return false;
    return answerNoticeBox(id);
}

// Starts the program like ProgramProcess::start, its standard output and
// error going to the file `output`.
inline bool startWithOutput(vxtest::ProgramProcess& program, const std::vector<std::string>& arguments,
                            const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const bool started = posix_spawn(&program.pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// Starts the program with the null device writing what it plays to the WAV
// `played` (and its output to the file `output` when one is given).
inline bool startPlaying(vxtest::ProgramProcess& program, const std::vector<std::string>& arguments,
                         const std::string& played, const std::string& output = "") {
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    const bool started = output.empty() ? program.start(arguments) : startWithOutput(program, arguments, output);
    unsetenv("VELLMIX_NULL_DEVICE_WAV");
    return started;
}

// Gives the window the keyboard once it is viewable (at most 5 s).
inline bool focusWindow(const std::string& id) {
    for (int i = 0; i < 50; ++i) {
        if (vxtest::run({"xdotool", "windowfocus", "--sync", id}).exitCode == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}


// ---- added for the walks over the default skin's controls ----

// A default-skin object of any window instance (layout.txt), in the main
// view at zoom 1 (a separate window's objects: on the screen).
inline Place placedAt(const std::string& window, int instance, const std::string& object) {
    for (const std::string& line :
         strsplit(vxtest::readFile(std::string(VX_APP_SOURCE) + "/skins/dozezu/layout.txt"), "\n")) {
        const std::vector<std::string> f = strsplit(line, "\t");
        if (f.size() == 7 && f[0] == window && strToInt(f[1]) == instance && f[2] == object)
            return {strToInt(f[3]), strToInt(f[4]), strToInt(f[5]), strToInt(f[6])};
    }
    ADD_FAILURE() << "not in layout.txt: " << window << " " << instance << " " << object;
    return {};
}

// The left channel of frames [from, from + count) written so far (zeros
// past what is written).
inline std::vector<double> liveLeft(const std::string& wav, long from, long count) {
    std::vector<double> out(size_t(std::max(count, 0L)), 0.0);
    FILE* f = std::fopen(wav.c_str(), "rb");
    if (!f) return out;
    std::vector<float> frames(size_t(std::max(count, 0L)) * 2);
    std::fseek(f, kHeaderBytes + from * kFrameBytes, SEEK_SET);
    const size_t got = std::fread(frames.data(), kFrameBytes, size_t(std::max(count, 0L)), f);
    std::fclose(f);
    for (size_t i = 0; i < got; ++i) out[i] = frames[i * 2];
    return out;
}

// The amplitude (dB of full scale) of a tone in a stretch of samples,
// measured over the whole periods it holds (Goertzel).
inline double toneDb(const std::vector<double>& x, double hz, double rate = kRate) {
    const size_t n = size_t(std::floor(double(x.size()) * hz / rate) * rate / hz);
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 20.0 * std::log10(std::max(2.0 * std::sqrt(std::max(power, 0.0)) / double(std::max<size_t>(n, 1)), 1e-12));
}

// The strongest frequency between lo and hi Hz in a stretch of samples (its
// length a power of two): a Hann-windowed DFT, refined by a parabola.
inline double peakHzBetween(const std::vector<double>& x, double lo, double hi, double rate = kRate) {
    const size_t n = x.size();
    const size_t a = size_t(lo * double(n) / rate), b = size_t(hi * double(n) / rate);
    std::vector<double> mag(b + 2, 0.0);
    for (size_t k = (a > 0 ? a - 1 : 0); k <= b + 1 && k < n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const double w = (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n))) * x[i];
            re += w * std::cos(2 * M_PI * double(k * i % n) / double(n));
            im -= w * std::sin(2 * M_PI * double(k * i % n) / double(n));
        }
        mag[k] = std::sqrt(re * re + im * im) + 1e-12;
    }
    size_t k = a;
    for (size_t i = a; i <= b; ++i)
        if (mag[i] > mag[k]) k = i;
    const double l = std::log(mag[k - 1]), m = std::log(mag[k]), r = std::log(mag[k + 1]);
    const double offset = (l - 2 * m + r) != 0 ? 0.5 * (l - r) / (l - 2 * m + r) : 0.0;
    return (double(k) + offset) * rate / double(n);
}

// The pixels of a screenshot region as 0xRRGGBB, row by row (ImageMagick
// writes the crop as a binary PPM).
inline std::vector<uint32_t> regionPixels(const std::string& png, const Place& r) {
    const std::string crop = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                             std::to_string(r.y);
    const vxtest::RunResult ppm = vxtest::run({"convert", png, "-crop", crop, "+repage", "-depth", "8", "ppm:-"});
    std::vector<uint32_t> out;
    const std::string& d = ppm.out;
    size_t at = 0;
    int fields = 0;
    while (fields < 4 && at < d.size()) { // "P6", width, height, maximum
        while (at < d.size() && std::isspace(static_cast<unsigned char>(d[at]))) ++at;
        while (at < d.size() && !std::isspace(static_cast<unsigned char>(d[at]))) ++at;
        ++fields;
    }
    ++at;
    for (; at + 2 < d.size(); at += 3)
        out.push_back(uint32_t(uint8_t(d[at])) << 16 | uint32_t(uint8_t(d[at + 1])) << 8 | uint8_t(d[at + 2]));
    return out;
}

// How many pixels of a region lie within `fuzz` of a colour in every channel.
inline long countColour(const std::string& png, const Place& r, uint32_t colour, int fuzz = 6) {
    long n = 0;
    for (uint32_t c : regionPixels(png, r)) {
        bool near = true;
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((c >> s) & 0xFF) - int((colour >> s) & 0xFF)) > fuzz) near = false;
        n += near;
    }
    return n;
}

// The visible windows with a name (the program's main window "Vellmix" and
// its separate windows, which carry their skin window's name or their title)
// with their place on the screen.
struct XWindow {
    std::string id;
    int x = 0, y = 0, w = 0, h = 0;
};
inline std::vector<XWindow> programWindows() {
    std::vector<XWindow> out;
    const vxtest::RunResult found = vxtest::searchWindows({"--onlyvisible", "--name", "."});
    for (const std::string& id : strsplit(found.out, "\n")) {
        if (id.empty()) continue;
        const std::string g = vxtest::run({"xdotool", "getwindowgeometry", "--shell", id}).out;
        auto field = [&](const char* key) {
            const size_t at = g.find(key);
            return at == std::string::npos ? 0 : strToInt(g.substr(at + std::strlen(key)));
        };
        out.push_back({id, field("X="), field("Y="), field("WIDTH="), field("HEIGHT=")});
    }
    return out;
}

// Waits until the window `id` is no longer among the program's visible
// windows (at most `seconds`); true when it is gone.
inline bool windowGone(const std::string& id, double seconds, int pollMs = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    do {
        bool open = false;
        for (const XWindow& w : programWindows()) open = open || w.id == id;
        if (!open) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The first visible window not among `known` that `fits` accepts, looked
// for until `seconds` have passed (a loaded machine maps a new window late);
// an empty id when none appeared.
inline XWindow waitForNewWindow(const std::vector<XWindow>& known, const std::function<bool(const XWindow&)>& fits,
                                double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    do {
        for (const XWindow& w : programWindows()) {
            bool seen = false;
            for (const XWindow& k : known) seen = seen || k.id == w.id;
            if (!seen && fits(w)) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

// A click at (x, y) of the screen.
inline bool clickScreen(int x, int y) {
    return vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}) &&
           vxtest::runOk({"xdotool", "click", "1"});
}

// Opens a popup menu with a click at the middle of `button` (screen) and
// picks row `row` of its `rows` (one row per line of equal height; the
// popup opens at the click, moved left where it would leave the screen),
// then waits for the menu to close. False when no menu opened or its rows
// have no plausible height; `why` (when given) then says what was seen.
// The program shows a new popup in the popup window that is still open, if
// one is (moved and sized anew), so the menu is a window that is new or
// that moved or changed its size since before the click; its rows are read
// once its height is plausible (a window may be seen before it took its size).
inline bool pickMenuRow(const Place& button, int row, int rows, std::string* why = nullptr) {
    const int x = button.x + button.w / 2, y = button.y + button.h / 2;
    const std::vector<XWindow> known = programWindows();
    if (!clickScreen(x, y)) {
        if (why) *why = "the click failed";
        return false;
    }
    auto plausible = [&](const XWindow& w) { return w.h / double(rows) > 12.0 && w.h / double(rows) < 32.0; };
    XWindow seen;
    const XWindow menu = waitForNewWindow({}, [&](const XWindow& w) {
        if (std::abs(w.y - y) > 2 || w.x > x + 2 || w.x + w.w < x - 2) return false;
        for (const XWindow& k : known)
            if (k.id == w.id && k.x == w.x && k.y == w.y && k.w == w.w && k.h == w.h) return false;
        seen = w;
        return plausible(w);
    });
    if (menu.id.empty()) {
        if (why) {
            std::string text = seen.id.empty() ? "no new window at the click"
                                               : "window " + seen.id + " at the click is " + std::to_string(seen.w) +
                                                     "x" + std::to_string(seen.h);
            auto list = [](const std::vector<XWindow>& windows) {
                std::string listed;
                for (const XWindow& k : windows)
                    listed += " " + k.id + " " + std::to_string(k.x) + "," + std::to_string(k.y) + " " +
                              std::to_string(k.w) + "x" + std::to_string(k.h) + ";";
                return listed;
            };
            *why = text + "; windows before the click:" + list(known) + " after:" + list(programWindows());
        }
        return false;
    }
    const double rowHeight = double(menu.h) / rows;
    if (!clickScreen(menu.x + 30, menu.y + int(rowHeight * (row + 0.5)))) {
        if (why) *why = "the click on the row failed";
        return false;
    }
    windowGone(menu.id, 2.0, 20);
    return true;
}

// The place of the default skin's SCAN button ("buildtagcache" in the
// bottom bar's Files tab, which shares its row with the tab buttons) in the
// main view at zoom 1.
inline Place scanButton() {
    const std::string skin = vxtest::readFile(std::string(VX_APP_SOURCE) + "/skins/dozezu.xml");
    const size_t at = skin.find("<value>buildtagcache</value>");
    EXPECT_NE(at, std::string::npos);
    std::string lower;
    const int x = strToInt(getXMLElementCIFast(skin, lower, "x", at));
    const int w = strToInt(getXMLElementCIFast(skin, lower, "width", at));
    const Place tab = placed("playlist", "tabFiles");
    return {x, tab.y, w, tab.h};
}

// The text of the settings element `key` ("(absent)", or "(cut)" when it
// does not end).
inline std::string settingsValue(const std::string& text, const std::string& key) {
    const size_t at = text.find("<" + key + ">");
    if (at == std::string::npos) return "(absent)";
    const size_t from = at + key.size() + 2;
    const size_t end = text.find("</" + key + ">", from);
    return end == std::string::npos ? "(cut)" : text.substr(from, end - from);
}

// Whether a settings file is whole: it opens and closes its root element.
inline bool wholeSettings(const std::string& text) {
    return text.rfind("<VELLMIXCONFIG>\n", 0) == 0 && text.size() > 17 &&
           text.compare(text.size() - 17, 17, "</VELLMIXCONFIG>\n") == 0;
}

// The object of the program's window dragged 20 pixels up with the mouse (a
// knob turned).
inline bool dragUp(const ProgramWindow& shown, const Place& object) {
    const int x = shown.left + object.x + object.w / 2, y = shown.top + object.y + object.h / 2;
    if (!vxtest::runOk({"xdotool", "windowfocus", "--sync", shown.id}) ||
        !vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}) ||
        !vxtest::runOk({"xdotool", "mousedown", "1"}))
        return false;
    for (int step = 1; step <= 4; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y - 5 * step)}))
            return false;
    }
    return vxtest::runOk({"xdotool", "mouseup", "1"});
}

// The program's stall reports (its log's "Stall: " lines, at most the last
// `limit` bytes of them): where its main thread stood while it finished no
// frame, for the message of a check on time.
inline std::string stallReports(const std::string& logPath, size_t limit = 12000) {
    std::ifstream in(logPath);
    std::string line, lines;
    while (std::getline(in, line))
        if (line.rfind("Stall: ", 0) == 0) lines += line + "\n";
    if (lines.size() > limit) lines = "...\n" + lines.substr(lines.size() - limit);
    return lines.empty() ? "(no stall reports in " + logPath + ")\n" : lines;
}

} // namespace programtest
