#include "service/configmanager.h"

#include "service/crypt.h"
#include "service/environment.h"
#include "service/filedescriptor.h"
#include "service/settingstext.h"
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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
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

// Takes from the folder (folder true) or regular file at path every permission that mask
// does not hold; none is ever added, so a folder or file that its owner made read-only
// stays so. The entry itself is changed, never what a symbolic link there points at: a
// link, an entry of another kind or one that cannot be opened is left alone. False only
// when the mode of the right kind of entry cannot be set.
bool restrictMode(const wxString& path, mode_t mask, bool folder)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    const int fd = ::open(path.fn_str(), flags);
    if (fd < 0)
        return true;
    struct stat st;
    bool done = true;
    if (::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
        && (st.st_mode & 07777 & ~mask) != 0)
        done = ::fchmod(fd, st.st_mode & mask) == 0;
    ::close(fd);
    return done;
}

// Whether the folder's owner lets the program make and replace files in it. A folder of
// this user without write or search permission for its owner was made read-only by them,
// and stays so also for a program that the system would let write there anyway (root).
bool openToOwner(const wxString& folder)
{
    struct stat st;
    if (::stat(folder.fn_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid != ::geteuid() || ((st.st_mode & S_IWUSR) && (st.st_mode & S_IXUSR));
}

// Whether the settings file's owner lets the program replace it: a file of this user
// without write permission for its owner was made read-only by them, and stays so also
// for a program that the system would let replace it anyway. A missing file is made.
bool fileOpenToOwner(const wxString& path)
{
    struct stat st;
    if (::stat(path.fn_str(), &st) != 0)
        return errno == ENOENT;
    return st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR);
}

enum class FileRead
{
    Whole,       // every byte (a missing file reads as empty)
    Cut,         // the file is longer than SettingsText::maxSize; only that much was read
    Unreadable,  // there, but cannot be read (no permission, not a regular file)
};

// The settings file's bytes, at most SettingsText::maxSize of them: a larger file is
// never read into memory whole.
FileRead readSettingsFile(const wxString& path, std::string& bytes)
{
    bytes.clear();
    FileDescriptor file(::open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return errno == ENOENT ? FileRead::Whole : FileRead::Unreadable;
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return FileRead::Unreadable;
    const size_t bound = SettingsText::maxSize;
    char buffer[8192];
    for (;;) {
        const size_t wanted = std::min(sizeof buffer, bound + 1 - bytes.size());
        const ssize_t n = ::read(file.get(), buffer, wanted);
        if (n == 0)
            return FileRead::Whole;
        if (n < 0 && errno != EINTR)
            return FileRead::Unreadable;
        if (n > 0)
            bytes.append(buffer, size_t(n));
        if (bytes.size() > bound) {
            bytes.resize(bound);
            return FileRead::Cut;
        }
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

bool writeAllAt(int fd, const std::string& bytes, off_t offset)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + off_t(done));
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
const size_t tempSuffixLength = 6;

bool isTempName(const std::string& name)
{
    const std::string prefix = tempPrefix;
    if (name.size() != prefix.size() + tempSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// While a new settings text is written, this line follows it in the temporary file. It
// names that very file, by device and inode, and the length of the text before it, so a
// file that a run ended during the write left behind proves itself this program's: a
// copy of it is another inode, and no file of the member's carries its own inode. The
// line is cut off just before the file takes the settings file's place; were it ever
// left there, it is a comment to the store.
std::string temporaryMark(const struct stat& st, off_t textLength)
{
    const auto padded = [](unsigned long long n) {
        const std::string digits = std::to_string(n);
        return std::string(20 - digits.size(), '0') + digits;
    };
    return "\n; Drovik settings being written " + padded(st.st_dev) + " " + padded(st.st_ino) + " "
           + padded(static_cast<unsigned long long>(textLength)) + "\n";
}

const off_t temporaryMarkSize = [] {
    struct stat none {};
    return off_t(temporaryMark(none, 0).size());
}();

// Whether name still names the file open as fd.
bool namesFile(const std::string& name, int fd)
{
    struct stat open, named;
    return ::fstat(fd, &open) == 0 && ::lstat(name.c_str(), &named) == 0 && open.st_dev == named.st_dev
           && open.st_ino == named.st_ino;
}

// Removes the name when it still names the file open as fd.
void unlinkIfSame(const std::string& name, int fd)
{
    if (namesFile(name, fd))
        ::unlink(name.c_str());
}

// Whether the file open as fd is a temporary settings file that a run of this program
// was ended while writing: this user's, private, with no other name, and ending in the
// mark that names this very file.
bool isOwnLeftover(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1
        || (st.st_mode & 07777) != 0600 || st.st_size < temporaryMarkSize)
        return false;
    const off_t textLength = st.st_size - temporaryMarkSize;
    const std::string expected = temporaryMark(st, textLength);
    std::string found(expected.size(), '\0');
    return ::pread(fd, &found[0], found.size(), textLength) == ssize_t(found.size()) && found == expected;
}

// Removes the temporary files that writes of the settings left in the folder when the
// program was ended during them, and nothing else: a file goes only when its own mark
// proves it one (see temporaryMark). The one that another run is writing right now is
// locked by that run and stays; so does everything in a folder made read-only.
void removeLeftovers(const wxString& folder)
{
    if (!openToOwner(folder))
        return;
    const wxCharBuffer folderName = folder.fn_str();
    DIR* dir = ::opendir(folderName);
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (isTempName(name))
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = std::string(folderName.data()) + "/" + name;
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() >= 0 && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 && isOwnLeftover(file.get()))
            unlinkIfSame(path, file.get());
    }
}

// Puts bytes in place of the file at path so that there is never a moment without a
// whole file there: a temporary file in the same folder (mode 0600), carrying its mark
// from the start, is written and flushed to disk, cut to the new text and renamed over
// path, and the folder is flushed after the rename.
bool replaceFile(const wxString& path, const std::string& bytes)
{
    const wxString folder = directoryOf(path);
    std::string name = std::string(joinPath(folder, tempPrefix).fn_str()) + std::string(tempSuffixLength, 'X');
    FileDescriptor file(::mkostemp(&name[0], O_CLOEXEC));
    if (file.get() < 0)
        return false;
    struct stat st;
    const off_t length = off_t(bytes.size());
    const bool written = ::flock(file.get(), LOCK_EX) == 0 && ::fchmod(file.get(), 0600) == 0
                         && ::fstat(file.get(), &st) == 0
                         && writeAllAt(file.get(), temporaryMark(st, length), length)
                         && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    if (written && ConfigManager::beforeReplace)
        ConfigManager::beforeReplace();
    if (!written || ::ftruncate(file.get(), length) != 0 || !namesFile(name, file.get())
        || ::rename(name.c_str(), path.fn_str()) != 0) {
        unlinkIfSame(name, file.get());
        return false;
    }
    file.close();  // the lock goes once the file is in place
    FileDescriptor dir(::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

// Waits for an exclusive lock on fd, for a while: a run that holds it only reads and
// writes one small file, and a run that was stopped meanwhile must not hold this one.
// waitForLong false: half a second at most.
bool lockExclusively(int fd, bool waitForLong)
{
    const int tries = waitForLong ? 1000 : 50;
    for (int tried = 0; tried < tries; ++tried) {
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

// The store reading text in UTF-8 (see SettingsText::readable).
std::unique_ptr<wxFileConfig> storeOf(const std::string& utf8Text)
{
    wxMemoryInputStream in(utf8Text.data(), utf8Text.size());
    return std::make_unique<wxFileConfig>(in, wxConvUTF8);
}

// Every entry of the store with its text, nothing expanded; names as the store compares
// them, in either case.
std::map<wxString, wxString> valuesOf(wxFileConfig& store)
{
    std::map<wxString, wxString> values;
    for (const wxString& path : entriesOf(store))
        values[path.Lower()] = rawValue(store, path);
    return values;
}

// value as the store writes it after "key=" (quoted and escaped where it needs), in UTF-8.
std::string storedForm(const wxString& value)
{
    wxMemoryInputStream empty("", 0);
    wxFileConfig scratch(empty, wxConvUTF8);
    scratch.Write("/G/K", value);
    wxMemoryOutputStream out;
    scratch.Save(out, wxConvUTF8);
    std::string text(out.GetLength(), '\0');
    out.CopyTo(&text[0], text.size());
    const size_t at = text.find("\nK=");
    if (at == std::string::npos)
        return std::string();
    text.erase(0, at + 3);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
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

    // The manager reads and writes the file itself; the store only parses its text.
    std::string bytes;
    const FileRead read = readSettingsFile(storePath, bytes);
    const SettingsText text(bytes, read == FileRead::Cut);
    readInPart = read == FileRead::Cut || !text.whole();
    config = storeOf(text.readable());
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
    // What is left unwritten here are recorded defaults only (saveUser writes the member),
    // so the exit waits for another run's lock only briefly: a run that holds it longer
    // (a stopped one) keeps them out, and a later run records them again.
    writeStore(false);
    config.reset();
}

bool ConfigManager::writeStore(bool waitForLock)
{
    wxLogNull quiet;
    // What this run has to write: the entries it saved, and the defaults it recorded. With
    // none, the file and the lock are left alone, so an exit never waits for another run.
    const std::set<wxString> entries = entriesOf(*config);
    std::vector<wxString> pending;
    for (const wxString& path : entries) {
        if (savedEntries.count(path) || (!knownEntries.count(path) && !withheldEntries.count(path)))
            pending.push_back(path);
    }
    if (pending.empty())
        return true;
    // A file read only in part is never written: what was not read would be lost.
    if (readInPart)
        return false;

    // The file holds the member's password: it and its own folder are kept from others,
    // but a folder or file that its owner made read-only is theirs to open again.
    const wxString folder = directoryOf(storePath);
    if (!openToOwner(folder) || !fileOpenToOwner(storePath) || !restrictMode(folder, 0700, true))
        return false;
    // One run at a time reads the file, changes it and puts it back.
    FileDescriptor lock(::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || !lockExclusively(lock.get(), waitForLock))
        return false;
    // A file that cannot be read, or only in part, is never written over.
    std::string bytes;
    if (readSettingsFile(storePath, bytes) != FileRead::Whole)
        return false;
    SettingsText text(bytes, false);
    if (!text.whole())
        return false;
    const std::unique_ptr<wxFileConfig> file = storeOf(text.readable());
    file->SetExpandEnvVars(false);

    // Only the lines of the entries written change; every other byte stays.
    bool changed = false;
    for (const wxString& path : pending) {
        const bool inFile = file->HasEntry(path);
        // A default recorded here gives way to a value that another run stored meanwhile.
        const bool recorded = !knownEntries.count(path) && !withheldEntries.count(path) && !inFile;
        if (!savedEntries.count(path) && !recorded)
            continue;
        const wxString value = rawValue(*config, path);
        wxString before;
        if (inFile && file->Read(path, &before) && before == value)
            continue;
        if (!file->Write(path, value))
            return false;
        std::vector<std::string> group;
        wxStringTokenizer names(path, "/", wxTOKEN_STRTOK);
        while (names.HasMoreTokens())
            group.push_back(names.GetNextToken().utf8_string());
        const std::string key = group.back();
        group.pop_back();
        text.set(group, key, storedForm(value));
        changed = true;
    }

    if (changed) {
        // The new text must read as exactly the entries it is meant to hold; where the
        // lines could not be changed so, nothing is written. Nor is a text longer than a
        // start reads: the next run would read it only in part.
        const std::string newBytes = text.bytes();
        if (newBytes.size() > SettingsText::maxSize)
            return false;
        const SettingsText written(newBytes, false);
        const std::unique_ptr<wxFileConfig> check = storeOf(written.readable());
        if (valuesOf(*check) != valuesOf(*file) || !replaceFile(storePath, newBytes))
            return false;
    } else if (!restrictMode(storePath, 0600, false)) {
        return false;
    }
    knownEntries = entries;
    savedEntries.clear();
    withheldEntries.clear();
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

    const char* const keys[] = {"/User/Id", "/User/Password", "/User/UploadHost", "/User/AutoLogin"};
    for (const char* key : keys)
        savedEntries.insert(key);
    if (config->Write("User/Id", id) && config->Write("User/Password", hexPassword)
        && config->Write("User/UploadHost", member.host) && config->Write("User/AutoLogin", autoLogin)
        && writeStore())
        return true;
    // The member is told that nothing was saved: the values stay in this run only, and no
    // later write (the exit's) puts them into the file behind their back.
    for (const char* key : keys) {
        savedEntries.erase(key);
        withheldEntries.insert(key);
    }
    return false;
}
