// The reference of the full-redraw bench: a plain GL program drawing a
// window the naive way. It reads rectangles "x y w h" from standard input
// (the skin window's objects), makes a framebuffer of the size given on the
// command line and one texture per rectangle, and then draws frames: a
// cleared background and each rectangle as a textured quad with its own
// texture bound, in immediate mode, alpha blended, glFinish after each. It
// prints "wall_ms cpu_ms process_cpu_ms" per frame (the drawing thread's
// CPU, and the whole process's with the driver's drawing threads), averaged
// over the frames asked for, after three frames that are not counted.
// usage: bench_naive_quads WIDTH HEIGHT FRAMES < rectangles
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

static double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]), frames = std::atoi(argv[3]);
    struct Quad { float x, y, w, h; GLuint texture; };
    std::vector<Quad> quads;
    Quad q{};
    while (std::scanf("%f %f %f %f", &q.x, &q.y, &q.w, &q.h) == 4) quads.push_back(q);

    auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (!eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return 1;
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, version);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return 1;
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glOrtho(0, width, height, 0, -1, 1);
    unsigned seed = 1;
    for (Quad& quad : quads) {
        std::vector<unsigned> pixels(size_t(quad.w) * size_t(quad.h));
        for (unsigned& p : pixels) p = (seed = seed * 1103515245u + 12345u) | 0xFF000000u;
        glGenTextures(1, &quad.texture);
        glBindTexture(GL_TEXTURE_2D, quad.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, int(quad.w), int(quad.h), 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    }
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    double wall = 0, cpu = 0, processCpu = 0;
    for (int frame = -3; frame < frames; ++frame) {
        const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID),
                     p0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        glClearColor(0.1f, 0.1f, 0.15f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        for (const Quad& quad : quads) {
            glBindTexture(GL_TEXTURE_2D, quad.texture);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 0); glVertex2f(quad.x, quad.y);
            glTexCoord2f(1, 0); glVertex2f(quad.x + quad.w, quad.y);
            glTexCoord2f(1, 1); glVertex2f(quad.x + quad.w, quad.y + quad.h);
            glTexCoord2f(0, 1); glVertex2f(quad.x, quad.y + quad.h);
            glEnd();
        }
        glFinish();
        if (frame >= 0) {
            wall += seconds(CLOCK_MONOTONIC) - w0;
            cpu += seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
            processCpu += seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        }
    }
    std::printf("%.3f %.3f %.3f\n", 1000 * wall / frames, 1000 * cpu / frames, 1000 * processCpu / frames);
    return 0;
}
