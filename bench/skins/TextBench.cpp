// Skin text speed: the 320 cells of a 40-row x 8-column song list drawn with
// shortening into a 700 x 720 picture (goal: at most 4 ms for the whole
// list), and measuring one title.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Picture.h"
#include "SkinFont.h"
#include "SkinInterface.h"

namespace {

// Returns the texts row by row, so cell i belongs to row i / 8 and column i % 8, which the drawing
// loop relies on. The row number at the end makes all 320 strings different, so no text repeats
// within one list, though the same list is drawn in every iteration.
std::vector<std::string> cellTexts() {
    const char* const columns[8] = {"Artist Name Number", "A Fairly Long Song Title (Extended Mix)", "Album Name",
                                    "128.00", "05:42", "House", "Rémix Lábel", "2026"};
    std::vector<std::string> texts;
    for (int row = 0; row < 40; ++row)
        for (int column = 0; column < 8; ++column) texts.push_back(std::string(columns[column]) + " " + std::to_string(row));
    return texts;
}

void BM_ListOf320Cells(benchmark::State& state) {
    SkinInterface skin;
    SkinFont font("<face>Arial</face><macsize>12</macsize>");
    CPicture picture;
    picture.create(700, 720);
    const std::vector<std::string> texts = cellTexts();
    const float columnWidth = 700.0f / 8;
    for (auto _ : state) {
        // Clearing is part of the measured time; without it each list would be drawn over the one
        // before.
        picture.fillRectangle(0, 0, 700, 720, 0, 0);
        for (size_t i = 0; i < texts.size(); ++i) {
            // Cell 11 is row 1, column 3: x = 3 * 87.5 + 2 = 264.5, y = 18, width 83.5. Forty rows
            // of 18 pixels fill the 720-pixel height exactly.
            const int row = int(i / 8), column = int(i % 8);
            skin.drawTextOnPic(&picture, texts[i], column * columnWidth + 2, float(row * 18), columnWidth - 4, 18,
                               0xFFFFFFu, &font, nullptr, 1, column == 3 ? 2 : 0);
        }
        benchmark::DoNotOptimize(picture.pixels);
    }
    state.SetLabel("ms per list = mean time");
}
BENCHMARK(BM_ListOf320Cells)->Unit(benchmark::kMillisecond);

// Asks only for the width, passing null for the height, and draws nothing. The string is the same
// each time, so the figure is for repeated measuring of one title.
void BM_MeasureTitle(benchmark::State& state) {
    SkinInterface skin;
    SkinFont font("<face>Arial</face><macsize>12</macsize>");
    CPicture picture;
    picture.create(100, 20);
    float width = 0;
    for (auto _ : state) {
        skin.getTextSize(&picture, "A Fairly Long Song Title (Extended Mix)", &width, nullptr, &font);
        benchmark::DoNotOptimize(width);
    }
}
BENCHMARK(BM_MeasureTitle)->Unit(benchmark::kMicrosecond);

} // namespace
