// The work of the background worker's tasks, on the worker thread: song
// analysis (length, tempo, replay gain and the stored overview waveform),
// folder and playlist expansion into analysis tasks, song conversion through
// a decoder and a Recorder, tag-database builds and the CD burn report.
// Every result goes into the task (failed flag, error text, progress); the
// worker marks the task done afterwards.
//
// Units: frames of the song at its own rate; progress 0..1; TLEN in ms.
#include "VellmixBackgroundWorker.h"

#include "AudioDecoder.h"
#include "FModAnalyser.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Recorder.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "WaveForm.h"
#include "modTools.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kAnalysisPollMs = 20;
constexpr int kTempoFromAnyTag = 99;     // beats that replace a stored tempo
constexpr int kTempoForEmptyTag = 16;    // beats that fill a missing tempo
constexpr int kConvertBlockBytes = 4096; // 1,024 stereo frames of 16 bits
constexpr int kMaxFolderDepth = 64;      // folder expansion stops descending here

// A stripe value 0..1 as its stored byte 1..255.
char stripeByte(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return char(int(v * 254.0 + 1.0));
}

bool isPlaylistPath(const std::string& path) {
    return isRightCI(path, ".m3u") || isRightCI(path, ".spl");
}

// Destination types whose files carry no tag we can write: the copied tag
// is then left out without failing the conversion.
bool destinationTakesNoTag(const std::string& path) {
    return isRightCI(path, ".aif") || isRightCI(path, ".aiff");
}

// Decoders whose length is exact, so that fewer frames mean a damaged file;
// the others estimate it and may miss by a little.
bool exactLengthFormat(int format) {
    return format == AudioDecoder::FORMAT_WAV || format == AudioDecoder::FORMAT_AIFF ||
           format == AudioDecoder::FORMAT_FLAC;
}

// A file name beside the destination with the same extension, for the
// conversion to write into until it has succeeded.
std::string conversionWorkPath(const std::string& destination) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = getFilePath(destination);
    const std::string name = getFileName(destination);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return folder + ".~" + stem + "-converting-" + intToStr(int(getpid())) + "-" + intToStr(int(++counter)) +
           extension;
}

// Folder expansion: sub-folders first (depth first), then one analysis per
// song, then the folder's tag-database task. `visited` holds the real paths
// of the folders expanded so far, so that linked folders cannot loop.
void expandFolder(VellmixBackgroundWorker* worker, tBackgroundTask* task, const std::string& folder,
                  std::set<std::string>& visited, int depth) {
    if (!worker->tagCache || depth > kMaxFolderDepth)
        return;
    if (!isPlaylistPath(folder)) {
        char* real = realpath(folder.c_str(), nullptr);
        const std::string key = real ? std::string(real) : folder;
        free(real);
        if (!visited.insert(key).second)
            return;
    }
    TagCacheDirectory* dir = worker->tagCache->getFolder(folder, false, true, true, 0);
    if (!dir)
        return;
    std::vector<std::string> subfolders, songs;
    std::string dirPath;
    {
        TagCacheDirectory::EntryLock entries(dir->entryLock());
        dirPath = dir->path;
        for (unsigned i = 0; i < dir->getNbFolders(); ++i)
            subfolders.push_back(dir->getFolder(i));
        for (unsigned i = 0; i < dir->getNbTags(); ++i)
            if (CID3v2Tag* tag = dir->getTag(i))
                songs.push_back(tag->path);
    }
    const double total = double(subfolders.size() + songs.size());
    for (size_t i = 0; i < subfolders.size(); ++i) {
        expandFolder(worker, task, dirPath + subfolders[i] + "/", visited, depth + 1);
        task->progress = double(i) / total;
    }
    const std::string destination = task->getDestination();
    for (size_t i = 0; i < songs.size(); ++i) {
        task->progress = double(i + subfolders.size()) / total;
        worker->addTask(TASK_ANALYZESONG, songs[i], destination, task->settings);
    }
    worker->addTask(TASK_BUILDTAGCACHE, folder, destination, std::string());
}

} // namespace

// ---------------------------------------------------------------------------
// Analysis
// ---------------------------------------------------------------------------

void VellmixBackgroundWorker::executeAnalyzeSong(tBackgroundTask* task) {
    const std::string& source = task->source;
    task->setStatusText("Analyzing " + source);
    task->failed = false;
    if ((!source.empty() && source.back() == '/') || isPlaylistPath(source)) {
        if (!tagCache) {
            task->fail("Tag Cache not set");
            return;
        }
        executeAnalyzeSong(task, source);
        return;
    }
    if (!FileExist(source))
        task->fail("File " + source + " could not be found!");
    if (tagCache && tagCache->logEnabled)
        tagCache->log("Analyzing " + source + "\n");

    CID3v2Tag* tag = new CID3v2Tag();
    tag->readFromFile(source);
    bool changed = false;
    int waveformStripes = 0;  // stored after the tag is written
    double waveformMax = 0;
    std::string overview, low, mid, high;
    FModAnalyser* analyser = new FModAnalyser();
    const int r = analyser->init(source);
    if (r != 0) {
        task->fail("Failed to open file " + source + " (Error: " + intToStr(r) + ")");
    } else {
        std::string lower;
        analyser->setParameter(12, strToInt(getXMLElementCIFast(task->settings, lower, "nbstripes", "0")));
        double bestBeats = -1.0, tempo = 0.0;
        bool complete = false;
        for (;;) {
            // The analyser's thread has ended once it saw the end of the
            // file (or stopped short): one more look then gives its last word.
            const bool ended = !analyser->isRunning();
            const double length = analyser->getParameter(5);
            const double frames = analyser->getParameter(6);
            const double progress = length > 0 ? frames / length : 1.0;
            task->progress = std::min(progress, 1.0);
            const double beats = analyser->getParameter(2);
            if (beats >= bestBeats) {
                bestBeats = beats;
                tempo = analyser->getParameter(1);
            }
            if (progress >= 1.0) {
                complete = true;
                break;
            }
            if (ended || abortRequested())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnalysisPollMs));
        }
        if (!complete) {
            task->fail("Failed to analyze file " + source);
        } else {
            if (!tag->getFrame("TLEN")) {
                const double rate = analyser->getParameter(7);
                if (rate > 0) {
                    const double ms = analyser->getParameter(5) * 1000.0 / rate;
                    tag->setFrame("TLEN", intToStr(int(std::min(ms, double(INT_MAX)))));
                    changed = true;
                }
            }
            if (bestBeats >= kTempoFromAnyTag || (bestBeats >= kTempoForEmptyTag && !tag->getFrame("TBPM"))) {
                tag->setBPM(tempo);
                changed = true;
            }
            const double gain = analyser->getParameter(3);
            if (!tag->getFrame("RGAD") && gain != 0.0) {
                tag->setReplayGainTag(float(analyser->getParameter(4) / 32767.0), float(gain), 0.0f);
                changed = true;
            }
            if (tagCache) {
                waveformStripes = int(analyser->getParameter(12));
                const int n = std::max(waveformStripes, 0);
                overview.assign(size_t(n), '\1');
                low = mid = high = overview;
                WaveForm* waveForm = analyser->getWaveForm();
                for (int i = 0; i < n; ++i) {
                    float l = 0, m = 0, h = 0;
                    if (waveForm)
                        waveForm->getCoarseFrequencyStripe(unsigned(i), &l, &m, &h);
                    overview[i] = stripeByte(analyser->getParameter(9, i));
                    low[i] = stripeByte(l);
                    mid[i] = stripeByte(m);
                    high[i] = stripeByte(h);
                }
                waveformMax = analyser->getParameter(11);
            }
        }
    }
    analyser->close();
    delete analyser;

    if (changed && !task->failed) {
        if (!tag->writeToFile(source, overwriteReadOnlyFiles.load())) {
            task->fail("Failed to write tag for " + source);
            if (tagCache)
                tagCache->storeTag(tag);  // written later, when the file can be
        }
    }
    delete tag;
    if (tagCache && waveformStripes > 0) {
        // The waveform is kept by the song's row: a song whose folder the
        // database has not listed yet (a fresh conversion, a song added by
        // path) gets its row first, else the waveform would be dropped.
        tagCache->getTagByFilename(source);
        tagCache->setWaveForm(source, waveformStripes, overview, waveformMax, low, mid, high, 1);
    }
}

void VellmixBackgroundWorker::executeAnalyzeSong(tBackgroundTask* task, const std::string& folder) {
    std::set<std::string> visited;
    expandFolder(this, task, folder, visited, 0);
}

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------

// The song is written under a working name beside the destination and
// renamed over it only when the decoding, the encoding and the tag copy all
// worked; on any failure the working file goes and an existing destination
// stays as it was.
void VellmixBackgroundWorker::executeConvertSong(tBackgroundTask* task) {
    const std::string& source = task->source;
    const std::string destination = task->getDestination();
    task->setStatusText("Converting song " + getFileName(source) + " to " + getFileName(destination));

    AudioDecoder* decoder = new AudioDecoder();
    const int r = decoder->openFile(source, true, 0);
    if (r != 0) {
        task->fail("Unable to open file " + source + " Error code: " + intToStr(r));
        delete decoder;
        return;
    }
    const std::string work = conversionWorkPath(destination);
    Recorder* recorder = new Recorder(work, int(decoder->getSamplerate()), -1.0f, 2);
    if (recorder->isFailed()) {
        task->fail("Unable to open destination file " + destination);
        delete recorder;
        delete decoder;
        deleteFile(work);
        return;
    }

    const int channels = std::max(decoder->getNbChannels(), 1);
    const double length = decoder->getLength();
    int16_t block[kConvertBlockBytes / 2];
    double frames = 0;
    bool aborted = false;
    for (;;) {
        const int bytes = decoder->readData(block, sizeof block);
        if (bytes <= 0)
            break;
        const int n = bytes / (2 * channels);
        if (channels == 2)
            recorder->processFrames(block, n);
        else
            for (int i = 0; i < n; ++i) {
                const int16_t* frame = block + size_t(i) * channels;
                recorder->process(frame[0], channels > 1 ? frame[1] : frame[0]);
            }
        frames += n;
        if (length > 0)
            task->progress = std::min(frames / length, 1.0);
        if (abortRequested()) {
            aborted = true;
            break;
        }
    }
    // A decoder that stops before the length it announced met a damaged or
    // cut-off file; estimated lengths may miss by a little.
    const double tolerance = exactLengthFormat(decoder->getFormat()) ? 0.0 : decoder->getSamplerate() / 10.0;
    const bool decoded = !aborted && !(length > 0 && frames < length - tolerance);
    // finish() drains the rings into the file and closes it.
    const bool encoded = recorder->finish() && !recorder->hasWriteError();
    delete recorder;
    delete decoder;

    bool ok = decoded && encoded;
    if (!decoded)
        task->fail("Unable to decode file " + source);
    else if (!encoded)
        task->fail("Error writing output file " + destination);
    if (ok) {
        CID3v2Tag tag;
        tag.readFromFile(source);
        if (!destinationTakesNoTag(destination) && !tag.writeToFile(work)) {
            task->fail("Failed to write tag for " + destination);
            ok = false;
        }
    }
    if (ok && !renameFile(work, destination)) {
        task->fail("Unable to open destination file " + destination);
        ok = false;
    }
    if (!ok) {
        deleteFile(work);
        return;
    }
    task->failed = false;
}

// ---------------------------------------------------------------------------
// Tag database, CD report, store
// ---------------------------------------------------------------------------

void VellmixBackgroundWorker::executeBuildTagCache(tBackgroundTask* task) {
    if (tagCache)
        tagCache->getFolder(task->source, false, false, true, 0);
    task->failed = false;
}

void VellmixBackgroundWorker::executeBurnCD(tBackgroundTask* task) {
    task->setStatusText("Burning cd from " + getFileName(task->source));
}
