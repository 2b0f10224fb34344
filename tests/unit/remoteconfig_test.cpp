// The remote configuration document, served by the local member service: what each
// document makes of the URL getters and the tool number, and when it is fetched again.
#include "service/configmanager.h"
#include "service/webclient.h"
#include "unit/settings_store.h"

#include <gtest/gtest.h>

using settingstest::storedSettings;
using settingstest::writeSettings;
using nlohmann::json;

namespace {

// Help address the getters report when no document entry sets it. It has no "{H}" marker, so
// withHost leaves it unchanged.
const char* const helpDefault = "http://members.harnwell.example/RizezoZede/Construction/Mossfield/Drovik.html";
// "{H}" is this test's own marker for the member host, filled in by withHost. It is distinct from
// the "%s" placeholder that served documents use.
const char* const loginDefault = "http://{H}/cgi-bin/login.cgi";
const char* const uploadDefault = "http://{H}/cgi-bin/Mossfield/FileUpload.cgi";

// Built on ServiceTest, so each test gets a fresh HOME and a reset member service, and the
// settings file's UploadHost points at that service before the manager reads it.
class RemoteConfig : public settingstest::ServiceTest
{
protected:
    // text with every "{H}" replaced by the member host.
    static wxString withHost(const std::string& text)
    {
        // Converting from UTF-8 lets expectations with non-ASCII bytes, such as the help address
        // in "all of them", compare as characters rather than as raw bytes.
        wxString out = wxString::FromUTF8(text);
        // Replace substitutes every occurrence, so an expectation may name the host more than
        // once.
        out.Replace("{H}", service->host());
        return out;
    }

    // Counts the logged requests for path since the service's last reset. The default path is
    // where the stored document template points when no setting overrides it.
    static size_t documentRequests(const std::string& path = "/DrovikInfo.xml") { return requestsTo(path).size(); }

    // Checks all four getters together. URL expectations use "{H}" for the host, and the tool
    // number is compared as given, 11 being the value for any document without a file_manager
    // tool_id entry.
    void expectGetters(const std::string& login, const std::string& upload, const std::string& help, long tool)
    {
        ConfigManager* manager = ConfigManager::get();
        EXPECT_EQ(manager->getLoginUrl(), withHost(login));
        EXPECT_EQ(manager->getUploadUrl(), withHost(upload));
        EXPECT_EQ(manager->getHelpUrl(), withHost(help));
        EXPECT_EQ(manager->getFileManagerToolId(), tool);
    }

};

} // namespace

TEST_F(RemoteConfig, DocumentTable)
{
    // The "what" field labels the case in failure traces, "document" is the body served for the
    // document request, and the remaining fields are the expected getter results.
    struct Case { const char* what; const char* document; std::string login, upload, help; long tool; };
    const Case cases[] = {
        {"path on the member host", "<DrovikInfo><url type=\"login\">cgi-bin/in.cgi</url></DrovikInfo>",
         "http://{H}/cgi-bin/in.cgi", uploadDefault, helpDefault, 11},
        {"path with a leading slash", "<c><url type=\"upload\">/up.cgi</url></c>",
         loginDefault, "http://{H}//up.cgi", helpDefault, 11},
        {"scheme in capitals is a path", "<c><url type=\"help\">HTTP://x.example/help</url></c>",
         loginDefault, uploadDefault, "http://{H}/HTTP://x.example/help", 11},
        {"https address taken unchanged", "<c><url type=\"login\">https://x.example/%s/in</url></c>",
         "https://x.example/{H}/in", uploadDefault, helpDefault, 11},
        {"https in capitals is a path", "<c><url type=\"upload\">HTTPS://x.example/up</url></c>",
         loginDefault, "http://{H}/HTTPS://x.example/up", helpDefault, 11},
        {"other scheme is a path", "<c><url type=\"login\">ftp://x.example/in</url></c>",
         "http://{H}/ftp://x.example/in", uploadDefault, helpDefault, 11},
        {"a scheme-like prefix is a path", "<c><url type=\"help\">https:/x.example/help</url></c>",
         loginDefault, uploadDefault, "http://{H}/https:/x.example/help", 11},
        {"empty url element: the host's root", "<c><url type=\"help\"/></c>",
         loginDefault, uploadDefault, "http://{H}/", 11},
        {"absolute URL with a placeholder", "<c><url type=\"login\">http://other.example/%s/in</url></c>",
         "http://other.example/{H}/in", uploadDefault, helpDefault, 11},
        {"absolute URL without a placeholder", "<c><url type=\"upload\">http://fixed.example/up</url></c>",
         loginDefault, "http://fixed.example/up", helpDefault, 11},
        {"missing type, type in capitals, name in capitals",
         "<c><url>a</url><url type=\"Login\">b</url><URL type=\"login\">c</URL></c>",
         loginDefault, uploadDefault, helpDefault, 11},
        {"the last of two wins", "<c><url type=\"upload\">first</url><url type=\"upload\">second</url></c>",
         loginDefault, "http://{H}/second", helpDefault, 11},
        {"an error page in XML leaves the settings in use", "<html><body><p>Service unavailable</p></body></html>",
         loginDefault, uploadDefault, helpDefault, 11},
        {"two placeholders: only the first is the host", "<c><url type=\"login\">http://%s/a/%s</url></c>",
         "http://{H}/a/%s", uploadDefault, helpDefault, 11},
        {"format directives stay text", "<c><url type=\"login\">x%d%n%s%%</url></c>",
         "http://{H}/x%d%n%s%%", uploadDefault, helpDefault, 11},
        {"white space, comment, CDATA and element content",
         "<c><url type=\"login\">\n   in.cgi \t\n</url><url type=\"upload\"><!-- up.cgi --></url>"
         "<url type=\"help\"><b>x</b></url><url type=\"help\"><![CDATA[ h.html ]]></url></c>",
         "http://{H}/in.cgi", "http://{H}/up.cgi", "http://{H}/h.html", 11},
        {"element content is an empty value", "<c><url type=\"help\"><b>x</b></url></c>",
         loginDefault, uploadDefault, "http://{H}/", 11},
        {"nested, text under the root, and entries without effect",
         "<c>text<group><url type=\"login\">deep</url></group><!-- <url type=\"upload\">c</url> -->"
         "<version type=\"min\">1</version><url type=\"updates\">u</url><url type=\"installer\">i</url></c>",
         loginDefault, uploadDefault, helpDefault, 11},
        {"tool number with trailing letters", "<c><tool_id type=\"file_manager\">12abc</tool_id></c>",
         loginDefault, uploadDefault, helpDefault, 12},
        {"tool number that is no number", "<c><tool_id type=\"file_manager\">abc</tool_id></c>",
         loginDefault, uploadDefault, helpDefault, 0},
        {"negative tool number with white space", "<c><tool_id type=\"file_manager\"> -5 </tool_id></c>",
         loginDefault, uploadDefault, helpDefault, -5},
        {"the last of two tool numbers",
         "<c><tool_id type=\"file_manager\">3</tool_id><tool_id type=\"file_manager\">4</tool_id></c>",
         loginDefault, uploadDefault, helpDefault, 4},
        {"tool number without its type", "<c><tool_id>7</tool_id><tool_id type=\"other\">8</tool_id></c>",
         loginDefault, uploadDefault, helpDefault, 11},
        {"all of them", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DrovikInfo version=\"2\">"
                        "<url type=\"login\">cgi-bin/login2.cgi</url><url type=\"upload\">http://%s/up2.cgi</url>"
                        "<url type=\"help\">http://help.example/\xc3\xa9t\xc3\xa9.html</url>"
                        "<tool_id type=\"file_manager\">15</tool_id><version type=\"latest\">3.1</version></DrovikInfo>",
         "http://{H}/cgi-bin/login2.cgi", "http://{H}/up2.cgi", "http://help.example/\xc3\xa9t\xc3\xa9.html", 15},
    };
    // Each case resets the service and destroys the manager at its end, so no case sees an earlier
    // case's document or loaded state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset also clears the request log, so the count checked below belongs to this case
        // alone.
        service->reset();
        service->configure({{"config_document", c.document}});
        // The first load fetches the served document through the fixture's client and applies its
        // entries over the defaults.
        ConfigManager::get()->loadRemoteConfig(client);
        expectGetters(c.login, c.upload, c.help, c.tool);
        // Loaded: no second fetch in this run.
        ConfigManager::get()->loadRemoteConfig(client);
        // Two loads give exactly one request. This holds even for documents that change nothing,
        // like the HTML error page, which parses as XML and so counts as loaded.
        EXPECT_EQ(documentRequests(), 1u);
        // The next case's get() must find a manager that has not loaded yet, otherwise its second
        // load would make no request.
        ConfigManager::destroy();
    }
}

TEST_F(RemoteConfig, FailedFetchIsDroppedAndTriedAgain)
{
    // The real document, served once the fault is spent. Its login entry shows whether the second
    // load applied it.
    const std::string document = "<c><url type=\"login\">retry.cgi</url></c>";
    struct Case { const char* what; json fault; };
    // Each fault makes the first response unusable: an empty body, non-XML markup, unterminated
    // XML, a NUL byte inside the body, or a server error status.
    const Case cases[] = {
        {"empty body", {{"mode", "body"}, {"body", ""}}},
        {"HTML", {{"mode", "body"}, {"body", "<html><body>down<br></body></html>"}, {"content_type", "text/html"}}},
        {"truncated XML", {{"mode", "body"}, {"body", "<c><url type=\"login\">x</url>"}}},
        {"NUL before the end", {{"mode", "body"}, {"body", std::string("<c><url type=\"login\">x</url>") + '\0' + "</c>"}}},
        {"status 500", {{"mode", "status"}, {"status", 500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service->reset();
        json fault = c.fault;
        // The fault is tied to the document path and limited by index 1 to one request, so the
        // retry receives the real document.
        fault["path"] = "/DrovikInfo.xml";
        fault["index"] = 1;
        service->configure({{"config_document", document}, {"faults", json::array({fault})}});

        ConfigManager::get()->loadRemoteConfig(client);
        // After the failed fetch every getter stays at its default. Nothing from the truncated or
        // NUL-bearing body is applied.
        expectGetters(loginDefault, uploadDefault, helpDefault, 11);
        ConfigManager::get()->loadRemoteConfig(client);
        // The failed load was not recorded as done, so the second call fetched the document again.
        EXPECT_EQ(documentRequests(), 2u);
        expectGetters("http://{H}/retry.cgi", uploadDefault, helpDefault, 11);
        ConfigManager::destroy();
    }
}

TEST_F(RemoteConfig, DocumentAddressComesFromItsSetting)
{
    // First run: the default template is recorded and used.
    service->configure({{"config_document", "<c><url type=\"login\">a.cgi</url></c>"}});
    // No Url/RemoteCfg setting exists yet, so the document is fetched from the default template.
    ConfigManager::get()->loadRemoteConfig(client);
    EXPECT_EQ(ConfigManager::get()->getLoginUrl(), withHost("http://{H}/a.cgi"));
    ConfigManager::destroy();
    // The settings file is written when the manager is destroyed, so the stored template is
    // checked only after destroy(). "%s" is where the host goes.
    EXPECT_EQ(storedSettings().at("Url/RemoteCfg"), "http://%s/DrovikInfo.xml");
    // The login URL came from the document, so its setting was never read.
    EXPECT_EQ(storedSettings().count("Url/LoginCgi"), 0u);

    // writeSettings replaces the whole file, so UploadHost must be written again next to the
    // custom template.
    writeSettings("[User]\nUploadHost=" + service->host() + "\n[Url]\nRemoteCfg=http://%s/custom/info.xml\n");
    service->reset();
    // config_path moves the document on the service. The count below then proves the manager
    // requested the path from the setting.
    service->configure({{"config_path", "/custom/info.xml"},
                        {"config_document", "<c><url type=\"login\">b.cgi</url></c>"}});
    ConfigManager::get()->loadRemoteConfig(client);
    EXPECT_EQ(ConfigManager::get()->getLoginUrl(), withHost("http://{H}/b.cgi"));
    EXPECT_EQ(documentRequests("/custom/info.xml"), 1u);
}
