// The online catalogue folders: "moviora:" (the Moviora catalogue's genre
// and song lists, kept as local copies beside the tag database) and
// "medianet:" (a MediaNet store search), and the signed store request
// `getMNOpenResult` that the store purchase tasks use too.
//
// Threads: a folder's loader runs on the loading thread (or on the thread
// that creates the root "moviora:" folder); the transfer's callbacks run on
// that thread inside the transfer and poll the folder's stopRequested, which
// other threads set. The settings are copied under a lock at each use.
//
// Safety: only http and https addresses are fetched (also a downloaded
// "listurl"), with connect and total time-outs and a size cap; HTTP 400 and
// above fails, so an error page is never kept as a list. TLS peers are
// verified (against caFile when set). The store keys are never logged,
// printed or stored by this code.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CID3v2Tag;
class TagCacheDirectory;
typedef void CURL;

struct CatalogueSettings {
    std::string movioraGenreListUrl;  // the Moviora genre list document
    std::string mediaNetHost;         // store REST host, "name" or "name:port"
    std::string mediaNetApiKey;       // sent as "ApiKey"
    std::string mediaNetSigningKey;   // HMAC-MD5 key of signed queries
    std::string caFile;               // trusted CAs for TLS; "" = the system's
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
    size_t maxDocumentBytes = size_t(16) << 20;  // a larger answer fails
};

// The application sets these from its settings (none is built in).
void setCatalogueSettings(const CatalogueSettings& settings);
CatalogueSettings catalogueSettings();

// Age limits of the local copies, seconds: a copy at most this old is used.
constexpr long kMovioraGenreListMaxAge = 431999;
constexpr long kMovioraSongListMaxAge = 169199;

// The transfer's write callback: appends to the folder's downloadBuffer and
// moves its progress up to 0.7; 0 (abort) on a stop or past the size cap.
size_t moviora_write_data(void* data, size_t size, size_t count, void* folder);

// One store request: https or http to the store host's root with the query
// (plus "&ApiKey=" with withKey, plus "&signature=" HMAC-MD5 of everything
// after "?" with sign), POSTing `body` when not empty. The answer, or "" on
// failure or stop. The caller owns `curl`.
std::string getMNOpenResult(TagCacheDirectory* folder, CURL* curl, const std::string& query,
                            const std::string& body, bool https, bool sign, bool withKey);

// The store's search query for a keyword (percent-encoded as one value).
std::string mediaNetSearchQuery(const std::string& keyword);

// ---- the document walks (outside data; also driven by the fuzz target) ----
// The "genre" elements of a genre list, in order.
std::vector<std::string> movioraGenreElements(const std::string& document);
// The entry tag of one "song" element (owned by the caller).
CID3v2Tag* movioraSongTag(const std::string& songElement);
// Walks the "song" elements while keepGoing() holds; `found` receives the
// tag of each one that matches the search text (or every one when it is
// empty) and the end position of each element, matched or not (tag null).
void movioraWalkSongs(const std::string& document, const std::string& searchText,
                      const std::function<bool()>& keepGoing,
                      const std::function<void(CID3v2Tag*, size_t)>& found);
// The entry tag of one MediaNet "track" element (owned by the caller).
CID3v2Tag* mediaNetTrackTag(const std::string& trackElement);
void mediaNetWalkTracks(const std::string& document, const std::function<bool()>& keepGoing,
                        const std::function<void(CID3v2Tag*, size_t)>& found);
