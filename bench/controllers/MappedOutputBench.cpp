// The output pass of a controller mapping: 150 output objects (buttons, some
// blinking; 7- and 14-bit value outputs; LED ladders; jog rings; texts on
// segment displays) in one tab that is current for all four slots, so each
// frame asks 600 outputs. Figures:
// - a frame when nothing changed (goal under 100 us): CPU time of the
//   calling thread per `HIDDevice::update`, median and worst of three runs;
// - a frame in which a 32-entry LED ladder changes (every entry is sent);
// - the wall time of a frame that re-sends 16 button LEDs on each of the
//   four slots with midioutdelay 5 ms (the delay sleeps on the main thread).
// Messages go to a MIDI test double that keeps only a count.
#include "BenchRuns.h"
#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "MidiSystem.h"
#include "SkinInterface.h"
#include "SkinVocabulary.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

// Accepts whatever it is given and reports success, so the timed pass contains no real MIDI
// output; sent grows by one per call, whatever the length of the message.
class CountingClient : public MidiClient {
public:
    int connectSources(const std::string&) override { return 0; }
    bool setDestination(const std::string&) override { return true; }
    bool send(const uint8_t*, size_t) override {
        ++sent;
        return true;
    }
    void close() override {}
    long sent = 0;
};

// Offers one destination, with the same name that Setup passes to connect.
class CountingSystem : public MidiSystem {
public:
    std::string apiName() override { return "counting"; }
    std::vector<std::string> sourceNames() override { return {}; }
    std::vector<std::string> destinationNames() override { return {"Controller"}; }
    MidiClient* createClient(const std::string&, tMidiPacketHandler, void*, pthread_mutex_t*) override {
        client = new CountingClient;
        return client;
    }
    // Null until createClient runs, then a second pointer to the client handed to the caller, kept
    // so that the benchmarks can read its count. Nothing here deletes it, and another createClient
    // call would replace it.
    CountingClient* client = nullptr;
};

// Constant answers, as a quiet program would give.
class SteadySkin : public SkinInterface {
public:
    // Depends on object and slot but not on time, so repeated frames get equal answers: value 101
    // is on for decks 0 and 2 and off for 1 and 3.
    bool getValueBool(int value, const std::string*, int deck, SkinWindow*) override { return (value + deck) % 2; }
    double getValueDbl(int value, const std::string*, int deck) override { return 1000.0 + value + deck; }
    double getValueDblRelative(int value, const std::string*, int deck) override {
        return value == ladderValue ? ladder : 0.25 + 0.1 * deck;
    }
    std::string getValueStr(int, const std::string*, int deck) override { return deck % 2 ? "Track A" : "Track B"; }
    int getValue(const std::string& name) override { return name == "timeelapsed" ? 97 : 0; }
    // -1 matches none of the values Setup gives its objects; once it is set to 300, the one meter
    // with that value follows ladder.
    int ladderValue = -1;
    double ladder = 0.0;
};

// The members' order matters: device is declared after skin and midi, so it is built after them
// and destroyed before them.
struct Setup {
    CountingSystem midi;
    SteadySkin skin;
    HIDDevice device{&skin};
    HIDTab* tab = nullptr;
    std::vector<HIDObject*> buttons;

    // Needs tab to be set already, since the object is appended to its outputs. An empty string
    // stands for a pattern that the kind of object does not use.
    HIDObject* add(int type, int value, const char* down, const char* up, const char* bytes) {
        auto* object = new HIDObject(&skin, &device);
        object->type = type;
        object->value = value;
        object->hexToIntVector(down, &object->downPatterns[0], true);
        object->hexToIntVector(up, &object->upPatterns[0], false);
        object->hexToIntVector(bytes, &object->valuePatterns[0], true);
        tab->outputs.push_back(object);
        return object;
    }
    Setup() {
        // Must come before connect, so that the device gets its client from the counting system.
        setMidiSystem(&midi);
        std::string ladder = "<name>Ladder</name><shortcut>L</shortcut>";
        // Keys go up in threes: entry 0 maps 0 to 0, entry 31 maps 93 to 31.
        for (int i = 0; i < 32; ++i)
            ladder += "<map><char>" + std::to_string(i * 3) + "</char><val>" + std::to_string(i) + "</val></map>";
        device.characterMappings.push_back(new HIDCharacter(ladder));
        device.characterMappings.push_back(new HIDCharacter("<name>ASCII</name><shortcut>A</shortcut>"));
        // One display for each text object added below. The two segments have 2 and 5 XA places, 7
        // in all, which is the length of "Track A".
        for (int i = 0; i < 16; ++i)
            device.displays.push_back(new HIDDisplay(
                &device, "<name>d" + std::to_string(i) + "</name><segment><len>2</len><bytes>90 30 XA XA</bytes>"
                         "</segment><segment><pos>2</pos><len>5</len><bytes>f0 XA XA XA XA XA f7</bytes></segment>"));
        auto* group = new HIDTabGroup(&skin);
        tab = new HIDTab(&skin);
        group->tabs.push_back(tab);
        device.tabGroups.push_back(group);
        char down[32], up[32], bytes[32];
        for (int i = 0; i < 70; ++i) {
            std::snprintf(down, sizeof down, "9P %02x 7f", i);
            std::snprintf(up, sizeof up, "8P %02x 00", i);
            HIDObject* button = add(SKINTYPE_BUTTON, 100 + i, down, up, "");
            // True for i = 0, 4, ... 68, so 18 of the 70 buttons blink.
            if (i % 4 == 0) {
                button->flashLength = 500;
                button->flashRatio = 0.5;
            }
            buttons.push_back(button);
        }
        // The 16 odd ones also get a low pattern, the same for all of them, which makes them the
        // 14-bit outputs; the even ones stay 7-bit.
        for (int i = 0; i < 32; ++i) {
            std::snprintf(bytes, sizeof bytes, "bP %02x VV", i);
            HIDObject* value = add(SKINTYPE_SLIDER, 200 + i, "", "", bytes);
            if (i % 2)
                value->hexToIntVector("bP 21 VL", &value->lowPatterns[0], true);
        }
        for (int i = 0; i < 24; ++i) {
            // The first meter gets 300 and the others 302 to 324, so a changing ladder value moves
            // a single object.
            HIDObject* meter = add(SKINTYPE_KNOB, i == 0 ? 300 : 301 + i, "9P XL 7f", "8P XL 00", "");
            (void)meter;
        }
        for (int i = 0; i < 8; ++i)
            add(SKINTYPE_JOGWHEEL, 400 + i, "bP 40 7f", "bP 40 00", "");
        for (int i = 0; i < 16; ++i) {
            HIDObject* text = add(SKINTYPE_TEXT, 500 + i, "", "", "");
            text->display = device.displays[static_cast<size_t>(i)];
        }
        device.kind = HIDTYPE_MIDI;
        device.connect(HIDTYPE_MIDI, "Controller", "0");
        // Set before the first frame, so that frame already asks the ladder at 0.0 and the quiet
        // frames after it see no change.
        skin.ladderValue = 300;
        device.update();  // the first frame sends everything
    }
    // Runs while the members still exist: the device disconnects first, then the global pointer to
    // midi is cleared before midi is destroyed.
    ~Setup() {
        device.disconnect();
        setMidiSystem(nullptr);
    }
};

// Averages over the whole loop, so frames must be above zero: 0.4 s of CPU time for 20000 frames
// gives 20 us.
double microsecondsPerFrame(Setup& s, int frames) {
    const double start = benchruns::threadCpuSeconds();
    for (int i = 0; i < frames; ++i)
        s.device.update();
    return (benchruns::threadCpuSeconds() - start) * 1e6 / frames;
}

// Setup stays outside the timed loop, which keeps the full send of the first frame out of the
// figure.
void BM_QuietOutputFrame(benchmark::State& state) {
    Setup s;
    for (auto _ : state)
        s.device.update();
}
BENCHMARK(BM_QuietOutputFrame)->Unit(benchmark::kMicrosecond);

// The three measurements share one Setup and their order counts: the delay comes last, because
// midiOutDelay stays set and would affect the frames after it.
void BM_OutputFigures(benchmark::State& state) {
    for (auto _ : state) {
        Setup s;
        // Read after Setup has connected and sent its first frame, so client is not null and those
        // messages are left out.
        const long before = s.midi.client->sent;
        std::vector<double> runs;
        for (int r = 0; r < benchruns::kRuns; ++r)
            runs.push_back(microsecondsPerFrame(s, 20000));
        // A total over all the runs, not a figure per frame.
        const long quietSent = s.midi.client->sent - before;
        std::printf("Output pass, 150 objects over 4 slots, nothing changed: %.2f us per frame (median; worst %.2f; "
                    "runs %s; goal < 100 us; messages sent %ld; %s)\n",
                    benchruns::median(runs), benchruns::worst(runs), benchruns::listRuns(runs, "%.2f").c_str(),
                    quietSent, benchruns::loadAverage().c_str());
        state.counters["us_per_quiet_frame"] = benchruns::median(runs);

        // A 32-entry ladder on four slots changing every frame.
        const int frames = 2000;
        const long ladderBefore = s.midi.client->sent;
        const double start = benchruns::threadCpuSeconds();
        for (int i = 0; i < frames; ++i) {
            // Sweeps 0.00 to 0.99 twenty times. Frame 0 repeats the 0.0 of the quiet frames, and
            // the last frame leaves 0.99, already sent when the delay is measured.
            s.skin.ladder = (i % 100) / 100.0;
            s.device.update();
        }
        const double ladderUs = (benchruns::threadCpuSeconds() - start) * 1e6 / frames;
        std::printf("A 32-entry LED ladder changing on 4 slots: %.2f us per frame, %.0f messages per frame\n",
                    ladderUs, double(s.midi.client->sent - ladderBefore) / frames);

        // 16 button LEDs re-sent on four slots with midioutdelay 5 ms.
        s.device.midiOutDelay = 5;
        // Overwrites the remembered outputs with -1 in every slot, so these buttons no longer
        // count as unchanged and go out again. One message per button and slot would make 64.
        for (int i = 0; i < 16; ++i)
            std::fill(std::begin(s.buttons[size_t(i)]->lastOutput), std::end(s.buttons[size_t(i)]->lastOutput), -1);
        const long delayBefore = s.midi.client->sent;
        // Wall time here, because a sleeping thread uses almost no CPU time and the delay would
        // not show in threadCpuSeconds.
        const auto wall = std::chrono::steady_clock::now();
        s.device.update();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
        std::printf("16 button LEDs re-sent on 4 slots with midioutdelay 5 ms: %ld messages, %.1f ms of main thread "
                    "in that frame\n",
                    s.midi.client->sent - delayBefore, ms);
    }
}
// One iteration is enough, as the body repeats its own frames and prints its figures each time it
// runs.
BENCHMARK(BM_OutputFigures)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
