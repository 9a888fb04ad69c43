// The threads libjack starts, started for sure.
//
// libjack (jackd2 1.9.21) starts most of its threads with StartSync: it
// creates the thread and then looks every millisecond, 1000 times, whether
// the thread has begun to run. A thread that has not run by then (a loaded
// machine keeps a new thread from a processor that long) counts as failed:
// libjack deletes the object the thread belongs to (its message buffer at
// the first opening of a client in the process, a client's notification
// channel, a client's process thread at activation) while the thread it
// created is still to run, and when that thread runs it calls through the
// deleted object (seen: the program ended with a jump into the heap or into
// the C library's data, on a thread of libjack's, during the start's
// listings and openings of JACK clients).
//
// installJackThreadStart gives libjack a thread creator of ours
// (jack_set_thread_creator): it creates the thread as libjack asks and
// returns only once the new thread runs, so that libjack's look finds it
// started at once. Called before any client of the process is opened;
// later calls do nothing.
#pragma once

void installJackThreadStart();
