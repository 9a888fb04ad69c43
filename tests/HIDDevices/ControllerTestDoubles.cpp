/*
 * Plays the MIDI system in memory: created clients are listed with the system, and packets passed
 * to a client run its handler in the calling thread.
 */
#include "ControllerTestDoubles.h"

#include <algorithm>

MidiClient* FakeMidiSystem::createClient(const std::string& clientName, tMidiPacketHandler handler, void* context,
                                         pthread_mutex_t* dispatchLock) {
    auto* client = new FakeMidiClient(this, clientName, handler, context, dispatchLock);
    clients.push_back(client);
    return client;
}

FakeMidiClient::~FakeMidiClient() {
    auto& list = system_->clients;
    // The list holds plain pointers, so a client leaves it on destruction; the system must outlive
    // its clients.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void FakeMidiClient::deliver(const std::vector<uint8_t>& packet) {
    if (closed)
        return;
    // The handler runs with this lock held; without a lock it runs unguarded.
    if (lock_)
        pthread_mutex_lock(lock_);
    handler_(packet.data(), packet.size(), context_);
    if (lock_)
        pthread_mutex_unlock(lock_);
}

int FakeMidiClient::connectSources(const std::string& name) {
    int count = 0;
    for (size_t i = 0; i < system_->sources.size(); ++i)
        if (midiDisplayName(system_->sources[i]) == midiDisplayName(name)) {
            // Every source whose display name matches is connected, while setDestination stops at
            // the first match.
            connectedSources.push_back(static_cast<int>(i));
            ++count;
        }
    return count;
}

bool FakeMidiClient::setDestination(const std::string& name) {
    for (size_t i = 0; i < system_->destinations.size(); ++i)
        if (midiDisplayName(system_->destinations[i]) == midiDisplayName(name)) {
            destination = static_cast<int>(i);
            return true;
        }
    // Without a match, the earlier destination stays set.
    return false;
}
