// The program's entry point. The desktop front end (windows, skin, sound
// device) is not built yet; until it is, the program says so and exits.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("Vellmix %s\n", "0.1");
    std::printf("The engine libraries are built, but there is no program window yet:\n"
                "the desktop front end has not been written. Run ./test.sh to exercise the engine.\n");
    return 0;
}
