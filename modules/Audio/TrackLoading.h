// The shared "trackLoading" thread: one thread serves every live player. It
// runs every registered player's loading step (Player::getSomeDataNow) in
// slices of about 3 ms (6 ms while a player is short of data), lets the most
// urgent player of a slice decide how hard the others work, and then pauses
// about as long as it worked, so loading takes about half of one processor.

// Urgency (result of a loading step and argument of the next one): 0 nothing
// done; 1 analysis done, loading not needed; 2 loading behind but not
// critical; 3 critical while stopped; 4 critical while playing.
//
// Threads: the slot table is written by player construction and destruction
// (main thread) under its own lock; the loading thread copies the published
// players out of it at the start of every slice. Start and stop are called
// from the main thread.
#pragma once

#include <atomic>

#include "PlatformIndependent.h"

class Player;

// The slot table of the players the thread serves. It has no fixed size: a
// new player takes the first free slot, or a new one at the end, so every live
// player is served.
void trackLoading_register(Player* player);
// The slot a player holds (-1: none) and the number of slots in the table.
int trackLoading_slotOf(const Player* player);
int trackLoading_slotCount();
// The thread while it runs, else null.
extern std::atomic<THREAD_HANDLE> trackLoading_ThreadHandle;
// 1 asks the thread to end; the thread sets it back to 0 when it ends.
extern std::atomic<int> trackLoading_StopThread;
// Set when a player has new work (a new song or buffer): the thread ends its
// pause early instead of sleeping it out. Set it through trackLoading_wakeUp,
// which also wakes a pausing thread at once.
extern std::atomic<bool> trackLoading_Wake;
void trackLoading_wakeUp();
// The share of time the thread works.
extern const double trackLoading_cpuUse;

// The thread serves a slot's player only once it is published: after its
// construction has completed (Player::updateBuffer, or Player::init with a
// path), so it never calls into a half-built object. Withdrawing stops the
// thread, empties the player's slot and restarts the thread for the others,
// so a half-destroyed player is never called either.
void trackLoading_publish(Player* player);
void trackLoading_withdraw(Player* player);

// Starts the thread; false when it already runs or could not be started.
bool trackLoading_Start();
// Asks the thread to end and waits for it (50 ms steps, at most 10 s);
// false when no thread runs.
bool trackLoading_Stop();
// The thread body; its argument is ignored.
void* trackLoading_Proc(void* unused);
// True while the calling thread runs the loading steps of an audio callback
// (inline loading): those steps must neither sleep nor wait for a lock.
bool trackLoading_InAudioCallback();
