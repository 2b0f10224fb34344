#include "service/configmanager.h"

#include "service/crypt.h"
#include "service/environment.h"
#include "service/filedescriptor.h"
#include "service/user.h"
#include "service/webclient.h"

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

const char* const ConfigManager::standardHost = "members.harnwell.example";
void (*ConfigManager::beforeReplace)() = nullptr;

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

// The whole settings file into text. A missing file reads as empty; false when the file
// is there but cannot be read (no permission, not a regular file), so that it is never
// written over.
bool readSettingsFile(const wxString& path, std::string& text)
{
    text.clear();
    FileDescriptor file(::open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return errno == ENOENT;
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            text.append(buffer, size_t(n));
    }
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            done += size_t(n);
    }
    return true;
}

// A new settings text is written under a name of this form in the settings folder
// ("Drovik.conf." and six characters), and renamed over the file once it is on disk.
const char* const tempPrefix = "Drovik.conf.";
// The form of the temporary files that earlier versions left behind when they were ended
// during a write ("Drovik" and six characters).
const char* const olderTempPrefix = "Drovik";
const size_t tempSuffixLength = 6;

bool isTempName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + tempSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes the temporary files that writes of the settings left in the folder when the
// program was ended during them. A writer holds a lock on its temporary file until the
// file is in place, so the one that another run is writing right now stays.
void removeLeftovers(const wxString& folder)
{
    const wxCharBuffer folderName = folder.fn_str();
    DIR* dir = ::opendir(folderName);
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (isTempName(name, tempPrefix) || isTempName(name, olderTempPrefix))
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = std::string(folderName.data()) + "/" + name;
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)
            && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
    }
}

// Puts bytes in place of the file at path so that there is never a moment without a
// whole file there: a temporary file in the same folder (mode 0600) is written and
// flushed to disk, then renamed over path, and the folder is flushed after the rename.
bool replaceFile(const wxString& path, const std::string& bytes)
{
    const wxString folder = directoryOf(path);
    std::string name = std::string(joinPath(folder, tempPrefix).fn_str()) + std::string(tempSuffixLength, 'X');
    FileDescriptor file(::mkostemp(&name[0], O_CLOEXEC));
    if (file.get() < 0)
        return false;
    const bool written = ::flock(file.get(), LOCK_EX) == 0 && ::fchmod(file.get(), 0600) == 0
                         && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    if (written && ConfigManager::beforeReplace)
        ConfigManager::beforeReplace();
    if (!written || ::rename(name.c_str(), path.fn_str()) != 0) {
        ::unlink(name.c_str());
        return false;
    }
    file.close();  // the lock goes once the file is in place
    FileDescriptor dir(::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

// Waits for an exclusive lock on fd, for a while: a run that holds it only reads and
// writes one small file, and a run that was stopped meanwhile must not hold this one.
bool lockExclusively(int fd)
{
    for (int tries = 0; tries < 1000; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        ::usleep(10000);
    }
    return false;
}

// Adds the full path ("/User/Id") of every entry in group and in the groups below it.
void collectEntries(wxFileConfig& store, const wxString& group, std::set<wxString>& paths)
{
    store.SetPath(group);
    wxString name;
    long index = 0;
    for (bool more = store.GetFirstEntry(name, index); more; more = store.GetNextEntry(name, index))
        paths.insert(joinPath(group, name));
    std::vector<wxString> groups;
    for (bool more = store.GetFirstGroup(name, index); more; more = store.GetNextGroup(name, index))
        groups.push_back(joinPath(group, name));
    for (const wxString& below : groups)
        collectEntries(store, below, paths);
}

// The full paths of all entries of the store.
std::set<wxString> entriesOf(wxFileConfig& store)
{
    std::set<wxString> paths;
    const wxString current = store.GetPath();
    collectEntries(store, "/", paths);
    store.SetPath(current.empty() ? wxString("/") : current);
    return paths;
}

// An entry's text as the store holds it, nothing expanded.
wxString rawValue(wxFileConfig& store, const wxString& path)
{
    const bool expanding = store.IsExpandingEnvVars();
    store.SetExpandEnvVars(false);
    wxString value;
    store.Read(path, &value);
    store.SetExpandEnvVars(expanding);
    return value;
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
    // A folder that the member named but that cannot be read leaves no path at all: the
    // settings of another folder never stand in for the member's own.
    wxString base;
    if (environment::pathVariable("XDG_CONFIG_HOME", &base) && base.empty())
        return wxString();
    if (!wxIsAbsolutePath(base)) {
        const wxString home = environment::homeFolder();
        if (home.empty())
            return wxString();
        base = joinPath(home, ".config");
    }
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
    removeLeftovers(folder);

    // The manager reads and writes the file itself; the store only parses and formats it.
    std::string text;
    readSettingsFile(storePath, text);
    wxMemoryInputStream in(text.data(), text.size());
    config = std::make_unique<wxFileConfig>(in);
    config->SetRecordDefaults(true);
    knownEntries = entriesOf(*config);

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
    // What is left unwritten here are recorded defaults only: saveUser writes the member.
    writeStore();
    config.reset();
}

bool ConfigManager::writeStore()
{
    wxLogNull quiet;
    // The file holds the member's password: it and its own folder are the member's alone,
    // whatever modes they had before.
    const wxString folder = directoryOf(storePath);
    if (!restrictMode(folder, 0700, true))
        return false;
    // One run at a time reads the file, changes it and puts it back.
    FileDescriptor lock(::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || !lockExclusively(lock.get()))
        return false;
    // A file that cannot be read is never written over: its settings would be lost.
    std::string text;
    if (!readSettingsFile(storePath, text))
        return false;
    wxMemoryInputStream in(text.data(), text.size());
    wxFileConfig file(in);
    file.SetExpandEnvVars(false);

    const std::set<wxString> entries = entriesOf(*config);
    bool changed = false;
    for (const wxString& path : entries) {
        const bool inFile = file.HasEntry(path);
        // A default recorded here gives way to a value that another run stored meanwhile.
        const bool recorded = knownEntries.count(path) == 0 && !inFile;
        if (savedEntries.count(path) == 0 && !recorded)
            continue;
        const wxString value = rawValue(*config, path);
        wxString before;
        if (inFile && file.Read(path, &before) && before == value)
            continue;
        if (!file.Write(path, value))
            return false;
        changed = true;
    }

    if (changed) {
        wxMemoryOutputStream out;
        if (!file.Save(out))
            return false;
        std::string newText(out.GetLength(), '\0');
        out.CopyTo(&newText[0], newText.size());
        if (!replaceFile(storePath, newText))
            return false;
    } else if (!restrictMode(storePath, 0600, false)) {
        return false;
    }
    knownEntries = entries;
    savedEntries.clear();
    return true;
}

wxString ConfigManager::findAppPath(const wxString& programPath, const wxString& workingDir)
{
    wxString pathValue;
    environment::pathVariable("PATH", &pathValue);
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
    const wxString host = getUploadHost();
    auto member = std::make_unique<User>(id, password, host, autoLogin);
    // The member's host is the stored one also when no member ID or password is stored
    // with it: a member who is not remembered keeps the host.
    member->host = host;
    return member;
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

    for (const char* key : {"User/Id", "User/Password", "User/UploadHost", "User/AutoLogin"})
        savedEntries.insert(wxString("/") + key);
    if (!config->Write("User/Id", id) || !config->Write("User/Password", hexPassword)
        || !config->Write("User/UploadHost", member.host) || !config->Write("User/AutoLogin", autoLogin))
        return false;

    return writeStore();
}
