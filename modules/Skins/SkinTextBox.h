// SkinTextBox: the one-line text editor behind every text box object of a
// skin (search fields, input boxes, the tag editor's and the purchase form's
// fields), one per object and window player, kept in that player's object
// state.
//
// The box keeps no text of its own: every operation reads the text afresh
// from the object's value (getValueStr) and writes each change back
// (setValueStr). Caret, selection and horizontal scroll are byte positions
// into that UTF-8 text; character moves step over whole characters. In
// card-number mode (specifier "CreditCardNumber") only the drawing masks the
// number; the box never logs it or writes it anywhere but the value.
//
// Threads: main thread only. Input, drawing and the held-key repeat all run
// there; the repeat steps come from the frame tick (keyRepeatTick, called by
// SkinInterface::runQueuedCalls once per frame), so they change the value
// where every other change of it happens. Times are program-clock
// milliseconds (timeGetExactTime); widths are skin pixels.
#pragma once

#include <cstdint>
#include <string>

#include "SkinControl.h"

class CPicture;
class SkinFont;
class SkinInterface;
class SkinObject;

class SkinTextBox : public SkinControl {
public:
    // Marks the object opaque; card-number mode when the object's specifier
    // is "CreditCardNumber" in any letter case.
    SkinTextBox(SkinInterface* skinInterface, SkinObject* textObject, int windowPlayer);
    // Stops the held-key repeat (whichever box it serves) and wipes the kept
    // copies of the text.
    ~SkinTextBox() override;
    SkinTextBox(const SkinTextBox&) = delete;
    SkinTextBox& operator=(const SkinTextBox&) = delete;

    // Does nothing (the box selects with press and release).
    virtual void handleMouseMove(float x, float y, int button, int modifiers);
    // A press or a release at (x, y) in skin units: caret to the nearer
    // character boundary, Shift extends, a double click (button 4) selects
    // all, press and release span a selection.
    virtual void handleMouseClick(float x, float y, int button, int modifiers, bool up);
    // A key (Mac virtual key code) and its text; true when the box used it.
    virtual bool handleKeyPress(int keyCode, const std::string& keyText, bool up);

    // Selects the whole text.
    void selectAll();
    // True when the box must be drawn again; also set here while the box has
    // the keyboard focus and 100 ms passed since the object's scroll time.
    bool isDirty();
    // Draws background, selection, caret, scroll mark and text into the
    // window frame (its GL context current).
    void draw(CPicture* target);
    // Scrolls so that the caret stays visible (nothing before the first draw).
    void ensureSelectionVisible();
    // One caret step by character (by word with Command) over the text.
    void pressLeft(const std::string& text);
    void pressRight(const std::string& text);
    // One repeat step of the held key, ms after the previous one; false when
    // the repeat ends.
    bool doUpdates(double ms);
    // True while the object is its window's keyboard-focus object for the
    // box's player.
    bool hasKeyFocus() const;

    // ---- held-key repeat, shared by all text boxes (main thread) ----
    // Makes this box the one whose held key repeats, timed from its last key.
    void startTextBoxRepeat();
    // Once per frame: the repeat steps due since the last call. A box whose
    // object lost the keyboard focus stops repeating (its key's release goes
    // to another object).
    static void keyRepeatTick();
    // Ends the repeat; true when one ran.
    static bool keyRepeatStop();
    static SkinTextBox* repeatingBox(); // the box served now, or null

    // ---- UTF-8 steps on byte positions (positions first lowered to the
    // length; also used for controller displays) ----
    static int strMoveRight(const std::string& text, int position, int count);
    static int strMoveLeft(const std::string& text, int position);
    static std::string strDelete(std::string text, int position);
    static std::string strBackSpace(std::string text, int position, int* newPosition);

    // ---- the skin interface's use ----
    // The text box in a player's state of a text box object, or null.
    static SkinTextBox* of(SkinObject* textObject, int windowPlayer);
    // The same, made on first use (null when the state holds another control).
    static SkinTextBox* obtain(SkinInterface* skinInterface, SkinObject* textObject, int windowPlayer);
    // A key for a text box object: the box takes it; Return in the input
    // box runs the pending input command and hides "_inputbox"; Escape takes
    // the keyboard focus away. True when the key was used.
    static bool handleObjectKey(SkinInterface* skinInterface, SkinObject* textObject, int keyCode,
                                const std::string& keyText, bool up, int windowPlayer);

    static int textBoxRepeatDelay; // ms added before the first repeat (100: it comes 250 ms after the press)
    static int textBoxRepeatSpeed; // ms between repeats

    SkinInterface* interface;    // not owned
    CPicture* surface = nullptr; // target of the last drawing, for measuring; null before it
    SkinObject* object;          // not owned
    int player;                  // window player; values use the object's own player when >= 0
    int selStart = 0, selEnd = 0; // selection, byte positions in either order; equal: none
    int caret = 0;               // byte position
    int firstShown = 0;          // byte position of the first shown character
    bool notYetFocused = true;   // the first click or focused drawing puts the caret at the end
    double lastTypeTime = 0;     // clock of the last typed text; 0 never typed
    std::string clearText;       // card-number mode: the value when the box got the focus
    int heldKey = -1;            // key held for repeat, -1 none
    double lastKeyTime = 0;      // clock of the last key press
    std::string typedText;       // the text of the key being typed
    double repeatTime = 0;       // ms accumulated by the repeat
    bool dirty = true;
    bool commandDown = false, shiftDown = false; // from the box's own key events
    int mode = 0;                // 0 plain, 2 card number, 3 secret (drawn as one "*" per byte)

private:
    int valuePlayer() const;
    std::string value() const;
    void store(const std::string& text);
    SkinFont* font();
    // Width (and height) of a text in the object's font; 0 for "".
    float measure(const std::string& text, float* height = nullptr);
    // Lowers positions past the text to its length, raises negative ones to 0.
    void clampPositions(const std::string& text);
    bool hasSelection() const { return selStart != selEnd; }
    // Removes the selected bytes; the caret goes to the selection's start.
    std::string removeSelection(const std::string& text);
    void focusNextField(bool backwards);
    bool caretShown(double now) const;
    void takeFocus(const std::string& text);
    std::string maskedCardText(const std::string& shown, double now) const;
};
