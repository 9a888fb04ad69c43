// A private JACK server for tests: `jackd --no-realtime -n NAME -d dummy`,
// started with an argv (no shell) under a name of its own, so tests never
// share a server, and ended by its pid. libjack registers at most 8 servers
// on the machine: the tests that start one take a slot of ctest's `jackd`
// resource (vx_test JACKD), and entries of dead servers are freed when a
// start fails on them. Clients of this process find it
// through JACK_DEFAULT_SERVER, which `use()` sets.
#pragma once

#include "TestSupport.h"

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest {

class JackServer {
public:
    // Starts the server and waits (at most 10 s) until it takes clients.
    // `playbackPorts` above 0 gives the dummy device that many playback
    // ports ("system:playback_1" ...) instead of jackd's two.
    JackServer(const std::string& name, int rate, int period, int playbackPorts = 0);
    ~JackServer();  // stop()
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }  // for SIGSTOP and SIGCONT; -1 once it ended
    // Runs a JACK tool on the server (`tool -s NAME options...`, e.g.
    // jack_lsp or jack_connect) until it exits 0, for at most 10 s; a test
    // failure names it if it never did. On a loaded machine the server now
    // and then refuses a tool's client ("Cannot open lsp client", status
    // 0x21: the server's notification to the new client failed, the tool
    // having given up waiting, the server saying "NotifyAddClient new_client
    // fails"), most often just after it started or went on after SIGSTOP,
    // and a failed jack_lsp prints nothing, which reads as a server without
    // ports or links.
    RunResult tool(const std::string& tool, const std::vector<std::string>& options = {}) const;
    // What jack_lsp lists (see tool).
    std::string listing(const std::vector<std::string>& options = {}) const { return tool("jack_lsp", options).out; }
    // Points this process's JACK clients at the server.
    void use() const;
    // Ends the server (SIGTERM, then SIGKILL after 5 s) and waits for it.
    void stop();
    // Kills the server outright (SIGKILL), as a crash would. A killed server
    // leaves its entry in JACK's registry of at most 8 servers; the
    // destructor clears it by starting and cleanly stopping a server of the
    // same name and ports (a program waiting for the server may take that
    // one for it).
    void kill();

    // Frees the entries of JACK's registry whose server process is gone (a
    // killed server's, with a test that crashed or ran out of time before it
    // cleared it), under libjack's registry lock; returns how many. A server
    // that fails to start while they fill the registry is started again
    // after this.
    static int freeEntriesOfDeadServers();

private:
    bool start(int rate, int period, int playbackPorts);
    bool healedDatabase_ = false;  // libjack's property database, left locked or half made, was cleared once

    std::string name_;
    int playbackPorts_ = 0;
    pid_t pid_ = -1;
    bool killed_ = false;
};

// libjack keeps its property database in one folder for every server and
// client of the user (/dev/shm/jack_db-<uid>). A server's clean end deletes
// the database; the next server or client to open it makes it anew in a
// temporary file that Berkeley DB renames once made. A process killed in
// that moment leaves the temporary file behind, and from then on every
// jackd start and every JACK client waits for it for good (seen after a
// test run on this machine: each later jackd start hung in its database
// open, trying again once a second, and every test that needed a server
// failed). Deletes such a leftover: a temporary file older than 2 s that no
// process holds open. True when it deleted one. A server start calls it.
bool clearStaleJackMetadataCreation();

// A server name unique to this process and test: "vx<pid>_<tag>".
std::string jackServerName(const std::string& tag);

// `argv` run under `timeout`: killed after `seconds` (a JACK tool can hang
// for good in libjack), so that run() of it always returns.
std::vector<std::string> boundedTool(std::vector<std::string> argv, int seconds);

// Starts a program (looked up on PATH) with its standard input from
// /dev/null and its output appended to `output`, in this process's
// environment plus `extra` ("NAME=value", replacing a variable of that
// name); its pid, or -1. For servers and tools a test ends by their pid.
pid_t spawnLogged(const std::vector<std::string>& arguments, const std::string& output,
                  const std::vector<std::string>& extra = {});

// Ends a process started by the test: SIGCONT (it may be stopped), then
// `sig`, and reaps it; `pid` is -1 afterwards.
void endProcess(pid_t& pid, int sig = SIGKILL);

}  // namespace vxtest
