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
// (a few ms), made when a secret is first read or changed. The Secret
// Service is looked for then, not when the store is made: without a session
// bus, GLib looks for one by starting dbus-launch, which the program's start
// need not wait for.
#pragma once

#include <map>
#include <string>

class CredentialStore {
public:
    // The store of `service`'s secrets; the session bus's Secret Service is
    // looked for at the first use (without one the store keeps its values in
    // memory).
    explicit CredentialStore(const std::string& service);
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // True when the values go to the user's keyring.
    bool usesKeyring() const;
    // The value of a key; "" when there is none.
    std::string get(const std::string& key);
    // Stores the value; an empty value removes the entry. False when the
    // keyring refused it (the value is then kept in memory for this run).
    bool set(const std::string& key, const std::string& value);

private:
    std::string service;
    mutable bool looked = false;   // the Secret Service was looked for
    mutable bool keyring = false;  // ... and answered
    std::map<std::string, std::string> memory;  // memory mode, and values the keyring refused
};
