// Sample-set slot files: the written text against golden files made by hand,
// parsing of bad input, and the atomic rewrite.
#include "SampleSetFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

// Checks how a sampler slot becomes a settings text and comes back, by comparing what
// SampleSetFile composes, parses, writes and reads with expected strings. The golden texts come
// through this helper from the source tree and serve both directions: one test must produce them
// from filled-in slots, the next must split one into pairs. The last test writes one to a
// temporary folder and reads it back.
std::string golden(const std::string& name) {
    return vxtest::readFile(vxtest::sourceDir() + "/tests/Streaming/data/" + name);
}

TEST(SampleSetFile, ComposesTheGoldenText) {
    tSampleSetSlot loop;
    loop.sourceFile = "";
    loop.loopSample = true;
    loop.volume = 0.8;
    loop.volumeCue = 0.5;
    loop.outputChannel = 2;
    loop.outputToPlayer = -1;
    loop.eqLow = -0.25;
    loop.eqMid = 0.5;
    loop.eqHigh = 3000.0;
    loop.sourceLoopStart = 44100.0;
    loop.sourceLoopEnd = 88200.0;
    // An empty golden text would make the comparison below meaningless, so the test stops here.
    ASSERT_FALSE(golden("loop_slot3.ini").empty());
    EXPECT_EQ(SampleSetFile::compose(loop), golden("loop_slot3.ini"));

    tSampleSetSlot file;
    file.sourceFile = "/music/a, b.wav";
    file.volume = 1.0;
    file.outputToPlayer = 1;
    file.eqHigh = 3000.0;
    file.sourceLoopStart = -1.0;
    file.sourceLoopEnd = -1.0;
    EXPECT_EQ(SampleSetFile::compose(file), golden("file_slot1.ini"));
}

TEST(SampleSetFile, ParsesGoldenFilesIntoKeysInOrder) {
    auto pairs = SampleSetFile::parse(golden("file_slot1.ini"));
    ASSERT_EQ(pairs.size(), static_cast<size_t>(SampleSetFile::KEY_COUNT));
    // Key constants follow the order of the lines, so line k must name key k. A key inserted on
    // one side only shifts the rest and fails here.
    for (int k = 0; k < SampleSetFile::KEY_COUNT; ++k)
        EXPECT_EQ(SampleSetFile::keyFromName(pairs[k].first), k);
    EXPECT_EQ(pairs[0].second, "/music/a, b.wav") << "a comma inside quotes stays in the value";
    EXPECT_EQ(pairs[1].second, "false");
    EXPECT_EQ(pairs[9].second, "-1.0000");
}

TEST(SampleSetFile, LinesThatDoNotGiveExactlyTwoItemsAreSkipped) {
    struct Case {
        // The expected pairs are raw text: parse drops the quotes but judges neither key nor
        // value, so NEWKEY and abc come through.
        const char* text;
        std::vector<std::pair<std::string, std::string>> expect;
    };
    const Case cases[] = {
        {"", {}},
        {"\"VOLUME\",0.5\r\n\"VOLUME_CUE\",0.25\r\n", {{"VOLUME", "0.5"}, {"VOLUME_CUE", "0.25"}}},
        {"\"VOLUME\",0.5\r\"OUTPUTCHANNEL\",2\n", {}},   // lone CR is no line end: three items
        {"\"VOLUME\",0.5,0.7\n\"OUTPUTCHANNEL\",2", {{"OUTPUTCHANNEL", "2"}}},
        {"\"VOLUME\"\n\n,\n", {}},                          // one item each
        {"\"volume\",1\n\"NEWKEY\",x\n", {{"volume", "1"}, {"NEWKEY", "x"}}},
        {"\"SOURCEFILE\",\"unterminated\n\"VOLUME\",abc\n", {{"SOURCEFILE", "unterminated"}, {"VOLUME", "abc"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SampleSetFile::parse(c.text), c.expect) << c.text;
    EXPECT_EQ(SampleSetFile::keyFromName("volume"), SampleSetFile::KEY_UNKNOWN) << "keys are case-sensitive";
}

TEST(SampleSetFile, WritesAtomicallyAndReadsBounded) {
    vxtest::TempDir dir;
    const std::string path = dir.file("3.ini");
    ASSERT_TRUE(vxtest::writeFile(path, "old"));
    EXPECT_TRUE(SampleSetFile::write(path, golden("loop_slot3.ini")));
    EXPECT_EQ(vxtest::readFile(path), golden("loop_slot3.ini"));
    EXPECT_EQ(SampleSetFile::read(path), golden("loop_slot3.ini"));
    // Counted while 3.ini should be the only entry, so this must run before big.ini is created
    // below.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

    // A missing folder is not created: write reports false and read gives an empty string.
    EXPECT_FALSE(SampleSetFile::write(dir.file("missing/1.ini"), "x"));
    EXPECT_EQ(SampleSetFile::read(dir.file("missing/1.ini")), "");

    // An oversized file is cut, not refused: of kMaxFileBytes + 100 bytes the first kMaxFileBytes
    // are returned.
    const std::string big = dir.file("big.ini");
    ASSERT_TRUE(vxtest::writeFile(big, std::string(SampleSetFile::kMaxFileBytes + 100, 'x')));
    EXPECT_EQ(SampleSetFile::read(big).size(), SampleSetFile::kMaxFileBytes);
}

} // namespace
