// The browser's search on libraries of 10,000, 100,000 and 1,000,000 songs,
// measured to the rows shown in the list: from the search text handed to the
// browser (what the search field does on Return or while typing) until the
// file list holds every hit's row, through the real application object, its
// folder cache, loading thread and list fill. Each song is an empty file on
// disk with ten frames in the database, written by the folder code
// (insertTagInDB, one transaction per folder of 1,000).
//
// Per library size, side by side:
// - the search index filled over the whole library and merged
//   (TagCache::updateSearchIndex on a copy of the database, five times: the
//   median and the fastest): seconds and CPU seconds; goal 1M <= 12 x 100k;
//   and the
//   program's own fill on its loading thread after the songs were written
//   (the time until the index holds every frame and is merged);
// - the first search of a program start and the next ones, for a one-word
//   query of 100 hits and for one of 10,000 hits: wall milliseconds to the
//   rows, and CPU milliseconds of the whole process (all threads); goals at
//   100,000 songs: <= 50 ms for 100 hits, <= 300 ms for 10,000, the first
//   search no slower than the next. A first search happens once per start,
//   and a few milliseconds vary by a millisecond from run to run: the
//   program is started several times (VX_SEARCH_STARTS, 12 by default; each
//   start begins with another word): the median first search is set
//   against the median of the next ones, and each start's first against
//   that start's next ones (the median of the differences, and in how many
//   starts the first was slower);
// - a search that every song matches (up to 100,000 songs);
// - the process's resident memory after the searches and its peak.
// The searches run in processes of their own, started after the library was
// written and indexed (this program again, told so by VX_SEARCH_ONLY): its
// first search meets memory and a database as a program start leaves them,
// not the pages the writing or an earlier size left warm. It starts once the
// application's folder loader is idle after the start (its own signal), as
// when a performer types the first search a moment after the start; the
// time until then is printed.
// The list's fill after a search is driven the way the program drives it:
// when the shown folder has finished loading while the list is still empty
// and no fill runs, the bench asks for the fill as the frame tick does (at
// once, not at the next frame).
// VX_SEARCH_SIZES (e.g. "10000,100000") limits the sizes.
// VX_SEARCH_FILL_ONLY=1: the index fill alone, the goal's figure: the
// libraries of every size are written first, then each run fills a copy of
// each size in turn (VX_SEARCH_FILLS runs, 5 by default), so that a busy
// spell of a shared machine falls on both sizes alike; min / median / max
// per size, the ratio of the medians and each run's ratio, with the load.
//
// A fill is timed as the program's loading thread runs it: on a copy
// written to disk before the clock starts (the program fills a library its
// scan wrote a while before; a fresh copy's pages would be written back in
// the middle of a long fill only), through a connection with the settings
// of the program's main database (TagCache::prepareSchema: synchronous
// NORMAL, the memory map).
#include "BenchRuns.h"

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "SkinListBox.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "modTools.h"
#include "playlists/SearchLibrary.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Four words of each kind (see SearchLibrary.h for where they sit).
// No three letters in a row of a word occur in any other text of the
// library (the search index looks a word up by its letters in threes): each
// word reads as much of the index as the others of its kind, and nothing a
// search before it read. ("Nightbird" shared "igh" with the 10,000
// "Highland" comments, and the 10,000-hit words "Lowland", "Highland",
// "Midland" and "Farland" shared "lan" and "and": the next search found the
// pages of those letters warm.)
const char* const kWords100[] = {"Dusktide", "Daybreak", "Moonrise", "Sunfall"};
const char* const kWords10000[] = {"Zephyr", "Quokka", "Vortex", "Jigsaw"};

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU milliseconds of a fixed loop (about 40 ms on a core of its own).
double fixedLoopCpuMs() {
    const double cpu0 = benchruns::threadCpuSeconds();
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < 100000000; ++i) sum = sum + i * i;
    return (benchruns::threadCpuSeconds() - cpu0) * 1000.0;
}

// One folder per 1,000 songs, each song an empty file with its rows.
void writeLibrary(const std::string& dbPath, const std::string& music, int songs) {
    benchlibrary::writeSearchLibrary(
        dbPath, music, songs,
        {{{std::begin(kWords100), std::end(kWords100)}, 100, "TPE1", ""},
         {{std::begin(kWords10000), std::end(kWords10000)}, 10000, "COMM", "A comment that says a little about the track "}});
}

// The program's own fill: the loading thread takes the written frames into
// the search index while it has nothing else to do, then merges it. Seconds
// until it holds them all and has nothing left to merge.
double backgroundFill(const std::string& dbPath) {
    TagCache cache(dbPath);
    const double t0 = nowMs();
    cache.tagCacheLoadingThread_Start();
    while (TagCache::searchIndexBacklog(cache.databases[0]) > 0 || !cache.loaderIdle())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return (nowMs() - t0) / 1000.0;
}

// kB of a /proc/self/status line ("VmRSS", "VmHWM").
long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
    return 0;
}

struct Timing {
    double wallMs = 0, cpuMs = 0;
    double loadedMs = 0;  // when the search folder had loaded (the rest is the list's fill)
    double faults = 0;    // the process's page faults meanwhile (memory taken from the system)
    int rows = 0;
};

double pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt + usage.ru_majflt);
}

// Hands the text to the browser and waits for the list's rows.
Timing searchToRows(Vellmix* app, const std::string& text, int expected) {
    SkinListBox* box = app->fileListBox[0];
    const double cpu0 = benchruns::processCpuSeconds();
    const double faults0 = pageFaults();
    const double t0 = nowMs();
    app->searchSongs(0, text);
    const double deadline = t0 + 900000;
    double loaded = 0;
    for (;;) {
        const bool idle = !app->playlistUpdateRunning && !app->fileListPending[0] && !app->fileListFilling;
        if (idle && box->getNbItems() == expected) break;
        // The frame tick's part: a loaded folder shown by an empty list gets its rows.
        TagCacheDirectory* folder = app->shownFileFolder[0];
        if (loaded == 0 && folder && folder->path == "search:" + text && folder->getProgress() >= 1.0)
            loaded = nowMs() - t0;
        if (idle && folder && folder->getProgress() >= 1.0 && box->getNbItems() == 0 && folder->getNbTags() > 0)
            app->updateFileList(0);
        if (nowMs() > deadline) {
            std::fprintf(stderr, "search %s: %d rows, expected %d\n", text.c_str(), box->getNbItems(), expected);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Timing timing;
    timing.wallMs = nowMs() - t0;
    timing.loadedMs = loaded;
    timing.cpuMs = (benchruns::processCpuSeconds() - cpu0) * 1000.0;
    timing.faults = pageFaults() - faults0;
    timing.rows = box->getNbItems();
    return timing;
}

struct SizeResult {
    int songs = 0;
    double writeSongsPerSecond = 0;
    double fillSeconds = 0, backgroundFillSeconds = 0;
    double fillCpuSeconds = 0;  // the fill's own CPU (the rest of its time waits for the disk)
    double fastestFillSeconds = 0, fastestFillCpuSeconds = 0;
    Timing first100, first10000, every;
    std::vector<double> next100, next10000, next100Cpu, next10000Cpu, next10000Loaded, next10000Faults;
    long rssKb = 0, peakKb = 0;
    double startIdleMs = 0;  // from the application object's start until its loader was idle
    long startRssKb = 0;     // resident memory then
    std::vector<double> firsts100, firsts10000;  // each start's first search
    std::vector<double> nexts100, nexts10000;    // each start's median next search
};

int searchStarts() {
    const char* text = getenv("VX_SEARCH_STARTS");
    return text && strToInt(text) > 0 ? strToInt(text) : 12;
}

// The searches of one size, in the process started for them: HOME and
// XDG_DATA_HOME lead to the written library.
SizeResult searchPhase(int songs) {
    SizeResult result;
    result.songs = songs;
    Vellmix* app = new Vellmix();
    app->fileListBox[0] = new SkinListBox(nullptr, nullptr, nullptr);  // deleted with the application
    // A performer types the first search a moment after the start: by then
    // the program's loader has done its start-up work and is idle.
    const double start = nowMs();
    while (app->tagCache && !app->tagCache->loaderIdle())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    result.startIdleMs = nowMs() - start;
    result.startRssKb = statusKb("VmRSS");
    // Each start begins with another word of a kind: a word's own cost
    // falls on the first search in one start of four, on a next one in the
    // others.
    const char* startNumber = getenv("VX_SEARCH_START");
    const size_t turn = startNumber ? size_t(strToInt(startNumber)) : 0;
    auto word = [turn](const char* const (&words)[4], size_t i) { return words[(turn + i) % 4]; };
    result.first100 = searchToRows(app, word(kWords100, 0), 100);
    for (size_t i = 1; i < std::size(kWords100); ++i) {
        const Timing next = searchToRows(app, word(kWords100, i), 100);
        result.next100.push_back(next.wallMs);
        result.next100Cpu.push_back(next.cpuMs);
    }
    result.first10000 = searchToRows(app, word(kWords10000, 0), 10000);
    for (size_t i = 1; i < std::size(kWords10000); ++i) {
        const Timing next = searchToRows(app, word(kWords10000, i), 10000);
        result.next10000.push_back(next.wallMs);
        result.next10000Cpu.push_back(next.cpuMs);
        result.next10000Loaded.push_back(next.loadedMs);
        result.next10000Faults.push_back(next.faults);
    }
    if (songs <= 100000 && !getenv("VX_SEARCH_NO_EVERY")) result.every = searchToRows(app, "house", songs);
    result.rssKb = statusKb("VmRSS");
    result.peakKb = statusKb("VmHWM");
    app->fileListBox[0]->clear();
    delete app;
    return result;
}

// The search figures as one line of numbers, from the search process to the bench.
void writeTiming(std::ostream& out, const Timing& t) {
    out << t.wallMs << ' ' << t.cpuMs << ' ' << t.loadedMs << ' ' << t.faults << ' ' << t.rows << ' ';
}
void readTiming(std::istream& in, Timing& t) { in >> t.wallMs >> t.cpuMs >> t.loadedMs >> t.faults >> t.rows; }
void writeList(std::ostream& out, const std::vector<double>& v) {
    out << v.size() << ' ';
    for (double x : v) out << x << ' ';
}
void readList(std::istream& in, std::vector<double>& v) {
    size_t n = 0;
    in >> n;
    v.resize(n);
    for (double& x : v) in >> x;
}

std::string searchFigures(const SizeResult& r) {
    std::ostringstream out;
    out.precision(17);
    writeTiming(out, r.first100);
    writeTiming(out, r.first10000);
    writeTiming(out, r.every);
    for (const auto* list : {&r.next100, &r.next10000, &r.next100Cpu, &r.next10000Cpu, &r.next10000Loaded,
                             &r.next10000Faults})
        writeList(out, *list);
    out << r.rssKb << ' ' << r.peakKb << ' ' << r.startIdleMs << ' ' << r.startRssKb << '\n';
    return out.str();
}

bool readSearchFigures(const std::string& text, SizeResult& r) {
    std::istringstream in(text);
    readTiming(in, r.first100);
    readTiming(in, r.first10000);
    readTiming(in, r.every);
    for (auto* list : {&r.next100, &r.next10000, &r.next100Cpu, &r.next10000Cpu, &r.next10000Loaded,
                       &r.next10000Faults})
        readList(in, *list);
    in >> r.rssKb >> r.peakKb >> r.startIdleMs >> r.startRssKb;
    return bool(in);
}

// One fill of a fresh copy of dbPath at `copy`: wall and CPU seconds of
// TagCache::updateSearchIndex; the copy is removed afterwards, or kept at
// keepAs when given.
std::pair<double, double> timedFill(const std::string& dbPath, const std::string& copy, const std::string& keepAs) {
    benchruns::childCpuSeconds({"cp", dbPath, copy});
    if (const int fd = open(copy.c_str(), O_RDONLY); fd >= 0) {
        fsync(fd);
        close(fd);
    }
    double wall = 0, cpu = 0;
    {
        SQLDatabase db(copy);
        db.executeQuery("PRAGMA synchronous = NORMAL;");
        db.executeQuery("PRAGMA mmap_size = 1073741824;");
        const double t0 = nowMs();
        const double cpu0 = benchruns::threadCpuSeconds();
        if (!TagCache::updateSearchIndex(&db)) std::abort();
        cpu = benchruns::threadCpuSeconds() - cpu0;
        wall = (nowMs() - t0) / 1000.0;
    }
    if (!keepAs.empty()) benchruns::childCpuSeconds({"cp", copy, keepAs});
    for (const char* ending : {"", "-wal", "-shm"}) std::remove((copy + ending).c_str());
    return {wall, cpu};
}

int fillRuns() {
    const char* text = getenv("VX_SEARCH_FILLS");
    return text && strToInt(text) > 0 ? strToInt(text) : 5;
}

SizeResult runSize(int songs) {
    SizeResult result;
    result.songs = songs;
    benchruns::ScratchFolder scratch("librarysearch");
    const std::string home = scratch.path + "/home";
    const std::string support = scratch.path + "/data/Qelm Oru";
    makeDirectory(home);
    makeDirectory(scratch.path + "/data");
    makeDirectory(support);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch.path + "/data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const std::string dbPath = support + "/tagcache.db";

    double t0 = nowMs();
    writeLibrary(dbPath, home + "/Library/", songs);
    result.writeSongsPerSecond = songs / ((nowMs() - t0) / 1000.0);

    // The fill over the whole library, on a fresh copy each time
    // (VX_SEARCH_FILLS times, 5 by default): the median and the fastest.
    // On a shared virtual machine the same work takes up to twice the CPU
    // time now and then (other guests on the same cores): a fixed loop is
    // timed before each fill to show it.
    const std::string copy = scratch.path + "/fill.db";
    std::vector<double> fills, fillCpus, loops;
    for (int run = 0; run < fillRuns(); ++run) {
        loops.push_back(fixedLoopCpuMs());
        // VX_SEARCH_KEEP_DB: the filled copy is kept there (for a look at plans).
        const char* keep = getenv("VX_SEARCH_KEEP_DB");
        const auto [wall, cpu] =
            timedFill(dbPath, copy, keep && run == 0 ? std::string(keep) + "." + std::to_string(songs) : "");
        fills.push_back(wall);
        fillCpus.push_back(cpu);
    }
    result.fillSeconds = benchruns::median(fills);
    result.fillCpuSeconds = benchruns::median(fillCpus);
    result.fastestFillSeconds = *std::min_element(fills.begin(), fills.end());
    result.fastestFillCpuSeconds = *std::min_element(fillCpus.begin(), fillCpus.end());
    std::printf("%d songs: index fills (s, CPU s in brackets, the fixed loop's CPU ms before it):", songs);
    for (size_t i = 0; i < fills.size(); ++i) std::printf(" %.2f (%.2f; %.0f)", fills[i], fillCpus[i], loops[i]);
    std::printf("\n");
    result.backgroundFillSeconds = backgroundFill(dbPath);

    // The searches in new processes of this program, one per start (the
    // search of every song in the first only).
    const std::string figures = scratch.path + "/figures.txt";
    setenv("VX_SEARCH_ONLY", std::to_string(songs).c_str(), 1);
    setenv("VX_SEARCH_FIGURES", figures.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<SizeResult> starts;
    for (int start = 0; start < searchStarts(); ++start) {
        if (start == 1) setenv("VX_SEARCH_NO_EVERY", "1", 1);
        setenv("VX_SEARCH_START", std::to_string(start).c_str(), 1);
        const bool ran = benchruns::childCpuSeconds({self, "--benchmark_filter=BM_LibrarySearch"}) >= 0;
        std::ifstream in(figures);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        starts.emplace_back();
        if (!ran || !readSearchFigures(text, starts.back())) {
            std::fprintf(stderr, "the search process for %d songs failed\n", songs);
            std::abort();
        }
    }
    unsetenv("VX_SEARCH_ONLY");
    unsetenv("VX_SEARCH_FIGURES");
    unsetenv("VX_SEARCH_NO_EVERY");
    unsetenv("VX_SEARCH_START");
    // The first searches: the median over the starts; the next: every start's.
    auto medianOf = [&](auto field) {
        std::vector<double> values;
        for (const SizeResult& r : starts) values.push_back(field(r));
        return benchruns::median(values);
    };
    auto medianTiming = [&](auto timing) {
        Timing t = timing(starts[0]);
        t.wallMs = medianOf([&](const SizeResult& r) { return timing(r).wallMs; });
        t.cpuMs = medianOf([&](const SizeResult& r) { return timing(r).cpuMs; });
        t.loadedMs = medianOf([&](const SizeResult& r) { return timing(r).loadedMs; });
        t.faults = medianOf([&](const SizeResult& r) { return timing(r).faults; });
        return t;
    };
    result.first100 = medianTiming([](const SizeResult& r) { return r.first100; });
    result.first10000 = medianTiming([](const SizeResult& r) { return r.first10000; });
    result.every = starts[0].every;
    for (const SizeResult& r : starts) {
        result.firsts100.push_back(r.first100.wallMs);
        result.firsts10000.push_back(r.first10000.wallMs);
        result.nexts100.push_back(benchruns::median(r.next100));
        result.nexts10000.push_back(benchruns::median(r.next10000));
        for (auto [to, from] : {std::pair{&result.next100, &r.next100}, {&result.next10000, &r.next10000},
                                {&result.next100Cpu, &r.next100Cpu}, {&result.next10000Cpu, &r.next10000Cpu},
                                {&result.next10000Loaded, &r.next10000Loaded},
                                {&result.next10000Faults, &r.next10000Faults}})
            to->insert(to->end(), from->begin(), from->end());
    }
    result.rssKb = starts[0].rssKb;  // after the search of every song, which only the first start runs
    result.peakKb = starts[0].peakKb;
    result.startIdleMs = medianOf([](const SizeResult& r) { return r.startIdleMs; });
    result.startRssKb = long(medianOf([](const SizeResult& r) { return double(r.startRssKb); }));
    return result;
}

std::vector<int> sizes() {
    std::vector<int> list;
    const char* text = getenv("VX_SEARCH_SIZES");
    for (const std::string& item : strsplit(text ? text : "10000,100000,1000000", ","))
        if (strToInt(item) >= 10000) list.push_back(strToInt(item) / 10000 * 10000);
    return list;
}

// VX_SEARCH_FILL_ONLY: see the top of the file.
void fillOnly(const std::vector<int>& songSizes) {
    benchruns::ScratchFolder scratch("indexfill");
    std::vector<std::string> dbs;
    for (int songs : songSizes) {
        const std::string folder = scratch.path + "/" + std::to_string(songs);
        makeDirectory(folder);
        writeLibrary(folder + "/tagcache.db", folder + "/Library/", songs);
        dbs.push_back(folder + "/tagcache.db");
        std::printf("%d songs written; %s\n", songs, benchruns::loadAverage().c_str());
        std::fflush(stdout);
    }
    std::vector<std::vector<double>> walls(songSizes.size()), cpus(songSizes.size());
    for (int run = 0; run < fillRuns(); ++run) {
        std::printf("run %d:", run + 1);
        for (size_t i = 0; i < songSizes.size(); ++i) {
            const auto [wall, cpu] = timedFill(dbs[i], scratch.path + "/fill.db", "");
            walls[i].push_back(wall);
            cpus[i].push_back(cpu);
            std::printf(" %d songs %.2f s (CPU %.2f s);", songSizes[i], wall, cpu);
        }
        std::printf(" %s\n", benchruns::loadAverage().c_str());
        std::fflush(stdout);
    }
    auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[96];
        std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", v.front(), benchruns::median(v), v.back());
        return std::string(text);
    };
    for (size_t i = 0; i < songSizes.size(); ++i)
        std::printf("index fill, %d songs: %s s (min / median / max), CPU %s s\n", songSizes[i],
                    range(walls[i]).c_str(), range(cpus[i]).c_str());
    for (size_t i = 1; i < songSizes.size(); ++i) {
        std::vector<double> ratios;
        for (size_t run = 0; run < walls[i].size(); ++run) ratios.push_back(walls[i][run] / walls[i - 1][run]);
        std::printf("index fill %d songs / %d songs: medians %.2f (CPU %.2f), each run %s%s\n", songSizes[i],
                    songSizes[i - 1], benchruns::median(walls[i]) / benchruns::median(walls[i - 1]),
                    benchruns::median(cpus[i]) / benchruns::median(cpus[i - 1]),
                    benchruns::listRuns(ratios, "%.2f").c_str(),
                    songSizes[i - 1] >= 100000 && songSizes[i] == 10 * songSizes[i - 1] ? "; goal <= 12" : "");
    }
    std::printf("%s\n", benchruns::loadAverage().c_str());
    std::fflush(stdout);
}

void BM_LibrarySearch(benchmark::State& state) {
    if (const char* only = getenv("VX_SEARCH_FILL_ONLY"); only && strToInt(only) > 0) {
        for (auto _ : state) fillOnly(sizes());
        return;
    }
    // The search process: the searches of one size, the figures to a file.
    if (const char* only = getenv("VX_SEARCH_ONLY")) {
        for (auto _ : state) {
            const std::string figures = searchFigures(searchPhase(strToInt(only)));
            std::ofstream(getenv("VX_SEARCH_FIGURES")) << figures;
        }
        return;
    }
    for (auto _ : state) {
        std::vector<SizeResult> results;
        for (int songs : sizes()) {
            results.push_back(runSize(songs));
            std::printf("%d songs done; %s\n", songs, benchruns::loadAverage().c_str());
            std::fflush(stdout);
        }
        std::printf("\nbrowser search to the rows shown in the list (wall ms, CPU ms of all threads in brackets; "
                    "first: median over %d program starts; next: median of 3 other words in each start)\n",
                    searchStarts());
        std::printf("%9s %10s %9s %9s | %17s %17s | %17s %17s | %17s | %9s %9s\n", "songs", "written/s",
                    "fill s", "in bg s",
                    "first 100 hits", "next 100 hits", "first 10,000", "next 10,000", "every song", "RSS MB",
                    "peak MB");
        for (const SizeResult& r : results) {
            char every[64] = "-";
            if (r.every.rows > 0) std::snprintf(every, sizeof every, "%8.1f (%6.0f)", r.every.wallMs, r.every.cpuMs);
            std::printf("%9d %10.0f %9.2f %9.2f | %8.1f (%6.1f) %8.1f (%6.1f) | %8.1f (%6.1f) %8.1f (%6.1f) | %17s | "
                        "%9.0f %9.0f\n",
                        r.songs, r.writeSongsPerSecond, r.fillSeconds, r.backgroundFillSeconds, r.first100.wallMs,
                        r.first100.cpuMs,
                        benchruns::median(r.next100), benchruns::median(r.next100Cpu), r.first10000.wallMs,
                        r.first10000.cpuMs, benchruns::median(r.next10000), benchruns::median(r.next10000Cpu),
                        every, r.rssKb / 1024.0, r.peakKb / 1024.0);
        }
        // Each start's first search against its own next ones (the same
        // moment of the machine), and the median of the differences.
        auto paired = [](const char* what, const std::vector<double>& firsts, const std::vector<double>& nexts) {
            std::vector<double> differences;
            std::printf("  %s, first/next (ms):", what);
            for (size_t i = 0; i < firsts.size(); ++i) {
                std::printf(" %.1f/%.1f", firsts[i], nexts[i]);
                differences.push_back(firsts[i] - nexts[i]);
            }
            std::printf("; first minus next: median %+.2f ms, first slower in %d of %zu starts\n",
                        benchruns::median(differences),
                        int(std::count_if(differences.begin(), differences.end(), [](double d) { return d > 0; })),
                        differences.size());
        };
        for (const SizeResult& r : results) {
            std::printf("%d songs, each start:\n", r.songs);
            paired("100 hits", r.firsts100, r.nexts100);
            paired("10,000 hits", r.firsts10000, r.nexts10000);
        }
        for (const SizeResult& r : results)
            std::printf("%d songs: the loader idle %.0f ms after the start (RSS %.0f MB); the first 100-hit search "
                        "%.0f page faults; 10,000 hits: the first search %.0f page faults, the search folder loaded "
                        "after %.1f ms, its rows after %.1f ms; the next: the search folder loaded after %.1f ms, the "
                        "list's rows after %.1f ms, %.0f page faults (medians)\n",
                        r.songs, r.startIdleMs, r.startRssKb / 1024.0, r.first100.faults, r.first10000.faults,
                        r.first10000.loadedMs, r.first10000.wallMs, benchruns::median(r.next10000Loaded),
                        benchruns::median(r.next10000), benchruns::median(r.next10000Faults));
        for (size_t i = 1; i < results.size(); ++i) {
            const SizeResult& big = results[i];
            const SizeResult& small = results[i - 1];
            // The goal is set from 100,000 songs up: below about 80,000 the
            // fill leaves fewer than 16 segments and merges none.
            std::printf("index fill %d songs / %d songs (size ratio %.0f%s): medians %.2f, "
                        "fastest %.2f; its CPU: medians %.2f s / %.2f s, %.2f, fastest %.2f s / %.2f s, %.2f\n",
                        big.songs, small.songs, double(big.songs) / small.songs,
                        small.songs >= 100000 ? "; goal at 10x: <= 12" : "", big.fillSeconds / small.fillSeconds,
                        big.fastestFillSeconds / small.fastestFillSeconds, big.fillCpuSeconds, small.fillCpuSeconds,
                        big.fillCpuSeconds / small.fillCpuSeconds, big.fastestFillCpuSeconds,
                        small.fastestFillCpuSeconds, big.fastestFillCpuSeconds / small.fastestFillCpuSeconds);
        }
        std::printf("goals at 100,000 songs: 100 hits <= 50 ms, 10,000 hits <= 300 ms, the first no slower than the "
                    "next; %s\n",
                    benchruns::loadAverage().c_str());
        std::fflush(stdout);
    }
}
BENCHMARK(BM_LibrarySearch)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
