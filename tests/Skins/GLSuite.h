// A test suite base with one offscreen GL context of W x H pixels for the
// whole suite (each context costs about a second to make); `gl` is null
// when no context could be had, which openFrame reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "GLContext.h"
#include "Picture.h"

template <int W, int H>
class GLSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GLContext::installPictureHooks();
        gl = new GLContext();
        if (!gl->create(W, H) || !gl->makeCurrent()) {
            delete gl;
            gl = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete gl;
        gl = nullptr;
    }
    // Makes the context current and a frame picture of its size whose
    // textures live in it; use as ASSERT_TRUE(openFrame(frame)).
    static ::testing::AssertionResult openFrame(CPicture& frame) {
        if (!gl) return ::testing::AssertionFailure() << "no offscreen GL context";
        if (!gl->makeCurrent()) return ::testing::AssertionFailure() << "context not current";
        frame.create(W, H);
        frame.textureContext = gl->handle();
        return ::testing::AssertionSuccess();
    }
    // A solid picture (colour word 0x00BBGGRR), deleted with the test
    // (after the derived test's own members).
    CPicture* solid(int w, int h, uint32_t color) {
        CPicture* p = new CPicture();
        p->create(w, h);
        p->fillRectangle(0, 0, w, h, color);
        pictures.push_back(p);
        return p;
    }
    // The largest difference of one colour channel between two colour words.
    static int channelDiff(uint32_t a, uint32_t b) {
        int worst = 0;
        for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
        return worst;
    }
    ~GLSuite() override {
        for (CPicture* p : pictures) delete p;
    }

    static inline GLContext* gl = nullptr;
    std::vector<CPicture*> pictures;
};
