// A private PipeWire for tests: its own runtime folder and session bus,
// WirePlumber, a null sink "vxnull" with two channels that drives the graph,
// and a capture source "vxline" (an ALSA capture node on ALSA's "null"
// device, as a card's line input is; it records silence) in the sink's
// group. Started, killed (as a crash would end it) and started again by its
// pids. A JACK client reaches it through PipeWire's JACK library
// (kPipeWireJackLibraryPath first on the library path, as pw-jack does) with
// env() set.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest {

constexpr const char* kPipeWireJackLibraryPath = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack";

class PipeWireServer {
public:
    // Its files under `folder` (which must exist).
    explicit PipeWireServer(const std::string& folder);
    ~PipeWireServer();  // ends the server and the bus
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    // Starts the server, WirePlumber and the sink, and waits (30 s at most:
    // a loaded machine takes long) until the sink and the source are there.
    bool start();
    // Ends the server at once (SIGKILL), WirePlumber with it.
    void kill();
    // XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and PIPEWIRE_LOG_SYSTEMD as
    // "NAME=value", for the clients.
    std::vector<std::string> env() const;
    // True when the ports of the sink and of the source are listed.
    bool devicesListed() const;

private:
    void stopAll();
    std::string folder_, runtime_, config_, bus_;
    pid_t busPid_ = -1, pipewire_ = -1, wireplumber_ = -1;
};

}  // namespace vxtest
