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
// show what the settings give alone. The window also draws with its
// drawing not gathered (every blit and primitive sent as it comes),
// alternated with the rest. Printed: min / median / max of wall time per
// frame, the medians of CPU time (the drawing thread's, and the whole
// process's with the driver's drawing threads), and the main ratio window /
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
#include <ctime>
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

// Per frame, in ms: wall time, CPU time of the drawing thread, and CPU time
// of the whole process (the driver's drawing threads included).
struct Frame {
    double wall = 0, cpu = 0, processCpu = 0;
};
struct Figures {
    std::vector<double> wall, cpu, processCpu;
    void add(const Frame& f) {
        wall.push_back(f.wall);
        cpu.push_back(f.cpu);
        processCpu.push_back(f.processCpu);
    }
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the naive program on the window's objects with extra environment
// entries; its figures per frame, or false.
bool naiveRound(const std::string& rectangles, const std::vector<std::string>& extraEnvironment, Frame* frame) {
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
    return bool(in >> frame->wall >> frame->cpu >> frame->processCpu);
}

std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", v.front(), benchruns::median(v), v.back());
    return text;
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
    // kFrames full redraws of the window, the blits gathered or not.
    auto ourRound = [&](bool gathered) {
        CPicture::setGathering(gathered);
        const double w0 = benchruns::wallSeconds(), c0 = benchruns::threadCpuSeconds(), p0 = processCpuSeconds();
        for (int i = 0; i < kFrames; ++i) ours();
        Frame frame{1000.0 * (benchruns::wallSeconds() - w0) / kFrames,
                    1000.0 * (benchruns::threadCpuSeconds() - c0) / kFrames,
                    1000.0 * (processCpuSeconds() - p0) / kFrames};
        CPicture::setGathering(true);
        return frame;
    };
    for (int i = 0; i < 3; ++i) ours(); // pictures uploaded, caches made
    const long callsBefore = CPicture::blitDrawCalls;
    ours();
    const long gatheredCalls = CPicture::blitDrawCalls - callsBefore;
    CPicture::setGathering(false);
    ours();
    const long singleCalls = CPicture::blitDrawCalls - callsBefore - gatheredCalls;
    CPicture::setGathering(true);
    Figures own, single, plain, set;
    const std::vector<std::string> programSettings = {"LP_NUM_THREADS=2", "MALLOC_TOP_PAD_=33554432"};
    for (auto _ : state)
        for (int round = 0; round < kRounds; ++round) {
            own.add(ourRound(true));
            single.add(ourRound(false)); // not gathered, for comparison
            Frame frame;
            if (!naiveRound(rectangles.str(), {}, &frame)) return state.SkipWithError("the naive program failed");
            plain.add(frame);
            if (!naiveRound(rectangles.str(), programSettings, &frame))
                return state.SkipWithError("the naive program failed");
            set.add(frame);
        }
    const double ow = benchruns::median(own.wall), pw = benchruns::median(plain.wall), sw = benchruns::median(set.wall);
    const double oc = benchruns::median(own.cpu), sc = benchruns::median(set.cpu);
    const double op = benchruns::median(own.processCpu), sp = benchruns::median(set.processCpu);
    std::printf("Full redraw of the 300-object window 1280x800: %s ms wall (min / median / max), %.2f ms CPU of the "
                "drawing thread, %.2f ms CPU of the process; naive GL program (300 quads, 300 textures, immediate "
                "mode) with the same GL settings: %s ms wall, %.2f ms CPU, %.2f ms CPU of the process; ratio window / "
                "naive program with the same settings %.3f wall (goal <= 1.0), %.3f CPU, %.3f CPU of the process; the "
                "naive program without them: %s ms wall, ratio %.3f wall (%s)\n",
                spread(own.wall).c_str(), oc, op, spread(set.wall).c_str(), sc, sp, ow / sw, oc / sc, op / sp,
                spread(plain.wall).c_str(), ow / pw, benchruns::loadAverage().c_str());
    std::printf("Blits: %ld draw calls a frame gathered into batches, %ld sent one by one; the window drawn without "
                "gathering: %s ms wall, %.2f ms CPU of the process, ratio %.3f wall to the naive program with the "
                "same settings\n",
                gatheredCalls, singleCalls, spread(single.wall).c_str(), benchruns::median(single.processCpu),
                benchruns::median(single.wall) / sw);
    state.counters["ratio_wall"] = ow / sw;
    state.counters["ratio_cpu"] = oc / sc;
    state.counters["ratio_process_cpu"] = op / sp;
}
BENCHMARK(BM_FullRedrawAgainstNaiveGL)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
