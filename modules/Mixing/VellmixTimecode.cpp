// Timecode vinyl control of a deck: switching it on and off, the decoder's
// settings, the input level calibration, and the timecode part of the deck's
// frame work (track selection by needle position, the end of a speed
// measurement, codes per second, the calibration and its report picture).
//
// Main thread only (the skin command layer and the frame update). The mixing
// pass feeds the decoder on the audio thread; the decoder's parameters are
// atomics, so the reads here see whatever values are current.
// Units: times in ms of the program clock; levels on the 16-bit scale.
#include "FinalScratch.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "TimecodeTables.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "modTools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {
// Decoder parameters.
constexpr int kVcSpeed = 0, kVcPosition = 1, kVcSpan = 11, kVcCodes = 12, kVcLevel = 13, kVcMode = 14,
              kVcSpeedMultiplier = 16, kVcGain = 19, kVcType = 20, kVcMinThreshold = 21, kVcCapture = 23,
              kVcInSelectionArea = 28;
constexpr double kMeasureMs = 700.0;
constexpr double kCalibrationMs = 9000.0;
constexpr double kCalibrationStep = 0.003;
constexpr int kValueVinylMode = 179;
constexpr int kValueVinylQuality = 180;
constexpr double kTrackSelectHoldMs = 10000.0;

std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}
}  // namespace

void VellmixPlayer::setVinylControl(bool on, int input) {
    if (on) {
        // 1. The decoder, made on first use in relative mode.
        bool relative;
        if (vinylControl) {
            relative = vinylControl->getParameter(kVcMode, 0) > 0.5;
        } else {
            vinylControl = new FinalScratch(getSamplerate());
            vinylControl->setParameter(kVcMode, 1);
            relative = vcRelativePreferred;
            vinylControl->setParameter(kVcType, vinylControlType);
        }
        // 2. The type's code table; absolute mode when it is there and loads.
        // The file checked is the file loaded (traktor_binary.dat for type 6).
        if (vinylControlType == VC_VELLMIX) {
            vinylControl->setParameter(kVcMode, 0);
        } else if (TimecodeTables::fileName(vinylControlType)[0] != 0) {
            const std::string path =
                app->supportFolder + "/vinylcontrol/" + TimecodeTables::fileName(vinylControlType);
            if (FileExist(path)) {
                const TimecodeTables::enLoadResult r = TimecodeTables::load(vinylControlType, path);
                if (r == TimecodeTables::LOAD_OK || r == TimecodeTables::LOAD_ALREADY)
                    vinylControl->setParameter(kVcMode, 0);
                else app->log("Timecode table " + path + " could not be read");
            }
        }
        // 3. A relative decoder stays relative.
        if (relative) vinylControl->setParameter(kVcMode, 1);
        // 4-6. The deck's and the application's settings.
        setVCGain(vcGain);
        setVCPitchVariance(vcPitchVariance);
        setVCSpeedMultiplier(vcSpeedMultiplier);
        vinylControl->setParameter(kVcMinThreshold, app->VC_MINSENSITIVITY > 10 ? app->VC_MINSENSITIVITY
                                                    : vcGain > 10                ? 100.0
                                                                                 : 350.0);
        vinylControl->setParameter(kVcSpan, app->VC_LATENCY);
        // 7. A speed measurement of 700 ms when asked for while playing.
        const bool measure = vcMeasuring && isPlaying();
        vcMeasuringEnd = measure ? timeGetExactTime() + kMeasureMs : 0.0;
        if (player) player->timecodeMeasuring = measure;
    } else if (vinylControlOn && app->VC_CORRECTPITCHONDISABLE) {
        // The slider takes the pitch that matches the first pair's other deck
        // when the two play within 1 % of each other.
        VellmixPlayer* other = app->decks[index == 0 ? 1 : 0];
        if (other && other != this) {
            const double mine = getBPM(true, true, false, 0.0);
            const double theirs = other->getBPM(true, true, false, 0.0);
            if (theirs > 0 && std::fabs(mine / theirs - 1.0) <= 0.01) matchBPM(other, false, false, 4);
        }
    }
    vinylControlInput = input;
    vinylControlOn = on;
    app->updateAudioInputs();
}

void VellmixPlayer::switchVinylControlOff() { setVinylControl(false, vinylControlInput); }

void VellmixPlayer::vcCallibrate() {
    if (vcCalibrating) return;
    if (!vinylControlOn || !vinylControl) setVinylControl(true, index);
    if (!vinylControlOn || !vinylControl) return;
    vcCalibrationStart = timeGetExactTime();
    vcCalibrating = true;
    if (player) player->setParameter(PLAYERPARAM_TIMECODE_STATS, 1.0);
    vcCalibrationSaved = vinylControl->getParameter(kVcLevel, 0);
    signalLevel = vcCalibrationSaved;
    signalLevelAt = vcCalibrationStart;
    vcCalibrationStep = kCalibrationStep;
    measuredJitter = kCalibrationStep;
    vinylControl->setParameter(kVcCapture, 1);
}

void VellmixPlayer::setVCGain(double gain) {
    vcGain = gain;
    if (vinylControl) vinylControl->setParameter(kVcGain, gain);
}

void VellmixPlayer::setVCPitchVariance(double value) {
    vcPitchVariance = value;
    if (player) player->setParameter(PLAYERPARAM_TIMECODE_TOLERANCE, value);
}

void VellmixPlayer::setVCSpeedMultiplier(double value) {
    vcSpeedMultiplier = value;
    if (vinylControl) vinylControl->setParameter(kVcSpeedMultiplier, value);
}

void VellmixPlayer::setVCParam(int id, double value) {
    if (vinylControl) vinylControl->setParameter(id, value);
}

double VellmixPlayer::getVCParam(int id) { return vinylControl ? vinylControl->getParameter(id, 0) : 0.0; }

// 10. The timecode part of the frame work, while timecode control is on.
void VellmixPlayer::updateTimecode(double now) {
    if (app->VC_TRACKSELECTIONAREA) updateTrackSelection(now);

    // 2. The end of a speed measurement: the multiplier that makes the
    // record's measured speed the player's speed.
    if (vcMeasuring && vcMeasuringEnd > 0 && now > vcMeasuringEnd && vinylControl) {
        vcMeasuringEnd = 0.0;
        const double r =
            vinylControl->getParameter(kVcSpeed, 0) / vinylControl->getParameter(kVcSpeedMultiplier, 0);
        const double speed = player ? player->getParameter(PLAYERPARAM_SPEED) : 0.0;
        vinylControl->setParameter(kVcSpeedMultiplier, r > 0.4 && speed > 0.4 ? speed / r : vcSpeedMultiplier);
        if (player) player->timecodeMeasuring = false;
        vcMeasuring = false;
    }

    // 3. Codes per second, and the rate the timecode type gives at this speed.
    if (vinylControl && now - codeRateTime > 1000.0) {
        const float n = float(vinylControl->getParameter(kVcCodes, 0));
        codesPerSecond = float((n - lastCodeCount) / (now - codeRateTime) * 1000.0);
        lastCodeCount = n;
        codeRateTime = now;
        const int type = int(vinylControl->getParameter(kVcType, 0));
        expectedCodeRate = type == 1 || type == 2 ? 102.0f : type == 3 ? 100.0f : type == 4 ? 162.5f : 150.0f;
        if (type != 3 && pitch > 0.1) {
            double s = vinylControl->getParameter(kVcSpeedMultiplier, 0);
            if (s < 0.1) s = 1.0;
            expectedCodeRate = float(expectedCodeRate * pitch / s);
        }
    }

    if (vcCalibrating) updateCalibration(now);
}

// 10.1 Track selection: the needle in the record's selection area scrolls
// the browser's active list; put back into the track it loads the selection.
void VellmixPlayer::updateTrackSelection(double now) {
    const double q = app->skinInterface ? app->skinInterface->getValueDblRelative(kValueVinylQuality, nullptr, index)
                                        : 0.0;
    if (vinylControl && vinylControl->getParameter(kVcInSelectionArea, 0) > 0.5) {
        if (q > 0.1 || pitch < 1.0) {
            double x = trackSelectOffset + pitch - 1.0;
            while (x > 5) {
                if (app->activeListBox) app->activeListBox->scrollUp(1.0);
                x -= 5;
            }
            while (x < -5) {
                if (app->activeListBox) app->activeListBox->scrollDown(1.0);
                x += 5;
            }
            trackSelectOffset = x;
            trackSelectMoved = true;
            trackSelectTime = now;
        }
        return;
    }
    // Outside the area: a selection made more than 10 s ago is forgotten; a
    // clear signal loads it.
    if (trackSelectMoved) {
        if (now - trackSelectTime > kTrackSelectHoldMs) {
            trackSelectMoved = false;
        } else if (q > 0.4) {
            trackSelectMoved = false;
            if (!vinylControl || vinylControl->getParameter(kVcPosition, 0) < 20000.0) {
                SkinListItem* row = app->activeListBox ? app->activeListBox->getSelectedItem(0) : nullptr;
                const std::string* file = row ? row->getColumnByName("FileName") : nullptr;
                if (file && !file->empty()) loadSong(*file, true, false);
            }
        }
    }
    trackSelectOffset = 0.0;
}

// 10.4 The calibration: 9 s of level smoothing and gain setting, then the
// jitter found becomes the pitch variance and the report is written.
void VellmixPlayer::updateCalibration(double now) {
    if (!vinylControl) return;
    if (now - vcCalibrationStart <= kCalibrationMs) {
        const double l = vinylControl->getParameter(kVcLevel, 0);
        // 4 % of the way to the level per frame of 30 a second, by the time
        // gone: frames that come seldom (a busy machine) reach the same level
        // within the 9 s, instead of leaving the gain set from a level
        // still far from the signal's.
        const double frames = std::min(std::max(0.0, (now - signalLevelAt) / (1000.0 / 30.0)), 300.0);
        signalLevelAt = now;
        const double keep = std::pow(0.96, frames);
        signalLevel = keep * signalLevel + (1.0 - keep) * l;
        if (l > 50) {
            measuredJitter = 2.0 * (player ? player->getParameter(PLAYERPARAM_TIMECODE_STATS) : 0.0);
            setVCGain(16000.0 / signalLevel);
        }
        return;
    }
    vcCalibrating = false;
    if (player) player->setParameter(PLAYERPARAM_TIMECODE_STATS, 0.0);
    if (measuredJitter < 0.0002) measuredJitter = 0.0002;
    if (signalLevel > 60) setVCPitchVariance(double(float(measuredJitter)));
    // The settings keep what was found: the settings file writes the
    // application's copies, which the next start gives the deck again.
    if (index >= 0 && index < Vellmix::kNbDecks) {
        app->VC_GAIN[index] = float(vcGain);
        app->VC_PITCHVARIANCE[index] = float(vcPitchVariance);
    }
    writeCalibrationReport();
}

namespace {
uint32_t sampleColour(int i) {
    if (i < 180) return 0x305C10;
    if (i >= 280) return 0x40C020;
    const uint32_t red = uint32_t(16 + (16 * (i - 180)) / 100);
    const uint32_t green = uint32_t(92 + (i - 180));
    const uint32_t blue = uint32_t(48 + (24 * (i - 180)) / 100);
    return blue << 16 | green << 8 | red;
}
int signOf(double v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
}  // namespace

// The report picture "callibrate_N.jpg" in the support folder: the captured
// input of both channels, the figures of the calibration and its warnings.
void VellmixPlayer::writeCalibrationReport() {
    constexpr int n = FinalScratch::kCapture;
    double v[n];
    double m = 0.1, left = 0, right = 0, diff = 0;
    for (int i = 0; i < n; ++i) {
        v[i] = vinylControl->getParameter(kVcCapture, i);
        m = std::max(m, std::fabs(v[i]));
        (i % 2 ? right : left) += std::fabs(v[i]);
        if (i >= 1) diff += std::fabs(v[i] - v[i - 1]);
    }

    CPicture picture;
    if (!picture.create(1024, 500)) return;
    for (int i = 0; i < n; ++i) {
        const uint32_t colour = sampleColour(i);
        if (i % 2 == 0) {
            const int x = i / 2;
            picture.fillRectangle(x, 0, x + 1, 500, 0x000000);
            picture.fillRectangle(x, 125, x + 1, 127, 0x80C080);
            picture.fillRectangle(x, 375, x + 1, 377, 0x80C080);
            if (i >= 2 && signOf(v[i]) != signOf(v[i - 2]))
                picture.fillRectangle(x, 0, x + 1, 500, i <= 149 ? 0x404040 : 0x808080);
            picture.fillRectangle(x, int(125 + 125 * v[i] / m), x + 1, 125, colour);
        } else {
            const int x = (i - 1) / 2;
            picture.fillRectangle(x, int(375 + 125 * v[i] / m), x + 1, 375, colour);
        }
    }

    static const char* const kRightWarning =
        "Warning: There might be a problem with the right input channel! - Check the wires and/or needle";
    static const char* const kLeftWarning =
        "Warning: There might be a problem with the left input channel! - Check the wires and/or needle";
    std::string warnings;
    if (left > 0) {
        if (right / left < 0.3) warnings += kRightWarning;
    } else {
        warnings += kLeftWarning;
    }
    if (right > 0) {
        if (left / right < 0.3) warnings += kLeftWarning;
    } else {
        warnings += kRightWarning;
    }
    if ((left + right) / 4 > diff)
        warnings += "Warning: Left and right channels look very similar, input signal might be mono but should be stereo";
    else if (pitch < -0.5)
        warnings += "Warning: Left and right channels appear to be swapped, do you want Vellmix to swap the inputs now?";

    std::vector<std::pair<int, std::string>> lines = {
        {30, "Signal Strength: " + fixed(signalLevel, 0)},
        {50, "Pitch Variance: " + fixed(100.0 * vcPitchVariance, 3) + "%"},
        {70, "Mode: " + (app->skinInterface ? app->skinInterface->getValueStr(kValueVinylMode, nullptr, index)
                                            : std::string())},
    };
    if (expectedCodeRate > 0)
        lines.push_back({90, "Codes Detected: " + fixed(codesPerSecond, 0) + " (" +
                                 fixed(100.0 * codesPerSecond / expectedCodeRate, 0) + ")"});
    lines.push_back({110, warnings});
    lines.push_back({130, "Deck: " + std::to_string(index + 1)});
    calibrationReportText.clear();
    SkinFont* font = app->skin ? app->skin->getFontHandle("default") : nullptr;
    for (const auto& [y, text] : lines) {
        if (app->skinInterface)
            app->skinInterface->drawTextOnPic(&picture, text, 10, float(y), 1004, 20, 0xFFFFFF, font,
                                              nullptr, 0, 0);
        calibrationReportText += text + "\n";
    }

    const std::string path = app->supportFolder + "/callibrate_" + std::to_string(index + 1) + ".jpg";
    std::remove(path.c_str());
    picture.saveToJPG(path, 88);  // a failed save is not reported
}
