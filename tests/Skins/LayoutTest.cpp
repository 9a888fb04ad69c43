// The skin layout kept across runs: the exact text written for a small skin,
// what is read back into a fresh copy of it, what a saved text may not
// change, and that the text is well-formed XML inside a root element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "TestSupport.h"
#include "modTools.h"

namespace {

std::string object(const std::string& name, const std::string& type, const std::string& x, int y) {
    return "<object><name>" + name + "</name><type>" + type + "</type><position><x>" + x + "</x><y>" +
           std::to_string(y) + "</y><width>20</width><height>10</height></position></object>";
}

// "player": a moveable and a button on its own tab, and a group of three
// tabs whose first holds a button and a moveable; "fx": one group of two
// tabs, no moveables.
struct LayoutSkin {
    SkinInterface ui;
    Skin skin{&ui};
    SkinWindow* player = nullptr;
    SkinWindow* fx = nullptr;
    explicit LayoutSkin(const std::string& name = "Club", const std::string& fxName = "fx") {
        skin.skinName = name;
        player = add("<startposition_1><width>400</width><height>200</height></startposition_1>"
                     "<tabs><tab><name>Eq</name><default>1</default>" + object("b", "button", "0", 0) +
                         object("m", "moveable", "37", 12) + "</tab><tab><name>Loops</name></tab>"
                         "<tab><name>Fx</name></tab></tabs>" + object("own", "moveable", "50", 20) +
                         object("ownButton", "button", "0", 0),
                     "player");
        fx = add("<startposition_1><width>300</width><height>100</height></startposition_1>"
                 "<tabs><tab><name>One</name><default>1</default></tab><tab><name>Two</name></tab></tabs>",
                 fxName);
    }
    SkinWindow* add(std::string text, const std::string& name) {
        SkinWindow* w = new SkinWindow(&skin, &text, name);
        skin.windows.push_back(w);
        return w;
    }
};

std::string el(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

std::string curtabs(int t0, int t1 = 0, int t2 = 0, int t3 = 0) {
    return el("CURTAB_0", intToStr(t0)) + el("CURTAB_1", intToStr(t1)) + el("CURTAB_2", intToStr(t2)) +
           el("CURTAB_3", intToStr(t3));
}

TEST(SkinLayout, ExactTextForTwoWindows) {
    LayoutSkin s;
    SkinRect* m = s.player->getObject("m")->rect;
    m->x1 = 37.5f;                             // absolute, no percentage
    m->yPrcnt = 0.25f;                         // top as a percentage
    s.player->getObject("own")->rect->xPrcnt = 0; // exactly 0: the absolute position
    s.player->states[1].shown = true;          // a second shown copy; copies 2 and 3 hidden
    s.player->tabGroups[1]->setTabOrder(1, 2);
    s.player->tabGroups[1]->curTab[3] = 1;
    const std::string expected =
        el("SKINNAME", "Club") +
        el("playerTABORDER",
           el("TABGROUP_0", el("TABORDER_0", "0") +
                                el("MOVEABLES_0", el("MOVEABLE", el("NR", "0") + el("LEFT", "50") + el("TOP", "20"))) +
                                curtabs(0)) +
               el("TABGROUP_1", el("TABORDER_0", "0") +
                                    el("MOVEABLES_0",
                                       el("MOVEABLE", el("NR", "1") + el("LEFT", "37.5") + el("TOPPRCNT", "0.25"))) +
                                    el("TABORDER_1", "2") + el("TABORDER_2", "2") + curtabs(0, 0, 0, 1)) +
               el("WINDOW_WIDTH_0", "400") + el("WINDOW_HEIGHT_0", "200") + el("WINDOW_WIDTH_1", "400") +
               el("WINDOW_HEIGHT_1", "200")) +
        el("fxTABORDER", el("TABGROUP_0", el("TABORDER_0", "0") + curtabs(0)) +
                             el("TABGROUP_1", el("TABORDER_0", "0") + el("TABORDER_1", "1") + curtabs(0)) +
                             el("WINDOW_WIDTH_0", "300") + el("WINDOW_HEIGHT_0", "100"));
    EXPECT_EQ(s.skin.getTabOrderXML(), expected);
    // A percentage wins over the position; sizes and positions are written
    // divided by the object scale, sizes truncated.
    s.player->getObject("own")->rect->xPrcnt = 0.25f;
    s.fx->objectScale = 2;
    s.fx->width = 301;
    const std::string fxText = s.fx->getTabOrderXML();
    EXPECT_NE(fxText.find(el("WINDOW_WIDTH_0", "150")), std::string::npos) << fxText;
    EXPECT_NE(s.player->getTabOrderXML().find(el("MOVEABLE", el("NR", "0") + el("LEFTPRCNT", "0.25") + el("TOP", "20"))),
              std::string::npos);
}

TEST(SkinLayout, WrittenChangedAndReadBack) {
    LayoutSkin saved;
    SkinTabGroup* group = saved.player->tabGroups[1];
    group->setTabOrder(0, 2);
    group->setTabOrder(2, 0);
    group->setCurTab(0, 2);
    group->setCurTab(1, 1);
    saved.fx->tabGroups[1]->setCurTab(2, 1);
    saved.player->resize(500, 250);
    SkinRect* m = saved.player->getObject("m")->rect;
    m->x1 = 80.5f;
    m->y1 = 40;
    m->x2 = m->x1 + m->width;
    SkinRect* own = saved.player->getObject("own")->rect;
    own->xPrcnt = 0.5f;
    own->yPrcnt = 0.1f;
    const std::string text = saved.skin.getTabOrderXML();

    LayoutSkin fresh;
    fresh.player->getObject("own")->rect->yPrcnt = 0.3f; // relaid out from the read percentage
    fresh.skin.initTabOrderFromXML(text);
    SkinTabGroup* restored = fresh.player->tabGroups[1];
    EXPECT_EQ(restored->tabOrder, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(restored->getCurTab(0), 2);
    EXPECT_EQ(restored->getCurTab(1), 1);
    EXPECT_EQ(fresh.fx->tabGroups[1]->getCurTab(2), 1);
    EXPECT_EQ(fresh.player->width, 500);
    EXPECT_EQ(fresh.player->height, 250);
    const SkinRect* fm = fresh.player->getObject("m")->rect;
    EXPECT_FLOAT_EQ(fm->x1, 80.5f);
    EXPECT_FLOAT_EQ(fm->y1, 40);
    EXPECT_FLOAT_EQ(fm->x2, 100.5f);
    EXPECT_FLOAT_EQ(fm->y2, 50);
    const SkinRect* fo = fresh.player->getObject("own")->rect;
    EXPECT_FLOAT_EQ(fo->xPrcnt, 0.5f);
    EXPECT_FLOAT_EQ(fo->x1, 250); // laid out at the restored width
    EXPECT_FLOAT_EQ(fo->yPrcnt, 0.1f);
    EXPECT_FLOAT_EQ(fo->y1, 25);
    EXPECT_EQ(fresh.skin.getTabOrderXML(), text);
    // Through the settings file's element, among other settings.
    const std::string settings = "<VOLUME>1</VOLUME>" + saved.skin.getTabOrderSettingsElement() + "<SKIN>x</SKIN>";
    EXPECT_EQ(settings.find("<SKINTABORDER>" + text + "</SKINTABORDER>\n"), 18u);
    LayoutSkin fromSettings;
    fromSettings.skin.initTabOrderFromSettings(settings);
    EXPECT_EQ(fromSettings.skin.getTabOrderXML(), text);

    // The same text under a name that differs only in letter case: nothing.
    LayoutSkin other("club");
    other.skin.initTabOrderFromXML(text);
    EXPECT_EQ(other.player->tabGroups[1]->tabOrder, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(other.player->width, 400);
    LayoutSkin none;
    none.skin.initTabOrderFromXML(strreplace(text, "<SKINNAME>Club</SKINNAME>", ""));
    EXPECT_EQ(none.player->width, 400);
}

TEST(SkinLayout, WhatASavedTextCannotChange) {
    LayoutSkin s;
    const std::string moveables =
        el("MOVEABLES_0", el("MOVEABLE", el("NR", "0") + el("LEFT", "99")) +      // a button
                              el("MOVEABLE", el("NR", "-1") + el("LEFT", "99")) + // negative
                              el("MOVEABLE", el("NR", "7") + el("LEFT", "99")) +  // past the objects
                              el("MOVEABLE", el("NR", "1") + el("LEFT", "inf") + el("TOP", "5")));
    const std::string text =
        el("skinname", "Club") +
        el("PlayerTabOrder", el("tabgroup_1", el("CURTAB_0", "5") + el("CURTAB_1", "x") + el("CURTAB_2", "-1") +
                                                  moveables + el("TABORDER_9", "1")) +
                                 el("TABGROUP_7", el("CURTAB_0", "1")) + el("WINDOW_WIDTH_2", "90") +
                                 el("WINDOW_HEIGHT_3", "80") + el("WINDOW_WIDTH_1", "") + el("WINDOW_HEIGHT_1", "70")) +
        el("nowhereTABORDER", el("WINDOW_WIDTH_0", "1") + el("WINDOW_HEIGHT_0", "1"));
    s.player->tabGroups[1]->curTab[1] = 2;
    s.player->tabGroups[1]->curTab[2] = 1;
    s.skin.initTabOrderFromXML(text);
    SkinTabGroup* group = s.player->tabGroups[1];
    EXPECT_EQ(group->getCurTab(0), 0); // 5 of 3 tabs: the default stays
    EXPECT_EQ(group->getCurTab(1), 0); // not a number reads as 0
    EXPECT_EQ(group->getCurTab(2), 1); // negative: unchanged
    EXPECT_EQ(group->tabOrder, (std::vector<int>{0, 1, 2}));
    EXPECT_FLOAT_EQ(s.player->getObject("b")->rect->x1, 0);
    EXPECT_FLOAT_EQ(s.player->getObject("m")->rect->x1, 0); // a non-finite position reads as 0
    EXPECT_FLOAT_EQ(s.player->getObject("m")->rect->y1, 5);
    EXPECT_EQ(s.player->width, 400); // no complete size pair
    EXPECT_EQ(s.player->height, 200);
    EXPECT_EQ(s.fx->width, 300);
    // A window size of 0 becomes 1.
    s.skin.initTabOrderFromXML(el("SKINNAME", "Club") +
                               el("fxTABORDER", el("WINDOW_WIDTH_0", "0") + el("WINDOW_HEIGHT_0", "none")));
    EXPECT_EQ(s.fx->width, 1);
    EXPECT_EQ(s.fx->height, 1);
    // Sizes no screen has (the drawing target would not fit) stay unread.
    s.skin.initTabOrderFromXML(el("SKINNAME", "Club") +
                               el("fxTABORDER", el("WINDOW_WIDTH_0", "1e30") + el("WINDOW_HEIGHT_0", "100")));
    EXPECT_EQ(s.fx->width, 1);
}

// A saved text holds one entry per object and numbers a skin can place: a
// repeated entry is ignored, positions beyond 2^20 pixels and percentages
// beyond 10000 % are held there, and what was applied is written so that a
// fresh skin reads it back the same.
TEST(SkinLayout, RepeatedEntriesAndNumbersBeyondTheBounds) {
    LayoutSkin s;
    const std::string moveables = el(
        "MOVEABLES_0", el("MOVEABLE", el("NR", "1") + el("LEFT", "1e30") + el("TOPPRCNT", "1e38")) +
                           el("MOVEABLE", el("NR", "1") + el("LEFT", "20") + el("TOP", "4")));
    s.skin.initTabOrderFromXML(el("SKINNAME", "Club") + el("playerTABORDER", el("TABGROUP_1", moveables)));
    const SkinRect* m = s.player->getObject("m")->rect;
    EXPECT_EQ(m->x1, 1048576.0f);
    EXPECT_EQ(m->x2, 1048576.0f + 20);
    EXPECT_EQ(m->yPrcnt, 100.0f);
    EXPECT_EQ(m->y1, 100.0f * 200);
    const std::string written = s.skin.getTabOrderXML();
    LayoutSkin fresh;
    fresh.skin.initTabOrderFromXML(written);
    EXPECT_EQ(fresh.skin.getTabOrderXML(), written);
}

TEST(SkinLayout, WindowNamesAndWellFormedText) {
    LayoutSkin s("Night <&> Day", "Browser");
    s.add("<startposition_1><width>50</width><height>50</height></startposition_1>", "bad name");
    s.add("<startposition_1><width>50</width><height>50</height></startposition_1>", "9lives");
    s.fx->tabGroups[1]->setCurTab(0, 1);
    const std::string text = s.skin.getTabOrderXML();
    EXPECT_EQ(text.find("<SKINNAME>Night &lt;&amp;&gt; Day</SKINNAME>"), 0u) << text;
    EXPECT_NE(text.find("<BrowserTABORDER>"), std::string::npos);
    EXPECT_EQ(text.find("bad name"), std::string::npos);
    EXPECT_EQ(text.find("9lives"), std::string::npos);
    // Well-formed inside a root element.
    vxtest::TempDir dir;
    const std::string path = dir.path() + "/layout.xml";
    ASSERT_TRUE(vxtest::writeFile(path, "<SKINTABORDER>" + text + "</SKINTABORDER>\n"));
    ASSERT_TRUE(vxtest::requireTool("xmllint"));
    EXPECT_TRUE(vxtest::runOk({"xmllint", "--noout", path}));
    // "Browser" finds its element, also written in other letter cases.
    LayoutSkin back("Night <&> Day", "Browser");
    back.skin.initTabOrderFromXML(strreplace(text, "BrowserTABORDER", "BROWSERtaborder"));
    EXPECT_EQ(back.fx->tabGroups[1]->getCurTab(0), 1);
}

} // namespace
