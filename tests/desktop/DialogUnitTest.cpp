// The file panel's texts without a display: file types of any number and
// length, a folder's rows and the extension a saved name gets.
#include <gtest/gtest.h>

#include "DialogShell.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"

namespace {

// Checks three text helpers of the file panel as plain calls, with no window or event loop.
// parseFileTypes turns a "name|*.ext|..." string into pairs, listFolder uses such pairs to filter
// a temporary folder's rows, and withExtension completes a typed name. The tests share no state.
TEST(FileTypes, PairsWithoutALimitAndATrailingNameIgnored) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += (i ? "|" : "") + std::string("Type ") + std::to_string(i) + "|*.t" + std::to_string(i);
    // Twenty short pairs plus this long one make 21; "Dangling" has no pattern after it, so it
    // adds no entry.
    text += "|" + std::string(2000, 'n') + "|*.long|Dangling";
    const std::vector<tFileType> types = parseFileTypes(text);
    ASSERT_EQ(types.size(), 21u);
    EXPECT_EQ(types[0].name, "Type 0");
    EXPECT_EQ(types[19].extension, "t19");
    EXPECT_EQ(types[20].name.size(), 2000u);
    EXPECT_EQ(types[20].extension, "long");
    EXPECT_TRUE(parseFileTypes("").empty());
    EXPECT_TRUE(parseFileTypes("Only a name").empty());
    const std::vector<tFileType> one = parseFileTypes("Playlists (*.m3u)|*.m3u");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "Playlists (*.m3u)");
    EXPECT_EQ(one[0].extension, "m3u");
}

TEST(FolderRows, DotDotThenFoldersThenMatchingFilesByName) {
    vxtest::TempDir dir;
    // Created out of order to show the sorting; a.WAV must match "*.wav" despite its case, and
    // .hidden.wav must stay out although its extension matches.
    for (const char* name : {"b.mp3", "a.WAV", "c.txt", ".hidden.wav", "noext"})
        ASSERT_TRUE(vxtest::writeFile(dir.path() + "/" + name, "x"));
    for (const char* name : {"zz", "sub", ".git"}) makeDirectory(dir.path() + "/" + name);
    auto names = [](const std::vector<tFolderEntry>& rows) {
        std::vector<std::string> out;
        for (const tFolderEntry& row : rows) out.push_back(row.name + (row.folder ? "/" : ""));
        return out;
    };
    const std::vector<tFileType> audio = parseFileTypes("Wave|*.wav|MP3|*.mp3");
    EXPECT_EQ(names(listFolder(dir.path(), audio, false)),
              (std::vector<std::string>{"../", "sub/", "zz/", "a.WAV", "b.mp3"}));
    // An empty type list means no filter, so c.txt and noext appear, but dot names are still left
    // out.
    EXPECT_EQ(names(listFolder(dir.path(), {}, false)),
              (std::vector<std::string>{"../", "sub/", "zz/", "a.WAV", "b.mp3", "c.txt", "noext"}));
    EXPECT_EQ(names(listFolder(dir.path(), audio, true)), (std::vector<std::string>{"../", "sub/", "zz/"}));
    // front() needs a row, so this relies on the root holding a visible folder.
    EXPECT_EQ(names(listFolder("/", {}, true)).front().substr(0, 2) != "..", true); // no ".." at the root
    // An unreadable path still yields "..", leaving a way up.
    EXPECT_EQ(names(listFolder(dir.path() + "/missing", audio, false)), (std::vector<std::string>{"../"}));
}

TEST(SaveName, TheTypesExtensionOnlyWhenTheNameHasNone) {
    struct Case {
        const char* name;
        const char* extension;
        const char* expected;
    };
    // A dot counts only with text on both sides: ".mix" and "mix." both get ".wav" added, while
    // "mix.aif" keeps its own ending even though wav is chosen.
    const Case cases[] = {
        {"mix", "wav", "mix.wav"},   {"mix.aif", "wav", "mix.aif"}, {".mix", "wav", ".mix.wav"},
        {"mix.", "wav", "mix..wav"}, {"mix", "", "mix"},            {"my.set.mp3", "wav", "my.set.mp3"},
    };
    for (const Case& c : cases) EXPECT_EQ(withExtension(c.name, c.extension), c.expected) << c.name;
}

} // namespace
