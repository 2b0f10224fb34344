// Helpers for tests of the settings manager: the settings file read and written directly,
// and a settings manager that is destroyed when the test ends.
#pragma once

#include "service/configmanager.h"
#include "service/webclient.h"
#include "support/member_service.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/wfstream.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

// Readable failure messages for wxString values.
inline void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.utf8_string() << '"';
}

namespace settingstest {

// Every entry of the settings file as "Group/Key" -> value, without expanding anything.
inline std::map<std::string, std::string> storedSettings()
{
    std::map<std::string, std::string> entries;
    const wxString path = ConfigManager::settingsPath();
    if (!wxFileName::FileExists(path))
        return entries;
    wxFileInputStream in(path);
    wxFileConfig file(in);
    file.SetExpandEnvVars(false);
    wxString group;
    long groupIndex = 0;
    for (bool moreGroups = file.GetFirstGroup(group, groupIndex); moreGroups;
         moreGroups = file.GetNextGroup(group, groupIndex)) {
        file.SetPath("/" + group);
        wxString key;
        long keyIndex = 0;
        for (bool moreKeys = file.GetFirstEntry(key, keyIndex); moreKeys;
             moreKeys = file.GetNextEntry(key, keyIndex)) {
            wxString value;
            file.Read(key, &value);
            entries[(group + "/" + key).ToStdString()] = value.utf8_string();
        }
        file.SetPath("/");
    }
    return entries;
}

// Puts text into the settings file before the manager reads it.
inline void writeSettings(const std::string& text)
{
    const wxString path = ConfigManager::settingsPath();
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
    std::ofstream(path.ToStdString()) << text;
}

// A fresh HOME for each test; the manager is destroyed (and its file written) at the end,
// so the next test starts from nothing.
class SettingsTest : public ::testing::Test
{
protected:
    ~SettingsTest() override { ConfigManager::destroy(); }

    // Destroys the manager so that the store is written out and the next get() re-reads it.
    static void reopen() { ConfigManager::destroy(); }

    testsupport::TempHome home;
};

// The local member service, shared by the tests of a suite and reset for each, with the
// settings' member host pointing at it, and a fresh client per test.
class ServiceTest : public SettingsTest
{
protected:
    static void SetUpTestSuite() { service = new testsupport::MemberService; }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }

    void SetUp() override
    {
        service->reset();
        writeSettings("[User]\nUploadHost=" + service->host() + "\n");
    }

    // The requests the service received for path since its last reset.
    static std::vector<nlohmann::json> requestsTo(const std::string& path)
    {
        std::vector<nlohmann::json> requests;
        for (const nlohmann::json& entry : service->log())
            if (entry["path"] == path)
                requests.push_back(entry);
        return requests;
    }

    inline static testsupport::MemberService* service = nullptr;
    WebClient client;
};

// wxWidgets set up once for the test program, with failed assertions failing the test.
class WxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        initializer = new wxInitializer;
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            ADD_FAILURE() << "wx assertion " << cond << " in " << func << " (" << file << ":" << line
                          << "): " << msg;
        });
    }
    void TearDown() override { delete initializer; }

private:
    wxInitializer* initializer = nullptr;
};

inline ::testing::Environment* const wxEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace settingstest
