// Player processing: one stereo output frame at a time from the sample
// buffer, moving the play position, with speed ramps, loops and their
// background roll position, jumps with a 128-frame crossfade, deferred jumps,
// 50-frame fades, the two stutter states, the end of the song, muting by
// direction, the speed-dependent volume, the headphone read head and overdub.
//
// Threads: process(), processBlock() and processFromPlayPointer() run on the
// audio thread under a try of the process lock (once per call: a block of
// frames takes it once, a pass) and never wait, allocate or do I/O (the
// frame tail may run inline loading steps, which only try the loading lock).
// The transport setters are also called from the main and controller
// threads; they write relaxed atomics. Positions are source frames.
#include "Player.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Resample.h"
#include "VolumeRamp.h"

namespace {

// Per calling thread: set while process() moves the position after reading a
// frame (frameReadPosition is then valid), and while a loop wrap's jump runs.
thread_local bool frameReadValid = false;
thread_local bool inLoopWrap = false;

// Integer part of a position for the int-based buffer mapping; positions
// outside the int range map to its ends.
int framePart(double x) {
    if (!(x > -2147483648.0)) return std::numeric_limits<int>::min();
    if (x >= 2147483647.0) return std::numeric_limits<int>::max();
    return static_cast<int>(x);
}

// x - trunc(x / m) * m
double truncMod(double x, double m) { return x - std::trunc(x / m) * m; }

// Envelopes of the stutter states over the phase 0..1 of the window.
float stutterForwardGain(double phase) {
    if (phase < 1.0 / 9.0) return static_cast<float>(phase / (1.0 / 9.0));
    if (phase <= 5.0 / 9.0) return 1.0f;
    return static_cast<float>(1.0 - (phase - 5.0 / 9.0) / (1.0 / 3.0));
}
float stutterBackwardGain(double phase) {
    if (phase < 5.0 / 18.0) return static_cast<float>(phase / (5.0 / 18.0));
    if (phase <= 17.0 / 18.0) return 1.0f;
    return static_cast<float>(1.0 - (phase - 17.0 / 18.0) / (1.0 / 18.0));
}

} // namespace

// ---------------------------------------------------------------------------
// Samples and buffer positions
// ---------------------------------------------------------------------------

int Player::getSample(unsigned int frame, int channel) {
    const int16_t* buffer = sampleBuffer.load(std::memory_order_relaxed);
    if (!buffer) return 0;
    // Only frames already decoded (below loaded) hold song data.
    if (frame >= length.load(std::memory_order_relaxed) ||
        frame >= loaded.load(std::memory_order_acquire) || frame >= capacity.load(std::memory_order_relaxed))
        return 0;
    if (monoBuffer) return buffer[frame];
    return buffer[static_cast<size_t>(frame) * 2 + (channel == 1 ? 1 : 0)];
}

double Player::getBufferPosition(double songFrame) { return songFrame; }

void Player::readMapped(int reader, double songPos, float* left, float* right) {
    readHeld(reader, songPos, getBufferPosition(songPos), left, right);
}

void Player::readHeld(int reader, double songPos, double bufferPos, float* left, float* right) {
    readFrame(resamplers[reader], bufferPos, left, right);
}

int Player::getBufferPositionNoAction(int songFrame) { return songFrame; }

// ---------------------------------------------------------------------------
// One output frame
// ---------------------------------------------------------------------------

bool Player::tryPass() {
    if (!TryEnterCriticalSection(&processLock)) return false;
    // Only the lock's holder changes the count, so a plain store does. It is
    // sequentially consistent, like the loading step's store of a ring
    // window's start and the pass's reads of it: either the pass reads the
    // new start, or the loading step sees the pass and waits for its end.
    if (streamsFromRing) ringPass.store(ringPass.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    return true;
}

void Player::endPass() {
    if (streamsFromRing) ringPass.store(ringPass.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    unlockProcess();
}

void Player::process(float* left, float* right) {
    // P1. Never wait for the lock.
    if (!tryPass()) {
        *left = *right = 0.0f;
        return;
    }
    processFrame(left, right);
    endPass();
}

void Player::processBlock(float* left, float* right, int frames) {
    if (frames <= 0) return;
    // One try of the lock for the whole block: another thread holding it
    // (a song being opened or closed) silences the block.
    if (!tryPass()) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    for (int i = 0; i < frames; ++i) processFrame(&left[i], &right[i]);
    endPass();
}

void Player::processFrame(float* left, float* right) {
    // P2.
    if (!sampleBuffer.load(std::memory_order_relaxed) || !songReady.load() || closing.load()) {
        *left = *right = 0.0f;
        return;
    }
    refreshResamplerIfNeeded();
    double wantedVolume = volumeTarget;
    if (wantedVolume != volumeRamp->getVolume()) volumeRamp->setVolume(wantedVolume);

    // P3.
    if (rampLength > 0.0) setSpeed(rampTarget, -1);

    float l = 0.0f, r = 0.0f;
    int state = playState;
    if (state == 0) {
        // P4.
        readPointer = position.get();
    } else if (state == 1) {
        if (keylockRate < 0.01) {
            // P5.
            double p = position;
            frameReadPosition = p;
            readSong(0, p, &l, &r);
        } else {
            // P6.
            keylockRead(&l, &r);
        }
        // P7.
        frameReadValid = true;
        setPosition(position + rate);
        frameReadValid = false;
        volumeRamp->process(&l, &r);
    } else {
        // P8.
        processStutter(&l, &r);
    }
    processEnd(&l, &r);
    *left = l;
    *right = r;
}

void Player::processStutter(float* left, float* right) {
    const double window = fileSampleRate / 5.0;
    const double k = keylockRate;
    const double step = k > 0.01 ? k : rate.get();
    double p = position;
    double q = readPointer + step;
    float gain;
    if (playState == 2) {
        if (q < p) q = p;
        if (q > p + window) {
            double jump = pendingJump;
            if (jump >= 0.0) {
                p = jump;
                position = jump;
                pendingJump = -1.0;
            }
            q = p;
        }
        double phase = (q - p) / window;
        readPointer = q;
        if (phase >= 8.0 / 9.0) {
            *left = *right = 0.0f;
            return;
        }
        gain = stutterForwardGain(phase);
    } else {
        if (q < p - window) q = p - window;
        if (q > p) {
            double jump = pendingJump;
            if (jump >= 0.0) {
                p = jump;
                position = jump;
                pendingJump = -1.0;
            }
            q = p - window;
        }
        double phase = (q - (p - window)) / window;
        readPointer = q;
        gain = stutterBackwardGain(phase);
    }
    float l, r;
    readSong(2, q, &l, &r);
    *left = l * gain;
    *right = r * gain;
}

void Player::processEnd(float* left, float* right) {
    // 1. Frame counting and inline loading.
    inlineLoading();

    // 2. Crossfade from the outgoing voice.
    int counter = crossfadeCounter;
    if (counter > 0) {
        double from = crossfadeFrom;
        double k = keylockRate;
        double r = rate;
        if (from < 1.0 || bufferFrameOf(framePart(from)) < 1) {
            crossfadeFrom = from + r;
        } else {
            float vl, vr;
            readSong(0, from, &vl, &vr);
            crossfadeFrom = from + (k > 0.01 ? k : r);
            volumeRamp->process(&vl, &vr);
            double f = static_cast<double>(counter) / kCrossfadeFrames;
            if (k > 0.01 && k < r) f = f * f * f;
            *left = static_cast<float>(*left * (1.0 - f) + vl * f);
            *right = static_cast<float>(*right * (1.0 - f) + vr * f);
        }
        crossfadeCounter = counter - 1;
    }

    // 3. Fade-out.
    int fadeOut = fadeOutCounter;
    if (fadeOut > 0) {
        --fadeOut;
        fadeOutCounter = fadeOut;
        float g = static_cast<float>(fadeOut) / kFadeFrames;
        *left *= g;
        *right *= g;
        if (fadeOut == 0) {
            setPosition(fadeStartPosition);
            double jump = pendingJump;
            if (jump >= 0.0) {
                if (keylockRate > 0.099) readPointer = jump;
                setPosition(jump);
                pendingJump = -1.0;
            }
            playState = 0;
        }
    }

    // 4. Fade-in.
    int fadeIn = fadeInCounter;
    if (fadeIn > 0) {
        --fadeIn;
        fadeInCounter = fadeIn;
        float g = 1.0f - static_cast<float>(fadeIn) / kFadeFrames;
        *left *= g;
        *right *= g;
    }

    // 5. Mute by direction.
    int mute = muteDirection;
    double s = speed;
    if ((mute == 2 && s > 0.0) || (mute == 1 && s < 0.0)) *left = *right = 0.0f;
}

// ---------------------------------------------------------------------------
// Position, jumps, play state, speed
// ---------------------------------------------------------------------------

void Player::setPosition(double p) {
    const double previous = position;
    position = p;
    const double r = rate;

    if (loopOn) {
        // The background position moves once per frame; the jump of a wrap
        // (which comes back through here) does not move it again.
        if (!inLoopWrap) rollPosition += r;
        const double ls = loopStart, le = loopEnd;
        const double loopLength = le - ls;
        // The outgoing voice of a wrap starts where this frame was read, so
        // it continues without skipping a frame.
        double fadeFrom = frameReadValid ? frameReadPosition
                          : (keylockRate >= 0.099 ? readPointer.get() : previous);
        // A streaming player follows a loop whatever its length (an empty
        // one holds at its start) and leaves the keylock plan alone.
        const bool follow = loopLength > 0.1 || streamsFromRing;
        if (p >= le && r > 0.0) {
            if (follow) {
                inLoopWrap = true;
                changePositionFrom(loopLength > 0.0 ? ls + truncMod(p - le, loopLength) : ls, fadeFrom);
                inLoopWrap = false;
                if (!streamsFromRing) replan = true;
            } else {
                loopOn = false;
                return;
            }
        } else if (p <= ls && r < 0.0) {
            if (follow) {
                inLoopWrap = true;
                changePositionFrom(le, fadeFrom);
                inLoopWrap = false;
                if (!streamsFromRing) replan = true;
            } else {
                loopOn = false;
                return;
            }
        }
        const double rs = rollStart, re = rollEnd, rp = rollPosition;
        if (rp >= re && r > 0.0) {
            if (re != rs) rollPosition = rs + truncMod(rp - re, re - rs);
        } else if (rp <= rs && r < 0.0) {
            rollPosition = re;
        }
    }

    // End of the song, on the position as it now stands.
    const double now = position;
    const double len = static_cast<double>(length.load());
    if (now < len || loopOn) {
        if (now < kLowestPosition) {
            playState = 0;
            position = 0.0;
        }
    } else if (!repeat) {
        playState = 0;
        position = len;
    } else {
        position = 0.0;
    }
    // A position outside a ring's window asks for a seek.
    if (streamsFromRing) getBufferPosition(position);
}

void Player::changePositionFrom(double p, double fadeFrom) {
    if (playState == 1) {
        if (keylockRate >= 0.099) readPointer = p;
        crossfadeFrom = fadeFrom;
        crossfadeCounter = kCrossfadeFrames;
    } else {
        readPointer = p;
    }
    setPosition(p);
}

void Player::changePosition(double p) {
    changePositionFrom(p, keylockRate < 0.099 ? position.get() : readPointer.get());
}

void Player::setNextPosition(double p) {
    int state = playState;
    if (fadeOutCounter < 1 && state != 2 && state != 3) {
        pendingJump = -1.0;
        changePosition(p);
    } else {
        pendingJump = p;
    }
}

void Player::setPlaying(int v) {
    int state = playState;
    if (v == 1) {
        if (state == 1) {
            fadeOutCounter = 0;
            double jump = pendingJump;
            if (jump >= 0.0) {  // a jump back to the start is kept too
                position = jump;
                pendingJump = -1.0;
            }
        } else {
            fadeInCounter = kFadeFrames;
            playState = 1;
            inlineStepCount /= 3.0;
            if (void (*started)() = startedHook.load(std::memory_order_relaxed)) started();
        }
    } else if (v == 0) {
        if (state == 1 && fadeOutCounter < 1) {
            fadeStartPosition = position.get();
            fadeOutCounter = kFadeFrames;
        } else if (state == 2 || state == 3) {
            playState = 0;
        }
    } else if (v >= 2 && v != state) {
        playState = v;
        if (void (*started)() = startedHook.load(std::memory_order_relaxed)) started();
    }
}

void Player::setSpeed(double s, int steps) {
    // 1.
    if (steps == 0) {
        rampLength = 0.0;
        rampCounter = 0.0;
        // A later ramp toward this speed must not be mistaken for one that
        // is already under way.
        rampTarget = s;
    } else if (steps < 0) {
        if (s == speed) return;
    } else if (s != rampTarget) {
        rampTarget = s;
        if (keylockRate <= 0.01) {
            rampStart = speed.get();
            rampCounter = 0.0;
            if (steps > rampLength) rampLength = steps;
        } else {
            if (driftLimit > 1024.0) driftLimit = 1024.0;
            replan = true;
            rampLength = 0.0;
            rampCounter = 0.0;
        }
    }
    // 2.
    double newSpeed = s;
    if (rampLength > 0.5) {
        double counter = rampCounter + 1.0;
        double len = rampLength;
        if (counter >= len) {
            rampLength = 0.0;
            rampCounter = 0.0;
            newSpeed = rampTarget;
        } else {
            rampCounter = counter;
            newSpeed = rampStart + (rampTarget - rampStart) * counter / len;
        }
    }
    // 3.
    speed = newSpeed;
    rate = fileSampleRate / outputSampleRate * newSpeed;
    // 4. Volume by speed; the audio thread hands it to the ramp.
    double v;
    double a = std::fabs(newSpeed);
    if (a <= 0.01)
        v = 0.0;
    else if (!speedVolume)
        v = 1.0;
    else
        v = std::pow(2.0, std::log(a) * 3.7712 / 6.0);
    volumeTarget = v;
}

// ---------------------------------------------------------------------------
// Headphone read head and overdub
// ---------------------------------------------------------------------------

void Player::processFromPlayPointer(tPlayPointer* pp, float* output, int channels) {
    if (!tryPass()) {
        for (int c = 0; c < channels; ++c) output[c] = 0.0f;
        return;
    }
    pointerFrame(pp, output, channels);
    endPass();
}

void Player::processFromPlayPointerBlock(tPlayPointer* pp, float* left, float* right, int frames) {
    if (frames <= 0) return;
    if (!tryPass()) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    for (int i = 0; i < frames; ++i) {
        float frame[2];
        pointerFrame(pp, frame, 2);
        left[i] = frame[0];
        right[i] = frame[1];
    }
    endPass();
}

void Player::pointerFrame(tPlayPointer* pp, float* output, int channels) {
    if (!sampleBuffer.load(std::memory_order_relaxed) || !songReady.load() || closing.load()) {
        for (int c = 0; c < channels; ++c) output[c] = 0.0f;
        return;
    }
    refreshResamplerIfNeeded();
    if (pp->speed == -1000.0) pp->speed = rate;
    if (playState == 1) {
        const int song = framePart(pp->position);
        const int b = bufferFrameOf(song);
        float frame[2] = {0.0f, 0.0f};
        if (b >= 0) readHeld(0, song, b, &frame[0], &frame[1]);
        // The buffer has two channels at most; a mono buffer feeds both.
        for (int c = 0; c < channels; ++c) output[c] = c < 2 ? frame[c] : 0.0f;
        pp->position += pp->speed;
    } else {
        for (int c = 0; c < channels; ++c) output[c] = 0.0f;
    }
}

void Player::mixWithCurrent(const int16_t* samples, unsigned int frames) {
    int16_t* buffer = sampleBuffer.load(std::memory_order_relaxed);
    unsigned int cap = capacity.load();
    double p = position;
    if (!buffer || frames > cap || !songReady.load() || closing.load() || p < 2.0 || isStreaming() ||
        playState == 0)
        return;
    if (monoBuffer) return;
    // Only frames already decoded are mixed into: those beyond are still
    // written by the loading step (and the buffer ends at its capacity).
    unsigned int limit = std::min(loaded.load(std::memory_order_acquire), cap);
    double offset = overdubDirection ? -2.0 : 2.0;
    for (unsigned int i = 0; i < frames; ++i) {
        double t = p + i + offset;
        if (!(t >= 0.0) || t >= limit) continue;
        size_t target = static_cast<size_t>(t) * 2;
        for (int c = 0; c < 2; ++c) {
            int sum = buffer[target + c] + samples[i * 2 + c];
            buffer[target + c] = static_cast<int16_t>(std::clamp(sum, -32767, 32767));
        }
    }
    requestResamplerUpdate();
}
