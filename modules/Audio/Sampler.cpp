// Sampler slots: loading, in-memory samples, loops taken from a deck, WAV
// export, routing through four volume ramps, beat-snapped jumps, the mixing
// passes and the sample-set slot files.
#include "Sampler.h"

#include "AudioDecoder.h"
#include "FModPlayer.h"
#include "Player.h"
#include "SampleSetFile.h"
#include "ThreeBandEQ.h"
#include "VolumeRamp.h"
#include "modTools.h"

#include <algorithm>
#include <cmath>

namespace {

// Snapped jumps: a tempo counts when its confidence is above this.
constexpr double kSnapConfidence = 12.0;
constexpr double kShortSampleMs = 60000.0;   // up to this: half-beat units, else two beats
constexpr double kFastBpm = 150.0;           // from this tempo the unit doubles
constexpr double kLongJumpMs = 30000.0;      // longer jumps double the unit again

// Equaliser parameters a sample set stores (low gain, high gain, second mid frequency).
constexpr int kEqLow = 0, kEqMid = 3, kEqHigh = 6;

bool validChannel(int c) { return c >= 0 && c < Sampler::kRamps; }

// Makes a slot's player of one kind on first use, at the output rate.
template <typename P>
void makePlayer(P*& player, double outputRate) {
    if (player)
        return;
    player = new P();
    player->setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, outputRate);
}

} // namespace

struct Sampler::tSlot {
    std::atomic<Player*> current{nullptr};
    FModPlayer* filePlayer = nullptr;
    Player* memoryPlayer = nullptr;
    int16_t* buffer = nullptr;
    unsigned capacitySamples = 0;            // 16-bit samples in buffer
    VolumeRamp* ramps[kRamps] = {};
    std::atomic<double> rampTarget[kRamps];  // set on the main thread, taken by the audio thread
    double mainVolume = 0.0;
    double cueVolume = 0.0;
    int outputChannel = 0;
    int outputToPlayer = -1;
    std::atomic<ThreeBandEQ*> eq{nullptr};
    float* mix[2] = {nullptr, nullptr};      // kMaxExternalPassFrames each, from the first sample on
    int mixFrames = 0;                        // frames rendered for the current external pass
    tSampleData data;

    tSlot() {
        for (auto& t : rampTarget)
            t.store(0.0);
    }
};

Sampler::Sampler(double rate, int count, SampleRecorderFactory recorders)
    : sampleRate(rate), nbSlots(count > 0 ? count : 0),
      recorderFactory(recorders) {
    slots = new tSlot[nbSlots];
    for (int i = 0; i < nbSlots; ++i) {
        tSlot& s = slots[i];
        for (auto& r : s.ramps) {
            r = new VolumeRamp(sampleRate);
            r->setVolume(0.0);
        }
    }
}

Sampler::~Sampler() {
    for (int i = 0; i < nbSlots; ++i) {
        tSlot& s = slots[i];
        s.current = nullptr;
        delete s.filePlayer;
        delete s.memoryPlayer;
        delete s.eq.load();
        delete[] s.buffer;
        for (auto* r : s.ramps)
            delete r;
        delete[] s.mix[0];
        delete[] s.mix[1];
    }
    delete[] slots;
}

void Sampler::setSamplerate(double rate) {
    sampleRate = rate;
    for (int i = 0; i < nbSlots; ++i) {
        tSlot& s = slots[i];
        for (auto* r : s.ramps)
            r->setSamplerate(rate);
        if (ThreeBandEQ* eq = s.eq.load())
            eq->setSamplerate(rate);
        if (s.filePlayer)
            s.filePlayer->setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, rate);
        if (s.memoryPlayer)
            s.memoryPlayer->setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, rate);
    }
}

// ---------------------------------------------------------------------------
// Loading and making samples
// ---------------------------------------------------------------------------

void Sampler::prepareSlot(tSlot& s) {
    if (Player* p = s.current.load())
        p->close();
    if (!s.eq.load())
        s.eq = new ThreeBandEQ(sampleRate);
    // The mix buffers come with the slot's first sample, before the audio
    // thread can see its player: most slots never get one, and clearing all
    // of them (4 MiB) cost the start about 20 ms.
    if (!s.mix[0]) {
        s.mix[0] = new float[kMaxExternalPassFrames]();
        s.mix[1] = new float[kMaxExternalPassFrames]();
    }
}

void Sampler::loadSample(int slot, const std::string& path) {
    if (!validSlot(slot))
        return;
    tSlot& s = slots[slot];
    prepareSlot(s);
    makePlayer(s.filePlayer, sampleRate);
    if (!s.buffer || s.capacitySamples < kFileRingFrames * 2) {
        // A buffer left by a short in-memory sample is too small a ring to
        // stream from: the slot gets a full ring (the memory player lets go of
        // the old buffer first).
        if (s.memoryPlayer)
            s.memoryPlayer->updateBuffer(nullptr, 0);
        delete[] s.buffer;
        s.buffer = new int16_t[kFileRingFrames * 2]();
        s.capacitySamples = kFileRingFrames * 2;
    }
    s.current = s.filePlayer;
    s.filePlayer->init(s.buffer, static_cast<int>(s.capacitySamples / 2), kFilterLength, path, 0, 0);
    // The slot's tempo detector listens to the sample as a deck's does to
    // its song: tempo matching and the slot's BPM text read it.
    s.filePlayer->setParameter(PLAYERPARAM_SPECTRUM, 1.0);
    s.data.kind = 0;
    s.data.sourceLoopStart = -1.0;
    s.data.sourceLoopEnd = -1.0;
    s.data.sourceName = path;
}

void Sampler::createSample(int slot, int frames, double sourceRate) {
    if (!validSlot(slot) || frames < 1)
        return;
    tSlot& s = slots[slot];
    prepareSlot(s);
    makePlayer(s.memoryPlayer, sampleRate);
    const unsigned want = static_cast<unsigned>(frames) * 2u;
    if (!s.buffer || s.capacitySamples < want) {
        // Both players may still point at the old buffer: they let go first.
        if (s.filePlayer)
            s.filePlayer->init(nullptr, 0, 0, std::string(), 0, 0);
        if (s.memoryPlayer)
            s.memoryPlayer->updateBuffer(nullptr, 0);
        delete[] s.buffer;
        s.buffer = new int16_t[want]();
        s.capacitySamples = want;
    }
    Player* m = s.memoryPlayer;
    s.current = m;
    m->init(std::string(), kFilterLength, 0, 0);
    m->updateBuffer(s.buffer, s.capacitySamples * 2u);
    m->setParameter(PLAYERPARAM_SAMPLERATE, sourceRate);
    m->setParameter(PLAYERPARAM_LENGTH, frames);
    m->setParameter(PLAYERPARAM_LOADED, 0);
    s.data.kind = 1;
}

int Sampler::createFromLoop(int slot, Player* p) {
    if (!validSlot(slot) || !p || !(p->getParameter(PLAYERPARAM_LOOP_ON) > 0.5))
        return 0;
    const double loopStart = p->getParameter(PLAYERPARAM_LOOP_START);
    const double loopEnd = p->getParameter(PLAYERPARAM_LOOP_END);
    const double start = std::trunc(loopStart), end = std::trunc(loopEnd);
    const double n = end - start;
    // A loop longer than a buffer can address is refused like an empty one.
    if (!(n >= 1.0) || n > 0x3FFFFFFF || start < 0.0)
        return 0;
    createSample(slot, static_cast<int>(n), p->getParameter(PLAYERPARAM_SAMPLERATE));
    tSlot& s = slots[slot];
    Player* m = s.memoryPlayer;
    for (long long i = static_cast<long long>(start); i < static_cast<long long>(end); ++i) {
        int16_t frame[2] = {static_cast<int16_t>(p->getSample(static_cast<unsigned>(i), 0)),
                            static_cast<int16_t>(p->getSample(static_cast<unsigned>(i), 1))};
        m->callback(nullptr, frame, 1, 0);
    }
    s.data.sourceLoopStart = loopStart;
    s.data.sourceLoopEnd = loopEnd;
    s.data.sourceName.clear();
    m->setParameter(PLAYERPARAM_REPEAT, 1.0);
    m->setParameter(PLAYERPARAM_SPEED, p->getParameter(PLAYERPARAM_SPEED));
    const double phase = p->getParameter(PLAYERPARAM_POSITION) - loopStart;
    if (phase > 0.0) {
        m->setParameter(PLAYERPARAM_PLAYING, p->getParameter(PLAYERPARAM_PLAYING));
        m->setParameter(PLAYERPARAM_POSITION, phase);
        return 1;
    }
    return 0;
}

void Sampler::closeSample(int slot) {
    if (!validSlot(slot))
        return;
    if (Player* p = slots[slot].current.load())
        p->close();
    slots[slot].data.sourceName.clear();
}

bool Sampler::storeSampleToDisk(int slot, const std::string& path) {
    if (!validSlot(slot))
        return false;
    tSlot& s = slots[slot];
    Player* p = s.current.load();
    // Only an in-memory sample is held in order in the buffer; a file slot's
    // buffer is its streaming ring and is not a sample to write.
    if (!p || p != s.memoryPlayer)
        return false;
    // The file is written first, while the sample keeps playing (the buffer
    // is only read here): when the write fails the slot keeps its sample in
    // memory, untouched, and only a complete file replaces it.
    const double rate = p->getParameter(PLAYERPARAM_SAMPLERATE);
    SampleRecorder* rec = recorderFactory ? recorderFactory(1, 1.0f, static_cast<int>(rate), path, 2) : nullptr;
    if (!rec)
        return false;
    if (s.buffer) {
        // Only frames the buffer holds are written.
        const double len = std::min(p->getParameter(PLAYERPARAM_LENGTH), s.capacitySamples / 2.0);
        for (unsigned i = 0; i < static_cast<unsigned>(len); ++i)
            rec->processNow(s.buffer[2 * i], s.buffer[2 * i + 1]);
    }
    const bool written = rec->finish();
    delete rec;
    if (!written)
        return false;
    const double speed = p->getParameter(PLAYERPARAM_SPEED);
    const double keylock = p->getParameter(PLAYERPARAM_KEYLOCK);
    const double playing = p->getParameter(PLAYERPARAM_PLAYING);
    const double repeat = p->getParameter(PLAYERPARAM_REPEAT);
    loadSample(slot, path);
    Player* f = s.current.load();
    f->setParameter(PLAYERPARAM_SPEED, speed);
    f->setParameter(PLAYERPARAM_KEYLOCK, keylock);
    f->setParameter(PLAYERPARAM_PLAYING, playing);
    f->setParameter(PLAYERPARAM_REPEAT, repeat);
    return true;
}

// ---------------------------------------------------------------------------
// Volumes and routing
// ---------------------------------------------------------------------------

void Sampler::applyRamps(tSlot& s) {
    double target[kRamps] = {0.0, 0.0, 0.0, 0.0};
    // Ramp 1 carries the cue volume unless the main volume goes there.
    target[1] = s.cueVolume;
    if (validChannel(s.outputChannel))
        target[s.outputChannel] = s.mainVolume;
    for (int r = 0; r < kRamps; ++r)
        s.rampTarget[r].store(target[r], std::memory_order_relaxed);
}

void Sampler::setMainVolume(int slot, int channel, double volume) {
    if (!validSlot(slot))
        return;
    tSlot& s = slots[slot];
    s.mainVolume = volume;
    s.outputChannel = channel;
    applyRamps(s);
}

void Sampler::setMainVolume(int slot, double volume) {
    if (validSlot(slot))
        setMainVolume(slot, slots[slot].outputChannel, volume);
}

void Sampler::setCueVolume(int slot, double volume) {
    if (!validSlot(slot))
        return;
    slots[slot].cueVolume = volume;
    setMainVolume(slot, slots[slot].outputChannel, slots[slot].mainVolume);
}

void Sampler::setOutputChannel(int slot, int channel) {
    if (validSlot(slot))
        slots[slot].outputChannel = channel;
}

void Sampler::setOutputToPlayer(int slot, int deck) {
    if (validSlot(slot))
        slots[slot].outputToPlayer = deck;
}

int Sampler::getOutputToPlayer(int slot) const { return validSlot(slot) ? slots[slot].outputToPlayer : -1; }
int Sampler::getOutputChannel(int slot) const { return validSlot(slot) ? slots[slot].outputChannel : 0; }
double Sampler::getMainVolume(int slot) const { return validSlot(slot) ? slots[slot].mainVolume : 0.0; }
double Sampler::getCueVolume(int slot) const { return validSlot(slot) ? slots[slot].cueVolume : 0.0; }

double Sampler::getRampVolume(int slot, int ramp) const {
    if (!validSlot(slot) || !validChannel(ramp))
        return 0.0;
    return slots[slot].rampTarget[ramp].load(std::memory_order_relaxed);
}

void Sampler::update(SamplerHost* host) {
    if (!host)
        return;
    const bool external = host->isExternalMixer();
    for (int i = 0; i < nbSlots; ++i) {
        tSlot& s = slots[i];
        const int d = s.outputToPlayer;
        if (!s.current.load() || d < 0 || d > 3)
            continue;
        const double amp = host->getDeckLimiterGain(d);
        if (!external) {
            s.cueVolume = host->getDeckVolumeCue(d) * amp;
            setMainVolume(i, s.outputChannel, host->getDeckFinalVolume(d) * amp);
        } else {
            setMainVolume(i, d, host->getDeckFinalVolume(d) * amp);
        }
    }
}

// ---------------------------------------------------------------------------
// Transport and parameters
// ---------------------------------------------------------------------------

double Sampler::snapJump(double current, double target, double bpm, double confidence, double lengthMs) {
    if (!(confidence > kSnapConfidence) || !(bpm > 0.0))
        return target;
    const double beat = 60000.0 / bpm;
    double factor = lengthMs <= kShortSampleMs ? 0.5 : 2.0;
    if (bpm >= kFastBpm)
        factor *= 2.0;
    if (std::fabs(target - current) > kLongJumpMs)
        factor *= 2.0;
    const double unit = beat * factor;
    return current + std::trunc((target - current) / unit) * unit;
}

void Sampler::setPosition(int slot, double ms, bool snap) {
    Player* p = getPlayer(slot);
    if (!p)
        return;
    if (snap)
        ms = snapJump(getPosition(slot), ms, p->getBPMParameter(0), p->getBPMParameter(1), getLength(slot));
    p->setParameter(PLAYERPARAM_POSITION, ms * p->getParameter(PLAYERPARAM_SAMPLERATE) / 1000.0);
}

double Sampler::getLength(int slot) {
    Player* p = getPlayer(slot);
    if (!p)
        return 1.0;
    const double rate = p->getParameter(PLAYERPARAM_SAMPLERATE);
    if (!(rate > 0.0))
        return 1.0;
    return p->getParameter(PLAYERPARAM_LENGTH) / (rate / 1000.0);
}

double Sampler::getPosition(int slot) {
    Player* p = getPlayer(slot);
    if (!p)
        return 0.0;
    const double rate = p->getParameter(PLAYERPARAM_SAMPLERATE);
    if (!(rate > 0.0))
        return 0.0;
    return p->getParameter(PLAYERPARAM_POSITION) / (rate / 1000.0);
}

Player* Sampler::getPlayer(int slot) const { return validSlot(slot) ? slots[slot].current.load() : nullptr; }

double Sampler::getSampleParam(int slot, int id, int index) {
    Player* p = getPlayer(slot);
    return p ? p->getParameter(id, index) : 0.0;
}

void Sampler::setSampleParam(int slot, int id, double value, double value2) {
    if (Player* p = getPlayer(slot))
        p->setParameter(id, value, value2);
}

double Sampler::getEQParam(int slot, int id) const {
    if (!validSlot(slot))
        return 0.0;
    ThreeBandEQ* eq = slots[slot].eq.load();
    return eq ? eq->getParameter(id) : 0.0;
}

void Sampler::setEQParam(int slot, int id, double value) {
    if (!validSlot(slot))
        return;
    if (ThreeBandEQ* eq = slots[slot].eq.load())
        eq->setParameter(id, value);
}

double Sampler::getBPMParam(int slot, int id) {
    Player* p = getPlayer(slot);
    return p ? p->getBPMParameter(id, 0) : 0.0;
}

const tSampleData& Sampler::getSampleData(int slot) const {
    static const tSampleData none;
    return validSlot(slot) ? slots[slot].data : none;
}

// ---------------------------------------------------------------------------
// Mixing (audio thread)
// ---------------------------------------------------------------------------

void Sampler::takeRampTargets(tSlot& s) {
    for (int r = 0; r < kRamps; ++r) {
        const double t = s.rampTarget[r].load(std::memory_order_relaxed);
        if (s.ramps[r]->getVolume() != t)
            s.ramps[r]->setVolume(t);
    }
}

void Sampler::renderSlot(tSlot& s, int first, int frames) {
    Player* p = s.current.load();
    ThreeBandEQ* eq = s.eq.load();
    p->processBlock(s.mix[0] + first, s.mix[1] + first, frames);
    if (eq)
        for (int i = first; i < first + frames; ++i)
            eq->process(&s.mix[0][i], &s.mix[1][i]);
}

bool Sampler::anySlotPlaying() const {
    for (int i = 0; i < nbSlots; ++i)
        if (Player* p = slots[i].current.load(); p && p->isPlaying()) return true;
    return false;
}

void Sampler::processAndMixMaster(float** master, float** cue, int frames) {
    for (int i = 0; i < nbSlots; ++i) {
        tSlot& s = slots[i];
        Player* p = s.current.load();
        if (!p || !p->isPlaying())
            continue;
        takeRampTargets(s);
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, kMaxPassFrames);
            renderSlot(s, 0, n);
            float* m[2] = {master[0] + done, master[1] + done};
            float* c[2] = {cue[0] + done, cue[1] + done};
            s.ramps[0]->processAndMix(s.mix, m, 2, n);
            s.ramps[1]->processAndMix(s.mix, c, 2, n);
            done += n;
        }
    }
}

void Sampler::processAndMixOutput(float** output, int outputNumber, int frames) {
    if (!validChannel(outputNumber) || frames < 1)
        return;
    // The call for output 0 renders the whole pass, in pieces like the master
    // path, into buffers that hold a pass of up to kMaxExternalPassFrames
    // (allocated with the slot: the audio thread never allocates); every call
    // mixes the rendered pass into its output.
    const int n = std::min(frames, kMaxExternalPassFrames);
    for (int i = 0; i < nbSlots; ++i) {
        tSlot& s = slots[i];
        Player* p = s.current.load();
        if (!p || !p->isPlaying())
            continue;
        if (outputNumber == 0) {
            takeRampTargets(s);
            for (int done = 0; done < n; done += kMaxPassFrames)
                renderSlot(s, done, std::min(n - done, kMaxPassFrames));
            s.mixFrames = n;
        }
        s.ramps[outputNumber]->processAndMix(s.mix, output, 2, std::min(n, s.mixFrames));
    }
}

// ---------------------------------------------------------------------------
// Sample-set slot files
// ---------------------------------------------------------------------------

bool Sampler::storeToXML(int slot, const std::string& path) {
    if (!validSlot(slot))
        return false;
    tSlot& s = slots[slot];
    tSampleSetSlot f;
    f.sourceFile = s.data.sourceName;
    Player* p = s.current.load();
    f.loopSample = p && p->getParameter(PLAYERPARAM_REPEAT) > 0.5;
    f.volume = s.mainVolume;
    f.volumeCue = s.cueVolume;
    f.outputChannel = s.outputChannel;
    f.outputToPlayer = s.outputToPlayer;
    f.eqLow = getEQParam(slot, kEqLow);
    f.eqMid = getEQParam(slot, kEqMid);
    f.eqHigh = getEQParam(slot, kEqHigh);
    f.sourceLoopStart = s.data.sourceLoopStart;
    f.sourceLoopEnd = s.data.sourceLoopEnd;
    const std::string text = SampleSetFile::compose(f);
    if (s.data.kind == 1) {
        // A sample that could not be written stays in memory (kind 1), and
        // no slot file is written that would name a sound file not there.
        if (!storeSampleToDisk(slot, getFilePath(path) + intToStr(slot + 1) + ".wav"))
            return false;
        s.data.kind = 0;
    }
    return SampleSetFile::write(path, text);
}

void Sampler::loadFromXML(int slot, const std::string& path) {
    if (!validSlot(slot))
        return;
    tSlot& s = slots[slot];
    const std::string sound = getFilePath(path) + intToStr(slot + 1) + ".wav";
    // Only a regular file counts as the slot's sound file (a FIFO is none).
    const bool haveSound = AudioDecoder::isSongFile(sound);
    std::string name;
    if (haveSound) {
        loadSample(slot, sound);
        name = sound;
    }
    for (const auto& [key, value] : SampleSetFile::parse(SampleSetFile::read(path))) {
        switch (SampleSetFile::keyFromName(key)) {
        case SampleSetFile::KEY_SOURCEFILE:
            if (!haveSound)
                loadSample(slot, value);
            name = value;
            break;
        case SampleSetFile::KEY_LOOPSAMPLE:
            if (Player* p = s.current.load())
                p->setParameter(PLAYERPARAM_REPEAT, strToBool(value) ? 1.0 : 0.0);
            break;
        case SampleSetFile::KEY_VOLUME:
            s.mainVolume = strToDbl(value);
            break;
        case SampleSetFile::KEY_VOLUME_CUE:
            s.cueVolume = strToDbl(value);
            break;
        case SampleSetFile::KEY_OUTPUTCHANNEL: {
            // Channels outside 0..3 name no output; the slot keeps its own.
            const int c = strToInt(value);
            if (validChannel(c))
                s.outputChannel = c;
            break;
        }
        case SampleSetFile::KEY_OUTPUTTOPLAYER: {
            const int d = strToInt(value);
            s.outputToPlayer = (d >= 0 && d <= 3) ? d : -1;
            break;
        }
        case SampleSetFile::KEY_EQ_LOW:
            setEQParam(slot, kEqLow, strToDbl(value));
            break;
        case SampleSetFile::KEY_EQ_MID:
            setEQParam(slot, kEqMid, strToDbl(value));
            break;
        case SampleSetFile::KEY_EQ_HIGH:
            setEQParam(slot, kEqHigh, strToDbl(value));
            break;
        case SampleSetFile::KEY_SOURCELOOP_START:
            s.data.sourceLoopStart = strToDbl(value);
            break;
        case SampleSetFile::KEY_SOURCELOOP_END:
            s.data.sourceLoopEnd = strToDbl(value);
            break;
        default:
            break;
        }
    }
    setMainVolume(slot, s.outputChannel, s.mainVolume);
    s.data.sourceName = name;
}
