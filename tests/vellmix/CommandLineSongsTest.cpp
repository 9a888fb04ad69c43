// The start-up's song arguments: loaded onto deck 0, then deck 1, quoted
// paths with blanks kept whole, switches and anything that is not an
// existing media file left alone, and deck 0 playing.
#include "VellmixTestUtil.h"

#include "ID3v2Tag.h"
#include "VellmixCommandLineSongs.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

using vellmixtest::AppFixture;

class CommandLineSongsTest : public AppFixture {};

TEST_F(CommandLineSongsTest, SongsGoOntoDecks0And1AndDeck0Plays) {
    const std::string first = dir.file("first song.flac"), second = dir.file("second.wav"), third = dir.file("third.flac");
    for (const std::string& path : {first, second, third})
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "1", "sine", "440"}));
    vxtest::writeFile(dir.file("notes.txt"), "not a song");
    app->STREAMINGMODE = 0;

    EXPECT_EQ(0, loadAndPlayCommandLineSongs(app, ""));
    EXPECT_EQ(nullptr, app->decks[0]->tag);

    const std::string line = "\"" + dir.file("missing.flac") + "\" \"" + dir.file("notes.txt") + "\" \"" + first +
                             "\" -logall \"" + second + "\" \"" + third + "\" ";
    EXPECT_EQ(2, loadAndPlayCommandLineSongs(app, line));
    ASSERT_NE(nullptr, app->decks[0]->tag);
    ASSERT_NE(nullptr, app->decks[1]->tag);
    EXPECT_EQ(first, app->decks[0]->tag->path);
    EXPECT_EQ(second, app->decks[1]->tag->path);
    EXPECT_EQ(nullptr, app->decks[2]->tag);
    EXPECT_TRUE(app->decks[0]->isPlaying());
    EXPECT_FALSE(app->decks[1]->isPlaying());
    EXPECT_TRUE(app->decks[0]->firstPlayed);
}
