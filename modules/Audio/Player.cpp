// Player: construction, opening and closing a song, the sample buffer and the
// numeric parameter interface. Playback is in PlayerProcess.cpp, keylock in
// PlayerKeylock.cpp, the loading step and the loading thread in
// TrackLoading.cpp.
//
// Threads: init(), updateBuffer() and close() run on the main thread and take
// the process lock, then the loading lock. setParameter()/getParameter() run
// on the main and controller threads without a lock (plain atomic stores).
#include "Player.h"

#include <cmath>
#include <unistd.h>

#include "AudioDecoder.h"
#include "GainAnalysis.h"
#include "Resample.h"
#include "TrackLoading.h"
#include "VolumeRamp.h"
#include "WaveForm.h"
#include "bpm_detection.h"
#include "fft.h"

// Sets up and tears down the song state of a playback engine and exposes its settings through
// numeric ids. A song starts in two calls: init() closes the previous one, resets transport state,
// reads length, rate and channels from the decoder and returns a byte count; updateBuffer() then
// adopts the caller's memory and wakes the loading thread. The resamplers, spectrum and waveform
// are built with the player and retuned for a new song, while the gain analysis is replaced.
// setParameter() and getParameter() work on that same state, and what concerns the resamplers goes
// through a dirty flag that refreshResamplerIfNeeded() consumes.
std::atomic<int> Player::objectCount{0};
std::atomic<bool> Player::sml_separateLoadingThread{true};
std::atomic<void (*)()> Player::startedHook{nullptr};
std::atomic<bool> Player::speedLoading{false};

namespace {

double flag(bool on) { return on ? 1.0 : 0.0; }

// Integer part of a parameter value that counts frames; false when it lies
// outside 0..2^31-1 (such a value is ignored rather than wrapped).
bool frameCount(double value, unsigned int* out) {
    // The negated test also rejects NaN, which fails every comparison. A fraction is cut off, so
    // 12.9 gives 12. The range check comes before the cast because converting an out-of-range
    // double to an integer is undefined.
    if (!(value >= 0.0) || value > 2147483647.0) return false;
    *out = static_cast<unsigned int>(value);
    return true;
}

} // namespace

// Builds the helper objects first, since the init("") call below already uses the decoder's
// siblings: resamplers, spectrum and waveform. As a virtual call made in a constructor, it runs
// Player::init even when a derived player is being built.
Player::Player() {
    objectCount.fetch_add(1);
    InitializeCriticalSection(&loadingLock);
    InitializeCriticalSection(&processLock);
    decoder = new AudioDecoder();
    spectrum = new fft(44100.0);
    for (auto& r : resamplers) r = new Resample();
    activeResampler = resamplers[0];
    volumeRamp = new VolumeRamp(44100.0);
    volumeRamp->setVolume(1.0);
    waveform = new WaveForm(44100.0, 0.0, this);
    if (spectrum->getBPMDetection()) spectrum->getBPMDetection()->setWaveForm(waveform);
    init("", 0, 0, 0);
    // Every live player has a slot (the table grows); the thread calls it
    // only once it is published.
    trackLoading_register(this);
    // The flag is shared by all players, so constructing one player starts or stops the common
    // thread for the others too.
    if (sml_separateLoadingThread.load())
        trackLoading_Start();
    else
        trackLoading_Stop();
    // Set last: lockProcess() publishes a player only when this is true, so the init() above could
    // take the lock without exposing a half-built object to the loading thread.
    baseBuilt = true;
}

Player::~Player() {
    // Out of the loading thread's reach first (a derived player does this in
    // its own destructor already), then closed.
    withdrawFromLoading();
    // The qualified call names this class's version outright; by now a derived part is already
    // destroyed.
    Player::close();
    // fetch_sub returns the count before the subtraction, hence the extra - 1: with two players
    // alive it returns 2, and remaining is 1.
    int remaining = objectCount.fetch_sub(1) - 1;
    if (sml_separateLoadingThread.load() && remaining > 0) trackLoading_Start();
    pthread_mutex_destroy(&loadingLock);
    pthread_mutex_destroy(&processLock);
    delete decoder;
    delete spectrum;
    for (auto& r : resamplers) delete r;
    delete volumeRamp;
    delete gainAnalysis;
    delete waveform;
}

// Divides by the size of a 16-bit frame and drops an incomplete last one: 176400 bytes hold 44100
// stereo frames or 88200 mono ones. The channel count must not be zero; init() sets 1 or 2.
unsigned int Player::bufferFrames() const {
    unsigned int frameBytes = 2u * static_cast<unsigned int>(bufferChannels.load());
    return bufferBytes.load() / frameBytes;
}

// Holds the process lock across the whole change, so playback cannot render a frame from a mix of
// old and new state. close() takes the same lock again, which works because the mutexes are
// recursive. It runs before lockLoading() because it may have to wait for a decoder read to
// finish.
double Player::init(const std::string& path, int n, int option, int exactLength) {
    lockProcess();
    close();
    lockLoading();

    // 1. Fields that every track load resets.
    playState = 0;
    fileSampleRate = 44100.0;
    position = 0.0;
    readPointer = 0.0;
    speed = 1.0;
    rate = 1.0;
    rampStart = 1.0;
    rampTarget = 1.0;
    rampLength = 0.0;
    rampCounter = 0.0;
    loaded.store(0, std::memory_order_release);
    repeat = false;
    monoBuffer = false;
    monoSource = false;
    framesPlayed = 0.0;
    framesRead = 0.0;
    loopStart = -1.0;
    loopEnd = -1.0;
    loopOn = false;
    rollLength = -1.0;
    rollStart = -1.0;
    rollEnd = -1.0;
    rollPosition = -1.0;
    timecode.resetForInit();
    fadeOutCounter = 0;
    fadeInCounter = 0;
    crossfadeCounter = 0;
    crossfadeFrom = 0.0;
    pendingJump = -1.0;
    // Scaled down rather than reset, so the figure carries over from song to song: 1.0 becomes
    // 0.8, then 0.64.
    inlineStepCount *= 0.8;
    fileOpened = false;
    pendingWaveformLength = 0;

    bool ok;
    if (path.empty()) {
        // 2. No song: an empty player of one frame.
        fileSampleRate = 44100.0;
        bufferChannels = 2;
        length = 1;
        waveform->initStripes(44100.0, 1.0);
        waveformPosition = 0;
        ok = true;
    } else {
        // 3. Open the file.
        openResult = decoder->openFile(path, exactLength > 0, option);
        if (openResult != 0) {
            fileSampleRate = 44100.0;
            length = 1;
            waveform->initStripes(44100.0, 1.0);
            waveformPosition = 0;
            ok = false;
        } else {
            double fileRate = decoder->getSamplerate();
            int decoderLength = decoder->getLength();
            int channels = decoder->getNbChannels();
            fileSampleRate = fileRate > 0.0 ? fileRate : 44100.0;
            // The length is never stored as zero here; a decoder that reports no positive length
            // gives a song of one frame.
            length = decoderLength > 0 ? static_cast<unsigned int>(decoderLength) : 1u;
            monoSource = (channels == 1);
            // monoSource describes the file and monoBuffer the memory layout. A stereo file opened
            // with forceMono has monoSource false and monoBuffer true, and needs half the bytes.
            if (channels == 1 || forceMono) {
                monoBuffer = true;
                bufferChannels = 1;
            } else {
                monoBuffer = false;
                bufferChannels = 2;
            }
            waveform->initStripes(fileSampleRate, static_cast<double>(length.load()));
            waveformPosition = 0;
            fileOpened = true;
            ok = true;
        }
    }
    // The old song's buffer is let go at once: the caller may free it as soon
    // as init returns, and the new song is decoded only into the buffer handed
    // over by the next updateBuffer (until then nothing is decoded).
    sampleBuffer = nullptr;
    bufferBytes = 0u;
    // With a capacity of zero, updateResampler() further down gives the resamplers a null buffer
    // and zero frames, so they let go of the old song's memory as well.
    capacity = 0u;

    // 4. The rate follows the new file rate.
    setSpeed(1.0, 0);
    // 5. Resampler design.
    if (n > 0) {
        // A length of 0 keeps the present filters. The products are formed before the integer
        // division: 32 gives 32, 24 and 48, and 10 gives 10, 7 and 15.
        filterLength = n;
        resamplers[0]->init(n);
        resamplers[1]->init(n * 3 / 4);
        resamplers[2]->init(n * 3 / 2);
    }
    // 6.
    updateResampler();
    // 7. Spectrum analysis restarts for the new rate.
    spectrum->setParameter(3, fileSampleRate);
    spectrum->setParameter(1, 2);
    spectrum->resetBPM();
    analysisPosition = 0;
    // 8. A new ReplayGain analysis.
    delete gainAnalysis;
    gainAnalysis = new GainAnalysis(static_cast<int>(fileSampleRate.get()));
    replayGainDone.store(false, std::memory_order_release);
    gainCached = false;
    cachedGain = 0.0;
    // Switched on again for each song, so turning it off through PLAYERPARAM_REPLAYGAIN does not
    // outlast the next init().
    replayGainFlag = true;
    // 9.
    if (ok) songReady = true;
    unlockLoading();
    unlockProcess();

    // The sign tells the caller the outcome: an open result of 5 or -5 comes back as -5, while
    // success is positive.
    if (!ok) return -std::fabs(static_cast<double>(openResult));
    // Two bytes per sample: 44100 stereo frames need 176400, and the empty player reports 4.
    // Computing in double keeps a long song from overflowing 32 bits.
    return 2.0 * static_cast<double>(length.load()) * bufferChannels.load();
}

void Player::close() { closeSong(1000, -1); }

// Raises closing, then sleeps in steps until reading clears. A negative maxWaits waits without
// limit, while 1000 and 50 give up after roughly 50 ms. The decoder is closed under both locks,
// process before loading, the order init() and updateBuffer() also use. Without an open song only
// the flags and the play state are reset, so calling it twice is harmless.
void Player::closeSong(int waitStepUs, int maxWaits) {
    closing = true;
    for (int i = 0; reading.load() && (maxWaits < 0 || i < maxWaits); ++i) usleep(waitStepUs);
    if (songReady.load()) {
        lockProcess();
        lockLoading();
        decoder->close();
        songReady = false;
        unlockLoading();
        unlockProcess();
    }
    songReady = false;
    closing = false;
    playState = 0;
}

// Call it after init(), because the channel count set there decides how many frames the bytes
// hold. bufferBytes must be stored before bufferFrames() reads it. A null buffer counts as zero
// bytes whatever size is passed. The wake-up comes after both unlocks, since a loading step only
// tries the loading lock and would find it taken.
void Player::updateBuffer(int16_t* buffer, unsigned int bytes) {
    lockProcess();
    lockLoading();
    sampleBuffer = buffer;
    bufferBytes = buffer ? bytes : 0u;
    capacity = bufferFrames();
    updateResampler();
    unlockLoading();
    unlockProcess();
    trackLoading_wakeUp();
}

// The flag is set before the call so that a nested lockProcess() sees it and does not publish a
// second time.
void Player::publishForLoading() {
    published = true;
    trackLoading_publish(this);
}

// Marks the player as published although it is leaving: the destructor's close() may still go
// through lockProcess(), which would otherwise register a dying object with the loading thread.
void Player::withdrawFromLoading() {
    published = true;  // never again
    trackLoading_withdraw(this);
}

// Limits both the song length and the decoded count to the buffer's capacity, so a resampler never
// reads past the caller's memory. With a length of 1000000, 500000 frames loaded and room for
// 400000, both become 400000.
void Player::updateResampler() {
    // The resamplers see no further than the adopted buffer holds.
    unsigned int cap = capacity.load();
    unsigned int len = std::min(length.load(), cap);
    unsigned int written = std::min(loaded.load(std::memory_order_acquire), cap);
    for (auto* r : resamplers)
        r->setFormat(sampleBuffer.load(), static_cast<int>(len), static_cast<int>(written),
                     bufferChannels.load());
    activeResampler = resamplers[0];
}

// The relaxed load keeps the usual case cheap, as this is asked for each frame. The exchange
// clears the flag before updating, so a request arriving meanwhile is kept for the next frame, and
// its acquire side pairs with the release in requestResamplerUpdate() to make the new counts
// visible.
void Player::refreshResamplerIfNeeded() {
    if (resamplerDirty.load(std::memory_order_relaxed) && resamplerDirty.exchange(false, std::memory_order_acq_rel))
        updateResampler();
}

void Player::setBPMParameter(int id, double value, double value2) {
    if (bpm_detection* d = spectrum->getBPMDetection()) d->setParameter(id, value);
}

double Player::getBPMParameter(int id, int index) {
    bpm_detection* d = spectrum->getBPMDetection();
    return d ? d->getParameter(id, index) : 0.0;
}

// Ids not listed, and values a case rejects, are ignored silently. On/off settings use two
// different tests: some need exactly 1.0, others anything above 0.5, so 0.9 turns the waveform on
// but repeat off.
void Player::setParameter(int id, double value, double value2) {
    unsigned int frames = 0;
    switch (id) {
    case PLAYERPARAM_PLAYING:
        // The cast truncates after adding 0.4, so 0.6 becomes 1, while 0.5 and -1 both become 0.
        setPlaying(static_cast<int>(value + 0.4));
        break;
    case PLAYERPARAM_POSITION:
        setNextPosition(value);
        break;
    case PLAYERPARAM_LENGTH:
        if (!frameCount(value, &frames) || frames < 1) break;
        length = frames;
        waveform->initStripes(fileSampleRate, static_cast<double>(frames));
        waveformPosition = 0;
        // Sends the current position through setPosition() again, now that the new length is
        // stored.
        setPosition(position);
        // Asks for a refresh instead of calling updateResampler(), because the resamplers belong
        // to the audio thread and this may run on another one.
        requestResamplerUpdate();
        break;
    case PLAYERPARAM_OUTPUT_SAMPLERATE:
        if (!frameCount(value, &frames) || frames < 1) break;
        outputSampleRate = static_cast<double>(frames);
        // The rate depends on speed, file rate and output rate, so it is worked out again at
        // unchanged speed: a 44100 Hz file on a 48000 Hz output advances 0.91875 source frames per
        // output frame.
        setSpeed(speed, 0);
        break;
    case PLAYERPARAM_SAMPLERATE: {
        double r = static_cast<float>(value);
        if (!(r > 0.0)) break;
        fileSampleRate = r;
        setSpeed(speed, 0);
        waveform->initStripes(r, static_cast<double>(length.load()));
        spectrum->setParameter(3, r);
        waveformPosition = 0;
        break;
    }
    case PLAYERPARAM_SPEED:
        setSpeed(value, static_cast<int>(value2));
        break;
    case PLAYERPARAM_SPECTRUM:
        spectrumFlag = (value == 1.0);
        break;
    case PLAYERPARAM_LOADED:
        if (!frameCount(value, &frames)) break;
        loaded.store(frames, std::memory_order_release);
        requestResamplerUpdate();
        break;
    case PLAYERPARAM_REPEAT:
        repeat = (value == 1.0);
        break;
    case PLAYERPARAM_STRIPE: {
        int index = static_cast<int>(value2);
        if (index >= 0 && index < static_cast<int>(waveform->getNbStripes()))
            waveform->setStripeCached(index, static_cast<float>(value));
        break;
    }
    case PLAYERPARAM_WAVEFORM:
        waveformFlag = value > 0.5;
        break;
    case PLAYERPARAM_LOOP_START:
        loopStart = value;
        // The roll window moves only when it no longer overlaps the loop. With a roll of 1000 to
        // 2000 and a length of 1000, a loop start of 3000 moves it to 3000 to 4000; a start of
        // 1500 with the loop end at 5000 leaves it alone.
        if (value > rollEnd || rollStart > loopEnd) {
            rollStart = value;
            rollEnd = value + rollLength;
        }
        break;
    case PLAYERPARAM_ROLL_LENGTH:
        // Stores the length alone; rollEnd picks it up when a loop edge moves the window or the
        // loop is switched on.
        rollLength = value;
        break;
    case PLAYERPARAM_LOOP_END:
        loopEnd = value;
        if (loopStart > rollEnd || rollStart > value) {
            rollStart = loopStart.get();
            rollEnd = loopStart + rollLength;
        }
        break;
    case PLAYERPARAM_LOOP_ON:
        // Acts on a change of state only, so repeating the same value does not overwrite the
        // remembered rollPosition. Exactly 0.5 changes nothing.
        if (value > 0.5 && !loopOn) {
            rollPosition = position.get();
            rollStart = loopStart.get();
            rollEnd = loopStart + rollLength;
            loopOn = true;
        } else if (value < 0.5 && loopOn) {
            if (rollLength > 0.0) {
                // Leaving a roll returns to rollPosition. The outgoing position has to be saved
                // before it is overwritten, because the crossfade of 128 output frames starts from
                // it.
                crossfadeFrom = position.get();
                crossfadeCounter = kCrossfadeFrames;
                position = rollPosition.get();
            }
            loopOn = false;
        }
        break;
    case PLAYERPARAM_DETAILED_PER_SECOND:
        if (value > 0.0 && value < 300.0 &&
            static_cast<int>(value) != waveform->getDetailedStripesPerSecond()) {
            waveform->setDetailedStripesPerSecond(value);
            // For a song held whole in memory the analysis goes back to frame 0 to fill the new
            // stripes. A streaming player holds just a window, so its positions are left as they
            // are.
            if (!isStreaming()) {
                analysisPosition = 0;
                waveformPosition = 0;
            }
        }
        break;
    case PLAYERPARAM_MUTE_DIRECTION:
        muteDirection = static_cast<int>(value);
        break;
    case PLAYERPARAM_REPLAYGAIN:
        replayGainFlag = (value == 1.0);
        break;
    case PLAYERPARAM_TIMECODE_STATS:
        timecode.setStatistics(value);
        break;
    case PLAYERPARAM_TIMECODE_TOLERANCE:
        timecode.setTolerance(value);
        break;
    case PLAYERPARAM_LOAD_TARGET:
        loadTarget = value;
        break;
    case PLAYERPARAM_FORCE_MONO:
        forceMono = value > 0.5;
        break;
    case PLAYERPARAM_SEPARATE_LOADING: {
        bool on = value > 0.5;
        sml_separateLoadingThread = on;
        if (on)
            trackLoading_Start();
        else
            trackLoading_Stop();
        break;
    }
    case PLAYERPARAM_SPEED_VOLUME:
        speedVolume = value > 0.5;
        break;
    case PLAYERPARAM_FIRST_BEAT:
        if (value >= 0.0 && value <= 4294967295.0)
            waveform->setFirstBeat(static_cast<unsigned int>(value));
        break;
    case PLAYERPARAM_TIMECODE_SMOOTHING:
        timecode.setSmoothingMode(static_cast<int>(value));
        break;
    case PLAYERPARAM_SPEED_LOADING:
        speedLoading = value > 0.5;
        break;
    case PLAYERPARAM_KEYLOCK:
        setKeylockRate(value);
        break;
    case PLAYERPARAM_STORED_NUMBER:
        storedNumber = value;
        break;
    case PLAYERPARAM_BANDS_OVERVIEW:
    case PLAYERPARAM_BANDS_DETAILED:
        // The id offset is the array index, 46 giving 0 and 47 giving 1, so these two ids must
        // stay adjacent and in this order.
        bandFlags[id - PLAYERPARAM_BANDS_OVERVIEW] = value > 0.5;
        break;
    case PLAYERPARAM_OVERDUB_DIRECTION:
        overdubDirection = value > 0.5;
        break;
    case PLAYERPARAM_NB_STRIPES:
        if (value > 10.0 && value < 4294967295.0 &&
            static_cast<unsigned int>(value) != waveform->getNbStripes()) {
            waveform->setNbStripes(static_cast<unsigned int>(value));
            if (!isStreaming()) {
                analysisPosition = 0;
                waveformPosition = 0;
            }
        }
        break;
    case PLAYERPARAM_USER_BEAT:
        // One number carries two values: the whole part is the frame and the fraction times 1000 a
        // second figure, so 12345.25 passes 12345 and 250. A negative number clears the user beats
        // instead.
        if (value >= 0.0) {
            if (value > 4294967295.0) break;
            unsigned int frame = static_cast<unsigned int>(value);
            waveform->addBeat(frame, 999.0f, (value - std::trunc(value)) * 1000.0, 0.0f, false, true);
        } else {
            waveform->clearUserBeats();
        }
        break;
    case PLAYERPARAM_KEYLOCK_BOUND:
        keylockBound = value;
        break;
    default:
        break;
    }
}

// Returns -2.0 while the points are not available. Only a request for the start triggers the
// calculation, once analysis is within two frames of the end: for 1000 frames, from position 998.
// A request for the end never does, so ask for a start first.
double Player::phraseSkipValue(int id, int index) {
    if (!waveform->areLimPointsReady()) {
        if (id == PLAYERPARAM_SKIP_END) return -2.0;
        if (static_cast<double>(analysisPosition.load()) < static_cast<double>(length.load()) - 2.0)
            return -2.0;
        waveform->calculateLimPoints(180000.0);
    }
    return id == PLAYERPARAM_SKIP_START ? waveform->getLimPointStart(index) : waveform->getLimPointEnd(index);
}

// Not a pure read for every id: PLAYERPARAM_LOAD_NOW runs a loading step on the calling thread,
// the ReplayGain value is cached on first use, and a skip start may compute its points. Unknown
// ids give 0.0, which looks the same as a real zero.
double Player::getParameter(int id, int index) {
    switch (id) {
    case PLAYERPARAM_PLAYING:
        // Reads as stopped as soon as a fade-out is counting, even though the last frames are
        // still sounding.
        return flag(isPlaying() && fadeOutCounter < 1);
    case PLAYERPARAM_POSITION: {
        // Copied once, because another thread may change the pending jump between the test and the
        // return.
        double jump = pendingJump;
        if (jump >= 0.0) return jump;  // -1: none; a jump to the start is one too
        int state = playState;
        if (state != 2 && state != 3 && keylockRate >= 0.099) return readPointer;
        return position;
    }
    case PLAYERPARAM_LENGTH:
        return static_cast<double>(length.load());
    case PLAYERPARAM_SAMPLERATE:
        return fileSampleRate;
    case PLAYERPARAM_SPEED:
        return speed;
    case PLAYERPARAM_SPECTRUM:
        return flag(spectrumFlag);
    case PLAYERPARAM_LOADED:
        return static_cast<double>(loaded.load(std::memory_order_acquire));
    case PLAYERPARAM_REPEAT:
        return flag(repeat);
    case PLAYERPARAM_STRIPE_POS:
        return waveform->getStripePos();
    case PLAYERPARAM_STRIPE: {
        double maximum = waveform->getStripeMax();
        // Stripes are returned relative to the largest one. The test on the maximum avoids
        // dividing by zero before there is any sound to measure.
        if (index < 0 || index >= static_cast<int>(waveform->getNbStripes()) || !(maximum > 0.0))
            return 0.0;
        return waveform->getStripe(static_cast<unsigned int>(index)) / maximum;
    }
    case PLAYERPARAM_WAVEFORM:
        return flag(waveformFlag);
    case PLAYERPARAM_STRIPE_MAX:
        return waveform->getStripeMax();
    case PLAYERPARAM_LOOP_START:
        return loopStart;
    case PLAYERPARAM_LOOP_END:
        return loopEnd;
    case PLAYERPARAM_LOOP_ON:
        return flag(loopOn);
    case PLAYERPARAM_MONO_SOURCE:
        return flag(monoSource);
    case PLAYERPARAM_DETAILED_STRIPE: {
        double maximum = waveform->getDetailedStripeMax();
        if (!(maximum > 0.0) || index < 0) return 0.0;
        return waveform->getDetailedStripe(static_cast<unsigned int>(index)) / maximum;
    }
    case PLAYERPARAM_SMOOTHED_STRIPE: {
        double maximum = waveform->getDetailedStripe2Max();
        if (index < 0 || index >= static_cast<int>(waveform->getNbDetailedStripes()) || !(maximum > 0.0))
            return 0.0;
        return waveform->getDetailedStripe2(static_cast<unsigned int>(index)) / maximum;
    }
    case PLAYERPARAM_DETAILED_PER_SECOND:
        return waveform->getDetailedStripesPerSecond();
    case PLAYERPARAM_DETAILED_MAX:
        return waveform->getDetailedStripeMax();
    case PLAYERPARAM_TIMECODE_DIFF:
        return timecode.getTimeDifference();
    case PLAYERPARAM_MUTE_DIRECTION:
        return muteDirection;
    case PLAYERPARAM_REPLAYGAIN:
        // 0.0 is also a valid gain, so use PLAYERPARAM_REPLAYGAIN_DONE to tell an unfinished
        // analysis from a result of 0 dB.
        if (!replayGainDone.load(std::memory_order_acquire)) return 0.0;
        if (!gainCached.load(std::memory_order_acquire)) {
            // A song shorter than one analysis window has no gain: it reads
            // as no gain at all (0 dB), never as the analysis' marker value.
            const float gain = gainAnalysis->GetTitleGain();
            cachedGain = gain == GainAnalysis::GAIN_NOT_ENOUGH_SAMPLES ? 0.0 : gain;
            // Stored after cachedGain with release order, so a thread that sees the flag set also
            // sees the value.
            gainCached.store(true, std::memory_order_release);
        }
        return cachedGain;
    case PLAYERPARAM_MAX_PEAK:
        return waveform->getMaxPeak();
    case PLAYERPARAM_FULLY_LOADED:
        // False right after init(), even for the empty player, since loaded is 0 and length at
        // least 1.
        return flag(loaded.load(std::memory_order_acquire) == length.load());
    case PLAYERPARAM_LOAD_NOW:
        return getSomeDataNow(0);
    case PLAYERPARAM_TIMECODE_STATS:
        return timecode.getStatistics();
    case PLAYERPARAM_TIMECODE_TOLERANCE:
        return timecode.getTolerance();
    case PLAYERPARAM_LOAD_TARGET:
        return loadTarget;
    case PLAYERPARAM_NEXT_BEAT:
        // A negative index would turn into a huge frame number in the unsigned cast, so it is
        // answered with -1.0.
        if (index < 0) return -1.0;
        return waveform->getClosestBeat(static_cast<unsigned int>(index), false);
    case PLAYERPARAM_FIRST_BEAT:
        if (index < 0) return -1.0;
        return waveform->getClosestBeat(static_cast<unsigned int>(index), true);
    case PLAYERPARAM_INTERP_LOW:
    case PLAYERPARAM_INTERP_MID:
    case PLAYERPARAM_INTERP_HIGH: {
        double maximum = waveform->getDetailedStripeMax();
        if (!(maximum > 0.0)) return 0.0;
        // The index is in thousandths, so 12500 asks for position 12.5. The band is the offset
        // from PLAYERPARAM_INTERP_LOW, 0 to 2, which requires the three ids to stay consecutive.
        return waveform->getDetailedStripeInterp(index / 1000.0, id - PLAYERPARAM_INTERP_LOW) / maximum;
    }
    case PLAYERPARAM_KEYLOCK:
        return keylockRate;
    case PLAYERPARAM_STORED_NUMBER:
        return storedNumber;
    case PLAYERPARAM_BANDS_OVERVIEW:
    case PLAYERPARAM_BANDS_DETAILED:
        return flag(bandFlags[id - PLAYERPARAM_BANDS_OVERVIEW]);
    case PLAYERPARAM_OVERDUB_DIRECTION:
        return flag(overdubDirection);
    case PLAYERPARAM_SKIP_START:
    case PLAYERPARAM_SKIP_END:
        return phraseSkipValue(id, index);
    case PLAYERPARAM_NB_STRIPES:
        return waveform->getNbStripes();
    case PLAYERPARAM_REPLAYGAIN_DONE:
        return flag(replayGainDone.load(std::memory_order_acquire));
    default:
        return 0.0;
    }
}
