// A short-lived program run by the settings tests:
//   vellmix_settings_child quit       make the application object, print
//                                     "keyring" or "memory" and the stored
//                                     broadcast password, then quit
//   vellmix_settings_child fsize N    the same with files limited to N bytes
//                                     (every larger write fails), as a full
//                                     disk would make it
// HOME, XDG_DATA_HOME and the session bus come from the caller.
#include "Vellmix.h"
#include "NoMidiSystem.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "fsize" && argc > 2) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlim_t limit = rlim_t(std::atoll(argv[2]));
        const struct rlimit r = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 3;
    } else if (mode != "quit") {
        return 2;
    }
    setMidiSystem(&vellmixtest::gNoMidi);  // no machine MIDI in tests
    Vellmix* app = new Vellmix();
    printf("%s\n%s\n", app->credentials->usesKeyring() ? "keyring" : "memory",
           app->getSecret("SHOUTCASTPASSWORD").c_str());
    fflush(stdout);
    delete app;
    return 0;
}
