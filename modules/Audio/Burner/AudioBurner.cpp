// CD burning on libburn: see AudioBurner.h.
#include "AudioBurner.h"

#include "AIFFTrackProducer.h"
#include "DesktopServices.h"
#include "modTools.h"
#include "PlatformIndependent.h"

#include <libburn/libburn.h>

// libburn declares itself in the namespace "burn" when compiled as C++.
using namespace burn;

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Burns one AIFF file as a single track through libburn, on a thread of its own. audioBurner_Burn
// checks the file, picks a drive, asks the user and hands a job to burnProc, which runs
// audioBurner_WriteTrack and stores the outcome. WriteTrack builds disc, session and track around
// a data source that pulls samples from the producer, then waits until the drive is idle. The busy
// flag spans the whole job, so the last result belongs to the newest burn once audioBurner_IsBusy
// gives false.
std::mutex gBurnMutex;              // libburn set-up, the burn thread and its result
bool gInitialised = false;
// Stays set after the thread has ended; the next burn joins and deletes it.
THREAD_HANDLE gBurnThread = nullptr;
std::atomic<bool> gBusy{false};
bool gLastResult = false;
std::string gLastError;

bool initialise() {
    std::lock_guard<std::mutex> g(gBurnMutex);
    // A failed start leaves the flag false, so the next call tries again.
    if (!gInitialised) {
        gInitialised = burn_initialize() == 1;
        if (gInitialised) {
            // Nothing is queued, and messages from SORRY upwards are printed with the prefix. The
            // arrays are writable because libburn takes plain char pointers.
            char quiet[] = "NEVER", shown[] = "SORRY", prefix[] = "libburn : ";
            burn_msgs_set_severities(quiet, shown, prefix);
        }
    }
    return gInitialised;
}

// A libburn data source over the producer: whole sectors until the end.
struct tSourceData {
    // Borrowed: the producer must outlive the source.
    AIFFTrackProducer* producer;
    off_t size;   // bytes announced to libburn
};

int sourceRead(burn_source* source, unsigned char* buffer, int size) {
    auto* data = static_cast<tSourceData*>(source->data);
    int filled = 0;
    // produceData may deliver less than asked, so it is called until the buffer is full or it
    // gives 0. With under 4 bytes of room no stereo frame fits, so the loop ends.
    while (filled + 4 <= size) {
        const uint32_t n = data->producer->produceData(buffer + filled, static_cast<uint32_t>(size - filled));
        if (n == 0)
            break;
        filled += static_cast<int>(n);
    }
    return filled;
}
off_t sourceGetSize(burn_source* source) { return static_cast<tSourceData*>(source->data)->size; }
int sourceSetSize(burn_source* source, off_t size) {
    static_cast<tSourceData*>(source->data)->size = size;
    return 1;
}
// Frees the record only; the producer stays with whoever called WriteTrack.
void sourceFree(burn_source* source) { delete static_cast<tSourceData*>(source->data); }

burn_source* makeSource(AIFFTrackProducer& producer) {
    // Must come from the malloc family, since libburn releases it with free; zeroing leaves the
    // unused callbacks null.
    auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));   // libburn frees it
    if (!source)
        return nullptr;
    // This one reference is the creator's own; WriteTrack drops it once the track has taken
    // another.
    source->refcount = 1;
    source->read = &sourceRead;
    source->get_size = &sourceGetSize;
    source->set_size = &sourceSetSize;
    source->free_data = &sourceFree;
    // The size comes from the producer's current info, so prepare has to run before this.
    source->data = new tSourceData{&producer, static_cast<off_t>(producer.producedBytes())};
    return source;
}

bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

struct tBurnJob {
    AIFFTrackProducer* producer;
    std::string address;
};

void* burnProc(void* arg) {
    auto* job = static_cast<tBurnJob*>(arg);
    std::string error;
    const bool ok = audioBurner_WriteTrack(*job->producer, job->address, false, &error);
    {
        std::lock_guard<std::mutex> g(gBurnMutex);
        gLastResult = ok;
        gLastError = error;
    }
    delete job->producer;
    delete job;
    // Cleared last, after the result is stored and the job deleted: whoever sees the flag down
    // finds the new result, and the thread no longer needs the mutex.
    gBusy.store(false);
    return nullptr;
}

} // namespace

// An empty list means either that no drive was found or that libburn could not start.
std::vector<tBurnDrive> audioBurner_ScanDrives() {
    std::vector<tBurnDrive> drives;
    if (!initialise())
        return drives;
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    if (burn_drive_scan(&infos, &count) > 0) {
        for (unsigned int i = 0; i < count; ++i) {
            char address[BURN_DRIVE_ADR_LEN] = {};
            if (burn_drive_get_adr(&infos[i], address) > 0)
                drives.push_back({address, std::string(infos[i].vendor) + " " + infos[i].product});
        }
    }
    if (infos)
        burn_drive_info_free(infos);
    return drives;
}

// Blocks until the disc is written or the attempt has failed. It takes gBurnMutex through
// initialise, so the caller must not hold it.
bool audioBurner_WriteTrack(AIFFTrackProducer& producer, const std::string& address, bool asData, std::string* error) {
    if (!initialise())
        return fail(error, "The CD burning library could not start");
    if (!producer.prepare())
        return fail(error, "The file is not an AIFF file that can be burned");
    burn_drive_info* infos = nullptr;
    // A writable copy, because libburn takes the address as a non-const pointer.
    std::string adr = address;
    if (burn_drive_scan_and_grab(&infos, adr.data(), 1) != 1) {
        producer.cleanup();
        return fail(error, "The drive " + address + " cannot be opened");
    }
    burn_drive* drive = infos[0].drive;
    bool ok = true;
    std::string text;
    burn_disc* disc = nullptr;
    burn_session* session = nullptr;
    burn_track* track = nullptr;
    if (burn_disc_get_status(drive) != BURN_DISC_BLANK) {
        ok = false;
        text = "The drive holds no blank disc";
    } else {
        disc = burn_disc_create();
        session = burn_session_create();
        track = burn_track_create();
        burn_disc_add_session(disc, session, BURN_POS_END);
        // No offset and no tail; the 1 has libburn fill up the last sector with zeros. 1,000
        // stereo frames are 4,000 bytes, so two sectors of 2,352 bytes end with 704 zero bytes.
        burn_track_define_data(track, 0, 0, 1, asData ? BURN_MODE1 : BURN_AUDIO);
        if (!asData)
            burn_track_set_byte_swap(track, AIFFTrackProducer::kOutputBigEndian ? 1 : 0);
        burn_source* source = makeSource(producer);
        ok = source && burn_track_set_source(track, source) == BURN_SOURCE_OK;
        if (source)
            burn_source_free(source);   // the track holds its own reference
        ok = ok && burn_session_add_track(session, track, BURN_POS_END) == 1;
        if (!ok)
            text = "The track could not be set up";
    }
    if (ok) {
        burn_write_opts* opts = burn_write_opts_new(drive);
        burn_write_opts_set_perform_opc(opts, 0);
        burn_write_opts_set_underrun_proof(opts, 1);
        char reasons[BURN_REASONS_LEN] = {};
        if (burn_write_opts_auto_write_type(opts, disc, reasons, 0) == BURN_WRITE_NONE) {
            ok = false;
            text = std::string("The drive cannot write this track: ") + reasons;
        } else {
            burn_disc_write(opts, disc);
            // burn_disc_write returns at once and libburn writes on its own thread, so the drive
            // is polled: first past start-up, then until it is idle.
            while (burn_drive_get_status(drive, nullptr) == BURN_DRIVE_SPAWNING)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            while (burn_drive_get_status(drive, nullptr) != BURN_DRIVE_IDLE)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The drive also becomes idle after a failed write, so success has to be asked for
            // separately.
            ok = burn_drive_wrote_well(drive) == 1;
            if (!ok)
                text = "Writing the disc failed";
        }
        burn_write_opts_free(opts);
    }
    // Disc, session and track hold references to each other's parts; these calls give up only the
    // ones taken here. All three are null when the disc was not blank.
    if (track)
        burn_track_free(track);
    if (session)
        burn_session_free(session);
    if (disc)
        burn_disc_free(disc);
    // The 0 leaves the disc in the drive. The release comes before the drive list is freed, as the
    // drive pointer was taken from that list.
    burn_drive_release(drive, 0);
    burn_drive_info_free(infos);
    producer.cleanup();
    return ok || fail(error, text);
}

// 0 means only that the burn has started; its outcome comes from audioBurner_LastResult. -1 covers
// a null path, a running burn, an unusable file, no drive, a declined question and a thread that
// did not start.
int audioBurner_Burn(const char* path, const std::string& driveAddress) {
    if (!path || gBusy.load())
        return -1;
    auto* producer = new AIFFTrackProducer(path);
    std::string address = driveAddress, name = driveAddress;
    if (address.empty()) {
        // The scan locks gBurnMutex inside initialise, so it has to happen before this function
        // takes the lock itself.
        const std::vector<tBurnDrive> drives = audioBurner_ScanDrives();
        if (!drives.empty()) {
            address = drives[0].address;
            name = drives[0].name;
        }
    }
    // A length of 0 also refuses files that parse but hold less than one CD frame, that is, fewer
    // than 588 sample frames.
    if (!producer->isValid() || producer->length() == 0 || address.empty()) {
        if (address.empty())
            messageBox(false, "Burn CD", "No CD writer was found.");
        else
            messageBox(false, "Burn CD", "The file cannot be burned to an audio CD:\n" + producer->getMessage());
        delete producer;
        return -1;
    }
    // 75 CD frames make a second: 16,575 frames are 221 seconds, shown as 3:41.
    const unsigned seconds = producer->length() / 75;
    const std::string question = "Burn \"" + getFileName(path) + "\" (" + std::to_string(seconds / 60) + ":" +
                                 (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60) +
                                 ") as one audio track to the blank disc in " + name + "?";
    if (!messageBox(true, "Burn CD", question)) {
        delete producer;
        return -1;
    }
    std::lock_guard<std::mutex> g(gBurnMutex);
    if (gBurnThread) {
        // Joining with the mutex held cannot deadlock, because the old thread took it for the last
        // time before clearing the busy flag.
        pthread_join(*gBurnThread, nullptr);   // the last burn has ended (not busy)
        delete gBurnThread;
        gBurnThread = nullptr;
    }
    // Set before the thread exists; set afterwards, it could overwrite the clearing by a job that
    // ended quickly and stay up for good.
    gBusy.store(true);
    auto* job = new tBurnJob{producer, address};
    gBurnThread = createThread(&burnProc, job, 0, "CDBurn");
    if (!gBurnThread) {
        // burnProc owns job and producer once it runs; without a thread they are deleted here.
        delete job;
        delete producer;
        gBusy.store(false);
        return -1;
    }
    return 0;
}

bool audioBurner_IsBusy() { return gBusy.load(); }

// Before the first burn this gives false with an empty text; during a burn it still gives the
// previous result.
bool audioBurner_LastResult(std::string* error) {
    std::lock_guard<std::mutex> g(gBurnMutex);
    if (error)
        *error = gLastError;
    return gLastResult;
}
