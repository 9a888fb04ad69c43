// The song lists' fills: a file list of 20,000 songs with 10 loaded columns
// filled on the "playlistUpdate" thread (from the request to the thread's
// end, the folder already loaded and sorted by the slot's column), and a
// playlist list of 5,000 entries filled on the calling thread. Goals: the
// whole file-list fill under 100 ms, the playlist fill under 25 ms.
// Wall-clock milliseconds, median and worst of three runs.
#include "BenchRuns.h"

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SkinListBox.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "modTools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times the filling of a file list and of a playlist list from song folders that exist only in
// memory, so no disk reading of songs enters the figures. MemorySource builds both folders with
// made-up tags and stands in as the application's folder source. Each round requests the file
// list, waits for its thread to end, and then fills the playlist, so the two fills do not overlap.
// The source is built on the application's tag cache, which fixes the order of creation and of
// deletion.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Two loaded folders in memory: a song folder and a playlist.
class MemorySource : public BrowserFolderSource {
public:
    // Needs a cache that outlives this object, since both folders are created on it. The source
    // owns the two folders and deletes them itself.
    MemorySource(TagCache* cache, int songs, int entries) {
        files = make(cache, "recurse:/bench/songs/", songs);
        playlist = make(cache, "/bench/set.m3u", entries);
    }
    ~MemorySource() override {
        delete playlist;
        delete files;
    }
    // Picks by the end of the path alone: "/bench/set.m3u" gives the playlist,
    // "recurse:/bench/songs/" the songs. The other arguments have no effect. The caller gets a
    // borrowed pointer to the same folder on every call.
    TagCacheDirectory* getFolder(const std::string& path, bool, bool, bool, int) override {
        return isRightCI(path, ".m3u") ? playlist : files;
    }
    TagCacheDirectory* files;
    TagCacheDirectory* playlist;

private:
    // Builds n tags whose values follow from the index, so that every run sees the same data. Song
    // 300, for example, gets Artist 0, Album 300 and a lastPlayed of 1699999700, while song 301
    // gets Artist 1, Album 301 and a lastPlayed of 0.
    static TagCacheDirectory* make(TagCache* cache, const std::string& path, int n) {
        auto* folder = new TagCacheDirectory(path, cache->getDBForFolder(path), cache, true, false, true);
        for (int i = 0; i < n; ++i) {
            CID3v2Tag* tag = new CID3v2Tag();
            tag->path = "/bench/songs/Artist " + std::to_string(i % 300) + " - Song " + std::to_string(i) + ".mp3";
            tag->setFrame("TIT2", "Song " + std::to_string(i));
            // With 300 artists, 20,000 songs leave 66 or 67 to each name, so a sort by TPE1 meets
            // many equal keys.
            tag->setFrame("TPE1", "Artist " + std::to_string(i % 300));
            tag->setFrame("TALB", "Album " + std::to_string(i % 1000));
            tag->setFrame("TCON", "House");
            tag->setFrame("TLEN", std::to_string(180000 + i));
            tag->setFrame("TBPM", "124.5");
            tag->setRating(i % 256);
            // Every third song has a play time and the rest have 0, so the column mixes filled and
            // unplayed rows.
            tag->lastPlayed = i % 3 ? 0 : 1700000000 - i;
            folder->addTag(tag, false);
        }
        // Marked complete only after the last tag is in, so the folder is presented as fully
        // loaded and not as one still being read.
        folder->progress = 1.0;
        folder->loaded = true;
        return folder;
    }
};

tPlaylistColumn column(const char* id) {
    tPlaylistColumn c;
    // The id serves as the title too, as the benchmark needs no readable heading.
    c.name = c.id = id;
    c.load = true;
    return c;
}

void BM_SongListFills(benchmark::State& state) {
    for (auto _ : state) {
        char pattern[] = "/tmp/vellmix-songlists-bench-XXXXXX";
        const std::string folder = mkdtemp(pattern);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        makeDirectory(folder + "/data");
        Vellmix* app = new Vellmix();
        // The constructor's columns are dropped, so that exactly the ten below are filled.
        app->playlistColumns.clear();
        for (const char* id : {"FileName", "TIT2", "TPE1", "TALB", "TLEN", "TBPM", "TCON", "TimePlayed", "POPM",
                               "Extension"})
            app->playlistColumns.push_back(column(id));
        MemorySource* source = new MemorySource(app->tagCache, 20000, 5000);
        app->browserFolders = source;
        app->fileListBox[0] = new SkinListBox(nullptr, nullptr, nullptr);     // deleted with the application
        app->playlistListBox[0] = new SkinListBox(nullptr, nullptr, nullptr);
        // Taken from the source's own folders, so the paths the application asks for match what
        // getFolder serves.
        app->CURRENTFOLDER[0] = source->files->path;
        app->CURRENTPLAYLIST[0] = source->playlist->path;
        app->LBSORTORDER[0] = "TPE1";
        std::vector<double> fileFill, playlistFill;
        int rows = 0, entries = 0;
        for (int r = 0; r < benchruns::kRuns + 1; ++r) { // the first run sorts the folder: left out
            const double t0 = nowMs();
            app->updateFileList(0);
            while (app->playlistUpdateRunning) std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Ends the file fill and starts the playlist fill. The wait above polls about every
            // 200 microseconds, so the file figure can include a short delay after the thread's
            // end.
            const double t1 = nowMs();
            app->updatePlaylist(0);
            const double t2 = nowMs();
            // The playlist fill of the first round is left out as well, so both figures come from
            // warmed lists.
            if (r == 0) continue;
            fileFill.push_back(t1 - t0);
            playlistFill.push_back(t2 - t1);
            rows = app->fileListBox[0]->getNbItems();
            entries = app->playlistListBox[0]->getNbItems();
        }
        // The order matters: the lists drop their rows first, then the application loses its
        // pointer to the source, and the source goes while the tag cache its folders were built on
        // still exists. The application and its list boxes go last.
        app->fileListBox[0]->clear();
        app->playlistListBox[0]->clear();
        app->browserFolders = nullptr;
        delete source;
        delete app;
        benchruns::childCpuSeconds({"rm", "-rf", folder});
        const double fill = benchruns::median(fileFill);
        // The rate comes from the median: 20,000 rows in 50 ms would print 400,000 rows per
        // second.
        std::printf("updateFileList, %d songs, 10 columns: %.1f ms per fill (median; worst %.1f; runs %s; goal < 100 "
                    "ms), %.0f rows per second\n",
                    rows, fill, benchruns::worst(fileFill), benchruns::listRuns(fileFill, "%.1f").c_str(),
                    rows / (fill / 1000.0));
        std::printf("updatePlaylist, %d entries, 10 columns: %.1f ms per fill (median; worst %.1f; runs %s; goal < "
                    "25 ms); %s\n",
                    entries, benchruns::median(playlistFill), benchruns::worst(playlistFill),
                    benchruns::listRuns(playlistFill, "%.1f").c_str(), benchruns::loadAverage().c_str());
        state.counters["file_fill_ms"] = fill;
        state.counters["playlist_fill_ms"] = benchruns::median(playlistFill);
    }
}
BENCHMARK(BM_SongListFills)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
