// The Moviora and MediaNet folder loaders (see CatalogueFolders.h).
#include "CatalogueFolders.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <mutex>

#include "ID3v2Tag.h"
#include "PageFetch.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "md5.h"
#include "modTools.h"

namespace {

// Fills catalogue folders with genres and songs from the Moviora and MediaNet services, and builds
// the signed request that the store purchases use as well. Each load passes through runTransfer,
// which collects the XML in the folder's downloadBuffer; walkElements then cuts out the elements,
// which become tags owned by the folder. Moviora documents are kept on disk for a while, whereas
// MediaNet is asked anew on each load. Progress runs to 0.7 while downloading, to 0.99 while
// reading, and to 1.0 once loaded. The settings are shared between threads under one lock and must
// be set before the first request.
std::mutex gSettingsLock;
// Created on first use and never deleted, so a thread still running at program exit cannot meet a
// destroyed object. Callers must hold gSettingsLock as long as they use the reference.
CatalogueSettings& settingsStore() {
    static CatalogueSettings* settings = new CatalogueSettings();
    return *settings;
}

// An empty value sets no frame, so elements absent from the XML leave no empty frames in the tag.
void setText(CID3v2Tag* tag, const char* id, const std::string& value, unsigned char encoding = ID3_ENC_UTF8) {
    if (!value.empty())
        tag->setFrame(id, value, encoding);
}

// The folder beside the main database that holds a service's files, made
// when missing; "" without a tag database.
std::string serviceFolder(TagCacheDirectory* folder, const char* name) {
    if (!folder->tagCache || folder->tagCache->dbFileName.empty())
        return std::string();
    const std::string dir = getFilePath(folder->tagCache->dbFileName) + name + "/";
    // The closing slash is cut off for this call only; callers append file names directly to the
    // returned folder.
    makeDirectory(dir.substr(0, dir.size() - 1));
    return dir;
}

// Aborts the transfer on a stop also while no data arrives.
int stopCheck(void* folder, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TagCacheDirectory*>(folder)->stopRequested ? 1 : 0;
}

// Runs one transfer into the folder's downloadBuffer (emptied first). True
// when it completed with a status below 400 and no stop was requested.
bool runTransfer(TagCacheDirectory* folder, CURL* curl, const std::string& url, curl_slist* headers,
                 const std::string* body) {
    // Emptied before the checks, so a refused address leaves no older document behind for the
    // caller to read.
    folder->downloadBuffer.clear();
    // curl reads the address as a C string and would stop at a NUL, fetching something other than
    // the address that was checked.
    if (!httpIsFetchableUrl(url) || url.find('\0') != std::string::npos || !httpInitialize())
        return false;
    // One copy serves the whole set-up, so the options agree with each other even if another
    // thread changes the settings meanwhile.
    const CatalogueSettings settings = catalogueSettings();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
    // Covers a document whose size is announced. moviora_write_data applies the same cap to the
    // data as it arrives, which also bounds one without a stated length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)settings.maxDocumentBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, moviora_write_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, folder);
    // Needed for stopCheck to be called at all.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, folder);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Setting post fields turns the request into a POST. Searches pass an empty body and so remain
    // a GET.
    if (body && !body->empty()) {
        // The size has to be set before COPYPOSTFIELDS, which copies that many bytes; otherwise
        // curl would measure the text up to its first NUL.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body->size());
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->c_str());
    }
    const CURLcode result = curl_easy_perform(curl);
    // curl reports success for an error page too, as FAILONERROR is not set, so the status is
    // tested separately. A stop that comes after the last byte still makes the result false.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return result == CURLE_OK && status < 400 && !folder->stopRequested;
}

// A Moviora document into downloadBuffer: the local copy when it is at most
// maxAge seconds old, else a download that replaces the copy. False when
// there is no fresh copy and the download failed or was stopped (the copy
// is then left as it was and downloadBuffer is empty).
bool fetchDocument(TagCacheDirectory* folder, const std::string& localFile, const std::string& url, long maxAge) {
    folder->downloadBuffer.clear();
    struct stat info {};
    if (!localFile.empty() && stat(localFile.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // With a maxAge of 3600, a copy changed 100 seconds ago is used and one changed 4000
        // seconds ago is not. A file time in the future gives a negative age and counts as fresh.
        if ((long long)time(nullptr) - (long long)info.st_mtime <= maxAge)
            folder->downloadBuffer = readFileContents(localFile);
        // Even an outdated copy is a good guess at the size of the new download, which the
        // progress value is measured against. The limit keeps the size within an int.
        folder->expectedDownloadSize = (int)std::min<long long>(info.st_size, 1 << 30);
    }
    // An empty copy is treated like a missing one and leads to a download.
    if (!folder->downloadBuffer.empty())
        return true;
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    const bool ok = runTransfer(folder, curl, url, nullptr, nullptr);
    curl_easy_cleanup(curl);
    if (!ok) {
        // Drops what a broken transfer had collected, so no half document gets parsed.
        folder->downloadBuffer.clear();
        return false;
    }
    if (!localFile.empty()) {
        // Keeping a copy is optional. If writing fails, commit is skipped and the document is
        // still delivered from downloadBuffer.
        AtomicFileWriter writer(localFile);
        if (writer.isOpen() && writer.write(folder->downloadBuffer.data(), folder->downloadBuffer.size()))
            writer.commit();
    }
    return true;
}

// Walks the elements `name` (lower case) of a document in order.
void walkElements(const std::string& document, const char* name, const std::function<bool()>& keepGoing,
                  const std::function<void(const std::string&, size_t)>& each) {
    std::string lower;
    size_t position = 0;
    while (keepGoing()) {
        // Preset to the current position, so a search that finds nothing leaves end where it was
        // and the loop stops. The test also rules out an endless loop, since each round must move
        // forward.
        size_t end = position;
        const std::string element = getXMLElementCIFast(document, lower, name, position, &end);
        if (end <= position)
            break;
        each(element, end);
        position = end;
    }
}

} // namespace

// Replaces the whole set. To change a few values, read the current settings first, alter the copy
// and pass it back, as makeStoreSetup does.
void setCatalogueSettings(const CatalogueSettings& settings) {
    std::lock_guard<std::mutex> guard(gSettingsLock);
    settingsStore() = settings;
}

// Returns a copy made under the lock, so callers can go on using it without holding anything.
CatalogueSettings catalogueSettings() {
    std::lock_guard<std::mutex> guard(gSettingsLock);
    return settingsStore();
}

size_t moviora_write_data(void* data, size_t size, size_t count, void* folderPtr) {
    auto* folder = static_cast<TagCacheDirectory*>(folderPtr);
    // Accepting 0 bytes of a block makes curl end the transfer.
    if (folder->stopRequested)
        return 0;
    const size_t bytes = size * count;
    const size_t cap = catalogueSettings().maxDocumentBytes;
    // Testing bytes against the cap first keeps the subtraction from wrapping around. With a cap
    // of 100 and 80 bytes held, a block of 30 is refused because 80 is more than 70.
    if (bytes > cap || folder->downloadBuffer.size() > cap - bytes)
        return 0;
    folder->downloadBuffer.append(static_cast<const char*>(data), bytes);
    // With 2000000 bytes expected, 1000000 received give 0.35. A document larger than expected
    // stays at 0.7, where the reading phase takes over.
    const double expected = folder->expectedDownloadSize > 0 ? folder->expectedDownloadSize : 2000000.0;
    folder->progress = std::min(0.7, (double)folder->downloadBuffer.size() * 0.7 / expected);
    return bytes;
}

// ---------------------------------------------------------------------------
// Moviora
// ---------------------------------------------------------------------------

std::vector<std::string> movioraGenreElements(const std::string& document) {
    std::vector<std::string> genres;
    // The whole elements are kept, not just the names, because initFromMoviora later needs both
    // "name" and "listurl" of a genre.
    walkElements(document, "genre", [] { return true; },
                 [&](const std::string& element, size_t) { genres.push_back(element); });
    return genres;
}

// Returns a new tag that the caller has to take over. Its path carries the product id and the
// preview, joined by a colon.
CID3v2Tag* movioraSongTag(const std::string& songElement) {
    std::string song = songElement;
    auto part = [&](const char* name) { return getXMLElementCI(song, name); };
    auto* tag = new CID3v2Tag();
    tag->path = "moviora:" + part("prod_id") + ":" + part("preview");
    setText(tag, "TIT2", part("title") + "  [" + part("provider") + "]");
    setText(tag, "TPE1", part("artist"));
    setText(tag, "TBPM", part("bpm"));
    setText(tag, "TCON", part("genre"));
    // Minutes × 100 + seconds, stored as milliseconds.
    const long long length = strToInt(part("length"));
    // A length of 345 means 3 minutes 45 seconds: 3 * 60000 + 45 * 1000 = 225000.
    setText(tag, "TLEN", std::to_string((length / 100) * 60000 + (length % 100) * 1000));
    return tag;
}

void movioraWalkSongs(const std::string& document, const std::string& searchText,
                      const std::function<bool()>& keepGoing,
                      const std::function<void(CID3v2Tag*, size_t)>& found) {
    const std::string search = strtolower(searchText);
    walkElements(document, "song", keepGoing, [&](const std::string& element, size_t end) {
        // The search runs over the whole element in lower case, so artist, genre or provider can
        // match as well as the title.
        const bool match = search.empty() || strtolower(element).find(search) != std::string::npos;
        // Songs that do not match are still reported, with a null tag, so the receiver can move
        // its progress on. A tag that is passed becomes the receiver's.
        found(match ? movioraSongTag(element) : nullptr, end);
    });
}

void TagCacheDirectory::initFromMoviora() {
    clear(false);
    downloadBuffer.clear();
    // Without a tag database this is "", and fetchDocument then downloads each time and saves
    // nothing.
    const std::string local = serviceFolder(this, "moviora");
    const CatalogueSettings settings = catalogueSettings();

    bool fetched = true;
    // The genre list stays in the folder object, so a later load of the same folder skips this
    // step.
    if (genreList.empty()) {
        expectedDownloadSize = 2000000;
        fetched = fetchDocument(this, local.empty() ? local : local + "genres.xml", settings.movioraGenreListUrl,
                                kMovioraGenreListMaxAge);
        if (fetched)
            genreList = movioraGenreElements(downloadBuffer);
    }

    // "moviora:" + genre + "/" + search text; no "/" means the genre listing.
    const std::string rest = path.size() > 8 ? path.substr(8) : std::string();
    // "moviora:" has 8 characters. For "moviora:Rock/love/x" the rest is "Rock/love/x", which
    // gives the genre "Rock" and the search text "love"; anything after a second slash is dropped.
    const size_t slash = rest.find('/');
    std::string listUrl;
    std::string genre;
    std::string search;
    if (fetched && slash != std::string::npos) {
        genre = rest.substr(0, slash);
        search = rest.substr(slash + 1);
        search = search.substr(0, search.find('/'));
        for (std::string element : genreList)
            if (getXMLElementCI(element, "name") == genre) {
                listUrl = getXMLElementCI(element, "listurl");
                break;
            }
    }

    // The address stays empty for the plain genre listing and also for a genre that is not in the
    // list; both end in the branch that lists the genres.
    if (!listUrl.empty()) {
        expectedDownloadSize = 2000000;
        fetched = fetchDocument(this, local.empty() ? local : local + genre + ".xml", listUrl,
                                kMovioraSongListMaxAge);
        // At least 1, so the progress calculation cannot divide by zero.
        const double length = (double)std::max<size_t>(1, downloadBuffer.size());
        // After a failed fetch the buffer is empty, so this walk adds nothing and needs no check
        // of its own.
        movioraWalkSongs(downloadBuffer, search, [this] { return !stopRequested; },
                         [this, length](CID3v2Tag* tag, size_t end) {
                             if (tag)
                                 addTag(tag, false);
                             // Halfway through the document this gives 0.7 + 0.5 * 0.29 = 0.845.
                             progress = 0.7 + (double)end * 0.29 / length;
                         });
    } else if (fetched) {
        // The folder names are added under the entries lock, which is released at the end of this
        // branch.
        EntryLock lock(csEntries);
        for (std::string element : genreList)
            folders.push_back(getXMLElementCI(element, "name"));
    }
    downloadBuffer.clear();

    // A stopped or failed load leaves the folder not loaded: the next
    // request tries again.
    if (stopRequested || !fetched) {
        // The request to stop is used up here. Left set, it would make the next load fail at its
        // first transfer.
        stopRequested = false;
        return;
    }
    loaded = true;
    progress = 1.0;
}

// ---------------------------------------------------------------------------
// MediaNet
// ---------------------------------------------------------------------------

std::string mediaNetSearchQuery(const std::string& keyword) {
    std::string encoded;
    static const char* kHex = "0123456789ABCDEF";
    for (unsigned char c : keyword) {
        // The ranges are spelled out so the result does not depend on the locale as isalnum would.
        // The UTF-8 bytes C3 A4 become "%C3%A4".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            encoded += (char)c;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    // Asks for the first page alone, so a search brings at most 100 tracks.
    return "method=Search.GetTracks&format=xml&name=&keyword=" + encoded + "&page=1&pageSize=100";
}

std::string getMNOpenResult(TagCacheDirectory* folder, CURL* curl, const std::string& query,
                            const std::string& body, bool https, bool sign, bool withKey) {
    const CatalogueSettings settings = catalogueSettings();
    std::string address = (https ? "https://" : "http://") + settings.mediaNetHost + "/";
    if (!query.empty()) {
        // The key goes in before the signature is computed, so the signature covers it. An empty
        // query gets neither of the two.
        std::string q = query;
        if (withKey)
            q += "&ApiKey=" + settings.mediaNetApiKey;
        address += "?" + q;
        // Signs exactly the text that was just appended. Changing the query after this point, even
        // in order or encoding, would make the signature wrong.
        if (sign)
            address += "&signature=" + hash_hmac(q, settings.mediaNetSigningKey);
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/xml");
    const bool ok = runTransfer(folder, curl, address, headers, &body);
    // The handle belongs to the caller and outlives this call, so it must let go of the header
    // list before the list is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    // The address holds the key: it is wiped rather than left in a freed block.
    std::fill(address.begin(), address.end(), '\0');
    // A failed transfer gives "" even if part of an answer had arrived.
    return ok ? folder->downloadBuffer : std::string();
}

CID3v2Tag* mediaNetTrackTag(const std::string& trackElement) {
    std::string track = trackElement;
    auto part = [&](std::string& text, const char* name) { return getXMLElementCI(text, name); };
    // Cut out first and searched on their own below, since a name such as "title" occurs both in
    // the track and in its album.
    std::string artist = part(track, "artist");
    std::string album = part(track, "album");

    auto* tag = new CID3v2Tag();
    tag->path = "medianet:" + part(track, "mnetid") + ":";
    setText(tag, "TIT2", part(track, "title"));
    setText(tag, "TPE1", part(artist, "name"));
    setText(tag, "TCON", part(track, "genre"));
    // "03-15-2009" is split into three parts and reordered to "2009-03-15". A date with any other
    // number of parts is left out.
    const std::vector<std::string> date = strsplit(part(track, "releasedate"), "-");
    if (date.size() == 3)
        setText(tag, "TDRC", date[2] + "-" + date[0] + "-" + date[1], ID3_ENC_LATIN1);
    setText(tag, "TRCK", part(track, "tracknumber"));
    const std::string tracks = part(album, "numberoftracks");
    // Track 3 of an album with 12 tracks becomes "3/12". The frame set just above is read back for
    // this, so the order of the two steps matters.
    if (!tracks.empty()) {
        const std::string* current = tag->getFrame("TRCK");
        setText(tag, "TRCK", (current ? *current : std::string()) + "/" + tracks, ID3_ENC_LATIN1);
    }
    setText(tag, "TPOS", part(track, "discnumber"));
    setText(tag, "TALB", part(album, "title"));
    setText(tag, "TPUB", part(album, "label"));
    // The album cover is preferred; the artist picture is used only when there is no cover.
    const std::string cover = part(album, "album150x150");
    const std::string artistPicture = part(artist, "artist180x80");
    if (!cover.empty())
        tag->setPictureURL(cover, 3, std::string());
    else if (!artistPicture.empty())
        tag->setPictureURL(artistPicture, 13, std::string());
    // "3:45" gives 3 * 60000 + 45 * 1000 = 225000 milliseconds. A text with three parts, such as
    // "1:02:03", sets no length.
    const std::vector<std::string> duration = strsplit(part(track, "duration"), ":");
    if (duration.size() == 2)
        setText(tag, "TLEN",
                std::to_string((long long)strToInt(duration[0]) * 60000 + (long long)strToInt(duration[1]) * 1000));
    const std::string popularity = part(track, "popularityranking");
    // A ranking of 42 becomes "#00042"; the padding lets rankings of up to five digits sort
    // correctly as text.
    if (!popularity.empty())
        setText(tag, "COMM", "#" + prePad(std::to_string(strToInt(popularity)), 5, "0"));
    return tag;
}

// The service has already applied the search, so every element yields a tag, never null, and the
// receiver takes it over.
void mediaNetWalkTracks(const std::string& document, const std::function<bool()>& keepGoing,
                        const std::function<void(CID3v2Tag*, size_t)>& found) {
    walkElements(document, "track", keepGoing,
                 [&](const std::string& element, size_t end) { found(mediaNetTrackTag(element), end); });
}

void TagCacheDirectory::initFromMediaNet() {
    clear(false);
    downloadBuffer.clear();
    // Called just to have the folder made; the returned name is not needed, as search results are
    // not saved here.
    serviceFolder(this, "medianet");

    // "medianet:" + keyword; a path with a "/" or without a keyword searches
    // with an empty one.
    std::string keyword;
    // "medianet:" has 9 characters, so "medianet:Blue" searches for "blue", while "medianet:Blue/"
    // leaves the keyword empty.
    if (path.size() > 9 && path.back() != '/' && path.find('/') == std::string::npos)
        keyword = strtolower(path.substr(9));
    // An estimate used for the progress value alone: 125000 bytes received show as 0.35.
    expectedDownloadSize = 250000;

    std::string response;
    if (CURL* curl = httpInitialize() ? curl_easy_init() : nullptr) {
        // Searches go over https: the API key is in the query.
        response = getMNOpenResult(this, curl, mediaNetSearchQuery(keyword), std::string(), true, false, true);
        curl_easy_cleanup(curl);
    }
    // The response is a copy of its own, so the buffer can be released before the tracks are read.
    downloadBuffer.clear();
    const double length = (double)std::max<size_t>(1, response.size());
    mediaNetWalkTracks(response, [this] { return !stopRequested; },
                       [this, length](CID3v2Tag* tag, size_t end) {
                           addTag(tag, false);
                           progress = 0.7 + (double)end * 0.29 / length;
                       });
    // Tracks read before the stop are already in the folder, but it is not marked as loaded. The
    // flag is cleared so that the next request can run.
    if (stopRequested) {
        stopRequested = false;
        return;
    }
    loaded = true;
    progress = 1.0;
}
