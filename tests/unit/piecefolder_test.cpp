// The run's folder for temporary pieces, and the removal at start of the folders of runs
// that have ended, with real processes holding (or no longer holding) their folders.
#include "upload/piecefolder.h"

#include "support/member_service.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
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
    OtherRun ended, live, linked;
    ASSERT_FALSE(ended.piece.empty());
    ASSERT_FALSE(live.piece.empty());
    ASSERT_FALSE(linked.piece.empty());
    ASSERT_NE(ended.folder, live.folder);
    ended.kill9();
    linked.kill9();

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
    // An ended run's folder in which a piece has become a link: the folder holds
    // something that is not a piece, and is left whole, link and all.
    const std::string privateFile = tmp("private");
    close(open(privateFile.c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(0, symlink(privateFile.c_str(), (linked.folder + "/piece-9").c_str()));

    EXPECT_EQ(1, removeAbandoned());
    struct Row
    {
        std::string path;
        bool kept;
    } rows[] = {
        {ended.folder, false},
        {live.folder, true},
        {live.piece, true},
        {linked.piece, true},
        {linked.folder + "/piece-9", true},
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

// The member's own private folders whose names begin as the program's do, made as a
// member makes them (mkdir under umask 077, mktemp -d), with the member's files in them:
// a start leaves every byte of them, beside an ended run's folder that it removes.
TEST_F(PieceFolders, AStartLeavesTheMembersOwnFoldersWhole)
{
    struct Row
    {
        const char* title;
        // The folder's name; one ending in XXXXXX is made by mkdtemp, as mktemp -d -t does.
        // Empty: an ended run's folder, into which the member has put the files.
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        bool copiedMarker;  // holds a copy of an ended run's marker
    } rows[] = {
        {"a plain name", "drovik-notes", {{"todo.txt", "buy milk\n"}}, false},
        {"the program's name form, made by mktemp", "drovik-XXXXXX", {{"report.odt", std::string(5000, 'r')}}, false},
        {"a version-like name", "drovik-1.0", {{"main.cpp", "int main() {}\n"}}, false},
        {"a piece-named file beside another file", "drovik-XXXXXX", {{"piece-1", "mine"}, {"notes.txt", "n"}}, false},
        {"only piece-named files", "drovik-XXXXXX", {{"piece-1", "mine too"}, {"piece-2", ""}}, false},
        {"a copy of an ended run's folder", "drovik-XXXXXX", {{"piece-1", "copied"}}, true},
        {"an ended run's folder with a file of the member's put in", "", {{"kept.txt", "keep me"}}, false},
    };

    OtherRun ended, forMarker;
    ASSERT_FALSE(ended.piece.empty());
    ASSERT_FALSE(forMarker.piece.empty());
    forMarker.kill9();
    const mode_t oldMask = umask(077);
    std::vector<std::pair<std::string, std::string>> expected;  // path -> bytes
    std::vector<std::unique_ptr<OtherRun>> endedWithFiles;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        std::string folder;
        if (row.name.empty()) {
            endedWithFiles.push_back(std::make_unique<OtherRun>());
            endedWithFiles.back()->kill9();
            folder = endedWithFiles.back()->folder;
            ASSERT_FALSE(folder.empty());
            expected.emplace_back(endedWithFiles.back()->piece, "piece");
        } else if (row.name.size() > 6 && row.name.compare(row.name.size() - 6, 6, "XXXXXX") == 0) {
            folder = tmp(row.name);
            ASSERT_NE(nullptr, mkdtemp(&folder[0]));
        } else {
            folder = tmp(row.name);
            ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
        }
        struct stat info;
        ASSERT_EQ(0, stat(folder.c_str(), &info));
        ASSERT_EQ(0700u, info.st_mode & 07777);
        std::vector<std::pair<std::string, std::string>> files = row.files;
        if (row.copiedMarker) {
            const int in = open((forMarker.folder + "/.drovik-pieces").c_str(), O_RDONLY);
            ASSERT_GE(in, 0);
            files.emplace_back(".drovik-pieces", readAll(in));
            close(in);
        }
        for (const auto& f : files) {
            const std::string path = folder + "/" + f.first;
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            ASSERT_GE(fd, 0) << path;
            ASSERT_EQ(static_cast<ssize_t>(f.second.size()), write(fd, f.second.data(), f.second.size()));
            close(fd);
            expected.emplace_back(path, f.second);
        }
    }
    umask(oldMask);
    ended.kill9();

    EXPECT_EQ(2, removeAbandoned()) << "the ended runs' folders only";
    EXPECT_FALSE(exists(ended.folder));
    EXPECT_FALSE(exists(forMarker.folder));
    for (const auto& f : expected) {
        const int fd = open(f.first.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << f.first << " is gone";
        if (fd >= 0) {
            EXPECT_EQ(f.second, readAll(fd)) << f.first;
            close(fd);
        }
    }
    EXPECT_EQ(0, removeAbandoned());
}

// A relative TMPDIR names a folder below the working folder of the first look, also once
// the program works elsewhere: the pieces go there, and the sweep looks there.
TEST_F(PieceFolders, ARelativeTemporaryFolderIsResolvedOnce)
{
    const std::string started = home.home(), later = home.tmpDir();
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    ASSERT_EQ(0, chdir(started.c_str()));
    ASSERT_EQ(0, setenv("TMPDIR", "tmp", 1));
    EXPECT_EQ(home.tmpDir(), std::string(PieceFolder::temporaryFolder().fn_str()));
    ASSERT_EQ(0, chdir(later.c_str()));
    EXPECT_EQ(home.tmpDir(), std::string(PieceFolder::temporaryFolder().fn_str()));
    {
        PieceFolder pieces;
        wxString path;
        const int fd = pieces.createPiece(path);
        EXPECT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(0u, pieces.path().utf8_string().find(home.tmpDir() + "/drovik-")) << pieces.path();
    }
    EXPECT_TRUE(home.tmpFiles().empty());
    ASSERT_EQ(0, setenv("TMPDIR", home.tmpDir().c_str(), 1));
    ASSERT_EQ(0, chdir(before));
}

// A temporary folder named with letters outside ASCII holds the pieces. One whose name
// does not decode in the member's encoding holds none, and no other folder stands in for
// it: nothing is made in /tmp or anywhere else.
TEST_F(PieceFolders, ThePiecesGoToTheTemporaryFolderTheMemberNamedOrNowhere)
{
    const std::string locale = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const auto ownFolders = [](const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* list = opendir(folder.c_str())) {
            // The run's folders and their staging names; the test fixtures' own folders
            // ("drovik-test-...") come and go with the tests that run beside this one.
            while (const dirent* entry = readdir(list))
                if (std::strstr(entry->d_name, "drovik-") && !std::strstr(entry->d_name, "drovik-test-"))
                    names.push_back(entry->d_name);
            closedir(list);
        }
        return names;
    };

    const std::string named = tmp("Tempor\xc3\xa4r");
    ASSERT_EQ(0, mkdir(named.c_str(), 0700));
    ASSERT_EQ(0, setenv("TMPDIR", named.c_str(), 1));
    EXPECT_EQ(named, std::string(PieceFolder::temporaryFolder().fn_str()));
    {
        PieceFolder pieces;
        wxString path;
        const int fd = pieces.createPiece(path);
        EXPECT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(0u, std::string(pieces.path().fn_str()).find(named + "/drovik-"));
    }

    const std::string unreadable = tmp("Tempor\xe4r");
    ASSERT_EQ(0, mkdir(unreadable.c_str(), 0700));
    ASSERT_EQ(0, setenv("TMPDIR", unreadable.c_str(), 1));
    const std::vector<std::string> inTmp = ownFolders("/tmp"), inRoot = ownFolders("/");
    EXPECT_EQ(PieceFolder::temporaryFolder(), "");
    {
        PieceFolder pieces;
        wxString path;
        EXPECT_EQ(-1, pieces.createPiece(path));
        EXPECT_EQ(pieces.path(), "");
    }
    EXPECT_EQ(ownFolders("/tmp"), inTmp);
    EXPECT_EQ(ownFolders("/"), inRoot);
    EXPECT_TRUE(ownFolders(unreadable).empty());

    ASSERT_EQ(0, setenv("TMPDIR", home.tmpDir().c_str(), 1));
    setlocale(LC_ALL, locale.c_str());
}

} // namespace
