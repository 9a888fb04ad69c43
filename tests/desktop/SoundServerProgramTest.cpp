// A sound server that dies, stops answering or is missing, end to end in the
// real program: the default skin on a private Xvfb, a deck playing a 440 Hz
// song, the server started, killed (SIGKILL), stopped (SIGSTOP 10 s, then
// SIGCONT) and started again by its pid, the sound heard with jack_capture
// on the server. Servers: a private `jackd -d dummy`; a private PipeWire with
// WirePlumber and a null sink (its own runtime folder and session bus),
// reached through its JACK library (as pw-jack does) and through PortAudio's
// ALSA "pipewire" device. Set-ups: one output; two outputs (two clients on
// the server; through ALSA the second is ALSA's default device, which
// PipeWire serves too); two outputs and deck 2's live input (LINE on the
// default skin) taken from the server; two outputs with a MIDI controller
// on JACK, which is started again after the server and must move deck 1's
// fader. On a JACK server the program's links must be as before the loss
// once it plays again (the input's as well as the outputs'). Each row
// prints the notice, the time from the loss to its log line and to the
// notice on screen, whether the window drew the playing
// deck's time anew every half second while the notice was up and the server
// away, the time from the server's return to the song heard again (the
// notice left unanswered meanwhile), the notice it then turned into (every
// output plays again; left up, the next loss's notice takes its place), the
// server's clients and the exit status of a normal quit (SIGTERM).
//
// The loop: twenty kills and starts of jackd with two outputs and a deck
// playing; the program's memory and threads before and after, and the
// server's clients afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndTestUtil.h"
#include "JackServer.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "SoundCheck.h"
#include "Vellmix.h"
#include "XvfbServer.h"
#include "modTools.h"

extern char** environ;

namespace {

using namespace programtest;
using vxtest::endProcess;
using vxtest::spawnLogged;
using Clock = std::chrono::steady_clock;

// The program under test; VX_PROGRAM names a copy (long runs use one, so
// that a build meanwhile does not pull the program away mid-run).
const char* programPath() {
    const char* copy = getenv("VX_PROGRAM");
    return copy && *copy ? copy : VELLMIX_PROGRAM;
}

// With VX_STACKS naming a file, the stacks of the program's threads go
// there when a return or a quit fails (for finding where it waits), with
// its open files and the peers of its sockets (which server or process a
// thread that reads one waits for).
void dumpStacks(pid_t program) {
    if (const char* to = getenv("VX_STACKS")) {
        const std::string pid = std::to_string(program), file = to;
        vxtest::run({"sh", "-c", "gdb -p " + pid + " -batch -ex 'thread apply all bt' > " + file + " 2>&1"});
        vxtest::run({"sh", "-c", "ls -l /proc/" + pid + "/fd >> " + file + " 2>&1; ss -xpa >> " + file + " 2>&1"});
    }
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The seconds the main threads of some processes (the program, the display
// server) have waited for a processor since this was made: runnable, not
// running. A notice must be on screen within 2 s; on a machine whose load
// keeps the program or Xvfb from every processor for part of that time,
// that part is added to the bound (it is 0 on a machine that has room).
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

// Where a row is, for a run that stops on the way.
void step(const std::string& what) {
    std::printf("-- %s\n", what.c_str());
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

const char* const kPipeWireJack = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack";

// One kind of sound server, started, killed, stopped and let go on by the test.
class Server {
public:
    virtual ~Server() = default;
    virtual bool start() = 0;
    virtual void killIt() = 0;
    virtual pid_t pid() const = 0;  // the process SIGSTOP and SIGCONT go to
    // The environment the program and the JACK tools get.
    virtual std::vector<std::string> env() const = 0;
    // The device the program is set to, and what it is called in its notices.
    virtual AudioDeviceId device() const = 0;
    virtual std::string shownName() const = 0;
    // The device a line input is taken from.
    virtual AudioDeviceId inputDevice() const { return device(); }
    // The ports jack_capture records (what the server plays out).
    virtual std::vector<std::string> heardPorts() const = 0;
    // The server's first capture port (what a line input records).
    virtual std::string capturePort() const = 0;
    // The server numbers a second client of a name by its node (PipeWire).
    virtual bool numberedClients() const { return false; }
    // What jack_lsp with `options` lists on the server, run until it exits
    // 0 (at most 10 s): on a loaded machine the server now and then refuses
    // the tool's client, and a failed jack_lsp prints nothing, which would
    // read as a server without clients or links. A listing that never
    // worked is "" with `listed` false.
    std::string listing(const std::string& folder, const std::vector<std::string>& options,
                        bool* listed = nullptr) const {
        const std::string out = folder + "/lsp.txt";
        std::vector<std::string> argv = {"timeout", "10", "jack_lsp"};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto until = Clock::now() + std::chrono::seconds(10);
        do {
            unlink(out.c_str());
            const pid_t p = spawnLogged(argv, out, env());
            int status = -1;
            if (p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                if (listed) *listed = true;
                return vxtest::readFile(out);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < until);
        if (listed) *listed = false;
        return std::string();
    }
    // The links of the program's JACK audio ports ("Vellmix:out_1 -> system:playback_1"),
    // each as often as it is there. PipeWire's JACK library gives each of
    // the program's clients the name it asked for and shows the second and
    // later of one name with their node's number ("Vellmix-47"), in the
    // order the server took them: which client is shown as "Vellmix" may
    // change with a start of the server, and the number does. There every
    // client of the program reads "Vellmix*".
    std::multiset<std::string> programLinks(const std::string& folder) const {
        std::multiset<std::string> links;
        std::string port;
        for (const std::string& line : strsplit(listing(folder, {"-c"}), "\n")) {
            if (line.empty()) continue;
            if (line[0] != ' ') {
                port = line;
                const size_t colon = port.find(':');
                if (numberedClients() && port.rfind("Vellmix", 0) == 0 && colon != std::string::npos)
                    port = "Vellmix*" + port.substr(colon);
            }
            else if (port.rfind("Vellmix", 0) == 0 &&
                     (port.find(":out_") != std::string::npos || port.find(":in_") != std::string::npos))
                links.insert(port + " -> " + line.substr(line.find_first_not_of(' ')));
        }
        return links;
    }
    // The JACK clients of the server (the program's and the server's own);
    // a listing that failed for 10 s holds "(jack_lsp failed)".
    std::set<std::string> clients(const std::string& folder) const {
        std::set<std::string> names;
        bool listed = false;
        for (const std::string& port : strsplit(listing(folder, {}, &listed), "\n"))
            if (port.find(':') != std::string::npos && port.find(' ') == std::string::npos)
                names.insert(port.substr(0, port.find(':')));
        if (!listed) names.insert("(jack_lsp failed)");
        return names;
    }
};

class JackdServer : public Server {
public:
    explicit JackdServer(const std::string& name) : name_(name) {}
    const std::string& name() const { return name_; }
    bool start() override {
        // A killed server's name is cleared first. Under `ctest -j2` on two
        // cores shared with two busy loops a restarted jackd once did not
        // answer within the helper's 10 s (the registry not full, cause not
        // found): it is started once more, and said so.
        for (int attempt = 0; attempt < 2; ++attempt) {
            server_.reset();
            server_ = std::make_unique<vxtest::JackServer>(name_, 48000, 512);
            if (server_->running()) return true;
            std::printf("-- jackd %s did not answer in time%s\n", name_.c_str(), attempt == 0 ? ", started again" : "");
        }
        return false;
    }
    void killIt() override {
        if (server_) server_->kill();
    }
    pid_t pid() const override { return server_ ? server_->pid() : -1; }
    std::vector<std::string> env() const override { return {"JACK_DEFAULT_SERVER=" + name_}; }
    AudioDeviceId device() const override { return audioDeviceIdFor("JACK Audio Connection Kit", "system"); }
    std::string shownName() const override { return "system (JACK Audio Connection Kit)"; }
    std::vector<std::string> heardPorts() const override { return {"system:playback_1", "system:playback_2"}; }
    std::string capturePort() const override { return "system:capture_1"; }

private:
    std::string name_;
    std::unique_ptr<vxtest::JackServer> server_;
};

// A private PipeWire: its own runtime folder and session bus, WirePlumber,
// a null sink "vxnull" with two channels and, as a DJ's sound card has, a
// capture source "vxline": an ALSA capture node, the kind a card's line
// input is, on ALSA's "null" device, which records silence (an unplugged
// input). A null sink alone has monitor ports only, which no program takes
// as a line input. The two are one group, as one card's playback and
// capture are: the sink's clock drives both.
class PipeWireServer : public Server {
public:
    PipeWireServer(const std::string& folder, bool throughAlsa) : folder_(folder), alsa_(throughAlsa) {
        runtime_ = folder + "/runtime";
        makeDirectory(runtime_);
        chmod(runtime_.c_str(), 0700);
        // The source is made by the server's own configuration (a piece
        // added to the system's). PipeWire's test source is no such source:
        // it is a driver on its own timer whatever it is told, and once the
        // server was stopped for 10 s and let go on it never ran again, nor
        // did anything it drove (two plain JACK clients of one process, one
        // recording it and one playing to the sink, were never called
        // again). ALSA's "null" device has no clock: driving on its own it
        // ran ever faster; following the sink it keeps the sink's pace.
        config_ = folder + "/config";
        for (const std::string& f : {config_, config_ + "/pipewire", config_ + "/pipewire/pipewire.conf.d"})
            makeDirectory(f);
        vxtest::writeFile(config_ + "/pipewire/pipewire.conf.d/vxline.conf",
                          "context.objects = [\n"
                          "  { factory = adapter args = { factory.name = api.alsa.pcm.source node.name = vxline\n"
                          "      media.class = Audio/Source api.alsa.path = \"null\" audio.position = [ FL FR ]\n"
                          "      audio.channels = 2 audio.rate = 48000 node.group = vxcard object.linger = true } }\n"
                          "]\n");
        const vxtest::RunResult bus =
            vxtest::run({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        const std::vector<std::string> lines = strsplit(bus.out, "\n");
        if (lines.size() >= 2) {
            bus_ = lines[0];
            busPid_ = pid_t(strToInt(lines[1]));
        }
    }
    ~PipeWireServer() override {
        stopAll();
        if (busPid_ > 0) kill(busPid_, SIGTERM);
    }
    bool start() override {
        stopAll();
        if (bus_.empty()) return false;
        // A killed PipeWire leaves its sockets behind. Until the new server
        // has made its own, the old socket would pass the wait below, and
        // WirePlumber started then meets a closed socket and exits ("Failed
        // to connect to PipeWire"), so the sink never came (seen under a
        // full test run's load: the server's return failed after 30 s).
        for (const char* socket : {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock"})
            unlink((runtime_ + "/" + socket).c_str());
        std::vector<std::string> serverEnv = base();
        serverEnv.push_back("XDG_CONFIG_HOME=" + config_);
        pipewire_ = spawnLogged({"pipewire"}, folder_ + "/pipewire.txt", serverEnv);
        // Waits are long: on a loaded machine PipeWire, WirePlumber and the
        // sink take many seconds to come up.
        if (!waitFor([&] { return access((runtime_ + "/pipewire-0").c_str(), F_OK) == 0; }, 30)) return false;
        wireplumber_ = spawnLogged({"wireplumber"}, folder_ + "/wireplumber.txt", base());
        // The sink drives its group (its priority above the source's), and
        // whatever is linked to either of them runs at its pace.
        const std::string sink =
            "{ factory.name=support.null-audio-sink node.name=vxnull media.class=Audio/Sink object.linger=true "
            "node.group=vxcard priority.driver=2000 audio.position=[FL FR] }";
        // pw-cli exits 255 when it cannot reach the server yet; it is run
        // again until it did its work.
        auto cli = [&](const std::vector<std::string>& args) {
            return waitFor(
                [&] {
                    std::vector<std::string> argv = {"pw-cli"};
                    argv.insert(argv.end(), args.begin(), args.end());
                    const pid_t p = spawnLogged(argv, folder_ + "/pw-cli.txt", base());
                    int status = -1;
                    if (p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        return true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return false;
                },
                30);
        };
        return cli({"create-node", "adapter", sink}) &&
               waitFor([&] {
                   const std::set<std::string> on = clients(folder_);
                   return on.count("vxnull") > 0 && on.count("vxline") > 0;
               }, 30);
    }
    void killIt() override {
        endProcess(pipewire_);  // WirePlumber ends with it; it is ended here too
        endProcess(wireplumber_, SIGTERM);
    }
    pid_t pid() const override { return pipewire_; }
    bool numberedClients() const override { return true; }
    std::vector<std::string> env() const override {
        std::vector<std::string> e = base();
        // (A copy of the program for a long run finds its own libraries
        // through the path the test was given.)
        const char* more = getenv("LD_LIBRARY_PATH");
        e.push_back(std::string("LD_LIBRARY_PATH=") + kPipeWireJack + (more && *more ? std::string(":") + more : ""));
        return e;
    }
    // The program reaches it through its JACK library, or through ALSA.
    std::vector<std::string> programEnv() const { return alsa_ ? base() : env(); }
    AudioDeviceId device() const override {
        return alsa_ ? audioDeviceIdFor("ALSA", "pipewire") : audioDeviceIdFor("JACK Audio Connection Kit", "vxnull");
    }
    std::string shownName() const override {
        return alsa_ ? "pipewire (ALSA)" : "vxnull (JACK Audio Connection Kit)";
    }
    // Through ALSA the "pipewire" device records from the server's default
    // source; through JACK the source is a device of its own.
    AudioDeviceId inputDevice() const override {
        return alsa_ ? device() : audioDeviceIdFor("JACK Audio Connection Kit", "vxline");
    }
    std::vector<std::string> heardPorts() const override { return {"vxnull:monitor_FL", "vxnull:monitor_FR"}; }
    std::string capturePort() const override { return "vxline:capture_FL"; }

private:
    std::vector<std::string> base() const {
        return {"XDG_RUNTIME_DIR=" + runtime_, "DBUS_SESSION_BUS_ADDRESS=" + bus_, "PIPEWIRE_LOG_SYSTEMD=false"};
    }
    void stopAll() {
        endProcess(wireplumber_, SIGTERM);
        endProcess(pipewire_, SIGTERM);
    }
    std::string folder_, runtime_, config_, bus_;
    bool alsa_;
    pid_t busPid_ = -1, pipewire_ = -1, wireplumber_ = -1;
};

// Looks every 20 ms, on a thread of its own, for what `seen` finds (a line
// in the program's log); `stop` gives the seconds from `from` to it, -1 when
// it never came. The log is read apart from the window, whose box the test
// finds through many X tool runs that take long on a loaded machine.
class Watch {
public:
    Watch(std::function<bool()> seen, Clock::time_point from)
        : thread_([this, seen = std::move(seen), from] {
              while (watching_ && !seen()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (watching_) after_ = since(from);
          }) {}
    ~Watch() { stop(); }
    // Waits at most `seconds` for it, then stops.
    double wait(double seconds) {
        waitFor([&] { return after_ >= 0; }, seconds);
        return stop();
    }
    double stop() {
        watching_ = false;
        if (thread_.joinable()) thread_.join();
        return after_;
    }

private:
    std::atomic<bool> watching_{true};
    std::atomic<double> after_{-1};
    std::thread thread_;
};

// One row of the printed table.
struct Row {
    std::string server, setup, situation;
    std::string notice;       // the text as the log holds it
    std::string noticeBack;   // the notice once the sound plays again
    double loggedAfter = -1;  // s from the loss (absent: from the window) to its log line
    double noticeAfter = -1;  // s from the loss to the box on screen
    double soundAfter = -1;   // s from the server's return to the song heard again
    std::string frames;       // the playing deck's time drawn anew every half second
    std::string controller;   // the MIDI controller after the server's return
    std::string links;        // the program's ports linked as before the loss
    std::string clients;      // on the server at the end of the row
    int exitStatus = -1;
};

void printRows(const std::vector<Row>& rows) {
    std::printf("| server | set-up | situation | logged after | notice after | sound again after | frames | links "
                "| controller | clients | exit |\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %s | %.2f s | %.2f s | %.2f s | %s | %s | %s | %s | %d |\n|   notice: %s\n",
                    r.server.c_str(), r.setup.c_str(), r.situation.c_str(), r.loggedAfter, r.noticeAfter, r.soundAfter,
                    r.frames.c_str(), r.links.empty() ? "-" : r.links.c_str(), r.controller.empty() ? "-" : r.controller.c_str(), r.clients.c_str(), r.exitStatus,
                    r.notice.c_str());
    for (const Row& r : rows) std::printf("| %s, %s, %s: then %s\n", r.server.c_str(), r.setup.c_str(), r.situation.c_str(), r.noticeBack.c_str());
}

template <class Names>
std::string joined(const Names& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

enum class ServerSetup { kOneOutput, kTwoOutputs, kTwoOutputsAndInput, kTwoOutputsAndMidi };

class SoundServerProgramTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        for (const char* tool : {"xdotool", "import", "convert", "compare", "sox", "jackd", "jack_capture", "jack_lsp"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // an ASan build; Mesa keeps memory to the end
        tone = dir.path() + "/tone.wav";
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "600", "sine",
                                   "440", "vol", "0.5"}));
    }
    std::string log() { return vxtest::readFile(support() + "/" + Vellmix::kLogFileName); }
    std::string lastLogged(const std::string& title) {
        std::string found;
        for (const std::string& line : strsplit(log(), "\n"))
            if (line.rfind(title + ": ", 0) == 0) found = line.substr(title.size() + 2);
        return found;
    }

    // The settings: the server's device on output 1 (and the default device,
    // the same server, on output 2 as a second client), the server's first
    // two channels as input 2 (deck 2's live input, taken once LINE is
    // pressed), a MIDI controller's port assigned when it is on JACK.
    void writeSettings(const Server& server, ServerSetup setup) {
        std::string text = "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" + std::to_string(int(server.device())) +
                           "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n";
        if (setup == ServerSetup::kOneOutput) {
            text += "<OUTPUTCHANNELS1>-1/-1</OUTPUTCHANNELS1>\n";
        } else {
            text += "<OUTPUTDEVICE1>0</OUTPUTDEVICE1>\n<OUTPUTCHANNELS1>0/1</OUTPUTCHANNELS1>\n";
        }
        if (setup == ServerSetup::kTwoOutputsAndInput)
            text += "<INPUTDEVICE1>" + std::to_string(int(server.inputDevice())) +
                    "</INPUTDEVICE1>\n<INPUTCHANNELS1>0/1</INPUTCHANNELS1>\n";
        if (setup == ServerSetup::kTwoOutputsAndMidi)
            text += "<HIDCONFIG4><DEVICENAME>vxpad:pad</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER><PLAYEROFFSET>0"
                    "</PLAYEROFFSET><CONFIGNAME>Generic MIDI.xml</CONFIGNAME></HIDCONFIG4>\n";
        ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml", text + "</VELLMIXCONFIG>\n"));
    }

    // The song's 440 Hz in one second that the server plays out.
    bool hears(const Server& server) {
        const std::string capture = dir.path() + "/capture.wav";
        unlink(capture.c_str());
        std::vector<std::string> args = {"jack_capture", "-d", "1", "-c", "2", "-dc", "-s"};
        for (const std::string& port : server.heardPorts()) {
            args.push_back("-p");
            args.push_back(port);
        }
        args.push_back(capture);
        const pid_t p = spawnLogged(args, dir.path() + "/capture.txt", server.env());
        if (p <= 0) return false;
        int status = 0;
        // A capture that hangs on a server that does not answer is ended.
        const auto until = Clock::now() + std::chrono::seconds(8);
        while (waitpid(p, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                kill(p, SIGKILL);
                waitpid(p, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::fabs(vxtest::medianPitch(capture, 200) - 440.0) < 2.0;
    }
    // Seconds until the song is heard, -1 when not within `seconds`.
    double secondsUntilHeard(const Server& server, double seconds) {
        const auto from = Clock::now();
        while (since(from) < seconds) {
            const auto clip = Clock::now();
            if (hears(server)) return std::chrono::duration<double>(clip - from).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    // The playing deck's time, drawn anew in screenshots half a second apart.
    bool framesGoOn(const ProgramWindow& shown) {
        Place time = placed("player", "elapsed");
        time.x += shown.left;
        time.y += shown.top;
        const std::string a = dir.path() + "/frame-a.png", b = dir.path() + "/frame-b.png";
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!vxtest::runOk({"import", "-window", "root", a})) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!vxtest::runOk({"import", "-window", "root", b})) continue;
            if (differing(a, b, time, dir.path()) > 0) return true;
        }
        return false;
    }
    // The box titled "Sound device lost": its window id, "" when none came.
    // Looked for by its name in one X tool run every 50 ms (the shared
    // helper reads every window's name, one run each, which on a loaded
    // machine adds a second to what is measured).
    std::string lossBox(double seconds, const std::string& name = "^Sound device lost$") {
        const auto until = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        do {
            const std::string ids = vxtest::run({"xdotool", "search", "--name", name}).out;
            if (!ids.empty()) return ids.substr(0, ids.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Clock::now() < until);
        return std::string();
    }
    // Answers a notice box: true once it is gone. The program may close it
    // meanwhile itself (a loss's notice turns into the return's once every
    // output plays again, and the return's into a new loss's), which is no
    // failure here: whoever closed it, it is gone. The key goes to the
    // focused box as a keyboard's would (XTEST): sent to the box's window
    // (xdotool key --window), whose press closes it before its release
    // comes, the next notice, seconds later, was closed by a Return the
    // test never sent (5 of 40 kills).
    bool answerBox(const std::string& id) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (vxtest::run({"xdotool", "getwindowname", id}).exitCode != 0) return true;
            vxtest::run({"timeout", "5", "xdotool", "windowfocus", "--sync", id});
            vxtest::run({"xdotool", "key", "Return"});
            for (int i = 0; i < 20; ++i) {
                if (vxtest::run({"xdotool", "getwindowname", id}).exitCode != 0) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return false;
    }
    // Answers the loss boxes still open (a loss of the other output, or a
    // second one told while the server came back), so that the next loss's
    // box is its own. A box saying that every output plays again is left
    // up, as a DJ busy mixing leaves it: the next loss must take its place.
    void closeLossBoxes() {
        for (int i = 0; i < 8; ++i) {
            const std::string box = lossBox(0);
            if (box.empty()) return;
            answerBox(box);
        }
    }

    std::string tone;
};

// The MIDI controller: python3-rtmidi's port "vxpad:pad" on the server,
// sending the messages the test hands it (hex bytes, a message a line).
struct MidiPad {
    pid_t pid = -1;
    std::string folder;
    ~MidiPad() { endProcess(pid); }
    bool start(const std::string& in, const std::vector<std::string>& env) {
        folder = in;
        unlink((folder + "/pad-send.txt").c_str());
        vxtest::writeFile(folder + "/pad.py",
                          "import os, sys, time, rtmidi\n"
                          "out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name='vxpad')\n"
                          "out.open_virtual_port('pad')\n"
                          "wanted = sys.argv[1]\n"
                          "while True:\n"
                          "    if os.path.exists(wanted):\n"
                          "        for line in open(wanted).read().splitlines():\n"
                          "            if line.strip(): out.send_message([int(b, 16) for b in line.split()])\n"
                          "        os.remove(wanted)\n"
                          "    time.sleep(0.02)\n");
        pid = spawnLogged({vxtest::python(), folder + "/pad.py", folder + "/pad-send.txt"}, folder + "/pad.txt", env);
        return pid > 0;
    }
    void send(const std::string& bytes) {
        vxtest::writeFile(folder + "/pad-send.tmp", bytes + "\n");
        rename((folder + "/pad-send.tmp").c_str(), (folder + "/pad-send.txt").c_str());
    }
};

struct Case {
    const char* name;
    enum Kind { kJackd, kPipeWireJack, kPipeWireAlsa } server;
    ServerSetup setup;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SoundServerRows : public SoundServerProgramTest, public ::testing::WithParamInterface<Case> {
protected:
    std::unique_ptr<Server> makeServer() {
        const Case& c = GetParam();
        if (c.server == Case::kJackd) return std::make_unique<JackdServer>(vxtest::jackServerName(c.name));
        return std::make_unique<PipeWireServer>(dir.path(), c.server == Case::kPipeWireAlsa);
    }
    std::vector<std::string> programEnv(const Server& server) {
        if (auto* pw = dynamic_cast<const PipeWireServer*>(&server)) return pw->programEnv();
        return server.env();
    }
    const char* serverName() {
        switch (GetParam().server) {
        case Case::kJackd: return "jackd -d dummy";
        case Case::kPipeWireJack: return "PipeWire (JACK library)";
        default: return "PipeWire (ALSA \"pipewire\")";
        }
    }
};

// One program start per situation group: the server killed mid-song and
// started again, then stopped for 10 s and let go on; a second start with
// the server absent, then started.
TEST_P(SoundServerRows, LossesAreToldAndTheSoundComesBackByItself) {
    const Case& c = GetParam();
    if (c.server != Case::kJackd)
        for (const char* tool : {"pipewire", "wireplumber", "pw-cli", "dbus-daemon"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    const char* const setupNames[] = {"one output", "two outputs", "two outputs + input", "two outputs + JACK MIDI"};
    const char* setupName = setupNames[int(c.setup)];
    // The program's ports are seen by their JACK names on a JACK server and
    // on PipeWire's JACK library; PortAudio's ALSA streams are not.
    const bool jackPorts = c.server != Case::kPipeWireAlsa;
    std::vector<Row> rows;
    vxtest::XvfbServer display("1280x800x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();
    std::unique_ptr<Server> server = makeServer();
    writeSettings(*server, c.setup);
    const std::string output = dir.path() + "/output.txt";

    // Starts the program with the song; it plays once the deck's PLAY is
    // clicked (heard through the server when `heard`).
    Clock::time_point startedAt, windowAt;  // when the program started, when its window showed
    pid_t running = -1;                     // the program last started
    auto startProgram = [&](pid_t* pid, ProgramWindow* shown) {
        startedAt = Clock::now();
        *pid = spawnLogged({programPath(), tone}, output, programEnv(*server));
        running = *pid;
        ASSERT_GT(*pid, 0);
        *shown = waitForProgramWindow(1280, 800);
        windowAt = Clock::now();
        if (shown->left < 0) dumpStacks(*pid);  // (what the start waits for)
        ASSERT_GE(shown->left, 0) << "no window of the skin's size; the program said:\n"
                                  << vxtest::readFile(output).substr(0, 3000);
    };
    auto focusAndPlay = [&](bool heard, ProgramWindow* shown) {
        ASSERT_TRUE(waitFor([&] { return vxtest::run({"timeout", "5", "xdotool", "windowfocus", "--sync", shown->id}).exitCode == 0; }, 20)) << "the window never took the focus (a box in front?): " << lastLogged("Sound device lost");
        const Place play = placed("player", "play");
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown->left + play.x + play.w / 2),
                                   std::to_string(shown->top + play.y + play.h / 2)}));
        if (!heard) {
            ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
            return;
        }
        for (int i = 0; i < 40 && !hears(*server); ++i) ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
        ASSERT_TRUE(hears(*server)) << "the song was never heard through the server; the recorder said:\n"
                                    << vxtest::readFile(dir.path() + "/capture.txt").substr(0, 2000)
                                    << "\nthe server's ports and links:\n" << server->listing(dir.path(), {"-c"});
    };
    auto startPlaying = [&](pid_t* pid, bool heard, ProgramWindow* shown) {
        startProgram(pid, shown);
        if (!HasFatalFailure()) focusAndPlay(heard, shown);
    };
    // Deck 2's live input as a DJ takes it: the deck's FX, then LINE in its
    // effects window. On a JACK server the program's input ports are then
    // linked to the server's capture ports.
    auto takeInput = [&](const ProgramWindow& shown) {
        const Place fx = placedAt("player", 1, "fx"), line = placedAt("fx", 1, "lineinput");
        const Place window{line.x - 200, line.y - 40, 240, 60};
        const std::string before = dir.path() + "/nofx.png", now = dir.path() + "/fx.png";
        ASSERT_TRUE(vxtest::runOk({"import", "-window", shown.id, before}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + fx.x + fx.w / 2),
                                   std::to_string(shown.top + fx.y + fx.h / 2)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
        ASSERT_TRUE(waitFor([&] {
            return vxtest::runOk({"import", "-window", shown.id, now}) &&
                   differing(before, now, window, dir.path()) > window.w * window.h / 2;
        }, 20)) << "deck 2's effects window never showed";
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + line.x + line.w / 2),
                                   std::to_string(shown.top + line.y + line.h / 2)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    };
    // The server's capture port linked: on the private server only the
    // program's input takes it (through ALSA, PipeWire links its source to
    // the program's recording stream).
    auto inputLinked = [&] {
        const std::string listed = server->listing(dir.path(), {"-c"}), port = server->capturePort() + "\n";
        const size_t at = listed.find(port);
        return at != std::string::npos && listed.compare(at + port.size(), 3, "   ") == 0;
    };
    auto quit = [&](pid_t* pid, Row* row) {
        ASSERT_EQ(kill(*pid, SIGTERM), 0);
        int status = -1;
        for (int i = 0; i < 1500 && status < 0; ++i) {
            int s = 0;
            if (waitpid(*pid, &s, WNOHANG) == *pid) status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (status < 0) {
            dumpStacks(*pid);
            endProcess(*pid);
        }
        *pid = -1;
        row->exitStatus = status;
        EXPECT_EQ(0, status) << "a normal quit ended badly:\n" << vxtest::readFile(output);
        // The sanitizers' reports (a UBSan finding does not end the program).
        const std::string said = vxtest::readFile(output);
        step("the program's output so far: " + std::to_string(said.size()) + " bytes");
        // Nothing floods it (PortAudio's ALSA thread once wrote a line for
        // each of its spins after a server's end: hundreds of MB).
        EXPECT_LT(said.size(), 1u << 20) << said.substr(said.size() > 3000 ? said.size() - 3000 : 0);
        for (const char* report : {"ERROR: AddressSanitizer", "runtime error:"})
            EXPECT_EQ(std::string::npos, said.find(report)) << said.substr(said.find(report), 3000);
    };
    // The log's loss lines that name the server's device (counted before
    // each loss).
    auto lossesOfTheServersDevice = [&] {
        size_t n = 0;
        for (const std::string& line : strsplit(log(), "\n"))
            if (line.rfind("Sound device lost: ", 0) == 0 && line.find("\"" + server->shownName() + "\"") != std::string::npos)
                ++n;
        return n;
    };
    // The loss told; the window draws the playing deck on while the notice
    // is up and the server is away; the sound back with the box still open.
    // The loss's log line: with two outputs the other output's loss may be
    // the last line, so the server's device must be named in a line of
    // this loss. Watched from just before the loss, timed from the loss.
    std::unique_ptr<Watch> logged;
    Clock::time_point watchedFrom;
    auto watchLog = [&] {
        const size_t lossesBefore = lossesOfTheServersDevice();
        watchedFrom = Clock::now();
        logged = std::make_unique<Watch>([&, lossesBefore] { return lossesOfTheServersDevice() > lossesBefore; },
                                         watchedFrom);
    };
    std::multiset<std::string> linksBefore;  // the program's links while it played
    auto lossAndReturn = [&](Row& row, const ProgramWindow& shown, Clock::time_point lostAt, double toldWithin,
                             const std::function<void()>& bringBack) {
        step(row.situation);
        const ProcessorWait kept({running, display.pid()});  // (from a moment after the loss: a little strict)
        const std::string box = lossBox(30);
        EXPECT_FALSE(box.empty()) << "no notice for " << row.situation;
        row.noticeAfter = since(lostAt);
        const double allowance = kept.since();
        step("the program and Xvfb waited " + std::to_string(allowance) + " s for a processor meanwhile");
        EXPECT_LT(row.noticeAfter, toldWithin + allowance) << "told late";
        // (Below 0 when logged before killIt returned: it waits for the
        // server's reaping and, for PipeWire, WirePlumber's end.)
        const double watched = logged->wait(5);
        row.loggedAfter = watched < 0 ? -1 : watched - std::chrono::duration<double>(lostAt - watchedFrom).count();
        row.notice = lastLogged("Sound device lost");
        EXPECT_GE(watched, 0) << "no loss of \"" << server->shownName() << "\" logged; the last: " << row.notice;
        EXPECT_LT(row.loggedAfter, toldWithin + allowance) << "logged late";
        row.frames = framesGoOn(shown) ? "drawn anew during the notice" : "STILL";
        EXPECT_EQ("drawn anew during the notice", row.frames);
        step("told; bringing the server back");
        bringBack();
        row.soundAfter = secondsUntilHeard(*server, 15);
        if (row.soundAfter < 0) dumpStacks(running);
        EXPECT_GE(row.soundAfter, 0) << "the song was not heard again with the notice still open; the log ends:\n"
                                     << log().substr(log().size() > 2000 ? log().size() - 2000 : 0)
                                     << "\nclients: " << joined(server->clients(dir.path()));
        EXPECT_LT(row.soundAfter, 5.0) << "the sound came back late";
        if (jackPorts) {
            // Links are made again for 10 s after each opening.
            std::multiset<std::string> links;
            const bool same = waitFor([&] { return (links = server->programLinks(dir.path())) == linksBefore; }, 12);
            row.links = same ? "as before (" + std::to_string(links.size()) + ")" : "DIFFERENT";
            if (!same) {
                bool listed = false;
                const std::string all = server->listing(dir.path(), {"-c"}, &listed);
                ADD_FAILURE() << "before: " << joined(linksBefore) << "\nafter: " << joined(links)
                              << "\nthe server's ports and links now (" << (listed ? "listed" : "jack_lsp failed for 10 s")
                              << "):\n" << all.substr(0, 3000) << "\nthe log ends:\n"
                              << log().substr(log().size() > 1500 ? log().size() - 1500 : 0);
            }
        } else if (c.setup == ServerSetup::kTwoOutputsAndInput) {
            // Through ALSA the program's streams are the server's to link:
            // its source records into the program again.
            const bool taken = waitFor(inputLinked, 12);
            row.links = taken ? "input linked" : "NO INPUT";
            EXPECT_TRUE(taken) << "the input was not taken again";
        }
        // The loss's box, left unanswered, turns into one saying that every
        // output plays again; that one is left up (the next loss takes its
        // place).
        const std::string back = lossBox(10, "^Sound device back$");
        row.noticeBack = back.empty() ? "NONE" : lastLogged("Sound device back");
        EXPECT_FALSE(back.empty()) << "the notice did not tell the return; the log ends:\n"
                                   << log().substr(log().size() > 2000 ? log().size() - 2000 : 0);
        if (!box.empty())
            EXPECT_NE(0, vxtest::run({"xdotool", "getwindowname", box}).exitCode) << "the loss's box is still up";
        step("heard again after " + std::to_string(row.soundAfter) + " s");
        row.clients = joined(server->clients(dir.path()));
    };

    MidiPad pad;
    {
        step("server started");
        ASSERT_TRUE(server->start());
        if (c.setup == ServerSetup::kTwoOutputsAndMidi) {
            step("MIDI controller");
            ASSERT_TRUE(pad.start(dir.path(), server->env()));
            ASSERT_TRUE(waitFor([&] { return server->clients(dir.path()).count("vxpad") > 0; }, 10));
        }
        pid_t program = -1;
        ProgramWindow shown;
        step("program");
        startPlaying(&program, true, &shown);
        if (HasFatalFailure()) return endProcess(program);
        step("playing");
        EXPECT_TRUE(framesGoOn(shown));
        if (c.setup == ServerSetup::kTwoOutputsAndInput) {
            step("input");
            takeInput(shown);
            if (HasFatalFailure()) return endProcess(program);
            EXPECT_TRUE(waitFor(inputLinked, 20)) << "LINE took no input from the server";
            // (Through ALSA output 1 now records too: one stream for both.)
            EXPECT_GE(secondsUntilHeard(*server, 10), 0) << "the song went silent when the input was taken";
        }
        const std::set<std::string> before = server->clients(dir.path());
        linksBefore = server->programLinks(dir.path());

        Row killed{serverName(), setupName, "killed mid-song, then started again"};
        closeLossBoxes();
        watchLog();
        // Timed from the server's end: killIt returns once the server is
        // killed and reaped (and PipeWire's WirePlumber ended too).
        server->killIt();
        const auto goneAt = Clock::now();
        endProcess(pad.pid);  // the controller's port goes with its server
        // A killed server is known when the host ends the stream (JACK's
        // shutdown, PortAudio's stream no longer active), a stopped one
        // once the callbacks have stayed away for a second; through ALSA
        // the callbacks stop at the kill too. Told within 2 s, in the log
        // and on screen, at any load.
        const double toldWithin = 2.0;
        lossAndReturn(killed, shown, goneAt, toldWithin, [&] {
            ASSERT_TRUE(server->start());
        });
        EXPECT_EQ(before.count("Vellmix"), server->clients(dir.path()).count("Vellmix"));
        if (c.setup == ServerSetup::kTwoOutputsAndMidi) {
            // The controller comes back after the server: its volume slider
            // (deck 1's fader) down silences the song once the program has
            // connected it again, and up brings the song back.
            step("controller started again");
            ASSERT_TRUE(pad.start(dir.path(), server->env()));
            const bool silenced = waitFor(
                [&] {
                    pad.send("B0 07 00");
                    return !hears(*server);
                },
                20);
            pad.send("B0 07 7F");
            const bool heardAgain = secondsUntilHeard(*server, 10) >= 0;
            killed.controller = silenced && heardAgain ? "connected again (fader heard)" : "NOT connected again";
            EXPECT_EQ("connected again (fader heard)", killed.controller);
        }
        rows.push_back(killed);

        Row stopped{serverName(), setupName, "SIGSTOP 10 s, then SIGCONT"};
        closeLossBoxes();
        const auto stopAt = Clock::now();
        watchLog();
        ASSERT_EQ(0, kill(server->pid(), SIGSTOP));
        lossAndReturn(stopped, shown, stopAt, toldWithin, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0L, 10000L - long(since(stopAt) * 1000))));
            ASSERT_EQ(0, kill(server->pid(), SIGCONT));
        });
        quit(&program, &stopped);
        stopped.clients += "; after the quit: " + joined(server->clients(dir.path()));
        rows.push_back(stopped);
        server->killIt();
    }
    {
        // Absent at start: the program says so at once, the deck's time moves
        // (the decks play, unheard), and the device plays once it is there.
        // The log line is written when the devices are opened, before the
        // window (the first frames of a start on a busy machine may take
        // many seconds); the notice shows once the window is drawn.
        Row absent{serverName(), setupName, "absent at start, then started"};
        unlink((support() + "/" + Vellmix::kLogFileName).c_str());
        std::atomic<bool> watching{true};
        std::atomic<double> loggedAfter{-1};  // s from the start to the log line
        std::thread logWatch([&] {
            const auto from = Clock::now();
            while (watching && lastLogged("Sound device lost").empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (watching) loggedAfter = since(from);
        });
        pid_t program = -1;
        ProgramWindow shown;
        startProgram(&program, &shown);
        const double windowAfter = std::chrono::duration<double>(windowAt - startedAt).count();
        const ProcessorWait kept({program, display.pid()});
        const std::string box = HasFatalFailure() ? std::string() : lossBox(30);
        absent.noticeAfter = since(windowAt);  // from the window on screen (the notice may come first)
        const double allowance = kept.since();
        watching = false;
        logWatch.join();
        if (HasFatalFailure()) return endProcess(program);
        EXPECT_FALSE(box.empty()) << "nothing said about the missing device";
        EXPECT_LT(absent.noticeAfter, 2.0 + allowance)
            << "the notice came late (the program and Xvfb waited " << allowance << " s for a processor meanwhile)";
        absent.notice = lastLogged("Sound device lost");
        EXPECT_NE(absent.notice.find("not there"), std::string::npos) << absent.notice;
        std::printf("-- absent at start: window %.2f s after the start, log line after %.2f s\n", windowAfter,
                    loggedAfter.load());
        EXPECT_GE(loggedAfter.load(), 0);
        absent.loggedAfter = loggedAfter.load() - windowAfter;  // from the window too: before it, below 0
        // The line is written when the devices open, before the skin loads
        // (AppAudioTest checks that no frame is needed for it). Here it only
        // has to come before the window: the gap is the skin's loading time,
        // 0.7 s measured on a fast machine, too close to the 0.4 s of a line
        // written at the first frame to tell the two apart by the clock.
        EXPECT_LT(loggedAfter.load(), windowAfter) << "the log line came after the window";
        if (!box.empty()) EXPECT_TRUE(closeMessageBox(box, dir.path() + "/absent.png"));
        focusAndPlay(false, &shown);
        if (HasFatalFailure()) return endProcess(program);
        // The click on PLAY may have come before the box was answered: click
        // again until the time moves.
        const Place play = placed("player", "play");
        bool moves = false;
        for (int i = 0; i < 5 && !(moves = framesGoOn(shown)); ++i) {
            vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + play.x + play.w / 2),
                           std::to_string(shown.top + play.y + play.h / 2)});
            vxtest::runOk({"xdotool", "click", "1"});
        }
        absent.frames = moves ? "drawn anew (time moves with no device)" : "STILL";
        EXPECT_TRUE(moves) << "the deck plays without its time moving";
        if (c.setup == ServerSetup::kTwoOutputsAndInput) {
            takeInput(shown);
            if (HasFatalFailure()) return endProcess(program);
        }
        ASSERT_TRUE(server->start());
        absent.soundAfter = secondsUntilHeard(*server, 15);
        EXPECT_GE(absent.soundAfter, 0) << "the chosen device was not taken once it came";
        EXPECT_LT(absent.soundAfter, 5.0);
        if (c.setup == ServerSetup::kTwoOutputsAndInput) {
            const bool taken = waitFor(inputLinked, 12);
            absent.links = taken ? "input linked" : "NO INPUT";
            // (The program's output tells which channels each opening had.)
            const std::string said = vxtest::readFile(output);
            EXPECT_TRUE(taken) << "the input was not taken once the server came: "
                               << joined(server->programLinks(dir.path())) << "\nthe program's output ends:\n"
                               << said.substr(said.size() > 3000 ? said.size() - 3000 : 0);
        }
        absent.clients = joined(server->clients(dir.path()));
        quit(&program, &absent);
        rows.push_back(absent);
    }
    printRows(rows);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SoundServerRows,
    ::testing::Values(Case{"jackd_one", Case::kJackd, ServerSetup::kOneOutput},
                      Case{"jackd_two_input", Case::kJackd, ServerSetup::kTwoOutputsAndInput},
                      Case{"jackd_two_midi", Case::kJackd, ServerSetup::kTwoOutputsAndMidi},
                      Case{"pwjack_one", Case::kPipeWireJack, ServerSetup::kOneOutput},
                      Case{"pwjack_two", Case::kPipeWireJack, ServerSetup::kTwoOutputs},
                      Case{"pwjack_two_input", Case::kPipeWireJack, ServerSetup::kTwoOutputsAndInput},
                      Case{"pwalsa_one", Case::kPipeWireAlsa, ServerSetup::kOneOutput},
                      Case{"pwalsa_two", Case::kPipeWireAlsa, ServerSetup::kTwoOutputs},
                      Case{"pwalsa_two_input", Case::kPipeWireAlsa, ServerSetup::kTwoOutputsAndInput}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The program's resident memory (kB) and thread count.
std::pair<long, int> memoryAndThreads(pid_t pid) {
    long rss = -1;
    int threads = -1;
    for (const std::string& line : strsplit(vxtest::readFile("/proc/" + std::to_string(pid) + "/status"), "\n")) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) threads = std::atoi(line.c_str() + 8);
    }
    return {rss, threads};
}

}  // namespace

// Twenty kills and starts of the server in a row, two outputs (two clients)
// and a deck playing: each loss is told (its notice taking the place of the
// last return's, which is left up), each return plays again, and
// afterwards the server holds the program's two clients only, the program's
// threads are as many as before and its memory has not grown with the last
// ten cycles.
TEST_F(SoundServerProgramTest, TwentyKillsAndStartsInARow) {
    vxtest::XvfbServer display("1280x800x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();
    JackdServer server(vxtest::jackServerName("cycles"));
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" + std::to_string(int(server.device())) +
                                      "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n<OUTPUTDEVICE1>0"
                                      "</OUTPUTDEVICE1>\n<OUTPUTCHANNELS1>0/1</OUTPUTCHANNELS1>\n</VELLMIXCONFIG>\n"));
    const std::string output = dir.path() + "/output.txt";
    // Freed memory is given back at once (no quarantine), so that the
    // program's resident memory shows what it keeps.
    std::vector<std::string> env = server.env();
    env.push_back("ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0");
    pid_t program = spawnLogged({programPath(), tone}, output, env);
    ASSERT_GT(program, 0);
    struct Ender {
        pid_t& pid;
        ~Ender() { endProcess(pid); }
    } ender{program};
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    if (shown.left < 0) dumpStacks(program);  // (what the start waits for)
    ASSERT_GE(shown.left, 0) << vxtest::readFile(output).substr(0, 3000);
    ASSERT_TRUE(waitFor([&] { return vxtest::run({"timeout", "5", "xdotool", "windowfocus", "--sync", shown.id}).exitCode == 0; }, 20));
    const Place play = placed("player", "play");
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + play.x + play.w / 2),
                               std::to_string(shown.top + play.y + play.h / 2)}));
    for (int i = 0; i < 40 && !hears(server); ++i) ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    ASSERT_TRUE(hears(server));
    const std::set<std::string> ours = server.clients(dir.path());
    EXPECT_EQ((std::set<std::string>{"Vellmix", "Vellmix-01", "system"}), ours);
    // Both clients linked to the system's ports: the program plays there.
    auto linked = [&] {
        const std::string links = server.listing(dir.path(), {"-c"});
        return links.find("Vellmix:out_1\n   system:playback_1") != std::string::npos &&
               links.find("Vellmix-01:out_1\n   system:playback_1") != std::string::npos;
    };
    ASSERT_TRUE(waitFor(linked, 10));
    const auto before = memoryAndThreads(program);
    // Memory after the first ten cycles: what the first losses make once
    // (the notice's window, the C library's cache of ended threads' stacks,
    // libjack's) grows the first half; a leak grows the second as well.
    std::pair<long, int> afterTen{-1, -1};
    std::vector<double> backAfter;
    // The returns logged since the last loss: both outputs are back once
    // it is two. (A count of returns since the kill takes one output's two
    // returns, to the server that clears the killed one's name and to the
    // new one, for both: the next kill could then come while the other
    // output was still lost, and a loss with the text of one told less
    // than 3 s before goes to the log only, so no notice would come.)
    auto backsSinceLastLoss = [&] {
        const std::string text = log();
        const size_t lost = text.rfind("Sound device lost: ");
        size_t n = 0;
        for (size_t at = text.find("\" is back", lost == std::string::npos ? 0 : lost); at != std::string::npos;
             at = text.find("\" is back", at + 1))
            ++n;
        return n;
    };
    for (int cycle = 0; cycle < 20; ++cycle) {
        server.killIt();
        const std::string box = lossBox(10);
        if (box.empty()) {
            // What is on screen instead, and what the log says.
            std::string names;
            for (const std::string& id : strsplit(vxtest::run({"xdotool", "search", "--name", "."}).out, "\n"))
                if (!id.empty()) names += " [" + vxtest::run({"xdotool", "getwindowname", id}).out + "]";
            const std::string text = log();
            ADD_FAILURE() << "cycle " << cycle << ": no notice; windows:" << names << "\nthe log ends:\n"
                          << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
        }
        if (!box.empty()) EXPECT_TRUE(answerBox(box));
        ASSERT_TRUE(server.start());
        const auto started = Clock::now();
        // Back: both devices linked on the server again and the log says so.
        // (Starting the server again first clears the killed one's name by
        // starting and stopping a server of that name, which the program may
        // meet and lose: that box is answered too.) Each return is timed;
        // the 5 s goal is held by the median below: on two busy cores a
        // server that has just come up may take seconds to take the
        // clients' ports, activation and links (one cycle in twenty took
        // 5.5 s there, while its jackd took 6 s to answer at all).
        const bool back = waitFor(
            [&] {
                const std::string again = lossBox(0);
                if (!again.empty()) answerBox(again);
                return linked() && backsSinceLastLoss() >= 2;
            },
            20);
        backAfter.push_back(since(started));
        EXPECT_TRUE(back) << "cycle " << cycle << ": not back within 20 s";
        if (!back || box.empty()) {
            const std::string text = log(), said = vxtest::readFile(output);
            std::printf("%s\n-- the program's output ends:\n%s\n",
                        text.substr(text.size() > 6000 ? text.size() - 6000 : 0).c_str(),
                        said.substr(said.size() > 3000 ? said.size() - 3000 : 0).c_str());
        }
        if (HasFailure() && getenv("VX_STACKS")) {
            dumpStacks(program);
            vxtest::run({"sh", "-c", "JACK_DEFAULT_SERVER=" + server.name() + " jack_lsp -c >> " + getenv("VX_STACKS")});
            break;
        }
        ASSERT_EQ(0, kill(program, 0)) << "cycle " << cycle << ": the program died";
        if (cycle == 9) afterTen = memoryAndThreads(program);
    }
    EXPECT_TRUE(hears(server)) << "the song was not heard after the cycles";
    EXPECT_EQ(ours, server.clients(dir.path()));
    // Threads that closed the lost clients end by themselves.
    std::pair<long, int> after;
    waitFor([&] { return (after = memoryAndThreads(program)).second <= before.second; }, 10);
    std::printf("| before the cycles: %ld kB, %d threads | after 10: %ld kB | after 20 cycles: %ld kB, %d threads |\n",
                before.first, before.second, afterTen.first, after.first, after.second);
    std::printf("| back linked after each start (s):");
    for (double s : backAfter) std::printf(" %.2f", s);
    std::printf(" |\n| clients afterwards: %s |\n", joined(server.clients(dir.path())).c_str());
    std::vector<double> sorted = backAfter;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted.empty() ? 99.0 : sorted[sorted.size() / 2], 5.0) << "the returns took long";
    // (Fewer is no leak: a thread of the start, such as the background
    // loading of the FFmpeg libraries, may still run at the first count.)
    EXPECT_LE(after.second, before.second) << "threads left behind";
    EXPECT_LT(after.first - afterTen.first, 30 * 1024) << "memory grew with the last ten cycles";
    ASSERT_EQ(0, kill(program, SIGTERM));
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(program, &status, WNOHANG) == program; }, 30);
    EXPECT_TRUE(ended) << "the program did not end within 30 s of SIGTERM";
    if (!ended) dumpStacks(program);
    else program = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vxtest::readFile(output);
}
