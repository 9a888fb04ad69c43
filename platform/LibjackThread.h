// What marks the functions of ours that libjack's threads run (the JACK
// callbacks and the hand-over they make). libjack cancels its threads
// asynchronously, at any instruction; the cancel unwinds the thread through
// these functions. In the program's builds they have nothing to clean up,
// so the unwinding passes through them. ThreadSanitizer's instrumentation
// gives every function a cleanup, and an unwinding that starts at an
// instruction that is no call in such a function ends in std::terminate
// (seen: a JACK test's stream closed during its callback). So they are left
// out of that instrumentation; nothing changes in other builds.
#pragma once

// ThreadSanitizer then no longer sees the atomics these functions use to
// hand data over, only the copies its interceptors record: the hand-overs
// are told to it (VX_TSAN_RELEASE and VX_TSAN_ACQUIRE on the atomic's address,
// as its own atomics would).
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define VX_ON_LIBJACK_THREAD __attribute__((no_sanitize_thread))
#define VX_TSAN_ACQUIRE(address) __tsan_acquire(const_cast<void*>(static_cast<const volatile void*>(address)))
#define VX_TSAN_RELEASE(address) __tsan_release(const_cast<void*>(static_cast<const volatile void*>(address)))
#else
#define VX_ON_LIBJACK_THREAD
#define VX_TSAN_ACQUIRE(address) ((void)0)
#define VX_TSAN_RELEASE(address) ((void)0)
#endif
