// The folder slide show and its loader thread (see PictureSlideShow.h), and
// the fitted picture drawing that the slide show and the karaoke screen share.
#include "PictureSlideShow.h"

#include "Picture.h"
#include "TagCacheDirectory.h"

#include <algorithm>
#include <chrono>
#include <thread>

void drawPictureFitted(CPicture* target, float x, float y, float width, float height, CPicture* source,
                       float visibility, double aspect) {
    if (!target || !source || source->isEmpty() || width <= 0 || height <= 0) return;
    double r = double(source->width) / source->height;
    if (aspect > 0.1) r = r * (double(width) / height) / aspect;
    double drawnW = width, drawnH = width / r;
    if (drawnH > height) {
        drawnW = height * r;
        drawnH = height;
    }
    const float left = x + float((width - drawnW) / 2.0);
    const float top = y + float((height - drawnH) / 2.0);
    const int fade = int((1.0 - std::clamp(double(visibility), 0.0, 1.0)) * 255.0);
    CPicture::bitbltGL(target, left, top, float(drawnW), float(drawnH), source, 0.0f, 0.0f, float(source->width),
                       float(source->height), fade);
}

PictureSlideShow::PictureSlideShow() {
    InitializeCriticalSection(&lock);
    running = true;
    if (!createThread(&PictureSlideShow::loaderThread, this, 0, "PictureSlideShow", &thread)) running = false;
}

PictureSlideShow::~PictureSlideShow() {
    // Joined rather than waited for with a limit: the thread may be decoding
    // a large picture, and it uses the lock and the lists until it returns.
    if (thread) {
        stop = true;
        pthread_join(*thread, nullptr);
        delete thread;
        thread = nullptr;
    }
    pthread_mutex_destroy(&lock);
    for (CPicture* p : preloaded) delete p;
    preloaded.clear();
    retired.clear();
    previous = current = nullptr;
}

void PictureSlideShow::setFolder(TagCacheDirectory* newFolder) {
    pthread_mutex_lock(&lock);
    if (newFolder != folder) {
        folder = newFolder;
        index = 0;
        lastSwitch = 0.0;
        // Pictures of the old folder that are not on screen go; only the
        // previous and the current one carry textures.
        for (CPicture* p : preloaded)
            if (p != previous && p != current && std::find(retired.begin(), retired.end(), p) == retired.end())
                retired.push_back(p);
    }
    pthread_mutex_unlock(&lock);
}

std::string PictureSlideShow::pathAt(int i) {
    if (!folder || i < 0) return std::string();
    TagCacheDirectory::EntryLock entries(folder->entryLock());
    if (unsigned(i) >= folder->getNbFiles()) return std::string();
    return folder->path + folder->getFile(unsigned(i));
}

void* PictureSlideShow::loaderThread(void* show) {
    static_cast<PictureSlideShow*>(show)->loaderLoop();
    return nullptr;
}

void PictureSlideShow::loaderLoop() {
    while (!stop) {
        pthread_mutex_lock(&lock);
        const std::string path = pathAt(index);
        bool found = path.empty();
        if (!path.empty()) {
            for (auto it = preloaded.begin(); it != preloaded.end();) {
                if (!retired.empty() && *it == retired.front()) {
                    CPicture* p = *it;
                    retired.pop_front();
                    // A picture shown again since it was retired stays.
                    if (p != previous && p != current) {
                        delete p;
                        it = preloaded.erase(it);
                        continue;
                    }
                }
                if ((*it)->fileName == path) {
                    found = true;
                    break;
                }
                ++it;
            }
        }
        pthread_mutex_unlock(&lock);
        if (!found) {
            // Decoding runs outside the lock; a file that does not decode
            // stays as an empty picture, so it is not tried again each time.
            CPicture* p = new CPicture();
            p->load(path);
            p->fileName = path;
            pthread_mutex_lock(&lock);
            preloaded.push_back(p);
            pthread_mutex_unlock(&lock);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLoaderSleepMs));
    }
    stop = false;
    running = false;
}

void PictureSlideShow::draw(void* context, float x, float y, float width, float height, float visibility,
                            CPicture* picture, double aspect) {
    const double now = timeGetExactTime();
    pthread_mutex_lock(&lock);
    if (now > lastSwitch + period && folder) {
        unsigned count;
        {
            TagCacheDirectory::EntryLock entries(folder->entryLock());
            count = folder->getNbFiles();
        }
        // A folder that lost files goes on from its start.
        if (unsigned(index) >= count) index = 0;
        const std::string path = pathAt(index);
        CPicture* next = nullptr;
        if (!path.empty())
            for (CPicture* p : preloaded)
                if (p->fileName == path) {
                    next = p;
                    break;
                }
        if (next) {
            CPicture* old = previous;
            previous = current;
            current = next;
            retired.remove(next);  // shown again before the loader deleted it
            if (old && old != previous && old != current) {
                // Its texture goes here, on the drawing thread; the loader
                // frees the pixels.
                old->destroyTextureGL();
                old->uploadPending = true;
                retired.push_back(old);
            }
            lastSwitch = now;
            if (++index >= int(count)) index = 0;
        }
    }
    CPicture* target = picture ? picture : static_cast<CPicture*>(context);
    if (current && visibility > 0) drawPictureFitted(target, x, y, width, height, current, visibility, aspect);
    pthread_mutex_unlock(&lock);
}
