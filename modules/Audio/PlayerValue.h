// PlayerValue: a number or flag that one thread writes and others read, such
// as the player's parameters and transport fields. Every access is a relaxed
// atomic load or store; the compound forms are a load followed by a store, as
// they would be on a plain field (the writers of one field never race each
// other in a way that needs more).
#pragma once

#include <atomic>

template <typename T>
class PlayerValue {
public:
    PlayerValue(T initial = T()) : value(initial) {}
    PlayerValue(const PlayerValue&) = delete;
    PlayerValue& operator=(const PlayerValue&) = delete;
    operator T() const { return value.load(std::memory_order_relaxed); }
    T get() const { return value.load(std::memory_order_relaxed); }
    PlayerValue& operator=(T v) { value.store(v, std::memory_order_relaxed); return *this; }
    PlayerValue& operator+=(T v) { value.store(get() + v, std::memory_order_relaxed); return *this; }
    PlayerValue& operator-=(T v) { value.store(get() - v, std::memory_order_relaxed); return *this; }
    PlayerValue& operator*=(T v) { value.store(get() * v, std::memory_order_relaxed); return *this; }
    PlayerValue& operator/=(T v) { value.store(get() / v, std::memory_order_relaxed); return *this; }
    T operator++() { T v = get() + 1; value.store(v, std::memory_order_relaxed); return v; }

private:
    std::atomic<T> value;
};
