// Key names and the callback quicksort.
#include "KeyCodes.h"
#include "quicksort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

TEST(KeyNames, TableAndRules) {
    struct Case {
        int code;
        const char* name;
    };
    const Case cases[] = {
        // the table
        {0x24, "ENTER"}, {0x30, "TAB"}, {0x31, "SPACE"}, {0x33, "BACK"}, {0x35, "ESCAPE"},
        {0x37, "CTRL"}, {0x38, "SHIFT"}, {0x3A, "ALT"}, {0x7A, "F1"}, {0x78, "F2"}, {0x63, "F3"},
        {0x76, "F4"}, {0x60, "F5"}, {0x61, "F6"}, {0x62, "F7"}, {0x65, "F9"}, {0x6D, "F10"},
        {0x67, "F11"}, {0x6F, "F12"}, {0x73, "HOME"}, {0x74, "PGUP"}, {0x75, "DEL"}, {0x77, "END"},
        {0x79, "PGDN"}, {0x7B, "LEFT"}, {0x7C, "RIGHT"}, {0x7D, "DOWN"}, {0x7E, "UP"},
        {982, "INSERT"}, {983, "PAUSE"}, {984, "NUM."}, {985, "NUM+"}, {986, "NUM/"}, {987, "NUM*"},
        {989, "NUM-"}, {990, "NUM9"}, {994, "NUM5"}, {999, "NUM0"},
        // codes 0x61 to 0x7A outside the table: that code's character, F8's 0x64 too
        {0x64, "d"}, {0x66, "f"}, {0x68, "h"}, {0x6C, "l"}, {0x6E, "n"}, {0x70, "p"}, {0x72, "r"},
        // capitals fold, the four free digit codes give their digit
        {0x41, "a"}, {0x5A, "z"}, {0x32, "2"}, {0x34, "4"}, {0x36, "6"}, {0x39, "9"},
        // everything else is nameless
        {988, ""}, {0x00, ""}, {0x7F, ""}, {0x40, ""}, {0x5B, ""}, {0x3B, ""}, {981, ""}, {1000, ""},
        {-1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(getKeyCodeString(c.code), c.name) << "code " << c.code;
}

namespace {

// A collection seen only through the callbacks; it records every swap.
struct Collection {
    std::vector<std::string> items;
    std::vector<std::pair<int, int>> swaps;
    int compares = 0;

    static void* get(void* context, int position) {
        return &static_cast<Collection*>(context)->items.at(static_cast<size_t>(position));
    }
    static void swap(void* context, int a, int b) {
        auto* self = static_cast<Collection*>(context);
        self->swaps.emplace_back(a, b);
        std::swap(self->items.at(static_cast<size_t>(a)), self->items.at(static_cast<size_t>(b)));
    }
    static int compare(void* context, void* a, void* b) {
        ++static_cast<Collection*>(context)->compares;
        return static_cast<std::string*>(a)->compare(*static_cast<std::string*>(b));
    }
    void sort(int start, int count) { quicksort(this, get, start, count, swap, compare); }
};

std::vector<std::string> randomKeys(std::mt19937& random, size_t count, int distinct) {
    std::uniform_int_distribution<int> pick(0, distinct - 1);
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) keys.push_back("key" + std::to_string(pick(random)));
    return keys;
}

}  // namespace

TEST(Quicksort, ShortRangesChangeNothing) {
    Collection c;
    c.items = {"b", "a"};
    c.sort(0, 0);
    c.sort(1, 1);
    c.sort(0, 1);
    EXPECT_TRUE(c.swaps.empty());
    EXPECT_EQ(c.items, (std::vector<std::string>{"b", "a"}));
}

TEST(Quicksort, BelowThirtyTwoByInsertionAlone) {
    // Insertion sort draws no pivot and swaps only neighbours.
    std::mt19937 random(7);
    Collection c;
    c.items = randomKeys(random, 31, 1000);
    std::vector<std::string> expected = c.items;
    std::sort(expected.begin(), expected.end());
    std::srand(99);
    const int firstDraw = std::rand();
    std::srand(99);
    c.sort(0, 31);
    EXPECT_EQ(std::rand(), firstDraw);  // rand() was not called
    EXPECT_EQ(c.items, expected);
    ASSERT_FALSE(c.swaps.empty());
    for (const auto& [a, b] : c.swaps) EXPECT_EQ(b - a, 1);

    // 32 elements partition first: a pivot is drawn.
    c.items = randomKeys(random, 32, 1000);
    std::srand(99);
    c.sort(0, 32);
    EXPECT_NE(std::rand(), firstDraw);
    EXPECT_TRUE(std::is_sorted(c.items.begin(), c.items.end()));
}

TEST(Quicksort, EqualElements) {
    Collection c;
    c.items.assign(1000, "same");
    c.items.front() = "z";  // one outsider each way, so the run really has to move
    c.items.back() = "a";
    c.sort(0, 1000);
    EXPECT_EQ(c.items.front(), "a");
    EXPECT_EQ(c.items.back(), "z");
    EXPECT_TRUE(std::is_sorted(c.items.begin(), c.items.end()));
    // A run of equal keys splits in the middle: n log n comparisons, not the
    // half million of peeling one element off per partition.
    EXPECT_LT(c.compares, 40000);
}

TEST(Quicksort, RandomListsInStdSortOrder) {
    std::mt19937 random(2024);
    struct Case {
        size_t count;
        int distinct;  // few distinct keys: many ties
    };
    const Case cases[] = {{33, 1000}, {100, 5}, {1000, 1000000}, {5000, 20}, {20000, 1000000}};
    for (const Case& k : cases) {
        Collection c;
        c.items = randomKeys(random, k.count, k.distinct);
        std::vector<std::string> expected = c.items;
        std::sort(expected.begin(), expected.end());
        c.sort(0, static_cast<int>(c.items.size()));
        EXPECT_EQ(c.items, expected) << k.count << " keys, " << k.distinct << " distinct";
    }
    // Sorted and reversed input, and a range inside the collection.
    Collection c;
    for (int i = 0; i < 3000; ++i) c.items.push_back(std::to_string(100000 + i));
    std::vector<std::string> expected = c.items;
    std::reverse(c.items.begin(), c.items.end());
    c.sort(0, 3000);
    EXPECT_EQ(c.items, expected);
    c.sort(0, 3000);
    EXPECT_EQ(c.items, expected);
    c.items.front() = "zz";
    c.items.back() = "00";
    std::reverse(c.items.begin() + 1, c.items.end() - 1);
    c.sort(1, 2998);
    EXPECT_EQ(c.items.front(), "zz");
    EXPECT_EQ(c.items.back(), "00");
    EXPECT_TRUE(std::is_sorted(c.items.begin() + 1, c.items.end() - 1));
}
