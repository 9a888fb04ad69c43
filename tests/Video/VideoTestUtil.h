// Helpers of the picture players' tests: a drawing target (an offscreen GL
// context and the picture standing for it) and fixtures made by ffmpeg.
#pragma once

#include "GLContext.h"
#include "Picture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct Screen {
    GLContext gl;
    CPicture frame;
    bool open(int w, int h) {
        if (!gl.create(w, h) || !gl.makeCurrent()) {
            ADD_FAILURE() << "no offscreen GL context: " << gl.error();
            return false;
        }
        frame.create(w, h);
        frame.textureContext = gl.handle();
        return true;
    }
};

// Runs `ffmpeg -v error -y ARGS OUT`; true when it succeeds.
inline bool ffmpegMake(const std::string& out, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out);
    return vxtest::runOk(argv);
}
