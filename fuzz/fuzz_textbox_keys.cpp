// Fuzz target of the skin's text box: random text (any bytes, not only
// UTF-8), then random key presses and releases with random key texts,
// modifier keys, clicks anywhere with any button, repeat steps, select-all,
// pastes of random clipboard bytes and outside changes of the value. After
// every step that reads the text, caret, selection and scroll position must
// lie inside it. No GL is touched: widths are measured with the real font.
// The input ends once the text is longer than 64 KiB: the box keeps no text
// of its own and reads and writes the whole value at every step, so a text
// doubled by copy and paste some dozens of times would only time the copying
// of gigabytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DesktopServices.h"
#include "Picture.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTextBox.h"
#include "SkinWindow.h"

namespace {

class TextInterface : public SkinInterface {
public:
    std::string text;
    std::string getValueStr(int, const std::string*, int) override { return text; }
    void setValueStr(int, const std::string*, int, const std::string& t) override { text = t; }
};

class BytesClipboard : public ClipboardService {
public:
    std::string held;
    std::string text() override { return held; }
    bool setText(const std::string& t) override {
        held = t;
        return !t.empty() && t[0] != 'R'; // refuses some texts, like a busy clipboard
    }
};

constexpr int kKeys[] = {0x7B, 0x7C, 0x33, 0x75, 0x73, 0x77, 0x30, 0x24, 0x00, 0x07, 0x08, 0x09, 0x41,
                         0x43, 0x56, 0x58, 0x7A, 0x31, 0x0E, 0x35, 0x38, 0x37, 0x3C, 0x36};

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
    std::string bytes(size_t n) {
        std::string out;
        while (n-- && at < size) out += char(data[at++]);
        return out;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static TextInterface* ui = new TextInterface();
    static Skin* skin = new Skin(ui);
    static SkinWindow* window = [] {
        SkinWindow* w = new SkinWindow(skin);
        w->name = "main";
        skin->windows.push_back(w);
        for (int i = 0; i < 2; ++i) {
            SkinObject* o = w->ownTab()->addObjectFromXML("");
            o->type = SKINTYPE_TEXTBOX;
            o->player = -1;
            o->rect->x1 = 10;
            o->rect->y1 = 10 + 30 * i;
            o->rect->width = 40 + 60 * i;
            o->rect->x2 = o->rect->x1 + o->rect->width;
            o->rect->height = 20;
            o->rect->y2 = o->rect->y1 + 20;
        }
        return w;
    }();
    static CPicture* surface = [] {
        CPicture* p = new CPicture();
        p->create(4, 4);
        return p;
    }();
    static BytesClipboard* clipboard = new BytesClipboard();
    tDesktopServices services;
    services.clipboard = clipboard;
    installDesktopServices(services);

    Reader in{data, size};
    SkinObject* object = window->ownTab()->objects[in.next() % 2];
    object->specifier = in.next() % 4 == 0 ? "CreditCardNumber" : "field";
    ui->text = in.bytes(in.next() % 64);
    clipboard->held = in.bytes(in.next() % 8);
    window->focusObject[0] = object;
    SkinTextBox* box = new SkinTextBox(ui, object, 0);
    if (in.next() % 2) box->surface = surface;
    int lastKey = 0;
    bool stale = false; // the value changed outside; the box has not read it yet
    while (in.more() && ui->text.size() <= 64 * 1024) {
        bool reads = true;
        switch (in.next() % 8) {
        case 0:
            lastKey = kKeys[in.next() % (sizeof kKeys / sizeof kKeys[0])];
            box->handleKeyPress(lastKey, in.bytes(in.next() % 4), false);
            break;
        case 1:
            box->handleKeyPress(lastKey, "", true);
            reads = false;
            break;
        case 2: {
            const float x = float(in.next()) - 20;
            const int button = in.next() % 5;
            box->handleMouseClick(x, 15, button, 0, in.next() % 2);
            break;
        }
        case 3:
            box->doUpdates(double(in.next()) * 4);
            break;
        case 4:
            box->selectAll();
            break;
        case 5:
            ui->text = ui->text.substr(0, in.next() % (ui->text.size() + 1));
            stale = true;
            reads = false;
            break;
        case 6:
            clipboard->held = in.bytes(in.next() % 6);
            reads = false;
            break;
        default:
            box->ensureSelectionVisible();
            reads = box->surface != nullptr && box->caret != 0;
            break;
        }
        if (reads) stale = false;
        if (stale) continue;
        const int length = int(ui->text.size());
        for (int position : {box->caret, box->selStart, box->selEnd, box->firstShown})
            if (position < 0 || position > length) __builtin_trap();
    }
    delete box;
    window->focusObject[0] = nullptr;
    installDesktopServices(tDesktopServices());
    return 0;
}
