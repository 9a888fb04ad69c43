// The MP4 atom tree on hand-made bytes: which atoms are read, paths, setting
// values, padding, exact write-back, and malformed trees (atoms overflowing
// their parent or the file, sizes 0 and 1, short data/name/mean atoms, deep
// nesting) that read safely and are never written back.
#include <gtest/gtest.h>

#include "M4ATag.h"
#include "M4ATestUtil.h"

using namespace m4atest;
using tagtest::bin;
using tagtest::hex;

namespace {

const std::string kFtyp = atom("ftyp", "M4A \0\0\0\0M4A mp42isom" + std::string(2, '\0'));
const std::string kMdat = atom("mdat", std::string(64, '\x5A'));
const std::string kTitle = "moov.udta.meta.ilst.\xA9nam.data";

std::string fileWith(const vxtest::TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("t.m4a");
    EXPECT_TRUE(vxtest::writeFile(path, bytes));
    return path;
}

std::vector<std::string> childTypes(const M4ABox* box) {
    std::vector<std::string> types;
    for (const M4ABox* c : box->children)
        types.push_back(c->type);
    return types;
}

// Reads the whole tree of the file and sets its title.
bool retitle(M4ATag& tag, const std::string& path, const std::string& title) {
    if (!tag.readFromFile(path, true))
        return false;
    tag.root->setDataByPath(kTitle, title, M4A_DATA_TEXT);
    return true;
}

// Parses `content` as the content of an atom of that type.
struct Parsed {
    M4ATag tag;
    M4ABox* box;
    Parsed(const std::string& type, const std::string& content) {
        box = new M4ABox(type, uint32_t(content.size() + 8));
        tag.root->children.push_back(box);
        tag.readToBox(box, reinterpret_cast<const unsigned char*>(content.data()), content.size(), false);
    }
};

} // namespace

TEST(M4ABox, FullReadTakesEveryAtomBeforeMdatAndTagReadOnlyMoov) {
    vxtest::TempDir dir;
    const std::string moov = moovWithItems(atom("\xA9nam", dataAtom(1, "Song")), 40);
    const std::string path = fileWith(dir, kFtyp + moov + kMdat + atom("free", ""));
    M4ATag tag;
    unsigned long size = 0;
    ASSERT_TRUE(tag.readFromFile(path, false, &size));
    EXPECT_EQ(size, kFtyp.size() + moov.size() + kMdat.size() + 8);
    EXPECT_EQ(childTypes(tag.root), std::vector<std::string>{"moov"});
    EXPECT_EQ(tag.root->getDataByPath(kTitle), "Song");
    ASSERT_TRUE(tag.readFromFile(path, true));
    EXPECT_EQ(childTypes(tag.root), (std::vector<std::string>{"ftyp", "moov"}));
    EXPECT_EQ(tag.sizeRead, kFtyp.size() + moov.size());
    EXPECT_TRUE(tag.exact);
    // The unchanged tree is the file's bytes up to the media data.
    std::string bytes;
    ASSERT_TRUE(tag.buildBytes(tag.sizeRead, &bytes));
    EXPECT_EQ(bytes, kFtyp + moov);
    EXPECT_FALSE(tag.readFromFile(dir.file("missing.m4a"), true));
}

TEST(M4ABox, MetaHeaderAndTailBytesAreKept) {
    // A meta header that is not zero, and QuickTime's 4-byte terminator behind the
    // last child of udta: both written back unchanged.
    const std::string meta = atom("meta", bin({0, 0, 0, 0}) + atom("ilst", ""));
    const std::string udta = atom("udta", meta + bin({0, 0, 0, 0}));
    Parsed p("moov", udta);
    M4ABox* m = p.box->children[0]->children[0];
    EXPECT_EQ(hex(m->header), "00 00 00 00");
    EXPECT_EQ(childTypes(m), std::vector<std::string>{"ilst"});
    EXPECT_EQ(hex(p.box->children[0]->tail), "00 00 00 00");
    EXPECT_TRUE(p.tag.exact);
    EXPECT_EQ(hex(p.box->getString()), hex(atom("moov", udta)));
}

TEST(M4ABox, PathsReadValuesAndShortAtomsReadEmpty) {
    const std::string mean = atom("mean", std::string(4, '\0') + "com.apple.iTunes");
    const std::string items =
        atom("\xA9nam", dataAtom(1, "Song")) + atom("\xA9" "ART", atom("data", "1234567")) +
        atom("----", atom("mean", "\0\0") + atom("name", std::string(4, '\0') + "CUEPOINT0") + atom("data", "")) +
        atom("----", atom("name", "\0\0\0") + dataAtom(1, "short name")) +
        atom("----", mean + atom("name", std::string(4, '\0') + "CUEPOINT0") + dataAtom(1, "1500"));
    Parsed p("moov", atom("udta", metaAtom(atom("ilst", items))));
    const M4ABox* root = p.tag.root;
    EXPECT_EQ(root->getDataByPath(kTitle), "Song");
    EXPECT_EQ(root->getDataByPath("moov.udta.meta.ilst.\xA9" "ART.data"), "");  // shorter than its prefix
    EXPECT_EQ(root->getDataByPath("moov.udta.meta.ilst.\xA9" "alb.data"), "");
    // The first CUEPOINT0 item has an empty value, so the search goes on.
    EXPECT_EQ(root->getDataByURL("CUEPOINT0"), "1500");
    EXPECT_EQ(root->getDataByURL(""), "short name");  // a name atom shorter than 4 bytes names nothing
    EXPECT_EQ(root->getDataByURL("CUEPOINT1"), "");
}

TEST(M4ABox, SettingValuesBuildsTheDataAtoms) {
    const std::string trkn = atom("trkn", atom("data", bin({0, 0, 0, 0, 0, 0, 0, 7}) + std::string(8, '\0')));
    Parsed p("moov", atom("udta", metaAtom(atom("ilst", trkn))));
    M4ABox* root = p.tag.root;
    const std::string ilst = "moov.udta.meta.ilst.";
    struct Case {
        std::string item, value;
        int type;
        std::string content;  // of the data atom
    } cases[] = {
        {"trkn", "3/12", 0, "00 00 00 00 00 00 00 07 00 00 00 03 00 0C 00 00"},  // keeps the old first 8 bytes
        {"trkn", "5", 0, "00 00 00 00 00 00 00 07 00 00 00 05 00 00 00 00"},
        {"trkn", "300/400", 0, "00 00 00 00 00 00 00 07 00 00 01 2C 01 90 00 00"},
        {"tmpo", "128", 21, "00 00 00 15 00 00 00 00 00 80"},
        {"tmpo", "300", 21, "00 00 00 15 00 00 00 00 01 2C"},
        {"\xA9nam", "Hé", 1, "00 00 00 01 00 00 00 00 48 C3 A9"},
        {"\xA9nam", "", 1, "00 00 00 01 00 00 00 00"},  // an existing item keeps an empty text
    };
    for (const Case& c : cases) {
        root->setDataByPath(ilst + c.item + ".data", c.value, c.type);
        const M4ABox* data = root->findChild("moov")->findChild("udta")->findChild("meta")->findChild("ilst")
                                 ->findChild(c.item)->findChild("data");
        EXPECT_EQ(hex(data->data), c.content) << c.item << " " << c.value;
        EXPECT_EQ(data->size, c.content.size() / 3 + 1 + 8);
    }
    // Empty values create nothing; a new track item starts with zeros.
    root->setDataByPath(ilst + "\xA9" "alb.data", "", 1);
    EXPECT_EQ(root->getDataByPath(ilst + "\xA9" "alb"), "");
    M4ABox fresh;
    fresh.setDataByPath(ilst + "trkn.data", "3/12", 0);
    EXPECT_EQ(hex(fresh.getDataByPath(ilst + "trkn.data")), "00 00 00 03 00 0C 00 00");
    // A path with a component that is not a four-byte type names nothing.
    M4ABox untouched;
    untouched.setDataByPath("moov..data", "x", 1);
    untouched.setDataByURL("moov.udta.meta.ilst.--", "CUEPOINT0", "1", "com.apple.iTunes");
    EXPECT_TRUE(untouched.children.empty());
    EXPECT_EQ(fresh.getDataByPath(""), "");
    // A new meta atom gets its version and flags and a handler in front.
    const M4ABox* meta = fresh.findChild("moov")->findChild("udta")->findChild("meta");
    EXPECT_EQ(hex(meta->header), "00 00 00 00");
    EXPECT_EQ(childTypes(meta), (std::vector<std::string>{"hdlr", "ilst"}));
    EXPECT_EQ(meta->children[0]->data.substr(8, 4), "mdir");
}

TEST(M4ABox, FreeformItemsMatchByNameAndMean) {
    M4ABox root;
    root.setDataByURL("CUEPOINT0", "", "com.apple.iTunes");
    EXPECT_TRUE(root.children.empty());
    root.setDataByURL("CUEPOINT0", "1000", "com.apple.iTunes");
    root.setDataByURL("CUEPOINT0", "2000", "com.apple.iTunes");
    root.setDataByURL("CUEPOINT0", "3000", "org.other");
    const M4ABox* ilst = root.findChild("moov")->findChild("udta")->findChild("meta")->findChild("ilst");
    ASSERT_EQ(ilst->children.size(), 2u);
    // mean, name, data: the order every reader of freeform items expects.
    EXPECT_EQ(childTypes(ilst->children[0]), (std::vector<std::string>{"mean", "name", "data"}));
    EXPECT_EQ(hex(ilst->children[0]->getString()),
              hex(atom("----", atom("mean", std::string(4, '\0') + "com.apple.iTunes") +
                                   atom("name", std::string(4, '\0') + "CUEPOINT0") + dataAtom(1, "2000"))));
    EXPECT_EQ(root.getDataByURL("CUEPOINT0"), "2000");
}

TEST(M4ABox, PaddingAbsorbsTheChangeInSize) {
    vxtest::TempDir dir;
    const std::string moov = moovWithItems(atom("\xA9nam", dataAtom(1, "Song")), 16);
    const std::string path = fileWith(dir, kFtyp + moov + kMdat);
    M4ATag tag;
    ASSERT_TRUE(retitle(tag, path, "Songs"));
    std::string bytes;
    ASSERT_TRUE(tag.buildBytes(tag.sizeRead, &bytes));
    EXPECT_EQ(bytes, kFtyp + moovWithItems(atom("\xA9nam", dataAtom(1, "Songs")), 15));
    // The free atom, now 15 bytes, cannot give 8 more: it would fall below 8.
    tag.root->setDataByPath(kTitle, "Songs" + std::string(8, '!'), 1);
    EXPECT_FALSE(tag.buildBytes(tag.sizeRead, &bytes));
    EXPECT_EQ(vxtest::readFile(path), kFtyp + moov + kMdat);
    // Shrinking gives the room to the free atom; M4ATag writes only that.
    tag.root->setDataByPath(kTitle, "S", 1);
    ASSERT_TRUE(tag.writeToFile(path, tag.sizeRead));
    EXPECT_EQ(vxtest::readFile(path), kFtyp + moovWithItems(atom("\xA9nam", dataAtom(1, "S")), 19) + kMdat);
}

TEST(M4ABox, FileChangedSinceReadingIsNotWritten) {
    vxtest::TempDir dir;
    const std::string path = fileWith(dir, kFtyp + moovWithItems(atom("\xA9nam", dataAtom(1, "Song")), 40) + kMdat);
    M4ATag tag;
    ASSERT_TRUE(retitle(tag, path, "Other"));
    // Another program changes the metadata area meanwhile.
    std::string changed = vxtest::readFile(path);
    changed[kFtyp.size() + 20] ^= 1;
    ASSERT_TRUE(vxtest::writeFile(path, changed));
    EXPECT_FALSE(tag.writeToFile(path, tag.sizeRead));
    EXPECT_EQ(vxtest::readFile(path), changed);
}

TEST(M4ABox, WriterNeverAddsATopLevelAtomOrWritesAPartialTree) {
    vxtest::TempDir dir;
    // Media data first, moov behind it (as ffmpeg writes without faststart),
    // with plenty of free room in front: no moov may appear before mdat.
    const std::string bytes = kFtyp + atom("free", std::string(400, '\0')) + kMdat +
                              moovWithItems(atom("\xA9nam", dataAtom(1, "Song")));
    const std::string path = fileWith(dir, bytes);
    M4ATag tag;
    ASSERT_TRUE(tag.readFromFile(path, true));
    EXPECT_EQ(childTypes(tag.root), (std::vector<std::string>{"ftyp", "free"}));
    tag.root->setDataByPath(kTitle, "New", 1);
    EXPECT_FALSE(tag.writeToFile(path, tag.sizeRead));
    // Read without full: only the moov, which may not be written at offset 0.
    ASSERT_TRUE(tag.readFromFile(path, false));
    EXPECT_EQ(tag.root->getDataByPath(kTitle), "Song");
    EXPECT_FALSE(tag.writeToFile(path, tag.sizeRead));
    EXPECT_EQ(vxtest::readFile(path), bytes);
}

TEST(M4ABox, MalformedTreesReadSafelyAndAreNotWrittenBack) {
    const std::string title = atom("\xA9nam", dataAtom(1, "Song"));
    struct Case {
        const char* what;
        std::string ilst;  // content
        bool titleFound;
    } cases[] = {
        {"child overflowing its parent", tagtest::be32(500) + "\xA9" "ART" + title, true},
        {"size 0", tagtest::be32(0) + "abcd" + title, true},
        {"size 1", tagtest::be32(1) + "abcd" + title, true},
        {"item overflowing inside", atom("\xA9nam", tagtest::be32(99) + "data"), false},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        const std::string bytes = kFtyp + atom("moov", atom("udta", metaAtom(atom("ilst", c.ilst) +
                                                                              atom("free", std::string(100, '\0'))))) +
                                  kMdat;
        const std::string path = fileWith(dir, bytes);
        M4ATag tag;
        ASSERT_TRUE(tag.readFromFile(path, true)) << c.what;
        EXPECT_FALSE(tag.exact) << c.what;
        EXPECT_EQ(tag.root->getDataByPath(kTitle), c.titleFound ? "Song" : "") << c.what;
        std::string out;
        EXPECT_FALSE(tag.buildBytes(tag.sizeRead, &out)) << c.what;
        EXPECT_FALSE(tag.writeToFile(path, tag.sizeRead)) << c.what;
        EXPECT_EQ(vxtest::readFile(path), bytes) << c.what;
    }
    // A moov claiming more than the file holds: what is there is read.
    vxtest::TempDir dir;
    const std::string cut = kFtyp + tagtest::be32(100000) + "moov" + atom("udta", metaAtom(atom("ilst", title)));
    M4ATag tag;
    ASSERT_TRUE(tag.readFromFile(fileWith(dir, cut), false));
    EXPECT_EQ(tag.root->getDataByPath(kTitle), "Song");
    EXPECT_EQ(tag.root->children[0]->getBoxSize(), cut.size() - kFtyp.size());
    EXPECT_FALSE(tag.exact);
}

TEST(M4ABox, DeepNestingIsKeptAsData) {
    // 200,000 nested containers (far more than a stack of recursive parses
    // survives): parsed to the nesting limit, the rest kept as bytes, so every
    // walk over the tree stays shallow and the bytes survive.
    const size_t levels = 200000;
    const std::string core = atom("\xA9nam", dataAtom(1, "deep"));
    std::string inner(levels * 8, '\0');
    for (size_t i = 0; i < levels; ++i)
        inner.replace(i * 8, 8, tagtest::be32(inner.size() - i * 8 + core.size()) + (i % 2 ? "udta" : "moov"));
    inner += core;
    vxtest::TempDir dir;
    const std::string bytes = kFtyp + atom("moov", inner + atom("free", std::string(32, '\0'))) + kMdat;
    const std::string path = fileWith(dir, bytes);
    M4ATag tag;
    ASSERT_TRUE(tag.readFromFile(path, true));
    EXPECT_TRUE(tag.exact);
    int depth = 0;
    for (const M4ABox* b = tag.root->children[1]; !b->children.empty(); b = b->children[0])
        ++depth;
    EXPECT_EQ(depth, M4ATag::kMaxDepth);
    EXPECT_EQ(tag.root->getDataByURL("x"), "");
    tag.root->setDataByURL("CUEPOINT0", "1", "com.apple.iTunes");
    std::string out;
    EXPECT_FALSE(tag.buildBytes(tag.sizeRead, &out));  // does not fit the 32-byte free atom
    ASSERT_TRUE(tag.readFromFile(path, true));
    ASSERT_TRUE(tag.buildBytes(tag.sizeRead, &out));
    EXPECT_EQ(out, bytes.substr(0, bytes.size() - kMdat.size()));
}
