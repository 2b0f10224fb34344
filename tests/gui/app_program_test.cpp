// The built program itself, started as a member starts it, under the test's display,
// against the local member service and with its settings in a temporary HOME.
#include "support/guitest.h"
#include "support/member_service.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Status, True, ...) must not meet the other headers.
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

// A started program, killed at the end of the test if it still runs.
class Program
{
public:
    explicit Program(const std::string& path, const std::string& workingDir)
    {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        std::vector<char*> args{const_cast<char*>(path.c_str()), nullptr};
        const std::string oldDir = wxGetCwd().utf8_string();
        if (chdir(workingDir.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << workingDir;
        if (posix_spawn(&pid, path.c_str(), nullptr, &attributes, args.data(), environ) != 0)
            pid = -1;
        if (chdir(oldDir.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << oldDir;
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

// What the close box of a window manager sends (Xvfb runs none): WM_DELETE_WINDOW to the
// window. libX11 is in the process already, through the toolkit; it is looked up at run
// time so that the tests need not link it themselves.
bool sendCloseBox(const std::string& window)
{
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11)
        return false;
    const auto openDisplay = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
    const auto internAtom = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
    const auto sendEvent = reinterpret_cast<decltype(&XSendEvent)>(dlsym(x11, "XSendEvent"));
    const auto closeDisplay = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11, "XCloseDisplay"));
    Display* display = openDisplay && internAtom && sendEvent && closeDisplay ? openDisplay(nullptr) : nullptr;
    bool sent = false;
    if (display) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(window);
        event.xclient.message_type = internAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(internAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent = sendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
        closeDisplay(display);  // sends what is queued
    }
    dlclose(x11);
    return sent;
}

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

// The member X123456 stored with auto-login, as the change-user dialog would store it.
void rememberMember(const testsupport::TempHome& home, const testsupport::MemberService& service)
{
    run({DROVIK_PYTHON, DROVIK_SOURCE_DIR "/tests/member_service/demo_settings.py", home.configDir(),
         service.host(), "--member", "X123456", "--password", "demo1234"});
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
void slowSplitUpload(const testsupport::TempHome& home, testsupport::MemberService& service)
{
    service.addMember("X123456", "demo1234", "1048576",
                      {{{"path", "files"}, {"type", "dir_root"}, {"upload_prefix", "/home/X123456/"}}});
    service.configure({{"faults", {{{"path", uploadScript}, {"index", nullptr}, {"mode", "slow_read"},
                                    {"bytes_per_second", 100000}}}}});
    rememberMember(home, service);
    wxFFile big(home.home() + "/big.bin", "wb");
    const std::string block(1000, 'b');
    for (int i = 0; i < 3000; ++i)
        big.Write(block.data(), block.size());
}

// The member picks big.bin in the home folder (keys reach the frame after a click),
// "files" on the remote side, and presses Upload. True once the upload shows.
bool uploadBig(const std::string& frame)
{
    const wxSize size = windowSize(frame);
    const auto keys = [](const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            run({"xdotool", "key", name});
            wxMilliSleep(300);
        }
    };
    clickAt(frame, 90, 96);
    keys({"Home", "Right", "b", "i", "g"});
    clickAt(frame, size.x / 2 + 48, 68);
    keys({"Right", "Down"});
    clickAt(frame, size.x - 52, size.y - 48);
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

    // Open the whole remote tree for the picture: a click on its root ("/", at the top
    // left of the tree in the right half of the window), then "*".
    wxMilliSleep(500);
    const int width = windowSize(frame).x;
    run({"xdotool", "mousemove", "--window", frame, std::to_string(width / 2 + 48), "68", "click", "1"});
    run({"xdotool", "key", "KP_Multiply"});
    wxMilliSleep(1000);
    screenshot("app_program_logged_in");
    EXPECT_TRUE(program.running());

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
// does: the upload is cancelled, its pieces are deleted, the settings are written.
TEST(Program, SignalsEndARunningUploadAndTheProgramCleanly)
{
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        testsupport::TempHome home;
        testsupport::MemberService service;
        slowSplitUpload(home, service);
        const wxString before = settingsText(home);
        ASSERT_FALSE(before.Contains("RemoteCfg"));

        Program program(programPath().utf8_string(), home.home());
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
// next start; a start while another run uploads leaves that run's pieces alone.
TEST(Program, AStartRemovesThePiecesOfEndedRunsOnly)
{
    testsupport::TempHome home;
    testsupport::MemberService service;
    slowSplitUpload(home, service);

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
        Program killed(programPath().utf8_string(), home.home());
        ASSERT_TRUE(startUpload(killed)) << "the first upload did not start";
        ASSERT_GE(filesIn(home.tmpDir()).size(), 2u) << "the file was not split";
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.waitForExit(10000), -SIGKILL);
    }
    const wxArrayString leftByKilled = foldersIn(home.tmpDir());
    ASSERT_EQ(leftByKilled.size(), 1u);
    ASSERT_GE(filesIn(home.tmpDir()).size(), 2u);

    // The next start removes them, and uploads itself.
    Program uploading(programPath().utf8_string(), home.home());
    ASSERT_FALSE(frameOf(uploading).empty()) << "no main window";
    EXPECT_TRUE(foldersIn(home.tmpDir()).empty()) << "the killed run's pieces are still there";
    EXPECT_TRUE(filesIn(home.tmpDir()).empty());
    ASSERT_TRUE(startUpload(uploading)) << "the second upload did not start";
    const wxArrayString live = filesIn(home.tmpDir());
    ASSERT_GE(live.size(), 2u) << "the file was not split";

    // A third start while the second run uploads touches nothing of it.
    {
        Program third(programPath().utf8_string(), home.home());
        ASSERT_FALSE(frameOf(third).empty()) << "no main window";
        for (const wxString& piece : live)
            EXPECT_TRUE(wxFileExists(piece)) << piece;
        third.signal(SIGTERM);
        EXPECT_EQ(third.waitForExit(10000), 0);
    }
    EXPECT_TRUE(uploading.running());
    uploading.signal(SIGTERM);
    EXPECT_EQ(uploading.waitForExit(10000), 0);
    EXPECT_TRUE(filesIn(home.tmpDir()).empty());
    EXPECT_TRUE(foldersIn(home.tmpDir()).empty());
}

// A signal while a modal dialog is open closes the dialog as its close box does, and
// then the program.
TEST(Program, ASignalClosesAnOpenDialogAndThenTheProgram)
{
    struct Case
    {
        const char* name;
        bool member;        // a member is stored (else the change-user dialog opens at start)
        bool openAbout;     // Help > About Drovik, once logged in
        bool refused;       // the service refuses the stored password: an error box opens
        const char* dialog;
        const char* written;  // what the settings hold once written at exit
    } cases[] = {
        {"change-user dialog at start", false, false, false, "^Change User$", "UploadHost=members.harnwell.example"},
        {"about box", true, true, false, "^About Drovik$", "RemoteCfg"},
        {"error box of a refused log-in", true, false, true, "^Login Failure", "RemoteCfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        testsupport::MemberService service;
        service.addMember("X123456", c.refused ? "other5678" : "demo1234");
        if (c.member)
            rememberMember(home, service);

        Program program(programPath().utf8_string(), home.home());
        ASSERT_GT(program.pid, 0);
        const std::string frame = findWindow("^Drovik$", 20000);
        ASSERT_FALSE(frame.empty()) << "no main window";
        if (c.openAbout) {
            ASSERT_TRUE(requestArrives(service, uploadScript)) << "no log-in at start-up";
            wxMilliSleep(300);
            clickAt(frame, 165, 12);  // the menu's title
            clickAt(frame, 215, 62);  // its item
        }
        ASSERT_FALSE(findWindow(c.dialog, 10000).empty()) << "the dialog did not open";

        program.signal(SIGTERM);
        const int exitCode = program.waitForExit(10000);
        if (exitCode == -1000)
            screenshot("app_program_signal_with_dialog");
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(settingsText(home).Contains(c.written)) << settingsText(home);
    }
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

} // namespace
