// The requests the skin engine leaves for the desktop front end, and the
// window hooks the front end installs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SkinFrontEnd.h"
#include "SkinInterface.h"
#include "SkinWindow.h"

namespace {

// Each needsTo function is a poll: it returns true when a request is waiting, copies it out and
// clears it, so an immediate second poll returns false.
TEST(SkinFrontEnd, RequestsHandedOverOnceLatestWins) {
    SkinInterface skin;
    float x = -1, y = -1, w = -1, h = -1;
    bool screen = false;
    EXPECT_FALSE(needsToShowPopupMenu(&skin, &x, &y, &w, &h, &screen));
    // The empty poll must leave the caller's variable as it was, which is why the values start at
    // -1 and not at 0.
    EXPECT_EQ(x, -1);

    skin.requestPopup({1, 2, 3, 4, false});
    skin.requestPopup({10, 20, 300, 400, true});
    ASSERT_TRUE(needsToShowPopupMenu(&skin, &x, &y, &w, &h, &screen));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 400);
    EXPECT_TRUE(screen);
    EXPECT_FALSE(needsToShowPopupMenu(&skin, &x, &y, &w, &h, &screen));

    // The five texts come out in the order default value, message, folder, file types, title; the
    // dialog kind is a separate number between the second and third.
    char buffers[5][kDialogTextBuffer];
    int kind = -1;
    tSkinDialogRequest first;
    first.kind = 1;
    first.message = "first";
    tSkinDialogRequest second;
    second.kind = 0;
    // The percent sign and the quotes must come through as plain text, so the message must not be
    // used as a format string on its way.
    second.message = "Delete 50% of \"it\"?";
    second.defaultValue = "yes";
    second.defaultFolder = "/home/u/";
    second.fileTypes = "mp3;ogg";
    second.title = "Question";
    // Value, specifier and player are not among the outputs of needsToShowDialog; they are read
    // from pendingDialog once the request has been handed over.
    second.value = 16;
    second.specifier = "x%value%";
    second.player = 2;
    skin.requestDialog(first);
    skin.requestDialog(second);
    ASSERT_TRUE(needsToShowDialog(&skin, buffers[0], buffers[1], &kind, buffers[2], buffers[3], buffers[4]));
    EXPECT_STREQ(buffers[0], "yes");
    EXPECT_STREQ(buffers[1], "Delete 50% of \"it\"?");
    EXPECT_EQ(kind, 0);
    EXPECT_STREQ(buffers[2], "/home/u/");
    EXPECT_STREQ(buffers[3], "mp3;ogg");
    EXPECT_STREQ(buffers[4], "Question");
    EXPECT_FALSE(needsToShowDialog(&skin, buffers[0], buffers[1], &kind, buffers[2], buffers[3], buffers[4]));
    // The command stays for the answer.
    EXPECT_EQ(skin.pendingDialog().value, 16);
    EXPECT_EQ(skin.pendingDialog().specifier, "x%value%");
    EXPECT_EQ(skin.pendingDialog().player, 2);

    EXPECT_FALSE(needsToMinimize(&skin));
    // Two requests before a poll count as one: the first poll reports it and the second finds
    // nothing.
    skin.requestMinimize();
    skin.requestMinimize();
    EXPECT_TRUE(needsToMinimize(&skin));
    EXPECT_FALSE(needsToMinimize(&skin));

    EXPECT_FALSE(needsToQuit(&skin));
    skin.requestQuit();
    EXPECT_TRUE(needsToQuit(&skin));
    EXPECT_FALSE(needsToQuit(&skin));

    // Before the application exists nothing is reported.
    EXPECT_FALSE(needsToShowPopupMenu(nullptr, &x, &y, &w, &h, &screen));
    EXPECT_FALSE(needsToShowDialog(nullptr, buffers[0], buffers[1], &kind, buffers[2], buffers[3], buffers[4]));
    EXPECT_FALSE(needsToMinimize(nullptr));
    EXPECT_FALSE(needsToQuit(nullptr));
}

TEST(SkinFrontEnd, DialogTextsCutOnWholeCharacters) {
    SkinInterface skin;
    tSkinDialogRequest request;
    // With the terminator, 1023 bytes of text fit. The snowman takes bytes 1021 to 1023 counted
    // from 0, so it is dropped whole, and the tail after it is lost too.
    request.message = std::string(1021, 'a') + "\xE2\x98\x83" + "tail"; // a snowman across byte 1023
    request.defaultValue = std::string(1023, 'b');                      // fits exactly
    request.title = std::string(1022, 'c') + "\xC3\xA9";                // two-byte character ends at 1024
    skin.requestDialog(request);
    char buffers[5][kDialogTextBuffer];
    // Filling with a non-zero letter makes a missing terminator or an unwritten buffer show; an
    // empty folder must still arrive as an empty string.
    std::memset(buffers, 'z', sizeof buffers);
    int kind = -1;
    ASSERT_TRUE(needsToShowDialog(&skin, buffers[0], buffers[1], &kind, buffers[2], buffers[3], buffers[4]));
    EXPECT_EQ(std::string(buffers[1]), std::string(1021, 'a'));
    EXPECT_EQ(std::string(buffers[0]), std::string(1023, 'b'));
    EXPECT_EQ(std::string(buffers[4]), std::string(1022, 'c'));
    EXPECT_STREQ(buffers[2], "");
}

TEST(SkinFrontEnd, WindowHooksReachTheFrontEnd) {
    struct Call {
        SkinWindow* window;
        int player, x, y, width, height;
        bool shielding;
        std::string title;
        bool hide;
    };
    // The hooks hold a reference to this list, so they must be taken out before it goes out of
    // scope.
    std::vector<Call> calls;
    SkinWindow window;
    myLBShow(&window, 0, 1, 2, 3, 4, false, nullptr); // no hooks yet: nothing happens
    tSkinWindowHooks hooks;
    hooks.show = [&](SkinWindow* w, int p, int x, int y, int width, int height, bool shielding, const char* title) {
        // A null title is passed on as null, and building a std::string from null is undefined, so
        // it is recorded as a marker text.
        calls.push_back({w, p, x, y, width, height, shielding, title ? title : "(none)", false});
    };
    hooks.hide = [&](SkinWindow* w, int p) { calls.push_back({w, p, 0, 0, 0, 0, false, "", true}); };
    setSkinWindowHooks(hooks);
    myLBShow(&window, 2, 100, 50, 320, 240, true, "Input");
    myLBShow(&window, 1, 0, 0, 10, 10, false, nullptr);
    myLBHide(&window, 2);
    // Empty hooks disconnect the front end. The hide that follows must add no entry, which the
    // count of three proves.
    setSkinWindowHooks({});
    myLBHide(&window, 1);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].player, 2);
    EXPECT_EQ(calls[0].width, 320);
    EXPECT_TRUE(calls[0].shielding);
    EXPECT_EQ(calls[0].title, "Input");
    EXPECT_EQ(calls[1].title, "(none)");
    EXPECT_TRUE(calls[2].hide);
    EXPECT_EQ(calls[2].window, &window);
}

} // namespace
