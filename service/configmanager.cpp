#include "service/configmanager.h"

#include "service/crypt.h"
#include "service/user.h"
#include "service/webclient.h"

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

const char* const ConfigManager::standardHost = "members.harnwell.example";

namespace {

ConfigManager* theManager = nullptr;

const char* const helpPath = "/RizezoZede/Construction/Mossfield/Drovik.html";

bool isRegularFile(const wxString& path)
{
    struct stat st;
    return ::stat(path.fn_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// dir joined with name by one separator.
wxString joinPath(const wxString& dir, const wxString& name)
{
    return dir.EndsWith("/") ? dir + name : dir + "/" + name;
}

// Everything before the last separator.
wxString directoryOf(const wxString& path)
{
    int last = path.Find('/', true);
    return last == wxNOT_FOUND ? wxString() : path.Left(last);
}

// Gives the folder (folder true) or regular file at path exactly this mode. The entry
// itself is changed, never what a symbolic link there points at: a link, an entry of
// another kind or one that cannot be opened is left alone. False only when the mode of
// the right kind of entry cannot be set.
bool restrictMode(const wxString& path, mode_t mode, bool folder)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    const int fd = ::open(path.fn_str(), flags);
    if (fd < 0)
        return true;
    struct stat st;
    bool done = true;
    if (::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
        && (st.st_mode & 07777) != mode)
        done = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return done;
}

// The leading decimal number of text (optional sign); 0 when it starts with no digit.
long leadingNumber(const wxString& text)
{
    return std::strtol(text.utf8_str(), nullptr, 10);
}

} // namespace

ConfigManager* ConfigManager::get()
{
    if (!theManager)
        theManager = new ConfigManager();
    return theManager;
}

void ConfigManager::destroy()
{
    delete theManager;
    theManager = nullptr;
}

wxString ConfigManager::settingsPath()
{
    wxString base;
    if (!wxGetEnv("XDG_CONFIG_HOME", &base) || !wxIsAbsolutePath(base))
        base = joinPath(wxGetHomeDir(), ".config");
    return joinPath(joinPath(base, "Drovik"), "Drovik.conf");
}

ConfigManager::ConfigManager()
{
    // A settings folder or file that cannot be made or read leaves an empty store;
    // saveUser reports whether it can be written.
    wxLogNull quiet;
    storePath = settingsPath();
    const wxString folder = directoryOf(storePath);
    if (!wxDirExists(folder))
        wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    auto store = std::make_unique<wxFileConfig>("Drovik", "Harnwell", storePath, wxEmptyString,
                                                wxCONFIG_USE_LOCAL_FILE);
    store->SetUmask(0077);
    store->SetRecordDefaults(true);
    config = std::move(store);

    // The cipher's key and IV may be configured; they are not recorded, so the store
    // never holds them unless someone put them there.
    wxString key = Crypt::defaultKeyText;
    wxString iv = Crypt::defaultIvText;
    config->Read("Security/PasswordKey", &key);
    config->Read("Security/PasswordIV", &iv);
    crypt = std::make_unique<Crypt>(key, iv);
}

ConfigManager::~ConfigManager()
{
    crypt.reset();
    // What is left unwritten here are recorded defaults only: saveUser flushes the member.
    wxLogNull quiet;
    config.reset();
}

wxString ConfigManager::findAppPath(const wxString& programPath, const wxString& workingDir)
{
    wxString pathValue;
    wxGetEnv("PATH", &pathValue);
    return findAppPath(programPath, workingDir, pathValue, wxGetCwd());
}

wxString ConfigManager::findAppPath(const wxString& programPath, const wxString& workingDir,
                                    const wxString& pathValue, const wxString& processDir)
{
    const bool absolute = wxIsAbsolutePath(programPath);
    wxString dir;
    bool found = false;

    const wxString direct = absolute ? programPath : joinPath(workingDir, programPath);
    if (!programPath.empty() && isRegularFile(direct)) {
        dir = directoryOf(direct);
        found = true;
    }

    if (!found && !programPath.empty()) {
        const wxString name = absolute ? wxFileName(programPath).GetFullName() : programPath;
        wxStringTokenizer entries(pathValue, ":", wxTOKEN_STRTOK);
        while (!found && entries.HasMoreTokens()) {
            wxString candidate = joinPath(entries.GetNextToken(), name);
            if (!wxIsAbsolutePath(candidate))
                candidate = joinPath(processDir, candidate);
            if (isRegularFile(candidate)) {
                dir = directoryOf(candidate);
                found = true;
            }
        }
    }

    if (!found)
        dir = workingDir;
    if (!dir.EndsWith("/"))
        dir += "/";
    return dir;
}

wxString ConfigManager::readText(const wxString& key, const wxString& defaultValue)
{
    wxString value;
    config->Read(key, &value, defaultValue);
    return value;
}

wxString ConfigManager::getUploadHost()
{
    return readText("User/UploadHost", standardHost);
}

bool ConfigManager::wantMultipleHost()
{
    bool value = false;
    config->Read("General/WantMultipleHost", &value, false);
    return value;
}

wxString ConfigManager::fillTemplate(const wxString& urlTemplate, const wxString& host)
{
    const int at = urlTemplate.Find("%s");
    if (at == wxNOT_FOUND)
        return urlTemplate;
    return urlTemplate.Left(at) + host + urlTemplate.Mid(at + 2);
}

void ConfigManager::loadRemoteConfig(WebClient& client)
{
    if (remoteLoaded)
        return;
    const wxString url = fillTemplate(readText("Url/RemoteCfg", "http://%s/DrovikInfo.xml"), getUploadHost());
    client.post(url);  // the outcome rests on the body alone

    wxXmlDocument doc;
    {
        wxLogNull quiet;
        if (client.getXmlResponse(doc) != 0)
            return;
    }
    remoteLoaded = true;

    for (const wxXmlNode* child = doc.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        applyConfigEntry(child->GetName(), child->GetAttribute("type", "unknown"),
                         xmlElementText(child).Strip(wxString::both));
    }
}

void ConfigManager::applyConfigEntry(const wxString& name, const wxString& type, const wxString& value)
{
    if (name == "url") {
        const bool absolute = value.StartsWith("http://") || value.StartsWith("https://");
        const wxString url = absolute ? value : "http://%s/" + value;
        if (type == "login")
            loginUrl = url;
        else if (type == "upload")
            uploadUrl = url;
        else if (type == "help")
            helpUrl = url;
        // "updates" and "installer" are accepted and mean nothing here.
    } else if (name == "tool_id" && type == "file_manager") {
        fileManagerToolId = leadingNumber(value);
    }
    // "version" and everything else: no effect.
}

// A URL template that the remote document did not give (not loaded, or the document had
// no such entry) comes from the settings.
wxString ConfigManager::urlFromTemplate(const wxString& remoteTemplate, const wxString& key,
                                        const wxString& defaultValue)
{
    const wxString urlTemplate = remoteLoaded && !remoteTemplate.empty() ? remoteTemplate
                                                                         : readText(key, defaultValue);
    return fillTemplate(urlTemplate, getUploadHost());
}

wxString ConfigManager::getLoginUrl()
{
    return urlFromTemplate(loginUrl, "Url/LoginCgi", "http://%s/cgi-bin/login.cgi");
}

wxString ConfigManager::getUploadUrl()
{
    return urlFromTemplate(uploadUrl, "Url/UploadCgi", "http://%s/cgi-bin/Mossfield/FileUpload.cgi");
}

wxString ConfigManager::getHelpUrl()
{
    return urlFromTemplate(helpUrl, "Url/Help", wxString("http://") + standardHost + helpPath);
}

long ConfigManager::getFileManagerToolId()
{
    if (remoteLoaded && fileManagerToolId)
        return *fileManagerToolId;
    long value = 11;
    config->Read("ToolID/FileManager", &value, 11L);
    return value;
}

std::unique_ptr<User> ConfigManager::loadUser()
{
    wxString id, hexPassword, password;
    bool autoLogin = false;
    config->Read("User/Id", &id);
    config->Read("User/Password", &hexPassword);
    config->Read("User/AutoLogin", &autoLogin, false);
    if (!hexPassword.empty())
        crypt->decrypt(hexPassword, &password);  // a failure leaves the password empty
    return std::make_unique<User>(id, password, getUploadHost(), autoLogin);
}

bool ConfigManager::saveUser(const User& member)
{
    if (!member.isComplete())
        return false;

    wxString id, hexPassword;
    bool autoLogin = false;
    if (member.isRemembered()) {
        id = member.id;
        if (crypt->encrypt(member.password, &hexPassword) != 0)
            return false;  // never store an empty password in place of the member's
        autoLogin = member.autoLogin;
    }

    if (!config->Write("User/Id", id) || !config->Write("User/Password", hexPassword)
        || !config->Write("User/UploadHost", member.host) || !config->Write("User/AutoLogin", autoLogin))
        return false;

    // The file holds the member's password: it and its own folder are the member's alone,
    // whatever modes they had before. The file is narrowed before it is written too,
    // because the store gives the new file the old one's mode.
    if (!restrictMode(directoryOf(storePath), 0700, true) || !restrictMode(storePath, 0600, false))
        return false;
    // The file store fails only when it writes out: that failure is the member's too.
    wxLogNull quiet;
    return config->Flush() && restrictMode(storePath, 0600, false);
}
