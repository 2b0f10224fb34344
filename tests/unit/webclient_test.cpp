#include "service/webclient.h"
#include "support/member_service.h"
#include "support/silent_lookup.h"

#include <gtest/gtest.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fcntl.h>

using testsupport::MemberService;
using nlohmann::json;

namespace {

// The name lookups of this program go through the silent-lookup shim: started without it,
// the program starts itself again with it.
const bool silentLookup = testsupport::restartWithSilentLookup();

TEST(WebClientMapping, TransferResults)
{
    struct Row { CURLcode result; long status; const char* text; int code; };
    const Row rows[] = {
        {CURLE_OK, -1, "", 0},
        {CURLE_UNSUPPORTED_PROTOCOL, -1, "", 306},
        {CURLE_URL_MALFORMAT, -1, "", 306},
        {CURLE_COULDNT_RESOLVE_PROXY, -1, "", 306},
        {CURLE_COULDNT_RESOLVE_HOST, -1, "", 308},
        {CURLE_COULDNT_CONNECT, -1, "", 309},
        {CURLE_PARTIAL_FILE, -1, "", 312},
        {CURLE_HTTP_RETURNED_ERROR, 500, "", 310},
        {CURLE_HTTP_RETURNED_ERROR, 503, "", 310},
        {CURLE_HTTP_RETURNED_ERROR, 499, "", 311},
        {CURLE_HTTP_RETURNED_ERROR, 404, "", 311},
        {CURLE_HTTP_RETURNED_ERROR, -1, "", 311},  // status unreadable
        {CURLE_WRITE_ERROR, -1, "", 306},
        {CURLE_READ_ERROR, -1, "", 314},
        {CURLE_OUT_OF_MEMORY, -1, "", 305},
        {CURLE_OPERATION_TIMEDOUT, -1, "Operation too slow. Less than 10 bytes/sec", 312},
        {CURLE_OPERATION_TIMEDOUT, -1, "Operation too slo", 315},
        {CURLE_OPERATION_TIMEDOUT, -1, "Connection timed out after 300000 ms", 315},
        {CURLE_HTTP_POST_ERROR, -1, "", 306},
        {CURLE_ABORTED_BY_CALLBACK, -1, "", 2},
        {CURLE_BAD_FUNCTION_ARGUMENT, -1, "", 306},
        {CURLE_OBSOLETE44, -1, "", 306},
        {CURLE_GOT_NOTHING, -1, "", 312},
        {CURLE_SEND_ERROR, -1, "", 312},
        {CURLE_RECV_ERROR, -1, "", 312},
        {CURLE_BAD_CONTENT_ENCODING, -1, "", 313},
        {CURLE_SSL_CONNECT_ERROR, -1, "", 307},
        {CURLE_RECURSIVE_API_CALL, -1, "", 307},
        {CURLE_FTP_WEIRD_PASV_REPLY, -1, "", 307},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WebClient::curlError(r.result, r.status, r.text), r.code)
            << "result " << r.result << " status " << r.status << " text '" << r.text << "'";
}

TEST(WebClientMapping, FormResultsAndContentTypes)
{
    EXPECT_EQ(WebClient::formError(CURLE_OK), 0);
    EXPECT_EQ(WebClient::formError(CURLE_OUT_OF_MEMORY), 305);
    EXPECT_EQ(WebClient::formError(CURLE_BAD_FUNCTION_ARGUMENT), 306);
    EXPECT_EQ(WebClient::formError(CURLE_READ_ERROR), 314);
    EXPECT_EQ(WebClient::formError(CURLE_NOT_BUILT_IN), 307);

    const std::pair<const char*, const char*> types[] = {
        {"/a/b.gif", "image/gif"},       {"/a/b.GIF", "image/gif"},
        {"/a/b.jpg", "image/jpeg"},      {"/a/b.JpEg", "image/jpeg"},
        {"c:\\x\\note.TXT", "text/plain"}, {"/p/index.html", "text/html"},
        {"/p/index.htm", "application/octet-stream"}, {"/p/photo.png", "application/octet-stream"},
        {"/p/jpg", "application/octet-stream"},       {"/p/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& t : types)
        EXPECT_STREQ(WebClient::contentTypeFor(t.first), t.second) << t.first;
}

// The member's character locale does not change how an ending is read: under a Turkish
// one, the capital I of "GIF" still matches.
TEST(WebClientMapping, ContentTypesAreTheSameInEveryCharacterLocale)
{
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    for (const char* locale : {"C.UTF-8", "tr_TR.UTF-8", "de_DE.UTF-8", "de_DE.ISO-8859-1"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << "the locale is not installed (scripts/deps makes it)";
        EXPECT_STREQ(WebClient::contentTypeFor("/a/ANIMATION.GIF"), "image/gif");
        EXPECT_STREQ(WebClient::contentTypeFor("/a/INDEX.HTML"), "text/html");
        EXPECT_STREQ(WebClient::contentTypeFor("/a/NOTE.TXT"), "text/plain");
    }
    std::setlocale(LC_CTYPE, before.c_str());
}

class WebClientService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service.addMember("X123456", "secret");
        fault(json::object());
    }
    wxString url(const std::string& path) const { return wxString::FromUTF8(service.url(path)); }
    // The service's port under a name whose lookup never answers.
    wxString silentUrl(const std::string& path) const
    {
        return wxString::FromUTF8("http://" + std::string(testsupport::silentHost) + ":" +
                                  std::to_string(service.port()) + path);
    }
    json lastRequest() const
    {
        json log = service.log();
        EXPECT_FALSE(log.empty());
        return log.empty() ? json::object() : log.back();
    }
    // The member's log-in: the service sets its session cookie.
    int logIn(WebClient& client) const
    {
        client.addPostData("Username", "X123456");
        client.addPostData("Password", "secret");
        client.addPostData("ACTLOGIN", "1");
        client.addPostData("xml_response", "1");
        return client.post(url("/cgi-bin/login.cgi"));
    }
    // "/echo" always answers with a small XML document; f is one more fault.
    void fault(const json& f)
    {
        json faults = json::array({{{"path", "/echo"}, {"index", nullptr}, {"mode", "body"}, {"body", "<ok/>"}}});
        if (!f.empty())
            faults.push_back(f);
        service.configure({{"faults", faults}});
    }

    testsupport::TempHome home;
    MemberService service;
};

TEST_F(WebClientService, GetAfterMultipartPostOnTheSameClient)
{
    testsupport::TempDir dir;
    const std::string photo = dir.file("Photo.JPG");
    std::ofstream(photo) << "not really a jpeg";

    WebClient client;
    ASSERT_TRUE(client.isReady());
    EXPECT_EQ(client.addPostData("Username", "X123456"), 0);
    EXPECT_EQ(client.addPostFile("file", wxString::FromUTF8(photo), wxString::FromUTF8(photo)), 0);
    EXPECT_EQ(client.post(url("/echo")), 0);

    json req = lastRequest();
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["headers"]["User-Agent"], "Drovik/0.9");
    EXPECT_TRUE(req["headers"].value("Expect", "").empty());
    ASSERT_EQ(req["parts"].size(), 2u);
    EXPECT_EQ(req["parts"][0]["name"], "Username");
    EXPECT_EQ(req["parts"][0]["value"], "X123456");
    EXPECT_EQ(req["parts"][0]["content_type"], nullptr);
    EXPECT_EQ(req["parts"][1]["name"], "file");
    EXPECT_EQ(req["parts"][1]["filename"], photo);
    EXPECT_EQ(req["parts"][1]["content_type"], "image/jpeg");
    EXPECT_EQ(req["parts"][1]["sha256"], testsupport::sha256File(photo));

    EXPECT_EQ(client.post(url("/DrovikInfo.xml")), 0);
    req = lastRequest();
    EXPECT_EQ(req["method"], "GET");
    EXPECT_EQ(req["path"], "/DrovikInfo.xml");
    wxXmlDocument doc;
    EXPECT_EQ(client.getXmlResponse(doc), 0);
}

TEST_F(WebClientService, ErrorStatusesDeliverNoBody)
{
    struct Row { int status; int code; };
    for (const Row r : {Row{404, 311}, Row{503, 310}, Row{500, 310}, Row{403, 311}})
    {
        WebClient client;
        ASSERT_EQ(client.post(url("/DrovikInfo.xml")), 0);
        fault({{"path", "/missing"}, {"index", nullptr}, {"mode", "status"}, {"status", r.status}});
        EXPECT_EQ(client.post(url("/missing")), r.code) << r.status;
        EXPECT_TRUE(client.responseBody().empty()) << r.status;
        wxXmlDocument doc;
        EXPECT_EQ(client.getXmlResponse(doc), 316);
    }
}

TEST_F(WebClientService, StalledReplyIsTooSlow)
{
    fault({{"path", "/stall"}, {"index", nullptr}, {"mode", "stall"}, {"seconds", 20}});
    WebClient client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.post(url("/stall")), 312);
    // The low-speed window is five seconds: the client gives up well before the stall ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(WebClientService, BrokenConnections)
{
    for (const char* mode : {"close", "short"})
    {
        fault({{"path", "/broken"}, {"index", nullptr}, {"mode", mode}, {"body", "<ok>cut off</ok>"},
               {"status", 200}});
        WebClient client;
        EXPECT_EQ(client.post(url("/broken")), 312) << mode;
    }
}

TEST_F(WebClientService, CookiesStayInMemory)
{
    WebClient client;
    ASSERT_EQ(logIn(client), 0);
    EXPECT_EQ(client.post(url("/DrovikInfo.xml")), 0);
    const std::string cookie = lastRequest()["headers"].value("Cookie", "");
    EXPECT_NE(cookie.find("DROVIKSESSION="), std::string::npos) << cookie;

    // No cookie file anywhere under HOME.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.home()))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// Replies that each set fifty new cookies of 1.2 kB: the jar keeps to its bounds, the
// session cookie of the log-in stays and goes out, and a cookie that no request of the
// client would carry is not kept.
TEST_F(WebClientService, CookieJarKeepsToItsBounds)
{
    const auto holds = [](const std::vector<std::string>& jar, const std::string& what) {
        return std::any_of(jar.begin(), jar.end(),
                           [&what](const std::string& line) { return line.find(what) != std::string::npos; });
    };
    WebClient client;
    ASSERT_EQ(logIn(client), 0);
    ASSERT_TRUE(holds(client.cookies(), "\tDROVIKSESSION\t"));

    fault({{"path", "/flood"}, {"index", nullptr}, {"mode", "body"}, {"body", "<ok/>"},
           {"cookies", {{"count", 50}, {"bytes", 1200}, {"path", "/"}}}});
    for (int reply = 1; reply <= 20; ++reply) {
        SCOPED_TRACE(reply);
        ASSERT_EQ(client.post(url("/flood")), 0);
        const std::vector<std::string> jar = client.cookies();
        size_t bytes = 0;
        for (const std::string& line : jar)
            bytes += line.size();
        EXPECT_LE(jar.size(), WebClient::MaxCookies);
        EXPECT_LE(bytes, WebClient::MaxCookieBytes);
        EXPECT_GT(jar.size(), 1u) << "cookies that fit are kept";
        EXPECT_TRUE(holds(jar, "\tDROVIKSESSION\t"));
    }
    ASSERT_EQ(client.post(url("/DrovikInfo.xml")), 0);
    const std::string cookie = lastRequest()["headers"].value("Cookie", "");
    EXPECT_NE(cookie.find("DROVIKSESSION="), std::string::npos) << cookie;

    // A cookie for a path that no request went to yet is kept: the log-in may set the
    // session for the upload script's path before it goes there.
    fault({{"path", "/flood"}, {"index", nullptr}, {"mode", "body"}, {"body", "<ok/>"},
           {"cookies", {{"count", 3}, {"bytes", 100}, {"path", "/DrovikInfo.xml"}}}});
    WebClient fresh;
    ASSERT_EQ(fresh.post(url("/flood")), 0);
    EXPECT_EQ(fresh.cookies().size(), 3u);
    ASSERT_EQ(fresh.post(url("/DrovikInfo.xml")), 0);
    const std::string toScript = lastRequest()["headers"].value("Cookie", "");
    EXPECT_EQ(std::count(toScript.begin(), toScript.end(), '='), 3) << "the cookies set for its path";
    fault({{"path", "/flood"}, {"index", nullptr}, {"mode", "body"}, {"body", "<ok/>"},
           {"cookies", {{"count", 3}, {"bytes", 100}, {"path", "/flood"}}}});
    ASSERT_EQ(fresh.post(url("/flood")), 0);
    EXPECT_EQ(fresh.cookies().size(), 6u);
    ASSERT_EQ(fresh.post(url("/flood")), 0);
    EXPECT_EQ(fresh.cookies().size(), 9u);
    const std::string sent = lastRequest()["headers"].value("Cookie", "");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '='), 3) << "the three cookies for its path of the reply before";
}

TEST_F(WebClientService, ReplyBodies)
{
    struct Row { std::string body; int code; const char* root; };
    const Row rows[] = {
        {std::string("<drovik_report><error/></drovik_report>\0<garbage", 48), 0, "drovik_report"},
        {std::string("<a>\0</a>", 8), 316, ""},
        {"", 316, ""},
        {"<html><body>Not XML<br></body></html>", 316, ""},
        {"<drovik_report><error>", 316, ""},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xc3\xa9</r>", 0, "r"},
    };
    for (const Row& r : rows)
    {
        fault({{"path", "/reply"}, {"index", nullptr}, {"mode", "body"}, {"body", r.body},
               {"content_type", "text/xml"}});
        WebClient client;
        ASSERT_EQ(client.post(url("/reply")), 0);
        wxXmlDocument doc;
        EXPECT_EQ(client.getXmlResponse(doc), r.code) << json(r.body).dump();
        if (r.code == 0)
        {
            EXPECT_EQ(doc.GetRoot()->GetName(), r.root);
        }
    }
}

// The kept body is bounded: a reply one byte over the bound is cut off and read as no
// XML, and the client goes on working. Entity expansion is bounded too.
TEST_F(WebClientService, ReplyBounds)
{
    const int bound = static_cast<int>(WebClient::MaxReplyBytes);
    const std::string entities = "<!DOCTYPE r [<!ENTITY a '" + std::string(1000, 'x') + "'>"
        "<!ENTITY b '" + [] { std::string refs; for (int i = 0; i < 64; ++i) refs += "&a;"; return refs; }() + "'>"
        "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>]>";
    struct Row { const char* title; std::string head; int repeat; std::string tail; int code; size_t kept; };
    const Row rows[] = {
        {"exactly the bound", "<r>", bound - 7, "</r>", 0, WebClient::MaxReplyBytes},
        {"one byte over", "<r>", bound - 6, "</r>", 316, WebClient::MaxReplyBytes + 1},
        {"far over", "<r>", 3 * bound, "</r>", 316, WebClient::MaxReplyBytes + 1},
        {"1 MB grows by 64 KB", entities + "<r v='&b;'>", 1000000, "</r>", 0, 0},
        {"1 KB expands to 2 MB in an attribute", entities + "<r v='&c;'>", 0, "</r>", 316, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.title);
        fault({{"path", "/reply"}, {"index", nullptr}, {"mode", "body"}, {"head", r.head}, {"body", "x"},
               {"repeat", r.repeat}, {"tail", r.tail}});
        WebClient client;
        ASSERT_EQ(client.post(url("/reply")), 0);
        if (r.kept) {
            EXPECT_EQ(client.responseBody().size(), r.kept);
        }
        wxXmlDocument doc;
        EXPECT_EQ(client.getXmlResponse(doc), r.code);
        EXPECT_EQ(doc.GetRoot() != nullptr, r.code == 0);
        ASSERT_EQ(client.post(url("/echo")), 0);
        wxXmlDocument next;
        EXPECT_EQ(client.getXmlResponse(next), 0);
    }
}

// Header and trailer lines count against one bound per reply: a chunked reply whose
// trailers never end is cut off at once, and the client goes on working.
TEST_F(WebClientService, HeaderAndTrailerBounds)
{
    struct Row { const char* title; json fault; int code; };
    const Row rows[] = {
        {"a few trailers", {{"mode", "trailers"}, {"bytes", 8 * 1024}}, 0},
        {"trailers just under the bound",
         {{"mode", "trailers"}, {"bytes", WebClient::MaxHeaderBytes - 1024}}, 0},
        {"trailers past the bound",
         {{"mode", "trailers"}, {"bytes", WebClient::MaxHeaderBytes + 1024}}, 316},
        {"trailers without end", {{"mode", "trailers"}, {"seconds", 20}}, 316},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.title);
        json f = r.fault;
        f.update({{"path", "/reply"}, {"index", nullptr}, {"body", "<r>chunked</r>"}});
        fault(f);
        WebClient client;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.post(url("/reply")), r.code);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "hang guard";
        wxXmlDocument doc;
        EXPECT_EQ(client.getXmlResponse(doc), r.code == 0 ? 0 : 316);
        ASSERT_EQ(client.post(url("/echo")), 0);
        wxXmlDocument next;
        EXPECT_EQ(client.getXmlResponse(next), 0);
    }
}

// Every request gives up on a host that never accepts the connection or whose name lookup
// never answers, and every request that carries no file gives up on a reply that trickles
// in just fast enough for the low-speed rule; an upload batch runs as long as its reply
// keeps coming. All end with 315. The limits are shortened here; the defaults are half a
// minute and two minutes.
TEST_F(WebClientService, TimeLimits)
{
    ASSERT_TRUE(silentLookup) << "the silent-lookup shim is not in";
    {
        WebClient client;
        EXPECT_LE(client.connectTimeLimit(), 30 * 1000);
        EXPECT_GT(client.connectTimeLimit(), 0);
        EXPECT_LE(client.requestTimeLimit(), 120 * 1000);
        EXPECT_GT(client.requestTimeLimit(), 0);
    }
    testsupport::TempDir dir;
    const std::string file = dir.file("data.bin");
    std::ofstream(file, std::ios::binary) << std::string(1024, 'y');
    // The speed rule counts body bytes: the headers come at once, then the body trickles.
    struct Row { const char* title; bool refuse; bool silent; double rate; int bodyBytes; bool withFile; int code; };
    const Row rows[] = {
        {"a host that never accepts", true, false, 0, 0, false, 315},
        {"an upload batch to a host that never accepts", true, false, 0, 0, true, 315},
        {"a name lookup that never answers", false, true, 0, 0, false, 315},
        {"an upload batch whose name lookup never answers", false, true, 0, 0, true, 315},
        {"a reply at 11 bytes a second", false, false, 11, 100000, false, 315},
        {"an upload batch's reply at 100 bytes a second", false, false, 100, 150, true, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.title);
        service.refuse(r.refuse ? 30 : 0);
        if (r.rate > 0)
            fault({{"path", "/slow"}, {"index", nullptr}, {"mode", "trickle"}, {"bytes_per_second", r.rate},
                   {"headers_first", true}, {"head", "<ok>"}, {"body", "x"}, {"repeat", r.bodyBytes},
                   {"tail", "</ok>"}, {"status", 200}});
        WebClient client;
        client.setTimeLimits(800, 800);
        client.addPostData("SUID", "X123456");
        if (r.withFile)
            client.addPostFile("file", wxString::FromUTF8(file), "data.bin");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.post(r.silent ? silentUrl("/slow") : url("/slow")), r.code);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "hang guard";
    }
}

// A lookup given up at the time limit is left to end on its own: the client goes on at
// once with the service's cookies, also after several such lookups.
TEST_F(WebClientService, AnAbandonedLookupLeavesTheClientAsItWas)
{
    ASSERT_TRUE(silentLookup) << "the silent-lookup shim is not in";
    WebClient client;
    client.setTimeLimits(300, 300);
    ASSERT_EQ(logIn(client), 0);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.post(silentUrl("/DrovikInfo.xml")), 315);
        EXPECT_EQ(client.post(url("/DrovikInfo.xml")), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "hang guard";
        const std::string cookie = lastRequest()["headers"].value("Cookie", "");
        EXPECT_NE(cookie.find("DROVIKSESSION="), std::string::npos) << cookie;
    }
}

struct QuietProbe
{
    WebClient* client = nullptr;
    std::vector<std::chrono::steady_clock::time_point> calls;
    std::chrono::steady_clock::time_point stopAt;
};

int quietProgress(void* data, double, double, double, double)
{
    QuietProbe* p = static_cast<QuietProbe*>(data);
    p->calls.push_back(std::chrono::steady_clock::now());
    if (p->calls.back() >= p->stopAt)
        p->client->stop();
    return 0;
}

// While nothing arrives (a stalled reply, a host that never accepts, a name lookup that
// never answers), the progress function is still asked every few milliseconds; a stop from
// inside it abandons the request at once, and the stopped client sends nothing more.
TEST_F(WebClientService, QuietTransfersAskTheProgressFunctionAndStop)
{
    ASSERT_TRUE(silentLookup) << "the silent-lookup shim is not in";
    enum class Quiet { Stalled, NeverAccepted, SilentLookup };
    struct Row { const char* title; Quiet quiet; };
    const Row rows[] = {
        {"stalled", Quiet::Stalled},
        {"never accepted", Quiet::NeverAccepted},
        {"a name lookup that never answers", Quiet::SilentLookup},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.title);
        service.refuse(r.quiet == Quiet::NeverAccepted ? 30 : 0);
        fault({{"path", "/stall"}, {"index", nullptr}, {"mode", "stall"}, {"seconds", 20}});
        service.clearLog();
        WebClient client;
        QuietProbe probe;
        probe.client = &client;
        const auto start = std::chrono::steady_clock::now();
        probe.stopAt = start + std::chrono::milliseconds(1500);
        client.setProgressCallback(quietProgress, &probe);
        EXPECT_EQ(client.post(r.quiet == Quiet::SilentLookup ? silentUrl("/stall") : url("/stall")), 2);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the stop was not seen at once";

        // No gap of a quarter second between two calls (libcurl's own waits last a second).
        ASSERT_GE(probe.calls.size(), 2u);
        auto longest = std::chrono::steady_clock::duration::zero();
        for (size_t i = 1; i < probe.calls.size(); ++i)
            longest = std::max(longest, probe.calls[i] - probe.calls[i - 1]);
        EXPECT_LT(longest, std::chrono::milliseconds(250));

        const size_t logged = service.log().size();
        EXPECT_EQ(logged, r.quiet == Quiet::Stalled ? 1u : 0u);
        client.addPostData("SUID", "X123456");
        EXPECT_EQ(client.post(url("/echo")), 2);
        EXPECT_EQ(client.post(url("/echo")), 2);
        EXPECT_EQ(service.log().size(), logged) << "a stopped client sent a request";
    }
}

TEST_F(WebClientService, FailedAddRefusesTheWholeForm)
{
    testsupport::TempDir dir;
    WebClient client;
    ASSERT_EQ(client.post(url("/DrovikInfo.xml")), 0);
    const std::string previous = client.responseBody();
    service.clearLog();

    // A missing file fails at once, and the later good add does not hide it.
    EXPECT_EQ(client.addPostFile("file", wxString::FromUTF8(dir.file("gone.jpg")), "gone.jpg"), 314);
    EXPECT_EQ(client.addPostData("SUID", "X123456"), 0);
    EXPECT_EQ(client.post(url("/echo")), 314);
    EXPECT_TRUE(service.log().empty());
    EXPECT_EQ(client.responseBody(), previous);  // the previous reply is still there
    wxXmlDocument doc;
    EXPECT_EQ(client.getXmlResponse(doc), 0);

    // The next post starts with an empty form.
    EXPECT_EQ(client.post(url("/echo")), 0);
    EXPECT_EQ(lastRequest()["method"], "GET");
}

TEST_F(WebClientService, OnlyWebAddresses)
{
    testsupport::TempDir dir;
    std::ofstream(dir.file("secret.txt")) << "local";
    WebClient client;
    EXPECT_EQ(client.post(wxString::FromUTF8("file://" + dir.file("secret.txt"))), 306);
    EXPECT_TRUE(client.responseBody().empty());
    EXPECT_EQ(client.post("ftp://127.0.0.1/"), 306);
}

TEST_F(WebClientService, LargeBodyWithoutExpectContinue)
{
    testsupport::TempDir dir;
    const std::string big = dir.file("big.bin");
    std::ofstream(big, std::ios::binary) << std::string(2 * 1024 * 1024, 'x');
    WebClient client;
    client.addPostFile("file", wxString::FromUTF8(big), wxString::FromUTF8(big));
    ASSERT_EQ(client.post(url("/echo")), 0);
    const json req = lastRequest();
    EXPECT_TRUE(req["headers"].value("Expect", "").empty());
    EXPECT_GT(req["body_size"].get<long>(), 2 * 1024 * 1024);
    EXPECT_EQ(req["parts"][0]["size"], 2 * 1024 * 1024);
}

// A file part read from a source sends exactly the size it announces, from a file that is
// opened only when the transfer reads it and closed afterwards. A longer file is cut at
// that size; a shorter one, or one that cannot be opened then, ends the transfer with 314
// before the request is complete.
TEST_F(WebClientService, FileSourceSendsExactlyItsSize)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("data.bin");
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream(path, std::ios::binary) << bytes;
    struct Case
    {
        const char* title;
        long size;
        bool opens;
        int code;
    } cases[] = {
        {"the file's own size", 100000, true, 0},
        {"less than the file", 60000, true, 0},
        {"more than the file", 150000, true, 314},
        {"the file cannot be opened", 100000, false, 314},
    };
    const auto openOnTheFile = [&] {
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(fd.path(), error) == path)
                return true;
        }
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        service.clearLog();
        int opened = 0;
        WebClient client;
        client.addPostData("SUID", "X123456");
        client.addPostFileSource(
            "file", [&] { return ++opened, c.opens ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1; }, c.size,
            wxString::FromUTF8(path), "data.bin");
        EXPECT_EQ(opened, 0) << "opened before the transfer";
        EXPECT_EQ(client.post(url("/echo")), c.code);
        EXPECT_EQ(opened, 1);
        EXPECT_FALSE(openOnTheFile()) << "still open after the request";

        json log = service.log();
        for (int i = 0; i < 200 && log.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = service.log();
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["complete"].get<bool>(), c.code == 0);
        if (c.code == 0) {
            ASSERT_EQ(log[0]["parts"].size(), 2u);
            EXPECT_EQ(log[0]["parts"][1]["size"], c.size);
            EXPECT_EQ(log[0]["parts"][1]["sha256"], testsupport::sha256Bytes(bytes.substr(0, c.size)));
        }
    }
}

// Quotes and backslashes in names go out backslash-escaped, so names that differ only in a
// quote, a backslash or a percent sign arrive exactly as given and stay apart.
TEST_F(WebClientService, NamesArriveExactly)
{
    testsupport::TempDir dir;
    const std::string local = dir.file("data.txt");
    std::ofstream(local) << "x";
    const char* const names[] = {
        "100%22.jpg", "100\".jpg", "a\\b.jpg", "a\\\"b.jpg", "say \"hi\" 100%.txt",
        "%5C%25%0A\\\\.txt", "\"", "\\", "/home/m/\"quoted\"/x.jpg",
    };
    WebClient client;
    client.addPostData("na\"me\\", "value");
    for (const char* name : names)
        client.addPostFile("file", wxString::FromUTF8(local), wxString::FromUTF8(name));
    ASSERT_EQ(client.post(url("/echo")), 0);

    const json parts = lastRequest()["parts"];
    ASSERT_EQ(parts.size(), 1 + std::size(names));
    EXPECT_EQ(parts[0]["name"], std::string("na\"me\\"));
    EXPECT_EQ(parts[0]["value"], "value");
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(parts[i + 1]["name"], "file");
        EXPECT_EQ(parts[i + 1]["filename"], std::string(names[i]));
    }
}

// No byte below 0x20 and no DEL goes raw into a part's header: each is percent-encoded,
// so that the header stays one line and the service reads the name as one text. Quotes
// and backslashes keep their backslash escapes. Each name's bytes in the header are as
// many as fileNameLengthSent counts.
TEST_F(WebClientService, ControlBytesNeverReachAPartHeader)
{
    testsupport::TempDir dir;
    const std::string local = dir.file("data.txt");
    std::ofstream(local) << "x";
    const struct {
        const char* title;
        std::string name;    // the file name given to the part
        std::string header;  // the name as it stands in the header
    } cases[] = {
        {"CR LF", "a\r\nContent-Disposition: form-data; name=file; filename=index.html; x=",
         "a%0D%0AContent-Disposition: form-data; name=file; filename=index.html; x="},
        {"bare LF", "a\nb.txt", "a%0Ab.txt"},
        {"bare CR", "a\rb.txt", "a%0Db.txt"},
        {"CR LF CR LF", "a\r\n\r\nbody", "a%0D%0A%0D%0Abody"},
        {"TAB", "a\tb.txt", "a%09b.txt"},
        {"DEL and other control bytes", "\x01\x1f\x7f.txt", "%01%1F%7F.txt"},
        {"quote", "say \"hi\".txt", "say \\\"hi\\\".txt"},
        {"backslash", "a\\b.txt", "a\\\\b.txt"},
        {"CR LF in a folder", "/home/m/x\r\ny/photo.jpg", "/home/m/x%0D%0Ay/photo.jpg"},
        {"letters beyond ASCII", "/home/m/\xc3\xbc\xe2\x82\xac.txt", "/home/m/\xc3\xbc\xe2\x82\xac.txt"},
    };
    WebClient client;
    client.addPostData("a\r\nb", "value");
    for (const auto& c : cases)
        client.addPostFile("file", wxString::FromUTF8(local), wxString::FromUTF8(c.name));
    ASSERT_EQ(client.post(url("/echo")), 0);

    const json parts = lastRequest()["parts"];
    ASSERT_EQ(parts.size(), 1 + std::size(cases));
    EXPECT_EQ(parts[0]["name"], "a%0D%0Ab");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].title);
        const json& part = parts[i + 1];
        EXPECT_EQ(part["header_block"], "Content-Disposition: form-data; name=\"file\"; filename=\"" + cases[i].header
                                            + "\"\r\nContent-Type: text/plain");
        // What the service reads: the escapes of quotes and backslashes undone, nothing else.
        std::string read;
        for (size_t k = 0; k < cases[i].header.size(); ++k)
            read += cases[i].header[cases[i].header[k] == '\\' ? ++k : k];
        EXPECT_EQ(part["filename"], read);
        EXPECT_EQ(WebClient::fileNameLengthSent(wxString::FromUTF8(cases[i].name)),
                  static_cast<std::int64_t>(cases[i].header.size()));
        EXPECT_EQ(WebClient::holdsControlCharacter(wxString::FromUTF8(cases[i].name)),
                  cases[i].header.find('%') != std::string::npos);
    }
}

// The service answers (and closes) before it has read the request body: the request was
// not delivered, whatever the reply says. A complete body to the same size is.
TEST_F(WebClientService, ReplyBeforeTheWholeFormWentOut)
{
    testsupport::TempDir dir;
    const std::string big = dir.file("big.bin");
    const long size = 12 * 1024 * 1024;  // well past what the socket buffers take in
    std::ofstream(big, std::ios::binary) << std::string(size, 'z');
    fault({{"path", "/early"}, {"index", nullptr}, {"mode", "early"}});

    WebClient client;
    client.addPostData("SUID", "X123456");
    client.addPostFile("file", wxString::FromUTF8(big), wxString::FromUTF8(big));
    EXPECT_EQ(client.post(url("/early")), 312);
    EXPECT_EQ(lastRequest()["fault"], "early");
    wxXmlDocument reply;
    EXPECT_EQ(client.getXmlResponse(reply), 0) << "the early reply itself was a valid report";

    // The same client goes on: a GET to the early service sends no body and is delivered,
    // and the same form to a service that reads it all is too.
    EXPECT_EQ(client.post(url("/early")), 0);
    EXPECT_EQ(lastRequest()["method"], "GET");
    client.addPostData("SUID", "X123456");
    client.addPostFile("file", wxString::FromUTF8(big), wxString::FromUTF8(big));
    EXPECT_EQ(client.post(url("/echo")), 0);
    const json whole = lastRequest();
    EXPECT_TRUE(whole["complete"].get<bool>());
    EXPECT_EQ(whole["parts"][1]["size"], size);
}

struct ProgressProbe
{
    WebClient* client = nullptr;
    int calls = 0;
    double lastUploaded = 0;
    int abortAfter = -1;    // abort once more calls than this have been seen
    int nestedCode = -1;    // result of a post attempted from inside the function
    bool switchOff = false; // switch the function off from inside itself
    wxString nestedUrl;
};

int probeProgress(void* data, double, double, double, double ulNow)
{
    ProgressProbe* p = static_cast<ProgressProbe*>(data);
    ++p->calls;
    p->lastUploaded = ulNow;
    if (!p->nestedUrl.empty() && p->nestedCode == -1)
        p->nestedCode = p->client->post(p->nestedUrl);
    if (p->switchOff)
        p->client->clearProgressCallback();
    return p->abortAfter >= 0 && p->calls > p->abortAfter ? 1 : 0;
}

TEST_F(WebClientService, ProgressFunction)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("data.bin");
    std::ofstream(file, std::ios::binary) << std::string(256 * 1024, 'y');
    // The service reads slowly, so the transfer is still running when the function decides.
    fault({{"path", "/slow"}, {"index", nullptr}, {"mode", "slow_read"}, {"bytes_per_second", 256 * 1024},
           {"body", "<ok/>"}, {"status", 200}});

    {   // A non-zero return aborts with 2.
        WebClient client;
        ProgressProbe probe;
        probe.client = &client;
        probe.abortAfter = 0;
        client.setProgressCallback(probeProgress, &probe);
        client.addPostFile("file", wxString::FromUTF8(file), "data.bin");
        EXPECT_EQ(client.post(url("/slow")), 2);
        EXPECT_EQ(probe.calls, 1);
    }
    {   // A post from inside the function is refused and the running one goes on.
        WebClient client;
        ProgressProbe probe;
        probe.client = &client;
        probe.nestedUrl = url("/DrovikInfo.xml");
        client.setProgressCallback(probeProgress, &probe);
        client.addPostFile("file", wxString::FromUTF8(file), "data.bin");
        EXPECT_EQ(client.post(url("/slow")), 0);
        EXPECT_EQ(probe.nestedCode, WebClient::BusyCode);
        EXPECT_EQ(probe.lastUploaded, double(lastRequest()["body_size"].get<long>()));
        EXPECT_EQ(lastRequest()["parts"][0]["size"], 256 * 1024);
    }
    {   // Switched off from inside itself: the function is not asked again.
        WebClient client;
        ProgressProbe probe;
        probe.client = &client;
        probe.switchOff = true;
        probe.abortAfter = 0;
        client.setProgressCallback(probeProgress, &probe);
        client.addPostFile("file", wxString::FromUTF8(file), "data.bin");
        EXPECT_EQ(client.post(url("/slow")), 2);  // the call that switched it off still answers
        probe.calls = 0;
        client.addPostFile("file", wxString::FromUTF8(file), "data.bin");
        EXPECT_EQ(client.post(url("/slow")), 0);
        EXPECT_EQ(probe.calls, 0);
    }
}

TEST(WebClientLibrary, OneClientsEndLeavesTheOtherWorking)
{
    MemberService service;
    WebClient* first = new WebClient;
    WebClient second;
    delete first;
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(second.post(wxString::FromUTF8(service.url("/DrovikInfo.xml"))), 0);
}

} // namespace
