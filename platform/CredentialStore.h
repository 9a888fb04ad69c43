// The user's credential store: secrets the program must keep across runs
// (the broadcast password, the payment card of the song store) live here and
// never in a settings file, a log or on the screen.
//
// Backed by the Secret Service (libsecret: GNOME Keyring, KeePassXC, ...),
// one item per key with the attributes "service" (the product name) and
// "key". When no Secret Service answers on the session bus, the values live
// in this object's memory only and are gone when it is deleted; nothing is
// ever written to a file.
//
// Main thread only. The keyring calls are synchronous D-Bus round trips
// (a few ms), made at start and when a secret changes. Looking for the
// Secret Service (GLib's D-Bus set-up, and without a session bus its
// attempt to start dbus-launch) runs on a thread of its own from the
// store's making, so the program's start goes on meanwhile; the first
// question waits for it.
#pragma once

#include <future>
#include <map>
#include <string>

class CredentialStore {
public:
    // Starts looking for the Secret Service of the session bus; without one
    // the store keeps its values in memory.
    explicit CredentialStore(const std::string& service);
    ~CredentialStore();
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // True when the values go to the user's keyring (waits for the look-up).
    bool usesKeyring() { return keyringFound(); }
    // The value of a key; "" when there is none.
    std::string get(const std::string& key);
    // Stores the value; an empty value removes the entry. False when the
    // keyring refused it (the value is then kept in memory for this run).
    bool set(const std::string& key, const std::string& value);

private:
    bool keyringFound();

    std::string service;
    std::future<bool> lookUp; // the Secret Service's look-up, until its answer is taken
    bool keyring = false;
    std::map<std::string, std::string> memory;  // memory mode, and values the keyring refused
};
