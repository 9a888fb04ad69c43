// Loading skin description files written by the tests: folders, settings,
// windows in file order from the pool, includes (nested, missing, cyclic,
// outside the folder, special files, a linked skin folder), failed loads
// (damaged files told with what is wrong and where) and
// skin changes, built-in windows, the playlist repairs and zoom with the
// picture cache.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Picture.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "TestSupport.h"
#include "modTools.h"

namespace {

// root/skins/<name>.xml with its folder root/skins/<name>/, root/support/
// beside skins/, and the program folder root/app/ with its support/.
struct SkinFiles {
    // Declared first, so it is destroyed last: ui and the path strings go before the folder object
    // they depend on.
    vxtest::TempDir dir;
    // skins and support end in a slash and app does not, so tests append "Dark.xml" to the first
    // two but "/support/x.xml" to app.
    std::string skins, support, app;
    SkinInterface ui;
    SkinFiles() {
        skins = dir.path() + "/skins/";
        support = dir.path() + "/support/";
        app = dir.path() + "/app";
        // mkdir makes one level at a time, so app has to come before app + "/support" in this
        // list.
        for (const std::string& f : {skins, support, app, app + "/support"}) mkdir(f.c_str(), 0755);
        ui.programFolder = app;
    }
    // Returns the full path so that a call can stand directly inside loadSkin(). The result of
    // mkdir is ignored because the folder usually exists already. The check is an EXPECT because
    // gtest's ASSERT macros work only in functions that return nothing.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = skins + name;
        const std::string folder = getFilePath(path);
        mkdir(folder.c_str(), 0755);
        EXPECT_TRUE(vxtest::writeFile(path, text));
        return path;
    }
    // Writes a picture of one colour. Its size is what the tests later recognise it by. An alpha
    // below 255 also switches the picture to alpha transparency before it is saved. A failed
    // ASSERT here leaves this helper only, and the calling test goes on.
    void picture(const std::string& path, int w, int h, uint32_t color, uint8_t alpha = 255) {
        CPicture p;
        ASSERT_TRUE(p.create(w, h));
        p.fillRectangle(0, 0, w, h, color, alpha);
        if (alpha != 255) p.mode = TRANSPARENCY_ALPHA;
        ASSERT_TRUE(p.saveToBMP(path));
    }
};

// Gives the window a size but no x or y. The extra text is put after the start position, still
// inside the window element, which is where the tests add objects.
std::string window(const std::string& name, int w, int h, const std::string& extra = "") {
    return "<window><name>" + name + "</name><startposition_1><width>" + std::to_string(w) + "</width><height>" +
           std::to_string(h) + "</height></startposition_1>" + extra + "</window>";
}

// Four skins are loaded through one interface. The first takes its folder from its file name, the
// second from a folder element, the third runs scripts and the fourth has no windows of its own.
TEST(SkinLoader, FoldersSettingsAndInitialWindows) {
    SkinFiles f;
    mkdir((f.skins + "Dark").c_str(), 0755);
    mkdir((f.skins + "Common").c_str(), 0755);
    // The two backgrounds share a name and differ in width, 40 against 50, so the width loaded
    // tells which folder was searched.
    f.picture(f.skins + "Dark/bg.bmp", 40, 30, 0x112233);
    f.picture(f.skins + "Common/bg.bmp", 50, 30, 0x112233);
    const std::string general = "<info><name>Dark</name></info><general><players>4</players>"
                                "<background>bg</background></general>";
    // The fx window has no x or y and the playlist is only 150 x 150. Both gaps are deliberate:
    // the checks below look at what the loader fills in.
    const std::string players =
        "<playerwindow><startposition_1><x>10</x><y>20</y><width>300</width><height>100</height></startposition_1>"
        "<startposition_2><x>320</x><y>20</y></startposition_2></playerwindow>"
        "<fxwindow><startposition_1><width>300</width><height>60</height></startposition_1></fxwindow>"
        "<playlist><startposition_1><width>150</width><height>150</height></startposition_1></playlist>";
    const std::string path = f.write("Dark.xml", general + players);
    Skin skin(&f.ui);
    // gtest allows one stdout capture at a time, so each capture is ended with GetCapturedStdout
    // before the next one starts.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(skin.loadSkin(path));
    const std::string out = testing::internal::GetCapturedStdout();
    // The search starts at " ms", after the elapsed time, because that number changes from run to
    // run.
    EXPECT_NE(out.find(" ms to load skin from " + path + "\n"), std::string::npos) << out;
    EXPECT_TRUE(skin.loaded);
    // Dark.xml has no folder element, so the folder is the file name without its extension, with a
    // closing slash.
    EXPECT_EQ(skin.skinFolder, f.skins + "Dark/");
    ASSERT_NE(skin.backgroundPicture, nullptr);
    EXPECT_EQ(skin.backgroundPicture->width, 40);
    EXPECT_EQ(skin.skinName, "Dark");

    SkinWindow* player = skin.getWindow("player");
    ASSERT_NE(player, nullptr);
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(player->states[p].shown) << p;
    SkinWindow* fx = skin.getWindow("fx");
    ASSERT_NE(fx, nullptr);
    EXPECT_TRUE(fx->states[0].separateWindow);
    EXPECT_EQ(fx->states[0].posX, 10); // below its player window
    // Without a y of its own the fx window goes under its player window: 20 + 100 = 120. Its x is
    // the player window's, 10 for the first player and 320 for the second.
    EXPECT_EQ(fx->states[0].posY, 120);
    EXPECT_EQ(fx->states[1].posX, 320);
    SkinWindow* playlist = skin.getWindow("playlist");
    ASSERT_NE(playlist, nullptr);
    // The 150 x 150 of the file has become 1024 x 400. The second skin asks for 300 x 150 and gets
    // 300 x 400, so width and height are corrected independently.
    EXPECT_EQ(playlist->width, 1024);
    EXPECT_EQ(playlist->height, 400);
    EXPECT_TRUE(playlist->states[0].shown);
    bool grip = false;
    // The playlist in the file has no objects, so a resize grip found here was added by the
    // loader. It starts 15 from the right edge, at 1009, and ends at the bottom, 400.
    for (SkinObject* o : playlist->ownTab()->objects)
        if (o->type == SKINTYPE_RESIZEWINDOW) {
            grip = true;
            EXPECT_FLOAT_EQ(o->rect->x1, 1024 - 15);
            EXPECT_FLOAT_EQ(o->rect->y2, 400);
        }
    EXPECT_TRUE(grip);
    ASSERT_NE(skin.getWindow("_popupwindow"), nullptr);

    // "folder" Common; players 7 still shows four; a 300 x 150 playlist.
    const std::string common = f.write("Other.xml", "<folder>Common</folder><general><players>7</players>"
                                                    "<background>bg</background></general>" +
                                                        players.substr(0, players.find("<playlist>")) +
                                                        "<playlist><startposition_1><width>300</width><height>150"
                                                        "</height></startposition_1></playlist>");
    Skin other(&f.ui);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(other.loadSkin(common));
    testing::internal::GetCapturedStdout();
    // Width 50 is the picture in Common, so the folder element wins over the file name Other.xml.
    EXPECT_EQ(other.backgroundPicture->width, 50);
    EXPECT_EQ(other.getWindow("playlist")->width, 300);
    EXPECT_EQ(other.getWindow("playlist")->height, 400);
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(other.getWindow("player")->states[p].shown);

    // The start-up scripts run at the end of the load: "startup.djscript" then "startup.vlxscript".
    vxtest::writeFile(f.skins + "Dark/startup.djscript", "setvar order dj");
    // This script reads the variable that the first one sets, so the result shows the order. Run
    // as expected, "dj" becomes "dj-vlx". The other way round, the first script would run last and
    // leave plain "dj".
    vxtest::writeFile(f.skins + "Dark/startup.vlxscript", "setvar order %order%-vlx");
    Skin scripted(&f.ui);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(scripted.loadSkin(path));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scripted.getVariable("order"), "dj-vlx");

    // No windows: the built-ins only.
    Skin bare(&f.ui);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(bare.loadSkin(f.write("Bare.xml", "<info><name>Bare</name></info>")));
    testing::internal::GetCapturedStdout();
    // Both support folders are empty in this test, so the popup window is the one built-in window
    // that appears.
    ASSERT_EQ(bare.windows.size(), 1u);
    EXPECT_EQ(bare.windows[0]->name, "_popupwindow");
}

// Window order must not depend on how many threads build the windows. Other code and tests index
// skin.windows by position in the file.
TEST(SkinLoader, WindowsInFileOrderWithOneOrManyThreads) {
    SkinFiles f;
    std::string text = "<general></general>";
    for (int i = 0; i < 24; ++i) text += window("w" + std::to_string(i), 50 + i, 40);
    const std::string path = f.write("Many.xml", text);
    // One thread gives the plain sequence. With eight there are 24 windows to share out, so
    // several are under construction at once and can finish out of order.
    for (int threads : {1, 8}) {
        Skin skin(&f.ui);
        // nbCores is a static member shared by every Skin, so it is set again on each pass, before
        // the load that uses it.
        Skin::nbCores = threads;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(skin.loadSkin(path));
        testing::internal::GetCapturedStdout();
        // At least 24, not exactly, because built-in windows follow those of the file. It is an
        // ASSERT since the loop below indexes the first 24.
        ASSERT_GE(skin.windows.size(), 24u);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(skin.windows[size_t(i)]->name, "w" + std::to_string(i)) << threads;
    }
}

// Compares the loader with an independent XML reader on the same file of 10 windows with 100
// objects each, so both have to agree on counts, names, order and geometry.
TEST(SkinLoader, GeneratedSkinAgreesWithXmllint) {
    // Without xmllint there is nothing to compare with, and the test ends here.
    if (!vxtest::requireTool("xmllint")) return;
    SkinFiles f;
    std::string text = "<skin><general></general>";
    int object = 0;
    for (int w = 0; w < 10; ++w) {
        std::string objects;
        // The object counter is not reset between windows, so object n sits in window n / 100 at
        // index n % 100. The remainders give neighbours different geometry, which exposes a
        // shifted or swapped object. Object 250 is in window 2 at index 50 with x 56, y 38, width
        // 13 and height 8.
        for (int i = 0; i < 100; ++i, ++object)
            objects += "<object><name>o" + std::to_string(object) + "</name><type>button</type><position><x>" +
                       std::to_string(object % 97) + "</x><y>" + std::to_string(object % 53) + "</y><width>" +
                       std::to_string(5 + object % 11) + "</width><height>" + std::to_string(3 + object % 7) +
                       "</height></position></object>";
        text += "<window><name>win" + std::to_string(w) + "</name>" + objects + "</window>";
    }
    text += "</skin>";
    const std::string path = f.write("Generated.xml", text);
    Skin skin(&f.ui);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(skin.loadSkin(path));
    testing::internal::GetCapturedStdout();
    // Runs one query and returns its text without newlines or outer blanks, ready to compare. A
    // failing xmllint is reported with its own error text.
    auto xpath = [&](const std::string& query) {
        const auto r = vxtest::run({"xmllint", "--xpath", query, path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return strtrim(strreplace(r.out, "\n", ""));
    };
    EXPECT_EQ(xpath("count(//window)"), "10");
    for (int w = 0; w < 10; ++w) {
        SkinWindow* window = skin.windows[size_t(w)];
        // XPath counts positions from 1 and skin.windows from 0, hence w + 1.
        EXPECT_EQ(window->name, xpath("string(//window[" + std::to_string(w + 1) + "]/name)"));
        EXPECT_EQ(std::to_string(window->ownTab()->objects.size()),
                  xpath("count(//window[" + std::to_string(w + 1) + "]/object)"));
    }
    // Every object's geometry, read in one xmllint call per field.
    for (const char* field : {"x", "y", "width", "height"}) {
        // The query returns the values in document order, one per line, so value i belongs to
        // object i. One call per field replaces a thousand calls per field.
        const auto r = vxtest::run({"xmllint", "--xpath", std::string("//object/position/") + field + "/text()", path});
        ASSERT_EQ(r.exitCode, 0);
        std::vector<std::string> values = strsplit(r.out, "\n", -1);
        // Protects the indexing below. More than 1000 entries are accepted, since a final newline
        // can leave an empty one at the end.
        ASSERT_GE(values.size(), 1000u);
        for (int i = 0; i < 1000; ++i) {
            const SkinRect* rect = skin.windows[size_t(i / 100)]->ownTab()->objects[size_t(i % 100)]->rect;
            const float v = std::string(field) == "x" ? rect->x1 : std::string(field) == "y" ? rect->y1
                            : std::string(field) == "width" ? rect->width : rect->height;
            // Exact comparison works because these small whole numbers have exact float values.
            // ASSERT stops at the first mismatch instead of printing up to a thousand.
            ASSERT_EQ(v, float(strToInt(values[size_t(i)]))) << field << " of object " << i;
        }
    }
}

// Goes from includes that work, through includes that count as empty text, to loads that must
// fail, and ends with changing the skin of a running interface.
TEST(SkinLoader, IncludesAndFailedLoads) {
    SkinFiles f;
    mkdir((f.skins + "Inc").c_str(), 0755);
    // The nested include stands after the window of a.xml, so fromB has to follow fromA in the
    // result.
    vxtest::writeFile(f.skins + "Inc/a.xml", window("fromA", 10, 10) + "<include>b.xml</include>");
    vxtest::writeFile(f.skins + "Inc/b.xml", window("fromB", 10, 10));
    const std::string path = f.write("Inc.xml", "<general></general><include>missing.xml</include>"
                                                "<include>a.xml</include>" + window("own", 10, 10));
    Skin skin(&f.ui);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(skin.loadSkin(path)) << skin.lastError;
    testing::internal::GetCapturedStdout();
    EXPECT_NE(skin.getWindow("fromA"), nullptr); // after a missing one, and nested
    EXPECT_NE(skin.getWindow("fromB"), nullptr);
    // Included windows take the place of the include element. That is why "own" comes last
    // although it is the only window written in the main file.
    EXPECT_EQ(skin.windows[0]->name, "fromA");   // document order
    EXPECT_EQ(skin.windows[1]->name, "fromB");
    EXPECT_EQ(skin.windows[2]->name, "own");

    // A file that includes itself would expand without end, so the Cycle.xml case below has to be
    // stopped with an error.
    vxtest::writeFile(f.skins + "Inc/loop.xml", "<include>loop.xml</include>");
    // Opening a FIFO for reading normally blocks until a writer appears, and this test has none. A
    // loader that opened it that way would hang here and not just fail.
    mkfifo((f.skins + "Inc/fifo.xml").c_str(), 0600);
    vxtest::writeFile(f.dir.path() + "/outside.xml", window("outside", 1, 1));
    // Includes that cannot be read read as empty text: an empty element (the
    // skin's folder itself), a FIFO (never waited for), a folder. A skin
    // folder that is a link to elsewhere serves its includes.
    mkdir((f.dir.path() + "/elsewhere").c_str(), 0755);
    vxtest::writeFile(f.dir.path() + "/elsewhere/part.xml", window("linked", 10, 10));
    ASSERT_EQ(symlink((f.dir.path() + "/elsewhere").c_str(), (f.skins + "Linked").c_str()), 0);
    // Each skin must load despite its include, and the window named in the last column must exist
    // afterwards. For Linked.xml that window can come only through the link.
    const struct {
        const char* name;
        std::string text;
        const char* window;
    } readable[] = {
        {"EmptyInclude.xml", "<folder>Inc</folder><include></include>" + window("own", 10, 10), "own"},
        {"FifoInclude.xml", "<folder>Inc</folder><include>fifo.xml</include>" + window("own", 10, 10), "own"},
        {"FolderInclude.xml", "<include>.</include>" + window("own", 10, 10), "own"},
        {"Linked.xml", "<include>part.xml</include>", "linked"},
    };
    for (const auto& r : readable) {
        Skin loaded(&f.ui);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(loaded.loadSkin(f.write(r.name, r.text))) << r.name << ": " << loaded.lastError;
        testing::internal::GetCapturedStdout();
        EXPECT_NE(loaded.getWindow(r.window), nullptr) << r.name;
    }
    struct Bad {
        const char* name;
        std::string text;
        // A part of the expected lastError. The path of the skin file is checked separately for
        // every case.
        const char* message;
    };
    const Bad bad[] = {
        {"Cycle.xml", "<folder>Inc</folder><include>loop.xml</include>", "256"},
        {"Escape.xml", "<folder>Inc</folder><include>../../outside.xml</include>", "outside"},
        // Out of a linked skin folder, and through a folder element that leaves.
        {"LinkedEscape.xml", "<folder>Linked</folder><include>../outside.xml</include>", "outside"},
        {"FolderEscape.xml", "<folder>..</folder><include>outside.xml</include>", "outside"},
        {"Nothing.xml", "just text, no elements", "no skin elements"},
        {"Empty.xml", "", "empty"},
        // Damaged skins would load with windows or objects missing or merged.
        {"Cut.xml", "<skin>\n" + window("w", 10, 10) + "\n<window><name>v</name><object><type>button",
         "is cut short: it ends inside <object> (opened on line 3)"},
        {"Unclosed.xml",
         "<window><name>w</name>\n<object><type>button</type>\n<object><type>text</type></object>\n</window>",
         "is broken on line 4: <object> (opened on line 2) is not closed before </window>"},
        {"Binary.xml", std::string("<window>\0\x01\xff</window>", 20), "holds bytes that are not text"},
        {"DamagedInclude.xml", "<folder>Inc</folder><include>cut.xml</include>" + window("own", 10, 10),
         "Inc/cut.xml of "},
    };
    // Used by the DamagedInclude.xml case: the main file is whole and only its include is cut off.
    vxtest::writeFile(f.skins + "Inc/cut.xml", "<window><name>half</name><startposition_1><width>");
    for (const Bad& b : bad) {
        const std::string badPath = f.write(b.name, b.text);
        Skin broken(&f.ui);
        EXPECT_FALSE(broken.loadSkin(badPath)) << b.name;
        EXPECT_FALSE(broken.loaded);
        EXPECT_NE(broken.lastError.find(b.message), std::string::npos) << broken.lastError;
        // The message names the main skin file even when the damage is in an include, so the user
        // can tell which skin failed.
        EXPECT_NE(broken.lastError.find(badPath), std::string::npos) << broken.lastError;
    }
    Skin zipped(&f.ui);
    // Neither this file nor Missing.xml below is ever written, so both loads have to return false
    // without a file to read.
    EXPECT_FALSE(zipped.loadSkin(f.skins + "Skin.ZIP"));
    Skin missing(&f.ui);
    EXPECT_FALSE(missing.loadSkin(f.skins + "Missing.xml"));

    // A failed change: the current skin stays, nothing is pending.
    Skin current(&f.ui);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(current.loadSkin(path));
    testing::internal::GetCapturedStdout();
    std::string error;
    // Cycle.xml was written by the loop over the bad cases, so this call has to stay after it.
    EXPECT_EQ(Skin::loadNewSkin(&f.ui, f.skins + "Cycle.xml", &error), nullptr);
    EXPECT_EQ(f.ui.skin, &current);
    EXPECT_EQ(f.ui.pendingSkin, nullptr);
    EXPECT_FALSE(error.empty());
    testing::internal::CaptureStdout();
    // A successful change only makes the new skin pending. The current skin stays in place until
    // the pending one is taken over, which this test never does.
    Skin* next = Skin::loadNewSkin(&f.ui, path, &error);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(f.ui.skin, &current);
    EXPECT_EQ(f.ui.pendingSkin, next);
    // Nobody takes the pending skin over, so the test deletes it and first clears the pointer that
    // would be left dangling.
    f.ui.pendingSkin = nullptr;
    delete next;
}

TEST(SkinLoader, BuiltInWindowsAndPlaylistRepairs) {
    SkinFiles f;
    // The widths tell the sources apart: 123 is the support folder beside skins, 456 the program's
    // copy of the same window, and 77 a window that only the program's folder has.
    vxtest::writeFile(f.support + "tageditor.xml", "<startposition_1><width>123</width></startposition_1>");
    vxtest::writeFile(f.app + "/support/tageditor.xml", "<startposition_1><width>456</width></startposition_1>");
    vxtest::writeFile(f.app + "/support/shoutcast.xml", "<startposition_1><width>77</width></startposition_1>");
    vxtest::writeFile(f.app + "/support/purchasewindow.xml", "<name>x</name>");
    // Four objects in forms that the loader rewrites: three of type playlist, told apart by their
    // value, and a button with draw type -1.
    const std::string playlistObjects =
        "<object><type>playlist</type><value>files</value></object>"
        "<object><type>playlist</type><value>moveable</value></object>"
        "<object><type>playlist</type><value>sortmenu</value></object>"
        "<object><type>button</type><drawtype>-1</drawtype></object>";
    const std::string path = f.write("Built.xml", "<info><name>Built</name></info>" +
                                                      window("_options", 200, 100) +
                                                      "<playlist>" + playlistObjects + "</playlist>");
    Skin skin(&f.ui);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(skin.loadSkin(path));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(skin.getWindow("_popupwindow"), nullptr);
    EXPECT_TRUE(skin.getWindow("_popupwindow")->states[0].separateWindow);
    EXPECT_EQ(skin.getWindow("_options")->width, 200); // the skin's own, kept
    EXPECT_TRUE(skin.getWindow("_options")->states[0].separateWindow);
    EXPECT_EQ(skin.getWindow("_tageditor")->width, 123); // skin-side support first
    EXPECT_EQ(skin.getWindow("_shoutcast")->width, 77);  // then the program's
    EXPECT_EQ(skin.getWindow("_purchasewindow"), nullptr); // never from the program's folder

    SkinWindow* playlist = skin.getWindow("playlist");
    const auto& objects = playlist->ownTab()->objects;
    // Four objects come from the file, so at least two more were added. The indexes below rely on
    // the file's objects staying first and in order.
    ASSERT_GE(objects.size(), 6u);
    EXPECT_EQ(objects[0]->type, SKINTYPE_LISTBOX);
    EXPECT_EQ(objects[0]->centerAction, SKINACTION_DEFAULT);
    EXPECT_EQ(objects[1]->type, SKINTYPE_MOVEABLE);
    EXPECT_EQ(objects[2]->type, SKINTYPE_BUTTON);
    EXPECT_EQ(objects[2]->tooltip, "*-*Sort");
    EXPECT_EQ(objects[3]->drawType, 5);
    // The file has no title bar, so the one counted here was added, and it must not be added
    // twice.
    int titleBars = 0;
    for (SkinObject* o : objects) titleBars += o->type == SKINTYPE_MOVEWINDOW;
    EXPECT_EQ(titleBars, 1);

    // No title bar for a skin named OSLA, nor for a second playlist window.
    Skin osla(&f.ui);
    testing::internal::CaptureStdout();
    // The objects are the same as in the first skin, so the name OSLA is what makes the
    // difference.
    ASSERT_TRUE(osla.loadSkin(f.write("Osla.xml", "<info><name>OSLA</name></info><playlist>" + playlistObjects +
                                                      "</playlist>")));
    testing::internal::GetCapturedStdout();
    for (SkinObject* o : osla.getWindow("playlist")->ownTab()->objects) EXPECT_NE(o->type, SKINTYPE_MOVEWINDOW);
    Skin two(&f.ui);
    testing::internal::CaptureStdout();
    // The two window names differ only in case. The first has its own title bar, and the second,
    // looked up by its exact spelling, must not be given one.
    ASSERT_TRUE(two.loadSkin(f.write("Two.xml", window("playlist", 300, 300, "<object><type>titlebar</type></object>") +
                                                    window("Playlist", 300, 300))));
    testing::internal::GetCapturedStdout();
    for (SkinObject* o : two.getWindow("Playlist")->ownTab()->objects) EXPECT_NE(o->type, SKINTYPE_MOVEWINDOW);
}

// Each block loads the same skin anew and differs in the cache setting, the zoom or the age of the
// source picture. The blocks depend on the files left by those before them and have to stay in
// this order.
TEST(SkinLoader, ZoomAndThePictureCache) {
    SkinFiles f;
    mkdir((f.skins + "Zoom").c_str(), 0755);
    f.picture(f.skins + "Zoom/opaque.bmp", 100, 50, 0x336699);
    f.picture(f.skins + "Zoom/soft.bmp", 40, 40, 0x336699, 128);
    // The name holds dots and a slash on purpose, since it becomes part of a cache file name
    // below.
    const std::string path = f.write("Zoom.xml", "<info><name>../Zoom</name></info>" +
                                                     window("main", 200, 100,
                                                            "<object><name>o</name><type>button</type><position><x>10</x>"
                                                            "<width>20</width></position><additionalpic_1><file>opaque"
                                                            "</file></additionalpic_1><additionalpic_2><file>soft</file>"
                                                            "</additionalpic_2></object>"));
    const std::string cache = f.dir.path() + "/cache";
    mkdir(cache.c_str(), 0755);
    auto load = [&](Skin& skin) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(skin.loadSkin(path));
        testing::internal::GetCapturedStdout();
    };
    {
        // The cache folder is a static member, so it is emptied here in case an earlier test left
        // it set.
        Skin::picCacheDir.clear();
        Skin skin(&f.ui);
        load(skin);
        skin.resizeSkin(1.005); // less than 0.01: nothing
        EXPECT_EQ(skin.zoom, 1.0);
        EXPECT_EQ(skin.getWindow("main")->width, 200);
        skin.resizeSkin(1.02);
        EXPECT_EQ(skin.zoom, 1.02);
        // 200 x 1.02 = 204 for the window, and 100 x 1.02 = 102 for its picture.
        EXPECT_FLOAT_EQ(skin.getWindow("main")->width, 204);
        EXPECT_EQ(skin.loadPicture("opaque")->width, 102);
    }
    EXPECT_EQ(vxtest::run({"ls", "-A", cache}).out, ""); // no cache folder set: no disk I/O

    // From here on, scaled pictures are kept on disk. The folder already exists, made by the test
    // and so far empty.
    Skin::picCacheDir = cache;
    {
        Skin skin(&f.ui);
        load(skin);
        skin.resizeSkin(1.2);
        EXPECT_EQ(skin.loadPicture("opaque")->width, 120);
    }
    // Cache names keep only letters, digits, "_" and "-" of the skin name.
    const std::string opaqueCache = cache + "/Zoom_resized_" + strreplace(strreplace(f.skins, "/", "_"), ".", "_") +
                                    "Zoom_opaque_bmp1228.bmp";
    // The leading "../" of the skin name is gone, while slashes and dots of the folder path turn
    // into "_": /tmp/a.b/skins/ would give _tmp_a_b_skins_. If the file is absent, the message
    // lists what the cache does contain.
    ASSERT_TRUE(isRegularFile(opaqueCache)) << vxtest::run({"ls", cache}).out;
    if (vxtest::requireTool("identify")) {
        EXPECT_EQ(vxtest::run({"identify", "-format", "%z", opaqueCache}).out, "8"); // 24-bit: 8 bits per channel, no alpha
        EXPECT_NE(vxtest::run({"identify", "-format", "%A", opaqueCache}).out, "Blend");
    }
    {
        // A second start at the same zoom reads the cached file.
        Skin skin(&f.ui);
        load(skin);
        skin.resizeSkin(1.2);
        // A picture read from disk carries its file name, which proves that the cached copy was
        // used and not a new scaling.
        EXPECT_EQ(skin.loadPicture("opaque")->fileName, opaqueCache);
    }
    {
        // A source changed after its cache file is rescaled again.
        sleep(1);
        // The wait makes the new file later than the cached one even where file times are kept in
        // whole seconds. The size is unchanged, so it gives no hint of the change.
        f.picture(f.skins + "Zoom/opaque.bmp", 100, 50, 0x00FF00);
        Skin skin(&f.ui);
        load(skin);
        skin.resizeSkin(1.2);
        // An empty file name means that the picture was scaled in memory and not read from the
        // cache.
        EXPECT_TRUE(skin.loadPicture("opaque")->fileName.empty());
    }
    // Later tests would otherwise go on using a cache folder that belongs to this one.
    Skin::picCacheDir.clear();
}

} // namespace
