// Tab selection on mapping files from someone else: tabs whose onload objects
// select tabs of their own name in several groups, for all four slots, take
// a bounded amount of work per selection (they used to take seconds to
// minutes, freezing the thread that selected), while the onload objects of
// a well-formed mapping all run as before.
#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "SkinInterface.h"
#include "SkinVocabulary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>

namespace {

// Records clicks and log lines.
class RecordingSkin : public SkinInterface {
public:
    void handleMouseClickSimple(int value, const std::string*, int player, bool up, int) override {
        clicks.push_back({value, player, up});
    }
    void log(const std::string& text) override { lines.push_back(text); }
    struct tClick {
        int value, player;
        bool up;
    };
    std::vector<tClick> clicks;
    std::vector<std::string> lines;
};

// The limit for loading one of the regression files and selecting its tabs:
// 50 ms in an optimised build. The address sanitizer makes this code about
// twenty times slower (and its first use in a process slower still); the
// unbounded selections took over 28 s there.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kLimitMs = 1000.0;
#else
constexpr double kLimitMs = 50.0;
#endif

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Every tab of the device selected by name, each for the next slot in turn:
// plainly, held temporarily and released, and toggled on the slot after.
void selectEveryTab(HIDDevice& device) {
    std::vector<std::string> names;
    for (HIDTabGroup* group : device.tabGroups)
        for (HIDTab* tab : group->tabs)
            names.push_back(tab->name);
    int slot = 0;
    for (const std::string& name : names) {
        device.selectTab(name, slot);
        device.selectTabTemporary(name, slot, false, 0);
        device.selectTabTemporary(name, slot, true, 0);
        device.selectTabTemporary(name, (slot + 1) % 4, false, -1);
        slot = (slot + 1) % 4;
    }
}

// The regression inputs of the mapping fuzz target: several tabs blocks
// (one inside a display segment's bytes, which the writer copies as it is)
// whose tabs named "b" select "b" temporarily on load. The first is written
// as a DJ's file would be; the second is the fuzzer's minimised input.
TEST(TabSelectionBounds, TabsThatSelectTheirOwnNameOnLoadSelectWithinFiftyMs) {
    for (const char* file : {"onload_branching.xml", "onload_branching_minimised.xml"}) {
        SCOPED_TRACE(file);
        const std::string path = vxtest::sourceDir() + "/fuzz/corpus/fuzz_mapping_file/" + file;
        const std::string text = vxtest::readFile(path);
        ASSERT_FALSE(text.empty());
        RecordingSkin skin;
        const double start = threadCpuMs();
        // As the program loads it, and as the fuzz target reads it back
        // after a save (only the copied display keeps its objects' names).
        HIDDevice device(&skin);
        device.loadDevice(path);
        selectEveryTab(device);
        HIDDevice read(&skin);
        read.readMapping(text);
        HIDDevice again(&skin);
        again.readMapping(read.getMappingXML(text));
        selectEveryTab(read);
        selectEveryTab(again);
        const double ms = threadCpuMs() - start;
        std::printf("%s: loaded and every tab selected in %.2f ms of CPU\n", file, ms);
        EXPECT_LT(ms, kLimitMs);
        for (HIDDevice* each : {&device, &read, &again})
            for (HIDTabGroup* group : each->tabGroups)
                for (int slot = 0; slot < 4; ++slot)
                    EXPECT_TRUE(group->tabs.empty() || group->getCurrentTab(slot));
    }
    // The well-formed file is read by the program, which says that it left
    // the onload objects out.
    RecordingSkin skin;
    HIDDevice device(&skin);
    ASSERT_TRUE(device.loadDevice(vxtest::sourceDir() + "/fuzz/corpus/fuzz_mapping_file/onload_branching.xml"));
    EXPECT_GE(device.tabGroups.size(), 3u);
    selectEveryTab(device);
    ASSERT_FALSE(skin.lines.empty());
    EXPECT_NE(skin.lines[0].find("tab \"b\""), std::string::npos) << skin.lines[0];
}

// A well-formed mapping whose tabs run many onload objects on a change: all
// run, also four times over in a noseparatedecks group (160 clicks, more
// than a selection's budget: clicks do not spend it) and through a chain of
// tabs that select the next one on load.
TEST(TabSelectionBounds, EveryOnloadObjectOfAWellFormedMappingRuns) {
    std::string tabs = "<tabs><noseparatedecks>yes</noseparatedecks><tab><name>home</name></tab>"
                       "<tab><name>lights</name>";
    for (int i = 0; i < 40; ++i)
        tabs += "<input><type>onload</type><value>currentdeck</value></input>";
    tabs += "<input><type>onload</type><value>tabselecttemporary</value><valuespecifier>next</valuespecifier>"
            "<player>0</player></input></tab></tabs>\n"
            "<tabs><tab><name>rest</name></tab><tab><name>next</name>"
            "<input><type>onload</type><value>currentdeck</value></input>"
            "<input><type>onload</type><value>tabselecttemporary</value><valuespecifier>last</valuespecifier>"
            "</input></tab><tab><name>last</name>"
            "<input><type>onload</type><value>currentdeck</value></input></tab></tabs>\n";
    RecordingSkin skin;
    HIDDevice device(&skin);
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::writeFile(dir.file("m.xml"), "<DEVICE><NAME>many</NAME><TYPE>midi</TYPE>\n" + tabs +
                                                         "</DEVICE>\n"));
    ASSERT_TRUE(device.loadDevice(dir.file("m.xml")));
    ASSERT_EQ(device.tabGroups.size(), 3u);
    EXPECT_TRUE(device.selectTab("lights", 2));
    // Each slot runs the 40 objects for its own deck; its last object
    // selects "next" for deck 0, whose object runs and selects "last",
    // whose object runs, and both return.
    int byDeck[4] = {0, 0, 0, 0};
    for (const auto& click : skin.clicks) {
        EXPECT_EQ(click.value, SKINVALUE_CURRENTDECK);
        if (!click.up && click.player >= 0 && click.player < 4)
            ++byDeck[click.player];
    }
    EXPECT_EQ(byDeck[1] + byDeck[2] + byDeck[3], 3 * 40);
    EXPECT_EQ(byDeck[0], 40 + 4 * 2);
    EXPECT_TRUE(skin.lines.empty());
}

} // namespace
