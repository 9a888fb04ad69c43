#include "PipeWireServer.h"

#include "JackServer.h"
#include "TestSupport.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vxtest {

namespace {

bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

PipeWireServer::PipeWireServer(const std::string& folder) : folder_(folder) {
    runtime_ = folder + "/runtime";
    config_ = folder + "/config";
    for (const std::string& f : {runtime_, config_, config_ + "/pipewire", config_ + "/pipewire/pipewire.conf.d"})
        mkdir(f.c_str(), 0700);
    // The sink is there from the server's start, before WirePlumber, as a
    // machine's cards are (and as the headphones' sink of a test is). Made
    // after the start (by pw-cli), it came after a stream that was opened at
    // once: a headphones' stream linked to its own sink while that sink was
    // the only one, and so the default, was marked by WirePlumber to follow
    // the default, and moved to this sink once it came (the cue in the
    // master's sink after a restart).
    writeFile(config_ + "/pipewire/pipewire.conf.d/vxnull.conf",
              "context.objects = [\n"
              "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = vxnull\n"
              "      media.class = Audio/Sink object.linger = true node.group = vxcard\n"
              "      priority.driver = 2000 audio.position = [ FL FR ] } }\n"
              "]\n");
    writeFile(config_ + "/pipewire/pipewire.conf.d/vxline.conf",
              "context.objects = [\n"
              "  { factory = adapter args = { factory.name = api.alsa.pcm.source node.name = vxline\n"
              "      media.class = Audio/Source api.alsa.path = \"null\" audio.position = [ FL FR ]\n"
              "      audio.channels = 2 audio.rate = 48000 node.group = vxcard object.linger = true } }\n"
              "]\n");
    const RunResult bus = run({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    const size_t end = bus.out.find('\n');
    if (end != std::string::npos) {
        bus_ = bus.out.substr(0, end);
        busPid_ = pid_t(atoi(bus.out.c_str() + end + 1));
    }
}

PipeWireServer::~PipeWireServer() {
    stopAll();
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
}

std::vector<std::string> PipeWireServer::env() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "DBUS_SESSION_BUS_ADDRESS=" + bus_, "PIPEWIRE_LOG_SYSTEMD=false"};
}

bool PipeWireServer::start() {
    stopAll();
    if (bus_.empty()) return false;
    // A killed server leaves its sockets behind; WirePlumber started against
    // an old one meets a closed socket and ends.
    for (const char* socket : {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock"})
        unlink((runtime_ + "/" + socket).c_str());
    std::vector<std::string> serverEnv = env();
    serverEnv.push_back("XDG_CONFIG_HOME=" + config_);
    pipewire_ = spawnLogged({"pipewire"}, folder_ + "/pipewire.txt", serverEnv);
    if (!waitUntil([&] { return access((runtime_ + "/pipewire-0").c_str(), F_OK) == 0; }, 30)) return false;
    wireplumber_ = spawnLogged({"wireplumber"}, folder_ + "/wireplumber.txt", env());
    return waitUntil([&] { return devicesListed(); }, 30);
}

bool PipeWireServer::devicesListed() const {
    std::vector<std::string> lspEnv = env();
    lspEnv.push_back(std::string("LD_LIBRARY_PATH=") + kPipeWireJackLibraryPath);
    const std::string out = folder_ + "/lsp.txt";
    unlink(out.c_str());
    const pid_t p = spawnLogged(boundedTool({"jack_lsp"}, 10), out, lspEnv);
    int status = -1;
    if (p <= 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    const std::string listed = readFile(out);
    return listed.find("vxnull:playback_FL") != std::string::npos && listed.find("vxline:capture_FL") != std::string::npos;
}

void PipeWireServer::kill() {
    endProcess(pipewire_);
    endProcess(wireplumber_, SIGTERM);
}

void PipeWireServer::stopAll() {
    endProcess(wireplumber_, SIGTERM);
    endProcess(pipewire_, SIGTERM);
}

}  // namespace vxtest
