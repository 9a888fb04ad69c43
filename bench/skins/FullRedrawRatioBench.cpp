// A full redraw of the 300-object skin window at 1280 x 800
// (SkinWindowBenchFixture.h) against a plain GL program drawing the same
// window the naive way (NaiveQuads.cpp, run as a process of its own: a
// cleared background and one textured quad per object, at the object's
// place and size, each with a texture of its own, in immediate mode), in
// the same run, alternating: 7 rounds of 15 frames each, glFinish after
// each frame, offscreen on Mesa (llvmpipe here). The window is drawn as the
// program draws it (its GL settings: the heap pad, two drawing threads);
// the reference runs with the same settings, which make any program on this
// driver several times faster, and once more as a plain program would, to
// show what the settings give alone. Printed: min / median / max of wall
// time per frame, the medians of CPU time, and the main ratio window /
// reference with the same settings for wall time (goal at most 1.0) and CPU
// time, with the ratio against the plain reference beside it, and the load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindowBenchFixture.h"

extern char** environ;

namespace {

constexpr int kRounds = 7, kFrames = 15;

// Runs the naive program on the window's objects with extra environment
// entries; its wall and CPU ms per frame, or false.
bool naiveRound(const std::string& rectangles, const std::vector<std::string>& extraEnvironment, double* wall,
                double* cpu) {
    benchruns::ScratchFolder folder("naive");
    const std::string input = folder.path + "/rects.txt", output = folder.path + "/out.txt";
    std::ofstream(input) << rectangles;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("LP_NUM_THREADS=", 0) != 0 && v.rfind("MALLOC_", 0) != 0) env.push_back(v);
    }
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {VX_NAIVE_QUADS, "1280", "800", std::to_string(kFrames)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::ifstream in(output);
    return bool(in >> *wall >> *cpu);
}

void BM_FullRedrawAgainstNaiveGL(benchmark::State& state) {
    skinbench::Fixture f;
    if (!f.open()) return state.SkipWithError("no GL context");
    std::ostringstream rectangles;
    for (SkinTabGroup* group : f.window->tabGroups)
        for (SkinTab* tab : group->tabs)
            for (SkinObject* object : tab->objects) {
                const SkinRect* r = object->rect;
                rectangles << r->x1 << " " << r->y1 << " " << std::max(1, int(r->width)) << " "
                           << std::max(1, int(r->height)) << "\n";
            }
    auto ours = [&] {
        f.window->setDirty(0, false);
        f.window->draw(0);
        glFinish();
    };
    for (int i = 0; i < 3; ++i) ours(); // pictures uploaded, caches made
    std::vector<double> ownWall, ownCpu, plainWall, plainCpu, setWall, setCpu;
    const std::vector<std::string> programSettings = {"LP_NUM_THREADS=2", "MALLOC_TOP_PAD_=33554432"};
    for (auto _ : state)
        for (int round = 0; round < kRounds; ++round) {
            const double w0 = benchruns::wallSeconds(), c0 = benchruns::threadCpuSeconds();
            for (int i = 0; i < kFrames; ++i) ours();
            ownWall.push_back(1000.0 * (benchruns::wallSeconds() - w0) / kFrames);
            ownCpu.push_back(1000.0 * (benchruns::threadCpuSeconds() - c0) / kFrames);
            double wall = 0, cpu = 0;
            if (!naiveRound(rectangles.str(), {}, &wall, &cpu)) return state.SkipWithError("the naive program failed");
            plainWall.push_back(wall);
            plainCpu.push_back(cpu);
            if (!naiveRound(rectangles.str(), programSettings, &wall, &cpu))
                return state.SkipWithError("the naive program failed");
            setWall.push_back(wall);
            setCpu.push_back(cpu);
        }
    const double ow = benchruns::median(ownWall), pw = benchruns::median(plainWall), sw = benchruns::median(setWall);
    const double oc = benchruns::median(ownCpu), pc = benchruns::median(plainCpu), sc = benchruns::median(setCpu);
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", v.front(), benchruns::median(v), v.back());
        return std::string(text);
    };
    std::printf("Full redraw of the 300-object window 1280x800: %s ms wall (min / median / max), %.2f ms CPU of the "
                "drawing thread; naive GL program (300 quads, 300 textures, immediate mode) with the same GL "
                "settings: %s ms wall, %.2f ms CPU; ratio window / naive program with the same settings %.3f wall "
                "(goal <= 1.0), %.3f CPU; the naive program without them: %s ms wall, %.2f ms CPU, ratio %.3f wall "
                "(%s)\n",
                spread(ownWall).c_str(), oc, spread(setWall).c_str(), sc, ow / sw, oc / sc, spread(plainWall).c_str(),
                pc, ow / pw, benchruns::loadAverage().c_str());
    state.counters["ratio_wall"] = ow / sw;
    state.counters["ratio_cpu"] = oc / sc;
}
BENCHMARK(BM_FullRedrawAgainstNaiveGL)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
