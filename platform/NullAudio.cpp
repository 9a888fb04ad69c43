// The null sound device (see NullAudio.h). Each open stream owns one timer
// thread; between callbacks it writes the played block to the WAV file and
// takes the next input block from the WAV data read at open, so the callback
// itself sees plain memory only.
#include "NullAudio.h"

#include "WavFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <climits>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Simulates sound hardware by calling an audio client block by block on a timer thread. The
// backend checks a request against the registered devices and returns a stream, which plays once
// it is started. Each round of the stream fills the inputs, calls the client, then records the
// output in an optional WAV file, a frame count per device and a sound watch. The hooks in
// NullAudio change devices or read those records through one registry shared under its lock.
// Separately, a global counter wakes streams whose client rests.
const char* const kHostApi = "Null";

class NullStream;

// Resting streams sleep on this word (a futex) until it changes or their
// rest is over; wake() changes it and wakes them.
std::atomic<uint32_t> wakeWord{0};
// Counts threads about to sleep or asleep, so that wake() can skip the system call when nobody
// rests.
std::atomic<int> sleepers{0};

// Sleeps until wakeWord differs from `seen` or `until` has come.
void sleepUnlessWoken(uint32_t seen, std::chrono::steady_clock::time_point until) {
    // The futex timeout is relative, so the deadline is turned into time left; 1,500,000,000 ns
    // becomes 1 s and 500,000,000 ns. A deadline already past returns without sleeping.
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
    // Announced before wakeWord is read, while wake() changes the word before it reads the count.
    // So either this thread sees the new word or wake() sees the sleeper. The kernel compares the
    // word with seen once more before it sleeps, which covers a change just after the check.
    sleepers.fetch_add(1);
    if (wakeWord.load() == seen)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeWord), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
    sleepers.fetch_sub(1);
}

// The first non-silent frame a device played since a test started watching.
struct SoundWatch {
    float threshold = 0;  // a sample above this in magnitude is sound
    bool found = false;
    std::chrono::steady_clock::time_point when;
};

// The lock guards every other member. The open list does not own its streams: a stream is entered
// when it opens and takes itself out in its destructor. Frame counts and watches are keyed by
// device, so they outlive a stream, and several streams on one device add to the same count.
struct Registry {
    std::mutex lock;
    std::condition_variable progress;  // framesDone grew
    std::vector<NullAudioDevice> devices;
    std::vector<NullStream*> open;
    std::map<AudioDeviceId, long long> framesDone;
    std::map<AudioDeviceId, SoundWatch> watches;
};

// The built-in device; VELLMIX_NULL_DEVICE_WAV names a file it writes what it
// plays to (how a test hears the whole program without a sound card).
NullAudioDevice builtInDevice() {
    NullAudioDevice device;
    if (const char* wav = std::getenv("VELLMIX_NULL_DEVICE_WAV")) device.writeWav = wav;
    return device;
}

// Never destroyed: a stream's timer thread that is still running while the
// process exits must not find the registry gone.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        made->devices.push_back(builtInDevice());
        return made;
    }();
    return *r;
}

// The id is derived from the host API and the device name alone, so a device replaced under the
// same name keeps its id.
AudioDeviceInfo infoOf(const NullAudioDevice& d) {
    AudioDeviceInfo info;
    info.id = audioDeviceIdFor(kHostApi, d.name);
    info.hostApi = kHostApi;
    info.name = d.name;
    info.inputChannels = d.inputChannels;
    info.outputChannels = d.outputChannels;
    info.defaultRate = d.rate;
    info.periodFrames = d.periodFrames;
    info.minFrames = d.minFrames;
    info.maxFrames = d.maxFrames;
    return info;
}

class NullStream : public AudioStream {
public:
    NullStream(const NullAudioDevice& device, int inputs, int outputs, int frames, AudioStreamClient* client)
        : device_(device), id_(audioDeviceIdFor(kHostApi, device.name)), inputs_(inputs), outputs_(outputs),
          frames_(frames), client_(client), rate_(device.rate) {
        // Client buffers hold one channel after another: with 512 frames, channel 1 starts at
        // sample 512. The pointers below stay valid because these vectors are not resized after
        // construction.
        inBuffers_.assign(size_t(inputs) * size_t(frames), 0.0f);
        outBuffers_.assign(size_t(outputs) * size_t(frames), 0.0f);
        interleaved_.assign(size_t(outputs) * size_t(frames), 0.0f);
        for (int c = 0; c < inputs; ++c) inPointers_.push_back(inBuffers_.data() + size_t(c) * size_t(frames));
        for (int c = 0; c < outputs; ++c) outPointers_.push_back(outBuffers_.data() + size_t(c) * size_t(frames));
    }
    ~NullStream() override {
        // The thread must be joined before the registry lock is taken: played() needs that lock on
        // each block, so joining while holding it would deadlock.
        stop();
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.open.erase(std::remove(r.open.begin(), r.open.end(), this), r.open.end());
    }

    // Opens the files before the stream is registered or started, so a failure reaches the opener
    // as an error text. A file is touched only when the stream has channels in that direction. The
    // rate is rounded for the WAV header: 44099.6 becomes 44100.
    bool prepare(std::string* error) {
        if (!device_.playWav.empty() && inputs_ > 0 && !readWavFile(device_.playWav, &input_)) {
            *error = "Could not read the input file " + device_.playWav;
            return false;
        }
        if (!device_.writeWav.empty() && outputs_ > 0 &&
            !writer_.open(device_.writeWav, outputs_, int(device_.rate + 0.5))) {
            *error = "Could not write the output file " + device_.writeWav;
            return false;
        }
        return true;
    }

    bool start() override {
        if (running_) return true;
        // Set before the thread exists, as run() returns at once when it finds this false.
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() override {
        if (!running_) return;
        {
            // Changing the flag under the lock keeps the thread from missing the notification
            // between testing its condition and going to sleep.
            std::lock_guard<std::mutex> guard(wake_);
            running_ = false;
        }
        // The thread may be waiting in either of two places: on the condition variable (stalled,
        // finished or waiting for the next block) or on the futex while resting. Both are woken
        // before the join. The file is closed only after it, since the thread writes to it.
        wakeUp_.notify_all();
        NullAudio::wake();
        thread_.join();
        writer_.close();
    }
    double rate() const override { return rate_.load(); }
    int framesPerBuffer() const override { return frames_; }
    int inputChannels() const override { return inputs_; }
    int outputChannels() const override { return outputs_; }

    AudioDeviceId id() const { return id_; }
    // Takes effect at the top of the next round, so a block already in progress is completed. The
    // schedule does not move during a stall: with 10 ms blocks, a stall of 1 s is followed by
    // about 100 blocks without waits between them.
    void setStalled(bool stalled) {
        {
            std::lock_guard<std::mutex> guard(wake_);
            stalled_ = stalled;
        }
        wakeUp_.notify_all();
    }
    // The client is told on the calling thread, while the timer thread may be in its callback. The
    // timer thread picks the new rate up when it next computes a block's length.
    void setRate(double rate) {
        rate_ = rate;
        client_->rateChanged(rate);
    }

private:
    // The time of the block's first non-zero frame: now (the block was just
    // handed over) plus its offset in the block.
    void noteSound(SoundWatch& watch) {
        // Frames form the outer loop, so the earliest frame on any channel wins. At 48000 Hz, a
        // hit at frame 240 is dated 5 ms after now. The caller holds the registry lock, which
        // protects the watch.
        for (int k = 0; k < frames_; ++k)
            for (int c = 0; c < outputs_; ++c)
                if (std::fabs(outPointers_[size_t(c)][k]) > watch.threshold) {
                    watch.found = true;
                    watch.when = std::chrono::steady_clock::now() +
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(double(k) / rate_.load()));
                    return;
                }
    }

    // Splits the interleaved file into channel buffers: in a stereo file, frame 10 of channel 1 is
    // sample 21. Channels the file lacks and frames past its end are silent. The position keeps
    // growing, so the file is not repeated.
    void fillInputs() {
        size_t fileFrames = input_.frames();
        for (int c = 0; c < inputs_; ++c) {
            float* dst = inPointers_[size_t(c)];
            for (int k = 0; k < frames_; ++k) {
                size_t f = inputPos_ + size_t(k);
                dst[k] = (c < input_.channels && f < fileFrames) ? input_.samples[f * size_t(input_.channels) + size_t(c)]
                                                                  : 0.0f;
            }
        }
        inputPos_ += size_t(frames_);
    }

    void run() {
        using clock = std::chrono::steady_clock;
        // Each deadline is reckoned from the previous one instead of from the present time, so
        // small delays in waking do not add up.
        auto due = clock::now();
        long long done = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(wake_);
                wakeUp_.wait(guard, [this] { return !running_ || !stalled_; });
                if (!running_) return;
            }
            // Tested between blocks only, so the limit is rounded up to whole blocks: 1000 frames
            // with blocks of 512 end after 1024. The thread then stays idle until stop() joins it.
            if (device_.stopAfterFrames > 0 && done >= device_.stopAfterFrames) {
                std::unique_lock<std::mutex> guard(wake_);
                wakeUp_.wait(guard, [this] { return !running_; });
                return;
            }
            fillInputs();
            std::fill(outBuffers_.begin(), outBuffers_.end(), 0.0f);
            // Must be read before the callback. A wake() that arrives during the callback or
            // before the sleep then makes the word differ, and the rest ends at once instead of
            // losing the wake.
            const uint32_t seen = wakeWord.load();
            client_->process(inPointers_.data(), inputs_, outPointers_.data(), outputs_, frames_);
            played(true);
            done += frames_;
            // A pace of 0 or less runs the blocks back to back. Otherwise pace divides the block's
            // time: 480 frames at 48000 Hz take 10 ms at pace 1 and 5 ms at pace 2.
            if (device_.pace > 0) {
                const auto block = std::chrono::duration_cast<clock::duration>(
                    std::chrono::duration<double>(double(frames_) / rate_.load() / device_.pace));
                due += block;
                if (client_->resting()) {
                    // Nothing can sound: one callback per rest, or at once on
                    // a wake. The blocks whose time passed meanwhile are
                    // silence; the block of now is the client's.
                    sleepUnlessWoken(seen, due + std::chrono::duration_cast<clock::duration>(
                                                     std::chrono::duration<double>(NullAudio::kRestSeconds)));
                    const auto now = clock::now();
                    // Example with 10 ms blocks: due is 10 ms and the rest ends at 47 ms. Three
                    // silent blocks move due to 40 ms, and the loop ends because 50 is later than
                    // 47. The wait below then returns immediately and the client gets the current
                    // block. Skipped blocks still consume input, reach the WAV file and count as
                    // frames, so file and count keep step with time.
                    while (due + block <= now &&
                           (device_.stopAfterFrames <= 0 || done < device_.stopAfterFrames)) {
                        fillInputs();
                        std::fill(outBuffers_.begin(), outBuffers_.end(), 0.0f);
                        played(false);
                        done += frames_;
                        due += block;
                    }
                }
                std::unique_lock<std::mutex> guard(wake_);
                wakeUp_.wait_until(guard, due, [this] { return !running_; });
                if (!running_) return;
            }
        }
    }

    // The block in outBuffers_ was played: to the WAV file, the frame count
    // and (when the client made it) the sound watch.
    void played(bool byClient) {
        // The file is written before the registry lock is taken, so slow disk access does not hold
        // up other streams or the hooks.
        if (writer_.isOpen()) {
            for (int k = 0; k < frames_; ++k)
                for (int c = 0; c < outputs_; ++c)
                    interleaved_[size_t(k) * size_t(outputs_) + size_t(c)] = outPointers_[size_t(c)][k];
            writer_.write(interleaved_.data(), frames_);
        }
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> guard(r.lock);
            r.framesDone[id_] += frames_;
            auto watch = r.watches.find(id_);
            if (byClient && watch != r.watches.end() && !watch->second.found) noteSound(watch->second);
        }
        registry().progress.notify_all();
    }

    // A copy made at opening, so replacing or removing the registered device does not disturb a
    // running stream.
    NullAudioDevice device_;
    AudioDeviceId id_;
    int inputs_, outputs_, frames_;
    AudioStreamClient* client_;
    std::atomic<double> rate_;
    std::vector<float> inBuffers_, outBuffers_, interleaved_;
    std::vector<float*> inPointers_, outPointers_;
    WavData input_;
    size_t inputPos_ = 0;
    FloatWavWriter writer_;
    std::thread thread_;
    std::mutex wake_;
    std::condition_variable wakeUp_;
    bool running_ = false;  // guarded by wake_ once the thread runs
    bool stalled_ = false;
};

class NullBackend : public AudioBackend {
public:
    std::vector<AudioDeviceInfo> devices() override {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        std::vector<AudioDeviceInfo> list;
        for (const NullAudioDevice& d : r.devices) list.push_back(infoOf(d));
        return list;
    }
    AudioDeviceId defaultDevice(bool input) override {
        // Takes no lock itself, since devices() locks the registry and that mutex is not
        // recursive. The first registered device with channels in the wanted direction wins; 0
        // means there is none.
        for (const AudioDeviceInfo& d : devices())
            if ((input ? d.inputChannels : d.outputChannels) > 0) return d.id;
        return 0;
    }
    // Returns a stream that is not yet running. Asking for more channels than the device has, for
    // a negative number or for none at all is refused with an error. A frame count of 0 or less
    // selects the device's period, or 512 when it has none.
    std::unique_ptr<AudioStream> open(const AudioDeviceInfo& info, int inputChannels, int outputChannels,
                                      int frames, AudioStreamClient* client, std::string* error,
                                      const std::string&) override {
        NullAudioDevice device;
        if (!NullAudio::get(info.id, &device)) {
            *error = "No such null device";
            return nullptr;
        }
        if (inputChannels > device.inputChannels || outputChannels > device.outputChannels ||
            inputChannels < 0 || outputChannels < 0 || inputChannels + outputChannels == 0) {
            *error = "The null device has not that many channels";
            return nullptr;
        }
        if (frames <= 0) frames = device.periodFrames > 0 ? device.periodFrames : 512;
        auto stream = std::make_unique<NullStream>(device, inputChannels, outputChannels, frames, client);
        if (!stream->prepare(error)) return nullptr;
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Entered only after prepare() succeeded, so the hooks do not reach a stream whose files
        // failed to open.
        r.open.push_back(stream.get());
        return stream;
    }
};

}  // namespace

namespace NullAudio {

// A device of the same name is replaced in place, which keeps its id and its position in the list,
// and so the choice of default device.
AudioDeviceId add(const NullAudioDevice& device) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (NullAudioDevice& d : r.devices)
        if (d.name == device.name) {
            d = device;
            return audioDeviceIdFor(kHostApi, device.name);
        }
    r.devices.push_back(device);
    return audioDeviceIdFor(kHostApi, device.name);
}

void remove(AudioDeviceId id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.devices.erase(std::remove_if(r.devices.begin(), r.devices.end(),
                                   [id](const NullAudioDevice& d) { return audioDeviceIdFor(kHostApi, d.name) == id; }),
                    r.devices.end());
}

// Reads the environment variable again through builtInDevice(). Open streams stay listed, because
// each one removes itself when destroyed.
void reset() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.devices.assign(1, builtInDevice());
    r.framesDone.clear();
    r.watches.clear();
}

// Hands out a copy, so the caller can use it after the lock is released. When the id is unknown,
// the result is false and the output is left untouched.
bool get(AudioDeviceId id, NullAudioDevice* device) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const NullAudioDevice& d : r.devices)
        if (audioDeviceIdFor(kHostApi, d.name) == id) {
            *device = d;
            return true;
        }
    return false;
}

void wake() {
    // The word must change before the sleepers are counted; see sleepUnlessWoken. The wake reaches
    // every resting stream, not one device's; a stream woken without need just calls its client
    // earlier.
    wakeWord.fetch_add(1);
    if (sleepers.load() > 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeWord), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

AudioDeviceId builtInId() { return audioDeviceIdFor(kHostApi, NullAudioDevice{}.name); }

namespace {
template <typename F>
void forStreams(AudioDeviceId id, F f) {
    // The list is copied so that f runs without the registry lock. f may call into the client or
    // take a stream's own lock, and a hook called from there that locks the registry would
    // otherwise deadlock.
    Registry& r = registry();
    std::vector<NullStream*> streams;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (NullStream* s : r.open)
            if (s->id() == id) streams.push_back(s);
    }
    // Streams are closed on the same (main) thread that calls the hooks, so
    // they stay alive here.
    for (NullStream* s : streams) f(s);
}
}  // namespace

void setRate(AudioDeviceId id, double rate) {
    {
        // The registered device is changed too, so streams opened later start at the new rate.
        // This block ends before forStreams, which takes the same lock.
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (NullAudioDevice& d : r.devices)
            if (audioDeviceIdFor(kHostApi, d.name) == id) d.rate = rate;
    }
    forStreams(id, [rate](NullStream* s) { s->setRate(rate); });
}

void setStalled(AudioDeviceId id, bool stalled) {
    forStreams(id, [stalled](NullStream* s) { s->setStalled(stalled); });
}

long long framesDone(AudioDeviceId id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.framesDone.find(id);
    return it == r.framesDone.end() ? 0 : it->second;
}

// Waits for a total, not for further frames: to await 1000 more, pass framesDone(id) + 1000. It
// returns true at once if the total is already reached and false on timeout. The count covers all
// the device's streams since the last reset().
bool waitFrames(AudioDeviceId id, long long frames, int timeoutMs) {
    Registry& r = registry();
    std::unique_lock<std::mutex> guard(r.lock);
    return r.progress.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [&] { return r.framesDone[id] >= frames; });
}

// Starts afresh, forgetting an earlier hit. Only samples strictly above the threshold count, and
// the first hit is kept until the next call or reset().
void watchForSound(AudioDeviceId id, float threshold) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.watches[id] = SoundWatch{};
    r.watches[id].threshold = threshold;
}

// False covers both no watch and no sound yet, and leaves the time unwritten. A null pointer may
// be passed when only the answer matters.
bool soundStarted(AudioDeviceId id, std::chrono::steady_clock::time_point* when) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.watches.find(id);
    if (it == r.watches.end() || !it->second.found) return false;
    if (when) *when = it->second.when;
    return true;
}

// The backend object holds no state of its own; devices and streams are in the registry.
AudioBackend& backend() {
    static NullBackend b;
    return b;
}

}  // namespace NullAudio
