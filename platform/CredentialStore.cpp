// The credential store on libsecret; see CredentialStore.h.
#include "CredentialStore.h"

#include <libsecret/secret.h>

#include <system_error>

namespace {

// Items are found by these two attributes, so `secret-tool lookup service
// NAME key KEY` finds them too.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.qelmoru.Vellmix.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// True when a Secret Service answers on the session bus.
bool findSecretService() {
    GError* error = nullptr;
    SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (!secretService) return false;
    g_object_unref(secretService);
    return true;
}

}  // namespace

CredentialStore::CredentialStore(const std::string& service) : service(service) {
    try {
        lookUp = std::async(std::launch::async, findSecretService);
    } catch (const std::system_error&) {
        keyring = findSecretService(); // no thread to be had: looked for now
    }
}

// A look-up still running is waited for (the future's end).
CredentialStore::~CredentialStore() = default;

bool CredentialStore::keyringFound() {
    if (lookUp.valid()) keyring = lookUp.get();
    return keyring;
}

std::string CredentialStore::get(const std::string& key) {
    if (auto it = memory.find(key); it != memory.end()) return it->second;
    if (!keyringFound()) return std::string();
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "key",
                                               key.c_str(), nullptr);
    if (error) g_error_free(error);
    std::string result = value ? value : "";
    if (value) secret_password_free(value);
    return result;
}

bool CredentialStore::set(const std::string& key, const std::string& value) {
    if (!keyringFound()) {
        if (value.empty())
            memory.erase(key);
        else
            memory[key] = value;
        return true;
    }
    GError* error = nullptr;
    gboolean done;
    if (value.empty()) {
        secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "key", key.c_str(),
                                   nullptr);
        done = error == nullptr;
    } else {
        const std::string label = service + " " + key;
        done = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                          &error, "service", service.c_str(), "key", key.c_str(), nullptr);
    }
    if (error) g_error_free(error);
    if (done) {
        memory.erase(key);
        return true;
    }
    // Refused (a locked keyring whose prompt was dismissed): keep it for this run.
    if (value.empty())
        memory.erase(key);
    else
        memory[key] = value;
    return false;
}
