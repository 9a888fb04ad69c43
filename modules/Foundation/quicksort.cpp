// Callback quicksort (see quicksort.h).
#include "quicksort.h"

#include <cstdlib>

namespace {

constexpr int kInsertionSortBelow = 32;  // ranges shorter than this skip partitioning

struct tSortCallbacks {
    void* context;
    QuicksortGetFn get;
    QuicksortSwapFn swap;
    QuicksortCompareFn compare;

    int compareAt(int a, int b) const { return compare(context, get(context, a), get(context, b)); }
};

// Moves the pivot (at start + pivot) to its final place and returns its
// offset: nothing before it sorts above it, nothing after it below it.
// Both scans stop at elements equal to the pivot and exchange them, so a run
// of equal keys (a column empty for most songs) splits in the middle instead
// of shrinking the range by one element per pass.
int partition(const tSortCallbacks& cb, int start, int n, int pivot) {
    const int last = start + n - 1;
    if (start + pivot != last) cb.swap(cb.context, start + pivot, last);
    void* pivotElement = cb.get(cb.context, last);  // position `last` is not touched until the end
    auto compareToPivot = [&](int offset) { return cb.compare(cb.context, cb.get(cb.context, start + offset), pivotElement); };
    int i = 0;
    int j = n - 2;
    for (;;) {
        // The pivot itself stops i at `last`; the bound holds against a compare
        // callback that finds an element below itself.
        while (i < n - 1 && compareToPivot(i) < 0) ++i;
        while (j >= 0 && compareToPivot(j) > 0) --j;
        if (i >= j) break;
        cb.swap(cb.context, start + i, start + j);
        ++i;
        --j;
    }
    if (start + i != last) cb.swap(cb.context, start + i, last);
    return i;
}

void insertionSort(const tSortCallbacks& cb, int start, int count) {
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && cb.compareAt(start + j - 1, start + j) >= 0; --j) {
            cb.swap(cb.context, start + j - 1, start + j);
        }
    }
}

void sortRange(const tSortCallbacks& cb, int start, int count) {
    // Recursion only on the left part; the right part continues the loop.
    while (count >= kInsertionSortBelow) {
        const int p = partition(cb, start, count, std::rand() % count);
        sortRange(cb, start, p);
        start += p + 1;
        count -= p + 1;
    }
    insertionSort(cb, start, count);
}

}  // namespace

void quicksort(void* context, QuicksortGetFn get, int start, int count, QuicksortSwapFn swap,
               QuicksortCompareFn compare) {
    if (count < 2 || !get || !swap || !compare) return;
    sortRange(tSortCallbacks{context, get, swap, compare}, start, count);
}
