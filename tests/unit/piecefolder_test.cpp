// The run's folder for temporary pieces, and the removal at start of the folders of runs
// that have ended, with real processes holding (or no longer holding) their folders.
#include "upload/piecefolder.h"

#include "support/member_service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Another run of the program: a process that makes its piece folder with one piece in
// it and then waits, until it is killed.
class OtherRun
{
public:
    OtherRun()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            PieceFolder folder;
            wxString path;
            const int fd = folder.createPiece(path);
            const std::string bytes = fd >= 0 && write(fd, "piece", 5) == 5 ? std::string(path.fn_str()) : "";
            if (write(ready[1], bytes.c_str(), bytes.size() + 1) < 0)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        // The child's message ends with a NUL; its end of the pipe stays open.
        char c;
        while (pid > 0 && read(ready[0], &c, 1) == 1 && c != '\0')
            piece += c;
        close(ready[0]);
        folder = piece.substr(0, piece.rfind('/'));
    }
    ~OtherRun() { kill9(); }
    OtherRun(const OtherRun&) = delete;
    OtherRun& operator=(const OtherRun&) = delete;

    // Ends the run as kill -9 does: nothing of it runs any more.
    void kill9()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    pid_t pid = -1;
    std::string piece, folder;
};

class PieceFolders : public ::testing::Test
{
protected:
    std::string tmp(const std::string& name) const { return home.tmpDir() + "/" + name; }
    int removeAbandoned() const { return PieceFolder::removeAbandoned(wxString::FromUTF8(home.tmpDir())); }

    testsupport::TempHome home;
};

TEST_F(PieceFolders, APrivateFolderOfTheRunThatGoesWithIt)
{
    std::string folder;
    {
        PieceFolder pieces;
        EXPECT_TRUE(pieces.path().empty()) << "nothing is made before the first piece";
        EXPECT_TRUE(home.tmpFiles().empty());
        wxString first, second;
        const int a = pieces.createPiece(first), b = pieces.createPiece(second);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        EXPECT_EQ(5, write(a, "first", 5));
        close(a);
        close(b);
        EXPECT_NE(first, second);
        folder = pieces.path().utf8_string();
        EXPECT_EQ(home.tmpDir(), folder.substr(0, folder.rfind('/')));
        EXPECT_EQ(0u, folder.find(home.tmpDir() + "/drovik-"));
        struct stat info;
        ASSERT_EQ(0, stat(folder.c_str(), &info));
        EXPECT_EQ(0700u, info.st_mode & 07777);
        ASSERT_EQ(0, stat(first.fn_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 07777);

        // Read back through the folder; a path outside it is refused.
        const int in = pieces.openPiece(first);
        ASSERT_GE(in, 0);
        EXPECT_EQ("first", readAll(in));
        close(in);
        EXPECT_EQ(-1, pieces.openPiece(wxString::FromUTF8(tmp("elsewhere"))));
        EXPECT_EQ(-1, pieces.openPiece(pieces.path() + "/../x"));

        // A live run's folder is not taken for abandoned, also from the same process.
        EXPECT_EQ(0, removeAbandoned());
        EXPECT_TRUE(exists(first.utf8_string()));
    }
    EXPECT_FALSE(exists(folder)) << "the folder goes with its run, pieces and all";
}

// Which folders a start removes: only this user's piece folders whose runs have ended.
TEST_F(PieceFolders, AStartRemovesTheFoldersOfEndedRunsOnly)
{
    OtherRun ended, live;
    ASSERT_FALSE(ended.piece.empty());
    ASSERT_FALSE(live.piece.empty());
    ASSERT_NE(ended.folder, live.folder);
    ended.kill9();

    // Look-alikes that are not this user's piece folders.
    const std::string foreign = tmp("drovik-foreign"), wide = tmp("drovik-wide"), file = tmp("drovik-file"),
                      link = tmp("drovik-link"), target = tmp("kept"), other = tmp("other-folder");
    for (const std::string& dir : {foreign, wide, target, other})
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    for (const std::string& dir : {foreign, wide, target})
        close(open((dir + "/piece-1").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534)) << "another user's folder (the tests run as root)";
    ASSERT_EQ(0, chmod(wide.c_str(), 0755));
    close(open(file.c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    // An ended run's piece that is a link: the link goes, not what it names.
    const std::string privateFile = tmp("private");
    close(open(privateFile.c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(0, symlink(privateFile.c_str(), (ended.folder + "/piece-9").c_str()));

    EXPECT_EQ(1, removeAbandoned());
    struct Row
    {
        std::string path;
        bool kept;
    } rows[] = {
        {ended.folder, false},
        {live.folder, true},
        {live.piece, true},
        {foreign + "/piece-1", true},
        {wide + "/piece-1", true},
        {file, true},
        {link, true},
        {target + "/piece-1", true},
        {other, true},
        {privateFile, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.kept, exists(r.path)) << r.path;

    // Once the live run has ended too, the next start removes its folder.
    live.kill9();
    EXPECT_EQ(1, removeAbandoned());
    EXPECT_FALSE(exists(live.folder));
    EXPECT_EQ(0, removeAbandoned());
}

} // namespace
