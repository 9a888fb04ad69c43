// Sorting any indexed collection through callbacks.
//
// The caller's collection stays where it is: `quicksort` reaches it only
// through the three callbacks, each given the caller's context pointer
// untouched. The media library's browser folders sort their song lists with
// it on their own thread; the callbacks run on the calling thread.
//
// The pivot is chosen with the process's rand() (not seeded here), so an
// already sorted list costs no more than a shuffled one; ranges below 32
// elements are finished by insertion sort. The sort is not stable.
#pragma once

// The element at `position` (a pointer that stays valid while only swaps happen).
using QuicksortGetFn = void* (*)(void* context, int position);
// Exchanges the elements at two positions of the collection.
using QuicksortSwapFn = void (*)(void* context, int positionA, int positionB);
// Negative when a sorts before b, zero when equal, positive after.
using QuicksortCompareFn = int (*)(void* context, void* a, void* b);

// Sorts positions start to start + count - 1 in ascending order. A count
// below 2 touches nothing.
void quicksort(void* context, QuicksortGetFn get, int start, int count, QuicksortSwapFn swap,
               QuicksortCompareFn compare);
