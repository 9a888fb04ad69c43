// The text engine under skin text: faces found by family through fontconfig
// and kept in a process-wide registry, one line of text shaped with
// HarfBuzz (kerned, unhinted advances, as the skin layouts were measured)
// and rendered with FreeType straight into a picture's pixels.
//
// Units: sizes in points at 72 dpi, so one point is one pixel; positions in
// pixels of the picture, y growing downwards. Texts are bytes holding UTF-8;
// text that is not valid UTF-8 is read as Windows-1252, and text valid in
// neither is neither measured nor drawn.
//
// Threads: any thread. FreeType faces are not thread-safe, so every use of
// the registry and its faces happens under one lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tPictureContext;

// Registry id (> 0) of a family's regular or bold face: the family through
// fontconfig ("Arial" gives its metric twin Liberation Sans), else "Arial",
// else DejaVu Sans. 0 when fontconfig finds no font file at all.
int skinFontLookup(const std::string& family, bool bold);

// The text's characters: UTF-8 when valid, else Windows-1252. False when it
// is neither (the bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character).
bool skinTextDecode(const std::string& text, std::vector<uint32_t>* codepoints);

// True when the text is valid UTF-8.
bool skinTextIsUtf8(const std::string& text);

// One shaped line's typographic bounds in pixels.
struct tSkinTextMetrics {
    double advance = 0; // pen advance after the text
    double ascent = 0;
    double descent = 0; // positive below the baseline
};
// False when the font id is unknown or the text does not decode.
bool skinTextMeasure(const std::string& text, int fontId, double size, tSkinTextMetrics* metrics);

// The advance of every prefix of one shaped line, from one shaping of the
// whole line: (*advances)[b] for b = 0 .. text.size() is the width of the
// characters that start before byte b (a byte inside a character gives the
// width before that character). The last character of a prefix takes its own
// advance, without the kerning towards the character after it, so for text
// without ligatures each equals what skinTextMeasure gives that prefix
// alone; the characters of a ligature share its advance evenly. With starts,
// (*starts)[b] is where in the line the character at byte b starts (the
// line's advance at b == text.size()), so the text from byte b on measures
// (*advances)[text.size()] - (*starts)[b] alone. metrics as skinTextMeasure
// gives them for the whole text. Time in proportion to the text. False
// (all 0) as skinTextMeasure.
bool skinTextPrefixAdvances(const std::string& text, int fontId, double size, std::vector<double>* advances,
                            std::vector<double>* starts, tSkinTextMetrics* metrics);

// Where skinTextDraw places the line.
enum SkinTextOrigin {
    // (x, y) is the top left of the line: the baseline lies the font's
    // ascent (whole pixels) below y.
    SKINTEXT_FROM_TOP = 0,
    // (x, y) is a bottom-left corner: the rotated line starts one ascent in
    // from the left and one ascent up from the bottom.
    SKINTEXT_ROTATED_FROM_BOTTOM = 1,
};

// Draws one line into a picture's pixels: premultiplied colour, coverage in
// the alpha byte, composited over what is there. The colour word 0x00BBGGRR
// lands in the picture's red, green and blue bytes. The line is shifted by
// flush x (lineWidth - advance) along its direction (0 left, 0.5 centred,
// 1 right); angle in degrees, counter-clockwise. False when nothing could be
// laid out.
bool skinTextDraw(tPictureContext* context, const std::string& text, int fontId, double size, uint32_t color,
                  double x, double y, SkinTextOrigin origin, double lineWidth, double flush, double angle);
