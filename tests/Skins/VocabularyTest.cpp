// The skin vocabulary: words to codes, value ranges, the dirty rule and the
// vocabulary list files.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <unistd.h>

#include "PlatformIndependent.h"
#include "modTools.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "TestSupport.h"

namespace {

// Alternating case, so every lookup also checks that case is ignored.
std::string mixedCase(const std::string& word) {
    std::string out = word;
    // Raises every second character from the first on, so "button" becomes "BuTtOn". The cast
    // matters because toupper is undefined for negative char values.
    for (size_t i = 0; i < out.size(); i += 2) out[i] = char(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

// A skin word and the code its lookup must return. Several words may share a code, as movewindow
// and titlebar do for type 11.
struct Word {
    const char* name;
    int code;
};

// Written out independently of the program's tables.
const std::vector<Word> kTypes = {
    {"text", 1}, {"button", 2}, {"slider", 3}, {"sliderrelative", 4}, {"jogwheel", 5}, {"knob", 6},
    {"rotary", 7}, {"listbox", 8}, {"moveable", 9}, {"resizewindow", 10}, {"movewindow", 11}, {"titlebar", 11},
    {"textbox", 12}, {"onload", 13}, {"textpercentage", 14}, {"playlist", 15}, {"slider2", 16},
    {"jogwheel2", 17}, {"special", 18}, {"onunload", 19},
};
// Synonyms repeat a code: quit, button_exit and exit are all 16. Codes 25, 40 and 44 have no word.
// A word's meaning depends on its table: moveable is 9 as a type but 20 as a value. A word added
// to the program's table needs a row here too, because the test compares the sizes.
const std::vector<Word> kValues = {
    {"constant", 1}, {"customtext", 1}, {"tabselect", 2}, {"button_tabselect", 2}, {"fx_tabname", 2},
    {"showwindow", 3}, {"windowposleft", 4}, {"windowpostop", 5}, {"windowheight", 6}, {"windowwidth", 7},
    {"currentdeck", 8}, {"executescript", 9}, {"variable", 10}, {"currenttime", 11}, {"timeused", 12},
    {"batterystatus", 13}, {"popupmenu", 14}, {"custommenu", 14}, {"button_custommenu", 14}, {"openurl", 15},
    {"quit", 16}, {"button_exit", 16}, {"exit", 16}, {"minimize", 17}, {"button_minimize", 17},
    {"deviceconnect", 18}, {"deviceplayermap", 19}, {"moveable", 20}, {"option", 21}, {"showinexplorer", 21},
    {"mainmenu", 22}, {"button_mainmenu", 22}, {"tabselecttemporary", 23}, {"taborderselect", 24},
    {"playlist", 26}, {"foldersandcases", 27}, {"folders", 28}, {"files", 29}, {"addtoplaylistmenu", 30},
    {"playlistmenu", 31}, {"cases", 32}, {"autoadvance", 33}, {"modemenu", 34}, {"selectdrive", 35},
    {"favouritedirectories", 36}, {"sortmenu", 37}, {"titlebar", 38}, {"productname", 39}, {"activedeck", 41},
    {"lockwindows", 42}, {"haswindow", 43}, {"fps", 45},
};
const std::vector<Word> kActions = {{"default", 1}, {"kill", 1}, {"reset", 2}};

// Finding each listed word proves that none is missing or has the wrong code. The size comparison
// then catches the opposite case, a word in the program's table that is not listed here.
TEST(SkinVocabulary, EveryWordGivesItsCodeInAnyCase) {
    SkinInterface skin;
    for (const Word& w : kTypes) EXPECT_EQ(skin.getType(mixedCase(w.name)), w.code) << w.name;
    for (const Word& w : kValues) EXPECT_EQ(skin.getValue(mixedCase(w.name)), w.code) << w.name;
    for (const Word& w : kActions) EXPECT_EQ(skin.getAction(mixedCase(w.name)), w.code) << w.name;
    // The program's tables hold exactly these words.
    EXPECT_EQ(skinTypeWords().size(), kTypes.size());
    EXPECT_EQ(skinValueWords().size(), kValues.size());
    EXPECT_EQ(skinActionWords().size(), kActions.size());

    EXPECT_EQ(skin.getType("TitleBar"), 11);
    EXPECT_EQ(skin.getValue("TitleBar"), 38);
    EXPECT_EQ(skin.getType("playlist"), 15);
    EXPECT_EQ(skin.getValue("playlist"), 26);
    EXPECT_EQ(skin.getValue("showinexplorer"), 21);
    // Zero means not found; no listed word has that code. The lookups want the whole word: a
    // trailing space is not trimmed, "button2" does not pass as "button", and "25" is not taken as
    // a code.
    for (const char* unknown : {"", "frobnicate", "text ", "button2", "25"}) {
        EXPECT_EQ(skin.getType(unknown), 0) << unknown;
        EXPECT_EQ(skin.getValue(unknown), 0) << unknown;
        EXPECT_EQ(skin.getAction(unknown), 0) << unknown;
    }
    EXPECT_EQ(skin.getMaxPlayer(0), 4);
    EXPECT_EQ(skin.getMaxPlayer(46), 4);
}

TEST(SkinVocabulary, ValueRanges) {
    SkinInterface skin;
    struct Range {
        int code;
        double min, max;
    };
    // Left position and width (4, 7) share one range, top position and height (5, 6) the other.
    // Code 8 counts decks from 1 to 4 while code 41 counts from 0 to 3. The remaining rows get 0
    // to 1, even 200, which belongs to no word.
    const Range ranges[] = {{4, 0, 1440}, {7, 0, 1440}, {5, 0, 900}, {6, 0, 900}, {8, 1, 4},
                            {41, 0, 3},   {0, 0, 1},    {1, 0, 1},   {42, 0, 1},  {200, 0, 1}};
    const std::string spec = "anything";
    for (const Range& r : ranges) {
        // The minimum is asked with a specifier and player 2, the maximum with a null specifier
        // and player 0. Neither argument matters for these ranges, and null is accepted.
        EXPECT_EQ(skin.getValueDblMin(r.code, &spec, 2), r.min) << r.code;
        EXPECT_EQ(skin.getValueDblMax(r.code, nullptr, 0), r.max) << r.code;
    }
}

TEST(SkinVocabulary, DirtyRule) {
    SkinInterface skin;
    struct Case {
        int type, value, drawType;
        bool dirty;
    };
    // Three things each rule an object out: a type among 0, 9, 10, 11, 13 and 19, the value 38, or
    // a negative draw type. The row {2, 46, 0} passes, and changing only its draw type to -1 makes
    // it fail. Value 0 alone does not rule an object out.
    const Case cases[] = {
        {0, 46, 0, false},  {9, 46, 0, false},  {10, 46, 0, false}, {11, 46, 0, false}, {13, 46, 0, false},
        {19, 46, 0, false}, {2, 38, 0, false},  {1, 38, 5, false},  {2, 46, -1, false}, {2, 46, 0, true},
        {1, 0, 3, true},    {18, 46, 0, true},  {12, 21, 0, true},  {8, 26, -5, false},
    };
    for (const Case& c : cases) {
        SkinObject object;
        object.type = c.type;
        object.value = c.value;
        object.drawType = c.drawType;
        EXPECT_EQ(skin.canGetDirty(&object), c.dirty) << c.type << "/" << c.value << "/" << c.drawType;
    }
    EXPECT_FALSE(skin.canGetDirty(nullptr));
}

// An application that adds a value word of its own: readLists must ask the
// virtual lookups.
class AppInterface : public SkinInterface {
public:
    // Words other than "play" go on to the base class, so the built-in ones such as "showwindow"
    // still get their codes in the list files.
    int getValue(const std::string& name) override {
        if (strtolower(name) == "play") return 46;
        return SkinInterface::getValue(name);
    }
};

TEST(SkinVocabulary, ListFilesReadOnceWithWindowNames) {
    vxtest::TempDir dir;
    // Three of these six lines become entries: play, showwindow and mystery. A name that starts
    // with an apostrophe, a line with four fields and a line without quotes are skipped. The last
    // line has no line break and must still be read.
    vxtest::writeFile(dir.file("objectvalues.lst"),
                      "\"play\",\"button jogwheel\",\"Starts the deck\"\n"
                      "\"'comment\",\"button\",\"not kept\"\n"
                      "\"four\",\"a\",\"b\",\"c\"\n"
                      "\"showwindow\",\"Button\",\"\"\n"
                      "just text\n"
                      "\"mystery\",\"text\",\"unknown word\"");
    vxtest::writeFile(dir.file("objecttypes.lst"), "\"button\",\"\",\"A button\"\n\"Knob\",\"x\",\"\"\n");
    vxtest::writeFile(dir.file("objectspecifiers.lst"), "\"deck1\",\"play showwindow\",\"first deck\"\n");

    AppInterface skinInterface;
    Skin skin(&skinInterface);
    // The windows have to be in the skin before readLists runs, because their names are appended
    // to the specifiers. The unnamed one is left out: one specifier from the file and two names
    // make the three expected below.
    for (const char* name : {"main", "", "Effects"}) {
        SkinWindow* window = new SkinWindow();
        window->name = name;
        skin.windows.push_back(window);
    }
    skinInterface.readLists(dir.path());

    ASSERT_EQ(skinInterface.objectValues.size(), 3u);
    EXPECT_EQ(skinInterface.objectValues[0].name, "play");
    EXPECT_EQ(skinInterface.objectValues[0].code, 46);
    // The filter words get a space at both ends, so a search for a word with its spaces finds
    // whole words only, the first and last included.
    EXPECT_EQ(skinInterface.objectValues[0].filterWords, " button jogwheel ");
    EXPECT_EQ(skinInterface.objectValues[0].description, "Starts the deck");
    EXPECT_EQ(skinInterface.objectValues[1].code, 3);
    // The file has "Button" here; filter words are stored in lower case.
    EXPECT_EQ(skinInterface.objectValues[1].filterWords, " button ");
    EXPECT_EQ(skinInterface.objectValues[1].description, "");
    // An unknown word is still kept as an entry, with code 0.
    EXPECT_EQ(skinInterface.objectValues[2].code, 0);

    ASSERT_EQ(skinInterface.objectTypes.size(), 2u);
    EXPECT_EQ(skinInterface.objectTypes[0].code, 2);
    EXPECT_EQ(skinInterface.objectTypes[1].code, 6);

    ASSERT_EQ(skinInterface.valueSpecifiers.size(), 3u);
    // Specifiers have no code of their own, so the entry from the file holds -1.
    EXPECT_EQ(skinInterface.valueSpecifiers[0].code, -1);
    EXPECT_EQ(skinInterface.valueSpecifiers[1].name, "main");
    // A window name is filed under the word showwindow, the value that takes a window as its
    // specifier.
    EXPECT_EQ(skinInterface.valueSpecifiers[1].filterWords, " showwindow ");
    EXPECT_EQ(skinInterface.valueSpecifiers[2].name, "Effects");

    EXPECT_EQ(skinInterface.objGetValueName(46), "play");
    EXPECT_EQ(skinInterface.objGetValueName(3), "showwindow");
    // A code that is in no list entry comes back as its number in text form, negative ones
    // included.
    EXPECT_EQ(skinInterface.objGetValueName(77), "77");
    // The name keeps the spelling of the file, although the lookup of its code ignored the case.
    EXPECT_EQ(skinInterface.objGetTypeName(6), "Knob");
    EXPECT_EQ(skinInterface.objGetTypeName(-3), "-3");

    // Read once only: another folder changes nothing.
    vxtest::TempDir other;
    vxtest::writeFile(other.file("objectvalues.lst"), "\"quit\",\"button\",\"\"\n");
    skinInterface.readLists(other.path());
    // Replacing the list would leave one entry and appending would make four, so three shows that
    // neither happened.
    EXPECT_EQ(skinInterface.objectValues.size(), 3u);
    EXPECT_EQ(skinInterface.valueSpecifiers.size(), 3u);
}

TEST(SkinVocabulary, MissingListFilesGiveEmptyLists) {
    vxtest::TempDir dir;
    SkinInterface skinInterface;
    skinInterface.readLists(dir.file("nowhere"));
    // The lists count as read even though the folder does not exist.
    EXPECT_TRUE(skinInterface.listsRead);
    EXPECT_TRUE(skinInterface.objectValues.empty());
    EXPECT_TRUE(skinInterface.valueSpecifiers.empty());
    // Code 2 has words in the built-in table, yet the number comes back: names for codes are taken
    // from the list files alone.
    EXPECT_EQ(skinInterface.objGetValueName(2), "2");
}

TEST(SkinVocabulary, ProgramFolderWithoutChangingDirectory) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    vxtest::TempDir dir;
    // Given with a trailing slash, but returned without one by getCurDir.
    setProgramFolderOverride(dir.path() + "/");
    EXPECT_EQ(SkinInterface::getCurDir(), dir.path());
    // The constructor takes over the program folder, so the override must be in place before the
    // interface is created.
    SkinInterface skinInterface;
    EXPECT_EQ(skinInterface.programFolder, dir.path());
    // The override belongs to the whole process, so it is set back before other tests run.
    setProgramFolderOverride("");
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // Compares the two paths as text: finding the program folder must not have moved the process
    // to another directory.
    EXPECT_STREQ(before, after);
}

} // namespace
