// The Moviora and MediaNet folders against the local stand-in
// (catalogue_standin.py): folders and entry tags, the age of the local
// copies, failures that must leave the copy and the folder alone, the store
// query and its signature, and TLS verification.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "CatalogueFolders.h"
#include "HttpTestServer.h"
#include "ID3v2Tag.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TestSupport.h"
#include "modTools.h"

namespace {

// Builds small XML catalogues, serves them from a temporary www directory and checks the folders
// and tags made from them. Catalogue covers the song lists over plain HTTP: its tests plant and
// age local copies, then read the server's request log to tell a copy from a download. Store
// covers the track search over TLS, with certificates created for each test. Both fixtures put
// their settings into shared state through setCatalogueSettings before a folder loads, and set the
// defaults again afterwards. Reading the log also empties it, so a test discards earlier requests
// before the step it watches.
std::string song(const std::string& id, const std::string& title, const std::string& bpm, const std::string& length) {
    return "<song><preview>" + id + ".mp4</preview><prod_id>" + id + "</prod_id><title>" + title +
           "</title><provider>Label</provider><artist>Singer</artist><bpm>" + bpm + "</bpm><genre>Rock</genre>" +
           (length.empty() ? std::string() : "<length>" + length + "</length>") + "</song>\n";
}

// The last two digits of a length are seconds: 345 is 3 * 60 + 45 = 225 s, expected as TLEN
// 225000, and 1005 is 605 s. The third song has an empty bpm and no length element, for the
// missing values.
const std::string kRockSongs = "<songs>\n" + song("1001", "Song", "120", "345") +
                               song("1002", "Love Me", "98", "1005") + song("1003", "No Beat", "", "") +
                               "</songs>\n";

// The stand-in's request lines since the last call.
std::vector<std::string> takeRequests(const std::string& www) {
    std::vector<std::string> lines;
    for (const std::string& line : strsplit(vxtest::readFile(www + "/requests.log"), "\n"))
        if (!line.empty())
            lines.push_back(line);
    // Reading and emptying are separate steps, so a request logged in between would be lost; call
    // this while no download runs.
    vxtest::writeFile(www + "/requests.log", "");
    return lines;
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        www = dir.file("www");
        mkdir(www.c_str(), 0755);
        // The database gets a directory apart from www, because the local copies are kept in
        // moviora/ beside it and must not mix with the served files.
        mkdir(dir.file("db").c_str(), 0755);
        vxtest::writeFile(www + "/rock-list.xml", kRockSongs);
        server = std::make_unique<vxtest::HttpTestServer>(
            www, vxtest::HttpTestServer::Kind::script,
            vxtest::readFile(vxtest::sourceDir() + "/tests/TagCache/catalogue_standin.py"));
        ASSERT_TRUE(server->running());
        // Filled in only now because the addresses come from the running server. Rock is served
        // normally, Gone has no file behind it, and Local uses a file: address, which must not be
        // followed.
        const struct {
            const char* name;
            std::string url;
        } genres[] = {{"Rock", server->url("/rock-list.xml")}, {"Gone", server->url("/missing.xml")},
                      {"Stall", server->url("/hang")},        {"Huge", server->url("/big")},
                      {"Local", "file:///etc/passwd"},         {"Slow", server->url("/slow/rock-list.xml")}};
        std::string list = "<genres>\n";
        for (const auto& g : genres)
            list += std::string("<genre><name>") + g.name + "</name><listurl>" + g.url + "</listurl></genre>\n";
        vxtest::writeFile(www + "/genres.xml", list + "</genres>\n");

        CatalogueSettings settings;
        settings.movioraGenreListUrl = server->url("/genres.xml");
        // Two seconds for a whole download and 1 MiB (1 << 20 bytes) for a document bound the
        // genres that stall or are too big, so their failure comes soon.
        settings.totalTimeoutMs = 2000;
        settings.maxDocumentBytes = 1 << 20;
        setCatalogueSettings(settings);
        cache = std::make_unique<TagCache>(dir.file("db/tagcache.db"));
        local = dir.file("db/moviora/");
    }
    void TearDown() override { setCatalogueSettings(CatalogueSettings()); }

    std::unique_ptr<TagCacheDirectory> folder(const std::string& path) {
        return std::make_unique<TagCacheDirectory>(path, cache->databases[0], cache.get(), true, false, true);
    }
    std::vector<std::string> requests() {
        return takeRequests(www);
    }
    // Sets a file's modification time `seconds` whole seconds before now,
    // as time() tells now, the clock the reader compares with: a finer
    // clock's "now" (Python's time.time()) may already be in the next
    // second while time() still tells the last, and a copy aged exactly
    // five days by it was read as fresh.
    static void age(const std::string& file, long seconds) {
        const time_t at = time(nullptr) - seconds;
        // The first element is the access time, the second the modification time; the nanoseconds
        // are zero to keep whole seconds.
        const timespec times[2] = {{at, 0}, {at, 0}};
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0)) << file;
    }

    vxtest::TempDir dir;
    std::string www;
    std::string local;
    std::unique_ptr<vxtest::HttpTestServer> server;
    std::unique_ptr<TagCache> cache;
};

TEST_F(Catalogue, GenreAndSongFolders) {
    auto root = folder("moviora:");  // the root loads at construction
    EXPECT_TRUE(root->loaded);
    EXPECT_EQ(root->folders, (std::vector<std::string>{"Rock", "Gone", "Stall", "Huge", "Local", "Slow"}));
    EXPECT_EQ(vxtest::readFile(local + "genres.xml"), vxtest::readFile(www + "/genres.xml"));

    auto rock = folder("moviora:Rock/");
    rock->update();
    ASSERT_TRUE(rock->loaded);
    ASSERT_EQ(rock->getNbTags(), 3u);
    CID3v2Tag* first = rock->getTag(0);
    // An entry's path is the prefix, the prod_id and the preview file name, joined by colons.
    EXPECT_EQ(first->path, "moviora:1001:1001.mp4");
    EXPECT_EQ(first->getFrameCopy("TIT2"), "Song  [Label]");
    EXPECT_EQ(first->getFrameCopy("TPE1"), "Singer");
    EXPECT_EQ(first->getFrameCopy("TBPM"), "120");
    EXPECT_EQ(first->getFrameCopy("TCON"), "Rock");
    EXPECT_EQ(first->getFrameCopy("TLEN"), "225000");
    EXPECT_EQ(rock->getTag(1)->getFrameCopy("TLEN"), "605000");
    // The two missing values differ: an empty bpm gives no frame, a missing length gives "0".
    EXPECT_EQ(rock->getTag(2)->getFrame("TBPM"), nullptr);
    EXPECT_EQ(rock->getTag(2)->getFrameCopy("TLEN"), "0");
    EXPECT_EQ(vxtest::readFile(local + "Rock.xml"), kRockSongs);

    // Text after the slash filters the songs without regard to case, so LOVE finds "Love Me". The
    // genre name is compared as written: "rock/" matches none and shows the six genres, as the
    // root does. A known genre without a matching song is empty but still loaded.
    const struct {
        const char* path;
        unsigned tags;
        unsigned folders;
    } views[] = {{"moviora:Rock/LOVE", 1, 0}, {"moviora:rock/", 0, 6}, {"moviora:anything", 0, 6},
                 {"moviora:Rock/nothing", 0, 0}};
    for (const auto& v : views) {
        auto f = folder(v.path);
        f->update();
        EXPECT_TRUE(f->loaded) << v.path;
        EXPECT_EQ(f->getNbTags(), v.tags) << v.path;
        EXPECT_EQ(f->getNbFolders(), v.folders) << v.path;
    }
    // Every list above came from the fresh local copies.
    requests();
    auto again = folder("moviora:Rock/love");
    again->update();
    EXPECT_EQ(again->getTag(0)->getFrameCopy("TIT2"), "Love Me  [Label]");
    EXPECT_TRUE(requests().empty());
}

TEST_F(Catalogue, GenreListIsFetchedAgainAfterFiveDays) {
    // Creates the local copy and its directory, which the steps below overwrite and age.
    folder("moviora:");
    requests();
    const std::string copy = local + "genres.xml";
    // A name the server's list doesn't have, so the first folder tells which source was read.
    vxtest::writeFile(copy, "<genre><name>Cached</name></genre>");

    // 5 * 86400 = 432000 seconds: a copy exactly five days old already counts as stale.
    age(copy, 432000);
    auto stale = folder("moviora:");
    EXPECT_EQ(requests(), std::vector<std::string>{"/genres.xml"});
    EXPECT_EQ(stale->getFolder(0), "Rock");

    // One second younger is read from disk (retried when the clock's second
    // turned between setting the age and reading it).
    for (int attempt = 0; attempt < 5; ++attempt) {
        vxtest::writeFile(copy, "<genre><name>Cached</name></genre>");
        const time_t before = time(nullptr);
        age(copy, 431999);
        auto fresh = folder("moviora:");
        if (time(nullptr) != before) {
            // A discarded round may have asked the server; its request must not be counted in the
            // next one.
            requests();
            continue;
        }
        EXPECT_TRUE(requests().empty());
        EXPECT_EQ(fresh->folders, std::vector<std::string>{"Cached"});
        return;
    }
    // Without an undisturbed round nothing was checked, so the test fails instead of passing
    // silently.
    FAIL() << "the clock kept turning";
}

TEST_F(Catalogue, FailedDownloadsLeaveTheCopyAndTheFolderNotLoaded) {
    // Leaves a fresh genre list, through which the folders below find their addresses, so only the
    // song list is downloaded.
    folder("moviora:");
    for (const char* genre : {"Gone", "Stall", "Huge", "Local"}) {
        const std::string copy = local + genre + ".xml";
        vxtest::writeFile(copy, kRockSongs);
        // About 2.3 days. Song lists go stale sooner than the genre list, which is still read from
        // disk one second short of five days.
        age(copy, 200000);  // stale: a download is tried
        auto f = folder(std::string("moviora:") + genre + "/");
        f->update();
        EXPECT_FALSE(f->loaded) << genre;
        EXPECT_LT(f->getProgress(), 1.0) << genre;
        // The old copy holds three usable songs, yet the folder stays empty: a failed refresh does
        // not fall back on it.
        EXPECT_EQ(f->getNbTags(), 0u) << genre;
        EXPECT_EQ(vxtest::readFile(copy), kRockSongs) << genre;
    }
    // The file address was never asked of anyone.
    for (const std::string& line : requests())
        EXPECT_EQ(line.find("passwd"), std::string::npos);

    // A genre list that cannot be fetched: the root is not loaded either.
    const std::string copy = local + "genres.xml";
    // Exactly five days, so the root has to try the address set below.
    age(copy, 432000);
    // Starts from the settings in force, so the time and size limits of SetUp stay and only the
    // address changes.
    CatalogueSettings settings = catalogueSettings();
    settings.movioraGenreListUrl = server->url("/missing-genres.xml");
    setCatalogueSettings(settings);
    auto root = folder("moviora:");
    EXPECT_FALSE(root->loaded);
    EXPECT_EQ(root->getNbFolders(), 0u);
    EXPECT_EQ(vxtest::readFile(copy), vxtest::readFile(www + "/genres.xml"));
}

TEST_F(Catalogue, StopDuringADownloadKeepsTheOldCopy) {
    folder("moviora:");
    const std::string copy = local + "Slow.xml";
    vxtest::writeFile(copy, "OLD");
    age(copy, 200000);
    auto slow = folder("moviora:Slow/");
    std::thread loader([&] { slow->update(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Progress above zero shows that update() is under way, so the stop reaches a running load.
    // The deadline keeps the test from waiting forever if progress never moves.
    while (slow->getProgress() <= 0.0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    slow->stopRequested = true;
    // The results may be read only after this, when the loader no longer changes the folder.
    loader.join();
    EXPECT_FALSE(slow->loaded);
    // update() clears the flag on its way out; left set, it would stop the next load too.
    EXPECT_FALSE(slow->stopRequested);
    EXPECT_EQ(vxtest::readFile(copy), "OLD");
}

// ---------------------------------------------------------------------------
// MediaNet over TLS
// ---------------------------------------------------------------------------

const char* kTracks = R"(<?xml version="1.0"?>
<GetTracksResponse><Success>true</Success><Tracks>
<Track><MnetId>42</MnetId><Title>Model</Title><Artist><Name>Kraftwerk</Name><Artist180x80>http://i/a.jpg</Artist180x80></Artist>
<Genre>Electronic</Genre><ReleaseDate>08-25-2009</ReleaseDate><TrackNumber>3</TrackNumber><DiscNumber>1</DiscNumber>
<Album><Title>Man Machine</Title><Album150x150>http://i/c.jpg</Album150x150><Label>EMI</Label><NumberOfTracks>12</NumberOfTracks></Album>
<Duration>4:05</Duration><PopularityRanking>42</PopularityRanking></Track>
<Track><MnetId>43</MnetId><Title>Robots</Title><Artist><Name>Kraftwerk</Name><Artist180x80>http://i/a.jpg</Artist180x80></Artist>
<ReleaseDate>2009</ReleaseDate><Duration>6:11:00</Duration></Track>
</Tracks></GetTracksResponse>
)";

const char* kApiKey = "abcdefghij0123456789ABCDE";
const char* kSignKey = "k3y0123abcd";

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        www = dir.file("www");
        mkdir(www.c_str(), 0755);
        // Makes two self-signed certificates for the same address with different keys. They differ
        // in nothing a name check could notice, so only the choice of caFile decides whether the
        // server is accepted.
        for (const char* name : {"", "other-"})
            ASSERT_TRUE(vxtest::runOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                       "-keyout", www + "/" + name + "key.pem", "-out",
                                       www + "/" + name + "cert.pem"}));
        vxtest::writeFile(www + "/apikey", kApiKey);
        vxtest::writeFile(www + "/signkey", kSignKey);
        vxtest::writeFile(www + "/tracks.xml", kTracks);
        server = std::make_unique<vxtest::HttpTestServer>(
            www, vxtest::HttpTestServer::Kind::script,
            vxtest::readFile(vxtest::sourceDir() + "/tests/TagCache/catalogue_standin.py"));
        ASSERT_TRUE(server->running());
        settings.mediaNetHost = server->url("").substr(7);
        settings.mediaNetApiKey = kApiKey;
        settings.mediaNetSigningKey = kSignKey;
        // A self-signed certificate is its own issuer, so the server's certificate itself serves
        // as the CA file.
        settings.caFile = www + "/cert.pem";
        settings.totalTimeoutMs = 10000;
        setCatalogueSettings(settings);
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
    }
    void TearDown() override { setCatalogueSettings(CatalogueSettings()); }

    std::unique_ptr<TagCacheDirectory> folder(const std::string& path) {
        return std::make_unique<TagCacheDirectory>(path, cache->databases[0], cache.get(), true, false, true);
    }
    std::vector<std::string> requests() {
        return takeRequests(www);
    }
    // The picture type of the tag's picture link, -1 without one.
    static int pictureType(CID3v2Tag* tag) {
        const std::string* data = tag->getFrame("APIC", true);
        if (!data)
            return -1;
        // The frame starts with a text encoding byte, which may itself be zero, so the search for
        // the end of the MIME type begins at 1. With "-->" in bytes 1 to 3, the zero is at 4 and
        // the picture type at 5.
        const size_t mimeEnd = data->find('\0', 1);
        return mimeEnd == std::string::npos || mimeEnd + 1 >= data->size() ? -1 : (unsigned char)(*data)[mimeEnd + 1];
    }

    vxtest::TempDir dir;
    std::string www;
    // Kept as a member so that a test can change one field and install the rest unchanged.
    CatalogueSettings settings;
    std::unique_ptr<vxtest::HttpTestServer> server;
    std::unique_ptr<TagCache> cache;
};

TEST_F(Store, SearchFolderFromTracks) {
    auto f = folder("medianet:Kraft Werk&x=1");
    f->update();
    ASSERT_TRUE(f->loaded);
    // The search text is put in lower case and percent-encoded; a bare & would start a parameter
    // of its own and cut the keyword short.
    EXPECT_EQ(requests(), std::vector<std::string>{
                              std::string("/?method=Search.GetTracks&format=xml&name=&keyword=kraft%20werk%26x%3D1"
                                          "&page=1&pageSize=100&ApiKey=") + kApiKey});
    ASSERT_EQ(f->getNbTags(), 2u);
    CID3v2Tag* model = f->getTag(0);
    EXPECT_EQ(model->path, "medianet:42:");
    EXPECT_EQ(model->getFrameCopy("TIT2"), "Model");
    EXPECT_EQ(model->getFrameCopy("TPE1"), "Kraftwerk");
    EXPECT_EQ(model->getFrameCopy("TCON"), "Electronic");
    // The store writes month-day-year, 08-25-2009, and the frame takes year-month-day.
    EXPECT_EQ(model->getFrameCopy("TDRC"), "2009-08-25");
    EXPECT_EQ(model->getFrameCopy("TRCK"), "3/12");
    EXPECT_EQ(model->getFrameCopy("TPOS"), "1");
    EXPECT_EQ(model->getFrameCopy("TALB"), "Man Machine");
    EXPECT_EQ(model->getFrameCopy("TPUB"), "EMI");
    // The popularity ranking, 42, padded with zeros to five digits.
    EXPECT_EQ(model->getFrameCopy("COMM"), "#00042");
    // 4:05 is 4 * 60 + 5 = 245 seconds, stored in milliseconds.
    EXPECT_EQ(model->getFrameCopy("TLEN"), "245000");
    EXPECT_EQ(pictureType(model), 3);
    CID3v2Tag* robots = f->getTag(1);
    // This track has only an artist picture, which is marked 13. The first has an album picture as
    // well, and that one wins, as front cover, type 3.
    EXPECT_EQ(pictureType(robots), 13);
    // A year alone and a duration in three parts don't fit the expected forms, and the ranking is
    // missing: such frames are left out, not filled with a guess.
    EXPECT_EQ(robots->getFrame("TDRC"), nullptr);
    EXPECT_EQ(robots->getFrame("TLEN"), nullptr);
    EXPECT_EQ(robots->getFrame("COMM"), nullptr);

    // With no text, or with a slash in the middle or at the end, the keyword is sent empty, but
    // one request still goes out.
    for (const char* path : {"medianet:", "medianet:a/b", "medianet:abc/"}) {
        auto empty = folder(path);
        empty->update();
        const std::vector<std::string> log = requests();
        ASSERT_EQ(log.size(), 1u) << path;
        EXPECT_NE(log[0].find("&keyword=&page=1"), std::string::npos) << path;
    }
}

TEST_F(Store, SignatureIsTheHmacOfTheQuery) {
    auto f = folder("medianet:x");
    CURL* curl = curl_easy_init();
    // Called directly, without update(), so the log holds this one signed request and the answer
    // can be compared byte for byte.
    const std::string answer = getMNOpenResult(f.get(), curl, mediaNetSearchQuery("moby"), "", true, true, true);
    curl_easy_cleanup(curl);
    EXPECT_EQ(answer, kTracks);  // the stand-in checked key and signature
    const std::vector<std::string> log = requests();
    ASSERT_EQ(log.size(), 1u);
    const size_t mark = log[0].find("&signature=");
    ASSERT_NE(mark, std::string::npos);
    // The logged line starts with "/?", so the signed text begins at 2 and is mark - 2 characters
    // long. It includes the ApiKey parameter but not the signature.
    const std::string signedText = log[0].substr(2, mark - 2);
    EXPECT_EQ(signedText, mediaNetSearchQuery("moby") + "&ApiKey=" + kApiKey);
    vxtest::writeFile(dir.file("signed"), signedText);
    const vxtest::RunResult digest = vxtest::run({"openssl", "dgst", "-md5", "-hmac", kSignKey, dir.file("signed")});
    ASSERT_EQ(digest.exitCode, 0);
    // openssl prints the digest after the last space; an MD5 digest is 16 bytes, 32 hex digits,
    // and taking just those drops the line end.
    const std::string expected = digest.out.substr(digest.out.rfind(' ') + 1, 32);
    // "&signature=" is 11 characters long, and the signature has to be the last thing in the
    // request.
    EXPECT_EQ(log[0].substr(mark + 11), expected);
}

TEST_F(Store, StopGivesNothingAndLeavesTheFolderNotLoaded) {
    auto f = folder("medianet:kraftwerk");
    f->stopRequested = true;
    CURL* curl = curl_easy_init();
    // The fetch gives up but leaves the flag set, so the update() below is stopped as well, and
    // that call is what clears it.
    EXPECT_EQ(getMNOpenResult(f.get(), curl, mediaNetSearchQuery("a"), "", true, false, true), "");
    curl_easy_cleanup(curl);
    f->update();
    EXPECT_FALSE(f->loaded);
    EXPECT_FALSE(f->stopRequested);
    EXPECT_EQ(f->getNbTags(), 0u);
}

TEST_F(Store, UntrustedCertificateIsRefused) {
    // The first file is valid for the same address but belongs to another key, so a refusal can't
    // come from the name.
    for (const std::string& caFile : {www + "/other-cert.pem", std::string()}) {
        settings.caFile = caFile;
        setCatalogueSettings(settings);
        auto f = folder("medianet:kraftwerk");
        f->update();
        EXPECT_EQ(f->getNbTags(), 0u) << caFile;
        // The connection ends in the TLS handshake, before the query with the API key is sent.
        EXPECT_TRUE(requests().empty()) << caFile;
    }
}

} // namespace
