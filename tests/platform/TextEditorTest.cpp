// The desktop's text editor through GIO: a stand-in editor set up the way a
// desktop sets one up (a .desktop entry and mimeapps.list choosing it for
// text/plain) is started by GIO with the file as one argument.
#include "DesktopServices.h"
#include "GioTextEditor.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

TEST(GioTextEditor, DefaultPlainTextEditorGetsTheFile) {
    vxtest::TempDir dir;
    const std::string config = dir.file("config"), apps = dir.file("share") + "/applications";
    for (const std::string& folder : {config, dir.file("share"), apps, dir.file("home"), dir.file("lists")})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    // GIO reads these once per process: the entry lives in the system data
    // folders, which no other test of this program sets.
    setenv("HOME", dir.file("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_DIRS", dir.file("share").c_str(), 1);
    setenv("VX_EDITOR_OUT", dir.file("out").c_str(), 1);

    const std::string script = dir.file("edit.sh");
    ASSERT_TRUE(vxtest::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$VX_EDITOR_OUT.tmp\"\n"
                                          "mv \"$VX_EDITOR_OUT.tmp\" \"$VX_EDITOR_OUT\"\n"));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    ASSERT_TRUE(vxtest::writeFile(apps + "/vx-standin-editor.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Stand-in editor\nExec=" + script +
                                      " %f\nMimeType=text/plain;\nTerminal=false\n"));
    const std::string choice = "[Default Applications]\ntext/plain=vx-standin-editor.desktop\n";
    ASSERT_TRUE(vxtest::writeFile(config + "/mimeapps.list", choice));
    ASSERT_TRUE(vxtest::writeFile(apps + "/mimeapps.list", choice));

    // A name a shell would act on, with the ending another program owns.
    const std::string list = dir.file("lists") + "/a \"b\" $(touch x); c.spl";
    ASSERT_TRUE(vxtest::writeFile(list, "genre is House\n"));
    GioTextEditor editor;
    EXPECT_FALSE(editor.editText(""));
    EXPECT_FALSE(editor.editText(dir.file("lists"))) << "a folder is not edited";
    EXPECT_FALSE(editor.editText(dir.file("missing.spl")));

    installDesktopServices({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &editor});
    EXPECT_TRUE(editTextFile(list));
    installDesktopServices(tDesktopServices());
    std::string out;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         out.empty() && std::chrono::steady_clock::now() < deadline;) {
        out = vxtest::readFile(dir.file("out"));
        if (out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(out, "1\n" + list + "\n") << "one argument, the path unchanged";
    EXPECT_FALSE(editTextFile(list)) << "no service, no editor";
}
