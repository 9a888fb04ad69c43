// The store purchases database ("moviora.db"): which local file belongs to a
// store item's browser path ("moviora:" + id). The worker thread records a
// finished download; song loading (main thread) looks a path up. The one
// connection is opened on the first use by either thread (serialised by
// storeDatabaseLock) and closed when the application object goes.
// Statements run on SQLite's serialised build, so no further lock.
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixStore.h"

#include "CatalogueFolders.h"
#include "SQLDatabase.h"
#include "TagCacheDirectory.h"

#include <curl/curl.h>

void Vellmix::moviora_initDB() {
    std::lock_guard<std::mutex> guard(storeDatabaseLock);
    if (storeDatabase)
        return;
    // An unwritable support folder leaves a closed connection: every
    // statement then fails and lookups answer "".
    storeDatabase = new SQLDatabase(supportFolder + "/moviora.db");
    storeDatabase->executeQuery("CREATE TABLE IF NOT EXISTS purchases (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, filename TEXT)");
    storeDatabase->executeQuery("CREATE INDEX IF NOT EXISTS purchases_key ON purchases (key)");
}

void Vellmix::setMovioraPurchase(const std::string& key, const std::string& file) {
    moviora_initDB();
    SQLDatabase* db = storeDatabase;
    const std::string id = db->getOneResult("SELECT ID FROM purchases WHERE key = ?", {SQLValue::Text(key)});
    if (!id.empty())
        db->executeBound("UPDATE purchases SET filename = ? WHERE key = ?", {SQLValue::Text(file), SQLValue::Text(key)});
    else
        db->executeBound("INSERT INTO purchases (key, filename) VALUES (?, ?)", {SQLValue::Text(key), SQLValue::Text(file)});
}

std::string Vellmix::getMovioraPurchase(const std::string& key) {
    moviora_initDB();
    return storeDatabase->getOneResult("SELECT filename FROM purchases WHERE key = ?", {SQLValue::Text(key)});
}

void Vellmix::closeStoreDatabase() {
    std::lock_guard<std::mutex> guard(storeDatabaseLock);
    delete storeDatabase;
    storeDatabase = nullptr;
}

void Vellmix::recordStorePurchase(const std::string& key, const std::string& file) {
    setMovioraPurchase(key, file);
}

std::string VellmixPlayer::getStorePurchase(const std::string& path) {
    return app ? app->getMovioraPurchase(path) : std::string();
}

// The MediaNet store call: the signed store request of the catalogue
// folders, on a folder object of its own (its transfer buffer and stop flag)
// and a transfer handle of its own.
static std::string mediaNetStoreCall(const tStoreSetup& setup, const std::string& query, const std::string& body,
                                     bool https, bool sign, bool withKey) {
    if (setup.mediaNetHost.empty()) return std::string();
    CURL* curl = curl_easy_init();
    if (!curl) return std::string();
    TagCacheDirectory scratch(std::string(), nullptr, nullptr, false, false, false);
    const std::string answer = getMNOpenResult(&scratch, curl, query, body, https, sign, withKey);
    curl_easy_cleanup(curl);
    return answer;
}

std::shared_ptr<const tStoreSetup> Vellmix::makeStoreSetup() {
    auto setup = std::make_shared<tStoreSetup>(
        readStoreSetup(supportFolder, getSecret("MEDIANET_APIKEY"), getSecret("MEDIANET_APISECRET")));
    setup->mediaNetCall = mediaNetStoreCall;
    // The catalogue folders ("moviora:", "medianet:") and the store request
    // use the same service set-up.
    CatalogueSettings catalogue = catalogueSettings();
    catalogue.movioraGenreListUrl = setup->movioraGenreListUrl;
    catalogue.mediaNetHost = setup->mediaNetHost;
    catalogue.mediaNetApiKey = setup->mediaNetApiKey;
    catalogue.mediaNetSigningKey = setup->mediaNetApiSecret;
    catalogue.caFile = setup->caFile;
    setCatalogueSettings(catalogue);
    return setup;
}
