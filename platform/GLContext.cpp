// Offscreen OpenGL context through EGL (see GLContext.h).
#include "GLContext.h"

#include <algorithm>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include "Picture.h"

namespace {

// Framebuffer-object entry points, looked up once per context creation.
struct tFboFunctions {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;

    // Needs a current context, so create() calls it straight after eglMakeCurrent. One null
    // pointer makes the result false, and create() then stops before it calls through the table.
    bool load() {
        genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(eglGetProcAddress("glGenFramebuffers"));
        bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(eglGetProcAddress("glBindFramebuffer"));
        deleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(eglGetProcAddress("glDeleteFramebuffers"));
        genRenderbuffers = reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(eglGetProcAddress("glGenRenderbuffers"));
        bindRenderbuffer = reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(eglGetProcAddress("glBindRenderbuffer"));
        deleteRenderbuffers =
            reinterpret_cast<PFNGLDELETERENDERBUFFERSPROC>(eglGetProcAddress("glDeleteRenderbuffers"));
        renderbufferStorage =
            reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(eglGetProcAddress("glRenderbufferStorage"));
        framebufferRenderbuffer =
            reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(eglGetProcAddress("glFramebufferRenderbuffer"));
        checkFramebufferStatus =
            reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(eglGetProcAddress("glCheckFramebufferStatus"));
        return genFramebuffers && bindFramebuffer && deleteFramebuffers && genRenderbuffers && bindRenderbuffer &&
               deleteRenderbuffers && renderbufferStorage && framebufferRenderbuffer && checkFramebufferStatus;
    }
};

// Shared by all GLContext objects and refilled by each create(); makeCurrent(), readied by
// create(), and the destructor call through it.
tFboFunctions gFbo;

// Asks EGL for Mesa's surfaceless platform, which needs no X or Wayland server. Without the
// extension's entry point the result is EGL_NO_DISPLAY, which create() reports as an error.
EGLDisplay surfacelessDisplay() {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

void* currentContext() { return eglGetCurrentContext(); }

// With no context current, EGL has no current display either, so the surfaceless one is used
// instead. A null context equals EGL_NO_CONTEXT and just releases the current one.
void makeContextCurrent(void* context) {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display == EGL_NO_DISPLAY) display = surfacelessDisplay();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context));
}

} // namespace

// The display is not terminated, because EGL hands out the same display handle to other
// surfaceless contexts in the process.
GLContext::~GLContext() {
    if (context_ == nullptr) return;
    EGLDisplay display = static_cast<EGLDisplay>(display_);
    // The framebuffer and renderbuffer names mean something only inside their own context, so it
    // must be current before they are deleted.
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_))) {
        // A zero name means create() stopped before generating it; the test also avoids calling a
        // pointer that load() did not find.
        if (framebuffer_ != 0) gFbo.deleteFramebuffers(1, &framebuffer_);
        if (colorBuffer_ != 0) gFbo.deleteRenderbuffers(1, &colorBuffer_);
    }
    // EGL puts off destroying a context while it is current, so it is released first. The thread
    // is left with no current context, even if another one was current before.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(context_));
}

bool GLContext::create(int width, int height) {
    if (width < 1 || height < 1) {
        error_ = "framebuffer size must be positive";
        return false;
    }
    CPicture::chooseRendererThreads(); // as the program's windows do
    EGLDisplay display = surfacelessDisplay();
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        error_ = "no EGL surfaceless display";
        return false;
    }
    // EGL's default API is OpenGL ES; without this call eglCreateContext would not make a desktop
    // OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "EGL cannot bind desktop OpenGL";
        return false;
    }
    // A 2.1 request gives the compatibility profile (immediate mode, rectangle textures).
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    // No config is needed since the context never gets an EGL surface; the pixel format comes from
    // the renderbuffer below.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        error_ = "eglCreateContext failed";
        return false;
    }
    // Stored before the next steps that can fail, so that the destructor releases the context
    // after a failed create(). The size is also what makeCurrent() uses.
    display_ = display;
    context_ = context;
    width_ = width;
    height_ = height;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) || !gFbo.load()) {
        error_ = "cannot make the context current or find framebuffer objects";
        return false;
    }
    // Binding a new name creates the object, and the storage must exist before the completeness
    // check. Only colour is attached, so there is no depth or stencil buffer to draw with.
    gFbo.genRenderbuffers(1, &colorBuffer_);
    gFbo.bindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    gFbo.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gFbo.genFramebuffers(1, &framebuffer_);
    gFbo.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gFbo.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
    if (gFbo.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error_ = "framebuffer incomplete";
        return false;
    }
    if (!makeCurrent()) return false;
    CPicture::adaptHeapToRenderer();
    return true;
}

// Resets both matrices, so a transform set by earlier drawing is lost, and leaves GL_MODELVIEW as
// the matrix mode.
bool GLContext::makeCurrent() {
    if (context_ == nullptr) return false;
    if (!eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(context_)))
        return false;
    gFbo.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom is the height and top is 0, so y grows downwards: at 640 x 480, (0, 0) is the top
    // left corner and (640, 480) the bottom right.
    glOrtho(0.0, double(width_), double(height_), 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return true;
}

// Works on whatever framebuffer is bound, so makeCurrent() comes first. Bytes are scaled to 0..1,
// 255 giving 1.0; a scissor box or colour mask still limits the clear.
void GLContext::clear(uint8_t blue, uint8_t green, uint8_t red, uint8_t alpha) {
    glClearColor(red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<uint8_t> GLContext::readPixels() {
    std::vector<uint8_t> bottomUp(size_t(width_) * size_t(height_) * 4);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // This format packs each pixel into a 32-bit word with blue in the lowest byte, which on a
    // little-endian machine lies in memory as blue, green, red, alpha.
    glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bottomUp.data());
    std::vector<uint8_t> topDown(bottomUp.size());
    const size_t row = size_t(width_) * 4;
    // OpenGL returns the bottom row first. With a height of 3, output row 0 is taken from row 2,
    // row 1 from row 1 and row 2 from row 0.
    for (int y = 0; y < height_; ++y)
        std::copy_n(&bottomUp[size_t(height_ - 1 - y) * row], row, &topDown[size_t(y) * row]);
    return topDown;
}

void GLContext::installPictureHooks() { CPicture::setGLContextFunctions(currentContext, makeContextCurrent); }

void* GLContext::currentHandle() { return currentContext(); }
