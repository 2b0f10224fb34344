// The settings manager on a real settings file in a temporary HOME: recorded defaults,
// file and folder modes, write failures, the application directory and URL templates.
#include "service/configmanager.h"
#include "service/user.h"
#include "support/held_lock.h"
#include "support/other_user.h"
#include "unit/settings_store.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using settingstest::SettingsTest;
using testsupport::AsOtherUser;
using testsupport::giveToOtherUser;
using settingstest::storedSettings;
using settingstest::writeSettings;
using Entries = std::map<std::string, std::string>;

namespace {

const char* const helpDefault = "http://members.harnwell.example/RizezoZede/Construction/Mossfield/Drovik.html";

int modeOf(const wxString& path)
{
    struct stat st;
    return ::stat(path.fn_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

} // namespace

TEST(FillTemplate, ReplacesOnlyTheFirstPlaceholderLiterally)
{
    struct Case { const char* urlTemplate; const char* expected; };
    const Case cases[] = {
        {"http://%s/cgi-bin/login.cgi", "http://H:80/cgi-bin/login.cgi"},
        {"http://%s/a/%s", "http://H:80/a/%s"},
        {"http://fixed/page.html", "http://fixed/page.html"},
        {"http://%s/%d%n%x%%", "http://H:80/%d%n%x%%"},
        {"%%s/%s", "%H:80/%s"},
        {"%s", "H:80"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfigManager::fillTemplate(c.urlTemplate, "H:80"), c.expected) << c.urlTemplate;
}

TEST_F(SettingsTest, FirstRunRecordsEachDefaultWhenItIsFirstRead)
{
    std::unique_ptr<User> user = ConfigManager::get()->loadUser();
    EXPECT_TRUE(user->id.empty());
    EXPECT_TRUE(user->password.empty());
    EXPECT_EQ(user->host, "members.harnwell.example");
    EXPECT_FALSE(user->autoLogin);
    reopen();
    EXPECT_EQ(storedSettings(), (Entries{{"User/AutoLogin", "0"}, {"User/UploadHost", "members.harnwell.example"}}));

    ConfigManager* manager = ConfigManager::get();
    EXPECT_FALSE(manager->wantMultipleHost());
    EXPECT_EQ(manager->getLoginUrl(), "http://members.harnwell.example/cgi-bin/login.cgi");
    EXPECT_EQ(manager->getUploadUrl(), "http://members.harnwell.example/cgi-bin/Mossfield/FileUpload.cgi");
    EXPECT_EQ(manager->getHelpUrl(), helpDefault);
    EXPECT_EQ(manager->getFileManagerToolId(), 11);
    reopen();
    EXPECT_EQ(storedSettings(), (Entries{
                                    {"General/WantMultipleHost", "0"},
                                    {"ToolID/FileManager", "11"},
                                    {"Url/Help", helpDefault},
                                    {"Url/LoginCgi", "http://%s/cgi-bin/login.cgi"},
                                    {"Url/UploadCgi", "http://%s/cgi-bin/Mossfield/FileUpload.cgi"},
                                    {"User/AutoLogin", "0"},
                                    {"User/UploadHost", "members.harnwell.example"},
                                }));
}

TEST_F(SettingsTest, StoredValuesWinOverDefaultsAndAreFilledWithTheStoredHost)
{
    writeSettings("[User]\nUploadHost=h.example:81\n"
                  "[Url]\nLoginCgi=https://%s/in.cgi\nHelp=http://help.example/%s/x\n"
                  "[ToolID]\nFileManager=42\n[General]\nWantMultipleHost=1\n");
    ConfigManager* manager = ConfigManager::get();
    EXPECT_EQ(manager->getUploadHost(), "h.example:81");
    EXPECT_EQ(manager->getLoginUrl(), "https://h.example:81/in.cgi");
    EXPECT_EQ(manager->getHelpUrl(), "http://help.example/h.example:81/x");
    EXPECT_EQ(manager->getUploadUrl(), "http://h.example:81/cgi-bin/Mossfield/FileUpload.cgi");
    EXPECT_EQ(manager->getFileManagerToolId(), 42);
    EXPECT_TRUE(manager->wantMultipleHost());
}

TEST_F(SettingsTest, AnEmptyStoredHostStaysEmptyAndNothingIsWritten)
{
    writeSettings("[User]\nUploadHost=\n");
    EXPECT_EQ(ConfigManager::get()->getUploadHost(), "");
    EXPECT_EQ(ConfigManager::get()->getLoginUrl(), "http:///cgi-bin/login.cgi");
    reopen();
    const Entries stored = storedSettings();
    EXPECT_EQ(stored.at("User/UploadHost"), "");
    EXPECT_EQ(stored.count("User/Id"), 0u);
}

TEST_F(SettingsTest, SettingsFileFollowsXdgConfigHomeOrHome)
{
    EXPECT_EQ(ConfigManager::settingsPath(), wxString(home.configDir() + "/Drovik/Drovik.conf"));
    const std::string xdg = home.home() + "/elsewhere";
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    EXPECT_EQ(ConfigManager::settingsPath(), wxString(xdg + "/Drovik/Drovik.conf"));
    setenv("XDG_CONFIG_HOME", "relative/not/used", 1);
    EXPECT_EQ(ConfigManager::settingsPath(), wxString(home.home() + "/.config/Drovik/Drovik.conf"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ConfigManager::settingsPath(), wxString(home.home() + "/.config/Drovik/Drovik.conf"));
}

// A settings folder or home named with letters outside ASCII is the one used, byte for
// byte. One that does not decode in the member's encoding leaves no settings file at all:
// nothing is read or written in any other folder, and a save fails.
TEST_F(SettingsTest, TheSettingsFolderIsTheOneTheMemberNamedOrNone)
{
    const std::string locale = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string fallback = home.home() + "/.config/Drovik";
    struct Case
    {
        const char* name;
        std::string xdg;   // empty: unset
        std::string home;
        std::string found; // the settings file's bytes; empty: none
    } cases[] = {
        {"settings folder", home.home() + "/Einstellungen-\xc3\xbc", home.home(),
         home.home() + "/Einstellungen-\xc3\xbc/Drovik/Drovik.conf"},
        {"home", "", home.home() + "/Heim-\xc3\xbc", home.home() + "/Heim-\xc3\xbc/.config/Drovik/Drovik.conf"},
        {"undecodable settings folder", home.home() + "/Einstellungen-\xfc", home.home(), ""},
        {"undecodable home", "", home.home() + "/Heim-\xfc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", c.xdg.c_str(), 1);
        setenv("HOME", c.home.c_str(), 1);
        const wxString path = ConfigManager::settingsPath();
        EXPECT_EQ(std::string(path.fn_str()), c.found);

        User member("X123456", "abc", "h.example", true);
        EXPECT_EQ(ConfigManager::get()->saveUser(member), !c.found.empty());
        ConfigManager::destroy();
        struct stat info;
        EXPECT_EQ(stat(c.found.c_str(), &info) == 0, !c.found.empty()) << "the member's own file";
        EXPECT_NE(stat(fallback.c_str(), &info), 0) << "settings written into another folder";
    }
    setenv("HOME", home.home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.configDir().c_str(), 1);
    setlocale(LC_ALL, locale.c_str());
}

TEST_F(SettingsTest, FolderAndFileAreKeptPrivateWhateverTheUmask)
{
    const mode_t oldMask = umask(0);
    User member("X123456", "abc", "h.example", true);
    EXPECT_TRUE(ConfigManager::get()->saveUser(member));
    umask(oldMask);
    const wxString path = ConfigManager::settingsPath();
    EXPECT_EQ(modeOf(wxFileName(path).GetPath()), 0700);
    EXPECT_EQ(modeOf(path), 0600);

    // Written again (a second save, then the recorded defaults at destruction).
    umask(0);
    member.autoLogin = false;
    EXPECT_TRUE(ConfigManager::get()->saveUser(member));
    ConfigManager::get()->wantMultipleHost();
    reopen();
    umask(oldMask);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(storedSettings().at("General/WantMultipleHost"), "0");
}

// A save leaves the settings file at 0600 and its own folder at 0700, whatever they were
// before, also when the save changes nothing in the file; the folder above is left alone.
TEST_F(SettingsTest, SaveMakesFileAndFolderPrivateWhateverTheyWere)
{
    struct Case { const char* what; int folderBefore; int fileBefore; bool savedBefore; };
    const Case cases[] = {
        {"folder and file made by hand", 0755, 0644, false},
        {"open to everyone", 0777, 0666, false},
        {"only the folder wide", 0711, 0600, false},
        {"only the file wide", 0700, 0640, false},
        {"already private", 0700, 0600, false},
        {"widened after a save, the same member saved again", 0755, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        const wxString folder = wxFileName(path).GetPath();
        const wxString parent = wxFileName(folder).GetPath();
        const User member("X123456", "abc", "h.example", true);
        writeSettings("[User]\nUploadHost=h.example\n");
        if (c.savedBefore) {
            ASSERT_TRUE(ConfigManager::get()->saveUser(member));
        }
        ASSERT_EQ(chmod(parent.fn_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.fn_str(), c.folderBefore), 0);
        ASSERT_EQ(chmod(path.fn_str(), c.fileBefore), 0);

        EXPECT_TRUE(ConfigManager::get()->saveUser(member));
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(parent), 0755);
        ConfigManager::destroy();
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(ConfigManager::get()->loadUser()->password, "abc");
        ConfigManager::destroy();
    }
}

// A settings file or folder that is a symbolic link: what it points at keeps its mode.
TEST_F(SettingsTest, SaveNeverChangesTheModeOfWhatALinkPointsAt)
{
    const User member("X123456", "abc", "h.example", true);
    {
        SCOPED_TRACE("the settings file is a link");
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        writeSettings("");
        const std::string target = caseHome.home() + "/elsewhere.conf";
        std::ofstream(target) << "[User]\nUploadHost=h.example\n";
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        ASSERT_EQ(unlink(path.fn_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), path.fn_str()), 0);

        EXPECT_TRUE(ConfigManager::get()->saveUser(member));
        EXPECT_EQ(modeOf(wxString::FromUTF8(target)), 0644);
        // The store writes a new file in the link's place, and that one is private.
        struct stat st;
        ASSERT_EQ(lstat(path.fn_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(modeOf(path), 0600);
        ConfigManager::destroy();
    }
    {
        SCOPED_TRACE("the settings folder is a link");
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        const wxString folder = wxFileName(path).GetPath();
        const std::string target = caseHome.home() + "/shared-settings";
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        ASSERT_EQ(chmod(target.c_str(), 0755), 0);
        ASSERT_TRUE(wxFileName::Mkdir(wxFileName(folder).GetPath(), 0700, wxPATH_MKDIR_FULL));
        ASSERT_EQ(symlink(target.c_str(), folder.fn_str()), 0);

        EXPECT_TRUE(ConfigManager::get()->saveUser(member));
        EXPECT_EQ(modeOf(wxString::FromUTF8(target)), 0755);
        EXPECT_EQ(modeOf(wxString::FromUTF8(target + "/Drovik.conf")), 0600);
        ConfigManager::destroy();
    }
}

TEST_F(SettingsTest, SaveIntoAPlaceThatCannotBeWrittenFails)
{
    // Root bypasses permission bits, so the settings path itself is made unusable.
    struct Case { const char* what; void (*block)(const wxString& path); };
    const Case cases[] = {
        {"the settings folder is a regular file",
         [](const wxString& path) {
             const wxString folder = wxFileName(path).GetPath();
             wxFileName::Mkdir(wxFileName(folder).GetPath(), 0700, wxPATH_MKDIR_FULL);
             std::ofstream(folder.ToStdString()) << "not a folder";
         }},
        {"the settings file is a folder",
         [](const wxString& path) { wxFileName::Mkdir(path, 0700, wxPATH_MKDIR_FULL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempHome caseHome;
        c.block(ConfigManager::settingsPath());
        User member("X123456", "abc", "h.example", true);
        EXPECT_FALSE(ConfigManager::get()->saveUser(member));
        ConfigManager::destroy();
        EXPECT_FALSE(ConfigManager::get()->loadUser()->isComplete());
        ConfigManager::destroy();
    }
}

namespace {

std::vector<std::string> namesIn(const wxString& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.fn_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileText(const wxString& path)
{
    std::ifstream in(path.ToStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaves in the settings folder what a run that was killed during a save leaves there.
void killDuringASave(const User& member)
{
    const pid_t child = fork();
    if (child == 0) {
        ConfigManager::beforeReplace = [] { raise(SIGKILL); };
        ConfigManager::get()->saveUser(member);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not killed";
}

// What happens to the settings folder's entries while it lives, through inotify.
class FolderWatch
{
public:
    explicit FolderWatch(const wxString& folder)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd, folder.fn_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE);
    }
    ~FolderWatch() { close(fd); }
    // The events so far as "delete NAME", "moved-from NAME", "moved-to NAME", "create NAME".
    std::vector<std::string> events()
    {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len ? event->name : "";
                if (event->mask & IN_DELETE)
                    seen.push_back("delete " + name);
                if (event->mask & IN_MOVED_FROM)
                    seen.push_back("moved-from " + name);
                if (event->mask & IN_MOVED_TO)
                    seen.push_back("moved-to " + name);
                if (event->mask & IN_CREATE)
                    seen.push_back("create " + name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int fd;
};

} // namespace

// Every way a write of the settings can go: the settings already in the file are never
// lost, the file and its folder are private after every write, and nothing is left
// lying about in the folder.
TEST_F(SettingsTest, SettingsAreNeverLostAndEveryWriteLeavesThemPrivate)
{
    const User stored("X111111", "old1", "old.example", true);
    const User entered("X222222", "new2", "new.example", true);
    enum Act { Save, ReadADefaultAndExit, KilledBeforeRename, StartAndExit };
    struct Case
    {
        const char* what;
        void (*prepare)(const wxString& path);  // after the stored member is in the file
        bool otherUser;    // the manager runs as another user than root
        bool rootOnly;     // only root can prepare it
        Act act;
        bool saved;        // what saveUser answers
        const char* idAfter;  // the member that the file holds afterwards
        bool untouched;    // the file's bytes are those from before
        int fileMode, folderMode;
        std::vector<std::string> folderAfter;  // every name in the settings folder afterwards
    };
    const Case cases[] = {
        {"a file of mode 000", [](const wxString& path) { chmod(path.fn_str(), 0); },
         true, false, Save, false, "X111111", true, 0, 0700, {"Drovik.conf"}},
        {"a file of another user",
         [](const wxString& path) {
             if (lchown(path.fn_str(), 0, 0) != 0 || chmod(path.fn_str(), 0600) != 0)
                 ADD_FAILURE() << "cannot hand the file to root";
         },
         true, true, Save, false, "X111111", true, 0600, 0700, {"Drovik.conf"}},
        {"a 0644 file in a 0755 folder, written at exit",
         [](const wxString& path) {
             chmod(path.fn_str(), 0644);
             chmod(wxFileName(path).GetPath().fn_str(), 0755);
         },
         false, false, ReadADefaultAndExit, true, "X111111", false, 0600, 0700, {"Drovik.conf"}},
        {"a 0644 file in a 0755 folder, the member saved",
         [](const wxString& path) {
             chmod(path.fn_str(), 0644);
             chmod(wxFileName(path).GetPath().fn_str(), 0755);
         },
         false, false, Save, true, "X222222", false, 0600, 0700, {"Drovik.conf"}},
        {"killed between the write and the rename", [](const wxString&) {},
         false, false, KilledBeforeRename, false, "X111111", true, 0600, 0700, {"Drovik.conf"}},
        {"files named like temporary ones, without their mark",
         [](const wxString& path) {
             const wxString folder = wxFileName(path).GetPath();
             for (const char* name :
                  {"Drovik.conf.a1B2c3", "DrovikQ9w8E7", "Drovik.conf.bak", "Drovik.confXYZ123"})
                 std::ofstream((folder + "/" + name).ToStdString()) << "[User]\nId=X999999\n";
         },
         false, false, StartAndExit, true, "X111111", true, 0600, 0700,
         {"Drovik.conf", "Drovik.conf.a1B2c3", "Drovik.conf.bak", "Drovik.confXYZ123", "DrovikQ9w8E7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && geteuid() != 0)
            continue;
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        const wxString folder = wxFileName(path).GetPath();
        ASSERT_TRUE(ConfigManager::get()->saveUser(stored));
        ConfigManager::destroy();
        const std::string before = fileText(path);
        if (c.otherUser)
            giveToOtherUser(caseHome.home());
        c.prepare(path);

        bool saved = true;
        std::vector<std::string> events;
        {
            AsOtherUser runAs(c.otherUser);
            if (c.otherUser) {
                // The folder itself is open to the manager: only the file is in the way.
                const wxString probe = folder + "/probe";
                ASSERT_TRUE(std::ofstream(probe.ToStdString()).good()) << "the folder cannot be written";
                unlink(probe.fn_str());
            }
            FolderWatch watch(folder);
            switch (c.act) {
            case Save:
                saved = ConfigManager::get()->saveUser(entered);
                ConfigManager::destroy();
                break;
            case ReadADefaultAndExit:
                ConfigManager::get()->wantMultipleHost();
                ConfigManager::destroy();
                break;
            case KilledBeforeRename: {
                killDuringASave(entered);
                saved = false;
                // The new text lies beside the untouched file; the next start clears it.
                EXPECT_EQ(namesIn(folder).size(), 2u);
                ConfigManager::get();
                ConfigManager::destroy();
                break;
            }
            case StartAndExit:
                ConfigManager::get();
                ConfigManager::destroy();
                break;
            }
            events = watch.events();
        }
        EXPECT_EQ(saved, c.saved);
        // The settings file is replaced in one step, never removed first.
        EXPECT_EQ(std::count(events.begin(), events.end(), "delete Drovik.conf"), 0);
        EXPECT_EQ(modeOf(path), c.fileMode);
        EXPECT_EQ(modeOf(folder), c.folderMode);
        EXPECT_EQ(namesIn(folder), c.folderAfter);
        chmod(path.fn_str(), 0600);  // readable for the checks below, also when not root
        if (c.untouched) {
            EXPECT_EQ(fileText(path), before);
        } else {
            EXPECT_NE(fileText(path), before);
        }
        EXPECT_EQ(storedSettings().at("User/Id"), c.idAfter);
        if (c.act == ReadADefaultAndExit) {
            EXPECT_EQ(storedSettings().at("General/WantMultipleHost"), "0");
        }
    }
}

namespace {

// A run of the program with a settings manager of its own, in a process of its own, that
// takes one step at a time when the test says so.
class OtherRun
{
public:
    // The steps; each answers '1' when it succeeded, '0' otherwise.
    static const char start = 's';        // loads the stored member, as a start does
    static const char readDefault = 'd';  // reads "General/WantMultipleHost", recording it
    static const char remember = 'r';     // saves a member (by number) with "Remember me"
    static const char forget = 'f';       // saves a member (by number) not remembered
    static const char exitRun = 'e';      // destroys the manager, as an exit does, and ends
    // Before a save's new text replaces the file, the run says 'p' and waits for a word.
    static const char pauseBeforeReplace = 'p';

    OtherRun()
    {
        signal(SIGPIPE, SIG_IGN);  // a run that ended fails the test, not the program
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            ADD_FAILURE() << "no pipe";
        pid = fork();
        if (pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            serve(toChild[0], fromChild[1]);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = fromChild[0];
        out = toChild[1];
    }
    ~OtherRun()
    {
        close(out);
        close(in);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    OtherRun(const OtherRun&) = delete;
    OtherRun& operator=(const OtherRun&) = delete;

    void send(char step, char member = '0')
    {
        const char word[2] = {step, member};
        EXPECT_EQ(write(out, word, 2), 2);
    }
    char answer()
    {
        char reply = 0;
        EXPECT_EQ(read(in, &reply, 1), 1) << "the run ended";
        return reply;
    }
    char ask(char step, char member = '0')
    {
        send(step, member);
        return answer();
    }
    // Waits for the run to end after an exit; its exit status.
    int ended()
    {
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        pid = -1;
        return status;
    }

    // The members that the runs save, by number.
    static User member(char number)
    {
        return number == '1' ? User("X111111", "pw1", "one.example", true)
                             : User("X222222", "pw2", "two.example", true);
    }

private:
    static int pauseIn, pauseOut;

    [[noreturn]] static void serve(int commands, int replies)
    {
        pauseIn = commands;
        pauseOut = replies;
        for (char word[2]; read(commands, word, 2) == 2;) {
            bool done = true;
            switch (word[0]) {
            case start: ConfigManager::get()->loadUser(); break;
            case readDefault: ConfigManager::get()->wantMultipleHost(); break;
            case remember:
            case forget: {
                User member = OtherRun::member(word[1]);
                member.remember = word[0] == remember;
                done = ConfigManager::get()->saveUser(member);
                break;
            }
            case pauseBeforeReplace:
                ConfigManager::beforeReplace = [] {
                    char go[2];
                    if (write(pauseOut, "p", 1) != 1 || read(pauseIn, go, 2) != 2)
                        _exit(3);
                };
                break;
            case exitRun:
                ConfigManager::destroy();
                _exit(write(replies, "1", 1) == 1 ? 0 : 2);
            default: done = false;
            }
            if (write(replies, done ? "1" : "0", 1) != 1)
                break;
        }
        _exit(1);
    }

    pid_t pid = -1;
    int in = -1, out = -1;
};

int OtherRun::pauseIn = -1;
int OtherRun::pauseOut = -1;

} // namespace

// Two runs at once, each with its own manager: every write changes only what that run
// saved or recorded, so the later save wins for the entries that it wrote, and a run
// that only recorded defaults keeps the other run's member.
TEST_F(SettingsTest, TwoRunsAtOnceKeepEachOthersSavedMember)
{
    struct Step { char run; char what; char member; };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        const char* id;        // "User/Id" afterwards
        const char* password;  // the password that loads back
        const char* host;      // "User/UploadHost" afterwards
        const char* autoLogin;
    };
    const char s = OtherRun::start, r = OtherRun::remember, f = OtherRun::forget, e = OtherRun::exitRun;
    const Case cases[] = {
        {"B remembers a member and exits, then A exits",
         {{'A', s, 0}, {'B', s, 0}, {'B', r, '1'}, {'B', e, 0}, {'A', e, 0}},
         "X111111", "pw1", "one.example", "1"},
        {"A exits first, then B remembers a member and exits",
         {{'A', s, 0}, {'B', s, 0}, {'A', e, 0}, {'B', r, '1'}, {'B', e, 0}},
         "X111111", "pw1", "one.example", "1"},
        {"both save, A later",
         {{'A', s, 0}, {'B', s, 0}, {'B', r, '1'}, {'A', r, '2'}, {'B', e, 0}, {'A', e, 0}},
         "X222222", "pw2", "two.example", "1"},
        {"both save, B later, A exits last",
         {{'A', s, 0}, {'B', s, 0}, {'A', r, '2'}, {'B', r, '1'}, {'B', e, 0}, {'A', e, 0}},
         "X111111", "pw1", "one.example", "1"},
        {"A saves a member not remembered after B remembered one",
         {{'A', s, 0}, {'B', s, 0}, {'B', r, '1'}, {'A', f, '2'}, {'B', e, 0}, {'A', e, 0}},
         "", "", "two.example", "0"},
        {"B remembers a member after A saved one not remembered",
         {{'A', s, 0}, {'B', s, 0}, {'A', f, '2'}, {'B', r, '1'}, {'B', e, 0}, {'A', e, 0}},
         "X111111", "pw1", "one.example", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempHome caseHome;
        OtherRun a, b;
        for (const Step& step : c.steps) {
            OtherRun& run = step.run == 'A' ? a : b;
            EXPECT_EQ(run.ask(step.what, step.member), '1') << step.run << " " << step.what;
            if (step.what == e) {
                EXPECT_EQ(run.ended(), 0);
            }
        }
        Entries stored = storedSettings();
        EXPECT_EQ(stored["User/Id"], c.id);
        EXPECT_EQ(stored["User/UploadHost"], c.host);
        EXPECT_EQ(stored["User/AutoLogin"], c.autoLogin);
        EXPECT_EQ(ConfigManager::get()->loadUser()->password, c.password);
        ConfigManager::destroy();
    }
}

// A run that writes while another is between reading the file and replacing it waits
// for it, and then keeps what it wrote.
TEST_F(SettingsTest, AWriteWaitsForTheOtherRunsWrite)
{
    OtherRun a, b;
    ASSERT_EQ(a.ask(OtherRun::start), '1');
    ASSERT_EQ(a.ask(OtherRun::readDefault), '1');  // only A records this default
    ASSERT_EQ(b.ask(OtherRun::start), '1');
    ASSERT_EQ(b.ask(OtherRun::pauseBeforeReplace), '1');
    b.send(OtherRun::remember, '1');
    ASSERT_EQ(b.answer(), 'p') << "B did not reach its replace";

    a.send(OtherRun::exitRun);
    usleep(300000);  // time for A to write, were it not held back
    b.send('g');  // B goes on (any word)
    EXPECT_EQ(b.answer(), '1');
    EXPECT_EQ(a.answer(), '1');
    EXPECT_EQ(a.ended(), 0);
    ASSERT_EQ(b.ask(OtherRun::exitRun), '1');
    EXPECT_EQ(b.ended(), 0);

    Entries stored = storedSettings();
    EXPECT_EQ(stored["User/Id"], "X111111");
    EXPECT_EQ(stored["General/WantMultipleHost"], "0");
}

// The stored member: what saveUser writes and what loadUser makes of it.
TEST_F(SettingsTest, StoredMemberRoundTrips)
{
    struct Case {
        const char* what;
        const char* id; const char* password; const char* host; bool autoLogin; bool remember;
        const char* storedId; bool passwordStored; const char* storedAutoLogin;
        const char* loadedId; const char* loadedPassword; const char* loadedHost; bool loadedAutoLogin;
    };
    const Case cases[] = {
        {"remembered", "X123456", "abc", "H", true, true, "X123456", true, "1", "X123456", "abc", "H", true},
        {"not remembered: the host stays", "X123456", "abc", "H", true, false, "", false, "0", "", "", "H", false},
        {"typed in lower case", "x-12345", "abcdefgh", "H", false, true, "X-12345", true, "0", "X-12345", "abcdefgh", "H", false},
        {"trailing space lost", "X123456", "ab ", "H", false, true, "X123456", true, "0", "X123456", "ab", "H", false},
        {"trailing tab kept", "X123456", "ab\t", "H", false, true, "X123456", true, "0", "X123456", "ab\t", "H", false},
        {"leading space kept", "X123456", " ab", "H", false, true, "X123456", true, "0", "X123456", " ab", "H", false},
        {"outside ASCII", "X123456", "p\xc3\xa4ss\xe2\x82\xac", "H", true, true, "X123456", true, "1", "X123456", "p\xc3\xa4ss\xe2\x82\xac", "H", true},
        {"only spaces", "X123456", "   ", "H", false, true, "X123456", true, "0", "", "", "H", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        User member(wxString::FromUTF8(c.id), wxString::FromUTF8(c.password), c.host, c.autoLogin);
        member.remember = c.remember;
        ASSERT_TRUE(member.isComplete());
        EXPECT_TRUE(ConfigManager::get()->saveUser(member));
        // The saved host is the member host from the next call on.
        EXPECT_EQ(ConfigManager::get()->getLoginUrl(), wxString("http://") + c.host + "/cgi-bin/login.cgi");

        reopen();
        const Entries stored = storedSettings();
        EXPECT_EQ(stored.at("User/Id"), c.storedId);
        const std::string& hex = stored.at("User/Password");
        if (c.passwordStored) {
            EXPECT_EQ(hex.size(), 32u);
            EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        } else {
            EXPECT_EQ(hex, "");
        }
        EXPECT_EQ(stored.at("User/UploadHost"), c.host);
        EXPECT_EQ(stored.at("User/AutoLogin"), c.storedAutoLogin);

        std::unique_ptr<User> loaded = ConfigManager::get()->loadUser();
        EXPECT_EQ(loaded->id, c.loadedId);
        EXPECT_EQ(loaded->password, wxString::FromUTF8(c.loadedPassword));
        EXPECT_EQ(loaded->host, c.loadedHost);
        EXPECT_EQ(loaded->autoLogin, c.loadedAutoLogin);
        EXPECT_TRUE(loaded->remember);
        EXPECT_FALSE(loaded->authenticated);
        reopen();
    }
}

TEST_F(SettingsTest, SavingTheSameMemberTwiceStoresTheSameText)
{
    const User member("X123456", "secret", "H", true);
    ASSERT_TRUE(ConfigManager::get()->saveUser(member));
    const std::string first = storedSettings().at("User/Password");
    ASSERT_TRUE(ConfigManager::get()->saveUser(member));
    EXPECT_EQ(storedSettings().at("User/Password"), first);
}

TEST_F(SettingsTest, AnIncompleteMemberIsNotSaved)
{
    const User noHost("X123456", "abc", "", true);
    const User invalid("Y123456", "abc", "H", true);
    EXPECT_FALSE(ConfigManager::get()->saveUser(noHost));
    EXPECT_FALSE(ConfigManager::get()->saveUser(invalid));
    reopen();
    EXPECT_EQ(storedSettings(), Entries{});
}

TEST_F(SettingsTest, HandEditedStoredMember)
{
    const User member("X123456", "secret", "H", true);
    ASSERT_TRUE(ConfigManager::get()->saveUser(member));
    reopen();
    const std::string hex = storedSettings().at("User/Password");
    std::string upper = hex;
    for (char& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));

    // Each row's ID and password are stored; a null ID stores neither key, and the host
    // is the stored one in every row.
    struct Case { const char* what; const char* id; std::string password; bool complete; const char* loadedId; };
    const Case cases[] = {
        {"only the host stored", nullptr, "", false, ""},
        {"lower-case ID", "x123456", hex, true, "X123456"},
        {"upper-case hex", "X123456", upper, true, "X123456"},
        {"31 hex digits", "X123456", hex.substr(1), false, ""},
        {"16 hex digits", "X123456", hex.substr(0, 16), false, ""},
        {"invalid ID", "Y123456", hex, false, ""},
        {"no password", "X123456", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stored = c.id ? std::string("Id=") + c.id + "\nPassword=" + c.password + "\n" : "";
        writeSettings("[User]\n" + stored + "UploadHost=H\nAutoLogin=1\n");
        std::unique_ptr<User> loaded = ConfigManager::get()->loadUser();
        EXPECT_EQ(loaded->isComplete(), c.complete);
        EXPECT_EQ(loaded->id, c.loadedId);
        EXPECT_EQ(loaded->password, c.complete ? "secret" : "");
        EXPECT_EQ(loaded->host, "H");
        EXPECT_TRUE(loaded->autoLogin);
        ConfigManager::destroy();
    }
}

TEST_F(SettingsTest, ConfiguredCipherKeyAndIv)
{
    const User member("X123456", "secret", "H", true);
    ASSERT_TRUE(ConfigManager::get()->saveUser(member));
    reopen();
    const std::string defaultHex = storedSettings().at("User/Password");
    EXPECT_EQ(storedSettings().count("Security/PasswordKey"), 0u);
    EXPECT_EQ(storedSettings().count("Security/PasswordIV"), 0u);

    // Another key: another stored text, which that key reads back.
    writeSettings("[Security]\nPasswordKey=00112233445566778899aabbccddeeff\n");
    ASSERT_TRUE(ConfigManager::get()->saveUser(member));
    reopen();
    const std::string otherHex = storedSettings().at("User/Password");
    EXPECT_NE(otherHex, defaultHex);
    EXPECT_EQ(ConfigManager::get()->loadUser()->password, "secret");
    reopen();

    // Keys that are not 32 hex digits: nothing is encrypted or decrypted with them, and a
    // failed save writes nothing.
    const char* badKeys[] = {"PasswordKey=00112233445566778899aabbccddee", "PasswordIV=zz112233445566778899aabbccddeeff"};
    for (const char* bad : badKeys) {
        SCOPED_TRACE(bad);
        writeSettings(std::string("[Security]\n") + bad + "\n[User]\nId=X123456\nPassword=" + defaultHex
                      + "\nUploadHost=H\nAutoLogin=0\n");
        EXPECT_FALSE(ConfigManager::get()->loadUser()->isComplete());
        EXPECT_FALSE(ConfigManager::get()->saveUser(User("X654321", "other", "H2", true)));
        reopen();
        const Entries stored = storedSettings();
        EXPECT_EQ(stored.at("User/Id"), "X123456");
        EXPECT_EQ(stored.at("User/Password"), defaultHex);
        EXPECT_EQ(stored.at("User/UploadHost"), "H");
    }
}

// The application directory over real folders and PATH values.
TEST(FindAppPath, Table)
{
    testsupport::TempDir tmp;
    const std::string t = tmp.path();
    for (const char* dir : {"/bin1", "/bin2", "/work/sub", "/dironly/drovik", "/space dir"})
        ASSERT_TRUE(wxFileName::Mkdir(t + dir, 0700, wxPATH_MKDIR_FULL));
    for (const char* file : {"/bin1/drovik", "/bin2/drovik", "/work/prog", "/work/sub/prog", "/space dir/drovik"})
        std::ofstream(t + file) << "#!/bin/sh\n";

    struct Case { const char* what; std::string program; std::string workingDir; std::string path; std::string expected; };
    const Case cases[] = {
        {"absolute program path", t + "/bin1/drovik", t + "/work", "", t + "/bin1/"},
        {"relative to the working directory", "prog", t + "/work", t + "/bin1", t + "/work/"},
        {"relative path with a folder", "sub/prog", t + "/work", "", t + "/work/sub/"},
        {"working directory ending in a separator", "prog", t + "/work/", "", t + "/work/"},
        {"nowhere: the working directory", "drovik", t + "/work", t + "/bin9", t + "/work/"},
        {"nowhere, working directory ending in a separator", "drovik", t + "/work/", "", t + "/work/"},
        {"first of two PATH entries", "drovik", t + "/work", t + "/bin2:" + t + "/bin1", t + "/bin2/"},
        {"missing PATH entry skipped", "drovik", t + "/work", t + "/none:" + t + "/bin1", t + "/bin1/"},
        {"PATH entry ending in a separator", "drovik", t + "/work", t + "/bin1/", t + "/bin1/"},
        {"empty PATH entries", "drovik", t + "/work", "::" + t + "/bin2:", t + "/bin2/"},
        {"relative PATH entry", "drovik", t + "/work", "bin1", t + "/bin1/"},
        {"a folder is not a program", "drovik", t + "/work", t + "/dironly:" + t + "/bin1", t + "/bin1/"},
        {"absolute path to a folder: its name on PATH", t + "/dironly/drovik", t + "/work", t + "/bin2", t + "/bin2/"},
        {"absolute path missing: its name on PATH", t + "/gone/drovik", t + "/work", t + "/bin1", t + "/bin1/"},
        {"relative path with a folder on PATH", "sub/prog", t + "/bin1", t + "/work", t + "/work/sub/"},
        {"folder with a space", "drovik", t + "/work", t + "/space dir", t + "/space dir/"},
        {"root as the working directory", "no-such-program", "/", "", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfigManager::findAppPath(c.program, c.workingDir, c.path, t), wxString(c.expected)) << c.what;
}

TEST(FindAppPath, SearchesTheProcessPath)
{
    testsupport::TempDir tmp;
    ASSERT_TRUE(wxFileName::Mkdir(tmp.path() + "/bin", 0700, wxPATH_MKDIR_FULL));
    std::ofstream(tmp.file("bin/drovik-test-program")) << "x";
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (tmp.path() + "/bin:" + oldPath).c_str(), 1);
    EXPECT_EQ(ConfigManager::findAppPath("drovik-test-program", "/"), wxString(tmp.path() + "/bin/"));
    setenv("PATH", oldPath.c_str(), 1);
}

namespace {

using namespace std::string_literals;

void writeBytes(const wxString& path, const std::string& bytes)
{
    std::ofstream out(path.ToStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The lines of text with their line ends, byte for byte.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Whether every line of before, except the entries named in written, is in after, in the
// same order and byte for byte.
bool keepsEveryOtherLine(const std::string& before, const std::string& after, const std::vector<std::string>& written)
{
    const std::vector<std::string> later = linesOf(after);
    size_t at = 0;
    for (const std::string& line : linesOf(before)) {
        const bool own = std::any_of(written.begin(), written.end(),
                                     [&](const std::string& key) { return line.rfind(key + "=", 0) == 0; });
        if (own)
            continue;
        while (at < later.size() && later[at] != line)
            ++at;
        if (at == later.size()) {
            ADD_FAILURE() << "lost or changed: " << line;
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace

// The member's own files beside the settings file stay byte for byte through a start, a
// save and an exit, whatever their names; only the file that a run killed during a save
// left, which its own mark proves the program's, goes.
TEST_F(SettingsTest, TheMembersOwnFilesBesideTheSettingsStay)
{
    const wxString path = ConfigManager::settingsPath();
    const wxString folder = wxFileName(path).GetPath();
    ASSERT_TRUE(ConfigManager::get()->saveUser(User("X111111", "old1", "old.example", true)));
    ConfigManager::destroy();
    killDuringASave(User("X222222", "new2", "new.example", true));
    std::vector<std::string> names = namesIn(folder);
    ASSERT_EQ(names.size(), 2u) << "the killed save left nothing";
    const std::string leftover = names[0] == "Drovik.conf" ? names[1] : names[0];
    const std::string settings = fileText(path);

    struct Own { const char* name; std::string text; };
    const Own own[] = {
        {"Drovik.conf.backup", settings},
        {"DrovikNotes1", "call the bank on Monday\n"},
        {"Drovik.conf.before", settings},
        {"DrovikBackup", settings},
        {"Drovik.conf.saved1", settings},
        {"Drovik.conf.c0Py12", fileText(folder + "/" + wxString(leftover))},  // a plain copy of the leftover
        {"Drovik.conf.a1B2c3", "[User]\nId=X999999\n"},  // left by an earlier version: no mark
        {"DrovikQ9w8E7", "[User]\nId=X999999\n"},        // the older temporary form
    };
    for (const Own& file : own) {
        writeBytes(folder + "/" + file.name, file.text);
        ASSERT_EQ(chmod((folder + "/" + file.name).fn_str(), 0600), 0);
    }
    const auto check = [&](const char* after) {
        SCOPED_TRACE(after);
        for (const Own& file : own)
            EXPECT_EQ(fileText(folder + "/" + file.name), file.text) << file.name;
        EXPECT_FALSE(wxFileName::FileExists(folder + "/" + wxString(leftover))) << "the killed save's file stayed";
    };

    EXPECT_EQ(ConfigManager::get()->loadUser()->id, "X111111");
    check("a start");
    EXPECT_TRUE(ConfigManager::get()->saveUser(User("X333333", "pw3", "three.example", true)));
    check("a save");
    ConfigManager::get()->wantMultipleHost();  // a default for the exit to write
    ConfigManager::destroy();
    check("an exit");
    std::vector<std::string> expected = {"Drovik.conf"};
    for (const Own& file : own)
        expected.push_back(file.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
    EXPECT_EQ(storedSettings().at("User/Id"), "X333333");
}

// A settings folder that its owner made read-only keeps its mode: a save there fails and
// writes nothing, and neither does the exit.
TEST_F(SettingsTest, AFolderMadeReadOnlyKeepsItsModeAndASaveThereFails)
{
    for (int mode : {0500, 0555, 0100}) {
        SCOPED_TRACE(mode);
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        const wxString folder = wxFileName(path).GetPath();
        ASSERT_TRUE(ConfigManager::get()->saveUser(User("X111111", "old1", "old.example", true)));
        ConfigManager::destroy();
        killDuringASave(User("X222222", "new2", "new.example", true));
        const std::vector<std::string> names = namesIn(folder);
        const std::string before = fileText(path);
        ASSERT_EQ(chmod(folder.fn_str(), mode_t(mode)), 0);

        EXPECT_EQ(ConfigManager::get()->loadUser()->id, "X111111");
        EXPECT_FALSE(ConfigManager::get()->saveUser(User("X333333", "pw3", "three.example", true)));
        EXPECT_EQ(modeOf(folder), mode);
        ConfigManager::get()->wantMultipleHost();
        ConfigManager::destroy();
        EXPECT_EQ(modeOf(folder), mode);
        EXPECT_EQ(fileText(path), before);
        EXPECT_EQ(namesIn(folder), names) << "a file in the read-only folder was made or removed";
        chmod(folder.fn_str(), 0700);
    }
}

// A settings file that its owner made read-only keeps its bytes and its mode: a save fails,
// and the exit writes nothing either.
TEST_F(SettingsTest, AFileMadeReadOnlyKeepsItsModeAndASaveThereFails)
{
    for (int mode : {0400, 0444, 0500}) {
        SCOPED_TRACE(mode);
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        ASSERT_TRUE(ConfigManager::get()->saveUser(User("X111111", "old1", "old.example", true)));
        ConfigManager::destroy();
        const std::string before = fileText(path);
        ASSERT_EQ(chmod(path.fn_str(), mode_t(mode)), 0);

        EXPECT_EQ(ConfigManager::get()->loadUser()->id, "X111111");
        EXPECT_FALSE(ConfigManager::get()->saveUser(User("X333333", "pw3", "three.example", true)));
        ConfigManager::get()->wantMultipleHost();  // a default that the exit would write
        ConfigManager::destroy();
        EXPECT_EQ(modeOf(path), mode);
        EXPECT_EQ(fileText(path), before);
        EXPECT_EQ(namesIn(wxFileName(path).GetPath()), std::vector<std::string>{"Drovik.conf"});
    }
}

// A settings file whose bytes did not all go into the values read is used as far as it
// was read, and never written: not by a save, which fails, and not by the exit.
TEST_F(SettingsTest, AFileReadInPartIsUsedAndNeverWritten)
{
    const auto utf16 = [](const std::string& text, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text)
            out += bigEndian ? "\0"s + c : c + "\0"s;
        return out;
    };
    const auto overTheBound = [](const std::string& text) {
        std::string out = text + "[Notes]\n";
        while (out.size() <= 1024 * 1024)
            out += "; " + std::string(98, 'n') + "\n";
        return out + "Last=1\n";
    };
    struct Case { const char* what; std::function<std::string(const std::string&)> make; };
    const Case cases[] = {
        {"a NUL in the middle", [](const std::string& text) { return text + "\0"s + "[More]\nNote=after\n"; }},
        {"UTF-16 LE with its byte-order mark", [&](const std::string& text) { return utf16(text, false); }},
        {"UTF-16 BE with its byte-order mark", [&](const std::string& text) { return utf16(text, true); }},
        {"larger than the bound", overTheBound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        ASSERT_TRUE(ConfigManager::get()->saveUser(User("X111111", "old1", "old.example", true)));
        ConfigManager::destroy();
        const std::string bytes = c.make(fileText(path));
        writeBytes(path, bytes);

        std::unique_ptr<User> loaded = ConfigManager::get()->loadUser();
        EXPECT_TRUE(loaded->isComplete());
        EXPECT_EQ(loaded->id, "X111111");
        EXPECT_EQ(loaded->password, "old1");
        EXPECT_EQ(loaded->host, "old.example");
        EXPECT_TRUE(loaded->autoLogin);
        ConfigManager::get()->wantMultipleHost();  // a default that the exit would write
        EXPECT_FALSE(ConfigManager::get()->saveUser(User("X333333", "pw3", "three.example", true)));
        ConfigManager::destroy();
        EXPECT_TRUE(fileText(path) == bytes) << "the file was written";
    }
}

// A settings file near the size bound: one of exactly the bound is read whole and saved,
// and a save that would take it past the bound fails and leaves it as it was, so that the
// next start still reads every entry, the member's host among them.
TEST_F(SettingsTest, ASaveNeverTakesTheFilePastTheBound)
{
    const size_t bound = 1024 * 1024;
    // The member's group last, after the member's notes, so that a file cut at the bound
    // would lose the member's own lines.
    const auto atTheBound = [&](const std::string& member) {
        std::string out = "[Notes]\n";
        while (out.size() + 100 + member.size() < bound)
            out += "; " + std::string(97, 'n') + "\n";
        out += "; " + std::string(bound - out.size() - member.size() - 3, 'n') + "\n";
        return out + member;
    };
    struct Case { const char* what; const char* host; bool saved; };
    const Case cases[] = {
        {"the same length: the file stays at the bound", "h1.example", true},
        {"a longer host: the file would pass the bound", "a-host-name-longer-than-before.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        ASSERT_TRUE(ConfigManager::get()->saveUser(User("X111111", "pw1", "h0.example", true)));
        ConfigManager::destroy();
        const std::string bytes = atTheBound(fileText(path));
        ASSERT_EQ(bytes.size(), bound);
        writeBytes(path, bytes);

        EXPECT_EQ(ConfigManager::get()->loadUser()->host, "h0.example");
        EXPECT_EQ(ConfigManager::get()->saveUser(User("X222222", "pw2", c.host, true)), c.saved);
        ConfigManager::destroy();
        EXPECT_LE(fileText(path).size(), bound);
        std::unique_ptr<User> loaded = ConfigManager::get()->loadUser();
        EXPECT_EQ(loaded->id, c.saved ? "X222222" : "X111111");
        EXPECT_EQ(loaded->host, c.saved ? c.host : "h0.example");
        if (!c.saved) {
            EXPECT_TRUE(fileText(path) == bytes) << "the file was written";
        }
        EXPECT_EQ(ConfigManager::get()->saveUser(*loaded), true) << "the file is no longer read whole";
        ConfigManager::destroy();
    }
}

// Entries that a run did not change keep their bytes, whatever their encoding, through a
// start, a save and an exit; the program's own entries, a non-ASCII host among them,
// read back as they were saved, and saving them again changes no byte.
TEST_F(SettingsTest, EntriesThisRunDidNotChangeKeepTheirBytes)
{
    struct Case { const char* what; std::string before; const char* host; };
    const Case cases[] = {
        {"all UTF-8", "[User]\nOwner=J\xC3\xBCrgen M\xC3\xBCller\n[Notes]\nLabel=Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC\n",
         "h.example"},
        {"all Latin-1", "[User]\r\nOwner=J\xFCrgen M\xFCller\r\n[Notes]\r\nLabel=Gr\xF6\xDF" "e\r\n", "h.example"},
        {"UTF-8 and Latin-1 mixed",
         "; settings\n[User]\nOwner=J\xC3\xBCrgen M\xC3\xBCller\nOldLabel=Gr\xF6\xDF" "e\n[Url]\nMine=\"  quoted \\t \"\n",
         "h.example"},
        {"a non-ASCII host that the program itself wrote, beside Latin-1",
         "[Notes]\nOldLabel=Gr\xF6\xDF" "e\n[User]\nUploadHost=b\xC3\xBC" "cher.example\n", "b\xC3\xBC" "cher.example"},
    };
    const std::vector<std::string> written = {"Id", "Password", "UploadHost", "AutoLogin", "WantMultipleHost"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        writeSettings("");
        writeBytes(path, c.before);
        const wxString host = wxString::FromUTF8(c.host);

        ConfigManager::get()->loadUser();
        EXPECT_TRUE(ConfigManager::get()->saveUser(User("X111111", "pw1", host, true)));
        ConfigManager::get()->wantMultipleHost();
        ConfigManager::destroy();
        const std::string after = fileText(path);
        EXPECT_TRUE(keepsEveryOtherLine(c.before, after, written));

        std::unique_ptr<User> loaded = ConfigManager::get()->loadUser();
        EXPECT_EQ(loaded->id, "X111111");
        EXPECT_EQ(loaded->password, "pw1");
        EXPECT_EQ(loaded->host, host);
        EXPECT_TRUE(ConfigManager::get()->saveUser(*loaded));
        ConfigManager::destroy();
        EXPECT_TRUE(fileText(path) == after) << "saving the same member again changed the file";
    }
}

// Ends the settings manager in a child process while this process holds the settings
// folder's lock, as a stopped run would: true when the child ends within 3 s. The lock's
// own wait is about 10 s, so an exit that waits for it does not.
namespace {
bool exitEndsWhileTheLockIsHeld(const wxString& folder)
{
    const testsupport::HeldLock lock(folder.ToStdString());
    if (!lock.held()) {
        ADD_FAILURE() << "the lock could not be taken";
        return false;
    }
    const pid_t exiting = fork();
    if (exiting == 0) {
        ConfigManager::destroy();
        _exit(0);
    }
    pid_t ended = 0;
    for (int tries = 0; tries < 300 && ended == 0; ++tries) {
        ended = waitpid(exiting, nullptr, WNOHANG);
        if (ended == 0)
            usleep(10000);
    }
    if (ended == 0) {
        kill(exiting, SIGKILL);
        waitpid(exiting, nullptr, 0);
    }
    return ended == exiting;
}
} // namespace

// An exit with nothing to write ends at once while another run holds the settings lock
// (a stopped run): it does not wait for the lock at all.
TEST_F(SettingsTest, AnExitWithNothingToWriteDoesNotWaitForTheLock)
{
    ASSERT_TRUE(ConfigManager::get()->saveUser(User("X111111", "old1", "old.example", true)));
    ConfigManager::destroy();
    const wxString folder = wxFileName(ConfigManager::settingsPath()).GetPath();
    const std::string before = fileText(ConfigManager::settingsPath());
    ConfigManager::get()->loadUser();  // a start: every value it reads is in the file

    EXPECT_TRUE(exitEndsWhileTheLockIsHeld(folder)) << "the exit waited for the other run's lock";
    EXPECT_EQ(fileText(ConfigManager::settingsPath()), before);
}

// An exit that has only recorded defaults to write (a first run: nothing of the member's)
// waits only briefly while another run holds the lock (a stopped run), and then leaves
// them to a later run.
TEST_F(SettingsTest, AnExitWithOnlyDefaultsToWriteDoesNotWaitForTheLock)
{
    writeSettings("[Notes]\nMine=1\n");
    const wxString folder = wxFileName(ConfigManager::settingsPath()).GetPath();
    const std::string before = fileText(ConfigManager::settingsPath());
    ConfigManager::get()->loadUser();
    ConfigManager::get()->wantMultipleHost();  // defaults recorded for the exit to write

    EXPECT_TRUE(exitEndsWhileTheLockIsHeld(folder)) << "the exit waited for the other run's lock";
    EXPECT_EQ(fileText(ConfigManager::settingsPath()), before);

    // Without another run in the way, the exit writes the defaults as before.
    ConfigManager::destroy();
    EXPECT_EQ(storedSettings().at("General/WantMultipleHost"), "0");
    EXPECT_EQ(storedSettings().at("Notes/Mine"), "1");
}

// A save that failed (the member was told so) is never written later: an exit after the
// cause went away writes only what it has of its own, and the stored member stays.
TEST_F(SettingsTest, ASaveThatFailedIsNeverWrittenLater)
{
    struct Case
    {
        const char* what;
        bool stored;                              // a member is in the file at the start
        void (*block)(const wxString& path);      // makes the save fail
        void (*unblock)(const wxString& path, const std::string& before);
    };
    const Case cases[] = {
        {"the file could not be read during the save", true,
         [](const wxString& path) { chmod(path.fn_str(), 0); },
         [](const wxString& path, const std::string&) { chmod(path.fn_str(), 0600); }},
        {"the folder was read-only during the save", true,
         [](const wxString& path) { chmod(wxFileName(path).GetPath().fn_str(), 0500); },
         [](const wxString& path, const std::string&) { chmod(wxFileName(path).GetPath().fn_str(), 0700); }},
        {"the file held a NUL during the save", true,
         [](const wxString& path) { writeBytes(path, fileText(path) + "\0"s); },
         [](const wxString& path, const std::string& before) { writeBytes(path, before); }},
        {"a first run: the failed save's entries were recorded defaults", false,
         [](const wxString& path) { chmod(wxFileName(path).GetPath().fn_str(), 0500); },
         [](const wxString& path, const std::string&) { chmod(wxFileName(path).GetPath().fn_str(), 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempHome caseHome;
        const wxString path = ConfigManager::settingsPath();
        if (c.stored) {
            ASSERT_TRUE(ConfigManager::get()->saveUser(User("X111111", "old1", "old.example", true)));
            ConfigManager::destroy();
        } else {
            writeSettings("");
        }
        const std::string before = fileText(path);
        giveToOtherUser(caseHome.home());
        {
            AsOtherUser runAs(true);  // for whom a file of mode 000 cannot be read
            ConfigManager::get()->loadUser();
            c.block(path);
            EXPECT_FALSE(ConfigManager::get()->saveUser(User("X333333", "pw3", "three.example", true)));
            c.unblock(path, before);
            ConfigManager::get()->wantMultipleHost();  // the exit has a default of its own to write
            ConfigManager::destroy();
        }

        Entries stored = storedSettings();
        EXPECT_EQ(stored["General/WantMultipleHost"], "0");
        EXPECT_EQ(stored["User/Id"], c.stored ? "X111111" : "");
        EXPECT_NE(stored["User/UploadHost"], "three.example");
        if (!c.stored) {
            EXPECT_NE(stored["User/AutoLogin"], "1");
        }
    }
}
