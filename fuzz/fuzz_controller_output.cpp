// Fuzz target for controller output: the input is read as a mapping file
// (character mappings, displays, output objects), then every output object
// of every tab runs for the four slots over a few frames of a stepping test
// clock, with values and texts taken from the input itself, and every
// display is shown pieces of the input as text (segments, scrolling, the
// media-player reports). Sends go to a device without a port.
#include <cstdint>
#include <string>

#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "PlatformIndependent.h"
#include "SkinInterface.h"

namespace {

double g_now = 0.0;
double fuzzClock() { return g_now; }

// Answers every read from the input's bytes.
class InputSkin : public SkinInterface {
public:
    explicit InputSkin(const std::string& data) : data_(data) {}
    bool getValueBool(int value, const std::string*, int deck, SkinWindow*) override { return byte(value + deck) & 1; }
    double getValueDbl(int value, const std::string*, int deck) override {
        return (byte(value + deck) - 128) * 97.3 + byte(value) * 1000.0;
    }
    double getValueDblRelative(int value, const std::string*, int deck) override {
        return (byte(value * 3 + deck) - 16) / 220.0;  // a little outside 0..1 too
    }
    std::string getValueStr(int value, const std::string*, int deck) override {
        if (data_.empty())
            return std::string();
        const size_t start = static_cast<size_t>(byte(value + deck)) % data_.size();
        return data_.substr(start, static_cast<size_t>(byte(value)) % 300);
    }
    int getValue(const std::string& name) override { return name == "timeelapsed" ? 97 : SkinInterface::getValue(name); }
    int turn = 0;

private:
    int byte(int i) const {
        if (data_.empty())
            return 0;
        return static_cast<unsigned char>(data_[static_cast<size_t>((i + turn) & 0x7fffffff) % data_.size()]);
    }
    const std::string& data_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    setExactTimeSource(&fuzzClock);
    g_now = 0.0;
    InputSkin skin(text);
    {
        HIDDevice device(&skin);
        device.readMapping(text);
        device.outputReached = true;
        device.midiOutDelay = 0;  // a mapping's pacing would only make the run slow
        for (int frame = 0; frame < 6; ++frame) {
            skin.turn = frame * 7;
            for (HIDTabGroup* group : device.tabGroups)
                for (HIDTab* tab : group->tabs)
                    for (HIDObject* object : tab->outputs)
                        for (int slot = 0; slot < 4; ++slot)
                            object->handleOutput(slot);
            int slot = 0;
            for (HIDDisplay* display : device.displays) {
                display->showText(skin.getValueStr(frame, nullptr, slot), slot, frame % 4);
                slot = (slot + 1) % 5;  // slot 4 is no slot
            }
            g_now += 377.0;
        }
    }
    setExactTimeSource(nullptr);
    return 0;
}
