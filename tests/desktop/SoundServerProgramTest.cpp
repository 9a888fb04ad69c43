// A sound server that dies, stops answering or is missing, end to end in the
// real program: the default skin on a private Xvfb, a deck playing a 440 Hz
// song, the server started, killed (SIGKILL), stopped (SIGSTOP 10 s, then
// SIGCONT) and started again by its pid, the sound heard with jack_capture
// on the server. Servers: a private `jackd -d dummy`; a private PipeWire with
// WirePlumber and a null sink (its own runtime folder and session bus),
// reached through its JACK library (as pw-jack does) and through PortAudio's
// ALSA "pipewire" device. Set-ups: one output; two outputs (the headphones
// on a second device of the server where it has one: PipeWire's second null
// sink "vxphones", a second JACK client, or through ALSA a device of
// ~/.asoundrc on that sink; on jackd, whose one device is "system", on its
// channels 3/4 of four, carried by the master's client); two outputs and
// deck 2's live input (LINE on the default skin) taken from the server; two
// outputs with a MIDI controller on JACK, which is started again after the
// server and must move deck 1's fader. On a JACK server the program's links must be as before the loss
// once it plays again (the input's as well as the outputs'). Each row
// prints the notice, the time from the loss to its log line and to the
// notice on screen, whether the window drew the playing
// deck's time anew every half second while the notice was up and the server
// away, the time from the server's return to the song heard again (the
// notice left unanswered meanwhile), the server's clients and the exit
// status of a normal quit (SIGTERM).
//
// The loop: twenty kills and starts of jackd with two outputs (3/4 beside
// 1/2 on its one device) and a deck playing; the program's memory and threads before and after, and the
// server's clients afterwards.
//
// The table (disabled here: scripts/sound-server-table.sh runs it, with the
// breaks below): every server x the outputs as a DJ sets them in the options
// window (one output; master and headphones as in the rows; both on the
// server's own device and pair, which is told; two outputs and the input;
// two outputs and a JACK MIDI controller) x a start with the saved settings,
// kills in a row, SIGSTOP 10 s and the server absent at the start: deck 1
// played and pre-listened, the seconds until each output's own ports carry
// the song, the notice before and after the return, threads and memory. And
// the breaks in the song through ALSA's "pipewire" device against PipeWire's
// own player, recorded from both at once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndTestUtil.h"
#include "JackServer.h"
#include "LinuxAudioDevice.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "WavFile.h"
#include "SoundCheck.h"
#include "SoundRecordingUtil.h"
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

// The seconds the program's sound threads ("Sound keeper", which finds and
// opens the device again, and the "Sound opening" threads it asks the
// server through) waited for a processor over a stretch of time, read from
// the kernel's schedstat every 50 ms: a return on a loaded machine waits
// that long on top of its own work. A thread born during the stretch counts
// from its birth; one that ended between two readings keeps its last one.
class SoundThreadWaits {
public:
    explicit SoundThreadWaits(pid_t pid) : pid_(pid) {
        if (pid <= 0) return;
        read(&at_);
        thread_ = std::thread([this] {
            while (!done_) {
                read(&last_);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~SoundThreadWaits() { stop(); }
    double stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
            read(&last_);
        }
        double sum = 0;
        for (const auto& [tid, wait] : last_) sum += wait - (at_.count(tid) ? at_.at(tid) : 0.0);
        return sum;
    }

private:
    void read(std::map<std::string, double>* waits) const {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        DIR* folder = opendir(tasks.c_str());
        if (!folder) return;
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            const std::string task = tasks + "/" + entry->d_name;
            const std::string name = vxtest::readFile(task + "/comm");
            if (name.rfind("Sound keeper", 0) != 0 && name.rfind("Sound opening", 0) != 0) continue;
            const std::vector<std::string> fields = strsplit(vxtest::readFile(task + "/schedstat"), " ");
            if (fields.size() >= 2) (*waits)[entry->d_name] = std::atof(fields[1].c_str()) / 1e9;
        }
        closedir(folder);
    }
    pid_t pid_;
    std::map<std::string, double> at_, last_;
    std::atomic<bool> done_{false};
    std::thread thread_;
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

// Run with VX_LIST_AUDIO_DEVICES ("out" or "in") in its environment, this
// test program prints the device rows of the options window's output (input)
// device menu as the program makes them under that environment, one
// "row<TAB>id<TAB>channels<TAB>name" a line, and the default device as
// "default<TAB>id", then ends: a test finds a device's row by it.
const bool gDeviceRowsListed = [] {
    const char* which = getenv("VX_LIST_AUDIO_DEVICES");
    if (!which) return false;
    const bool input = std::string(which) == "in";
    char name[512];
    unsigned long id = 0;
    for (int n = 0; LinuxAudioDevice::getDeviceName(n, name, sizeof name, input, &id); ++n)
        std::printf("row\t%lu\t%d\t%s\n", id, LinuxAudioDevice::getNbChannels(id, input), name);
    std::printf("default\t%u\n", unsigned(defaultAudioDevice(input)));
    std::fflush(stdout);
    _exit(0);
}();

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
    // Where output 2 (the headphones) plays beside output 1 in the set-ups
    // with two outputs: a second device of the server, or other channels of
    // output 1's device where the server has that one only. (Output 2 on
    // the default device while it is output 1's is not routed.) The
    // channels as the settings write them ("2/3" is 3/4).
    virtual AudioDeviceId phonesDevice() const = 0;
    virtual std::string phonesChannels() const { return "0/1"; }
    // The ports jack_capture records output 2 from there.
    virtual std::vector<std::string> phonesHeardPorts() const = 0;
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
    // `playbackPorts` 4: the dummy device plays channels 3/4 too (the
    // headphones beside the master on the one device "system").
    explicit JackdServer(const std::string& name, int playbackPorts = 2) : name_(name), playbackPorts_(playbackPorts) {}
    const std::string& name() const { return name_; }
    bool start() override {
        // A killed server's name is cleared first. Under `ctest -j2` on two
        // cores shared with two busy loops a restarted jackd once did not
        // answer within the helper's 10 s (the registry not full, cause not
        // found): it is started once more, and said so.
        for (int attempt = 0; attempt < 2; ++attempt) {
            server_.reset();
            server_ = std::make_unique<vxtest::JackServer>(name_, 48000, 512, playbackPorts_);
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
    AudioDeviceId phonesDevice() const override { return device(); }
    std::string phonesChannels() const override { return "2/3"; }
    std::vector<std::string> phonesHeardPorts() const override { return {"system:playback_3", "system:playback_4"}; }
    std::vector<std::string> heardPorts() const override { return {"system:playback_1", "system:playback_2"}; }
    std::string capturePort() const override { return "system:capture_1"; }

private:
    std::string name_;
    int playbackPorts_;
    std::unique_ptr<vxtest::JackServer> server_;
};

// A private PipeWire: its own runtime folder and session bus, WirePlumber,
// a null sink "vxnull" with two channels and, as a DJ's sound card has, a
// capture source "vxline": an ALSA capture node, the kind a card's line
// input is, on ALSA's "null" device, which records silence (an unplugged
// input). A null sink alone has monitor ports only, which no program takes
// as a line input. The two are one group, as one card's playback and
// capture are: the sink's clock drives both. A second null sink "vxphones"
// (a driver of its own, as a second card) takes the headphones, through
// ALSA by a device of ~/.asoundrc (`home`) on it; "vxnull" is made the
// default sink, where ALSA's "pipewire" device plays.
class PipeWireServer : public Server {
public:
    PipeWireServer(const std::string& folder, const std::string& home, bool throughAlsa)
        : folder_(folder), alsa_(throughAlsa) {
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
                          // The sink drives its group (its priority above the
                          // source's), and whatever is linked to either of
                          // them runs at its pace.
                          "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = vxnull\n"
                          "      media.class = Audio/Sink object.linger = true node.group = vxcard\n"
                          "      priority.driver = 2000 audio.position = [ FL FR ] } }\n"
                          "]\n");
        // The headphones' sink. Both sinks are there from the server's
        // start, before WirePlumber, as a machine's cards are: an ALSA
        // stream opened for a node not there yet plays to the default sink,
        // and a stream that WirePlumber links to its own target while that
        // target is the default sink follows the default from then on (it
        // does as PulseAudio does). With the master's sink made later (by
        // pw-cli after a restart) the headphones' sink was the default for a
        // moment, and the headphones' stream moved on to the master's sink
        // once that came: the cue mixed into the master.
        vxtest::writeFile(config_ + "/pipewire/pipewire.conf.d/vxphones.conf",
                          "context.objects = [\n"
                          "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = vxphones\n"
                          "      media.class = Audio/Sink object.linger = true node.group = vxphones\n"
                          "      priority.driver = 1500 audio.position = [ FL FR ] } }\n"
                          "]\n");
        if (throughAlsa)
            vxtest::writeFile(home + "/.asoundrc", "pcm.vxphones {\n  type pipewire\n  playback_node \"vxphones\"\n"
                                                   "  hint { show on description \"Headphones\" }\n}\n");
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
        if (!waitFor([&] {
                const std::set<std::string> on = clients(folder_);
                return on.count("vxnull") > 0 && on.count("vxline") > 0 && on.count("vxphones") > 0;
            }, 30))
            return false;
        // The master's sink is the default one (WirePlumber, choosing among
        // two null sinks, might take the headphones'); read back until it
        // holds. WirePlumber keeps it for the server's later starts.
        const std::string said = folder_ + "/pw-metadata.txt";
        auto metadata = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv = {"timeout", "10", "pw-metadata", "-n", "default", "0"};
            argv.insert(argv.end(), args.begin(), args.end());
            const pid_t p = spawnLogged(argv, said, base());
            if (p > 0) waitpid(p, nullptr, 0);
        };
        return waitFor([&] {
            metadata({"default.configured.audio.sink", "{ \"name\": \"vxnull\" }", "Spa:String:JSON"});
            unlink(said.c_str());
            metadata({"default.audio.sink"});
            return vxtest::readFile(said).find("vxnull") != std::string::npos;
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
    AudioDeviceId phonesDevice() const override {
        return alsa_ ? audioDeviceIdFor("ALSA", "vxphones") : audioDeviceIdFor("JACK Audio Connection Kit", "vxphones");
    }
    std::vector<std::string> phonesHeardPorts() const override { return {"vxphones:monitor_FL", "vxphones:monitor_FR"}; }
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

// ---- every output's own ports ----

// The program's output ports on the server, by client, in the server's
// order: its JACK clients ("Vellmix", "Vellmix-01"; PipeWire shows a second
// client of a name with its node's number) and PipeWire's nodes of its ALSA
// streams ("PipeWire ALSA [vellmix]/ALSA Playback"). A port is listed only
// when it is linked to something: one that plays nowhere is not the
// output's.
std::vector<std::pair<std::string, std::vector<std::string>>> programOutputs(const Server& server,
                                                                            const std::string& folder) {
    std::vector<std::pair<std::string, std::vector<std::string>>> outputs;
    std::string client, port;
    for (const std::string& line : strsplit(server.listing(folder, {"-c"}), "\n")) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            const size_t colon = line.rfind(':');
            client = colon == std::string::npos ? std::string() : line.substr(0, colon);
            port = colon == std::string::npos ? std::string() : line;
            const std::string name = colon == std::string::npos ? std::string() : line.substr(colon + 1);
            const bool ours = (client.rfind("Vellmix", 0) == 0 && name.rfind("out_", 0) == 0) ||
                              (client.rfind("PipeWire ALSA [vellmix]", 0) == 0 && name.rfind("output_", 0) == 0);
            if (!ours) port.clear();
            else if (std::none_of(outputs.begin(), outputs.end(), [&](const auto& o) { return o.first == client; }))
                outputs.push_back({client, {}});
            continue;
        }
        // A link of the port above (listed once however many it has).
        if (port.empty()) continue;
        auto it = std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o.first == client; });
        if (it->second.empty() || it->second.back() != port) it->second.push_back(port);
    }
    // A client that carries two outputs (the headphones on other channels
    // of the master's device) has a pair of linked ports for each: the
    // second is "client 3/4".
    std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
    for (const auto& [name, ports] : outputs)
        for (size_t i = 0; i == 0 || i + 1 < ports.size(); i += 2)
            pairs.push_back({i == 0 ? name : name + " " + std::to_string(i + 1) + "/" + std::to_string(i + 2),
                             std::vector<std::string>(ports.begin() + long(std::min(i, ports.size())),
                                                      ports.begin() + long(std::min(i + 2, ports.size())))});
    return pairs;
}

// The song (440 Hz) on one channel of a capture: its zero crossings' median
// period, at a level well above a stopped deck's hum.
bool carriesTheSong(const WavData& wav, int channel) {
    const size_t step = size_t(wav.channels), frames = wav.frames();
    double sum = 0;
    std::vector<double> crossings, periods;
    for (size_t k = 1; k < frames; ++k) {
        const float a = wav.samples[(k - 1) * step + size_t(channel)], b = wav.samples[k * step + size_t(channel)];
        sum += double(b) * b;
        if (a < 0 && b >= 0) crossings.push_back(double(k - 1) + a / (a - b));
    }
    for (size_t k = 1; k < crossings.size(); ++k) periods.push_back(crossings[k] - crossings[k - 1]);
    if (frames < 2 || std::sqrt(sum / double(frames)) < 0.01 || periods.size() < 100) return false;
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return std::fabs(wav.rate / periods[periods.size() / 2] - 440.0) < 3.0;
}

// The clients of `outputs` whose first two linked ports (the pair 1/2 each
// output is set to) carry the song in half a second recorded from them all
// at once.
std::set<std::string> outputsHeard(const Server& server,
                                   const std::vector<std::pair<std::string, std::vector<std::string>>>& outputs,
                                   const std::string& folder) {
    std::set<std::string> heard;
    std::vector<std::string> args = {"jack_capture", "-d", "0.5", "-dc", "-s"};
    std::vector<std::pair<std::string, int>> channelOf;  // client, its first channel
    int channels = 0;
    for (const auto& [client, ports] : outputs) {
        if (ports.size() < 2) continue;
        channelOf.emplace_back(client, channels);
        for (int i = 0; i < 2; ++i, ++channels) {
            args.push_back("-p");
            args.push_back(ports[size_t(i)]);
        }
    }
    if (channels == 0) return heard;
    const std::string capture = folder + "/outputs.wav";
    unlink(capture.c_str());
    args.insert(args.begin() + 1, {"-c", std::to_string(channels)});
    args.push_back(capture);
    const pid_t p = spawnLogged(args, folder + "/outputs-capture.txt", server.env());
    if (p <= 0) return heard;
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(8);  // a server that does not answer
    while (waitpid(p, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(p, SIGKILL);
            waitpid(p, &status, 0);
            return heard;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WavData wav;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !readWavFile(capture, &wav) || wav.channels != channels)
        return heard;
    for (const auto& [client, first] : channelOf)
        if (carriesTheSong(wav, first) && carriesTheSong(wav, first + 1)) heard.insert(client);
    return heard;
}

// Seconds from `from` until each output was heard (its client as the
// server names it), waited for until `expected` outputs play or `seconds`
// have passed. Each look records half a second from every output at once.
struct OutputsHeard {
    std::vector<std::pair<std::string, double>> after;  // in the order they were heard
    std::vector<std::string> silent;                    // the program's outputs on the server not heard
    double worst() const {
        double w = -1;
        for (const auto& h : after) w = std::max(w, h.second);
        return w;
    }
    std::string text() const {
        std::string t;
        for (const auto& [client, s] : after) t += (t.empty() ? "" : ", ") + client + " " + std::to_string(s).substr(0, 4) + " s";
        for (const std::string& client : silent) t += (t.empty() ? "" : ", ") + client + " silent";
        return t.empty() ? "none" : t;
    }
};
OutputsHeard waitForOutputs(const Server& server, size_t expected, double seconds, Clock::time_point from,
                            const std::string& folder) {
    OutputsHeard result;
    std::vector<std::pair<std::string, std::vector<std::string>>> outputs;
    do {
        outputs = programOutputs(server, folder);
        const auto look = Clock::now();
        for (const std::string& client : outputsHeard(server, outputs, folder))
            if (std::none_of(result.after.begin(), result.after.end(), [&](const auto& h) { return h.first == client; }))
                result.after.emplace_back(client, std::chrono::duration<double>(look - from).count());
        if (result.after.size() >= expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (since(from) < seconds);
    for (const auto& o : outputs)
        if (std::none_of(result.after.begin(), result.after.end(), [&](const auto& h) { return h.first == o.first; }))
            result.silent.push_back(o.first);
    return result;
}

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

// One row of the printed table.
struct Row {
    std::string server, setup, situation;
    std::string notice;       // the text as the log holds it
    double loggedAfter = -1;  // s from the loss (absent: from the window) to its log line
    double noticeAfter = -1;  // s from the loss to the box on screen
    double soundAfter = -1;   // s from the server's return to the song heard again
    std::string frames;       // the playing deck's time drawn anew every half second
    std::string controller;   // the MIDI controller after the server's return
    std::string links;        // the program's ports linked as before the loss
    std::string clients;      // on the server at the end of the row
    int exitStatus = -1;
    std::string outputs;      // s from the event (PLAY, the server back) to the song on each output's own ports
    double worst = -1;        // the longest of those
    std::string noticeBack;   // the notice once every output played again
    std::string memory;       // the program's threads and memory (before -> after the loss)
};

void printTable(const std::vector<Row>& rows) {
    std::printf("| server | set-up | situation | each output heard after | worst | logged after | notice after | frames "
                "| links | controller | threads, memory | clients | exit |\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %s | %s | %.2f s | %.2f s | %.2f s | %s | %s | %s | %s | %s | %d |\n"
                    "|   notice: %s\n|   then: %s\n",
                    r.server.c_str(), r.setup.c_str(), r.situation.c_str(), r.outputs.c_str(), r.worst, r.loggedAfter,
                    r.noticeAfter, r.frames.empty() ? "-" : r.frames.c_str(), r.links.empty() ? "-" : r.links.c_str(),
                    r.controller.empty() ? "-" : r.controller.c_str(), r.memory.empty() ? "-" : r.memory.c_str(),
                    r.clients.c_str(), r.exitStatus, r.notice.empty() ? "-" : r.notice.c_str(),
                    r.noticeBack.empty() ? "-" : r.noticeBack.c_str());
}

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

enum class ServerSetup { kOneOutput, kTwoOutputs, kBothOnServer, kTwoOutputsAndInput, kTwoOutputsAndMidi };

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
    // The log's loss lines that name the server's device.
    size_t lossesLogged(const Server& server) {
        size_t n = 0;
        for (const std::string& line : strsplit(log(), "\n"))
            if (line.rfind("Sound device lost: ", 0) == 0 && line.find("\"" + server.shownName() + "\"") != std::string::npos)
                ++n;
        return n;
    }
    // Watches the log from now (`from`) for a new loss line that names the
    // server's device: with two outputs the other output's loss may be the
    // last line, so the server's device must be named in a line of this loss.
    std::unique_ptr<Watch> watchLossLog(const Server& server, Clock::time_point* from) {
        const size_t before = lossesLogged(server);
        *from = Clock::now();
        return std::make_unique<Watch>([this, &server, before] { return lossesLogged(server) > before; }, *from);
    }
    std::string lastLogged(const std::string& title) {
        std::string found;
        for (const std::string& line : strsplit(log(), "\n"))
            if (line.rfind(title + ": ", 0) == 0) found = line.substr(title.size() + 2);
        return found;
    }

    // The settings: the server's device on output 1 (and output 2 where the
    // server puts the headphones: Server::phonesDevice), the server's first
    // two channels as input 2 (deck 2's live input, taken once LINE is
    // pressed), a MIDI controller's port assigned when it is on JACK.
    void writeSettings(const Server& server, ServerSetup setup) {
        std::string text = "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" + std::to_string(int(server.device())) +
                           "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n";
        if (setup == ServerSetup::kOneOutput) {
            text += "<OUTPUTCHANNELS1>-1/-1</OUTPUTCHANNELS1>\n";
        } else {
            text += "<OUTPUTDEVICE1>" + std::to_string(int(server.phonesDevice())) + "</OUTPUTDEVICE1>\n<OUTPUTCHANNELS1>" +
                    server.phonesChannels() + "</OUTPUTCHANNELS1>\n";
        }
        if (setup == ServerSetup::kTwoOutputsAndInput)
            text += "<INPUTDEVICE1>" + std::to_string(int(server.inputDevice())) +
                    "</INPUTDEVICE1>\n<INPUTCHANNELS1>0/1</INPUTCHANNELS1>\n";
        if (setup == ServerSetup::kTwoOutputsAndMidi)
            text += "<HIDCONFIG4><DEVICENAME>vxpad:pad</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER><PLAYEROFFSET>0"
                    "</PLAYEROFFSET><CONFIGNAME>Generic MIDI.xml</CONFIGNAME></HIDCONFIG4>\n";
        ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml", text + "</VELLMIXCONFIG>\n"));
    }

    // The song's 440 Hz in one second that the server plays out (on
    // `ports`; by default output 1's, Server::heardPorts).
    bool hears(const Server& server, const std::vector<std::string>& ports = {}) {
        const std::string capture = dir.path() + "/capture.wav";
        unlink(capture.c_str());
        std::vector<std::string> args = {"jack_capture", "-d", "1", "-c", "2", "-dc", "-s"};
        for (const std::string& port : ports.empty() ? server.heardPorts() : ports) {
            args.push_back("-p");
            args.push_back(port);
        }
        args.push_back(capture);
        const pid_t p = spawnLogged(args, dir.path() + "/capture.txt", server.env());
        if (p <= 0) return false;
        int status = 0;
        // A recording that has not ended 4 s after its start (it records 1 s)
        // is cut, and the next one starts: on a loaded machine one begun as
        // the server came back had not ended after 8 s, while the program's
        // ports were linked to it from 0.6 s on, and the next recording heard
        // the song at once (the return read 8 s).
        const auto until = Clock::now() + std::chrono::seconds(4);
        while (waitpid(p, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                kill(p, SIGKILL);
                waitpid(p, &status, 0);
                const std::string said = vxtest::readFile(dir.path() + "/capture.txt");
                step("a recording was cut after 4 s; it said: " + said.substr(said.size() > 600 ? said.size() - 600 : 0));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::fabs(vxtest::medianPitch(capture, 200) - 440.0) < 2.0;
    }
    // Seconds until the song is heard, -1 when not within `seconds`. After
    // each recording that did not hear it the program's links (or, before
    // any, the server's clients) are listed once: a late return then says
    // which step was late, the client's opening, its links or its sound.
    // (Listed between recordings only: each listing is a client of the
    // server, whose openings are what a loaded server is slow at.)
    double secondsUntilHeard(const Server& server, double seconds, pid_t program = -1) {
        const auto from = Clock::now();
        SoundThreadWaits waits(program);
        const std::string folder = dir.path() + "/return-watch";
        mkdir(folder.c_str(), 0700);
        double heard = -1;
        std::string steps;
        while (heard < 0 && since(from) < seconds) {
            const double clip = since(from);
            if (hears(server)) {
                heard = clip;
                steps += "   " + std::to_string(clip).substr(0, 4) + " s: a recording began that heard the song\n";
                break;
            }
            std::string links;
            for (const std::string& link : server.programLinks(folder)) links += link + "; ";
            steps += "   " + std::to_string(clip).substr(0, 4) + " s: a recording began that did not hear it; then " +
                     (links.empty() ? "the clients " + joined(server.clients(folder)) : "the links " + links) + "\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        returnWait = waits.stop();
        lastReturn = steps + "   the program's sound threads waited " + std::to_string(returnWait) + " s for a processor\n";
        if (heard < 0 || heard >= 2.0) step("the return, step by step:\n" + lastReturn);
        return heard;
    }
    std::string lastReturn;  // the last secondsUntilHeard's steps
    double returnWait = 0;   // s its program's sound threads waited for a processor meanwhile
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
    // Deck 1's PLAY clicked until its time moves on screen (a window that
    // has just appeared may miss a click), then the song heard through the
    // server within 20 s. Whether the deck plays is read from the screen,
    // not from a recording: on a loaded server a recording may be cut short
    // (jack_capture met 10 x-runs and had not ended after 4 s) and read as
    // silence, and a click then paused the playing deck again (a row failed
    // so: its last recording was cut too).
    void playUntilHeard(const Server& server, const ProgramWindow& shown) {
        const Place play = placed("player", "play");
        bool moves = false;
        for (int i = 0; i < 6 && !moves; ++i) {
            ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + play.x + play.w / 2),
                                       std::to_string(shown.top + play.y + play.h / 2)}));
            ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
            moves = framesGoOn(shown);
        }
        ASSERT_TRUE(moves) << "deck 1's time does not move after PLAY";
        ASSERT_GE(secondsUntilHeard(server, 20), 0)
            << "the song was never heard through the server; the recorder said:\n"
            << vxtest::readFile(dir.path() + "/capture.txt").substr(0, 2000) << "\nthe server's ports and links:\n"
            << server.listing(dir.path(), {"-c"});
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
    // Answers the loss boxes still open (a loss of the other output, or a
    // second one told while the server came back: starting it again first
    // starts and stops a server of its name), so that the next loss's box is
    // its own. A box saying that every output plays again is left up, as a
    // DJ busy mixing leaves it: the next loss must take its place.
    void closeLossBoxes() {
        for (int i = 0; i < 8; ++i) {
            const std::string box = lossBox(0);
            if (box.empty()) return;
            answerNoticeBox(box);
        }
    }

    // Deck 1 pre-listened (the mixer's first PFL, clicked once the deck
    // plays: the window takes clicks by then): the song heard on output 2
    // (Server::phonesHeardPorts) within 20 s. (Not clicked again: a
    // recording cut short would read as silence, and a second click would
    // end the pre-listening.)
    bool preListenHeard(const Server& server, const ProgramWindow& shown) {
        const Place pfl = placed("main", "pfl0");
        vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + pfl.x + pfl.w / 2),
                       std::to_string(shown.top + pfl.y + pfl.h / 2)});
        vxtest::runOk({"xdotool", "click", "1"});
        return waitFor([&] { return hears(server, server.phonesHeardPorts()); }, 20);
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
    int kills;  // kills and starts of the server in a row (VX_KILLS sets it for every row)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SoundServerRows : public SoundServerProgramTest, public ::testing::WithParamInterface<Case> {
protected:
    std::unique_ptr<Server> makeServer() {
        const Case& c = GetParam();
        if (c.server == Case::kJackd)
            return std::make_unique<JackdServer>(vxtest::jackServerName(c.name), c.setup == ServerSetup::kOneOutput ? 2 : 4);
        return std::make_unique<PipeWireServer>(dir.path(), home, c.server == Case::kPipeWireAlsa);
    }
    // Freed memory is given back at once (no quarantine), so that the
    // program's resident memory shows what it keeps.
    std::vector<std::string> programEnv(const Server& server) {
        auto* pw = dynamic_cast<const PipeWireServer*>(&server);
        std::vector<std::string> env = pw ? pw->programEnv() : server.env();
        env.push_back("ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0");
        return env;
    }
    const char* serverName() {
        switch (GetParam().server) {
        case Case::kJackd: return "jackd -d dummy";
        case Case::kPipeWireJack: return "PipeWire (JACK library)";
        default: return "PipeWire (ALSA \"pipewire\")";
        }
    }

    // The rows of the options window's device menu of a direction, as the
    // program lists them under its environment (this test program run as
    // the lister: gDeviceRowsListed), and the default device.
    struct DeviceRow {
        AudioDeviceId id = 0;
        int channels = 0;
        std::string name;
    };
    std::vector<DeviceRow> deviceRows(const Server& server, bool input, AudioDeviceId* defaultId, std::string* said) {
        std::vector<std::string> env = programEnv(server);
        env.push_back(std::string("VX_LIST_AUDIO_DEVICES=") + (input ? "in" : "out"));
        char self[4096] = {};
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        const std::string out = dir.path() + "/rows.txt";
        unlink(out.c_str());
        pid_t p = length > 0 ? spawnLogged({self}, out, env) : -1;
        int status = -1;
        if (p > 0) waitpid(p, &status, 0);
        std::vector<DeviceRow> rows;
        *said = vxtest::readFile(out);
        for (const std::string& line : strsplit(*said, "\n")) {
            const std::vector<std::string> f = strsplit(line, "\t");
            if (f.size() == 4 && f[0] == "row")
                rows.push_back({AudioDeviceId(std::strtoul(f[1].c_str(), nullptr, 10)), strToInt(f[2]), f[3]});
            if (f.size() == 2 && f[0] == "default") *defaultId = AudioDeviceId(std::strtoul(f[1].c_str(), nullptr, 10));
        }
        return rows;
    }
    // The options window through OPT (clicked again while a window that has
    // just appeared did not take the click): its X id, "" when it never showed.
    std::string openOptions(const ProgramWindow& shown) {
        auto visible = [] {
            const vxtest::RunResult r = vxtest::searchWindows({"--onlyvisible", "--name", "^_options$"});
            return r.exitCode == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
        };
        const Place opt = placed("main", "options");
        std::string id = visible();
        for (int i = 0; i < 6 && id.empty(); ++i) {
            clickScreen(shown.left + opt.x + opt.w / 2, shown.top + opt.y + opt.h / 2);
            for (int k = 0; k < 50 && (id = visible()).empty(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return id;
    }
    // An object of the options window (app/support/optionswindow.xml) on
    // the screen, the window being at `window`.
    static Place optionsObject(const std::string& name, const Place& window) {
        static const std::string text = vxtest::readFile(std::string(VX_APP_SOURCE) + "/support/optionswindow.xml");
        const size_t at = text.find("<name>" + name + "</name>");
        EXPECT_NE(at, std::string::npos) << name;
        const size_t from = text.find("<position>", at);
        const std::string position = text.substr(from, text.find("</position>", from) - from);
        return {window.x + strToInt(settingsValue(position, "x")), window.y + strToInt(settingsValue(position, "y")),
                strToInt(settingsValue(position, "width")), strToInt(settingsValue(position, "height"))};
    }
    // Picks row `row` of the popup menu that a click on `button` opens.
    // With `rows`, the menu's height gives the height of a row (kept for
    // later menus); without, a menu may be longer than the screen: it is
    // moved up and cut at the screen's edge, and found as a new window that
    // holds the click's column and the row.
    double rowHeight_ = 0;
    bool pickRow(const Place& button, int row, int rows, std::string* why) {
        const int x = button.x + button.w / 2, y = button.y + button.h / 2;
        const std::vector<XWindow> known = programWindows();
        if (!clickScreen(x, y)) {
            *why = "the click failed";
            return false;
        }
        const XWindow menu = waitForNewWindow({}, [&](const XWindow& w) {
            if (w.x > x + 2 || w.x + w.w < x - 2) return false;
            for (const XWindow& k : known)
                if (k.id == w.id && k.x == w.x && k.y == w.y && k.w == w.w && k.h == w.h) return false;
            if (rows > 0) return std::abs(w.y - y) <= 2 && w.h / double(rows) > 12.0 && w.h / double(rows) < 32.0;
            return rowHeight_ > 0 && w.h >= rowHeight_ * (row + 1);
        });
        if (menu.id.empty()) {
            *why = "no menu came at the click";
            return false;
        }
        if (rows > 0) rowHeight_ = double(menu.h) / rows;
        if (!clickScreen(menu.x + 30, menu.y + int(rowHeight_ * (row + 0.5)))) {
            *why = "the click on the row failed";
            return false;
        }
        windowGone(menu.id, 2.0, 20);
        return true;
    }
    // Whether two regions of a screenshot show different pixels.
    bool regionsDiffer(const std::string& png, const Place& a, const Place& b) {
        auto crop = [&](const Place& r, const std::string& to) {
            return vxtest::runOk({"convert", png, "-crop", std::to_string(r.w) + "x" + std::to_string(r.h) + "+" +
                                  std::to_string(r.x) + "+" + std::to_string(r.y), "+repage", to});
        };
        const std::string ra = dir.path() + "/line-a.png", rb = dir.path() + "/line-b.png";
        if (!crop(a, ra) || !crop(b, rb)) return false;
        const vxtest::RunResult counted = vxtest::run({"compare", "-metric", "AE", "-fuzz", "5%", ra, rb, "null:"});
        return std::atol(counted.err.c_str()) > 0;
    }

    // The DJ's outputs in the options window (OPT): output 1 on the
    // server's device (its channels 1/2 as they are); output 2 as the set-up
    // has it: left alone (the default device, channels 3/4), where the
    // server puts the headphones (Server::phonesDevice and its channels), or
    // the server's device and channels 1/2 (output 1's own); input 2 on the
    // server's capture device, 1/2. Then APPLY. Output 2 on output 1's own
    // pair is told in a notice; where output 2 plays nothing, the options
    // window's line for it says why (its text differs from output 1's).
    void setOutputs(const Server& server, ServerSetup setup, const ProgramWindow& shown) {
        const std::string options = openOptions(shown);
        ASSERT_FALSE(options.empty()) << "OPT did not show the options window";
        const std::string g = vxtest::run({"xdotool", "getwindowgeometry", "--shell", options}).out;
        const Place window{strToInt(g.substr(g.find("X=") + 2)), strToInt(g.substr(g.find("Y=") + 2)), 0, 0};
        auto pick = [&](const std::string& object, int row, int rows) {
            std::string why;
            ASSERT_TRUE(pickRow(optionsObject(object, window), row, rows, &why))
                << object << ", row " << row << " of " << (rows > 0 ? std::to_string(rows) : "many") << ": " << why;
        };
        auto rowOf = [](const std::vector<DeviceRow>& rows, AudioDeviceId id) {
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].id == id) return int(i);
            return -1;
        };
        AudioDeviceId defaultOut = 0;
        std::string said;
        const std::vector<DeviceRow> outs = deviceRows(server, false, &defaultOut, &said);
        const int serverRow = rowOf(outs, server.device());
        ASSERT_GE(serverRow, 0) << "the server's device is not in the output menu:\n" << said;
        // Output 2 left alone plays on channels 3/4 of the default device
        // (row 0), which a two-channel device lacks.
        const bool defaultHasThreeFour = outs[0].channels >= 4;
        pick("output1devicemenu", serverRow, int(outs.size()));
        if (setup == ServerSetup::kBothOnServer) {
            pick("output2devicemenu", serverRow, int(outs.size()));
            pick("output2channelsmenu", 1, 0);
        } else if (setup != ServerSetup::kOneOutput) {
            const int phonesRow = rowOf(outs, server.phonesDevice());
            ASSERT_GE(phonesRow, 0) << "the headphones' device is not in the output menu:\n" << said;
            pick("output2devicemenu", phonesRow, int(outs.size()));
            // (Row 0 is "None", then 1/2, 3/4 ...)
            pick("output2channelsmenu", 1 + strToInt(server.phonesChannels()) / 2, 0);
        }
        if (setup == ServerSetup::kTwoOutputsAndInput) {
            AudioDeviceId defaultIn = 0;
            const std::vector<DeviceRow> ins = deviceRows(server, true, &defaultIn, &said);
            const int inRow = rowOf(ins, server.inputDevice());
            ASSERT_GE(inRow, 0) << "the server's capture device is not in the input menu:\n" << said;
            pick("input2devicemenu", 1 + inRow, 1 + int(ins.size()));  // (after "None")
            pick("input2channelsmenu", 0, 0);
        }
        const Place apply = optionsObject("apply", window);
        clickScreen(apply.x + apply.w / 2, apply.y + apply.h / 2);
        if (setup == ServerSetup::kBothOnServer) {
            const std::string told = lossBox(20, "^Headphones not routed$");
            EXPECT_FALSE(told.empty()) << "nothing said at APPLY about the headphones that play nothing";
            EXPECT_NE(std::string::npos, lastLogged("Headphones not routed").find("the cue bus is not routed"));
            if (!told.empty()) answerNoticeBox(told);
        }
        // The line of output 2 in the options window: where output 2 plays,
        // its device's information, longer than the line and so scrolling;
        // where it plays nothing, a short text saying why, standing still
        // (a scroll comes round within about 3 s).
        const bool silent = (setup == ServerSetup::kOneOutput && !defaultHasThreeFour) || setup == ServerSetup::kBothOnServer;
        const Place line2 = optionsObject("output2info", {});
        const std::string first = dir.path() + "/options.png", next = dir.path() + "/options-next.png";
        bool moved = false;
        const auto looked = Clock::now();
        ASSERT_TRUE(vxtest::runOk({"import", "-window", options, first}));
        while (!moved && since(looked) < (silent ? 3.5 : 10.0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            moved = vxtest::runOk({"import", "-window", options, next}) && differing(first, next, line2, dir.path()) > 0;
        }
        if (silent) {
            EXPECT_FALSE(moved) << "output 2's line shows its device, not why it plays nothing: " << first;
            EXPECT_EQ(1, lightTextLines(first, line2, dir.path(), 120)) << "output 2's line is empty: " << first;
        } else {
            EXPECT_TRUE(moved) << "output 2's line shows no device information: " << first;
        }
        // Closed as it was opened.
        const Place opt = placed("main", "options");
        for (int i = 0; i < 6 && vxtest::searchWindows({"--onlyvisible", "--name", "^_options$"}).exitCode == 0; ++i) {
            clickScreen(shown.left + opt.x + opt.w / 2, shown.top + opt.y + opt.h / 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
};

// One program start per situation group: the server killed mid-song and
// started again, then stopped for 10 s and let go on; a second start with
// the server absent, then started.
TEST_P(SoundServerRows, LossesAreToldAndTheSoundComesBackByItself) {
    const Case& c = GetParam();
    if (c.server != Case::kJackd)
        for (const char* tool : {"pipewire", "wireplumber", "pw-metadata", "dbus-daemon"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    const char* const setupNames[] = {"one output", "two outputs", "both on the server's device", "two outputs + input",
                                      "two outputs + JACK MIDI"};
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
        if (heard) return playUntilHeard(*server, *shown);
        const Place play = placed("player", "play");
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown->left + play.x + play.w / 2),
                                   std::to_string(shown->top + play.y + play.h / 2)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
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
    // Output 2 (the headphones) plays where it was set: deck 1 pre-listened
    // is heard there at the start and after each return. (On jackd the
    // master's client links its ports 3/4 whether or not the headphones are
    // routed to them: only the sound tells.) Without it a row would pass on
    // output 1 alone.
    const bool twoOutputs = c.setup != ServerSetup::kOneOutput;
    auto phonesFailure = [&](const std::string& when) {
        return "deck 1 pre-listened is not heard on output 2 (" + joined(server->phonesHeardPorts()) + ") " + when +
               "; the server's ports:\n" + server->listing(dir.path(), {"-c"}) + "\nthe log ends:\n" +
               log().substr(log().size() > 1500 ? log().size() - 1500 : 0);
    };
    auto preListen = [&](const ProgramWindow& shown, const std::string& when) {
        if (twoOutputs && !preListenHeard(*server, shown)) ADD_FAILURE() << phonesFailure(when);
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
    // The loss told; the window draws the playing deck on while the notice
    // is up and the server is away; the sound back with the box still open.
    // The loss's log line, watched from just before the loss, timed from it.
    std::unique_ptr<Watch> logged;
    Clock::time_point watchedFrom;
    auto watchLog = [&] { logged = watchLossLog(*server, &watchedFrom); };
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
        row.soundAfter = secondsUntilHeard(*server, 15, running);
        if (row.soundAfter < 0) dumpStacks(running);
        EXPECT_GE(row.soundAfter, 0) << "the song was not heard again with the notice still open; the log ends:\n"
                                     << log().substr(log().size() > 2000 ? log().size() - 2000 : 0)
                                     << "\nclients: " << joined(server->clients(dir.path()));
        EXPECT_LT(row.soundAfter, 5.0 + returnWait) << "the sound came back late:\n" << lastReturn;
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
        }
        if (twoOutputs && !waitFor([&] { return hears(*server, server->phonesHeardPorts()); }, 12))
            ADD_FAILURE() << phonesFailure("after: " + row.situation);
        if (!jackPorts && c.setup == ServerSetup::kTwoOutputsAndInput) {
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
        preListen(shown, "at the start");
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
        absent.soundAfter = secondsUntilHeard(*server, 15, program);
        if (absent.soundAfter < 0) {
            dumpStacks(program);
            const std::string said = vxtest::readFile(output), log = vxtest::readFile(support() + "/" + Vellmix::kLogFileName);
            ADD_FAILURE() << "the chosen device was not taken once it came; the program's output ends:\n"
                          << said.substr(said.size() > 3000 ? said.size() - 3000 : 0) << "\nits log ends:\n"
                          << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        }
        EXPECT_LT(absent.soundAfter, 5.0 + returnWait) << "the chosen device was taken late:\n" << lastReturn;
        if (c.setup == ServerSetup::kTwoOutputsAndInput) {
            const bool taken = waitFor(inputLinked, 12);
            absent.links = taken ? "input linked" : "NO INPUT";
            // (The program's output tells which channels each opening had.)
            const std::string said = vxtest::readFile(output);
            EXPECT_TRUE(taken) << "the input was not taken once the server came: "
                               << joined(server->programLinks(dir.path())) << "\nthe program's output ends:\n"
                               << said.substr(said.size() > 3000 ? said.size() - 3000 : 0);
        }
        preListen(shown, "once the server came");
        absent.clients = joined(server->clients(dir.path()));
        quit(&program, &absent);
        rows.push_back(absent);
    }
    printRows(rows);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SoundServerRows,
    ::testing::Values(Case{"jackd_one", Case::kJackd, ServerSetup::kOneOutput, 1},
                      Case{"jackd_two_input", Case::kJackd, ServerSetup::kTwoOutputsAndInput, 1},
                      Case{"jackd_two_midi", Case::kJackd, ServerSetup::kTwoOutputsAndMidi, 1},
                      Case{"pwjack_one", Case::kPipeWireJack, ServerSetup::kOneOutput, 1},
                      Case{"pwjack_two", Case::kPipeWireJack, ServerSetup::kTwoOutputs, 1},
                      Case{"pwjack_two_input", Case::kPipeWireJack, ServerSetup::kTwoOutputsAndInput, 1},
                      Case{"pwalsa_one", Case::kPipeWireAlsa, ServerSetup::kOneOutput, 1},
                      Case{"pwalsa_two", Case::kPipeWireAlsa, ServerSetup::kTwoOutputs, 1},
                      Case{"pwalsa_two_input", Case::kPipeWireAlsa, ServerSetup::kTwoOutputsAndInput, 1}),
    [](const auto& info) { return std::string(info.param.name); });


class SoundServerTable : public SoundServerRows {};

// One program start per situation group, with the outputs the DJ set in the
// options window (OPT, then APPLY) on a first start and kept in the
// settings: a start with those settings (deck 1 played and pre-listened);
// the server killed mid-song and started again, `kills` times; then stopped
// for 10 s and let go on; and a start with the server absent, then started.
// Each situation gives the seconds from the event (PLAY, the server back)
// until the song plays on each output's own ports, the notice before and
// after the return, and the program's threads and memory before the loss
// and after the return.
TEST_P(SoundServerTable, EveryOutputPlaysAfterEachSituation) {
    const Case& c = GetParam();
    if (c.server != Case::kJackd)
        for (const char* tool : {"pipewire", "wireplumber", "pw-metadata", "dbus-daemon"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    const char* const setupNames[] = {"one output", "master + headphones", "both on the server's device",
                                      "master + headphones + input", "master + headphones + JACK MIDI"};
    const char* setupName = setupNames[int(c.setup)];
    // The outputs that play: output 2 left as it is (channels 3/4 of a
    // two-channel device) or on output 1's own device and pair plays nothing.
    const size_t expected = c.setup == ServerSetup::kOneOutput || c.setup == ServerSetup::kBothOnServer ? 1 : 2;
    const int kills = getenv("VX_KILLS") ? std::max(1, atoi(getenv("VX_KILLS"))) : c.kills;
    // The program's ports are seen by their JACK names on a JACK server and
    // on PipeWire's JACK library; PortAudio's ALSA streams are not.
    const bool jackPorts = c.server != Case::kPipeWireAlsa;
    std::vector<Row> rows;
    vxtest::XvfbServer display("1280x800x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();
    std::unique_ptr<Server> server = makeServer();
    const std::string output = dir.path() + "/output.txt";

    // Starts the program with the song on deck 1.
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
    auto click = [&](const ProgramWindow& shown, const Place& at) {
        vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + at.x + at.w / 2),
                       std::to_string(shown.top + at.y + at.h / 2)});
        vxtest::runOk({"xdotool", "click", "1"});
    };
    // Deck 1's PLAY, then its CUE under the mixer strip (pre-listen): the
    // master carries the mix, the headphones the pre-listened deck. With
    // `heard`, PLAY is clicked again until some output plays (a window that
    // has just appeared may miss a click); the time of the last click.
    auto playAndPreListen = [&](const ProgramWindow& shown, bool heard) {
        EXPECT_TRUE(waitFor([&] { return vxtest::run({"timeout", "5", "xdotool", "windowfocus", "--sync", shown.id}).exitCode == 0; }, 20))
            << "the window never took the focus";
        Clock::time_point clicked = Clock::now();
        click(shown, placed("player", "play"));
        for (int i = 0; heard && i < 10 && outputsHeard(*server, programOutputs(*server, dir.path()), dir.path()).empty(); ++i) {
            clicked = Clock::now();
            click(shown, placed("player", "play"));
        }
        click(shown, placed("main", "pfl0"));
        return clicked;
    };
    // Deck 2's live input as a DJ takes it: the deck's FX, then LINE in its
    // effects window. On a JACK server the program's input ports are then
    // linked to the server's capture ports.
    auto takeInput = [&](const ProgramWindow& shown) {
        const Place fx = placedAt("player", 1, "fx"), line = placedAt("fx", 1, "lineinput");
        const Place window{line.x - 200, line.y - 40, 240, 60};
        const std::string before = dir.path() + "/nofx.png", now = dir.path() + "/fx.png";
        ASSERT_TRUE(vxtest::runOk({"import", "-window", shown.id, before}));
        click(shown, fx);
        ASSERT_TRUE(waitFor([&] {
            return vxtest::runOk({"import", "-window", shown.id, now}) &&
                   differing(before, now, window, dir.path()) > window.w * window.h / 2;
        }, 20)) << "deck 2's effects window never showed";
        click(shown, line);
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
        if (row) row->exitStatus = status;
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
    // Every output the set-up plays is heard within 5 s of `from`; the
    // figures go into the row (the worst of several returns is kept).
    auto outputsBack = [&](Row& row, Clock::time_point from, const std::string& what) {
        const OutputsHeard heard = waitForOutputs(*server, expected, 15, from, dir.path());
        row.outputs += (row.outputs.empty() ? "" : "; ") + heard.text();
        row.worst = std::max(row.worst, heard.worst());
        if (heard.after.size() < expected) dumpStacks(running);
        EXPECT_EQ(expected, heard.after.size())
            << what << ": not every output plays: " << heard.text() << "\nthe log ends:\n"
            << log().substr(log().size() > 2500 ? log().size() - 2500 : 0) << "\nthe server's ports and links:\n"
            << server->listing(dir.path(), {"-c"}).substr(0, 3000);
        EXPECT_LT(heard.worst(), 5.0) << what << ": an output came back late: " << heard.text();
        return heard;
    };
    // The loss's notice turns into one that says every output plays again
    // (the box left open meanwhile); that one is left up.
    auto noticeTellsTheReturn = [&](Row& row, const std::string& lossBoxId) {
        const std::string back = lossBox(10, "^Sound device back$");
        row.noticeBack = back.empty() ? "NONE" : lastLogged("Sound device back");
        const std::string said = back.empty() ? vxtest::readFile(output) : std::string();
        EXPECT_FALSE(back.empty()) << "the notice did not tell the return; the log ends:\n"
                                   << log().substr(log().size() > 1500 ? log().size() - 1500 : 0)
                                   << "\nthe program's output ends:\n" << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
        if (!lossBoxId.empty())
            EXPECT_NE(0, vxtest::run({"xdotool", "getwindowname", lossBoxId}).exitCode) << "the loss's box is still up";
        closeLossBoxes();
    };
    auto memory = [&](pid_t pid) {
        const auto [rss, threads] = memoryAndThreads(pid);
        return std::to_string(threads) + " threads, " + std::to_string(rss / 1024) + " MB";
    };
    // The loss's log line, watched from just before the loss, timed from it.
    std::unique_ptr<Watch> logged;
    Clock::time_point watchedFrom;
    auto watchLog = [&] { logged = watchLossLog(*server, &watchedFrom); };
    std::multiset<std::string> linksBefore;  // the program's links while it played
    // The loss told; the window draws the playing deck on while the notice
    // is up and the server is away; every output back with the box still
    // open, which then says so. `checks`: the first loss of a situation
    // checks the times of the notice and of the log line, the frames and
    // the links; a later one only the sound and the notice.
    auto lossAndReturn = [&](Row& row, const ProgramWindow& shown, Clock::time_point lostAt, double toldWithin,
                             bool checks, const std::function<void()>& bringBack) {
        step(row.situation);
        const ProcessorWait kept({running, display.pid()});  // (from a moment after the loss: a little strict)
        const std::string box = lossBox(30);
        EXPECT_FALSE(box.empty()) << "no notice for " << row.situation << "; the log ends:\n"
                                  << log().substr(log().size() > 2500 ? log().size() - 2500 : 0);
        const double noticeAfter = since(lostAt);
        const double allowance = kept.since();
        const double watched = logged->wait(5);
        row.notice = lastLogged("Sound device lost");
        EXPECT_GE(watched, 0) << "no loss of \"" << server->shownName() << "\" logged; the last: " << row.notice;
        if (checks) {
            step("the program and Xvfb waited " + std::to_string(allowance) + " s for a processor meanwhile");
            row.noticeAfter = noticeAfter;
            EXPECT_LT(row.noticeAfter, toldWithin + allowance) << "told late";
            // (Below 0 when logged before killIt returned: it waits for the
            // server's reaping and, for PipeWire, WirePlumber's end.)
            row.loggedAfter = watched < 0 ? -1 : watched - std::chrono::duration<double>(lostAt - watchedFrom).count();
            EXPECT_LT(row.loggedAfter, toldWithin + allowance) << "logged late";
            row.frames = framesGoOn(shown) ? "drawn anew during the notice" : "STILL";
            EXPECT_EQ("drawn anew during the notice", row.frames);
        }
        step("told; bringing the server back");
        bringBack();
        outputsBack(row, Clock::now(), row.situation);
        if (checks && jackPorts) {
            // Links are made again after each opening.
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
        } else if (checks && c.setup == ServerSetup::kTwoOutputsAndInput) {
            // Through ALSA the program's streams are the server's to link:
            // its source records into the program again.
            const bool taken = waitFor(inputLinked, 12);
            row.links = taken ? "input linked" : "NO INPUT";
            EXPECT_TRUE(taken) << "the input was not taken again";
        }
        noticeTellsTheReturn(row, box);
        row.clients = joined(server->clients(dir.path()));
    };

    MidiPad pad;
    step("server started");
    ASSERT_TRUE(server->start());
    if (c.setup == ServerSetup::kTwoOutputsAndMidi) {
        step("MIDI controller");
        ASSERT_TRUE(pad.start(dir.path(), server->env()));
        ASSERT_TRUE(waitFor([&] { return server->clients(dir.path()).count("vxpad") > 0; }, 10));
        // The controller's port assigned (as the options window's
        // controller list keeps it); the sound settings are made below.
        ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                      "<VELLMIXCONFIG>\n<HIDCONFIG4><DEVICENAME>vxpad:pad</DEVICENAME><DEVICENUMBER>0"
                                      "</DEVICENUMBER><PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>Generic MIDI.xml"
                                      "</CONFIGNAME></HIDCONFIG4>\n</VELLMIXCONFIG>\n"));
    }
    {
        // The DJ's outputs through the options window on a first start, kept
        // by the quit.
        step("the options window");
        pid_t program = -1;
        ProgramWindow shown;
        startProgram(&program, &shown);
        if (HasFatalFailure()) return endProcess(program);
        setOutputs(*server, c.setup, shown);
        if (HasFatalFailure()) return endProcess(program);
        quit(&program, nullptr);
        const std::string settings = vxtest::readFile(support() + "/config.xml");
        EXPECT_EQ(std::to_string(int(server->device())), settingsValue(settings, "OUTPUTDEVICE0"));
    }
    {
        Row started{serverName(), setupName, "started with saved settings (PLAY, CUE)"};
        step(started.situation);
        pid_t program = -1;
        ProgramWindow shown;
        startProgram(&program, &shown);
        if (HasFatalFailure()) return endProcess(program);
        if (c.setup == ServerSetup::kBothOnServer) {
            // Said at the start as at APPLY.
            const std::string told = lossBox(20, "^Headphones not routed$");
            started.notice = lastLogged("Headphones not routed");
            EXPECT_FALSE(told.empty()) << "nothing said at the start about the headphones that play nothing";
            if (!told.empty()) answerNoticeBox(told);
        }
        outputsBack(started, playAndPreListen(shown, true), started.situation);
        started.memory = memory(program);
        started.clients = joined(server->clients(dir.path()));
        rows.push_back(started);
        step("playing");
        EXPECT_TRUE(framesGoOn(shown));
        if (c.setup == ServerSetup::kTwoOutputsAndInput) {
            step("input");
            takeInput(shown);
            if (HasFatalFailure()) return endProcess(program);
            EXPECT_TRUE(waitFor(inputLinked, 20)) << "LINE took no input from the server";
            // (Through ALSA output 1 now records too: one stream for both.)
            outputsBack(started, Clock::now(), "the input taken");
        }
        const std::set<std::string> before = server->clients(dir.path());
        linksBefore = server->programLinks(dir.path());

        Row killed{serverName(), setupName,
                   "killed mid-song, then started again (" + std::to_string(kills) + (kills > 1 ? " times)" : " time)")};
        const std::string memoryBefore = memory(program);
        const auto countsBefore = memoryAndThreads(program);
        std::pair<long, int> afterHalf{-1, -1};
        for (int cycle = 0; cycle < kills; ++cycle) {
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
            lossAndReturn(killed, shown, goneAt, 2.0, cycle == 0, [&] { ASSERT_TRUE(server->start()); });
            if (HasFatalFailure() || kill(program, 0) != 0) {
                ADD_FAILURE() << "cycle " << cycle << ": stopped";
                return endProcess(program);
            }
            if (cycle == (kills - 1) / 2) afterHalf = memoryAndThreads(program);
        }
        // The controller comes back after the server, within the 10 s the
        // program looks for controllers after a return (before the wait for
        // the threads below, which may take as long).
        if (c.setup == ServerSetup::kTwoOutputsAndMidi) {
            step("controller started again");
            ASSERT_TRUE(pad.start(dir.path(), server->env()));
        }
        // Threads that closed the lost clients end by themselves.
        std::pair<long, int> after;
        waitFor([&] { return (after = memoryAndThreads(program)).second <= countsBefore.second; }, 10);
        killed.memory = memoryBefore + " -> " + memory(program);
        EXPECT_LE(after.second, countsBefore.second) << "threads left behind by the losses";
        // (As in TwentyKillsAndStartsInARow: the sanitizer's allocator keeps
        // some of what each cycle's windows and clients freed; the release
        // build's resident memory stayed within 4 MB over 20 such cycles.)
        if (kills >= 10) EXPECT_LT(after.first - afterHalf.first, 30 * 1024) << "memory grew with the last losses";
        EXPECT_EQ(before.count("Vellmix"), server->clients(dir.path()).count("Vellmix"));
        if (c.setup == ServerSetup::kTwoOutputsAndMidi) {
            // The controller comes back after the server: its volume slider
            // (deck 1's fader) down silences the master once the program has
            // connected it again (the headphones hear the deck before its
            // fader), and up brings the song back there.
            const bool silenced = waitFor(
                [&] {
                    pad.send("B0 07 00");
                    return outputsHeard(*server, programOutputs(*server, dir.path()), dir.path()).size() == expected - 1;
                },
                20);
            pad.send("B0 07 7F");
            const bool heardAgain = waitForOutputs(*server, expected, 10, Clock::now(), dir.path()).after.size() == expected;
            killed.controller = silenced && heardAgain ? "connected again (fader heard)" : "NOT connected again";
            EXPECT_EQ("connected again (fader heard)", killed.controller);
        }
        rows.push_back(killed);

        Row stopped{serverName(), setupName, "SIGSTOP 10 s, then SIGCONT"};
        closeLossBoxes();
        stopped.memory = memory(program);
        const auto stopAt = Clock::now();
        watchLog();
        ASSERT_EQ(0, kill(server->pid(), SIGSTOP));
        lossAndReturn(stopped, shown, stopAt, 2.0, true, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0L, 10000L - long(since(stopAt) * 1000))));
            ASSERT_EQ(0, kill(server->pid(), SIGCONT));
        });
        stopped.memory += " -> " + memory(program);
        quit(&program, &stopped);
        stopped.clients += "; after the quit: " + joined(server->clients(dir.path()));
        rows.push_back(stopped);
        server->killIt();
    }
    {
        // Absent at start: the program says so at once, the deck's time moves
        // (the decks play, unheard), and every output plays once the server
        // is there. The log line is written when the devices are opened,
        // before the window (the first frames of a start on a busy machine
        // may take many seconds); the notice shows once the window is drawn
        // and is left open: it tells the return.
        Row absent{serverName(), setupName, "absent at start, then started"};
        step(absent.situation);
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
        if (c.setup == ServerSetup::kBothOnServer && !HasFatalFailure()) {
            // (Told first, at the opening: the loss's notice waits behind it.)
            const std::string told = lossBox(30, "^Headphones not routed$");
            EXPECT_FALSE(told.empty()) << "nothing said at the start about the headphones that play nothing";
            if (!told.empty()) answerNoticeBox(told);
        }
        const std::string box = HasFatalFailure() ? std::string() : lossBox(30);
        absent.noticeAfter = since(windowAt);  // from the window on screen (the notice may come first)
        const double allowance = kept.since();
        watching = false;
        logWatch.join();
        if (HasFatalFailure()) return endProcess(program);
        EXPECT_FALSE(box.empty()) << "nothing said about the missing device";
        if (c.setup != ServerSetup::kBothOnServer)  // (there it waits behind the headphones' notice)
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
        playAndPreListen(shown, false);
        // The click on PLAY may have come before the window took clicks:
        // click again until the time moves.
        bool moves = false;
        for (int i = 0; i < 5 && !(moves = framesGoOn(shown)); ++i) click(shown, placed("player", "play"));
        absent.frames = moves ? "drawn anew (time moves with no device)" : "STILL";
        EXPECT_TRUE(moves) << "the deck plays without its time moving";
        if (c.setup == ServerSetup::kTwoOutputsAndInput) {
            takeInput(shown);
            if (HasFatalFailure()) return endProcess(program);
        }
        absent.memory = memory(program);
        ASSERT_TRUE(server->start());
        outputsBack(absent, Clock::now(), absent.situation);
        if (c.setup == ServerSetup::kTwoOutputsAndInput) {
            const bool taken = waitFor(inputLinked, 12);
            absent.links = taken ? "input linked" : "NO INPUT";
            // (The program's output tells which channels each opening had.)
            const std::string said = vxtest::readFile(output);
            EXPECT_TRUE(taken) << "the input was not taken once the server came: "
                               << joined(server->programLinks(dir.path())) << "\nthe program's output ends:\n"
                               << said.substr(said.size() > 3000 ? said.size() - 3000 : 0);
        }
        noticeTellsTheReturn(absent, box);
        absent.memory += " -> " + memory(program);
        absent.clients = joined(server->clients(dir.path()));
        quit(&program, &absent);
        rows.push_back(absent);
    }
    printTable(rows);
}

// The set-ups of a DJ with one sound server: output 1 on the server's
// device, output 2 left as it is, where the server puts the headphones
// (another device, or 3/4 of jackd's one) or on output 1's own device and
// channels; the input beside two outputs; a MIDI controller on JACK beside
// two outputs.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_Table, SoundServerTable,
    ::testing::Values(Case{"jackd_one", Case::kJackd, ServerSetup::kOneOutput, 1},
                      Case{"jackd_two", Case::kJackd, ServerSetup::kTwoOutputs, 20},
                      Case{"jackd_both", Case::kJackd, ServerSetup::kBothOnServer, 1},
                      Case{"jackd_two_input", Case::kJackd, ServerSetup::kTwoOutputsAndInput, 2},
                      Case{"jackd_two_midi", Case::kJackd, ServerSetup::kTwoOutputsAndMidi, 2},
                      Case{"pwjack_one", Case::kPipeWireJack, ServerSetup::kOneOutput, 1},
                      Case{"pwjack_two", Case::kPipeWireJack, ServerSetup::kTwoOutputs, 20},
                      Case{"pwjack_both", Case::kPipeWireJack, ServerSetup::kBothOnServer, 1},
                      Case{"pwjack_two_input", Case::kPipeWireJack, ServerSetup::kTwoOutputsAndInput, 2},
                      Case{"pwalsa_one", Case::kPipeWireAlsa, ServerSetup::kOneOutput, 1},
                      Case{"pwalsa_two", Case::kPipeWireAlsa, ServerSetup::kTwoOutputs, 20},
                      Case{"pwalsa_both", Case::kPipeWireAlsa, ServerSetup::kBothOnServer, 1},
                      Case{"pwalsa_two_input", Case::kPipeWireAlsa, ServerSetup::kTwoOutputsAndInput, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace


// Twenty kills and starts of the server in a row, two outputs (the master on
// "system" 1/2, the headphones on its 3/4: one client carries both pairs)
// and a deck playing and pre-listened: each loss is told (its notice taking
// the place of the last return's, which is left up), each return plays
// again with both pairs linked, both outputs are heard after the last, and
// afterwards the server holds the program's one client only, the program's
// threads are as many as before and its memory has not grown with the last
// ten cycles.
TEST_F(SoundServerProgramTest, TwentyKillsAndStartsInARow) {
    vxtest::XvfbServer display("1280x800x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();
    JackdServer server(vxtest::jackServerName("cycles"), 4);
    ASSERT_TRUE(server.start());
    const std::string device = std::to_string(int(server.device()));
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" + device +
                                      "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n<OUTPUTDEVICE1>" +
                                      device + "</OUTPUTDEVICE1>\n<OUTPUTCHANNELS1>" + server.phonesChannels() +
                                      "</OUTPUTCHANNELS1>\n</VELLMIXCONFIG>\n"));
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
    playUntilHeard(server, shown);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(preListenHeard(server, shown)) << "deck 1 pre-listened is not heard on output 2 (3/4)";
    const std::set<std::string> ours = server.clients(dir.path());
    EXPECT_EQ((std::set<std::string>{"Vellmix", "system"}), ours);
    // Both pairs linked to the system's ports: the program plays there.
    auto linked = [&] {
        const std::string links = server.listing(dir.path(), {"-c"});
        return links.find("Vellmix:out_1\n   system:playback_1") != std::string::npos &&
               links.find("Vellmix:out_3\n   system:playback_3") != std::string::npos;
    };
    ASSERT_TRUE(waitFor(linked, 10));
    const auto before = memoryAndThreads(program);
    // Memory after the first ten cycles: what the first losses make once
    // (the notice's window, the C library's cache of ended threads' stacks,
    // libjack's) grows the first half; a leak grows the second as well.
    std::pair<long, int> afterTen{-1, -1};
    std::vector<double> backAfter;
    // The returns logged since the last loss: the device is back once there
    // is one. (A count of returns since the kill could take the return to
    // the server that clears the killed one's name, which then ends: the
    // next kill could then come while the device was still lost, and a loss
    // with the text of one told less than 3 s before goes to the log only,
    // so no notice would come.)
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
        if (!box.empty()) EXPECT_TRUE(answerNoticeBox(box));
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
                if (!again.empty()) answerNoticeBox(again);
                return linked() && backsSinceLastLoss() >= 1;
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
    EXPECT_TRUE(hears(server, server.phonesHeardPorts())) << "the headphones were not heard after the cycles";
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

namespace {

// (The breaks in a recording: SoundRecordingUtil.h.)
using soundtest::breaksIn;
using soundtest::breaksOnlyIn;

}  // namespace

// The song through ALSA's "pipewire" device against the same song from
// PipeWire's own player (pw-cat) in the same run, both recorded from their
// own ports on the server at once: the breaks in each a minute. Printed as
// a figure (VX_CLICK_SECONDS sets the length, 20 s by default).
TEST_F(SoundServerProgramTest, DISABLED_BreaksThroughAlsaPipeWireAgainstANativePlayer) {
    for (const char* tool : {"pipewire", "wireplumber", "pw-metadata", "dbus-daemon", "pw-cat"})
        ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    const double seconds = getenv("VX_CLICK_SECONDS") ? std::max(5.0, atof(getenv("VX_CLICK_SECONDS"))) : 20.0;
    vxtest::XvfbServer display("1280x800x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();
    PipeWireServer server(dir.path(), home, true);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" + std::to_string(int(server.device())) +
                                      "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n"
                                      "<OUTPUTCHANNELS1>-1/-1</OUTPUTCHANNELS1>\n</VELLMIXCONFIG>\n"));
    const std::string output = dir.path() + "/output.txt";
    pid_t program = spawnLogged({programPath(), tone}, output, server.programEnv());
    ASSERT_GT(program, 0);
    struct Ender {
        pid_t& pid;
        ~Ender() { endProcess(pid); }
    } ender{program};
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_GE(shown.left, 0) << vxtest::readFile(output).substr(0, 3000);
    ASSERT_TRUE(waitFor([&] { return vxtest::run({"timeout", "5", "xdotool", "windowfocus", "--sync", shown.id}).exitCode == 0; }, 20));
    playUntilHeard(server, shown);
    if (HasFatalFailure()) return;
    pid_t native = spawnLogged({"pw-cat", "--playback", "--target", "vxnull", tone}, dir.path() + "/pw-cat.txt",
                               server.programEnv());
    struct NativeEnder {
        pid_t& pid;
        ~NativeEnder() { endProcess(pid); }
    } nativeEnder{native};
    // The two players' output ports on the server.
    std::vector<std::string> ours, theirs;
    ASSERT_TRUE(waitFor([&] {
        ours.clear();
        theirs.clear();
        for (const std::string& port : strsplit(server.listing(dir.path(), {}), "\n")) {
            const size_t colon = port.rfind(':');
            if (colon == std::string::npos || port.find(":output_F", colon) == std::string::npos) continue;
            if (port.find("[vellmix]") != std::string::npos) ours.push_back(port);
            else if (port.find("pw-cat") != std::string::npos) theirs.push_back(port);
        }
        return ours.size() == 2 && theirs.size() == 2;
    }, 20)) << server.listing(dir.path(), {});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string capture = dir.path() + "/breaks.wav";
    std::vector<std::string> args = {"jack_capture", "-d", std::to_string(seconds), "-c", "4", "-f", "wav", "-b", "FLOAT"};
    for (const std::string& port : ours) args.insert(args.end(), {"-p", port});
    for (const std::string& port : theirs) args.insert(args.end(), {"-p", port});
    args.push_back(capture);
    const pid_t recorder = spawnLogged(args, dir.path() + "/breaks-capture.txt", server.env());
    int status = -1;
    ASSERT_TRUE(recorder > 0 && waitFor([&] { return waitpid(recorder, &status, WNOHANG) == recorder; }, seconds + 30));
    WavData wav;
    ASSERT_TRUE(readWavFile(capture, &wav) && wav.channels == 4) << vxtest::readFile(dir.path() + "/breaks-capture.txt");
    const double minutes = double(wav.frames()) / wav.rate / 60.0;
    const std::vector<size_t> ours0 = breaksIn(wav, 0, 440.0), theirs0 = breaksIn(wav, 2, 440.0);
    const size_t oursOnly = breaksOnlyIn(ours0, theirs0, wav.rate), theirsOnly = breaksOnlyIn(theirs0, ours0, wav.rate);
    std::printf("| %.1f s recorded at %.0f Hz | vellmix through ALSA \"pipewire\": %zu breaks, %zu its own (%.1f a "
                "minute) | pw-cat: %zu breaks, %zu its own (%.1f a minute) | right channels: %zu, %zu | load %s",
                minutes * 60, double(wav.rate), ours0.size(), oursOnly, double(oursOnly) / minutes, theirs0.size(),
                theirsOnly, double(theirsOnly) / minutes, breaksIn(wav, 1, 440.0).size(), breaksIn(wav, 3, 440.0).size(),
                vxtest::readFile("/proc/loadavg").c_str());
    std::printf("| the program's ports: %s | pw-cat's: %s |\n", joined(ours).c_str(), joined(theirs).c_str());
}
