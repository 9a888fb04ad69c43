// A deck's track as text: the skin's format with placeholders ("%[Title]",
// "%[BPM0]" ...) filled from the loaded track's tag, player and BPM. Main
// thread (the skin's text drawing).
#include <string>
#include <utility>

#include "ID3v2Tag.h"
#include "Player.h"
#include "SkinInterface.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "modTools.h"

namespace {

constexpr int kValueKeyText = 164;  // the skin value that shows a deck's musical key

// Flattens a tag comment that may span several lines, so that it fits the skin's single line of
// text.
std::string oneLineComment(std::string text) {
    text = strreplace(text, "\n", " ");
    text = strreplace(text, "\r", " ");
    // A Windows line break has become two spaces by now: "A\r\nB" is "A  B" here and leaves as "A
    // B".
    text = strreplace(text, "  ", " ");
    // Trimming comes last because a break at either end of the text has only now turned into a
    // space.
    return strtrim(text);
}

}  // namespace

std::string VellmixPlayer::getTrackInfo(const std::string& format) {
    // The fillers below use tag unchecked, so this return must stay ahead of them. Only a format
    // with the title placeholder gets the message; others give empty text.
    if (!tag) return format.find("%[Title]") != std::string::npos ? "- No track loaded -" : std::string();
    using Filler = std::string (*)(VellmixPlayer*);
    // Built once and shared by all decks: the lambdas capture nothing and get the deck as an
    // argument. Each name includes its closing bracket, so "%[BPM]" does not match inside
    // "%[BPM0]".
    static const std::pair<const char*, Filler> kPlaceholders[] = {
        {"%[Comments]", [](VellmixPlayer* d) { return oneLineComment(d->tag->getComment()); }},
        {"%[Album]", [](VellmixPlayer* d) { return d->tag->getFrameCopy("TALB"); }},
        {"%[Title]", [](VellmixPlayer* d) { return d->tag->getFrameCopy("TIT2"); }},
        {"%[Artist]", [](VellmixPlayer* d) { return d->tag->getFrameCopy("TPE1"); }},
        {"%[Genre]", [](VellmixPlayer* d) { return d->tag->getFrameCopy("TCON"); }},
        {"%[Year]", [](VellmixPlayer* d) { return d->tag->getYearStr(false); }},
        {"%[Track]", [](VellmixPlayer* d) { return d->tag->getFrameCopy("TRCK"); }},
        {"%[BPM]", [](VellmixPlayer* d) { return dblToStr(d->getBPM(false, true, false, 0), 0); }},
        {"%[BPM0]", [](VellmixPlayer* d) { return dblToStr(d->getBPM(false, true, false, 0), 1); }},
        {"%[BPM00]", [](VellmixPlayer* d) { return dblToStr(d->getBPM(false, true, false, 0), 2); }},
        {"%[kbps]", [](VellmixPlayer* d) { return std::to_string(int(d->tag->getKbps())); }},
        {"%[samplerate]",
         [](VellmixPlayer* d) { return dblToStr(d->player ? d->player->getParameter(PLAYERPARAM_SAMPLERATE, 0) : 0, 0); }},
        {"%[FileNameOnly]", [](VellmixPlayer* d) { return getFileName(d->tag->path); }},
        {"%[Key]",
         [](VellmixPlayer* d) {
             static const std::string kKey = "key";
             SkinInterface* ui = d->app ? d->app->skinInterface : nullptr;
             return ui ? ui->getValueStr(kValueKeyText, &kKey, d->index) : std::string();
         }},
    };
    // Works on a copy; a filler runs only if its placeholder is found, so unused values are not
    // fetched.
    std::string out = format;
    for (const auto& [name, fill] : kPlaceholders)
        if (out.find(name) != std::string::npos) out = strreplace(out, name, fill(this));
    return out;
}
