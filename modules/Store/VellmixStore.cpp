// The store purchase tasks of the background worker (worker thread). See
// VellmixStore.h.
#include "VellmixStore.h"

#include "VellmixBackgroundWorker.h"
#include "VellmixXmlText.h"

#include "PageFetch.h"
#include "PlatformIndependent.h"
#include "modTools.h"

#include <curl/curl.h>

namespace {

// Runs one store purchase for the background worker, choosing the Moviora or the MediaNet path by
// the task's kind. Both paths first check that the store is set up, read the form out of the
// task's settings and stop on an incomplete one, so nothing is sent before these checks pass.
// Moviora takes the payment in a single request, collects the reply in the task's replyText and,
// when that reply is an address, downloads the song with the same curl handle. MediaNet makes two
// calls through store->mediaNetCall, the second one naming the cart that the first created. Errors
// reach the user through task->fail.
constexpr size_t kMaxReplyBytes = 64 * 1024;
// These two limits cover the Moviora payment request. The song download runs on a reset handle, so
// they do not carry over to it.
constexpr long kConnectMs = 10000;
constexpr long kRequestMs = 120000;

// The purchase form, read from the task's settings (absent elements are "").
struct PurchaseForm {
    std::string firstName, lastName, address1, address2, city, state, zip, country, phone, email;
    // Card values are kept as typed; each store's request does its own stripping, padding and
    // encoding.
    std::string cardNumber, expireMonth, expireYear, ccv;
};

PurchaseForm readForm(const std::string& settings) {
    std::string lower;
    // The form's texts are escaped in the record ("&", "<", ">").
    auto field = [&](const char* name) { return vxxml::unescape(getXMLElementCIFast(settings, lower, name, 0)); };
    PurchaseForm f;
    f.firstName = field("purchase_firstname");
    f.lastName = field("purchase_lastname");
    f.address1 = field("purchase_address1");
    f.address2 = field("purchase_address2");
    f.city = field("purchase_city");
    f.state = field("purchase_state");
    f.zip = field("purchase_zipcode");
    // Reduced to its code here, so later tests such as country == "US" work for a form text like
    // "United States++US".
    f.country = storeCountry(field("purchase_country"));
    f.phone = field("purchase_phonenumber");
    f.email = field("purchase_email");
    f.cardNumber = field("purchase_creditcardnumber");
    f.expireMonth = field("purchase_creditexpiremonth");
    f.expireYear = field("purchase_creditexpireyear");
    f.ccv = field("purchase_ccv");
    return f;
}

// The product id of each "id" element: its text before the first ":".
std::vector<std::string> productIds(const std::string& source) {
    std::string lower;
    std::vector<std::string> ids;
    // "123:abc" gives "123". Without a colon find returns npos, and substr then keeps the whole
    // text.
    for (const std::string& id : getXMLElementsCIFast(source, lower, "id"))
        ids.push_back(id.substr(0, id.find(':')));
    return ids;
}

// Stops the purchase before anything is sent when the form lacks what a
// payment needs; true when it may go on. A resumed task has no security
// code (it is never stored), so it stops here too.
bool formComplete(tBackgroundTask* task, const PurchaseForm& form) {
    if (form.country.empty()) {
        task->fail("Failed download song " + task->source + " (Country not selected)");
        return false;
    }
    // The number is tested in its stripped form, so one made of separators alone, such as "--",
    // counts as missing.
    if (tmpURLEncode(form.cardNumber, true).empty() || strtrim(form.ccv).empty()) {
        task->fail("Failed download song " + task->source + " (Credit card details incomplete)");
        return false;
    }
    return true;
}

// Without blanks, tabs and line breaks at either end.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    // Text of blanks alone must be caught before substr, which throws when it starts at npos. For
    // " ab" plus a line break, first is 1 and the last kept position is 2, so the length is 2 - 1
    // + 1 = 2.
    const size_t first = text.find_first_not_of(space);
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Must be called again after curl_easy_reset, which puts these options back to their defaults.
void setSecureRequest(CURL* curl, const tStoreSetup& setup) {
    // Keeps curl from using signals for its timeouts, which does not work well in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl demand that the certificate's name matches the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!setup.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, setup.caFile.c_str());
}

} // namespace

// A plain text search, not an XML parse: an opening tag with attributes is not found, and entities
// in the content stay escaped. In "<Success>true</Success>" the content starts at 9 and the
// closing tag at 13, which leaves 4 characters. An empty element and an absent one both give "".
std::string storeAnswerElement(const std::string& text, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

std::string storeDownloadAddress(const std::string& reply) {
    const std::string address = trimmed(reply);
    // The explicit length 3 is what gets the NUL into the search set; a string built from the bare
    // literal would end before it. The ends are trimmed already, so a line break found here lies
    // inside the text.
    if (!isLeftCI(address, "http") || address.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return std::string();
    return address;
}

tStoreSetup readStoreSetup(const std::string& supportFolder, const std::string& apiKey,
                           const std::string& apiSecret) {
    const std::string text = readFileContents(supportFolder + "/store.xml");
    std::string lower;
    auto value = [&](const char* name) { return vxxml::unescape(strtrim(getXMLElementCIFast(text, lower, name, 0))); };
    tStoreSetup setup;
    setup.movioraServer = value("moviora_server");
    setup.mediaNetNamespace = value("medianet_namespace");
    setup.mediaNetPartnerDomain = value("medianet_partnerdomain");
    setup.mediaNetBuyerAddress = value("medianet_buyeraddress");
    setup.caFile = value("store_cafile");
    setup.mediaNetHost = value("medianet_host");
    setup.movioraGenreListUrl = value("moviora_genrelist");
    // The keys come from the caller, not from the file. mediaNetCall stays unset here and has to
    // be filled in by the caller, or executeMediaNetDownload refuses to run.
    setup.mediaNetApiKey = apiKey;
    setup.mediaNetApiSecret = apiSecret;
    return setup;
}

std::string tmpURLEncode(const std::string& value, bool strip) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would be an invalid argument to isalnum and would
    // index outside the hex digits.
    for (unsigned char c : value) {
        // Comes before the test for plain characters, because "-" and "." would pass that one.
        // With strip set, "(555) 12-34" becomes "555%201234".
        if (strip && (c == '-' || c == '/' || c == '.' || c == '(' || c == ')'))
            continue;
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// "United States++" gives "", which formComplete then reports as no country selected.
std::string storeCountry(const std::string& country) {
    const size_t at = country.find("++");
    return at == std::string::npos ? country : country.substr(at + 2);
}

// "2027" gives "27", "27" stays as it is and "7" gives "07". The MediaNet request puts "20" in
// front of the result.
std::string storeExpiryYear(const std::string& year) {
    if (year.size() >= 3)
        return year.substr(year.size() - 2);
    return prePad(year, 2, "0");
}

size_t moviora2_write_songurl(void* data, size_t size, size_t count, void* user) {
    tBackgroundTask* task = static_cast<tBackgroundTask*>(user);
    const size_t n = size * count;
    // Any return value other than n makes curl end the transfer with a write error. For an empty
    // block 0 would equal n and look like success, hence the 1. With 60000 bytes held, a block of
    // 6000 would pass 65536 and is refused whole.
    if (task->replyText.size() + n > kMaxReplyBytes)
        return n == 0 ? 1 : 0;
    task->replyText.append(static_cast<const char*>(data), n);
    return n;
}

// Every kind other than TASK_MOVIORADOWNLOAD goes to MediaNet, so callers must pass nothing but
// the two store kinds.
void VellmixBackgroundWorker::executeStorePurchase(tBackgroundTask* task) {
    if (task->kind == TASK_MOVIORADOWNLOAD)
        executeMovioraDownload(task);
    else
        executeMediaNetDownload(task);
}

// Pays with a first transfer and fetches the song with a second one on the same handle. Once the
// handle exists there is no early return, so finishDownloadFile and the cleanup at the end are
// reached after a refused payment too.
void VellmixBackgroundWorker::executeMovioraDownload(tBackgroundTask* task) {
    const std::string& source = task->source;
    task->setStatusText("Downloading song " + source);
    // The card data travels in the request address, so a server without https is turned down
    // before the form is read.
    if (!store || !isLeftCI(store->movioraServer, "https://")) {
        task->fail("Failed to purchase song. The Moviora store is not set up.");
        return;
    }
    const PurchaseForm form = readForm(task->settings);
    if (!formComplete(task, form))
        return;
    // Only the first id goes into "pid"; further products in the source are not part of this
    // request.
    const std::vector<std::string> ids = productIds(source);
    // Values are encoded here and joined unchanged below, so a new field must be encoded in this
    // table as well. Phone and card number lose their separators, and a month "5" is sent as "05".
    const struct {
        const char* field;
        std::string value;
    } query[] = {
        {"fn", tmpURLEncode(form.firstName, false)},
        {"ln", tmpURLEncode(form.lastName, false)},
        {"ad", tmpURLEncode(form.address1, false)},
        {"ad2", tmpURLEncode(form.address2, false)},
        {"cy", tmpURLEncode(form.city, false)},
        {"st", tmpURLEncode(form.state, false)},
        {"zip", tmpURLEncode(form.zip, false)},
        {"ctry", tmpURLEncode(form.country, false)},
        {"ph", tmpURLEncode(form.phone, true)},
        {"em", tmpURLEncode(form.email, false)},
        {"ccnum", tmpURLEncode(form.cardNumber, true)},
        {"mth", tmpURLEncode(prePad(strtrim(form.expireMonth), 2, "0"), false)},
        {"yr", tmpURLEncode(storeExpiryYear(form.expireYear), false)},
        {"ccv", tmpURLEncode(form.ccv, false)},
        {"pid", tmpURLEncode(ids.empty() ? std::string() : ids[0], false)},
    };
    std::string server = store->movioraServer;
    while (isRight(server, "/"))
        server.pop_back();
    std::string address = server + "/linkpoint/qelmlinkpoint.pl";
    // Comparing addresses finds the first entry, which gets "?" while the rest get "&". This needs
    // q to be a reference into the array, not a copy.
    for (const auto& q : query)
        address += std::string(&q == query ? "?" : "&") + q.field + "=" + q.value;

    CURL* curl = httpInitialize() ? curl_easy_init() : nullptr;
    if (!curl) {
        task->fail("Failed to purchase song. Your credit card details may be incorrect.");
        return;
    }
    // The write callback appends, and the whole text is later judged as an address, so leftovers
    // would spoil the answer.
    task->replyText.clear();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are not followed, so the address with the card data is not passed on to a second
    // server that way.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Turns a status of 400 or more into a curl error, so an error page is not taken for the
    // store's answer.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, moviora2_write_songurl);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, task);
    // curl calls the progress function only when NOPROGRESS is 0; without this line the worker
    // could not abort the request.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, workerAbortCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    setSecureRequest(curl, *store);
    // A stale failed flag would suppress the error messages after the download, which are given
    // only while it is false.
    task->failed = false;
    task->bytesReceived = 0;
    task->bytesExpected = 0;
    task->outputFile = nullptr;
    std::string destination = task->getDestination();
    // The size test keeps a destination of "/" itself intact.
    while (destination.size() > 1 && isRight(destination, "/"))
        destination.pop_back();
    // The folder is made before the payment is sent, since the download follows directly on the
    // store's answer.
    if (!destination.empty() && !DirExist(destination))
        makeDirectory(destination);
    task->setStatusText("Downloading song to " + getFileName(destination));
    const CURLcode purchase = curl_easy_perform(curl);
    // The address carries the card data: wipe it before anything else runs.
    std::fill(address.begin(), address.end(), '\0');
    if (purchase != CURLE_OK) {
        task->fail("Failed to purchase song. Your credit card details may be incorrect.");
    } else {
        const std::string reply = storeDownloadAddress(task->replyText);
        if (!reply.empty()) {
            // Drops the payment address, the reply callback and the time limits from the handle.
            // The download options and the certificate settings must therefore be set after this
            // call.
            curl_easy_reset(curl);
            setDownloadOptions(curl, this, task, reply);
            setSecureRequest(curl, *store);
            // A failure already recorded during the transfer keeps its own message; the general
            // one is added only when there is none.
            const CURLcode result = curl_easy_perform(curl);
            if (result != CURLE_OK && !task->failed)
                task->fail("Failed to download song " + source + " from " + reply + " (Err: " +
                           intToStr(int(result)) + ")");
            // A transfer without an error is not enough: an empty createdFile still counts as a
            // failed download.
            if (result == CURLE_OK && !task->failed && task->createdFile.empty())
                task->fail("Failed to download song " + source + " from " + reply + " (no file)");
        } else {
            task->fail("Failed to purchase song. " + trimmed(task->replyText));
        }
    }
    finishDownloadFile(task);
    curl_easy_cleanup(curl);
}

// Creates a cart, then pays for it. The purchase is tried only after the cart answer says "true".
void VellmixBackgroundWorker::executeMediaNetDownload(tBackgroundTask* task) {
    const std::string& source = task->source;
    task->setStatusText("Downloading song " + source);
    // The host is not among these checks. Without one the store call answers "", which ends in the
    // cart error below.
    if (!store || !store->mediaNetCall || store->mediaNetNamespace.empty() ||
        store->mediaNetPartnerDomain.empty() || store->mediaNetBuyerAddress.empty() ||
        store->mediaNetApiKey.empty() || store->mediaNetApiSecret.empty()) {
        task->fail("Failed to purchase. The MediaNet store is not set up.");
        return;
    }
    const PurchaseForm form = readForm(task->settings);
    if (!formComplete(task, form))
        return;
    using vxxml::escape;
    const std::string xmlns = "\"" + escape(store->mediaNetNamespace) + "\"";

    std::string cart = "<AddItems xmlns=" + xmlns + "><Items>";
    // Unlike the Moviora path, every product id of the source is ordered, each as an MP3 track at
    // the same fixed price.
    for (const std::string& id : productIds(source))
        cart += "<LineItem><MnetId>" + escape(id) +
                "</MnetId><ItemType>Track</ItemType><Format>MP3</Format><Price>0.99</Price></LineItem>";
    cart += "</Items></AddItems>";
    // The flags ask for https, a signature and the API key. Key and signature are added by the
    // call itself, so the query here must not contain them.
    const std::string cartAnswer = store->mediaNetCall(*store, "method=cart.addItems&format=XML", cart, true, true, true);
    if (storeAnswerElement(cartAnswer, "Success") != "true") {
        task->fail("Failed to create cart (" + cartAnswer + ")");
        return;
    }
    std::string cartId = storeAnswerElement(cartAnswer, "CartId");
    if (cartId.empty())
        cartId = "false";

    // The typed state is used only when the country code is exactly "US"; any other country is
    // sent with "FL".
    const std::string state = form.country == "US" ? form.state : std::string("FL");
    // The buyer's name is sent twice, for the user and for the card. Stripping turns a number
    // typed as "12-34" into "1234", and a year typed as "27" or "2027" ends up as "2027".
    const std::string purchase =
        "<Purchase xmlns=" + xmlns + "><User>" + "<FirstName>" + escape(form.firstName) + "</FirstName>" +
        "<LastName>" + escape(form.lastName) + "</LastName>" + "<EmailAddress>" + escape(form.email) +
        "</EmailAddress>" + "<BillingAddress>" + "<AddressLine1>" + escape(form.address1) + "</AddressLine1>" +
        "<AddressLine2>" + escape(form.address2) + "</AddressLine2>" + "<City>" + escape(form.city) + "</City>" +
        "<State>" + escape(state) + "</State>" + "<PostalCode>" + escape(form.zip) + "</PostalCode>" +
        "<Country>" + escape(form.country) + "</Country> </BillingAddress>" + "<CreditCard>" + "<FirstName>" +
        escape(form.firstName) + "</FirstName>" + "<LastName>" + escape(form.lastName) + "</LastName>" +
        "<Number>" + escape(tmpURLEncode(form.cardNumber, true)) + "</Number>" + "<CVV>" + escape(form.ccv) +
        "</CVV>" + "<CardType>Visa</CardType>" + "<ExpirationMonth>" + escape(form.expireMonth) +
        "</ExpirationMonth>" + "<ExpirationYear>20" + escape(storeExpiryYear(form.expireYear)) +
        "</ExpirationYear> </CreditCard>" + "</User></Purchase>";
    // CartId ties this call to the cart made above. The values are encoded here because the store
    // call appends the query to the address as it stands and signs that same text.
    const std::string query = "method=cart.purchase&CartId=" + tmpURLEncode(cartId, false) +
                              "&userDomain=" + tmpURLEncode(store->mediaNetPartnerDomain, false) +
                              "&userIp=" + tmpURLEncode(store->mediaNetBuyerAddress, false) + "&format=XML";
    const std::string answer = store->mediaNetCall(*store, query, purchase, true, true, true);
    // Anything but the exact text "true" is a failure, including the "" of a broken transfer.
    if (storeAnswerElement(answer, "Success") != "true")
        task->fail("Failed to purchase (" + answer + ")");
}
