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
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void FakeMidiClient::deliver(const std::vector<uint8_t>& packet) {
    if (closed)
        return;
    if (lock_)
        pthread_mutex_lock(lock_);
    handler_(packet.data(), packet.size(), context_);
    if (lock_)
        pthread_mutex_unlock(lock_);
}
