// Skin objects read from their elements, tab groups and tabs, and dirty
// marking through overlapping objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Picture.h"
#include "Skin.h"
#include "SkinControl.h"
#include "SkinFont.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"

namespace {

// Records the simple clicks that on-load handling makes.
class RecordingInterface : public SkinInterface {
public:
    // One recorded call. The specifier is kept as a string of its own, so a test can read it after
    // the caller's pointer has gone.
    struct Click {
        int value;
        std::string specifier;
        int player;
        bool up;
        int button;
    };
    // A null specifier is recorded as an empty string, so the two cases look the same in the log.
    void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int button) override {
        // The braces fill Click in the order its fields are declared, so reordering those fields
        // means reordering this list too.
        clicks.push_back({value, specifier ? *specifier : "", player, up, button});
    }
    std::vector<Click> clicks;
};

// The interface is declared before the skin because the skin is built with its address. Members
// are built in declaration order and destroyed in reverse, so the interface also outlives the
// skin.
struct Fixture {
    RecordingInterface skinInterface;
    Skin skin{&skinInterface};
    SkinWindow* window;
    Fixture() {
        window = new SkinWindow(&skin);
        window->name = "main";
        skin.windows.push_back(window);
    }
    // Objects pile up in the window's own tab in call order, so the results for links, "previous"
    // and overlaps depend on what a test added earlier.
    SkinObject* add(const std::string& text) { return window->ownTab()->addObjectFromXML(text); }
};

// The extra text lands inside the position element after the four numbers, which is where link and
// percentage elements have to be.
std::string pos(int x, int y, int w, int h, const std::string& extra = "") {
    return "<position><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(w) +
           "</width><height>" + std::to_string(h) + "</height>" + extra + "</position>";
}

TEST(SkinObjectElement, FieldsActionsPlayersAndKnobs) {
    Fixture f;
    // Mixed-case words such as "Button", "Active" and "Yes" are used on purpose, to show that
    // these values are matched whatever their case.
    SkinObject* button = f.add("<name>Play</name><type>Button</type><value>showwindow</value>"
                               "<valuespecifier>effects</valuespecifier><left-action>reset</left-action>"
                               "<drawtype>3</drawtype><player>Active</player><invert>Yes</invert>"
                               "<color>#0000FF</color><color3><r>0</r><g>255</g></color3><tooltip>Go</tooltip>" +
                               pos(10, 20, 30, 40));
    EXPECT_EQ(button->name, "Play");
    EXPECT_EQ(button->type, 2);
    EXPECT_EQ(button->value, 3);
    EXPECT_EQ(button->specifier, "effects");
    EXPECT_EQ(button->leftAction, 2);
    // A button without a right-action element gets 0 here, unlike the textbox below, whose missing
    // actions become 1.
    EXPECT_EQ(button->rightAction, 0);
    EXPECT_EQ(button->drawType, 3);
    EXPECT_EQ(button->player, -2);
    EXPECT_TRUE(button->invert);
    // "color" fills slot 0 and "color3" slot 2. Slot 1 has no element, so its colorSet flag stays
    // false.
    EXPECT_EQ(button->colors[0], 0x0000FFu);
    EXPECT_TRUE(button->colorSet[0]);
    EXPECT_FALSE(button->colorSet[1]);
    // Green sits in the middle byte, so g = 255 gives 0x00FF00. The b element left out counts as
    // 0.
    EXPECT_EQ(button->colors[2], 0x00FF00u);
    EXPECT_EQ(button->tooltip, "Go");
    // The right edge is derived as x + width: 10 + 30 = 40.
    EXPECT_EQ(button->rect->x2, 40);
    // The element names no font, yet the object still gets one, the fallback called "default".
    ASSERT_NE(button->font, nullptr);
    EXPECT_EQ(button->font->name, "default");
    // A new object starts out dirty in each state, which is why the dirty tests further down clear
    // the flags before they mark anything.
    for (SkinObjectStateInfo* state : button->states) {
        ASSERT_NE(state, nullptr);
        EXPECT_TRUE(state->dirty);
        EXPECT_EQ(state->lastOnState, -2);
    }

    struct PlayerCase {
        const char* text;
        int player;
    };
    // A number is taken as it stands, while "auto" in any case and a missing element both give -1.
    for (const PlayerCase& c : {PlayerCase{"<player>2</player>", 2}, PlayerCase{"<player>AUTO</player>", -1},
                                PlayerCase{"", -1}})
        EXPECT_EQ(f.add(std::string("<type>text</type>") + c.text)->player, c.player) << c.text;

    // An element that is present but empty counts as given: center-action becomes 0, while the
    // three actions left out fall back to 1.
    SkinObject* textBox = f.add("<type>textbox</type><center-action></center-action>");
    EXPECT_EQ(textBox->leftAction, 1);
    EXPECT_EQ(textBox->centerAction, 0);
    EXPECT_EQ(textBox->rightAction, 1);
    EXPECT_EQ(textBox->doubleClickAction, 1);

    // A knob's specifier is split at the bars and trimmed: "pitch" stays as the specifier, 2.5
    // becomes the type variable, and neither the third part nor the typevariable element changes
    // the result.
    SkinObject* knob = f.add("<type>knob</type><valuespecifier>pitch | 2.5 | x</valuespecifier>"
                             "<typevariable>4</typevariable>");
    EXPECT_EQ(knob->specifier, "pitch");
    EXPECT_DOUBLE_EQ(knob->typeVariable, 2.5);
    // Without a bar a knob takes 1.0, so its typevariable of 4 has no effect. The slider below
    // does use that element.
    SkinObject* plainKnob = f.add("<type>knob</type><valuespecifier>volume</valuespecifier>"
                                  "<typevariable>4</typevariable>");
    EXPECT_DOUBLE_EQ(plainKnob->typeVariable, 1.0);
    // A bar with nothing after it is still cut from the specifier, and the type variable falls
    // back to 1.0.
    SkinObject* barKnob = f.add("<type>knob</type><valuespecifier>gain|</valuespecifier>");
    EXPECT_EQ(barKnob->specifier, "gain");
    EXPECT_DOUBLE_EQ(barKnob->typeVariable, 1.0);
    EXPECT_DOUBLE_EQ(f.add("<type>slider</type><typevariable>4.5</typevariable>")->typeVariable, 4.5);

    // A short-lived object made without a window.
    SkinObject loose;
    EXPECT_EQ(loose.type, 0);
    EXPECT_EQ(loose.player, -1);
    // The rectangle exists even without a window, but the font does not, so code handling such an
    // object has to allow for a null font.
    EXPECT_NE(loose.rect, nullptr);
    EXPECT_EQ(loose.font, nullptr);
}

TEST(SkinObjectElement, PresetsAndLinks) {
    Fixture f;
    // The preset is stored in the window's preset list and not in a tab, so it does not count as a
    // "previous" object for links.
    f.window->presets.push_back(new SkinObject("<name>BigButton</name><type>button</type><drawtype>7</drawtype>"
                                               "<font>Title</font><tooltip>preset tip</tooltip>" +
                                                   pos(1, 2, 50, 20, "<widthprcnt>50</widthprcnt>"),
                                               f.window, nullptr));
    // The preset is found whatever the case of its name. Its values are the starting point and the
    // element's own override them: the name becomes "Own", while type, draw type and position come
    // from the preset, so x2 = 1 + 50 = 51.
    SkinObject* own = f.add("<loadpreset>bigbutton</loadpreset><name>Own</name>");
    EXPECT_EQ(own->name, "Own");
    EXPECT_EQ(own->type, 2);
    EXPECT_EQ(own->drawType, 7);
    EXPECT_EQ(own->rect->x2, 51);
    EXPECT_EQ(own->rect->widthPrcnt, -1); // percentages are not copied
    EXPECT_EQ(own->tooltip, "");          // nor the tooltip
    EXPECT_EQ(own->font, f.window->presets[0]->font);
    // With no name of its own the object keeps the preset's, while its own position replaces the
    // preset's width of 50 with 5.
    SkinObject* named = f.add("<loadpreset>BIGBUTTON</loadpreset>" + pos(0, 0, 5, 5));
    EXPECT_EQ(named->name, "BigButton");
    EXPECT_EQ(named->rect->width, 5);

    SkinObject* first = f.add("<name>first</name>" + pos(0, 0, 10, 10, "<linkleft>previous</linkleft>"));
    EXPECT_EQ(first->linkLeft, 1); // the preset-based objects came before it
    EXPECT_EQ(first->linkLeftObject, named);
    // The four links cover the different outcomes: the words "rightside" and "side" give codes 3
    // and 2, the name of an existing object gives 1 plus a pointer to it, and an unknown name
    // gives 0.
    SkinObject* linked = f.add("<name>linked</name>" +
                               pos(0, 0, 10, 10,
                                   "<linkleft>rightside</linkleft><linkright>first</linkright>"
                                   "<linktop>later</linktop><linkbottom>side</linkbottom>"));
    EXPECT_EQ(linked->linkLeft, 3);
    EXPECT_EQ(linked->linkRight, 1);
    EXPECT_EQ(linked->linkRightObject, first);
    EXPECT_EQ(linked->linkTop, 0); // defined later in the file
    EXPECT_EQ(linked->linkBottom, 2);
    // Adding "later" does not repair the link above, because names are resolved while the object
    // that holds them is being read.
    SkinObject* later = f.add("<name>later</name>" + pos(0, 0, 10, 10, "<linktop>bottomside</linktop>"
                                                                       "<linkright>Side</linkright>"));
    EXPECT_EQ(later->linkTop, 4);
    EXPECT_EQ(later->linkRight, 0); // compared as written
    // Links are read only when the position mentions them.
    EXPECT_EQ(f.add("<name>x</name>" + pos(0, 0, 1, 1))->linkLeft, 0);

    // "previous" on the first object of an empty tab is looked up as a name.
    SkinTabGroup group("<tab><object><name>p</name>" + pos(0, 0, 1, 1, "<linkleft>previous</linkleft>") +
                           "</object></tab>",
                       f.window);
    EXPECT_EQ(group.tabs[0]->objects[0]->linkLeft, 0);

    // With a null tab the search still finds objects in the window's own tab. An unknown name
    // gives null.
    EXPECT_EQ(SkinObject::getObject("linked", f.window, nullptr), linked);
    EXPECT_EQ(SkinObject::getObject("nothing", f.window, f.window->ownTab()), nullptr);
}

TEST(SkinObjectElement, PicturesAndButtonRules) {
    Fixture f;
    CPicture selected, opaqueSheet;
    ASSERT_TRUE(selected.create(100, 100));
    ASSERT_TRUE(opaqueSheet.create(100, 100));
    f.window->selectedPicture = &selected;
    // This names a 64 x 32 area of the sheet "big", so the buttons below can refer to it by name.
    const std::string element = "<name>big</name>" + pos(0, 0, 64, 32);
    f.skin.imageElements.push_back(new SkinImageRef(&opaqueSheet, &element));

    // Lower-case "selected" takes the window's selected picture and places it at the button's own
    // position, hence x1 = 5. The number in the element name is one above the index, so
    // additionalpic_2 fills slot 1.
    SkinObject* cut = f.add("<type>button</type>" + pos(5, 6, 20, 10) +
                            "<additionalpic_2><ref>selected</ref></additionalpic_2>"
                            "<additionalpic_1><ref>Selected</ref><name>big</name></additionalpic_1>");
    ASSERT_NE(cut->additionalPics[1], nullptr);
    EXPECT_EQ(cut->additionalPics[1]->picture, &selected);
    EXPECT_EQ(cut->additionalPics[1]->rect->x1, 5);
    ASSERT_NE(cut->additionalPics[0], nullptr); // "Selected" goes to the image lookup
    EXPECT_EQ(cut->additionalPics[0]->picture, &opaqueSheet);
    EXPECT_EQ(cut->additionalPics[2], nullptr);

    // Picture 3 wider and taller than the button stretches it.
    SkinObject* grown = f.add("<type>button</type>" + pos(10, 10, 20, 10) + "<additionalpic_3>big</additionalpic_3>");
    EXPECT_EQ(grown->rect->width, 64);
    // Only the size changes and the corner stays at 10, 10, so the edges become 10 + 64 = 74 and
    // 10 + 32 = 42.
    EXPECT_EQ(grown->rect->x2, 74);
    EXPECT_EQ(grown->rect->y2, 42);
    // In a window named "playlist" the same picture does not stretch the button, which keeps its
    // width of 20. The name is set before the button is read, since the size is settled during
    // reading.
    SkinWindow* playlist = new SkinWindow(&f.skin);
    playlist->name = "playlist";
    f.skin.windows.push_back(playlist);
    SkinObject* kept = playlist->ownTab()->addObjectFromXML("<type>button</type>" + pos(0, 0, 20, 10) +
                                                           "<additionalpic_3>big</additionalpic_3>");
    EXPECT_EQ(kept->rect->width, 20);

    // With draw type 100 a button is opaque when its first picture is, so the same element gives
    // the other result once the sheet uses alpha. Draw type 101 needs no picture, but applies to
    // the button and not to the text object.
    EXPECT_TRUE(f.add("<type>button</type><drawtype>100</drawtype><additionalpic_1>big</additionalpic_1>")->opaque);
    opaqueSheet.mode = TRANSPARENCY_ALPHA;
    EXPECT_FALSE(f.add("<type>button</type><drawtype>100</drawtype><additionalpic_1>big</additionalpic_1>")->opaque);
    EXPECT_TRUE(f.add("<type>button</type><drawtype>101</drawtype>")->opaque);
    EXPECT_FALSE(f.add("<type>text</type><drawtype>101</drawtype>")->opaque);
}

TEST(SkinTabs, GroupsDefaultsOrderAndOnLoad) {
    Fixture f;
    // The first and third tabs carry an on-load action, and the second and third both claim to be
    // the default, so the clicks recorded later show which tab was entered.
    const std::string tabs =
        "<tab><name>A</name><object><type>onload</type><value>showwindow</value><valuespecifier>fx</valuespecifier>"
        "</object></tab>"
        "<tab><default>yes</default><object><name>fromObject</name><type>text</type></object></tab>"
        "<tab><default>1</default><object><type>onload</type><value>quit</value></object>"
        "<object><name>b1</name><movetobottom>yes</movetobottom></object>"
        "<object><name>b2</name><movetobottom>yes</movetobottom></object></tab>";
    SkinTabGroup* group = new SkinTabGroup(tabs, f.window);
    f.window->tabGroups.push_back(group);
    ASSERT_EQ(group->tabs.size(), 3u);
    // The display order starts as the identity, one entry per tab.
    EXPECT_EQ(group->tabOrder, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(group->tabs[1]->name, "fromObject"); // no own name: the first found inside
    for (int p = 0; p < 4; ++p) EXPECT_EQ(group->getCurTab(p), 2); // the last default wins
    EXPECT_TRUE(f.skinInterface.clicks.empty());                    // built without on-load handling
    // movetobottom: each goes first, so two end in reverse order.
    EXPECT_EQ(group->tabs[2]->objects[0]->name, "b2");
    EXPECT_EQ(group->tabs[2]->objects[1]->name, "b1");

    // Passing true runs the on-load action of the default tab once per player, in player order,
    // even though that tab is already current. Four players give four clicks, and the last is for
    // player 3.
    group->setDefaultTab(true);
    ASSERT_EQ(f.skinInterface.clicks.size(), 4u);
    EXPECT_EQ(f.skinInterface.clicks[3].value, 16);
    EXPECT_EQ(f.skinInterface.clicks[3].player, 3);
    EXPECT_FALSE(f.skinInterface.clicks[3].up);
    EXPECT_EQ(f.skinInterface.clicks[3].button, 1);

    f.skinInterface.clicks.clear();
    // The player comes first and the tab second: player 1 moves to tab 0, whose on-load action
    // carries "fx".
    group->setCurTab(1, 0);
    ASSERT_EQ(f.skinInterface.clicks.size(), 1u);
    EXPECT_EQ(f.skinInterface.clicks[0].specifier, "fx");
    EXPECT_EQ(f.skinInterface.clicks[0].player, 1);
    group->setCurTab(1, 0); // again: runs again
    EXPECT_EQ(f.skinInterface.clicks.size(), 2u);
    group->setCurTab(1, 3); // out of range: nothing
    group->setCurTab(1, -1);
    EXPECT_EQ(group->getCurTab(1), 0);
    EXPECT_EQ(f.skinInterface.clicks.size(), 2u);

    // When no tab claims to be the default, the first one is current.
    SkinTabGroup noDefault("<tab><name>x</name></tab><tab><name>y</name></tab>", f.window);
    EXPECT_EQ(noDefault.getCurTab(0), 0);
    SkinTabGroup empty("", f.window);
    EXPECT_EQ(empty.tabs.size(), 1u); // one empty tab keeps later groups' numbers

    group->setTabOrder(0, 2);
    EXPECT_EQ(group->getTabOrder(0), 2);
    // A position beyond the last tab reads as 0.
    EXPECT_EQ(group->getTabOrder(9), 0);
}

TEST(SkinTabs, ResizeScalesEdgesAndBases) {
    Fixture f;
    // The additional picture refers to the background, and the test expects an entry for it
    // although it sets no background picture itself.
    SkinObject* object = f.add("<type>text</type>" + pos(10, 20, 30, 40, "<xprcnt>50</xprcnt>") +
                               "<additionalpic_1><ref>background</ref></additionalpic_1>");
    // Set by hand to a negative value, to show that the sign survives scaling: -15 * 2 = -30.
    object->rect->baseWidth = -15;
    f.window->ownTab()->resizeTab(2.0);
    EXPECT_EQ(object->rect->x1, 20);
    // The old right edge was 10 + 30 = 40, so it doubles to 80 together with x1, the height and
    // the base values.
    EXPECT_EQ(object->rect->x2, 80);
    EXPECT_EQ(object->rect->height, 80);
    EXPECT_EQ(object->rect->baseY, 40);
    EXPECT_EQ(object->rect->baseWidth, -30);
    // The percentage is held as a fraction of 1 and is relative, so resizing leaves it alone.
    EXPECT_FLOAT_EQ(object->rect->xPrcnt, 0.5f);
    ASSERT_NE(object->additionalPics[0], nullptr);
    // The additional picture has to follow its object: its bottom edge goes from 20 + 40 = 60 to
    // 120.
    EXPECT_EQ(object->additionalPics[0]->rect->y2, 120);
}

TEST(SkinDirty, OverlapsContainmentAndOtherGroups) {
    Fixture f;
    // Layout: inner spans 10 to 30 on both axes and lies within big, which spans 0 to 100. Apart
    // starts at x = 200, clear of both. Other spans 50 to 60, so it overlaps big but not inner.
    SkinObject* big = f.add("<name>big</name><type>button</type>" + pos(0, 0, 100, 100));
    SkinObject* inner = f.add("<name>inner</name><type>button</type>" + pos(10, 10, 20, 20));
    SkinObject* apart = f.add("<name>apart</name><type>button</type>" + pos(200, 0, 10, 10));
    SkinObject* hidden = f.add("<name>hidden</name><type>button</type><drawtype>-1</drawtype>" + pos(5, 5, 5, 5));
    SkinTabGroup* group = new SkinTabGroup("<tab><default>1</default></tab><tab><object><name>other</name>"
                                           "<type>text</type>" + pos(50, 50, 10, 10) + "</object></tab>",
                                           f.window);
    f.window->tabGroups.push_back(group);
    SkinObject* other = group->tabs[1]->objects[0];

    // New objects are dirty already, and marking a dirty object does nothing more, so the flags
    // must be cleared first for the marking to spread.
    for (SkinObject* o : {big, inner, apart, hidden, other}) o->setDirty(0, false);
    // Marking spreads in steps: inner marks big, which it overlaps, and big in turn marks other.
    inner->setDirty(0);
    EXPECT_TRUE(inner->states[0]->dirty);
    EXPECT_TRUE(big->states[0]->dirty);
    EXPECT_FALSE(apart->states[0]->dirty);
    EXPECT_FALSE(hidden->states[0]->dirty); // not dirty-capable
    EXPECT_TRUE(other->states[0]->dirty);   // through the big one: another group's hidden tab counts too
    EXPECT_EQ(inner->overlapping, (std::vector<SkinObject*>{big})); // its own tab and other groups only
    EXPECT_TRUE(inner->opaque);             // strictly inside a redrawn object
    EXPECT_TRUE(inner->opaqueByContainment);

    for (SkinObject* o : {big, inner, other}) o->setDirty(0, false);
    // The same spread from the other side: big reaches inner and other directly. It lies inside no
    // other object, so it does not become opaque.
    big->setDirty(0);
    EXPECT_TRUE(inner->states[0]->dirty);
    EXPECT_TRUE(other->states[0]->dirty);
    EXPECT_FALSE(big->opaque);
    const size_t collected = big->overlapping.size();
    big->setDirty(0); // already dirty: nothing more
    EXPECT_EQ(big->overlapping.size(), collected);

    // After a resize that moves it out, the next collection clears opaque.
    inner->rect->x1 = 150;
    // Both edges move, which keeps the width at 20 and places inner between big, ending at 100,
    // and apart, starting at 200.
    inner->rect->x2 = 170;
    // The overlap list is kept between markings, so after a move it has to be dropped before the
    // next marking can collect a new one.
    inner->resetOverLappingObjects();
    // Inner is still dirty from the marking of big, so the flag is cleared first. Otherwise the
    // next call would stop early.
    inner->setDirty(0, false);
    inner->setDirty(0);
    EXPECT_FALSE(inner->opaque);
    EXPECT_FALSE(inner->opaqueByContainment);

    // A preset is never marked; a window full redraw marks every object.
    f.window->presets.push_back(new SkinObject("<name>pre</name><type>button</type>", f.window, nullptr));
    f.window->presets[0]->setDirty(2, false);
    f.window->presets[0]->setDirty(2);
    EXPECT_FALSE(f.window->presets[0]->states[2]->dirty);
    // State 3 is used because the steps above worked on state 0. The window's own flag is cleared
    // directly, so that the call below has to set it again.
    for (SkinObject* o : {big, inner, apart}) o->setDirty(3, false);
    f.window->states[3].dirty = false;
    f.window->setDirty(3, true);
    EXPECT_TRUE(f.window->states[3].dirty);
    EXPECT_TRUE(apart->states[3]->dirty);
}

TEST(SkinDirty, TabChangeMarksBothTabs) {
    Fixture f;
    SkinTabGroup* group = new SkinTabGroup("<tab><object><name>a</name><type>text</type>" + pos(0, 0, 5, 5) +
                                               "</object></tab><tab><object><name>b</name><type>text</type>" +
                                               pos(50, 0, 5, 5) + "</object></tab>",
                                           f.window);
    f.window->tabGroups.push_back(group);
    SkinObject* a = group->tabs[0]->objects[0];
    SkinObject* b = group->tabs[1]->objects[0];
    a->setDirty(0, false);
    b->setDirty(0, false);
    f.window->states[0].dirty = false;
    // Both the tab being left and the one being entered need redrawing: a has to disappear and b
    // has to appear. Marking their objects is enough, so the window's own flag stays false.
    group->setCurTab(0, 1);
    EXPECT_TRUE(a->states[0]->dirty);
    EXPECT_TRUE(b->states[0]->dirty);
    EXPECT_FALSE(f.window->states[0].dirty);
    // No previous tab: the whole copy is marked instead.
    group->tabs[0]->handleOnLoad(0, nullptr);
    EXPECT_TRUE(f.window->states[0].dirty);
}

// The object releases what its states hold.
class CountedControl : public SkinControl {
public:
    // The counter belongs to the caller and must outlive the control, because the destructor
    // writes to it.
    explicit CountedControl(int* counter) : counter_(counter) {}
    // The base destructor is virtual, as the override requires, so deleting through a SkinControl
    // pointer reaches this count.
    ~CountedControl() override { ++*counter_; }

private:
    int* counter_;
};

TEST(SkinObjectElement, DestructorReleasesStateControls) {
    int released = 0;
    {
        // The inner block ends the object's life before the count is checked.
        SkinObject object;
        object.states[0]->control = new CountedControl(&released);
        object.states[3]->control = new CountedControl(&released);
        // This state holds a picture and no control, so it adds nothing to the count: the expected
        // 2 comes from states 0 and 3.
        object.states[1]->cachedPicture = new CPicture();
    }
    EXPECT_EQ(released, 2);
}

} // namespace
