// The store purchases database ("moviora.db"): which local file belongs to a
// store item's browser path ("moviora:" + id). The worker thread records a
// finished download; song loading (main thread) looks a path up. The one
// connection is opened on the first use by either thread (serialised by
// storeDatabaseLock) and closed when the application object goes.
// Statements run on SQLite's serialised build, so no further lock.
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixStore.h"

#include "SQLDatabase.h"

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

// The MediaNet store call belongs to the media library's store search
// (TagCacheDirectory::getMNOpenResult); until it is wired in here, every
// call answers "" and a MediaNet purchase fails at its cart.
static std::string mediaNetStoreCall(const tStoreSetup&, const std::string&, const std::string&, bool, bool, bool) {
    return std::string();
}

std::shared_ptr<const tStoreSetup> Vellmix::makeStoreSetup() {
    auto setup = std::make_shared<tStoreSetup>(
        readStoreSetup(supportFolder, getSecret("MEDIANET_APIKEY"), getSecret("MEDIANET_APISECRET")));
    setup->mediaNetCall = mediaNetStoreCall;
    return setup;
}
