// The member account: validation, credentials, the web-login URL, and the login request
// with its reply, against the local member service.
#include "service/configmanager.h"
#include "service/user.h"
#include "service/webclient.h"
#include "unit/settings_store.h"

#include <gtest/gtest.h>

using settingstest::SettingsTest;
using settingstest::writeSettings;
using nlohmann::json;

// The table expects an ID to be seven characters: an X in either case, then six ASCII digits, or a
// single + or - right after the X followed by five digits. A sign anywhere else, surrounding
// spaces, a second X and non-ASCII digits all fail.
TEST(User, IdValidation)
{
    struct Case { const char* id; bool valid; };
    const Case cases[] = {
        {"X123456", true}, {"x123456", true}, {"X000000", true}, {"X-12345", true}, {"X+12345", true},
        {"x-00000", true},
        {"X1234567", false}, {"X12345", false}, {"", false}, {"Y123456", false}, {"X12a456", false},
        {"X12345 ", false}, {" X12345", false}, {"X+-1234", false}, {"X12-456", false}, {"X-1234a", false},
        {"XX12345", false}, {"X\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", false},  // Arabic-Indic digits
    };
    for (const Case& c : cases)
        EXPECT_EQ(User::isValidId(wxString::FromUTF8(c.id)), c.valid) << c.id;
}

// Length is counted in characters, from one to eight, so the 16-byte UTF-8 case passes while nine
// ASCII digits fail; spaces and punctuation are allowed anywhere.
TEST(User, PasswordValidation)
{
    struct Case { const char* password; bool valid; };
    const Case cases[] = {
        {"a", true}, {"12345678", true}, {"        ", true}, {"&#%+ =?", true},
        {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", true},  // 8 characters, 16 bytes
        {"", false}, {"123456789", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(User::isValidPassword(wxString::FromUTF8(c.password)), c.valid) << c.password;
}

// A valid ID is stored upper-cased, remember starts true and authenticated false.
TEST(User, ConstructionKeepsValidCredentialsOnly)
{
    const User valid("x123456", "secret", "host.example", true);
    EXPECT_EQ(valid.id, "X123456");
    EXPECT_EQ(valid.password, "secret");
    EXPECT_EQ(valid.host, "host.example");
    EXPECT_TRUE(valid.autoLogin);
    EXPECT_TRUE(valid.remember);
    EXPECT_FALSE(valid.authenticated);
    EXPECT_TRUE(valid.isComplete());
    EXPECT_TRUE(valid.isRemembered());

    // An invalid ID or password clears all three of id, password and host, yet the autoLogin flag
    // is still kept as passed.
    const User badPassword("X123456", "123456789", "host.example", true);
    const User badId("X12345", "secret", "host.example", false);
    for (const User* user : {&badPassword, &badId}) {
        EXPECT_EQ(user->id, "");
        EXPECT_EQ(user->password, "");
        EXPECT_EQ(user->host, "");
        EXPECT_FALSE(user->isComplete());
    }
    EXPECT_TRUE(badPassword.autoLogin);

    // An empty host leaves the ID in place but makes the user incomplete; isRemembered follows the
    // remember field alone, independent of completeness.
    User noHost("X123456", "secret", "", false);
    EXPECT_EQ(noHost.id, "X123456");
    EXPECT_FALSE(noHost.isComplete());
    User forgotten("X123456", "secret", "h", false);
    forgotten.remember = false;
    EXPECT_TRUE(forgotten.isComplete());
    EXPECT_FALSE(forgotten.isRemembered());
}

// setCredentials returns whether the triple was accepted. A rejected triple changes nothing, not
// even authenticated. An accepted one keeps the login only when it equals the stored values
// exactly, so "x123456" drops the login even though it is stored as "X123456" afterwards.
TEST(User, SetCredentialsForgetsTheLoginOnlyWhenSomethingChanges)
{
    struct Case { const char* what; const char* id; const char* password; const char* host; bool taken; bool stillAuthenticated; };
    const Case cases[] = {
        {"the same again", "X123456", "secret", "h", true, true},
        {"ID typed in lower case", "x123456", "secret", "h", true, false},
        {"other password", "X123456", "Secret", "h", true, false},
        {"other host", "X123456", "secret", "H", true, false},
        {"empty host", "X123456", "secret", "", true, false},
        {"invalid ID", "X12345", "other", "h2", false, true},
        {"invalid password", "X123456", "", "h2", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        User user("X123456", "secret", "h", false);
        user.authenticated = true;
        EXPECT_EQ(user.setCredentials(c.id, c.password, c.host), c.taken);
        EXPECT_EQ(user.authenticated, c.stillAuthenticated);
        // Accepted IDs come back upper-cased; rejected ones leave the old values.
        EXPECT_EQ(user.id, c.taken ? wxString(c.id).Upper() : wxString("X123456"));
        EXPECT_EQ(user.password, c.taken ? c.password : "secret");
        EXPECT_EQ(user.host, c.taken ? c.host : "h");
    }
}

// Text is read as a leading integer: leading white space, one sign and trailing junk are
// tolerated, so " 4", "+4", "04" and "4a" all map as 4 to 321. Values 0 to 8 map through the
// table, with 0 meaning success. A missing number, a number outside 0..8 or one too large to read
// gives 307.
TEST(User, LoginErrorTable)
{
    struct Case { const char* text; int result; };
    const Case cases[] = {
        {"0", 0}, {"1", 306}, {"2", 317}, {"3", 320}, {"4", 321}, {"5", 322}, {"6", 318}, {"7", 319}, {"8", 323},
        {" 4", 321}, {"4a", 321}, {"+4", 321}, {"\t\n3", 320}, {"04", 321}, {"-0", 0},
        {"abc", 307}, {"", 307}, {"-1", 307}, {"9", 307}, {"10", 307}, {"+", 307}, {"- 4", 307}, {"a4", 307},
        {"99999999999999999999999", 307}, {"-99999999999999999999999", 307},
    };
    for (const Case& c : cases)
        EXPECT_EQ(User::loginError(c.text), c.result) << '"' << c.text << '"';
}

// Letters, digits and - . _ ~ pass through; every other byte of the UTF-8 form becomes %XX in
// upper-case hex, space included, so "é" (bytes C3 A9) gives "%C3%A9".
TEST(User, QueryValueEncoding)
{
    struct Case { const char* text; const char* encoded; };
    const Case cases[] = {
        {"X123456", "X123456"},
        {"aZ09-._~", "aZ09-._~"},
        {"a&b=c", "a%26b%3Dc"},
        {"# %+?/", "%23%20%25%2B%3F%2F"},
        {"\xc3\xa9\xe2\x82\xac", "%C3%A9%E2%82%AC"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(User::encodeQueryValue(wxString::FromUTF8(c.text)), c.encoded) << c.text;
}

// The host in the settings matches the one passed to User. The empty password makes the
// constructor drop the credentials, so no URL is built. Otherwise the ID goes out upper-cased and
// the password percent-encoded, so "p&ss #1" becomes "p%26ss%20%231".
TEST_F(SettingsTest, WebLoginUrl)
{
    writeSettings("[User]\nUploadHost=members.example:8080\n");
    EXPECT_EQ(User("X123456", "", "members.example:8080", false).getWebLoginUrl(), "");
    EXPECT_EQ(User("x123456", "p&ss #1", "members.example:8080", false).getWebLoginUrl(),
              "http://members.example:8080/cgi-bin/login.cgi?Username=X123456&Password=p%26ss%20%231&ACTLOGIN=1");
}

namespace {

// The member service with one member, X123456 / "secret", and the settings pointing at it.
class Login : public settingstest::ServiceTest
{
protected:
    // Base set-up first, since the member service it starts must exist before addMember.
    void SetUp() override
    {
        ServiceTest::SetUp();
        service->addMember("X123456", "secret");
    }

    // Only requests to the login script, so other traffic in the service log does not change the
    // counts.
    static std::vector<json> loginRequests() { return requestsTo("/cgi-bin/login.cgi"); }
};

} // namespace

// A first successful login returns 0 and marks the user authenticated.
TEST_F(Login, AcceptedLoginSendsTheFormAndKeepsTheSession)
{
    User user("x123456", "secret", service->host(), false);
    EXPECT_EQ(user.login(client), 0);
    EXPECT_TRUE(user.authenticated);

    const std::vector<json> requests = loginRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    const json& parts = requests[0]["parts"];
    // The form carries four plain fields in this order, none of them a file part; xml_response
    // asks for the XML reply that the reply table below decodes.
    const std::pair<const char*, const char*> expected[] = {
        {"Username", "X123456"}, {"Password", "secret"}, {"ACTLOGIN", "1"}, {"xml_response", "1"}};
    ASSERT_EQ(parts.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(parts[i]["name"], expected[i].first);
        EXPECT_EQ(parts[i]["value"], expected[i].second);
        EXPECT_TRUE(parts[i]["filename"].is_null());
        EXPECT_TRUE(parts[i]["content_type"].is_null());
    }

    // Logged in: a second login sends nothing.
    EXPECT_EQ(user.login(client), 1);
    // The login request count is still one after the second call.
    EXPECT_EQ(loginRequests().size(), 1u);

    // The session cookie of the reply goes out with the next request.
    client.post(service->url("/DrovikInfo.xml"));
    const json log = service->log();
    ASSERT_FALSE(log.empty());
    // The cookie is looked for in the last logged request, the one just posted.
    EXPECT_NE(log.back()["headers"].value("Cookie", "").find("DROVIKSESSION="), std::string::npos) << log.back().dump();
}

// Replies before the log-in fill the cookie jar to its bounds, in count or in bytes: the
// session cookie that the log-in sets is kept all the same, and goes out with the next
// request.
TEST_F(Login, SessionCookieOutlastsAFloodBeforeTheLogIn)
{
    // Each case sizes the cookies that each flood reply sets, either many small ones or a few
    // large ones.
    const struct
    {
        const char* title;
        int count, bytes;
    } cases[] = {
        {"fifty small cookies", 50, 100},
        {"five cookies that fill the bytes", 5, 1400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // reset drops the previous case's setup, so the member has to be configured again along
        // with the fault.
        service->reset();
        service->configure({{"members", {{"X123456", {{"password", "secret"}}}}},
                            {"faults", json::array({{{"path", "/flood"}, {"index", nullptr}, {"mode", "body"},
                                                     {"body", "<ok/>"},
                                                     {"cookies", {{"count", c.count}, {"bytes", c.bytes}, {"path", "/"}}}}})}});
        // A fresh client starts with an empty cookie jar; two flood replies fill it before the
        // login reply adds the session cookie.
        WebClient fresh;
        ASSERT_EQ(fresh.post(service->url("/flood")), 0);
        ASSERT_EQ(fresh.post(service->url("/flood")), 0);
        User user("X123456", "secret", service->host(), false);
        ASSERT_EQ(user.login(fresh), 0);
        fresh.post(service->url("/DrovikInfo.xml"));
        const json log = service->log();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back()["headers"].value("Cookie", "").find("DROVIKSESSION="), std::string::npos)
            << log.back()["headers"].value("Cookie", "");
    }
}

TEST_F(Login, EveryLoginScriptCode)
{
    // Indexed by the code the service returns; the same mapping as loginError gives for "0" to
    // "8".
    const int results[] = {0, 306, 317, 320, 321, 322, 318, 319, 323};
    for (int code = 0; code <= 8; ++code) {
        SCOPED_TRACE(code);
        service->reset();
        // A null login_code lets the service accept the member, which must give 0 and the only
        // authenticated outcome.
        json member = {{"password", "secret"}, {"login_code", code == 0 ? json(nullptr) : json(code)}};
        service->configure({{"members", {{"X123456", member}}}});
        User user("X123456", "secret", service->host(), false);
        EXPECT_EQ(user.login(client), results[code]);
        EXPECT_EQ(user.authenticated, code == 0);
    }
}

TEST_F(Login, WrongPasswordIsRefused)
{
    User user("X123456", "wrong", service->host(), false);
    // 320 is the result the table gives code 3.
    EXPECT_EQ(user.login(client), 320);
    EXPECT_FALSE(user.authenticated);
}

TEST_F(Login, PasswordWithSpecialCharactersGoesOutAsTyped)
{
    // Ampersand, hash, space, percent, plus and a non-ASCII letter would all break an unencoded
    // query. The login still succeeds, so the form field carries the password exactly as stored.
    const wxString password = wxString::FromUTF8("&# %+\xc3\xa9");
    service->reset();
    // After reset the member is configured again with this password and no login_code.
    service->configure({{"members", {{"X123456", {{"password", password.utf8_string()}, {"login_code", nullptr}}}}}});
    User user("X123456", password, service->host(), false);
    EXPECT_EQ(user.login(client), 0);
    EXPECT_TRUE(user.authenticated);
}

// The fault replaces the login body, and the table pins down how the reply is read. The walk runs
// over the root's children in order. An authenticated element whose text is exactly "yes", CDATA
// included, sets the login and stops the walk. A code element, directly under the root or inside
// reason, sets the result, with the last one read winning. A reason element is read and then ends
// the walk.
TEST_F(Login, ReplyTable)
{
    // When no "yes" is read, a missing or unusable code gives 307, and so does code 0. A body that
    // does not parse, empty or truncated, gives 316. "code before yes counts" returns 320 while
    // still authenticated.
    struct Case { const char* what; std::string body; int result; bool authenticated; };
    const Case cases[] = {
        {"accepted without a code", "<login><authenticated>yes</authenticated></login>", 0, true},
        {"refused with code 3", "<login><authenticated>no</authenticated><reason><code>3</code></reason></login>", 320, false},
        {"refused without a code", "<login><authenticated>no</authenticated></login>", 307, false},
        {"refused with an empty reason", "<login><authenticated>no</authenticated><reason/></login>", 307, false},
        {"neither authenticated nor code", "<login><status>ok</status></login>", 307, false},
        {"empty root", "<login/>", 307, false},
        {"maintenance page in well-formed XML",
         "<html><body><h1>Down for maintenance</h1></body></html>", 307, false},
        {"code 0 with authenticated no",
         "<login><authenticated>no</authenticated><reason><code>0</code></reason></login>", 307, false},
        {"code 0 with an empty authenticated", "<login><authenticated/><code>0</code></login>", 307, false},
        {"code 0 alone", "<login><reason><code>0</code></reason></login>", 307, false},
        {"code 0 before yes", "<login><code>0</code><authenticated>yes</authenticated></login>", 0, true},
        {"yes only after reason is not read",
         "<login><reason><code>0</code></reason><authenticated>yes</authenticated></login>", 307, false},
        {"code directly under the root", "<anything><code>4</code></anything>", 321, false},
        {"code after yes is not read", "<login><authenticated>yes</authenticated><code>3</code></login>", 0, true},
        {"code before yes counts", "<login><code>3</code><authenticated>yes</authenticated></login>", 320, true},
        {"after reason nothing is read",
         "<login><authenticated>no</authenticated><reason><code>5</code></reason><code>3</code>"
         "<authenticated>yes</authenticated></login>", 322, false},
        {"empty reason ends the walk", "<login><reason/><code>3</code></login>", 307, false},
        {"the last code counts", "<login><reason><code>3</code><other/><code>4</code></reason></login>", 321, false},
        {"text before the code inside reason", "<login><reason>refused<code>2</code></reason></login>", 317, false},
        {"code with a space before", "<login><reason><code> 4</code></reason></login>", 321, false},
        {"code followed by a letter", "<login><reason><code>4x</code></reason></login>", 321, false},
        {"code of letters", "<login><reason><code>four</code></reason></login>", 307, false},
        {"empty code", "<login><reason><code/></reason></login>", 307, false},
        {"code -1", "<login><reason><code>-1</code></reason></login>", 307, false},
        {"code 9", "<login><reason><code>9</code></reason></login>", 307, false},
        {"yes in capitals", "<login><authenticated>Yes</authenticated></login>", 307, false},
        {"yes with white space", "<login><authenticated> yes </authenticated></login>", 307, false},
        {"empty authenticated", "<login><authenticated/></login>", 307, false},
        {"yes inside an element", "<login><authenticated><b>yes</b></authenticated></login>", 307, false},
        {"yes as CDATA", "<login><authenticated><![CDATA[yes]]></authenticated></login>", 0, true},
        {"authenticated inside reason", "<login><reason><authenticated>yes</authenticated></reason></login>", 0, true},
        {"element names in capitals", "<login><Authenticated>yes</Authenticated><Code>3</Code></login>", 307, false},
        {"comment before authenticated", "<login><!-- hi --><authenticated>yes</authenticated></login>", 0, true},
        {"not XML", "<html><body>Login<br></body></html>", 316, false},
        {"empty body", "", 316, false},
        {"truncated", "<login><authenticated>yes</authenticated>", 316, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service->reset();
        // A null index applies the fault to every request on the path; mode body answers with the
        // given text.
        service->configure({{"faults", json::array({{{"path", "/cgi-bin/login.cgi"}, {"index", nullptr},
                                                     {"mode", "body"}, {"body", c.body}}})}});
        User user("X123456", "secret", service->host(), false);
        EXPECT_EQ(user.login(client), c.result);
        EXPECT_EQ(user.authenticated, c.authenticated);
    }
}

TEST_F(Login, FailedRequestReturnsTheWebClientCode)
{
    // Index 1 limits the 404 to the first request to the login script, so the second login reaches
    // the member service normally.
    service->configure({{"faults", json::array({{{"path", "/cgi-bin/login.cgi"}, {"index", 1},
                                                 {"mode", "status"}, {"status", 404}}})}});
    User user("X123456", "secret", service->host(), false);
    // A failed request gives the web client's error code 311, not a login code, and leaves the
    // user logged out.
    EXPECT_EQ(user.login(client), 311);
    EXPECT_FALSE(user.authenticated);
    EXPECT_EQ(user.login(client), 0);
    EXPECT_TRUE(user.authenticated);
}

TEST_F(Login, LoginUrlFollowsTheRemoteDocument)
{
    // The service now answers the login only at the new path. The remote document names it as a
    // relative URL of type login.
    service->configure({{"login_path", "/elsewhere/in.cgi"},
                        {"config_document", "<c><url type=\"login\">elsewhere/in.cgi</url></c>"}});
    // The remote configuration must be loaded before the login; the relative path then resolves
    // against the service host for both the POST and the web-login URL.
    ConfigManager::get()->loadRemoteConfig(client);
    User user("X123456", "secret", service->host(), false);
    EXPECT_EQ(user.login(client), 0);
    EXPECT_TRUE(user.authenticated);
    EXPECT_EQ(user.getWebLoginUrl(),
              wxString(service->url("/elsewhere/in.cgi") + "?Username=X123456&Password=secret&ACTLOGIN=1"));
}
