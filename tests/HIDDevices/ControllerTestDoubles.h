// Test doubles for the controller device: a MIDI system that lists the names
// it is given and records what its clients connect and send, and a mapped
// object that records every message and output slot it is offered.
#pragma once

#include "HIDObject.h"
#include "MidiSystem.h"

#include <string>
#include <vector>

class FakeMidiClient;

class FakeMidiSystem : public MidiSystem {
public:
    std::string apiName() override { return "test double"; }
    std::vector<std::string> sourceNames() override { return sources; }
    std::vector<std::string> destinationNames() override { return destinations; }
    MidiClient* createClient(const std::string& clientName, tMidiPacketHandler handler, void* context,
                             pthread_mutex_t* dispatchLock) override;

    std::vector<std::string> sources;
    std::vector<std::string> destinations;
    std::vector<FakeMidiClient*> clients;  // every client made, until it is deleted
};

class FakeMidiClient : public MidiClient {
public:
    FakeMidiClient(FakeMidiSystem* system, std::string name, tMidiPacketHandler handler, void* context,
                   pthread_mutex_t* lock)
        : clientName(std::move(name)), system_(system), handler_(handler), context_(context), lock_(lock) {}
    ~FakeMidiClient() override;
    int connectSources(const std::string& name) override;
    bool setDestination(const std::string& name) override;
    bool send(const uint8_t* bytes, size_t length) override {
        if (destination < 0)
            return false;
        sent.emplace_back(bytes, bytes + length);
        return true;
    }
    void close() override { closed = true; }
    // Hands one packet to the client's handler as the read thread would.
    void deliver(const std::vector<uint8_t>& packet);

    std::string clientName;
    std::vector<int> connectedSources;
    int destination = -1;
    std::vector<std::vector<uint8_t>> sent;
    bool closed = false;

private:
    FakeMidiSystem* system_;
    tMidiPacketHandler handler_;
    void* context_;
    pthread_mutex_t* lock_;
};

// Records what the device offers; `handles` decides its answer, `pendAfter`
// makes it report a pending hold trigger once it has been offered a message.
class RecordingObject : public HIDObject {
public:
    struct tOffer {
        std::vector<int> message;
        int slot;
    };
    explicit RecordingObject(HIDDevice* device) : HIDObject(nullptr, device) {}
    bool handleMessage(const std::vector<int>& message, int slot, double) override {
        offers.push_back({message, slot});
        if (pendAfter)
            triggerPending[0] = true;
        return handles;
    }
    void handleOutput(int slot) override { outputSlots.push_back(slot); }
    void handleTrigger() override {
        ++triggerCalls;
        triggerPending[0] = false;
    }
    std::vector<tOffer> offers;
    std::vector<int> outputSlots;
    int triggerCalls = 0;
    bool handles = false;
    bool pendAfter = false;
};
