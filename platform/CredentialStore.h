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
// (a few ms), made at start and when a secret changes.
#pragma once

#include <map>
#include <string>

class CredentialStore {
public:
    // Connects to the Secret Service of the session bus now; without one the
    // store keeps its values in memory.
    explicit CredentialStore(const std::string& service);
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // True when the values go to the user's keyring.
    bool usesKeyring() const { return keyring; }
    // The value of a key; "" when there is none.
    std::string get(const std::string& key);
    // Stores the value; an empty value removes the entry. False when the
    // keyring refused it (the value is then kept in memory for this run).
    bool set(const std::string& key, const std::string& value);

private:
    std::string service;
    bool keyring = false;
    std::map<std::string, std::string> memory;  // memory mode, and values the keyring refused
};
