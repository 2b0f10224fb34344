// The settings manager: the per-user settings store with its recorded defaults, the
// stored-password cipher, the remote configuration document and the stored member.
// Reached through ConfigManager::get(); every read goes to the store afresh.
#pragma once

#include <wx/string.h>

#include <memory>
#include <optional>
#include <set>

class Crypt;
class User;
class WebClient;
class wxFileConfig;

class ConfigManager
{
public:
    // The one manager, created on the first call.
    static ConfigManager* get();
    // Deletes the manager (the store writes out what it holds); a later get() makes a new one.
    static void destroy();

    virtual ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // The settings file: $XDG_CONFIG_HOME/Drovik/Drovik.conf, or ~/.config/Drovik/Drovik.conf.
    static wxString settingsPath();

    // The application directory, ending in the path separator: the directory of the
    // program file named by programPath (taken relative to workingDir), else of the first
    // match on PATH, else workingDir.
    static wxString findAppPath(const wxString& programPath, const wxString& workingDir);
    // The same with PATH's value and the directory against which relative PATH entries are
    // resolved given explicitly.
    static wxString findAppPath(const wxString& programPath, const wxString& workingDir,
                                const wxString& pathValue, const wxString& processDir);

    // "User/UploadHost", default the service's standard member host.
    wxString getUploadHost();
    // "General/WantMultipleHost", default false.
    bool wantMultipleHost();

    // Fetches the remote configuration document once per run; a failure is dropped
    // silently and the next call tries again.
    void loadRemoteConfig(WebClient& client);
    // The URLs, filled with the member host: from the remote document once it is loaded
    // and names them, from the settings otherwise.
    wxString getLoginUrl();
    wxString getUploadUrl();
    wxString getHelpUrl();
    long getFileManagerToolId();

    // The stored member, its password decrypted. Its host is the stored host also when
    // no member ID or password is stored.
    std::unique_ptr<User> loadUser();
    // Writes the member's four settings into the settings file (see writeStore), leaving
    // the file and its folder open to their owner only. False when the member is
    // incomplete, its password cannot be encrypted, or the settings file cannot be read
    // whole or written (a folder made read-only included); the member's values then stay
    // in this run and are never written later.
    bool saveUser(const User& member);

    // Replaces the first "%s" of a URL template with the host; everything else is copied.
    static wxString fillTemplate(const wxString& urlTemplate, const wxString& host);

    // The service's standard member host.
    static const char* const standardHost;

    // For tests: called when a new settings text is on disk under its temporary name, just
    // before it replaces the settings file.
    static void (*beforeReplace)();

private:
    ConfigManager();
    wxString readText(const wxString& key, const wxString& defaultValue);
    wxString urlFromTemplate(const wxString& remoteTemplate, const wxString& key, const wxString& defaultValue);
    void applyConfigEntry(const wxString& name, const wxString& type, const wxString& value);
    // Brings this run's changes into the settings file, when it has any: under a lock on
    // the settings folder it reads the file as it is now, sets the entries that this run
    // saved and the defaults that it recorded (those only where the file has none) in
    // their own lines, and replaces the file in one step when that changed it. Every
    // other byte of the file is kept, another run's settings included. A file that was
    // read only in part (see SettingsText::whole) is never written. The file and its
    // folder are kept from other users. waitForLock false: the lock is waited for only
    // briefly (the exit's recorded defaults, which a later run records again).
    bool writeStore(bool waitForLock = true);

    std::unique_ptr<wxFileConfig> config;
    wxString storePath;             // the settings file the store was read from
    std::set<wxString> knownEntries;  // entries of the store as read, or as last written out
    std::set<wxString> savedEntries;  // entries saved since the last write that went out
    std::set<wxString> withheldEntries;  // entries of a save that failed: never written
    bool readInPart = false;          // the file was not read whole: it is never written
    bool remoteLoaded = false;
    std::optional<long> fileManagerToolId;
    wxString helpUrl;
    wxString loginUrl;
    wxString uploadUrl;
    std::unique_ptr<Crypt> crypt;
};
