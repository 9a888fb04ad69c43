// XML-like element search: mixed-case tags, end positions, removal, the
// lower-case copy and malformed input; the damage checks of whole files and
// the one-pass element index.
#include "modTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>

TEST(XmlSearch, FastFormFindsMixedCaseTagsAndReportsEnd) {
    struct Case {
        std::string text, name;
        size_t start;
        std::string expected;
        size_t expectedEnd;  // npos: no end position is written
    };
    constexpr size_t kUnset = std::string::npos;
    const Case cases[] = {
        {"<A>x</a><a>y</A>", "a", 0, "x", 8},
        {"<A>x</a><a>y</A>", "a", 8, "y", 16},
        {"<A>x</a><a>y</A>", "a", 16, "", kUnset},
        {"<Title>Hello</TITLE>", "title", 0, "Hello", 20},
        {"<a x=\"1\">v</a>", "a", 0, "", kUnset},
        {"<a><a>z</a></a>", "a", 0, "<a>z", 11},
        {"<a></a>", "a", 0, "", 7},
        {"<a>unterminated", "a", 0, "", kUnset},
        {"<a>x</b>", "a", 0, "", kUnset},
        {"", "a", 0, "", kUnset},
        {"<a>x</a>", "a", 100, "", kUnset},
        {"<ab>1</ab><a>2</a>", "a", 0, "2", 18},
    };
    for (const Case& c : cases) {
        std::string lower;
        size_t end = kUnset;
        EXPECT_EQ(getXMLElementCIFast(c.text, lower, c.name, c.start, &end), c.expected) << c.text;
        EXPECT_EQ(end, c.expectedEnd) << c.text;
        EXPECT_EQ(lower, strtolower(c.text));
    }
}

TEST(XmlSearch, WalkingRepeatedElementsStops) {
    const std::string text = "<list><Item>1</item><ITEM></ITEM><item>3</item></list>";
    std::string lower;
    std::vector<std::string> items;
    size_t pos = 0;
    for (;;) {
        size_t end = pos;
        const std::string item = getXMLElementCIFast(text, lower, "item", pos, &end);
        if (end == pos) break;
        items.push_back(item);
        pos = end;
    }
    EXPECT_EQ(items, (std::vector<std::string>{"1", "", "3"}));
}

TEST(XmlSearch, DefaultForms) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {{"<n></n>", "5"}, {"<x>1</x>", "5"}, {"<N>7</N>", "7"}, {"<n>7", "5"}};
    for (const Case& c : cases) {
        std::string lower;  // a fresh copy for each text
        EXPECT_EQ(getXMLElementCIFast(c.text, lower, "n", std::string("5")), c.expected) << c.text;
    }

    std::string text = "<n></n>";
    EXPECT_EQ(getXMLPart(text, "n", "5"), "5");
    text = "<Root><Vol>0.8</VOL></Root>";
    EXPECT_EQ(getXMLPart(text, "VOL", "1"), "0.8");
    EXPECT_EQ(text, "<Root><Vol>0.8</VOL></Root>");
    EXPECT_EQ(getXMLPart(text, "vol", "1", true), "0.8");
    EXPECT_EQ(text, "<Root></Root>");
    EXPECT_EQ(getXMLPart(text, "vol", "1", true), "1");
}

TEST(XmlSearch, RemoveCutsElementFromTextAndCopy) {
    std::string text = "1<B>Two</b>3", lower, lowerContent;
    EXPECT_EQ(getXMLElementCIFastAndRemove(text, lower, "b", &lowerContent), "Two");
    EXPECT_EQ(text, "13");
    EXPECT_EQ(lower, "13");
    EXPECT_EQ(lowerContent, "two");

    // Missing or unterminated: nothing changes.
    text = "1<b>2";
    lower.clear();
    lowerContent = "kept";
    EXPECT_EQ(getXMLElementCIFastAndRemove(text, lower, "b", &lowerContent), "");
    EXPECT_EQ(text, "1<b>2");
    EXPECT_EQ(lowerContent, "kept");
}

TEST(XmlSearch, SlowFormLowersNameAndKeepsEndBeforeCut) {
    std::string text = "ab<Item>X</ITEM>cd<item>Y</item>";
    size_t end = 0;
    EXPECT_EQ(getXMLElementCI(text, "ITEM", false, 0, &end), "X");
    EXPECT_EQ(end, 16u);
    EXPECT_EQ(getXMLElementCI(text, "Item", false, end, &end), "Y");
    EXPECT_EQ(end, 32u);
    EXPECT_EQ(getXMLElementCI(text, "item", true, 0, &end), "X");
    EXPECT_EQ(end, 16u);  // refers to the text before the cut
    EXPECT_EQ(text, "abcd<item>Y</item>");

    end = 99;
    EXPECT_EQ(getXMLElementCI(text, "item", true, 500, &end), "");
    EXPECT_EQ(end, 99u);
    EXPECT_EQ(text, "abcd<item>Y</item>");
}

TEST(XmlSearch, LowerCopyIsRebuiltOnlyWhenLengthDiffers) {
    std::string text = "<a>1</a>";
    std::string lower = "<b>1</b>";  // stale copy of the same length: searched as it is
    EXPECT_EQ(getXMLElementCIFast(text, lower, "a", size_t(0)), "");
    EXPECT_EQ(getXMLElementCIFast(text, lower, "b", size_t(0)), "1");
    lower = "<b>";  // other length: rebuilt from the text
    EXPECT_EQ(getXMLElementCIFast(text, lower, "a", size_t(0)), "1");
    EXPECT_EQ(lower, "<a>1</a>");
}


TEST(XmlFiles, TextDamage) {
    EXPECT_EQ(xmlfiles::textDamage(""), "is empty");
    EXPECT_EQ(xmlfiles::textDamage(" \n\t\r\n"), "is empty");
    EXPECT_EQ(xmlfiles::textDamage(std::string(64, '\0')), "holds bytes that are not text");  // a crash's zeros
    EXPECT_EQ(xmlfiles::textDamage("<a>\xC3\x28</a>"), "holds bytes that are not text");
    EXPECT_EQ(xmlfiles::textDamage("<a>caf\xC3\xA9</a>"), "");
    EXPECT_EQ(xmlfiles::textDamage("<a>caf\xC3"), "holds bytes that are not text");  // cut inside a letter
    // Files others edit may be in an 8-bit encoding: only a NUL byte counts then.
    EXPECT_EQ(xmlfiles::fileDamage("<a>caf\xE9</a>"), "");
    EXPECT_EQ(xmlfiles::fileDamage(std::string("<a>x\0</a>", 9)), "holds bytes that are not text");
    EXPECT_EQ(xmlfiles::fileDamage("<a><b>"), "is cut short: it ends inside <a> (opened on line 1)");
}

// Each text, and what the check says of it.
TEST(XmlFiles, StructureDamage) {
    const struct {
        const char* what;
        std::string text;
        std::string damage;
    } cases[] = {
        {"whole", "<skin>\n<info><name>X</name></info>\n</skin>\n", ""},
        {"no root element", "<info><name>X</name></info><window></window>", ""},
        {"'<' as text", "<tooltip>a < b, <3, x<y, 1<=2</tooltip>", ""},
        {"a tag-like word in a text", "<tooltip>Press <Shift> now</tooltip>", ""},
        {"a tag-like word at the top", "<skin></skin>\n<note>", ""},
        {"comments, declarations, CDATA", "<?xml version='1.0'?><!DOCTYPE skin><!-- <a> --><skin><![CDATA[</b>]]></skin>",
         ""},
        {"attributes and empty elements", "<a x=\"1\" y='2'><b/><c /></a >", ""},
        {"letter case", "<Window><Object></OBJECT></window>", ""},
        {"cut inside a text", "<skin>\n<window>\n<object><type>x</type>", "is cut short: it ends inside <object> (opened on line 3)"},
        {"cut inside a tag", "<skin>\n<window><obj", "is cut short: it ends inside <window> (opened on line 2)"},
        {"cut inside a comment", "<skin><!-- <a>", "is cut short: it ends inside <skin> (opened on line 1)"},
        {"cut between elements", "<skin>\n<info></info>\n", "is cut short: it ends inside <skin> (opened on line 1)"},
        {"a closing tag missing",
         "<tab>\n<object><type>a</type>\n<object><type>b</type></object>\n</tab>",
         "is broken on line 4: <object> (opened on line 2) is not closed before </tab>"},
        {"a closing tag that closes nothing", "<a>\n</b></a>", "is broken on line 2: </b> closes no element"},
        {"the first fault counts", "<a>\n</b>\n<c><d></d>\n</a>", "is broken on line 2: </b> closes no element"},
        {"an open element that holds elements",
         "<w>\n<list><x></x>\n</w>", "is broken on line 3: <list> (opened on line 2) is not closed before </w>"},
    };
    for (const auto& c : cases) EXPECT_EQ(xmlfiles::structureDamage(c.text), c.damage) << c.what;
}

// The index gives what the element search gives from position 0, for every
// name, and walks a repeated name's elements as the search walks them:
// fixed tricky texts, then random texts of tag characters in both cases.
TEST(XmlFiles, ElementIndexFindsWhatTheSearchFinds) {
    auto check = [](const std::string& text, const std::string& name) {
        std::string lower = strtolower(text);
        const std::string searched = getXMLElementCIFast(text, lower, name, std::string("(absent)"));
        const xmlfiles::ElementIndex index(text, {name});
        size_t begin = 0, end = 0;
        const std::string indexed =
            index.find(name, &begin, &end) ? text.substr(begin, end - begin) : std::string("(absent)");
        // The search's default also stands for an empty element.
        EXPECT_EQ(indexed.empty() ? "(absent)" : indexed, searched) << "text '" << text << "' name '" << name << "'";
        std::vector<std::string> walked;
        for (const auto& [b, e] : index.findAll(name)) walked.push_back(text.substr(b, e - b));
        EXPECT_EQ(walked, getXMLElementsCIFast(text, lower, name)) << "text '" << text << "' name '" << name << "'";
        if (name.find('<') != std::string::npos) return;  // no tag has such a name
        EXPECT_EQ(index.opens(name), lower.find("<" + name + ">") != std::string::npos) << text;
        EXPECT_EQ(index.closes(name), lower.find("</" + name + ">") != std::string::npos) << text;
    };
    const char* const fixed[] = {"<a<b>x</b>", "<B>1</b><b>2</b>", "<c>x<c>y</c>", "<d>no close",
                                 "</e><e>z</e>", "<f>1</f><f>", "x > y <g>1</g>", "<h></h>", "<A>1</a><a>2</A>"};
    for (const char* text : fixed)
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "a<b"}) check(text, name);
    std::mt19937 random(7);
    const std::string alphabet = "<>/aAbB ";
    for (int t = 0; t < 3000; ++t) {
        // Short texts, and texts of several 64-byte blocks (the index marks
        // the tags of a block at a time).
        std::string text(random() % (t % 4 ? 40 : 300), ' ');
        for (char& ch : text) ch = alphabet[random() % alphabet.size()];
        for (const char* name : {"a", "b", "ab", "ba", "a b", ""}) check(text, name);
    }
    const xmlfiles::ElementIndex counted("<a></a><B/></b></c>");
    EXPECT_EQ(counted.closingTags(), 3u);
}

// A file grown by lines that repeat, as a large settings file grows, with
// the names' letter case changing now and then, a name met once in their
// midst, and names longer than a word (8 bytes) that differ only at their
// end: the index, of the whole text and fed in pieces of a few KB, finds
// what the search finds.
TEST(XmlFiles, ElementIndexOfRepeatingLinesAndLongNames) {
    std::string text = "<VELLMIXCONFIG>\n<NOTES>\n";
    for (int i = 0; i < 3000; ++i) {
        text += i % 7 == 3 ? "<Item><path>" : "<ITEM><PATH>";
        text += "/m/" + std::to_string(i) + ".mp3</PATH><PLAYED>" + std::to_string(i % 97 + 1) + "</PLAYED></ITEM>\n";
        if (i == 2000) text += "<LATE>x</LATE>";
    }
    text += "</NOTES>\n<DeviceNameOut1>left</DeviceNameOut1><DEVICENAMEOUT2>right</DEVICENAMEOUT2>"
            "<devicenameout12>both</devicenameout12><HIDCONFIG4>a</HIDCONFIG4><hidconfig4>b</HIDCONFIG4>"
            "</VELLMIXCONFIG>\n";
    const xmlfiles::ElementIndex whole(text, {"hidconfig4"});
    xmlfiles::ElementIndex pieces = xmlfiles::ElementIndex::inPieces({"hidconfig4"});
    for (size_t offset = 0; offset < text.size();) {
        const size_t size = std::min<size_t>(3001, text.size() - offset);
        offset += pieces.feed(std::string_view(text).substr(offset, size), offset, offset + size == text.size());
    }
    std::string lower = strtolower(text);
    for (const xmlfiles::ElementIndex* index : {&whole, &std::as_const(pieces)})
        for (const char* name : {"vellmixconfig", "notes", "item", "path", "played", "late", "devicenameout1",
                                 "devicenameout2", "devicenameout12", "devicenameout", "hidconfig4"}) {
            size_t begin = 0, end = 0;
            const std::string indexed =
                index->find(name, &begin, &end) ? text.substr(begin, end - begin) : std::string("(absent)");
            EXPECT_EQ(indexed, getXMLElementCIFast(text, lower, name, std::string("(absent)"))) << name;
        }
    std::vector<std::string> walked;
    for (const auto& [b, e] : pieces.findAll("hidconfig4")) walked.push_back(text.substr(b, e - b));
    EXPECT_EQ(walked, std::vector<std::string>({"a", "b"}));
    EXPECT_EQ(pieces.closingTags(), 3u * 3000 + 8);  // three on each line, eight more
}

// An index fed a piece at a time, as a file read through a small buffer
// (the untaken rest of a piece begins the next one), finds what the index
// of the whole text finds, wherever the pieces end: inside names, between
// '<' and '>', at either. Random texts of tag characters cut at random.
TEST(XmlFiles, AnIndexFedInPiecesFindsWhatTheWholeTextsIndexFinds) {
    std::mt19937 random(11);
    const std::string alphabet = "<>/aAbB x";
    const char* const names[] = {"a", "b", "ab", "ba", "a b", "", "x"};
    for (int t = 0; t < 3000; ++t) {
        const bool blocks = t % 4 == 0;  // pieces of several 64-byte blocks
        std::string text(random() % (blocks ? 600 : 60), ' ');
        for (char& ch : text) ch = alphabet[random() % alphabet.size()];
        const xmlfiles::ElementIndex whole(text, {"a", "b"});
        xmlfiles::ElementIndex pieces = xmlfiles::ElementIndex::inPieces({"a", "b"});
        std::string held;  // what the last piece left, then the new bytes
        size_t offset = 0, at = 0;
        while (at < text.size() || !held.empty()) {
            const size_t more = std::min<size_t>(random() % (blocks ? 200 : 8), text.size() - at);
            held += text.substr(at, more);
            at += more;
            const bool last = at == text.size();
            const size_t taken = pieces.feed(held, offset, last);
            ASSERT_LE(taken, held.size());
            if (last) ASSERT_EQ(taken, held.size());
            held.erase(0, taken);
            offset += taken;
            if (last) break;
        }
        for (const char* name : names) {
            size_t wb = 0, we = 0, pb = 0, pe = 0;
            const bool inWhole = whole.find(name, &wb, &we), inPieces = pieces.find(name, &pb, &pe);
            EXPECT_EQ(inPieces, inWhole) << "text '" << text << "' name '" << name << "'";
            if (inWhole && inPieces) {
                EXPECT_EQ(pb, wb) << text;
                EXPECT_EQ(pe, we) << text;
            }
            EXPECT_EQ(pieces.findAll(name), whole.findAll(name)) << text;
            EXPECT_EQ(pieces.opens(name), whole.opens(name)) << text;
            EXPECT_EQ(pieces.closes(name), whole.closes(name)) << text;
        }
        EXPECT_EQ(pieces.closingTags(), whole.closingTags()) << text;
    }
}
