// A private icecast2 for the broadcast tests: its own configuration in a
// temporary folder, two listeners on 127.0.0.1 (plain on `port`, and a
// Shoutcast-compatible one on `shoutcastPort` whose source port is one more,
// mounted at "/vellmix"), started with an argv and stopped by its pid.
#pragma once

#include "NetTestUtil.h"

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace nettest {

class IcecastServer {
public:
    explicit IcecastServer(const std::string& sourcePassword) : password(sourcePassword) {
        port = freePort();
        do shoutcastPort = freePort(true);
        while (shoutcastPort == port || shoutcastPort + 1 == port);
        std::string escaped;
        for (char c : password)
            escaped += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
        // icecast2 refuses to run as root unless it changes to another user;
        // its log folder must then be writable by that user.
        const std::string owner =
            getuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "";
        chmod(dir.path().c_str(), 0777);
        const std::string config =
            "<icecast><location>test</location><admin>test@localhost</admin>"
            "<limits><clients>20</clients><sources>4</sources><queue-size>524288</queue-size>"
            "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
            "<source-timeout>10</source-timeout><burst-size>65535</burst-size></limits>"
            "<authentication><source-password>" + escaped + "</source-password>"
            "<admin-user>admin</admin-user><admin-password>admin-pw</admin-password></authentication>"
            "<hostname>127.0.0.1</hostname>"
            "<listen-socket><port>" + std::to_string(port) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
            "<listen-socket><port>" + std::to_string(shoutcastPort) +
            "</port><bind-address>127.0.0.1</bind-address><shoutcast-mount>/vellmix</shoutcast-mount></listen-socket>"
            // Titles arrive as UTF-8 (the server's default for MP3 is Latin-1).
            "<mount><mount-name>/vellmix</mount-name><charset>UTF-8</charset></mount>"
            "<fileserve>1</fileserve>"
            "<paths><basedir>/usr/share/icecast2</basedir><logdir>" + dir.path() + "</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
            "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>"
            "<security><chroot>0</chroot>" + owner + "</security></icecast>";
        vxtest::writeFile(dir.file("icecast.xml"), config);
    }

    // Starts the server and waits until it answers; false when it did not.
    bool start() {
        process = std::make_unique<Peer>(std::vector<std::string>{"icecast2", "-c", dir.file("icecast.xml")},
                                         dir.file("icecast.out"));
        return waitFor([&] { return !status().empty(); }, 10);
    }
    void stop() { process.reset(); }

    // The server's status-json.xsl ("" when it does not answer).
    std::string status() const {
        const vxtest::RunResult r =
            vxtest::run({"curl", "-s", "--max-time", "2", "http://127.0.0.1:" + std::to_string(port) + "/status-json.xsl"});
        return r.exitCode == 0 ? r.out : std::string();
    }
    bool hasSource(const std::string& mount = "/vellmix") const {
        return status().find("\"listenurl\":\"http://127.0.0.1:" + std::to_string(port) + mount + "\"") !=
               std::string::npos;
    }
    std::string log() const { return vxtest::readFile(dir.file("error.log")) + vxtest::readFile(dir.file("icecast.out")); }
    std::string file(const std::string& name) const { return dir.file(name); }

    int port = 0;
    int shoutcastPort = 0;   // its source port is shoutcastPort + 1

private:
    vxtest::TempDir dir;
    std::string password;
    std::unique_ptr<Peer> process;
};

} // namespace nettest
