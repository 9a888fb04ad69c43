// FFmpeg's warm-up (the first-song work of the common kinds, done by the
// background load) against songs loaded at the same moment: in a fresh
// process, with FFmpeg's libraries not yet open, two warm-ups and the
// decodes of an Ogg Vorbis and an M4A song start together; every warm-up
// gets sound from both of its songs, every song decodes exactly as
// `ffmpeg -f s16le` does, and nothing stays open afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DecoderTestSupport.h"
#include "FFmpegWarmUp.h"
#include "TestSupport.h"

using namespace dectest;

TEST(FFmpegWarmUp, RunsBesideSongLoadsWithoutChangingTheirSound) {
    vxtest::TempDir dir;
    const std::string src = dir.file("src.wav");
    const std::vector<std::string> songs = {dir.file("v.ogg"), dir.file("a.m4a")};
    ASSERT_TRUE(makeSource(src, 44100, 2, 2.0));
    ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-i", src, "-c:a", "libvorbis", songs[0]}));
    ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-i", src, "-c:a", "aac", songs[1]}));

    const int before = openFileCount();
    std::atomic<int> waiting{4};
    auto together = [&] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
    };
    std::vector<int> warmed(2, -1);
    std::vector<Samples> decoded(songs.size());
    std::vector<std::thread> threads;
    for (int& w : warmed)
        threads.emplace_back([&, out = &w] {
            together();
            *out = ffmpegwarmup::openCommonKinds();
        });
    for (size_t i = 0; i < songs.size(); ++i)
        threads.emplace_back([&, i] {
            together();
            decoded[i] = decodeFile(songs[i]);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(openFileCount(), before) << "a warm-up song or a song left open";

    EXPECT_EQ(warmed, std::vector<int>(2, 2)) << "sound from the Ogg and the M4A warm-up songs, in each warm-up";
    for (size_t i = 0; i < songs.size(); ++i) {
        const Samples want = ffmpegS16(songs[i]);
        ASSERT_GT(want.size(), 44100u) << songs[i];
        EXPECT_TRUE(decoded[i] == want) << songs[i] << ": " << decoded[i].size() << " samples against "
                                        << want.size();
    }
}
