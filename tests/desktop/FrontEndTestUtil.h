// Shared by the front end's tests: a private home and support folder, a
// program folder with its own skins, and a skin interface that records the
// command lines it is handed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FrontEndBridge.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"
#include "VellmixSkinInterface.h"

namespace fetest {

class RecordingInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    void handleCommandLine(const std::string& commandLine) override { commandLines.push_back(commandLine); }
    std::vector<std::string> commandLines;
};

// One skin file: windows of a size and place with a background colour.
struct tTestWindow {
    std::string name;
    int x, y, width, height;
    int r, g, b;
};
inline std::string skinText(const std::vector<tTestWindow>& windows, const std::string& extra = "") {
    std::string text = "<skin><general><players>1</players></general>";
    for (const tTestWindow& w : windows)
        text += "<window><name>" + w.name + "</name><startposition_1><x>" + std::to_string(w.x) + "</x><y>" +
                std::to_string(w.y) + "</y><width>" + std::to_string(w.width) + "</width><height>" +
                std::to_string(w.height) + "</height></startposition_1><window-background-color><r>" +
                std::to_string(w.r) + "</r><g>" + std::to_string(w.g) + "</g><b>" + std::to_string(w.b) +
                "</b></window-background-color>" + (w.name == "main" ? extra : "") + "</window>";
    return text + "</skin>";
}

// HOME, XDG_DATA_HOME and the program folder in a temporary folder; the
// bridge's core is deleted at the end.
class FrontEndFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir.path() + "/home";
        data = dir.path() + "/data";
        app = dir.path() + "/app";
        for (const std::string& f : {home, data, app, app + "/skins", data + "/Qelm Oru", data + "/Qelm Oru/skins"})
            makeDirectory(f);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setProgramFolderOverride(app);
        frontend::makeSkinInterface = [this](Vellmix* v) {
            recorder = new RecordingInterface(v);
            return recorder;
        };
        frontend::setCommandLineArguments({"vellmix"});
        frontend::prevProgress = -1.0;
    }
    void TearDown() override {
        frontend::destroyStuff();
        frontend::makeSkinInterface = nullptr;
        frontend::interfaceReady = nullptr;
        frontend::setCommandLineArguments({});
        setProgramFolderOverride("");
    }
    std::string support() const { return data + "/Qelm Oru"; }
    // Puts a skin where initVLX looks first (the configured name).
    void useSkin(const std::string& text) { vxtest::writeFile(support() + "/skins/dozezu.xml", text); }

    vxtest::TempDir dir;
    std::string home, data, app;
    RecordingInterface* recorder = nullptr;
};

} // namespace fetest
