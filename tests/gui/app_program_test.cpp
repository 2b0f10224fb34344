// The built program itself, started as a member starts it, under the test's display,
// against the local member service and with its settings in a temporary HOME.
#include "support/guitest.h"
#include "support/member_service.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

int listingRequests(const testsupport::MemberService& service)
{
    int n = 0;
    for (const auto& entry : service.log()) {
        if (entry.value("path", "") == "/cgi-bin/Mossfield/FileUpload.cgi")
            ++n;
    }
    return n;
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
    // The demo's own settings writer stores the member as the change-user dialog would.
    run({DROVIK_PYTHON, DROVIK_SOURCE_DIR "/tests/member_service/demo_settings.py", home.configDir(),
         service.host(), "--member", "X123456", "--password", "demo1234"});

    Program program(programPath().utf8_string(), home.home());
    ASSERT_GT(program.pid, 0);
    const std::string frame = findWindow("^Drovik$", 20000);
    ASSERT_FALSE(frame.empty()) << "no main window";

    wxStopWatch watch;
    while (listingRequests(service) == 0 && watch.Time() < 20000)
        wxMilliSleep(100);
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
    const std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", frame});
    const size_t w = geometry.find("WIDTH=");
    const int width = w == std::string::npos ? 800 : std::stoi(geometry.substr(w + 6));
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
