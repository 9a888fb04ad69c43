// Store purchases: the purchases database, the form's value rules, the
// Moviora purchase against a stand-in HTTPS store on 127.0.0.1 (python3 with
// a certificate made by openssl), the MediaNet cart and payment through a
// recording store call, and the application's side (records, log).
#include "HttpTestServer.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TestSupport.h"
#include "VellmixBackgroundWorker.h"
#include "VellmixStore.h"
#include "VellmixTestUtil.h"
#include "WorkerTestUtil.h"
#include "modTools.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace workertest;

// The Moviora stand-in over HTTPS (cert.pem and key.pem of its folder).
// Every payment request is written to "requests.txt": one line per query
// field, "name<TAB>value" with the value decoded (repr, so any byte shows),
// then a line "--". The product id chooses the answer: "ok" an address
// of /song (named "Bought Song.mp3" by Content-Disposition), "gone" an
// address that gives 404, anything else a refusal text.
const char* kStore = R"PY(
import os, sys, ssl, urllib.parse, http.server
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def log_message(self, *a):
        pass
    def answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        u = urllib.parse.urlparse(self.path)
        base = 'https://127.0.0.1:%d' % self.server.server_address[1]
        if u.path == '/linkpoint/qelmlinkpoint.pl':
            pairs = urllib.parse.parse_qsl(u.query, keep_blank_values=True)
            with open(os.path.join(root, 'requests.txt'), 'a') as f:
                for k, v in pairs:
                    f.write('%s\t%r\n' % (k, v))
                f.write('--\n')
            pid = dict(pairs).get('pid', '')
            if pid == 'ok':
                self.answer(200, (base + '/song?x=1\n').encode())
            elif pid == 'gone':
                self.answer(200, (base + '/missing').encode())
            else:
                self.answer(200, b'Card declined: do not honour')
        elif u.path == '/song':
            self.answer(200, b'S' * 5000, [('Content-Disposition', 'attachment; filename="Bought Song.mp3"')])
        else:
            self.answer(404, b'not found')
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, 'cert.pem'), os.path.join(root, 'key.pem'))
server.socket = context.wrap_socket(server.socket, server_side=True)
print('Serving HTTPS on 127.0.0.1 port', server.server_address[1], flush=True)
server.serve_forever()
)PY";

// url() gives an address that starts with "http"; substr(4) drops those four characters and
// "https" takes their place, so host, port and path stay as they were. An empty path gives the
// bare server address that the tests use as movioraServer.
std::string https(const vxtest::HttpTestServer& server, const std::string& path) {
    return "https" + server.url(path).substr(4);
}

// The query fields of each payment request the stand-in received.
std::vector<std::vector<std::pair<std::string, std::string>>> requests(const std::string& folder) {
    // Starts with one empty request so that back() has something to append to. Each "--" closes
    // the current request and opens the next, which leaves one empty entry after the final "--";
    // the pop_back() below removes it. Text without lines therefore gives an empty result.
    std::vector<std::vector<std::pair<std::string, std::string>>> all(1);
    for (const std::string& line : strsplit(vxtest::readFile(folder + "/requests.txt"), "\n")) {
        if (line == "--") {
            all.emplace_back();
        } else if (!line.empty()) {
            // Splitting at the first tab is enough: the value is written as a Python repr, where a
            // tab appears as a backslash and a "t". The repr also leaves quotes around the value,
            // so ok is read back as 'ok' with its quotes.
            const size_t tab = line.find('\t');
            all.back().emplace_back(line.substr(0, tab), line.substr(tab + 1));
        }
    }
    all.pop_back();
    return all;
}

// Builds the settings text of a purchase, one PURCHASE_ tag per field, from defaults that
// `changes` overrides by field name. The value "<absent>" leaves the tag out, while an empty value
// still writes an empty tag. Values go in without escaping.
std::string form(const std::map<std::string, std::string>& changes = {}) {
    // Several defaults are shaped for the rules under test: the country carries its code after
    // "++", the month has a leading space, and the card and phone numbers contain punctuation and
    // a space. The names hold characters that need encoding in a query and escaping in XML.
    std::map<std::string, std::string> f = {
        {"FIRSTNAME", "Anna & Bo=b <Z>"}, {"LASTNAME", "Müller"},     {"ADDRESS1", "1 Main St."},
        {"ADDRESS2", ""},                 {"CITY", "Köln"},           {"STATE", "NRW"},
        {"ZIPCODE", "50667"},             {"COUNTRY", "Germany++DE"}, {"PHONENUMBER", "(555) 123-45"},
        {"EMAIL", "a+b@x.de"},            {"CREDITCARDNUMBER", "4111-1111 1111"},
        {"CREDITEXPIREMONTH", " 3"},      {"CREDITEXPIREYEAR", "2027"}, {"CCV", "987"},
    };
    for (const auto& c : changes)
        f[c.first] = c.second;
    // The map is sorted by name, so the tags come out in alphabetical order and not in the order
    // of the payment query.
    std::string text;
    for (const auto& e : f)
        if (e.second != "<absent>")
            text += "<PURCHASE_" + e.first + ">" + e.second + "</PURCHASE_" + e.first + ">";
    return text;
}

// The stand-in in a new folder `served`, with its test CA (cert.pem) made by
// openssl; null when either could not be made.
std::unique_ptr<vxtest::HttpTestServer> startStandIn(const std::string& served) {
    // The conditions run from left to right, so openssl writes into a folder that already exists.
    // The certificate is self-signed, which lets the same cert.pem serve as the CA file, and it
    // names the loopback address as an IP subject alternative name because the client connects by
    // IP.
    if (!vxtest::requireTool("openssl") || !makeDirectory(served) ||
        !vxtest::runOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", served + "/key.pem",
                        "-out", served + "/cert.pem"}))
        return nullptr;
    // The script loads cert.pem and key.pem as it starts, so the server can be created only after
    // openssl has written them.
    auto server = std::make_unique<vxtest::HttpTestServer>(served, vxtest::HttpTestServer::Kind::script, kStore);
    return server->running() ? std::move(server) : nullptr;
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        served = dir.path() + "/store";
        server = startStandIn(served);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // `server` without checking it for null.
        ASSERT_NE(server, nullptr);
    }
    std::unique_ptr<vxtest::HttpTestServer> server;
    vxtest::TempDir dir;
    std::string served;
};

// Runs one task on a worker of its own and returns it (owned by `w`).
tBackgroundTask* runTask(std::unique_ptr<VellmixBackgroundWorker>& w, std::shared_ptr<const tStoreSetup> store,
                         enTask kind, const std::string& source, const std::string& destination,
                         const std::string& settings) {
    // A null `store` is passed on as it is; that is how a worker without a store setup is tested.
    tWorkerSetup setup;
    setup.store = store;
    // Assigning to `w` destroys the worker of the previous call, and its task with it. A task
    // pointer from an earlier call with the same `w` must not be used after this line.
    w = std::make_unique<VellmixBackgroundWorker>("", setup);
    w->addTask(kind, source, destination, settings);
    // The task runs in the background, so its fields are read only after this wait. A timeout is
    // recorded as a failure but does not stop the function.
    EXPECT_TRUE(waitFor([&] { return allDone(*w); }));
    return allTasks(*w)[0];
}

// Checks the value rules on their own, without a worker or a server, so that a failure here points
// to the rule and not to the purchase around it.
TEST(StoreRules, CountryYearAndEncoding) {
    // The year is cut to its last two digits and filled with zeros on the left: "2027" and "027"
    // both give "27", "7" gives "07" and an empty year gives "00".
    const struct {
        const char *year, *sent;
    } years[] = {{"2027", "27"}, {"027", "27"}, {"27", "27"}, {"7", "07"}, {"", "00"}};
    for (const auto& y : years)
        EXPECT_EQ(storeExpiryYear(y.year), y.sent) << y.year;
    // The code is what follows the first "++", so "A++B++C" gives "B++C". Text without "++" is
    // returned whole.
    EXPECT_EQ(storeCountry("Germany++DE"), "DE");
    EXPECT_EQ(storeCountry("US"), "US");
    EXPECT_EQ(storeCountry("A++B++C"), "B++C");
    // With true, brackets, hyphen, dot and slash are dropped and the space becomes %20. With
    // false, the hyphen stays, and "&", "=" and the UTF-8 bytes of "é" are percent-encoded.
    EXPECT_EQ(tmpURLEncode("(555) 123-4.5/6", true), "555%20123456");
    EXPECT_EQ(tmpURLEncode("a&b=c d-é", false), "a%26b%3Dc%20d-%C3%A9");
    // White space around the address is trimmed and the scheme may be in capitals. A second line,
    // or words before the scheme, give an empty result, which is how a refusal text is told apart
    // from a download address.
    EXPECT_EQ(storeDownloadAddress("  HTTPS://s/x?a=1\r\n"), "HTTPS://s/x?a=1");
    EXPECT_EQ(storeDownloadAddress("http://s/a\nhttp://t/b"), "");
    EXPECT_EQ(storeDownloadAddress("Declined: http://s"), "");
}

TEST_F(StoreFixture, AMovioraPurchaseSendsTheFormAndDownloadsTheNamedFile) {
    auto store = std::make_shared<tStoreSetup>();
    store->movioraServer = https(*server, "");
    store->caFile = served + "/cert.pem";
    const std::string target = dir.path() + "/Purchased Songs";
    std::unique_ptr<VellmixBackgroundWorker> w;
    tBackgroundTask* task = runTask(w, store, TASK_MOVIORADOWNLOAD, "<ID>ok:x</ID><ID>77</ID>", target, form());
    EXPECT_FALSE(task->failed) << task->getErrorText();
    // The task was given a folder; once the download is done its destination is the full path,
    // with the name taken from the Content-Disposition header.
    EXPECT_EQ(task->getDestination(), target + "/Bought Song.mp3");
    EXPECT_EQ(vxtest::readFile(target + "/Bought Song.mp3"), std::string(5000, 'S'));
    EXPECT_EQ(task->progress.load(), 1.0);

    const auto sent = requests(served);
    ASSERT_EQ(sent.size(), 1u);
    // The pairs are in query order, and the quotes come from the repr. The phone "(555) 123-45"
    // arrives as "555 12345" and the card "4111-1111 1111" as "41111111 1111": punctuation goes,
    // the space stays. The month " 3" arrives as "03", and the "+" in the e-mail survives encoding
    // and decoding.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"fn", "'Anna & Bo=b <Z>'"}, {"ln", "'Müller'"},   {"ad", "'1 Main St.'"}, {"ad2", "''"},
        {"cy", "'Köln'"},            {"st", "'NRW'"},      {"zip", "'50667'"},     {"ctry", "'DE'"},
        {"ph", "'555 12345'"},       {"em", "'a+b@x.de'"}, {"ccnum", "'41111111 1111'"},
        {"mth", "'03'"},             {"yr", "'27'"},       {"ccv", "'987'"},       {"pid", "'ok'"},
    };
    EXPECT_EQ(sent[0], expected);

    // A one-digit year gets its "0"; a refusal is the store's own text.
    task = runTask(w, store, TASK_MOVIORADOWNLOAD, "<id>nope</id>", target, form({{"CREDITEXPIREYEAR", "9"}}));
    EXPECT_TRUE(task->failed);
    EXPECT_EQ(task->getErrorText(), "Failed to purchase song. Card declined: do not honour");
    ASSERT_EQ(requests(served).size(), 2u);
    // Index 12 is the place of "yr" in the expected list above, counted from 0.
    EXPECT_EQ(requests(served)[1][12], (std::pair<std::string, std::string>{"yr", "'09'"}));
}

// Runs each faulty form through both kinds of purchase and checks that neither store is contacted,
// then does the same for Moviora with setups that cannot be used.
TEST_F(StoreFixture, AnIncompleteFormOrAMissingSetupSendsNothing) {
    auto store = std::make_shared<tStoreSetup>();
    store->movioraServer = https(*server, "");
    store->caFile = served + "/cert.pem";
    // "Germany++" has the separator but no code after it, so it counts as no country. "--()"
    // consists of characters that the strict encoding drops, so nothing is left of the card
    // number. A missing CCV tag is treated like incomplete card details.
    const struct {
        std::map<std::string, std::string> changes;
        const char* error;
    } cases[] = {
        {{{"COUNTRY", ""}}, "Failed download song <id>ok</id> (Country not selected)"},
        {{{"COUNTRY", "Germany++"}}, "Failed download song <id>ok</id> (Country not selected)"},
        {{{"CREDITCARDNUMBER", ""}}, "Failed download song <id>ok</id> (Credit card details incomplete)"},
        {{{"CREDITCARDNUMBER", "--()"}}, "Failed download song <id>ok</id> (Credit card details incomplete)"},
        {{{"CCV", "<absent>"}}, "Failed download song <id>ok</id> (Credit card details incomplete)"},
    };
    std::unique_ptr<VellmixBackgroundWorker> w;
    for (const auto& c : cases)
        for (enTask kind : {TASK_MOVIORADOWNLOAD, TASK_MEDIANETDOWNLOAD}) {
            // Each pass gets its own copy of the setup with the MediaNet fields filled in, so the
            // error must come from the form and not from an incomplete setup.
            auto mn = std::make_shared<tStoreSetup>(*store);
            mn->mediaNetNamespace = "urn:test";
            mn->mediaNetPartnerDomain = "example.org";
            mn->mediaNetBuyerAddress = "192.0.2.1";
            mn->mediaNetApiKey = "key";
            mn->mediaNetApiSecret = "secret";
            int calls = 0;
            // The function refers to the local `calls`, while the worker in `w` keeps the setup
            // beyond this pass. The task has to be finished before `calls` goes out of scope,
            // which is what the wait in runTask is for.
            mn->mediaNetCall = [&](const tStoreSetup&, const std::string&, const std::string&, bool, bool, bool) {
                ++calls;
                return std::string("<Success>true</Success>");
            };
            tBackgroundTask* task = runTask(w, mn, kind, "<id>ok</id>", dir.path(), form(c.changes));
            EXPECT_TRUE(task->failed);
            EXPECT_EQ(task->getErrorText(), c.error);
            EXPECT_EQ(calls, 0);
        }
    // requests.txt gathers over the whole loop, so one check here covers the Moviora runs of all
    // five cases.
    EXPECT_EQ(requests(served).size(), 0u);

    // No store set up, or one that is not https.
    std::unique_ptr<VellmixBackgroundWorker> bare;
    tBackgroundTask* task = runTask(bare, nullptr, TASK_MOVIORADOWNLOAD, "<id>ok</id>", dir.path(), form());
    EXPECT_EQ(task->getErrorText(), "Failed to purchase song. The Moviora store is not set up.");
    auto plain = std::make_shared<tStoreSetup>(*store);
    // url() without the https() helper is a plain http address. It gives the same message as
    // having no setup, so the card data is not sent unencrypted.
    plain->movioraServer = server->url("");
    task = runTask(bare, plain, TASK_MOVIORADOWNLOAD, "<id>ok</id>", dir.path(), form());
    EXPECT_EQ(task->getErrorText(), "Failed to purchase song. The Moviora store is not set up.");
    // `store` has its Moviora fields filled but none of the MediaNet ones, so the setup as a whole
    // exists and MediaNet still counts as not set up.
    task = runTask(bare, store, TASK_MEDIANETDOWNLOAD, "<id>ok</id>", dir.path(), form());
    EXPECT_EQ(task->getErrorText(), "Failed to purchase. The MediaNet store is not set up.");
    // Without the test CA the certificate check refuses the store.
    auto unchecked = std::make_shared<tStoreSetup>(*store);
    unchecked->caFile.clear();
    task = runTask(bare, unchecked, TASK_MOVIORADOWNLOAD, "<id>ok</id>", dir.path(), form());
    EXPECT_EQ(task->getErrorText(), "Failed to purchase song. Your credit card details may be incorrect.");
    EXPECT_EQ(requests(served).size(), 0u);
}

// The MediaNet calls, recorded.
struct Call {
    std::string query, body;
    // In the order of the last three parameters of mediaNetCall.
    bool secure, sign, withKey;
};

// A purchase takes two calls: cart.addItems puts the ids in a cart, and cart.purchase pays for the
// cart id found in the first answer. The recording function plays the server for both.
TEST(StoreMediaNet, TheCartHoldsEveryIdAndThePaymentItsEscapedForm) {
    auto store = std::make_shared<tStoreSetup>();
    // The "&" has to come out as "&amp;" in the xmlns attribute, or the body would not be
    // well-formed XML.
    store->mediaNetNamespace = "urn:test&ns";
    store->mediaNetPartnerDomain = "example.org";
    store->mediaNetBuyerAddress = "192.0.2.1";
    store->mediaNetApiKey = "key";
    store->mediaNetApiSecret = "secret";
    std::vector<Call> calls;
    // Captured by reference, so giving it a new value later changes what the next payment call
    // gets.
    std::string purchaseAnswer = "<Response><Success>true</Success></Response>";
    store->mediaNetCall = [&](const tStoreSetup&, const std::string& q, const std::string& b, bool s, bool g,
                              bool k) {
        calls.push_back({q, b, s, g, k});
        // The number of recorded calls picks the answer: the first one gets the cart and later
        // ones get the payment answer. Clearing `calls` therefore starts a new purchase.
        return calls.size() == 1 ? std::string("<Response><Success>true</Success><CartId>C&7</CartId></Response>")
                                 : purchaseAnswer;
    };
    std::unique_ptr<VellmixBackgroundWorker> w;
    tBackgroundTask* task =
        runTask(w, store, TASK_MEDIANETDOWNLOAD, "<ID>77:a</ID><ID>8<8</ID>", "", form());
    EXPECT_FALSE(task->failed) << task->getErrorText();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].query, "method=cart.addItems&format=XML");
    // Here both ids are sent, unlike in a Moviora purchase. "77:a" is cut at the colon to 77, and
    // the "<" in "8<8" is escaped as "&lt;".
    EXPECT_EQ(calls[0].body,
              "<AddItems xmlns=\"urn:test&amp;ns\"><Items>"
              "<LineItem><MnetId>77</MnetId><ItemType>Track</ItemType><Format>MP3</Format><Price>0.99</Price></LineItem>"
              "<LineItem><MnetId>8&lt;8</MnetId><ItemType>Track</ItemType><Format>MP3</Format><Price>0.99</Price></LineItem>"
              "</Items></AddItems>");
    // The cart id "C&7" is percent-encoded to C%267; a bare "&" would end the parameter early and
    // lose the 7.
    EXPECT_EQ(calls[1].query, "method=cart.purchase&CartId=C%267&userDomain=example.org&userIp=192.0.2.1&format=XML");
    for (const Call& c : calls)
        EXPECT_TRUE(c.secure && c.sign && c.withKey);
    const std::string& body = calls[1].body;
    // The form's state is NRW, but a country other than US is sent with the state FL. Unlike for
    // Moviora, the month keeps its leading space and the year its four digits, and the space in
    // the card number stays as %20 inside the XML.
    for (const char* part : {"<FirstName>Anna &amp; Bo=b &lt;Z&gt;</FirstName>", "<City>Köln</City>",
                             "<State>FL</State>", "<Country>DE</Country>", "<Number>41111111%201111</Number>",
                             "<CVV>987</CVV>", "<ExpirationMonth> 3</ExpirationMonth>",
                             "<ExpirationYear>2027</ExpirationYear>"})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    // A parser reads the names back unchanged.
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::writeFile(dir.file("body.xml"), body));
    // ElementTree writes a tag as "{namespace}Name", so the script compares the end of the tag
    // from the "}" on. It looks among the children of the root's first element. If the body does
    // not parse, the output is empty and the parser's message is shown from err.
    const vxtest::RunResult parsed = vxtest::run(
        {vxtest::python(), "-c",
         "import sys, xml.etree.ElementTree as E\n"
         "u = E.parse(sys.argv[1]).getroot()[0]\n"
         "t = lambda n: [e.text for e in u if e.tag.endswith('}' + n)][0]\n"
         "sys.stdout.write(t('FirstName') + '|' + t('LastName'))",
         dir.file("body.xml")});
    EXPECT_EQ(parsed.out, "Anna & Bo=b <Z>|Müller") << parsed.err;

    // "US" sends the form's state; a refused payment or cart fails.
    calls.clear();
    // `calls` has just been cleared, so the cart call succeeds again and this refusal reaches the
    // payment step.
    purchaseAnswer = "<Response><Success>false</Success></Response>";
    task = runTask(w, store, TASK_MEDIANETDOWNLOAD, "<id>1</id>", "", form({{"COUNTRY", "United States++US"}}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[1].body.find("<State>NRW</State>"), std::string::npos);
    // The whole answer of the store is put into the error text, not just a part of it.
    EXPECT_EQ(task->getErrorText(), "Failed to purchase (<Response><Success>false</Success></Response>)");
    // A lower-case tag does not count as success, so this purchase already ends at the cart.
    store->mediaNetCall = [](const tStoreSetup&, const std::string&, const std::string&, bool, bool, bool) {
        return std::string("<success>true</success>");  // the spelling counts
    };
    task = runTask(w, store, TASK_MEDIANETDOWNLOAD, "<id>1</id>", "", form());
    EXPECT_EQ(task->getErrorText(), "Failed to create cart (<success>true</success>)");
}

// ---------------------------------------------------------------------------
// The application's side: the database and the records of a purchase
// ---------------------------------------------------------------------------

class StoreApp : public vellmixtest::HomeFixture {
protected:
    // The application goes first because it keeps its database open in the home folder that the
    // base class looks after. When a test stopped before creating it, deleting null does nothing.
    void TearDown() override {
        delete app;
        app = nullptr;
        HomeFixture::TearDown();
    }
    // Each test creates it itself, so that files such as store.xml can be in place before the
    // constructor runs.
    Vellmix* app = nullptr;
};

TEST_F(StoreApp, PurchasesRoundTripAndOneKeyKeepsOneRow) {
    ASSERT_TRUE(vxtest::requireTool("sqlite3"));
    app = new Vellmix();
    // Quotes, semicolons and non-ASCII letters in keys and file names would break or change an SQL
    // statement if they were pasted into it as plain text.
    const struct {
        const char *key, *file;
    } rows[] = {
        {"moviora:it's; DROP TABLE purchases;--", "/music/O'Brien; \"live\".mp4"},
        {"moviora:Ünïcødé ☃", "/music/Ünïcødé ☃.mp3"},
        {"moviora:1", "/music/first.mp3"},
    };
    for (const auto& r : rows)
        app->setMovioraPurchase(r.key, r.file);
    // Same key as the last row above: the new file name must replace the old one, not add a second
    // row.
    app->setMovioraPurchase("moviora:1", "/music/second.mp3");
    for (const auto& r : rows)
        if (std::string(r.key) != "moviora:1")
            EXPECT_EQ(app->getMovioraPurchase(r.key), r.file);
    EXPECT_EQ(app->getMovioraPurchase("moviora:1"), "/music/second.mp3");
    EXPECT_EQ(app->getMovioraPurchase("MOVIORA:1"), "") << "keys match exactly";
    EXPECT_EQ(app->getMovioraPurchase("moviora:never"), "");
    delete app;  // closes the database
    app = new Vellmix();
    EXPECT_EQ(app->getMovioraPurchase("moviora:1"), "/music/second.mp3") << "kept across runs";
    delete app;
    // Opening the database a third time must leave the schema as it was, with one table and one
    // index, which the check below compares word for word.
    app = new Vellmix();

    const std::string db = support() + "/moviora.db";
    // sqlite_sequence is not created by the application; SQLite adds it for the AUTOINCREMENT
    // column.
    const vxtest::RunResult schema = vxtest::run({"sqlite3", db, ".schema"});
    EXPECT_EQ(schema.out,
              "CREATE TABLE purchases (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, filename TEXT);\n"
              "CREATE TABLE sqlite_sequence(name,seq);\n"
              "CREATE INDEX purchases_key ON purchases (key);\n");
    EXPECT_EQ(vxtest::run({"sqlite3", db, "SELECT count(*) FROM purchases WHERE key = 'moviora:1'"}).out, "1\n");
    // Four calls stored three different keys, so three rows remain.
    EXPECT_EQ(vxtest::run({"sqlite3", db, "SELECT count(*) FROM purchases"}).out, "3\n");

    // An unwritable support folder (a file stands where it would be).
    ASSERT_TRUE(vxtest::writeFile(dir.file("plainfile"), "x"));
    // The folder changes while the application is running. Storing then fails without an
    // exception, and even "moviora:1", stored earlier, is no longer found, so the lookup follows
    // the current folder.
    app->supportFolder = dir.file("plainfile");
    app->setMovioraPurchase("moviora:2", "/music/x.mp3");
    EXPECT_EQ(app->getMovioraPurchase("moviora:2"), "");
    EXPECT_EQ(app->getMovioraPurchase("moviora:1"), "");
}

// Uses the application's own worker instead of runTask, because the records and the log are
// written by the application and not by the purchase task alone.
TEST_F(StoreApp, AFinishedPurchaseIsRecordedAndAFailedDownloadLogged) {
    const std::string served = dir.path() + "/store";
    const std::unique_ptr<vxtest::HttpTestServer> standIn = startStandIn(served);
    ASSERT_NE(standIn, nullptr);
    const vxtest::HttpTestServer& server = *standIn;
    makeDirectory(support());
    // Has to be written before the application is created, so that its worker starts with this
    // server and CA file.
    ASSERT_TRUE(vxtest::writeFile(support() + "/store.xml",
                                  "<MOVIORA_SERVER>" + https(server, "") + "</MOVIORA_SERVER>\n<STORE_CAFILE>" +
                                      served + "/cert.pem</STORE_CAFILE>\n"));
    app = new Vellmix();
    const std::string target = dir.path() + "/Purchased";
    app->worker->addTask(TASK_MOVIORADOWNLOAD, "<ID>ok:x</ID><ID>77</ID>", target, form());
    app->worker->addTask(TASK_MOVIORADOWNLOAD, "<ID>gone</ID>", target, form());
    // The count is checked as well as the state, so that a list still missing a task cannot pass
    // as done. The fatal check also protects the access to tasks[1] below.
    ASSERT_TRUE(waitFor([&] { return allTasks(*app->worker).size() == 2 && allDone(*app->worker); }));
    const std::vector<tBackgroundTask*> tasks = allTasks(*app->worker);
    const std::string file = target + "/Bought Song.mp3";
    EXPECT_FALSE(tasks[0]->failed) << tasks[0]->getErrorText();
    EXPECT_EQ(app->getMovioraPurchase("moviora:ok"), file);
    // Both ids of the task are recorded with the same file, although just the first was sent to
    // the store. The key uses the id up to its colon, hence "moviora:ok".
    EXPECT_EQ(app->getMovioraPurchase("moviora:77"), file);
    // The purchase also brings the target folder into the tag cache; the lookup takes the path
    // with a slash at its end.
    EXPECT_NE(app->tagCache->getFolderFromCacheOnly(target + "/"), nullptr);

    const std::string error = "Failed to download song <ID>gone</ID> from " + https(server, "/missing") + " (Err: 22)";
    EXPECT_EQ(tasks[1]->getErrorText(), error);
    EXPECT_EQ(app->getMovioraPurchase("moviora:gone"), "");
    const std::string log = vxtest::readFile(support() + "/log_oq.txt");
    EXPECT_NE(log.find(error + "\n"), std::string::npos) << log;
    // The log may name the download address, as the error line does, but nothing of the payment
    // request: the start of the card number, the CCV, a query field name and a part of the payment
    // path stand for it here.
    for (const char* secret : {"4111", "987", "ccnum", "qelmlinkpoint"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
