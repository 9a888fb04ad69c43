// Small helpers shared by the signal blocks (filters, effects, limiter,
// resampler, volume ramps):
//  - Relaxed<T>: a value that one thread writes and another reads, stored as
//    a relaxed std::atomic (also the player's parameters and transport fields). Parameter writes from the interface threads and
//    the audio thread's reads are single loads and stores; on x86 they cost
//    what a plain member access costs.
//  - flushDenormal: a float whose exponent bits are zero (zero or denormal)
//    becomes exactly 0, so that feedback paths fed silence never slow down.
//  - saturatingInt: a finite double truncated toward zero into int range.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

template <typename T>
class Relaxed {
    // The audio thread must never wait: these values are plain loads and stores.
    static_assert(std::atomic<T>::is_always_lock_free, "parameter values must be lock-free atomics");

public:
    Relaxed() : v(T{}) {}
    Relaxed(T x) : v(x) {}
    Relaxed(const Relaxed&) = delete;
    Relaxed& operator=(const Relaxed&) = delete;
    operator T() const { return v.load(std::memory_order_relaxed); }
    Relaxed& operator=(T x) { v.store(x, std::memory_order_relaxed); return *this; }
    T load() const { return v.load(std::memory_order_relaxed); }
    T get() const { return v.load(std::memory_order_relaxed); }
    void store(T x) { v.store(x, std::memory_order_relaxed); }
    T exchange(T x) { return v.exchange(x, std::memory_order_relaxed); }
    // Compound forms are a load followed by a store, as on a plain field: for
    // values whose writers never race each other.
    Relaxed& operator+=(T x) { store(get() + x); return *this; }
    Relaxed& operator-=(T x) { store(get() - x); return *this; }
    Relaxed& operator*=(T x) { store(get() * x); return *this; }
    Relaxed& operator/=(T x) { store(get() / x); return *this; }
    T operator++() { T n = get() + 1; store(n); return n; }

private:
    std::atomic<T> v;
};

// Zero and denormal floats (exponent field 0) become +0.
inline float flushDenormal(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0 ? 0.0f : x;
}

inline bool exponentIsZero(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0;
}

// A double parameter as a float, held to the float range (NaN stays NaN).
inline float clampToFloat(double x)
{
    if (x > 3.4028234663852886e38) return 3.4028234663852886e38f;
    if (x < -3.4028234663852886e38) return -3.4028234663852886e38f;
    return static_cast<float>(x);
}

// Truncates toward zero and saturates at the int range; NaN gives 0.
inline int saturatingInt(double x)
{
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(x);
}
