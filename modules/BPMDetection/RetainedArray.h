// A growable array that a writer resizes while readers on other threads
// read it without a lock. Growing publishes a new block (release) and keeps
// the old one alive until the array itself is destroyed, so a reader that
// loaded the old block can finish with it. Blocks grow at least by half,
// so the retired blocks never add up to more than twice the live one.
//
// Elements are atomics (or records of atomics), read and written relaxed.
// Only one thread grows the array at a time (the owner's lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

template <typename T>
class RetainedArray {
public:
    RetainedArray() { current.store(&empty, std::memory_order_relaxed); }
    RetainedArray(const RetainedArray&) = delete;
    RetainedArray& operator=(const RetainedArray&) = delete;

    // Entries that may be used: the largest size ever asked for.
    unsigned capacity() const { return logical.load(std::memory_order_relaxed); }

    // Makes at least n entries usable; false when memory ran out (the array
    // then keeps its old size). New entries are value-initialised.
    bool grow(unsigned n) {
        Block* b = current.load(std::memory_order_relaxed);
        if (n <= b->size) {
            if (n > logical.load(std::memory_order_relaxed))
                logical.store(n, std::memory_order_relaxed);
            return true;
        }
        size_t want = static_cast<size_t>(b->size) + b->size / 2;
        if (want < n)
            want = n;
        auto nb = std::make_unique<Block>();
        nb->data.reset(new (std::nothrow) T[want]());
        if (!nb->data)
            return false;
        nb->size = static_cast<unsigned>(want);
        Block* raw = nb.get();
        blocks.push_back(std::move(nb));
        current.store(raw, std::memory_order_release);
        logical.store(n, std::memory_order_relaxed);
        return true;
    }

    // The entry i of the live block, or nullptr past the usable entries.
    T* at(unsigned i) const {
        Block* b = current.load(std::memory_order_acquire);
        if (i >= logical.load(std::memory_order_relaxed) || i >= b->size)
            return nullptr;
        return &b->data[i];
    }

    // The live block's first entry and, in *usable, how many entries from it
    // may be used (what at() would give for 0 .. *usable - 1). Stays valid
    // while the array does not grow.
    T* data(unsigned* usable) const {
        Block* b = current.load(std::memory_order_acquire);
        const unsigned n = logical.load(std::memory_order_relaxed);
        *usable = n < b->size ? n : b->size;
        return b->data.get();
    }

private:
    struct Block {
        std::unique_ptr<T[]> data;
        unsigned size = 0;
    };
    Block empty;
    std::atomic<Block*> current;
    std::atomic<unsigned> logical{0};
    std::vector<std::unique_ptr<Block>> blocks;   // live and retired, freed with the array
};
