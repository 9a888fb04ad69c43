// Cover pictures: mutagen "APIC" frames fitted and cached by size, UTF-16
// descriptions, picture files beside the track, picture links served by a
// local server (and links that fail, hang or send too much), and the bytes
// of a stored link.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "DispatchTestUtil.h"
#include "HttpTestServer.h"
#include "ID3v2Tag.h"
#include "PageFetch.h"
#include "Picture.h"
#include "TagTestUtil.h"

using vxtest::HttpTestServer;
using vxtest::TempDir;

namespace {

// An "APIC" frame with this exact content, appended to the tag.
void addApic(CID3v2Tag& tag, const std::string& data) {
    auto* frame = new CID3Frame;
    frame->id = "APIC";
    frame->data = data;
    tag.addFrame(frame);
}

std::string linkApic(const std::string& url) {
    return std::string("\x03-->\0\x03\0", 7) + url + std::string(1, '\0');
}

std::string imageApic(const std::string& jpeg) {
    return std::string("\x00image/jpeg\0\x03\0", 14) + jpeg;
}

// Replaces the "APIC" frames of the MP3 by one that mutagen writes with this
// encoding and description (a python literal) around the JPEG's bytes.
bool mutagenApic(const std::string& mp3, int encoding, const std::string& descLiteral, const std::string& jpeg) {
    return dispatchtest::mutagen("t = id3.ID3(sys.argv[1]); t.delall('APIC')\n"
                                 "t.add(id3.APIC(encoding=" + std::to_string(encoding) +
                                     ", mime='image/jpeg', type=3, desc='" + descLiteral +
                                     "', data=open(sys.argv[2], 'rb').read()))\n"
                                     "t.save(v2_version=3)",
                                 mp3, {jpeg});
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(CoverPicture, MutagenApicFittedAndCached) {
    TempDir dir;
    ASSERT_TRUE(dispatchtest::makeJpeg(dir.file("cover.jpg"), 600, 600));
    ASSERT_TRUE(dispatchtest::makeAudio(dir.file("c.mp3"), "mp3", "T", "A"));
    ASSERT_TRUE(mutagenApic(dir.file("c.mp3"), 3, "Cover", dir.file("cover.jpg")));
    CID3v2Tag tag;
    tag.readFromFile(dir.file("c.mp3"));
    CPicture* small = tag.getPicture(100, 100);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width, 100);
    EXPECT_EQ(small->height, 100);
    EXPECT_EQ(tag.getPicture(100, 120), small);  // from the cache
    CPicture* full = tag.getPicture(0, 0);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->width, 600);
    EXPECT_EQ(full->height, 600);
}

TEST(CoverPicture, Utf16DescriptionsEndAtAnAlignedPair) {
    TempDir dir;
    ASSERT_TRUE(dispatchtest::makeJpeg(dir.file("cover.jpg"), 64, 48));
    ASSERT_TRUE(dispatchtest::makeAudio(dir.file("u.mp3"), "mp3", "T", "A"));
    // "A\u0100" in UTF-16LE is 41 00 00 01: a zero pair at an odd offset
    // inside the text, before the real terminator.
    for (const char* desc : {"Bild \\u00fc", "A\\u0100"}) {
        SCOPED_TRACE(desc);
        ASSERT_TRUE(mutagenApic(dir.file("u.mp3"), 1, desc, dir.file("cover.jpg")));
        CID3v2Tag tag;
        tag.readFromFile(dir.file("u.mp3"));
        CPicture* picture = tag.getPicture(0, 0);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, 64);
        EXPECT_EQ(picture->height, 48);
    }
}

TEST(CoverPicture, StemFileBesideTheTrack) {
    TempDir dir;
    ASSERT_TRUE(dispatchtest::makeAudio(dir.file("s.mp3"), "mp3", "T", "A"));
    ASSERT_TRUE(dispatchtest::makeJpeg(dir.file("s.JPG"), 80, 40));
    CID3v2Tag tag;
    tag.readFromFile(dir.file("s.mp3"));
    CPicture* picture = tag.getPicture(40, 40);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 40);
    EXPECT_EQ(picture->height, 20);

    CID3v2Tag none;
    none.readFromFile(dir.file("Other - Track.mp3"));
    EXPECT_EQ(none.getPicture(40, 40), nullptr);
}

TEST(CoverPicture, LinksFromTheLocalServer) {
    TempDir dir;
    ASSERT_TRUE(dispatchtest::makeJpeg(dir.file("link.jpg"), 200, 100));
    ASSERT_TRUE(dispatchtest::makeJpeg(dir.file("frame.jpg"), 50, 50));
    const std::string frameJpeg = vxtest::readFile(dir.file("frame.jpg"));
    HttpTestServer server(dir.path(), HttpTestServer::Kind::special);
    ASSERT_TRUE(server.running());

    CID3v2Tag linked;
    linked.setPictureURL(server.url("/link.jpg"), 3, "");
    CPicture* picture = linked.getPicture(0, 0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 200);
    EXPECT_EQ(picture->height, 100);

    // Links that answer 404, never answer or send 100 MB fall through to the
    // next frame's picture, within the time-outs.
    setHttpTimeouts(1000, 1500);
    for (const char* path : {"/missing.jpg", "/hang", "/big", "/stream-big"}) {
        SCOPED_TRACE(path);
        CID3v2Tag tag;
        addApic(tag, linkApic(server.url(path)));
        addApic(tag, imageApic(frameJpeg));
        const auto start = std::chrono::steady_clock::now();
        CPicture* fallback = tag.getPicture(0, 0);
        EXPECT_LT(secondsSince(start), 10.0);
        ASSERT_NE(fallback, nullptr);
        EXPECT_EQ(fallback->width, 50);
    }
    setHttpTimeouts(0, 0);

    // A link that failed is not fetched again by the same tag, even once the
    // server has the picture.
    CID3v2Tag tag;
    addApic(tag, linkApic(server.url("/later.jpg")));
    addApic(tag, imageApic(frameJpeg));
    ASSERT_NE(tag.getPicture(0, 0), nullptr);
    std::filesystem::copy_file(dir.file("link.jpg"), dir.file("later.jpg"));
    CPicture* again = tag.getPicture(20, 20);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->width, 20);
    EXPECT_EQ(again->height, 20);  // the frame's square picture, not the 2:1 link
    CID3v2Tag fresh;               // another tag does fetch it
    addApic(fresh, linkApic(server.url("/later.jpg")));
    ASSERT_NE(fresh.getPicture(0, 0), nullptr);
    EXPECT_EQ(fresh.getPicture(0, 0)->width, 200);
}

TEST(CoverPicture, SetPictureUrlBytes) {
    CID3v2Tag tag;
    tag.setPictureURL("http://x/c.jpg", 3, "");
    const std::string* data = tag.getFrame("APIC", true);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(tagtest::hex(*data), tagtest::hex(std::string("\x03-->\0\x03\0http://x/c.jpg\0", 22)));
    // A second link replaces the first frame's data.
    tag.setPictureURL("http://y/d.jpg", 4, "front");
    EXPECT_EQ(tag.getNbFrames(), 1u);
    EXPECT_EQ(*tag.getFrame("APIC", true), std::string("\x03-->\0\x04" "front\0http://y/d.jpg\0", 27));
}
