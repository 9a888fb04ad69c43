// The two online stores' purchase tasks of the background worker (kinds 0
// and 1) and what they are given: the stores' addresses and keys, which are
// settings of the user's ("store.xml" in the support folder) and secrets of
// the credential store; nothing of them is built in.
//
// Moviora: the purchase form goes to the store's payment script over HTTPS
// (certificates checked); an answer that is an address is downloaded into
// the purchase folder. MediaNet: a cart of the products is created and paid
// through the store's signed calls; nothing is downloaded.
//
// Card number, security code and the request address (which carries them)
// never appear in a status or error text, and so never in the log.
//
// Threads: the tasks run on the worker thread; the setup is made before the
// worker starts and never changes afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct tBackgroundTask;

struct tStoreSetup {
    std::string movioraServer;          // "https://host[:port]" of the Moviora store; "" = not set up
    std::string mediaNetNamespace;      // XML namespace of the MediaNet API
    std::string mediaNetPartnerDomain;  // the store partner's web domain (userDomain)
    std::string mediaNetBuyerAddress;   // IPv4 address sent as the buyer's (userIp)
    std::string mediaNetApiKey;         // credential store
    std::string mediaNetApiSecret;      // credential store (signs the queries)
    std::string caFile;                 // extra trusted certificates (PEM); "" = the system's only
    std::string mediaNetHost;           // the MediaNet REST host, "name" or "name:port"; "" = not set up
    std::string movioraGenreListUrl;    // the Moviora catalogue's genre list (browser folders)
    // The MediaNet store call: query, XML body, https, signed, with the API
    // key; returns the answer body, "" on failure.
    std::function<std::string(const tStoreSetup& setup, const std::string& query, const std::string& body,
                              bool secure, bool sign, bool withKey)>
        mediaNetCall;
};

// The store setup of the support folder: "store.xml" with the elements
// MOVIORA_SERVER, MEDIANET_NAMESPACE, MEDIANET_PARTNERDOMAIN,
// MEDIANET_BUYERADDRESS, STORE_CAFILE, MEDIANET_HOST and MOVIORA_GENRELIST (values unescaped by the settings
// file's rules); the API key and secret are given by the caller.
tStoreSetup readStoreSetup(const std::string& supportFolder, const std::string& apiKey,
                           const std::string& apiSecret);

// ---- the form's value rules ----
// Removes "-", "/", ".", "(" and ")" when `strip` is set, then percent-encodes
// every byte but letters, digits and "-._~" (a blank becomes "%20").
std::string tmpURLEncode(const std::string& value, bool strip);
// The part after the first "++" when there is one ("Germany++DE" -> "DE").
std::string storeCountry(const std::string& country);
// Three or more characters: the last two; fewer than two: padded with "0" to two.
std::string storeExpiryYear(const std::string& year);

// ---- the stores' answers ----
// Content of the first element spelled exactly `name` ("" when absent).
std::string storeAnswerElement(const std::string& answer, const std::string& name);
// The Moviora store's answer as a download address: trimmed of blanks and
// line breaks, beginning with "http" (any case) and holding no further line
// break or NUL; "" when the answer is a refusal.
std::string storeDownloadAddress(const std::string& reply);

// libcurl write callback: appends to the task's reply text (up to 64 KiB;
// more ends the transfer).
size_t moviora2_write_songurl(void* data, size_t size, size_t count, void* task);
