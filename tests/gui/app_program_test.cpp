// The built program itself, started as a member starts it, under the test's display,
// against the local member service and with its settings in a temporary HOME.
#include "support/guitest.h"
#include "support/held_lock.h"
#include "support/member_service.h"
#include "support/silent_lookup.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace {

// The program next to the test programs' folder.
wxString programPath()
{
    wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    exe.RemoveLastDir();
    exe.SetFullName("drovik");
    return exe.GetFullPath();
}

// Runs a command (no shell) and returns its standard output.
std::string run(const std::vector<std::string>& argv)
{
    int out[2];
    if (pipe(out) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(out[0]);
    if (rc == 0)
        waitpid(pid, nullptr, 0);
    return text;
}

const int sessionSignals[] = {SIGTERM, SIGHUP, SIGINT};

// A started program, killed at the end of the test if it still runs.
class Program
{
public:
    // The session's signals start with their default actions, except the ignored ones,
    // which the program inherits ignored (as under nohup, or from a shell's background).
    // The program's environment is this one's with the given "NAME=value" entries added.
    explicit Program(const std::string& path, const std::string& workingDir, const std::vector<int>& ignored = {},
                     const std::vector<std::string>& environment = {})
    {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int number : sessionSignals)
            if (std::find(ignored.begin(), ignored.end(), number) == ignored.end())
                sigaddset(&defaults, number);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::vector<struct sigaction> own(ignored.size());
        for (size_t i = 0; i < ignored.size(); ++i) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(ignored[i], &ignore, &own[i]);
        }
        std::vector<char*> args{const_cast<char*>(path.c_str()), nullptr};
        std::vector<char*> variables;
        for (char** variable = environ; *variable; ++variable) {
            const std::string name(*variable, std::strcspn(*variable, "="));
            const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& v) {
                return v.compare(0, name.size() + 1, name + "=") == 0;
            });
            if (!replaced)
                variables.push_back(*variable);
        }
        for (const std::string& variable : environment)
            variables.push_back(const_cast<char*>(variable.c_str()));
        variables.push_back(nullptr);
        const std::string oldDir = wxGetCwd().utf8_string();
        if (chdir(workingDir.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << workingDir;
        if (posix_spawn(&pid, path.c_str(), nullptr, &attributes, args.data(), variables.data()) != 0)
            pid = -1;
        if (chdir(oldDir.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << oldDir;
        for (size_t i = 0; i < ignored.size(); ++i)
            sigaction(ignored[i], &own[i], nullptr);
        posix_spawnattr_destroy(&attributes);
    }
    ~Program()
    {
        if (running()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool running()
    {
        if (pid <= 0 || exited)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            exitStatus = status;
            return false;
        }
        return true;
    }
    // Waits up to timeoutMs for the program to end; its exit code, or -1000 if it runs on.
    int waitForExit(int timeoutMs)
    {
        wxStopWatch watch;
        while (running() && watch.Time() < timeoutMs)
            wxMilliSleep(20);
        if (!exited)
            return -1000;
        return WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : -WTERMSIG(exitStatus);
    }
    void signal(int number) { kill(pid, number); }
    pid_t pid = -1;

private:
    bool exited = false;
    int exitStatus = 0;
};

// The id of the first window whose name matches, waiting up to timeoutMs; empty if none.
std::string findWindow(const std::string& name, int timeoutMs)
{
    wxStopWatch watch;
    do {
        std::string ids = run({"xdotool", "search", "--onlyvisible", "--name", name});
        if (!ids.empty())
            return ids.substr(0, ids.find('\n'));
        wxMilliSleep(100);
    } while (watch.Time() < timeoutMs);
    return std::string();
}

// The close box of the program's window with this id (as xdotool gives it).
bool sendCloseBox(const std::string& window)
{
    return guitest::sendCloseBox(std::stoul(window));
}

// Counts the top-level windows that the display maps from its start until mapped() is
// asked (every window of a program, its dialogs and boxes included, is a top-level window
// under Xvfb, which runs no window manager). libX11 is looked up at run time.
class MapWatch
{
public:
    MapWatch()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        if (!x11)
            return;
        const auto openDisplay = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
        const auto rootWindow = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(x11, "XDefaultRootWindow"));
        const auto selectInput = reinterpret_cast<decltype(&XSelectInput)>(dlsym(x11, "XSelectInput"));
        sync = reinterpret_cast<decltype(&XSync)>(dlsym(x11, "XSync"));
        pending = reinterpret_cast<decltype(&XPending)>(dlsym(x11, "XPending"));
        nextEvent = reinterpret_cast<decltype(&XNextEvent)>(dlsym(x11, "XNextEvent"));
        closeDisplay = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11, "XCloseDisplay"));
        if (!openDisplay || !rootWindow || !selectInput || !sync || !pending || !nextEvent || !closeDisplay)
            return;
        display = openDisplay(nullptr);
        if (display) {
            selectInput(display, rootWindow(display), SubstructureNotifyMask);
            sync(display, False);
        }
    }
    ~MapWatch()
    {
        if (display)
            closeDisplay(display);
        if (x11)
            dlclose(x11);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    bool watching() const { return display != nullptr; }
    // The windows mapped so far (menus and other override-redirect windows aside).
    int mapped()
    {
        if (!display)
            return 0;
        sync(display, False);
        while (pending(display) > 0) {
            XEvent event;
            nextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect)
                ++count;
        }
        return count;
    }

private:
    void* x11 = nullptr;
    Display* display = nullptr;
    int count = 0;
    decltype(&XSync) sync = nullptr;
    decltype(&XPending) pending = nullptr;
    decltype(&XNextEvent) nextEvent = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
};

std::string screenshot(const std::string& name)
{
    wxString dir;
    if (!wxGetEnv("DROVIK_SHOT_DIR", &dir) || dir.empty())
        dir = wxGetCwd();
    wxFileName::Mkdir(dir, 0755, wxPATH_MKDIR_FULL);
    const std::string path = (dir + "/" + name + ".png").utf8_string();
    run({"import", "-window", "root", path});
    std::fprintf(stderr, "screenshot: %s\n", path.c_str());
    return path;
}

int requests(const testsupport::MemberService& service, const std::string& path)
{
    int n = 0;
    for (const auto& entry : service.log()) {
        if (entry.value("path", "") == path)
            ++n;
    }
    return n;
}

const std::string uploadScript = "/cgi-bin/Mossfield/FileUpload.cgi";

int listingRequests(const testsupport::MemberService& service)
{
    return requests(service, uploadScript);
}

// Waits up to 20 s for the service to log a request to path.
bool requestArrives(const testsupport::MemberService& service, const std::string& path)
{
    wxStopWatch watch;
    while (requests(service, path) == 0 && watch.Time() < 20000)
        wxMilliSleep(50);
    return requests(service, path) > 0;
}

// The main window of a started program, once the listing of its start-up log-in has
// arrived and has had a moment to show; empty when either does not come.
std::string loggedInFrame(const Program& program, const testsupport::MemberService& service)
{
    if (program.pid <= 0)
        return std::string();
    const std::string frame = findWindow("^Drovik$", 20000);
    if (frame.empty() || !requestArrives(service, uploadScript))
        return std::string();
    wxMilliSleep(500);
    return frame;
}

// The size of a window as xdotool sees it; 800 x 600 when it cannot be read.
wxSize windowSize(const std::string& window)
{
    const std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", window});
    const size_t w = geometry.find("WIDTH="), h = geometry.find("HEIGHT=");
    if (w == std::string::npos || h == std::string::npos)
        return wxSize(800, 600);
    return wxSize(std::stoi(geometry.substr(w + 6)), std::stoi(geometry.substr(h + 7)));
}

// A click at x, y in the window, and a moment for the program to answer it.
void clickAt(const std::string& window, int x, int y)
{
    run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    wxMilliSleep(400);
}

// Opens the remote tree for a picture: a click on its root ("/", at the top left of the
// tree in the right half of the window), then "*" (which opens one level) and Down, again
// and again, down the first rows; takes the screenshot.
void openRemoteTree(const std::string& frame, const std::string& shot)
{
    const int width = windowSize(frame).x;
    run({"xdotool", "mousemove", "--window", frame, std::to_string(width / 2 + 48), "68", "click", "1"});
    std::vector<std::string> keys{"xdotool", "key"};
    for (int row = 0; row < 8; ++row) {
        keys.push_back("KP_Multiply");
        keys.push_back("Down");
    }
    run(keys);
    wxMilliSleep(1000);
    screenshot(shot);
}

// The member X123456 stored with auto-login, as the change-user dialog would store it; on
// the service's host, or on the host given.
void rememberMember(const testsupport::TempHome& home, const testsupport::MemberService& service,
                    const std::string& host = std::string())
{
    run({DROVIK_PYTHON, DROVIK_SOURCE_DIR "/tests/member_service/demo_settings.py", home.configDir(),
         host.empty() ? service.host() : host, "--member", "X123456", "--password", "demo1234"});
}

wxString settingsText(const testsupport::TempHome& home)
{
    const wxString path = home.configDir() + "/Drovik/Drovik.conf";
    wxString text;
    if (wxFileExists(path))
        wxFFile(path).ReadAll(&text);
    return text;
}

// The files in a folder and in its folders.
wxArrayString filesIn(const std::string& folder)
{
    wxArrayString names;
    wxDir::GetAllFiles(folder, &names, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    return names;
}

// The folders in a folder, by name.
wxArrayString foldersIn(const std::string& folder)
{
    wxArrayString names;
    wxDir dir(folder);
    wxString name;
    for (bool more = dir.IsOpened() && dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS | wxDIR_HIDDEN); more;
         more = dir.GetNext(&name))
        names.Add(name);
    return names;
}

// A member whose 1 MiB limit splits a 3 MB file in the home folder, big.bin, into three
// pieces, and a service that reads the requests at 100 KB/s, so that an upload of it runs
// for about 30 s.
// The settings under configDir, and big.bin in homeDir (both named by their bytes).
void slowSplitUploadIn(const std::string& configDir, const std::string& homeDir,
                       testsupport::MemberService& service)
{
    service.addMember("X123456", "demo1234", "1048576",
                      {{{"path", "files"}, {"type", "dir_root"}, {"upload_prefix", "/home/X123456/"}}});
    service.configure({{"faults", {{{"path", uploadScript}, {"index", nullptr}, {"mode", "slow_read"},
                                    {"bytes_per_second", 100000}}}}});
    run({DROVIK_PYTHON, DROVIK_SOURCE_DIR "/tests/member_service/demo_settings.py", configDir, service.host(),
         "--member", "X123456", "--password", "demo1234"});
    std::ofstream big(homeDir + "/big.bin", std::ios::binary);
    const std::string block(1000, 'b');
    for (int i = 0; i < 3000; ++i)
        big.write(block.data(), block.size());
}

void slowSplitUpload(const testsupport::TempHome& home, testsupport::MemberService& service)
{
    slowSplitUploadIn(home.configDir(), home.home(), service);
}

// The member picks local files with keys (they reach the frame after a click in the
// local tree), "files" on the remote side, and presses Upload.
void pickAndUpload(const std::string& frame, const std::vector<std::string>& localKeys)
{
    const wxSize size = windowSize(frame);
    const auto keys = [](const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            run({"xdotool", "key", name});
            wxMilliSleep(300);
        }
    };
    clickAt(frame, 90, 96);
    keys(localKeys);
    clickAt(frame, size.x / 2 + 48, 68);
    keys({"Right", "Down"});
    clickAt(frame, size.x - 52, size.y - 48);
}

// Uploads big.bin from the home folder. True once the upload shows.
bool uploadBig(const std::string& frame)
{
    pickAndUpload(frame, {"Home", "Right", "b", "i", "g"});
    return !findWindow("^Uploading$", 10000).empty();
}

TEST(Program, RememberedMemberIsLoggedInAtStartAndSeesTheTree)
{
    testsupport::TempHome home;
    testsupport::MemberService service;
    service.addMember("X123456", "demo1234", "2097152",
                      {{{"path", "files"}, {"type", "dir_root"}, {"upload_prefix", "/home/X123456/"}},
                       {{"path", "files/documents"}, {"type", "dir"}, {"upload_prefix", "/home/X123456/"}},
                       {{"path", "albums"}, {"type", "album_root"}, {"upload_prefix", "/albums/X123456/"}},
                       {{"path", "albums/holiday"}, {"type", "album"}, {"upload_prefix", "/albums/X123456/"}}});
    rememberMember(home, service);

    Program program(programPath().utf8_string(), home.home());
    ASSERT_GT(program.pid, 0);
    const std::string frame = findWindow("^Drovik$", 20000);
    ASSERT_FALSE(frame.empty()) << "no main window";

    ASSERT_TRUE(requestArrives(service, uploadScript));
    ASSERT_EQ(listingRequests(service), 1) << "no directory listing at start-up";

    // The log-in carried the stored member's ID and password, decrypted.
    std::string username, password;
    for (const auto& entry : service.log()) {
        for (const auto& part : entry.value("parts", nlohmann::json::array())) {
            if (part.value("name", "") == "Username")
                username = part.value("value", "");
            if (part.value("name", "") == "Password")
                password = part.value("value", "");
        }
    }
    EXPECT_EQ(username, "X123456");
    EXPECT_EQ(password, "demo1234");

    wxMilliSleep(500);
    openRemoteTree(frame, "app_program_logged_in");
    EXPECT_TRUE(program.running());

    // "Exit" (Ctrl+Q) ends the program.
    run({"xdotool", "windowfocus", "--sync", frame});
    run({"xdotool", "key", "ctrl+q"});
    EXPECT_EQ(program.waitForExit(10000), 0);
}

// A listing entry of 200,000 empty components is skipped: the tree that the other
// entries make is filled, cleared and filled again by Refresh (F5), cleared by the close,
// and the program lives through it all and ends cleanly.
TEST(Program, ADeepListingEntryIsSkippedAndTheTreeClearsSafely)
{
    testsupport::TempHome home;
    testsupport::MemberService service;
    service.addMember("X123456", "demo1234", "2097152",
                      {{{"path", "files"}, {"type", "dir_root"}, {"upload_prefix", "/home/X123456/"}},
                       {{"path", std::string(200000, '/') + "x"}, {"type", "dir"}, {"upload_prefix", "/home/X123456/"}},
                       {{"path", "albums"}, {"type", "album_root"}, {"upload_prefix", "/albums/X123456/"}}});
    rememberMember(home, service);

    Program program(programPath().utf8_string(), home.home());
    const std::string frame = loggedInFrame(program, service);
    ASSERT_FALSE(frame.empty()) << "no main window or no listing at start-up";
    openRemoteTree(frame, "app_program_deep_entry_skipped");
    ASSERT_TRUE(program.running());

    // Refresh clears the tree and fills it again.
    for (int refresh = 1; refresh <= 2; ++refresh) {
        run({"xdotool", "key", "F5"});
        wxStopWatch watch;
        while (listingRequests(service) < 1 + refresh && watch.Time() < 10000)
            wxMilliSleep(50);
        EXPECT_EQ(listingRequests(service), 1 + refresh) << "no refresh";
        wxMilliSleep(500);
        ASSERT_TRUE(program.running()) << "the program died at refresh " << refresh;
    }

    // "Exit" (Ctrl+Q) ends the program.
    run({"xdotool", "windowfocus", "--sync", frame});
    run({"xdotool", "key", "ctrl+q"});
    EXPECT_EQ(program.waitForExit(10000), 0);
}

// The close box while the start-up's log-in runs and then fails: no box opens, and the
// program ends once the log-in has returned, with no other input.
TEST(Program, CloseDuringAFailingStartUpLogInEndsTheProgram)
{
    const std::string loginPath = "/cgi-bin/login.cgi";
    struct Case
    {
        const char* name;
        nlohmann::json config;
    } cases[] = {
        // The service reads the login and closes the connection 3 s later, unanswered.
        {"stalled", {{"faults", {{{"path", loginPath}, {"index", nullptr}, {"mode", "stall"}, {"seconds", 3}}}}}},
        // A wrong password, its refusal sent at 100 bytes a second (about 4 s).
        {"refused", {{"members", {{"X123456", {{"login_code", 3}}}}},
                     {"faults", {{{"path", loginPath}, {"index", nullptr}, {"mode", "trickle"},
                                  {"bytes_per_second", 100}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        testsupport::MemberService service;
        service.addMember("X123456", "demo1234");
        service.configure(c.config);
        rememberMember(home, service);

        Program program(programPath().utf8_string(), home.home());
        ASSERT_GT(program.pid, 0);
        const std::string frame = findWindow("^Drovik$", 20000);
        ASSERT_FALSE(frame.empty()) << "no main window";
        ASSERT_TRUE(requestArrives(service, loginPath)) << "no log-in at start-up";

        // "Logging in ..." shows; the member closes the window.
        ASSERT_TRUE(sendCloseBox(frame));
        const int exitCode = program.waitForExit(15000);
        if (exitCode == -1000)
            screenshot(std::string("app_program_close_during_login_") + c.name);
        EXPECT_EQ(exitCode, 0) << "the program runs on after its log-in failed";
    }
}

// SIGTERM, SIGHUP and SIGINT during a split upload end the program the way its close
// does: the upload is cancelled, its pieces are deleted, the settings are written. A
// signal that was ignored when the program started (under nohup, or started in the
// background) stays ignored: the upload runs on, and SIGTERM ends it afterwards.
TEST(Program, SignalsEndARunningUploadAndTheProgramCleanly)
{
    struct Case
    {
        int number;
        bool ignoredAtStart;
    } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGHUP, true}, {SIGINT, true}};
    for (const Case& c : cases) {
        const int number = c.number;
        SCOPED_TRACE(std::string(strsignal(number)) + (c.ignoredAtStart ? ", ignored at start" : ""));
        testsupport::TempHome home;
        testsupport::MemberService service;
        slowSplitUpload(home, service);
        const wxString before = settingsText(home);
        ASSERT_FALSE(before.Contains("RemoteCfg"));

        Program program(programPath().utf8_string(), home.home(),
                        c.ignoredAtStart ? std::vector<int>{number} : std::vector<int>{});
        ASSERT_GT(program.pid, 0);
        const std::string frame = findWindow("^Drovik$", 20000);
        ASSERT_FALSE(frame.empty()) << "no main window";
        ASSERT_TRUE(requestArrives(service, uploadScript)) << "no log-in at start-up";
        wxMilliSleep(300);

        const bool uploading = uploadBig(frame);
        if (!uploading)
            screenshot("app_program_signal_no_upload");
        ASSERT_TRUE(uploading) << "the upload did not start";
        ASSERT_GE(filesIn(home.tmpDir()).size(), 2u) << "the file was not split";

        program.signal(number);
        if (c.ignoredAtStart) {
            // The upload goes on, its dialog open.
            EXPECT_EQ(program.waitForExit(2000), -1000) << "an ignored signal ended the program";
            EXPECT_FALSE(findWindow("^Uploading$", 0).empty()) << "the upload stopped";
            program.signal(SIGTERM);
        }
        EXPECT_EQ(program.waitForExit(10000), 0);
        const wxArrayString left = filesIn(home.tmpDir());
        EXPECT_TRUE(left.empty()) << "pieces left behind: " << wxJoin(left, ' ');
        EXPECT_TRUE(foldersIn(home.tmpDir()).empty()) << "the run's piece folder is left behind";
        const wxString after = settingsText(home);
        EXPECT_TRUE(after.Contains("RemoteCfg")) << "the settings were not written:\n" << after;
        EXPECT_TRUE(after.Contains("Id=X123456"));
    }
}

// The pieces of a run killed with SIGKILL in the middle of an upload are removed by the
// next start; a start while another run uploads leaves that run's pieces alone, and no
// start touches the member's own folders whose names begin as the program's do. TMPDIR
// is relative here: it names a folder below the one the program is started in, also for
// the pieces that the program makes once it works from its resource folder.
TEST(Program, AStartRemovesThePiecesOfEndedRunsOnly)
{
    testsupport::TempHome home;
    testsupport::MemberService service;
    slowSplitUpload(home, service);
    const auto startProgram = [&] {
        setenv("TMPDIR", "tmp", 1);
        auto program = std::make_unique<Program>(programPath().utf8_string(), home.home());
        setenv("TMPDIR", home.tmpDir().c_str(), 1);
        return program;
    };

    // The windows of one program among several.
    const auto frameOf = [](const Program& program) {
        wxStopWatch watch;
        do {
            const std::string ids = run({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                         std::to_string(program.pid), "--name", "^Drovik$"});
            if (!ids.empty())
                return ids.substr(0, ids.find('\n'));
            wxMilliSleep(100);
        } while (watch.Time() < 20000);
        return std::string();
    };
    const auto startUpload = [&](Program& program) {
        const int listings = listingRequests(service);
        const std::string frame = frameOf(program);
        if (frame.empty())
            return false;
        wxStopWatch watch;
        while (listingRequests(service) == listings && watch.Time() < 20000)
            wxMilliSleep(50);
        wxMilliSleep(300);
        return uploadBig(frame);
    };

    // The first run is killed while its pieces are on disk.
    {
        const auto killed = startProgram();
        ASSERT_TRUE(startUpload(*killed)) << "the first upload did not start";
        ASSERT_GE(filesIn(home.tmpDir()).size(), 2u) << "the file was not split";
        killed->signal(SIGKILL);
        EXPECT_EQ(killed->waitForExit(10000), -SIGKILL);
    }
    const wxArrayString leftByKilled = foldersIn(home.tmpDir());
    ASSERT_EQ(leftByKilled.size(), 1u);
    ASSERT_GE(filesIn(home.tmpDir()).size(), 2u);

    // The member's own private folders (mkdir under umask 077, mktemp -d) with their files.
    const mode_t oldMask = umask(077);
    std::string made = home.tmpDir() + "/drovik-XXXXXX";
    ASSERT_NE(mkdtemp(&made[0]), nullptr);
    const std::vector<std::pair<std::string, std::string>> ownFiles = {
        {home.tmpDir() + "/drovik-notes/todo.txt", "buy milk\n"},
        {made + "/report.odt", std::string(5000, 'r')},
        {home.tmpDir() + "/drovik-1.0/main.cpp", "int main() {}\n"},
    };
    for (const auto& f : ownFiles) {
        mkdir(wxFileName(f.first).GetPath().utf8_string().c_str(), 0777);
        wxFFile(f.first, "wb").Write(f.second.data(), f.second.size());
    }
    umask(oldMask);
    const wxArrayString ownFolders = foldersIn(home.tmpDir());
    ASSERT_EQ(ownFolders.size(), 4u);
    // The files in the temporary folder that are not the member's.
    const auto programFiles = [&] {
        wxArrayString files = filesIn(home.tmpDir());
        for (const auto& f : ownFiles)
            files.Remove(wxString::FromUTF8(f.first));
        return files;
    };
    // Every byte of the member's files, and the member's folders only.
    const auto ownFilesKept = [&] {
        for (const auto& f : ownFiles) {
            std::ifstream in(f.first, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes, f.second) << f.first;
        }
        const wxArrayString folders = foldersIn(home.tmpDir());
        return folders.size() == 3 && folders.Index(leftByKilled[0]) == wxNOT_FOUND;
    };

    // The next start removes the killed run's pieces, and uploads itself.
    const auto uploading = startProgram();
    ASSERT_FALSE(frameOf(*uploading).empty()) << "no main window";
    EXPECT_TRUE(ownFilesKept()) << "the killed run's pieces are still there";
    EXPECT_TRUE(programFiles().empty());
    ASSERT_TRUE(startUpload(*uploading)) << "the second upload did not start";
    const wxArrayString live = programFiles();
    ASSERT_GE(live.size(), 2u) << "the file was not split";

    // A third start while the second run uploads touches nothing of it.
    {
        const auto third = startProgram();
        ASSERT_FALSE(frameOf(*third).empty()) << "no main window";
        for (const wxString& piece : live)
            EXPECT_TRUE(wxFileExists(piece)) << piece;
        third->signal(SIGTERM);
        EXPECT_EQ(third->waitForExit(10000), 0);
    }
    EXPECT_TRUE(uploading->running());
    uploading->signal(SIGTERM);
    EXPECT_EQ(uploading->waitForExit(10000), 0);
    EXPECT_TRUE(programFiles().empty());
    EXPECT_TRUE(ownFilesKept());
}

// A signal while a modal dialog is open closes the dialog as its close box does, and
// then the program; the road that opened the dialog opens nothing more. A program whose
// folder has gone opens no box about it, and a signal still ends it.
TEST(Program, ASignalClosesAnOpenDialogAndThenTheProgram)
{
    struct Case
    {
        const char* name;
        bool member;        // a member is stored (else the change-user dialog opens at start)
        bool openAbout;     // Help > About Drovik, once logged in
        bool refused;       // the service refuses the stored password: an error box opens
        bool folderGone;    // the program runs from a folder of its own, removed once it runs
        const char* dialog;   // the dialog open when the signal comes, if any
        const char* written;  // what the settings hold once written at exit
    } cases[] = {
        {"change-user dialog at start", false, false, false, false, "^Change User$",
         "UploadHost=members.harnwell.example"},
        {"about box", true, true, false, false, "^About Drovik$", "RemoteCfg"},
        {"error box of a refused log-in", true, false, true, false, "^Login Failure", "RemoteCfg"},
        {"the program's folder removed", true, false, false, true, nullptr, "RemoteCfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        testsupport::MemberService service;
        service.addMember("X123456", c.refused ? "other5678" : "demo1234");
        if (c.member)
            rememberMember(home, service);

        // Its own folder: a copy of the program beside links to the resources.
        testsupport::TempDir own;
        const std::string ownFolder = own.path() + "/drovik-copy";
        std::string executable = programPath().utf8_string();
        if (c.folderGone) {
            ASSERT_EQ(mkdir(ownFolder.c_str(), 0700), 0);
            executable = ownFolder + "/drovik";
            ASSERT_TRUE(wxCopyFile(programPath(), executable));
            ASSERT_EQ(chmod(executable.c_str(), 0755), 0);
            for (const char* name : {"xrc", "icons"})
                ASSERT_EQ(symlink((std::string(DROVIK_SOURCE_DIR "/") + name).c_str(),
                                  (ownFolder + "/" + name).c_str()), 0);
        }

        Program program(executable, home.home());
        ASSERT_GT(program.pid, 0);
        const std::string frame = findWindow("^Drovik$", 20000);
        ASSERT_FALSE(frame.empty()) << "no main window";
        if (c.openAbout || c.folderGone) {
            ASSERT_TRUE(requestArrives(service, uploadScript)) << "no log-in at start-up";
            wxMilliSleep(300);
        }
        if (c.openAbout) {
            clickAt(frame, 165, 12);  // the menu's title
            clickAt(frame, 215, 62);  // its item
        }
        if (c.dialog) {
            ASSERT_FALSE(findWindow(c.dialog, 10000).empty()) << "the dialog did not open";
        }

        MapWatch watch;
        ASSERT_TRUE(watch.watching());
        if (c.folderGone) {
            for (const char* name : {"xrc", "icons", "drovik"})
                ASSERT_EQ(unlink((ownFolder + "/" + name).c_str()), 0);
            ASSERT_EQ(rmdir(ownFolder.c_str()), 0);
            // The member moves the mouse over the window: idle time comes, again and again.
            for (int i = 0; i < 5; ++i) {
                run({"xdotool", "mousemove", "--window", frame, std::to_string(300 + 10 * i), "300"});
                wxMilliSleep(300);
            }
            EXPECT_EQ(watch.mapped(), 0) << "a window opened once the folder was gone";
        }

        program.signal(SIGTERM);
        const int exitCode = program.waitForExit(10000);
        if (exitCode == -1000)
            screenshot(std::string("app_program_signal_with_dialog_") + (c.folderGone ? "folder" : "box"));
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(watch.mapped(), 0) << "a window opened after the signal";
        EXPECT_TRUE(settingsText(home).Contains(c.written)) << settingsText(home);
    }
}

// The requests of the program and what may go wrong with each: the service stalls its
// reply, or sends the reply body at 11 bytes a second (fast enough for the low-speed rule),
// or the host never accepts the connection (its accept queue is full), or the lookup of the
// host's name never answers. A close box or a SIGTERM 2 s into the request ends the program
// at once, with nothing sent after it. The album notice is the one that an upload cancelled
// by the member still sends for the files of its earlier batches.
namespace faulty {

const std::string configPath = "/DrovikInfo.xml";
const std::string loginPath = "/cgi-bin/login.cgi";

enum class Fault { Stall, Trickle, NeverAccepts, SilentLookup };
enum class Request { Configuration, Login, Listing, AlbumNotice };

const char* name(Fault fault)
{
    switch (fault) {
    case Fault::Stall: return "stall";
    case Fault::Trickle: return "trickle";
    case Fault::NeverAccepts: return "never accepts";
    default: return "lookup never answers";
    }
}

const char* name(Request request)
{
    switch (request) {
    case Request::Configuration: return "configuration";
    case Request::Login: return "login";
    case Request::Listing: return "listing";
    default: return "album notice";
    }
}

// The path and the number (per path) of the request, and of the request before it.
struct Place
{
    std::string path;
    int index;
    std::string previousPath;
    int previousIndex;
};

Place placeOf(Request request)
{
    switch (request) {
    case Request::Configuration: return {configPath, 1, "", 0};
    case Request::Login: return {loginPath, 1, configPath, 1};
    case Request::Listing: return {uploadScript, 1, loginPath, 1};
    default: return {uploadScript, 4, uploadScript, 3};  // listing, two batches, the notice
    }
}

// The service's faults for one row; a host that never accepts the configuration request
// refuses from the start (see service.refuse).
nlohmann::json faultsFor(Fault fault, Request request)
{
    const Place place = placeOf(request);
    nlohmann::json f;
    // The member cancels the upload while its second batch waits for an answer.
    const nlohmann::json batch = {{"path", uploadScript}, {"index", 3}, {"mode", "stall"}, {"seconds", 120}};
    switch (fault) {
    case Fault::Stall:
        f = {{"path", place.path}, {"index", place.index}, {"mode", "stall"}, {"seconds", 120}};
        break;
    case Fault::Trickle:
        f = {{"path", place.path}, {"index", place.index}, {"mode", "trickle"}, {"bytes_per_second", 11},
             {"headers_first", true}, {"head", "<r>"}, {"body", "x"}, {"repeat", 100000}, {"tail", "</r>"},
             {"seconds", 120}};
        break;
    case Fault::NeverAccepts:
        // The request before is answered, and then no connection is accepted any more;
        // before the first request and the album notice the test starts the refusal.
        if (place.previousPath.empty() || request == Request::AlbumNotice)
            return request == Request::AlbumNotice ? nlohmann::json::array({batch}) : nlohmann::json::array();
        f = {{"path", place.previousPath}, {"index", place.previousIndex}, {"mode", "refuse"}, {"seconds", 120}};
        break;
    case Fault::SilentLookup:
        // Only the first request looks the name up: the later ones reuse its address.
        return nlohmann::json::array();
    }
    if (request == Request::AlbumNotice)
        return nlohmann::json::array({batch, f});
    return nlohmann::json::array({f});
}

int requestsTo(const nlohmann::json& log, const std::string& path)
{
    int n = 0;
    for (const auto& entry : log)
        n += entry.value("path", "") == path;
    return n;
}

// Waits up to 20 s until the service has logged count requests to path.
bool waitForRequests(const testsupport::MemberService& service, const std::string& path, int count)
{
    wxStopWatch watch;
    while (requestsTo(service.log(), path) < count && watch.Time() < 20000)
        wxMilliSleep(50);
    return requestsTo(service.log(), path) >= count;
}

// Starts an upload of note1.bin and note2.bin in the home folder into "files", as a
// member does it; each file fills a request of its own.
void startUpload(const std::string& frame)
{
    pickAndUpload(frame, {"Home", "Right", "n", "o", "t", "shift+Down"});
}

struct RowSetup
{
    testsupport::TempHome home;
    testsupport::MemberService service;
    // The program's own environment entries: the silent-lookup shim, and the file in which
    // it notes each lookup of the silent host.
    std::vector<std::string> environment;
    std::string lookups;

    RowSetup(Fault fault, Request request)
    {
        service.addMember("X123456", "demo1234", "1048576",
                          {{{"path", "files"}, {"type", "dir_root"}, {"upload_prefix", "/home/X123456/"}}});
        service.configure({{"faults", faultsFor(fault, request)}});
        if (fault == Fault::SilentLookup) {
            rememberMember(home, service, std::string(testsupport::silentHost) + ":" + std::to_string(service.port()));
            lookups = home.home() + "/lookups";
            environment = {"LD_PRELOAD=" + testsupport::silentLookupPreload(),
                           std::string(testsupport::silentLookupTrace) + "=" + lookups};
        } else {
            rememberMember(home, service);
        }
        for (const char* file : {"/note1.bin", "/note2.bin"})
            wxFFile(home.home() + file, "wb").Write(std::string(700000, 'n').data(), 700000);
        if (fault == Fault::NeverAccepts && request == Request::Configuration)
            service.refuse(120);
    }
};

// Brings the program to the request of the row and waits 2 s into it. False when the
// request never began.
bool reachRequest(RowSetup& setup, Fault fault, Request request, const std::string& frame)
{
    const Place place = placeOf(request);
    if (request == Request::AlbumNotice) {
        if (!waitForRequests(setup.service, uploadScript, 1))
            return false;
        wxMilliSleep(500);
        startUpload(frame);
        if (!waitForRequests(setup.service, uploadScript, 3))
            return false;
        const std::string progress = findWindow("^Uploading$", 10000);
        if (progress.empty())
            return false;
        if (fault == Fault::NeverAccepts)
            setup.service.refuse(120);
        // The progress dialog's Abort button, at its bottom right; the dialog hides.
        const wxSize size = windowSize(progress);
        for (int attempt = 0; attempt < 5 && !findWindow("^Uploading$", 0).empty(); ++attempt) {
            clickAt(progress, size.x - 50, size.y - 28);
            wxMilliSleep(600);
        }
        if (!findWindow("^Uploading$", 0).empty())
            return false;
        // The upload-error dialog names the file that the abort kept back; its OK button,
        // at its bottom right, closes it, and the road goes on to the album notice.
        const std::string errors = findWindow("^Upload Errors$", 10000);
        if (errors.empty())
            return false;
        const wxSize errorsSize = windowSize(errors);
        for (int attempt = 0; attempt < 5 && !findWindow("^Upload Errors$", 0).empty(); ++attempt) {
            clickAt(errors, errorsSize.x - 55, errorsSize.y - 30);
            wxMilliSleep(600);
        }
    }
    // A request whose name lookup never answers begins with that lookup, and is never logged.
    if (fault == Fault::SilentLookup) {
        wxStopWatch watch;
        while (!wxFileExists(setup.lookups) && watch.Time() < 20000)
            wxMilliSleep(50);
        if (!wxFileExists(setup.lookups))
            return false;
    }
    // A request to a host that never accepts is never logged: the one before it is.
    const bool logged = fault != Fault::NeverAccepts && fault != Fault::SilentLookup;
    if (logged && !waitForRequests(setup.service, place.path, place.index))
        return false;
    if (!logged && !place.previousPath.empty() &&
        !waitForRequests(setup.service, place.previousPath, place.previousIndex))
        return false;
    wxMilliSleep(2000);
    return true;
}

} // namespace faulty

TEST(Program, ACloseOrASignalDuringAnyRequestEndsTheProgramAtOnce)
{
    using namespace faulty;
    ASSERT_TRUE(testsupport::silentLookupUsable()) << "the silent-lookup shim cannot be put in";
    struct Row
    {
        Fault fault;
        Request request;
        bool bySignal;
    };
    std::vector<Row> rows;
    for (Fault fault : {Fault::Stall, Fault::Trickle, Fault::NeverAccepts}) {
        for (Request request : {Request::Configuration, Request::Login, Request::Listing, Request::AlbumNotice}) {
            // Each request and each fault meets both ways of ending.
            const int n = int(rows.size());
            rows.push_back({fault, request, (n / 4 + n % 4) % 2 == 1});
        }
    }
    // The first request is the one that looks the host's name up.
    for (const bool bySignal : {false, true})
        rows.push_back({Fault::SilentLookup, Request::Configuration, bySignal});

    int row = 0;
    for (const Row& r : rows) {
        ++row;
        const std::string title = std::string(name(r.request)) + ", " + name(r.fault) + ", " +
                                  (r.bySignal ? "SIGTERM" : "close box");
        SCOPED_TRACE(title);
        RowSetup setup(r.fault, r.request);
        Program program(programPath().utf8_string(), setup.home.home(), {}, setup.environment);
        ASSERT_GT(program.pid, 0);
        const std::string frame = findWindow("^Drovik$", 20000);
        ASSERT_FALSE(frame.empty()) << "no main window";
        const bool reached = reachRequest(setup, r.fault, r.request, frame);
        if (!reached)
            screenshot("app_program_request_not_reached_" + std::to_string(row));
        ASSERT_TRUE(reached) << "the request did not begin";
        ASSERT_TRUE(program.running());
        const nlohmann::json log = setup.service.log();
        const size_t logged = log.size();
        if (r.request == Request::AlbumNotice && r.fault != Fault::NeverAccepts) {
            std::string mode;
            for (const auto& part : log.back().value("parts", nlohmann::json::array()))
                if (part.value("name", "") == "mode")
                    mode = part.value("value", "");
            EXPECT_EQ(mode, "Pellory") << "the last request is not the album notice";
        }

        wxStopWatch watch;
        if (r.bySignal)
            program.signal(SIGTERM);
        else
            ASSERT_TRUE(sendCloseBox(frame));
        const int exitCode = program.waitForExit(5000);
        const long took = watch.Time();
        std::printf("close-to-exit %-48s %5ld ms\n", title.c_str(), took);
        if (exitCode == -1000)
            screenshot("app_program_request_" + std::to_string(row));
        EXPECT_EQ(exitCode, 0) << "the program did not end within 5 s";
        EXPECT_EQ(setup.service.log().size(), logged) << "a request went out after the close";
    }
}

// Another run holds the settings lock, as a run stopped during its write does. A program
// with nothing to write ends on its close box or SIGTERM at once all the same: it does
// not wait for the lock, and the settings file stays as it was.
TEST(Program, AnExitWithNothingToWriteEndsWhileAnotherRunHoldsTheSettingsLock)
{
    testsupport::TempHome home;
    testsupport::MemberService service;
    service.addMember("X123456", "demo1234", "2097152",
                      {{{"path", "files"}, {"type", "dir_root"}, {"upload_prefix", "/home/X123456/"}}});
    rememberMember(home, service);
    {
        // A first run records the defaults that a start reads; later runs read them back.
        Program first(programPath().utf8_string(), home.home());
        ASSERT_FALSE(loggedInFrame(first, service).empty()) << "no main window or no listing at start-up";
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(10000), 0);
    }
    const std::string folder = home.configDir() + "/Drovik";
    const wxString before = settingsText(home);

    const testsupport::HeldLock lock(folder);
    ASSERT_TRUE(lock.held()) << "the lock could not be taken";

    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "close box");
        Program program(programPath().utf8_string(), home.home());
        const std::string frame = loggedInFrame(program, service);
        ASSERT_FALSE(frame.empty()) << "no main window or no listing at start-up";
        wxStopWatch watch;
        if (bySignal)
            program.signal(SIGTERM);
        else
            ASSERT_TRUE(sendCloseBox(frame));
        // The lock's own wait is about 10 s.
        const int exitCode = program.waitForExit(5000);
        std::printf("close-to-exit with the settings locked, %s: %ld ms\n", bySignal ? "SIGTERM" : "close box",
                    watch.Time());
        EXPECT_EQ(exitCode, 0) << "the program did not end within 5 s";
        EXPECT_EQ(settingsText(home), before);
    }
}

// The member resizes the window while the listing's reply does not come: the window
// lays itself out again and is drawn at its new size.
TEST(Program, AWindowResizedDuringAStalledListingIsDrawn)
{
    using namespace faulty;
    RowSetup setup(Fault::Stall, Request::Listing);
    Program program(programPath().utf8_string(), setup.home.home());
    ASSERT_GT(program.pid, 0);
    const std::string frame = findWindow("^Drovik$", 20000);
    ASSERT_FALSE(frame.empty()) << "no main window";
    ASSERT_TRUE(reachRequest(setup, Fault::Stall, Request::Listing, frame));

    const wxSize before = windowSize(frame);
    const wxSize after(before.x + 240, before.y + 160);
    run({"xdotool", "windowsize", frame, std::to_string(after.x), std::to_string(after.y)});
    wxMilliSleep(1500);
    EXPECT_EQ(windowSize(frame), after);
    const std::string shot = screenshot("app_program_resized_during_stalled_listing");

    // The status bar runs along the new bottom edge: the corner that the resize uncovered
    // is light grey, not the black of the bare screen.
    const std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", frame});
    const size_t x = geometry.find("X="), y = geometry.find("\nY=");
    ASSERT_NE(x, std::string::npos);
    ASSERT_NE(y, std::string::npos);
    const int left = std::stoi(geometry.substr(x + 2)), top = std::stoi(geometry.substr(y + 3));
    const std::string corner = "40x16+" + std::to_string(left + after.x - 60) + "+" + std::to_string(top + after.y - 20);
    const std::string mean = run({"convert", shot, "-crop", corner, "+repage", "-format", "%[fx:mean]", "info:"});
    EXPECT_GT(std::atof(mean.c_str()), 0.5) << "the uncovered corner is not drawn (mean " << mean << ")";

    EXPECT_TRUE(program.running());
    EXPECT_EQ(requestsTo(setup.service.log(), uploadScript), 1);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(5000), 0);
}

TEST(Program, StartedThroughALinkFindsItsResourcesWhereItReallyIs)
{
    testsupport::TempHome home;
    testsupport::TempDir folder;
    // Neither the link's folder nor any above it holds the resource file, and its name is
    // not on PATH: only the program's real place leads to it.
    const std::string link = folder.file("drovik");
    ASSERT_EQ(symlink(programPath().utf8_string().c_str(), link.c_str()), 0);

    Program program(link, folder.path());
    EXPECT_FALSE(findWindow("^Drovik$", 20000).empty()) << "no main window";
    EXPECT_TRUE(findWindow("^Application Launch Failure$", 0).empty());
}

TEST(Program, WithoutItsResourcesTheProgramSaysSoAndEnds)
{
    testsupport::TempHome home;
    testsupport::TempDir folder;
    // A copy of the program in a folder with no resource file above it.
    const wxString copy = wxString(folder.path()) + "/drovik";
    ASSERT_TRUE(wxCopyFile(programPath(), copy));
    ASSERT_EQ(chmod(copy.utf8_str(), 0755), 0);

    Program program(copy.utf8_string(), folder.path());
    const std::string box = findWindow("^Application Launch Failure$", 20000);
    ASSERT_FALSE(box.empty()) << "no launch-failure box";
    EXPECT_TRUE(findWindow("^Drovik$", 0).empty());
    screenshot("app_program_launch_failure");

    run({"xdotool", "windowfocus", "--sync", box});
    run({"xdotool", "key", "Return"});
    EXPECT_NE(program.waitForExit(10000), -1000) << "the program runs on";
}

// The resident memory of a process in KiB, from /proc; -1 when it cannot be read.
long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Counts the times a folder itself is opened, as a listing of it opens it, by any process.
class FolderOpens
{
public:
    explicit FolderOpens(const std::string& folder) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0 && inotify_add_watch(fd, folder.c_str(), IN_OPEN) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~FolderOpens()
    {
        if (fd >= 0)
            close(fd);
    }
    FolderOpens(const FolderOpens&) = delete;
    FolderOpens& operator=(const FolderOpens&) = delete;

    bool watching() const { return fd >= 0; }
    // Waits up to timeoutMs until the folder has been opened count times in all.
    bool reach(int count, int timeoutMs)
    {
        wxStopWatch watch;
        do {
            alignas(inotify_event) char buffer[4096];
            ssize_t n;
            while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) {
                for (char* at = buffer; at < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    // Files inside the folder come with their names; the folder without.
                    if ((event->mask & IN_OPEN) && event->len == 0)
                        ++opens;
                    at += sizeof(inotify_event) + event->len;
                }
            }
            if (opens >= count)
                return true;
            wxMilliSleep(50);
        } while (watch.Time() < timeoutMs);
        return false;
    }
    int opens = 0;

private:
    int fd;
};

// "*" and keypad "*" on a folder that holds a link to "/" and a link to itself open that
// one folder, one level. The window answers at once (Help > About opens within a second),
// its memory stays where it was, and SIGTERM ends the program.
TEST(Program, StarOnAFolderWithALinkToTheRootOpensOneLevelAndTheWindowAnswers)
{
    testsupport::TempHome home;
    testsupport::MemberService service;
    service.addMember("X123456", "demo1234", "2097152",
                      {{{"path", "files"}, {"type", "dir_root"}, {"upload_prefix", "/home/X123456/"}}});
    rememberMember(home, service);
    ASSERT_EQ(symlink("/", (home.home() + "/top").c_str()), 0);
    ASSERT_EQ(symlink(home.home().c_str(), (home.home() + "/again").c_str()), 0);

    Program program(programPath().utf8_string(), home.home());
    const std::string frame = loggedInFrame(program, service);
    ASSERT_FALSE(frame.empty()) << "no main window or no listing at start-up";
    FolderOpens listings(home.home());
    ASSERT_TRUE(listings.watching());
    const long before = residentKb(program.pid);
    ASSERT_GT(before, 0);

    // Help > About: true when its box opens within a second; the box is closed again.
    const auto answers = [&] {
        clickAt(frame, 165, 12);  // the menu's title
        clickAt(frame, 215, 62);  // its item
        const std::string about = findWindow("^About Drovik$", 1000);
        if (about.empty())
            return false;
        sendCloseBox(about);
        wxStopWatch watch;
        while (!findWindow("^About Drovik$", 0).empty() && watch.Time() < 5000)
            wxMilliSleep(50);
        return true;
    };
    const auto keys = [](const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            run({"xdotool", "key", name});
            wxMilliSleep(300);
        }
    };

    // The home folder, the local tree's first section, selected; "*" reads it.
    clickAt(frame, 90, 96);
    keys({"Home"});
    listings.reach(0, 0);
    const int opensBefore = listings.opens;
    wxStopWatch sinceStar;
    run({"xdotool", "key", "asterisk"});
    EXPECT_TRUE(listings.reach(opensBefore + 1, 5000)) << "\"*\" did not open the folder";
    EXPECT_TRUE(answers()) << "the window does not answer after \"*\"";
    wxMilliSleep(std::max(0L, 5000 - sinceStar.Time()));
    screenshot("app_program_star_on_a_link_to_the_root");

    // Its link to itself, selected by its name, and keypad "*": the folder is read again
    // through the link, and only once.
    clickAt(frame, 90, 96);
    keys({"Home", "a", "g"});
    run({"xdotool", "key", "KP_Multiply"});
    EXPECT_TRUE(listings.reach(opensBefore + 2, 5000)) << "keypad \"*\" did not open the link";
    EXPECT_TRUE(answers()) << "the window does not answer after keypad \"*\"";

    // Left alone, the memory stays where it is; what the keys and the boxes took is far
    // from what reading the whole disk takes (the sanitizer build keeps freed memory
    // aside for a while, so that bound is wide).
    const long settled = residentKb(program.pid);
    wxMilliSleep(5000);
    const long after = residentKb(program.pid);
    std::printf("resident memory before \"*\" %ld KiB, after both %ld KiB, 5 s later %ld KiB\n", before,
                settled, after);
    EXPECT_LT(after - settled, 32L * 1024) << "the memory keeps growing";
    EXPECT_LT(after - before, 256L * 1024) << "the memory grew";
    EXPECT_EQ(listings.opens, opensBefore + 2) << "the folder was read more often than opened";

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(10000), 0);
}

// The regular files in a folder and in its folders, by their paths (bytes as they are).
std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* list = opendir(folder.c_str());
    if (!list)
        return files;
    while (const dirent* entry = readdir(list)) {
        const std::string name = entry->d_name;
        struct stat info;
        const std::string path = folder + "/" + name;
        if (name == "." || name == ".." || lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const std::vector<std::string> below = filesBelow(path);
            files.insert(files.end(), below.begin(), below.end());
        } else {
            files.push_back(path);
        }
    }
    closedir(list);
    return files;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The folders that the environment names with letters outside ASCII, under the member's
// character locale: the settings of a remembered member with auto-login there are read
// (the member is logged in at start) and written at exit, and the pieces of a split file
// go to the temporary folder named. The settings of no other folder stand in for them.
TEST(Program, FoldersNamedWithLettersOutsideAsciiAreTheOnesUsed)
{
    const std::string utf8 = "\xc3\xbc", latin1 = "\xfc";  // an u with two dots
    struct Case
    {
        const char* name;
        const char* locale;
        std::string letter;
        bool throughHome;  // the settings under HOME/.config, XDG_CONFIG_HOME unset
    } cases[] = {
        {"settings folder, C.UTF-8", "C.UTF-8", utf8, false},
        {"settings folder, de_DE.UTF-8", "de_DE.UTF-8", utf8, false},
        {"home, de_DE.UTF-8", "de_DE.UTF-8", utf8, true},
        {"home, C.UTF-8", "C.UTF-8", utf8, true},
        {"settings folder, de_DE.ISO-8859-1", "de_DE.ISO-8859-1", latin1, false},
        // Bytes that are not UTF-8 under a UTF-8 locale: the names are the file system's.
        {"Latin-1 bytes, C.UTF-8", "C.UTF-8", latin1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        testsupport::MemberService service;
        const std::string memberHome = c.throughHome ? home.home() + "/Heim-" + c.letter : home.home();
        const std::string settingsBase = c.throughHome ? memberHome + "/.config" : home.home() + "/Einstellungen-" + c.letter;
        const std::string temporary = home.home() + "/Temp-" + c.letter;
        ASSERT_EQ(mkdir(memberHome.c_str(), 0700) == 0, c.throughHome);
        ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
        slowSplitUploadIn(settingsBase, memberHome, service);
        const std::string settingsFile = settingsBase + "/Drovik/Drovik.conf";
        ASSERT_FALSE(fileBytes(settingsFile).empty());
        ASSERT_EQ(fileBytes(settingsFile).find("RemoteCfg"), std::string::npos);

        std::vector<std::string> environment = {std::string("LC_ALL=") + c.locale, "TMPDIR=" + temporary,
                                                "HOME=" + memberHome};
        if (c.throughHome)
            unsetenv("XDG_CONFIG_HOME");
        else
            environment.push_back("XDG_CONFIG_HOME=" + settingsBase);
        Program program(programPath().utf8_string(), home.home(), {}, environment);
        setenv("XDG_CONFIG_HOME", home.configDir().c_str(), 1);
        const std::string frame = loggedInFrame(program, service);
        if (frame.empty())
            screenshot("app_program_non_ascii_folders_no_login");
        ASSERT_FALSE(frame.empty()) << "the remembered member was not logged in at start";

        const bool uploading = uploadBig(frame);
        if (!uploading)
            screenshot("app_program_non_ascii_folders_no_upload");
        ASSERT_TRUE(uploading) << "the upload did not start";
        EXPECT_GE(filesBelow(temporary).size(), 2u) << "no pieces in the member's temporary folder";
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(10000), 0);
        EXPECT_TRUE(filesBelow(temporary).empty()) << "pieces left behind";

        const std::string written = fileBytes(settingsFile);
        EXPECT_NE(written.find("RemoteCfg"), std::string::npos) << "the member's settings were not written:\n" << written;
        EXPECT_NE(written.find("Id=X123456"), std::string::npos);
        EXPECT_TRUE(filesBelow(home.configDir()).empty()) << "settings written into another folder";
    }
}

// A program in a folder named with letters outside ASCII finds its resources beside it.
TEST(Program, AProgramInAFolderNamedOutsideAsciiFindsItsResources)
{
    struct Case
    {
        const char* locale;
        std::string letter;
    } cases[] = {{"C.UTF-8", "\xc3\xbc"}, {"de_DE.UTF-8", "\xc3\xbc"}, {"de_DE.ISO-8859-1", "\xfc"},
                 {"C.UTF-8", "\xfc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.letter.size() == 1 ? ", Latin-1 bytes" : ", UTF-8"));
        testsupport::TempHome home;
        testsupport::TempDir top;
        const std::string folder = top.path() + "/Programme-" + c.letter;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        {
            std::ifstream from(programPath().utf8_string(), std::ios::binary);
            std::ofstream to(folder + "/drovik", std::ios::binary);
            to << from.rdbuf();
        }
        ASSERT_EQ(chmod((folder + "/drovik").c_str(), 0755), 0);
        for (const char* resources : {"xrc", "icons"})
            ASSERT_EQ(symlink((std::string(DROVIK_SOURCE_DIR) + "/" + resources).c_str(),
                              (folder + "/" + resources).c_str()), 0);

        Program program(folder + "/drovik", top.path(), {}, {std::string("LC_ALL=") + c.locale});
        EXPECT_FALSE(findWindow("^Drovik$", 20000).empty()) << "no main window";
        EXPECT_TRUE(findWindow("^Application Launch Failure$", 0).empty());
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(10000), 0);
    }
}

} // namespace
