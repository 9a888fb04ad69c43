// Particle visuals: translucent rectangles born from the music of the deck
// being heard, drifting and growing until they leave the object. One renderer
// per application, drawn by the skin for a "videomix" object while no video
// is audible. Main thread only, inside the drawing pass.
#include <cmath>

#include "Player.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixVisuals.h"
#include "WaveForm.h"

namespace {
// Each full pass through draw moves the particles, frees those that have left the object, paints
// the rest and only then adds new ones, so a particle first shows on the next pass, already moved
// once. Beat changes and the deck's low and mid levels spawn the tall bars, while the VU level
// spawns a square on each pass that reaches the end. Motion is counted in passes, not in time.
constexpr int kValueVuPlayer = 91;  // "vu_player"
}

// The delete needs the renderer's complete type, or the destructor that frees the particles would
// not run.
void Vellmix::VisualsDeleter::operator()(VellmixVisualsRenderer* r) const { delete r; }

VellmixVisualsRenderer::VellmixVisualsRenderer(Vellmix* app) : app(app), ui(app ? app->skinInterface : nullptr) {}

VellmixVisualsRenderer::~VellmixVisualsRenderer() {
    for (tVRParticle* p : particles) delete p;
}

tVRParticle* VellmixVisualsRenderer::addParticle(float x, float y, float w, float h, float vx, float vy,
                                                 ColorFloat color, enVRPartType kind) {
    auto* p = new tVRParticle();
    p->x = x;
    p->y = y;
    p->w = w;
    p->h = h;
    p->vx = vx;
    p->vy = vy;
    p->color = color;
    p->kind = kind;
    // The list owns the particle; the returned pointer is good until draw finds it dead and
    // deletes it.
    particles.push_back(p);
    return p;
}

void VellmixVisualsRenderer::updateParticle(tVRParticle* p, SkinObject* object) {
    p->x += p->vx;
    p->y += p->vy;
    // Growth moves the right and bottom edges, as x and y are the top left corner.
    p->w *= p->growth;
    p->h *= p->growth;
    const SkinRect& r = *object->rect;
    // Dead only once wholly outside: with x1 = 0, x = -12 and w = 10 is gone, w = 20 stays.
    if (p->x + p->w < r.x1 || p->y > r.y2 || p->y + p->h < r.y1 || p->x > r.x2) p->dead = true;
}

void VellmixVisualsRenderer::drawParticle(tVRParticle* p, CPicture* target, SkinObject* /*object*/) {
    if (p->kind != VR_PART_RECT || !ui) return;
    ui->fillTransparent(target, p->x, p->y, p->x + p->w, p->y + p->h, p->color.getColorRef(),
                        int(p->color.alpha * 255));
}

void VellmixVisualsRenderer::draw(CPicture* target, SkinObject* object) {
    if (!app || !object || !object->rect) return;
    const SkinRect& r = *object->rect;
    if (r.x1 != 0 || r.y1 != 0) return;
    // Taken again on each pass, so an interface that app gained after the constructor ran is used.
    ui = app->skinInterface;
    if (!ui) return;
    VellmixPlayer* d0 = app->decks[0];
    VellmixPlayer* d1 = app->decks[1];
    // Deck 1 is chosen only when its value is above 0.5 and deck 0's is below; every other case
    // falls to deck 0.
    const int source = d0 && d1 && d0->getParam(0, 0) < 0.5 && d1->getParam(0, 0) > 0.5 ? 1 : 0;
    VellmixPlayer* deck = app->decks[source];

    for (auto it = particles.begin(); it != particles.end();) {
        updateParticle(*it, object);
        if ((*it)->dead) {
            delete *it;
            // erase drops just the pointer, hence the delete before it, and returns the next
            // element.
            it = particles.erase(it);
        } else {
            ++it;
        }
    }
    ui->fillRectangleBegin(target, true);
    for (tVRParticle* p : particles) drawParticle(p, target, object);
    ui->fillRectangleEnd(target, true);

    if (!deck) return;
    const double beat = deck->getBeatLoop();
    float low = 0, mid = 0, high = 0;
    if (deck->player && deck->player->waveform) {
        WaveForm* w = deck->player->waveform;
        const double len = deck->getLength();
        if (len > 0) {
            // Position scaled to stripes: 1000 stripes at 30 of 120 gives stripe 250.
            const int stripe = int(w->getNbStripes() * deck->getPosition() / len);
            if (stripe >= 0) w->getCoarseFrequencyStripe(unsigned(stripe), &low, &mid, &high);
        }
    }
    const float x = r.x1, y = r.y1, W = r.width, H = r.height;
    // True when the whole beat differs, forwards or back: 3.9 to 4.1 spawns, 4.1 to 4.6 does not.
    if (int(lastBeat) != int(beat)) {
        if (low > 0.4f)
            addParticle(x + W / 3, y + H / 3, 10, 0.5f * H, -1, 1, ColorFloat(0.25, 0.75, 1.0, low / 3.0 + 0.5),
                        VR_PART_RECT);
        if (mid > 0.7f)
            addParticle(x + 0.4f * W, y + 0.5f * H, 10, 0.3f * H, 1.5f, -0.5f,
                        ColorFloat(1.0, 0.75, 0.25, high / 3.0 + 0.5), VR_PART_RECT);
    }
    const double vu = ui->getValueDblRelative(kValueVuPlayer, nullptr, source);
    // Louder means larger but fainter: vu 0.5 gives a 10 by 10 square with alpha 0.75, vu 1 gives
    // 20 by 20 with 0.5.
    tVRParticle* p = addParticle(x + 0.5f * W, y + 0.5f * H, float(20 * vu), float(20 * vu), -3, -3,
                                 ColorFloat(0.2, 0.6, 0.2, (1 - vu) * 0.5 + 0.5), VR_PART_RECT);
    // Over 100 passes 1.01 grows the square about 2.7 times, 1.002 about 1.2 times.
    p->growth = vu > 0.2 ? 1.01f : 1.002f;
    lastBeat = beat;
}
