// The local member service fixture: a login over plain libcurl comes back in the log.
#include "tests/support/member_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Returning the full byte count tells libcurl that every byte was taken; any other value makes the
// transfer fail.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Posts a multipart form of text fields; returns the reply body.
std::string postForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields)
{
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, name.c_str());
        // `CURL_ZERO_TERMINATED` makes curl take the value's length from its terminating zero.
        curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
    }
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps a proxy named in the environment from carrying the request to the local fixture.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "fixture-test");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // `EXPECT` rather than `ASSERT`, since gtest's fatal assertions need a function returning
    // void.
    EXPECT_EQ(CURLE_OK, curl_easy_perform(curl));
    curl_easy_cleanup(curl);
    curl_mime_free(mime);
    return body;
}

TEST(MemberServiceFixture, LoginIsAnsweredAndLogged)
{
    testsupport::MemberService service;
    service.addMember("X123456", "secret");
    // The second member's `login_code` is expected back as the reply's code.
    service.configure({{"members", {{"X654321", {{"password", "pw"}, {"login_code", 7}}}}}});

    const std::string accepted = postForm(service.url("/cgi-bin/login.cgi"),
        {{"Username", "X123456"}, {"Password", "secret"}, {"ACTLOGIN", "1"}, {"xml_response", "1"}});
    EXPECT_NE(std::string::npos, accepted.find("<authenticated>yes</authenticated>")) << accepted;
    const std::string locked = postForm(service.url("/cgi-bin/login.cgi"),
        {{"Username", "X654321"}, {"Password", "pw"}, {"ACTLOGIN", "1"}, {"xml_response", "1"}});
    EXPECT_NE(std::string::npos, locked.find("<code>7</code>")) << locked;

    // One log entry per request, in order; each part keeps its name, its value and a SHA-256 of
    // its bytes.
    const nlohmann::json log = service.log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("POST", log[0]["method"]);
    EXPECT_EQ("/cgi-bin/login.cgi", log[0]["path"]);
    EXPECT_EQ("fixture-test", log[0]["headers"]["User-Agent"]);
    const nlohmann::json& parts = log[0]["parts"];
    ASSERT_EQ(4u, parts.size());
    EXPECT_EQ("Username", parts[0]["name"]);
    EXPECT_EQ("X123456", parts[0]["value"]);
    EXPECT_EQ(testsupport::sha256Bytes("X123456"), parts[0]["sha256"]);
    EXPECT_EQ("xml_response", parts[3]["name"]);
    // Two logins were posted, and only one is counted.
    EXPECT_EQ(1, service.stats()["logins"]);

    service.reset();
    EXPECT_TRUE(service.log().empty());
}

TEST(MemberServiceFixture, TempHomeMovesTheEnvironment)
{
    // `getenv` can return null, so an unset HOME is compared as an empty string.
    const std::string before = getenv("HOME") ? getenv("HOME") : "";
    {
        testsupport::TempHome home;
        EXPECT_EQ(home.home(), getenv("HOME"));
        EXPECT_EQ(home.tmpDir(), getenv("TMPDIR"));
        testsupport::TempDir dir;   // a fixture's own folder stays out of the test's TMPDIR
        // `rfind(prefix, 0)` is 0 only when the path starts with the prefix, so this checks that
        // the folder lies outside the test's TMPDIR.
        EXPECT_NE(0u, dir.path().rfind(home.tmpDir(), 0));
    }
    EXPECT_EQ(before, getenv("HOME") ? getenv("HOME") : "");
}

} // namespace
