// The performer's files: the settings file (round trip, exact bytes, the
// reading rules' edge cases, secrets, the first change after the start,
// failed writes told and tried again), the song-list columns file (a
// damaged one kept beside its replacement), controller assignments, sample
// sets and the playlists written at quit (failures told).
#include "CredentialStore.h"
#include "Player.h"
#include "SampleSetFile.h"
#include "Sampler.h"
#include "VellmixBackgroundWorker.h"
#include "VellmixTestUtil.h"
#include "modTools.h"

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vellmixtest::HomeFixture;
using vellmixtest::gNow;

class SettingsTest : public HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        // No session bus: the credential store keeps its values in memory.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        app = new Vellmix();
    }
    void TearDown() override {
        delete app;
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        HomeFixture::TearDown();
    }
    std::string configPath() const { return support() + "/config.xml"; }
    // Quits and starts again.
    void restart() {
        delete app;
        app = new Vellmix();
    }
    // Quits, puts this settings file in place and starts again.
    void restartWith(const std::string& settings) {
        delete app;
        vxtest::writeFile(configPath(), settings);
        app = new Vellmix();
    }

    Vellmix* app = nullptr;
};

// A value other than the default for every key of the file, each exactly
// representable in its written form.
void fillEveryKey(Vellmix& a) {
    a.USEEXTERNALMIXER = true;
    for (int n = 0; n < 4; ++n) {
        a.INPUTDEVICE[n] = n + 1;
        a.OUTPUTDEVICE[n] = n + 5;
        a.INPUTCHANNELS[n][0] = 2 * n;
        a.INPUTCHANNELS[n][1] = 2 * n + 1;
        a.OUTPUTCHANNELS[n][0] = n + 4;
        a.OUTPUTCHANNELS[n][1] = -1;
        a.DEFAULTVINYL[n] = n + 1;
        a.VC_RELATIVEMODE[n] = n % 2 == 0;
        a.VC_GAIN[n] = 0.5f + float(n);
        a.VC_PITCHVARIANCE[n] = 0.0005f * float(n + 1);
        a.VC_SUPERRELATIVE[n] = n == 2;
        a.LBFILES[n] = "<COLUMNS><COL>TIT2</COL><WIDTH>" + intToStr(100 + n) + "</WIDTH></COLUMNS>";
        a.LBSORTORDER[n] = "TBPM";
        a.LBPL[n] = "<COLUMNS><COL>TPE1</COL></COLUMNS><N>" + intToStr(n) + "</N>";
        a.CURRENTFOLDER[n] = "/music/R&B <" + intToStr(n) + ">/";
        a.CURRENTPLAYLIST[n] = "/lists/" + intToStr(n) + ".m3u";
    }
    a.VC_LOOPBEHAVIOR = 2;
    a.VC_MINSENSITIVITY = -2.5;
    a.VC_LATENCY = 12.5;
    a.VC_MP_BUFFERSIZE = 128;
    a.VC_MP_THRESHOLD = -30.25;
    a.VC_MP_CUTOFF = 0.75;
    a.VC_TRACKSELECTIONAREA = false;
    a.VC_CORRECTPITCHONDISABLE = false;
    a.folderHistory = {"/music/a/", "/music/b/", "/music/c & d/", "/music/e/"};
    a.favoriteFolders = {"/music/", "/music/<best>/", "/media/dj/USB/"};
    a.PLAYLISTFONTSIZEINC = 2;
    a.PLFILEDOUBLECLICKACTION = 3;
    a.WARNWHENLOADINGTRACK = false;
    a.COLUMNMODE = false;
    a.SIDEPICTUREMODE = true;
    a.FOLDEROPENCLOSEMODE = true;
    a.READLENGTHWHILEBROWSING = false;
    a.SEARCHWHILETYPING = false;
    a.TAGCACHETHREADPRIORITY = -2;
    a.AUTOMATCHBPM = false;
    a.DEFAULTMATCHMODE = 3;
    a.CUEPREFX = true;
    a.TEMPOCONTROL_ENABLEONSTARTUP = true;
    a.TEMPOCONTROL_DYNAMICQUALITY = false;
    a.LOOPSETSTART = true;
    a.STREAMINGMODE = 1;
    a.ACCURATEMP3TIME = false;
    a.setEQType(2);
    a.AUTOMIXMODE = 3;
    a.AUTOMIXREPEAT = false;
    a.AUTOMIXSTARTPOSITION = 12.5;
    a.MSNSTATUSUPDATES = false;
    a.DISABLECROSSFADER = true;
    a.LOADFIRSTCUEPOINTONLOAD = true;
    a.REPLAYGAIN = false;
    a.REPLAYGAIN_PREAMP = -3.0;
    a.BUFFERSIZE = 512;
    a.SKIN = "night&day";
    a.SKINRESIZE = 1.25;
    a.WAVEFORMCOLORED = false;
    a.WAVEFORMOVERVIEWCOLORED = false;
    a.DELETEFROMWAITLISTONLOAD = true;
    a.WRITETAGS = false;
    a.OVERWRITEREADONLYFILES = true;
    a.CROSSFADERTYPE = 3;
    a.CROSSFADERSPEED = 0.25;
    a.CROSSFADERCURVE = 0.5;
    a.CUEMODE = 3;
    a.VARIABLES = "<VARIABLE><NAME>fx</NAME><VALUE>1 &amp; 2</VALUE></VARIABLE>";
    a.SKINTABORDER = "<TABGROUP><NAME>left</NAME><ORDER>2</ORDER></TABGROUP>";
    a.controllerAssignments = {{"Mixtrack Pro", "0", 2, "mixtrack.xml"}, {"Mixtrack Pro", "1", 1, "mixtrack b.xml"}};
    a.HIDJOGBACKSPINDETECTION = false;
    a.HIDJOGFORWARDSPINDETECTION = true;
    a.HIDRELATIVEPITCHSLIDER = false;
    a.HIDJOGWHEELSCRATCHSENSITIVITY = 1.5;
    a.HIDJOGWHEELBENDSENSITIVITY = 0.25;
    a.HIDSEEKMODE = 1;
    a.LOADSAMPLESETONSTARTUP = true;
    a.SAMPLESET = "/nowhere/sets/Live";
    a.COPIEDSONGS = "intro.mp3 outro.mp3 ";
    a.PURCHASE_FIRSTNAME = "Ada";
    a.PURCHASE_LASTNAME = "Lovelace";
    a.PURCHASE_ADDRESS1 = "1 <Analytical> Way";
    a.PURCHASE_ADDRESS2 = "Flat 2";
    a.PURCHASE_CITY = "London";
    a.PURCHASE_STATE = "LDN";
    a.PURCHASE_ZIPCODE = "W1";
    a.PURCHASE_COUNTRY = "UK";
    a.PURCHASE_PHONENUMBER = "+44 20";
    a.PURCHASE_EMAIL = "ada@example.org";
    a.PURCHASE_OUTPUTDIR = "/music/Purchased Songs";
    a.BACKGROUNDWORKERTASKS = "<task><type>movioradownload</type><src><ID>1</ID></src><dst>/music/Purchased Songs"
                              "</dst><settings><PURCHASE_EMAIL>old@example.org</PURCHASE_EMAIL></settings></task>";
    a.SHOUTCASTSERVER = "radio.example.org";
    a.SHOUTCASTSERVERPORT = "8000";
    a.SHOUTCASTDESCRIPTION = "Friday <set> & more";
    a.SHOUTCASTTYPE = 1;
    a.SHOUTCASTBITRATE = 192;
    a.VSTFOLDER = "/usr/lib/vst";
    a.LUMATRIXADDRESS = "127.0.0.2";
}

// The text without the values of CURRENTPLAYLIST0-3, which are never read.
std::string withoutCurrentPlaylists(std::string text) {
    for (int n = 0; n < 4; ++n) {
        const std::string open = "<CURRENTPLAYLIST" + intToStr(n) + ">";
        const size_t a = text.find(open);
        const size_t b = text.find("</CURRENTPLAYLIST" + intToStr(n) + ">");
        if (a != std::string::npos && b != std::string::npos) text.erase(a + open.size(), b - a - open.size());
    }
    return text;
}

TEST_F(SettingsTest, EveryKeySurvivesARestartAndTheFileHoldsTheWrittenBytes) {
    fillEveryKey(*app);
    // The quit writes the worker's pending tasks: it holds the same task,
    // stopped so that it stays pending.
    app->worker->stopProcessing();
    app->worker->addTask(app->BACKGROUNDWORKERTASKS);
    const std::string written = app->getSettingsText();
    restart();
    EXPECT_EQ(vxtest::readFile(configPath()), written) << "the quit writes exactly the writer's text";
    EXPECT_EQ(withoutCurrentPlaylists(app->getSettingsText()), withoutCurrentPlaylists(written));
    // Never read back: every start gives the browsers their default lists.
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(app->CURRENTPLAYLIST[n], app->playlistsFolder + (n == 1 ? "/karaoke.m3u" : "/waitlist.m3u"));
    // Spot checks of members the text comparison covers only through their form.
    EXPECT_EQ(app->VC_GAIN[3], 3.5f);
    EXPECT_EQ(app->VC_PITCHVARIANCE[1], 0.001f);
    EXPECT_EQ(app->EQTYPE.get(), 2);
    EXPECT_EQ(app->CURRENTFOLDER[1], "/music/R&B <1>/");
    EXPECT_EQ(app->SHOUTCASTDESCRIPTION, "Friday <set> & more");
    EXPECT_EQ(app->LUMATRIXADDRESS, "127.0.0.2");
    EXPECT_EQ(app->PURCHASE_EMAIL, "ada@example.org") << "the pending task's element comes later";
    ASSERT_EQ(app->controllerAssignments.size(), 2u);
    EXPECT_EQ(app->controllerAssignments[1].mappingFile, "mixtrack b.xml");
    EXPECT_EQ(app->controllerAssignments[0].deckOffset, 2);
    EXPECT_EQ(app->folderHistory, (std::vector<std::string>{"/music/a/", "/music/b/", "/music/c & d/", "/music/e/"}));
}

// A settings file larger than the reader's buffer (an element the program
// does not know grown to 1.5 MB first, as a file that grew by hand or by
// another program) reads as the file without it: the buffer's pieces end
// inside characters of three bytes and inside tags. Bytes that are not text
// anywhere in it, a NUL byte, or a character cut off at its end make it
// damaged as a small file would be, told once, the settings still read.
TEST_F(SettingsTest, ALargeSettingsFileReadsAsASmallOne) {
    fillEveryKey(*app);
    app->worker->stopProcessing();
    app->worker->addTask(app->BACKGROUNDWORKERTASKS);
    const std::string written = app->getSettingsText();
    // Characters of three bytes across the first piece's end (256 KiB: the
    // run starts 24 bytes in, and 262,120 is no multiple of 3), then tags.
    std::string grown = "<VELLMIXCONFIG>\n<NOTES>\n";
    for (int i = 0; i < 100000; ++i) grown += "\xE6\x9D\xB1";
    for (int i = 0; grown.size() < (size_t(3) << 19); ++i)
        grown += "<ITEM><PATH>/m\xE6\x9D\xB1\xE4\xBA\xAC/" + std::to_string(i) + ".mp3</PATH></ITEM>\n";
    grown += "</NOTES>\n" + written.substr(16);
    const size_t middle = grown.size() / 2 + 1000;
    const struct {
        const char* what;
        std::string bytes;
        const char* why;  // "" for a whole file
    } cases[] = {
        {"whole", grown, ""},
        {"a byte that is not text past the first megabyte", grown.substr(0, middle) + "\xFF" + grown.substr(middle),
         "holds bytes that are not text"},
        {"a NUL byte past the first megabyte", grown.substr(0, middle) + std::string(1, '\0') + grown.substr(middle),
         "holds bytes that are not text"},
        {"a character cut off at the end", grown + "\xE6\x9D", "holds bytes that are not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delete app;
        app = nullptr;
        for (const std::string& name : vxtest::folderEntries(support()))
            if (name.rfind("config.xml.damaged-", 0) == 0) unlink((support() + "/" + name).c_str());
        ASSERT_TRUE(vxtest::writeFile(configPath(), c.bytes));
        app = new Vellmix();
        const auto notices = app->takeNotices();
        if (*c.why == 0) {
            EXPECT_TRUE(notices.empty()) << notices[0].second;
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].first, "Settings file damaged");
            EXPECT_NE(notices[0].second.find(configPath() + " is damaged (it " + c.why + ")"), std::string::npos)
                << notices[0].second;
        }
        EXPECT_EQ(withoutCurrentPlaylists(app->getSettingsText()), withoutCurrentPlaylists(written));
        EXPECT_EQ(app->PURCHASE_EMAIL, "ada@example.org");
        ASSERT_EQ(app->controllerAssignments.size(), 2u);
        EXPECT_EQ(app->controllerAssignments[1].mappingFile, "mixtrack b.xml");
    }
}

// The program starts reading the settings file at its first step; the core
// takes that read, unless it was of another support folder's file (the
// core then reads its own).
TEST_F(SettingsTest, TheReadStartedBeforeTheCoreIsTakenOnlyForItsOwnFile) {
    delete app;
    app = nullptr;
    auto settings = [](const char* email) {
        return std::string("<VELLMIXCONFIG>\n<PURCHASE_EMAIL>") + email + "</PURCHASE_EMAIL>\n</VELLMIXCONFIG>\n";
    };
    ASSERT_TRUE(vxtest::writeFile(configPath(), settings("ada@example.org")));
    const std::string elsewhere = data + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((elsewhere + "/Qelm Oru").c_str(), 0700), 0);
    ASSERT_TRUE(vxtest::writeFile(elsewhere + "/Qelm Oru/config.xml", settings("eve@example.org")));
    for (const bool otherFolder : {false, true}) {
        SCOPED_TRACE(otherFolder ? "read of another folder's file" : "read of the core's file");
        if (otherFolder) setenv("XDG_DATA_HOME", elsewhere.c_str(), 1);
        Vellmix::readSettingsEarly();
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        app = new Vellmix();
        EXPECT_EQ(app->PURCHASE_EMAIL, "ada@example.org");
        EXPECT_TRUE(app->takeNotices().empty());
        delete app;
        app = nullptr;
    }
    app = new Vellmix();
}

TEST_F(SettingsTest, WriterOutputMatchesTheGoldenFile) {
    fillEveryKey(*app);
    const std::string golden = vxtest::readFile(vxtest::sourceDir() + "/tests/App/data/config_golden.xml");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(app->getSettingsText(), golden);
}

// Values between the written steps come back within the stated precision.
TEST_F(SettingsTest, RealsComeBackWithinTheirWrittenPrecision) {
    app->CROSSFADERCURVE = 0.123456;
    app->CROSSFADERSPEED = 0.666;
    app->SKINRESIZE = 0.66666;
    app->VC_LATENCY = 7.04;
    app->REPLAYGAIN_PREAMP = 7.9;
    app->VC_GAIN[0] = 1.2345678f;
    app->AUTOMIXSTARTPOSITION = 1.0 / 3.0;
    app->readSettingsText(app->getSettingsText());
    EXPECT_DOUBLE_EQ(app->CROSSFADERCURVE.get(), 0.1235);
    EXPECT_DOUBLE_EQ(app->CROSSFADERSPEED.get(), 0.67);
    EXPECT_DOUBLE_EQ(app->SKINRESIZE, 0.667);
    EXPECT_DOUBLE_EQ(app->VC_LATENCY, 7.0);
    EXPECT_DOUBLE_EQ(app->REPLAYGAIN_PREAMP.get(), 7.0);
    EXPECT_NEAR(app->VC_GAIN[0], 1.2345678f, 1e-5);
    EXPECT_NEAR(app->AUTOMIXSTARTPOSITION, 1.0 / 3.0, 1e-6);
    app->REPLAYGAIN_PREAMP = -3.7;
    EXPECT_NE(app->getSettingsText().find("<REPLAYGAIN_PREAMP>-3</REPLAYGAIN_PREAMP>\n"), std::string::npos)
        << "truncated toward zero";
}

// The reading rules, one file text per case: `before` sets the members the
// case shows unchanged, `check` looks at the result.
TEST_F(SettingsTest, ReadingRulesEdgeCases) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(Vellmix&)> before;
        std::function<void(Vellmix&)> check;
    };
    const auto nothing = [](Vellmix&) {};
    const std::vector<Case> cases = {
        {"three-part INPUTCHANNELS1", "<INPUTCHANNELS1>1/2/3</INPUTCHANNELS1>",
         [](Vellmix& a) { a.INPUTCHANNELS[1][0] = a.INPUTCHANNELS[1][1] = -1; },
         [](Vellmix& a) { EXPECT_EQ(a.INPUTCHANNELS[1][0], -1); EXPECT_EQ(a.INPUTCHANNELS[1][1], -1); }},
        {"one-number INPUTCHANNELS1", "<INPUTCHANNELS1>4</INPUTCHANNELS1>",
         [](Vellmix& a) { a.INPUTCHANNELS[1][0] = a.INPUTCHANNELS[1][1] = -1; },
         [](Vellmix& a) { EXPECT_EQ(a.INPUTCHANNELS[1][0], -1); EXPECT_EQ(a.INPUTCHANNELS[1][1], -1); }},
        {"two-part INPUTCHANNELS1", "<INPUTCHANNELS1>4/5</INPUTCHANNELS1>", nothing,
         [](Vellmix& a) { EXPECT_EQ(a.INPUTCHANNELS[1][0], 4); EXPECT_EQ(a.INPUTCHANNELS[1][1], 5); }},
        {"CUEMODE 7", "<CUEMODE>7</CUEMODE>", nothing,
         [](Vellmix& a) {
             EXPECT_EQ(a.CUEMODE, 7);
             EXPECT_NE(a.getSettingsText().find("<CUEMODE>7</CUEMODE>"), std::string::npos);
         }},
        {"CUEMODE cdj keeps the mode", "<CUEMODE>cdj</CUEMODE>", [](Vellmix& a) { a.CUEMODE = 2; },
         [](Vellmix& a) { EXPECT_EQ(a.CUEMODE, 2); }},
        {"CUEMODE absent gives CDJ", "<X/>", [](Vellmix& a) { a.CUEMODE = 2; },
         [](Vellmix& a) { EXPECT_EQ(a.CUEMODE, 1); }},
        {"DEFAULTMATCHMODE syncbeats", "<DEFAULTMATCHMODE>syncbeats</DEFAULTMATCHMODE>", nothing,
         [](Vellmix& a) {
             EXPECT_EQ(a.DEFAULTMATCHMODE, 1);
             a.DEFAULTMATCHMODE = 2;
             EXPECT_EQ(a.getSettingsText().find("DEFAULTMATCHMODE"), std::string::npos);
         }},
        {"key in any letter case", "<TempoControl_DynamicQuality>no</TEMPOCONTROL_dynamicquality>",
         [](Vellmix& a) { a.TEMPOCONTROL_DYNAMICQUALITY = true; },
         [](Vellmix& a) { EXPECT_FALSE(a.TEMPOCONTROL_DYNAMICQUALITY); }},
        {"priority 3 writes nothing, reads normal", "", [](Vellmix& a) { a.TAGCACHETHREADPRIORITY = 3; },
         [](Vellmix& a) { EXPECT_EQ(a.TAGCACHETHREADPRIORITY, 0); }},
        {"unknown priority word keeps the value", "<TAGCACHETHREADPRIORITY>urgent</TAGCACHETHREADPRIORITY>",
         [](Vellmix& a) { a.TAGCACHETHREADPRIORITY = 5; }, [](Vellmix& a) { EXPECT_EQ(a.TAGCACHETHREADPRIORITY, 5); }},
        {"empty FOLDER ends the favourites",
         "<FAVORITEFOLDERS><FOLDER>/a/</FOLDER><FOLDER></FOLDER><FOLDER>/c/</FOLDER></FAVORITEFOLDERS>", nothing,
         [](Vellmix& a) { EXPECT_EQ(a.favoriteFolders, std::vector<std::string>{"/a/"}); }},
        {"duplicate HIDCONFIG4",
         "<HIDCONFIG4><DEVICENAME>Deck</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER><PLAYEROFFSET>1</PLAYEROFFSET>"
         "<CONFIGNAME>a.xml</CONFIGNAME></HIDCONFIG4>\n"
         "<HIDCONFIG4><DEVICENAME>Deck</DEVICENAME><PLAYEROFFSET>3</PLAYEROFFSET><CONFIGNAME>b.xml</CONFIGNAME>"
         "</HIDCONFIG4>\n",
         [](Vellmix& a) { a.controllerAssignments.clear(); },
         [](Vellmix& a) {
             ASSERT_EQ(a.controllerAssignments.size(), 1u) << "an absent number reads as \"0\"";
             EXPECT_EQ(a.controllerAssignments[0].mappingFile, "b.xml");
             EXPECT_EQ(a.controllerAssignments[0].deckOffset, 3);
         }},
        {"nested PURCHASE_EMAIL",
         "<PURCHASE_EMAIL>dj@example.org</PURCHASE_EMAIL>\n<BACKGROUNDWORKERTASKS><TASK><PURCHASE_EMAIL>x@y"
         "</PURCHASE_EMAIL></TASK></BACKGROUNDWORKERTASKS>",
         nothing,
         [](Vellmix& a) {
             EXPECT_EQ(a.PURCHASE_EMAIL, "dj@example.org");
             EXPECT_EQ(a.BACKGROUNDWORKERTASKS, "<TASK><PURCHASE_EMAIL>x@y</PURCHASE_EMAIL></TASK>");
         }},
        {"loop behaviour", "<VC_LOOPBEHAVIOR>stayincurrentmode</VC_LOOPBEHAVIOR>", nothing,
         [](Vellmix& a) { EXPECT_EQ(a.VC_LOOPBEHAVIOR, 0); }},
        {"loop behaviour absent gives 1", "", [](Vellmix& a) { a.VC_LOOPBEHAVIOR = 2; },
         [](Vellmix& a) { EXPECT_EQ(a.VC_LOOPBEHAVIOR, 1); }},
        {"streaming words", "<STREAMINGMODE>Ja</STREAMINGMODE>", nothing,
         [](Vellmix& a) { EXPECT_EQ(a.STREAMINGMODE, 1); }},
        {"streaming other text", "<STREAMINGMODE>Smart</STREAMINGMODE>", nothing,
         [](Vellmix& a) { EXPECT_EQ(a.STREAMINGMODE, 0); }},
        {"double-click number", "<PLFILEDOUBLECLICKACTION>9</PLFILEDOUBLECLICKACTION>", nothing,
         [](Vellmix& a) {
             EXPECT_EQ(a.PLFILEDOUBLECLICKACTION, 9);
             EXPECT_NE(a.getSettingsText().find("<PLFILEDOUBLECLICKACTION>9<"), std::string::npos);
         }},
        {"empty double-click keeps the action", "<PLFILEDOUBLECLICKACTION></PLFILEDOUBLECLICKACTION>",
         [](Vellmix& a) { a.PLFILEDOUBLECLICKACTION = 3; },
         [](Vellmix& a) { EXPECT_EQ(a.PLFILEDOUBLECLICKACTION, 3); }},
        {"if present keeps, always clears", "<INPUTDEVICE2></INPUTDEVICE2>",
         [](Vellmix& a) { a.INPUTDEVICE[2] = 4; a.BUFFERSIZE = 256; },
         [](Vellmix& a) { EXPECT_EQ(a.INPUTDEVICE[2], 4); EXPECT_EQ(a.BUFFERSIZE, 0); }},
        {"missing closing tag reads as absent", "<SHOUTCASTBITRATE>64", nothing,
         [](Vellmix& a) { EXPECT_EQ(a.SHOUTCASTBITRATE, 128); }},
        {"a file without the element: ACCURATEMP3TIME false", "<X/>", nothing,
         [](Vellmix& a) { EXPECT_FALSE(a.ACCURATEMP3TIME); }},
        {"history of ten numbers read in ascending order",
         "<FOLDERHISTORY9>/9/</FOLDERHISTORY9><FOLDERHISTORY0>/0/</FOLDERHISTORY0><FOLDERHISTORY5></FOLDERHISTORY5>",
         nothing, [](Vellmix& a) { EXPECT_EQ(a.folderHistory, (std::vector<std::string>{"/0/", "/9/"})); }},
        {"unescaped legacy text", "<CURRENTFOLDER0>/music/R&B/</CURRENTFOLDER0><SKIN>a&amp;b</SKIN>", nothing,
         [](Vellmix& a) { EXPECT_EQ(a.CURRENTFOLDER[0], "/music/R&B/"); EXPECT_EQ(a.SKIN, "a&b"); }},
        {"a value never becomes an element",
         "<PURCHASE_FIRSTNAME>&lt;SKIN&gt;evil&lt;/SKIN&gt;</PURCHASE_FIRSTNAME>\n<SKIN>good</SKIN>", nothing,
         [](Vellmix& a) { EXPECT_EQ(a.SKIN, "good"); EXPECT_EQ(a.PURCHASE_FIRSTNAME, "<SKIN>evil</SKIN>"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before(*app);
        app->readSettingsText("<VELLMIXCONFIG>\n" + c.text + "\n</VELLMIXCONFIG>\n");
        c.check(*app);
    }
}

TEST_F(SettingsTest, FolderHistoryKeepsTheLastFour) {
    struct Case {
        std::vector<std::string> history;
        std::vector<std::string> numbers;  // elements written, in file order
        std::vector<std::string> readBack;
    };
    const std::vector<Case> cases = {
        {{"/1/", "/2/", "/3/", "/4/", "/5/", "/6/", "/7/"}, {"4", "3", "2", "1"}, {"/4/", "/5/", "/6/", "/7/"}},
        {{"/1/", "/2/"}, {"4", "3"}, {"/1/", "/2/"}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        app->folderHistory = c.history;
        const std::string text = app->getSettingsText();
        std::vector<std::string> numbers;
        for (size_t at = text.find("<FOLDERHISTORY"); at != std::string::npos; at = text.find("<FOLDERHISTORY", at + 1))
            numbers.push_back(text.substr(at + 14, 1));
        EXPECT_EQ(numbers, c.numbers);
        app->readSettingsText(text);
        EXPECT_EQ(app->folderHistory, c.readBack);
    }
}

TEST_F(SettingsTest, DefaultSkinByScreenWidth) {
    struct Case {
        int width;
        const char* normal;
        const char* small;
        const char* expect;
    } cases[] = {
        {1024, "big", "small", "small"}, {1280, "big", "small", "big"}, {1279, "big", "small", "small"},
        {1024, "big", "big", "big"},     {1024, "big", "", "big"},      {-1, "big", "small", "big"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vellmix::defaultSkinName(c.width, c.normal, c.small), c.expect) << c.width << " " << c.small;
    // An empty SKIN in a file gives one of the two build defaults.
    restartWith("<VELLMIXCONFIG>\n<SKIN></SKIN>\n</VELLMIXCONFIG>\n");
    EXPECT_TRUE(app->SKIN == Vellmix::kDefaultSkin || app->SKIN == Vellmix::kSmallScreenSkin) << app->SKIN;
}

// Without a settings file every member keeps its constructor value, which is
// the table's default (ACCURATEMP3TIME excepted); the file that the quit
// writes then reads back to the same values.
TEST_F(SettingsTest, NoFileAtAll) {
    ASSERT_FALSE(FileExist(configPath()));
    EXPECT_TRUE(app->ACCURATEMP3TIME);
    EXPECT_EQ(app->EQTYPE.get(), 1);
    EXPECT_FALSE(app->SIDEPICTUREMODE);
    EXPECT_EQ(app->CUEMODE, 1);
    EXPECT_EQ(app->STREAMINGMODE, 2);
    EXPECT_EQ(app->SHOUTCASTDESCRIPTION, "Qelm Oru broadcast");
    EXPECT_DOUBLE_EQ(app->REPLAYGAIN_PREAMP.get(), 6.0);
    // An empty file reads the table's defaults too, except ACCURATEMP3TIME
    // and the two texts that are read "always" (the constructor filled them).
    std::string expect = app->getSettingsText();
    expect = strreplace(expect, "<ACCURATEMP3TIME>true<", "<ACCURATEMP3TIME>false<");
    expect = strreplace(expect, "<SKIN>dozezu<", "<SKIN><");
    expect = strreplace(expect, "<PURCHASE_OUTPUTDIR>" + app->PURCHASE_OUTPUTDIR + "<", "<PURCHASE_OUTPUTDIR><");
    app->readSettingsText("<VELLMIXCONFIG>\n</VELLMIXCONFIG>\n");
    EXPECT_EQ(app->getSettingsText(), expect);
}

// ---------------------------------------------------------------------------
// Secrets
// ---------------------------------------------------------------------------

const char* const kLegacyFile =
    "<VELLMIXCONFIG>\n<SHOUTCASTPASSWORD>s3cr3t-pw</SHOUTCASTPASSWORD>\n<PURCHASE_CREDITEXPIREMONTH>0&amp;7</PURCHASE_CREDITEXPIREMONTH>\n"
    "<PURCHASE_CREDITCARDNUMBER>4111111111111111</PURCHASE_CREDITCARDNUMBER>\n"
    "<SHOUTCASTSERVER>radio.example.org</SHOUTCASTSERVER>\n</VELLMIXCONFIG>\n";

// True when any file under the folder holds the text.
bool anyFileHolds(const std::string& folder, const std::string& text) {
    const vxtest::RunResult r = vxtest::run({"grep", "-r", "-l", "-F", text, folder});
    return r.exitCode == 0;
}

TEST_F(SettingsTest, WithoutASessionBusSecretsLiveInMemoryOnly) {
    EXPECT_FALSE(app->credentials->usesKeyring());
    restartWith(kLegacyFile);
    EXPECT_EQ(app->getSecret("SHOUTCASTPASSWORD"), "s3cr3t-pw");
    EXPECT_EQ(app->getSecret("PURCHASE_CREDITCARDNUMBER"), "4111111111111111");
    EXPECT_EQ(app->getSecret("PURCHASE_CREDITEXPIREMONTH"), "0&amp;7") << "an older file's text as it stands";
    EXPECT_EQ(app->SHOUTCASTSERVER, "radio.example.org");
    app->setSecret("PURCHASE_CREDITEXPIREYEAR", "2031");
    EXPECT_EQ(app->getSettingsText().find("s3cr3t"), std::string::npos);
    restart();  // the quit rewrote the file without them
    EXPECT_FALSE(anyFileHolds(support(), "s3cr3t-pw"));
    EXPECT_FALSE(anyFileHolds(support(), "4111111111111111"));
    EXPECT_FALSE(anyFileHolds(dir.path(), "2031")) << "nothing of the store reaches a file";
    EXPECT_EQ(app->getSecret("SHOUTCASTPASSWORD"), "") << "memory only: gone after the restart";
}

// Under a private session bus with an unlocked GNOME keyring: the legacy
// password moves into the keyring, where secret-tool finds it, no file of
// the support folder holds it afterwards, and the next start reads it back
// from the keyring.
TEST_F(SettingsTest, LegacyPasswordMovesIntoTheKeyring) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
        if (!vxtest::requireTool(tool)) return;
    delete app;
    app = nullptr;
    makeDirectory(support());
    vxtest::writeFile(configPath(), kLegacyFile);
    const std::string runtime = dir.path() + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // GLib's D-Bus threads keep their allocations until the process ends.
    setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
    const std::string script =
        "echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 9\n"
        "\"$1\" quit || exit 8\n"
        "echo ---\n"
        "secret-tool lookup service 'Qelm Oru' key SHOUTCASTPASSWORD; echo\n"
        "echo ---\n"
        "\"$1\" quit || exit 7\n";
    const vxtest::RunResult r = vxtest::run({"dbus-run-session", "--", "sh", "-c", script, "sh", SETTINGS_CHILD});
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "keyring\ns3cr3t-pw\n---\ns3cr3t-pw\n---\nkeyring\ns3cr3t-pw\n");
    EXPECT_FALSE(anyFileHolds(support(), "s3cr3t-pw"));
    EXPECT_FALSE(anyFileHolds(support(), "4111111111111111"));
    EXPECT_NE(vxtest::readFile(configPath()).find("radio.example.org"), std::string::npos);
    app = new Vellmix();
}

// ---------------------------------------------------------------------------
// Writing the file
// ---------------------------------------------------------------------------

TEST_F(SettingsTest, AFailedWriteLeavesTheOldFileAndTheFileIsPrivate) {
    restart();  // the quit wrote the first file
    const vxtest::RunResult mode = vxtest::run({"stat", "-c", "%a", configPath()});
    EXPECT_EQ(mode.out, "600\n");
    // The old file: a small one, so that the limit below lets everything
    // else of the start and quit through but not the new settings.
    const std::string old = "<VELLMIXCONFIG>\n<SKIN>kept</SKIN>\n</VELLMIXCONFIG>\n";
    delete app;
    app = nullptr;
    vxtest::writeFile(configPath(), old);
    chmod(configPath().c_str(), 0644);
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + ":verify_asan_link_order=0").c_str(), 1);
    const vxtest::RunResult r = vxtest::run({SETTINGS_CHILD, "fsize", "1500"});
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(vxtest::readFile(configPath()), old) << "byte-identical";
    EXPECT_NE(vxtest::readFile(support() + "/log_oq.txt").find("settings could not be written"), std::string::npos);
    for (const std::string& name : vxtest::folderEntries(support()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    app = new Vellmix();
    EXPECT_EQ(app->SKIN, "kept");
}

// Waits up to `seconds` for the file to hold the text.
bool fileComesToHold(const std::string& path, const std::string& text, double seconds = 10) {
    for (int i = 0; i < int(seconds * 20); ++i) {
        if (vxtest::readFile(path).find(text) != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

// The notices of that title taken within `seconds` (all notices are taken).
std::vector<std::string> noticesTitled(Vellmix* app, const std::string& title, double seconds) {
    std::vector<std::string> texts;
    for (int i = 0; i < int(seconds * 20); ++i) {
        for (const auto& notice : app->takeNotices())
            if (notice.first == title) texts.push_back(notice.second);
        if (!texts.empty()) break;
        usleep(50000);
    }
    return texts;
}

// What the files hold at start counts as written: a change made before the
// first check after the start is written by it, with a settings file and
// without one. Without one, what the start ends with once its skin is set
// counts as written: a check without a change writes nothing (the quit does).
TEST_F(SettingsTest, AChangeRightAfterTheStartIsWritten) {
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "with a settings file" : "without one");
        delete app;
        app = nullptr;
        if (!withFile) unlink(configPath().c_str());
        app = new Vellmix();
        EXPECT_EQ(FileExist(configPath()), withFile);
        app->skinSet();
        if (!withFile) {
            gNow += 1000;
            app->saveSettingsIfChanged();
            EXPECT_EQ(app->settingsWriter, nullptr) << "a write handed over with nothing changed";
            EXPECT_FALSE(FileExist(configPath()));
        }
        app->CROSSFADERCURVE = 0.25;
        gNow += 1000;
        app->saveSettingsIfChanged();
        EXPECT_TRUE(fileComesToHold(configPath(), "<CROSSFADERCURVE>0.2500</CROSSFADERCURVE>"));
        app->CROSSFADERCURVE = 0;  // the quit writes the default back for the next round
    }
}

// A write that fails is told once, with the file and the reason, and tried
// again at the next change and on its own every few seconds: once the file
// can be written the session's settings reach it without a further change.
TEST_F(SettingsTest, AFailedWriteIsToldOnceAndTriedAgainUntilItSucceeds) {
    restart();  // with a settings file
    // The file's name taken by a folder: every replace fails (as root too).
    ASSERT_EQ(unlink(configPath().c_str()), 0);
    ASSERT_TRUE(makeDirectory(configPath()));
    ASSERT_TRUE(vxtest::writeFile(configPath() + "/in-the-way", "x"));
    app->takeNotices();
    app->CROSSFADERCURVE = 0.5;
    gNow += 1000;
    app->saveSettingsIfChanged();
    const std::vector<std::string> told = noticesTitled(app, "Settings not saved", 10);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("The settings could not be written to " + configPath() + ": Is a directory."),
              std::string::npos)
        << told[0];
    // The next change is tried at once and fails again: not told again.
    app->CROSSFADERCURVE = 0.75;
    gNow += 1000;
    app->saveSettingsIfChanged();
    EXPECT_TRUE(noticesTitled(app, "Settings not saved", 1.5).empty());
    // The way is cleared; no further change: the retry writes the newest text.
    ASSERT_EQ(unlink((configPath() + "/in-the-way").c_str()), 0);
    ASSERT_EQ(rmdir(configPath().c_str()), 0);
    EXPECT_TRUE(fileComesToHold(configPath(), "<CROSSFADERCURVE>0.7500</CROSSFADERCURVE>", 12));
    // Logged once the write is done: the file may hold the text a moment before.
    EXPECT_TRUE(fileComesToHold(support() + "/log_oq.txt", "The settings were written to " + configPath() + " again", 5));
    EXPECT_TRUE(noticesTitled(app, "Settings not saved", 0.1).empty());
}

// ---------------------------------------------------------------------------
// Song-list columns
// ---------------------------------------------------------------------------

TEST_F(SettingsTest, ColumnsFile) {
    // The shipped default: the file-name column, then the columns the rows know.
    std::vector<std::string> ids;
    for (const tPlaylistColumn& c : app->playlistColumns) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"FileName", "TPE1", "TIT2", "TLEN", "TBPM", "TKEY", "TCON", "TimePlayed",
                                             "POPM"}));
    EXPECT_EQ(app->playlistColumns[4].type, 2) << "TBPM sorts as float";
    EXPECT_TRUE(app->playlistColumns[0].load);

    app->readPlaylistColumnsText(
        "<playlistcolumns>\n<col><id>TBPM</id><name>BPM</name><type>FLOAT</type><load>yes</load>"
        "<visbr>true</visbr><visbr2>false</visbr2><vispl1>1</vispl1><defaultlength>000.00</defaultlength></col>\n"
        "<col><id>TIT2</id><name>R&amp;B title</name><type>weird</type></col>\n"
        "<plformat>%a///%b</plformat><brformat>%c</brformat></playlistcolumns>\n");
    ASSERT_EQ(app->playlistColumns.size(), 3u);
    const tPlaylistColumn& bpm = app->playlistColumns[1];
    EXPECT_EQ(bpm.type, 2);
    EXPECT_TRUE(bpm.load);
    EXPECT_TRUE(bpm.visibleBrowser[0] && bpm.visibleBrowser[1] && bpm.visibleBrowser[3]);
    EXPECT_FALSE(bpm.visibleBrowser[2]);
    EXPECT_TRUE(bpm.visiblePlaylist[1]);
    EXPECT_FALSE(bpm.visiblePlaylist[0] || bpm.visiblePlaylist[2] || bpm.visiblePlaylist[3]);
    EXPECT_EQ(app->playlistColumns[2].type, 0);
    EXPECT_EQ(app->playlistColumns[2].name, "R&B title");
    EXPECT_EQ(app->playlistFormat, "%a///%b");
    const std::string text = app->getPlaylistColumnsText();
    EXPECT_NE(text.find("<col><id>TBPM</id><name>BPM</name><type>float</type><load>true</load><visbr0>true</visbr0>"
                        "<visbr1>true</visbr1><visbr2>false</visbr2><visbr3>true</visbr3><vispl0>false</vispl0>"
                        "<vispl1>true</vispl1><vispl2>false</vispl2><vispl3>false</vispl3>"
                        "<defaultlength>000.00</defaultlength></col>\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(isRight(text, "<plformat>%a///%b</plformat><brformat>%c</brformat></playlistcolumns>\n"));

    // Round trip through the file at quit.
    const std::vector<tPlaylistColumn> before = app->playlistColumns;
    restart();
    EXPECT_EQ(vxtest::readFile(support() + "/playlistcolumns.xml"), text);
    ASSERT_EQ(app->playlistColumns.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const tPlaylistColumn& a = before[i];
        const tPlaylistColumn& b = app->playlistColumns[i];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.load, b.load);
        EXPECT_EQ(a.defaultLength, b.defaultLength);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(a.visibleBrowser[n], b.visibleBrowser[n]);
            EXPECT_EQ(a.visiblePlaylist[n], b.visiblePlaylist[n]);
        }
    }

    // The support folder's file wins even without any column.
    delete app;
    vxtest::writeFile(support() + "/playlistcolumns.xml", "<playlistcolumns>\n</playlistcolumns>\n");
    app = new Vellmix();
    ASSERT_EQ(app->playlistColumns.size(), 1u);
    EXPECT_EQ(app->playlistColumns[0].id, "FileName");
}

// A damaged columns file of the user's is kept beside itself byte for byte,
// the performer is told what is wrong, the program's default columns serve,
// and the first check replaces the file with them.
TEST_F(SettingsTest, ADamagedColumnsFileIsKeptBesideItsReplacement) {
    const std::string path = support() + "/playlistcolumns.xml";
    std::vector<std::string> defaults;
    for (const tPlaylistColumn& c : app->playlistColumns) defaults.push_back(c.id);
    const struct {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"bytes that are not text", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "holds bytes that are not text"},
        {"cut short", "<playlistcolumns>\n<col><id>TBPM</id><name>BPM</name></col>\n<col><id>TKEY",
         "is cut short: it ends inside <id> (opened on line 3)"},
        {"empty (a crash's file)", "", "is empty"},
        {"other text", "notes: BPM first, then key\n", "holds no song-list columns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delete app;
        app = nullptr;
        for (const std::string& name : vxtest::folderEntries(support()))
            if (name.rfind("playlistcolumns.xml.damaged-", 0) == 0) unlink((support() + "/" + name).c_str());
        ASSERT_TRUE(vxtest::writeFile(path, c.bytes));
        app = new Vellmix();
        const auto notices = app->takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].first, "Song-list columns damaged");
        EXPECT_NE(notices[0].second.find("The song-list columns file " + path + " " + c.why +
                                         ". The program's default columns are used instead. The damaged file is "
                                         "kept as " + path + ".damaged-"),
                  std::string::npos)
            << notices[0].second;
        std::vector<std::string> copies;
        for (const std::string& name : vxtest::folderEntries(support()))
            if (name.rfind("playlistcolumns.xml.damaged-", 0) == 0) copies.push_back(name);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(vxtest::readFile(support() + "/" + copies[0]), c.bytes);
        std::vector<std::string> ids;
        for (const tPlaylistColumn& col : app->playlistColumns) ids.push_back(col.id);
        EXPECT_EQ(ids, defaults);
        gNow += 1000;
        app->saveSettingsIfChanged();
        EXPECT_TRUE(fileComesToHold(path, "</playlistcolumns>\n"));
        EXPECT_EQ(vxtest::readFile(path), app->getPlaylistColumnsText());
    }
}

// ---------------------------------------------------------------------------
// Controller assignments
// ---------------------------------------------------------------------------

TEST_F(SettingsTest, ControllerAssignments) {
    app->controllerAssignments.clear();
    app->setHIDConfig("Pad", "0", "pad.xml").deckOffset = 2;
    app->setHIDConfig("Blank", "", "blank.xml");
    tHIDConfig* config = nullptr;
    HIDDevice* device = reinterpret_cast<HIDDevice*>(1);
    EXPECT_TRUE(app->getHIDConfig("Pad", "", &config, &device)) << "a stored \"0\" answers an empty number";
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->mappingFile, "pad.xml");
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(app->getHIDConfig("Blank", "0", &config, &device)) << "a stored empty number does not answer \"0\"";
    EXPECT_EQ(config, nullptr);
    EXPECT_TRUE(app->getHIDConfig("Blank", "", nullptr, nullptr));
    // A second device of the same name keeps an assignment of its own.
    tHIDConfig& second = app->setHIDConfig("Pad", "1", "pad.xml");
    EXPECT_EQ(second.deckOffset, 0);
    EXPECT_EQ(app->controllerAssignments.size(), 3u);
    app->setHIDConfig("Pad", "0", "other.xml");
    EXPECT_EQ(app->controllerAssignments.size(), 3u);
    EXPECT_EQ(app->controllerAssignments[0].mappingFile, "other.xml");
    EXPECT_EQ(app->controllerAssignments[0].deckOffset, 2);

    // Shipped mapping names, in name order; past the end "".
    vxtest::TempDir programFolder;
    makeDirectory(programFolder.file("devices"));
    for (const char* name : {"b.xml", "a.xml"}) vxtest::writeFile(programFolder.file("devices/") + name, "x");
    app->appFolder = programFolder.path();
    EXPECT_EQ(app->getControllerConfigName(0), "a.xml");
    EXPECT_EQ(app->getControllerConfigName(1), "b.xml");
    EXPECT_EQ(app->getControllerConfigName(2), "");
}

// ---------------------------------------------------------------------------
// Sample sets
// ---------------------------------------------------------------------------

TEST_F(SettingsTest, SampleSetsWithTheSamplersOwnFiles) {
    if (!vxtest::requireTool("sox")) return;
    const std::string wav = dir.path() + "/beep.wav";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "1", "sine", "440"}));
    Sampler* s = app->sampler;
    s->loadSample(2, wav);
    ASSERT_GT(s->getSampleParam(2, PLAYERPARAM_LENGTH, 0), 10.0);

    // A folder with an older set's slot 5 and a stranger's 6.ini and 6.wav.
    const std::string folder = dir.path() + "/MySet";
    makeDirectory(folder);
    tSampleSetSlot older;
    older.sourceFile = wav;
    vxtest::writeFile(folder + "/5.ini", SampleSetFile::compose(older));
    vxtest::writeFile(folder + "/5.wav", "RIFF");
    vxtest::writeFile(folder + "/6.ini", "[Settings]\nname=not a slot\n");
    vxtest::writeFile(folder + "/6.wav", "RIFF");
    app->saveSampleSet(folder);
    EXPECT_EQ(app->SAMPLESET, folder);
    EXPECT_TRUE(FileExist(folder + "/3.ini"));
    EXPECT_FALSE(FileExist(folder + "/1.ini")) << "slot 0 is empty";
    EXPECT_FALSE(FileExist(folder + "/5.ini"));
    EXPECT_FALSE(FileExist(folder + "/5.wav"));
    EXPECT_TRUE(FileExist(folder + "/6.ini")) << "not a slot file: kept";
    EXPECT_TRUE(FileExist(folder + "/6.wav"));

    // By name from the support folder's "samplesets"; slots without a file empty.
    makeDirectory(support() + "/samplesets");
    ASSERT_TRUE(vxtest::runOk({"cp", "-r", folder, support() + "/samplesets/Live"}));
    s->loadSample(0, wav);
    s->closeSample(2);
    app->loadSampleSet("Live");
    EXPECT_EQ(app->SAMPLESET, support() + "/samplesets/Live");
    EXPECT_EQ(s->getSampleData(2).sourceName, wav);
    EXPECT_EQ(s->getSampleData(0).sourceName, "") << "no slot file: the slot is closed";

    // Names that would leave the folder, and sets that do not exist, change nothing.
    for (const char* name : {"../Live", "x/../../Live", "Gone"}) {
        app->loadSampleSet(name);
        EXPECT_EQ(app->SAMPLESET, support() + "/samplesets/Live") << name;
    }
    // A path loads as it is.
    s->closeSample(2);
    app->loadSampleSet(folder);
    EXPECT_EQ(app->SAMPLESET, folder);
    EXPECT_EQ(s->getSampleData(2).sourceName, wav);

    // A slot that cannot be stored (its file's name taken by a folder) is
    // told with the reason, and the set does not count as saved.
    app->takeNotices();
    const std::string blocked = dir.path() + "/Blocked";
    makeDirectory(blocked);
    makeDirectory(blocked + "/3.ini");
    app->saveSampleSet(blocked);
    EXPECT_EQ(app->SAMPLESET, folder);
    const auto notices = app->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Sample set not saved");
    EXPECT_EQ(notices[0].second,
              "The sample set " + blocked + " could not be saved (slots not stored: 3): Is a directory.");
}

// ---------------------------------------------------------------------------
// Playlists at quit
// ---------------------------------------------------------------------------

struct FakeFolders : PlaylistFolderCache {
    struct Folder {
        std::string path;
        int entries;
        double progress;
    };
    std::vector<Folder> folders;
    std::vector<std::pair<std::string, bool>> stored;
    int getNbFolders() override { return int(folders.size()); }
    std::string getPath(int i) override { return folders[i].path; }
    int getNbEntries(int i) override { return folders[i].entries; }
    double getProgress(int i) override { return folders[i].progress; }
    // Paths in `refused` fail as a full disk would.
    std::vector<std::string> refused;
    bool storeToM3u(int, const std::string& path, bool relative, std::string* why) override {
        if (std::find(refused.begin(), refused.end(), path) != refused.end()) {
            *why = "No space left on device";
            return false;
        }
        stored.emplace_back(path, relative);
        return true;
    }
};

TEST_F(SettingsTest, EditedPlaylistsAreWrittenAtQuit) {
    FakeFolders cache;
    const std::string own = app->playlistsFolder + "/set.m3u";
    const std::string outside = dir.path() + "/Party.M3U";
    const std::string loading = dir.path() + "/loading.m3u";
    vxtest::writeFile(dir.path() + "/empty-on-disk.m3u", "");
    cache.folders = {
        {own, 3, 1.0},
        {outside, 1, 1.0},
        {dir.path() + "/list.m3u8", 5, 1.0},
        {loading, 7, 0.5},
        {dir.path() + "/gone.m3u", 0, 1.0},
        {dir.path() + "/empty-on-disk.m3u", 0, 1.0},
        {"/music/", 12, 1.0},
        {".m3u", 1, 1.0},
    };
    cache.refused = {outside};  // its disk is full
    app->playlistFolders = &cache;
    app->takeNotices();
    EXPECT_EQ(app->writePlaylists(), 8);
    EXPECT_EQ(cache.stored, (std::vector<std::pair<std::string, bool>>{
                                {own, false}, {dir.path() + "/empty-on-disk.m3u", true}}));
    // The list that could not be written is told.
    const auto notices = app->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Playlists not saved");
    EXPECT_NE(notices[0].second.find("\n" + outside + ": No space left on device."), std::string::npos)
        << notices[0].second;
    EXPECT_NE(vxtest::readFile(support() + "/log_oq.txt")
                  .find("Warning: " + loading + " not stored because it was not completely loaded yet"),
              std::string::npos);
    app->playlistFolders = nullptr;
}

}  // namespace
