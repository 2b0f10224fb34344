// Making upload items from real local files: whole files, temporary pieces and files
// that cannot be read.
#include "upload_test_support.h"
#include "upload/reasons.h"

#include <wx/filename.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace uploadtest;

namespace {

const std::int64_t block = 2048;

class UploadItems : public ::testing::Test
{
protected:
    // The overhead of a single-file request for a file at path.
    static std::int64_t overhead(const std::string& path)
    {
        return UploadContext::estimateRequestSize(static_cast<std::int64_t>(path.size()), 0, 1);
    }
    std::string makeFile(const std::string& name, std::int64_t size, unsigned seed)
    {
        const std::string path = files.file(name);
        writeFile(path, content(size, seed));
        return path;
    }

    testsupport::TempHome home;
    testsupport::TempDir files;
    UploadContext context{nullptr};
};

struct Expected
{
    std::int64_t size;
    int flags;
};

// A folder in /dev/shm (another file system than TMPDIR's, so the copy goes through the
// buffer rather than the kernel), or the test's folder when there is none.
class ShmDir
{
public:
    ShmDir()
    {
        char name[] = "/dev/shm/drovik-items-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~ShmDir()
    {
        if (!path.empty()) {
            for (const std::string& entry : listDir(path))
                unlink((path + "/" + entry).c_str());
            rmdir(path.c_str());
        }
    }
    std::string path;
};

class UploadItemsFrom : public UploadItems, public ::testing::WithParamInterface<bool>
{
};

INSTANTIATE_TEST_SUITE_P(SameAndOtherFileSystem, UploadItemsFrom, ::testing::Bool());

TEST_P(UploadItemsFrom, WholeFilesAndPieces)
{
    ShmDir shm;
    const std::string folder = GetParam() && !shm.path.empty() ? shm.path : files.path();
    // "\xc3\xb6" is one letter of two bytes: the estimate counts the path's bytes, so the
    // cases at the limit split where a count of letters would not.
    const std::string bigName = "big.ph\xc3\xb6to.jpg";
    const std::string bigPath = folder + "/" + bigName;
    const std::int64_t h = overhead(bigPath);
    struct Case
    {
        const char* title;
        std::int64_t limitOverH;  // the limit is the overhead plus this
        std::int64_t size;
        std::vector<Expected> items;
    } cases[] = {
        {"ten blocks and 100 bytes", 4 * block + 1, 10 * block + 100,
         {{4 * block, 6}, {4 * block, 6}, {2 * block + 100, 14}}},
        {"exactly eight blocks", 4 * block + 1, 8 * block, {{4 * block, 6}, {4 * block, 14}}},
        {"estimate equal to the limit", 4 * block + 1, 4 * block + 1, {{4 * block + 1, 9}}},
        {"one byte more", 4 * block + 1, 4 * block + 2, {{4 * block, 6}, {2, 14}}},
        {"empty file", 4 * block + 1, 0, {{0, 9}}},
        {"no room for a block: sent whole", block, 10 * block, {{10 * block, 9}}},
        {"large copy chunks keep block pieces", 700 * block + 1, 2000 * block + 7,
         {{700 * block, 6}, {700 * block, 6}, {600 * block + 7, 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string bytes = content(c.size, 7);
        writeFile(bigPath, bytes);
        context.uploadLimit = static_cast<std::int32_t>(h + c.limitOverH);
        UploadFileArray items;
        ASSERT_EQ(0, context.prepareFiles(array({bigPath}), items));
        ASSERT_EQ(c.items.size(), items.size());
        std::string joined;
        for (size_t i = 0; i < items.size(); ++i) {
            const UploadFile& it = *items[i];
            EXPECT_EQ(c.items[i].size, it.size);
            EXPECT_EQ(c.items[i].flags, it.flags);
            EXPECT_EQ(wxString::FromUTF8(bigName), it.name);
            EXPECT_EQ(wxString::FromUTF8(bigPath), it.sourcePath);
            EXPECT_EQ(0, it.fileIndex);
            const std::string data = readFile(it.path);
            EXPECT_EQ(static_cast<size_t>(it.size), data.size());
            joined += data;
            if (it.flags & UploadFile::TempFile) {
                EXPECT_EQ(c.size, it.totalSize);
                // A private file in the run's private folder in TMPDIR, whose names
                // show nothing of the user's file.
                const wxFileName piece(it.path), folder(piece.GetPath());
                EXPECT_EQ(wxString::FromUTF8(home.tmpDir()), folder.GetPath());
                EXPECT_TRUE(folder.GetFullName().StartsWith("drovik-")) << folder.GetFullName();
                EXPECT_FALSE(piece.GetFullName().Contains("big")) << piece.GetFullName();
                struct stat info;
                ASSERT_EQ(0, stat(it.path.fn_str(), &info));
                EXPECT_EQ(0600u, info.st_mode & 0777);
                ASSERT_EQ(0, stat(folder.GetFullPath().fn_str(), &info));
                EXPECT_EQ(0700u, info.st_mode & 07777);
                EXPECT_LT(UploadContext::estimateRequestSize(bigPath.size(), it.size, 1), context.uploadLimit);
            } else {
                EXPECT_EQ(0, it.totalSize);
                EXPECT_EQ(wxString::FromUTF8(bigPath), it.path);
            }
        }
        EXPECT_EQ(bytes, joined);
        for (const auto& it : items)
            if (it->flags & UploadFile::TempFile)
                wxRemoveFile(it->path);
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

// A name near the file system's limit is split too: the piece names do not depend on it.
TEST_F(UploadItems, LongNamesAreSplitToo)
{
    std::string accents;
    for (int i = 0; i < 120; ++i)
        accents += "\xc3\xa9";
    for (const std::string& stem : {std::string(200, 'n'), std::string(250, 'n'), accents}) {
        const std::string name = stem + ".bin";
        SCOPED_TRACE(name.size());
        const std::string path = makeFile(name, 5 * block, 5);
        context.uploadLimit = static_cast<std::int32_t>(overhead(path) + 2 * block + 1);
        UploadFileArray items;
        EXPECT_EQ(0, context.prepareFiles(array({path}), items));
        ASSERT_EQ(3u, items.size());
        std::string joined;
        for (const auto& it : items) {
            EXPECT_FALSE(wxFileName(it->path).GetFullName().Contains("nnn")) << it->path;
            EXPECT_EQ(wxString::FromUTF8(path), it->sourcePath);
            joined += readFile(it->path);
            wxRemoveFile(it->path);
        }
        EXPECT_EQ(content(5 * block, 5), joined);
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

TEST_F(UploadItems, OrderOfPathsAndUnreadableFiles)
{
    const std::string a = makeFile("a.txt", 3 * block, 1);
    const std::string b = makeFile("b.txt", 10, 2);
    const std::string fifo = files.file("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string folder = files.file("folder");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    context.uploadLimit = static_cast<std::int32_t>(overhead(a) + block + 1);

    // A name with a control character is left out before anything is read.
    const std::string lineBreak = makeFile("line\nbreak.txt", 10, 3);
    UploadFileArray items;
    UploadErrorHash leftOut;
    EXPECT_EQ(314, context.prepareFiles(array({files.file("missing"), a, folder, b, fifo, lineBreak}), items, &leftOut));
    std::vector<std::string> got;
    for (const auto& it : items)
        got.push_back(it->name.utf8_string() + ":" + std::to_string(it->size) + ":" + std::to_string(it->flags) + ":"
                      + std::to_string(it->fileIndex));
    EXPECT_EQ((std::vector<std::string>{"a.txt:2048:6:1", "a.txt:2048:6:1", "a.txt:2048:14:1", "b.txt:10:9:3"}), got);
    // Every file left out is named with its reason.
    std::map<std::string, std::string> rows;
    for (const auto& entry : leftOut)
        rows[entry.first.utf8_string()] = entry.second.utf8_string();
    EXPECT_EQ((std::map<std::string, std::string>{{"missing", reason::unreadable},
                                                  {"folder", reason::unreadable},
                                                  {"pipe", reason::unreadable},
                                                  {"line\nbreak.txt", reason::controlCharacter}}),
              rows);
    for (const auto& it : items)
        if (it->flags & UploadFile::TempFile)
            wxRemoveFile(it->path);
}

TEST_F(UploadItems, LimitZeroSendsEveryFileWhole)
{
    const std::string a = makeFile("a", 5 * block, 1), b = makeFile("b", 0, 2);
    for (std::int32_t limit : {0, -1, 100}) {
        context.uploadLimit = limit;
        UploadFileArray items;
        EXPECT_EQ(0, context.prepareFiles(array({a, b}), items));
        ASSERT_EQ(2u, items.size());
        EXPECT_EQ(9, items[0]->flags);
        EXPECT_EQ(5 * block, items[0]->size);
        EXPECT_EQ(9, items[1]->flags);
        EXPECT_TRUE(listDir(home.tmpDir()).empty()) << "nothing split: no folder made";
    }
}

// A piece that cannot be made or written abandons its file: no items for it and no pieces
// left behind; the other files go on. The result names the temporary folder's trouble,
// 327, also when another file could not be read (314).
TEST_F(UploadItems, PiecesThatCannotBeWrittenAbandonTheFile)
{
    const std::string big = makeFile("big", 20 * block, 3);
    const std::string small = makeFile("small", 100, 4);
    const std::string missing = files.file("missing");
    const std::string elsewhere = files.file("elsewhere");
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));

    struct Case
    {
        const char* title;
        std::function<bool(std::string& tmpDir)> prepare;  // false: the row cannot run here
        std::function<void()> undo;
    };
    struct rlimit oldLimit;
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    void (*oldHandler)(int) = SIG_DFL;
    bool mounted = false;
    const Case cases[] = {
        {"the pieces may not grow past 12 KiB",
         [&](std::string& tmpDir) {
             tmpDir = home.tmpDir();
             struct rlimit smaller = oldLimit;
             smaller.rlim_cur = 6 * block;
             oldHandler = signal(SIGXFSZ, SIG_IGN);
             return setrlimit(RLIMIT_FSIZE, &smaller) == 0;
         },
         [&] {
             setrlimit(RLIMIT_FSIZE, &oldLimit);
             signal(SIGXFSZ, oldHandler);
         }},
        {"a full file system: 24 KiB, room for one piece of 16 KiB",
         [&](std::string& tmpDir) {
             tmpDir = elsewhere;
             mounted = mount("drovik-test", elsewhere.c_str(), "tmpfs", 0, "size=24k,mode=0700") == 0;
             return mounted;
         },
         [&] {
             if (mounted)
                 umount2(elsewhere.c_str(), MNT_DETACH);
             mounted = false;
         }},
        {"a read-only file system",
         [&](std::string& tmpDir) {
             tmpDir = elsewhere;
             mounted = mount("drovik-test", elsewhere.c_str(), "tmpfs", MS_RDONLY, "size=24k,mode=0700") == 0;
             return mounted;
         },
         [&] {
             if (mounted)
                 umount2(elsewhere.c_str(), MNT_DETACH);
             mounted = false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string tmpDir;
        if (!c.prepare(tmpDir)) {
            c.undo();
            std::printf("skipped here: %s\n", c.title);
            continue;
        }
        setenv("TMPDIR", tmpDir.c_str(), 1);
        int result;
        std::vector<std::string> made;
        {
            UploadContext fresh(nullptr);
            fresh.uploadLimit = static_cast<std::int32_t>(overhead(big) + 8 * block + 1);
            UploadFileArray items;
            UploadErrorHash leftOut;
            result = fresh.prepareFiles(array({missing, small, big}), items, &leftOut);
            for (const auto& it : items)
                made.push_back(it->name.utf8_string());
            EXPECT_EQ(2u, leftOut.size());
            EXPECT_EQ(reason::unreadable, leftOut["missing"]);
            EXPECT_EQ(reason::noRoomForPieces, leftOut["big"]);
        }
        const std::vector<std::string> left = listDir(tmpDir);
        c.undo();
        setenv("TMPDIR", home.tmpDir().c_str(), 1);
        EXPECT_EQ(327, result);
        EXPECT_EQ(std::vector<std::string>{"small"}, made);
        EXPECT_TRUE(left.empty()) << left.front();
    }
    EXPECT_TRUE(home.tmpFiles().empty());
}

} // namespace

// Opens of the files in a folder, as the kernel reports them (inotify): the files opened
// since the last look, by name.
class OpenWatch
{
public:
    explicit OpenWatch(const std::string& folder)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && inotify_add_watch(fd, folder.c_str(), IN_OPEN) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~OpenWatch()
    {
        if (fd >= 0)
            close(fd);
    }
    bool watching() const { return fd >= 0; }
    // The opens since the last call; every open is also counted in opens.
    size_t take()
    {
        size_t seen = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return seen;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && event->len > 0) {
                    ++opens[event->name];
                    ++seen;
                }
                if (event->mask & IN_Q_OVERFLOW)
                    overflowed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    std::map<std::string, int> opens;
    bool overflowed = false;

private:
    int fd = -1;
};

// Many files, whole and split: the application's function gets a turn before each file,
// and so between any two opens, and every file is opened once. A stop asked at one of
// those turns, among the whole files or at the end, ends the preparation there: no file
// is opened after it, the items are as they were, and no piece is left.
TEST_F(UploadItems, ManyFilesAreEachOpenedOnceWithATurnForEach)
{
    const int count = 3000;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        if (i == 1000 || i == 2000)
            paths.push_back(makeFile("big" + std::to_string(i) + ".bin", 5 * block, unsigned(i)));
        else
            paths.push_back(makeFile("small" + std::to_string(i) + ".txt", 100, unsigned(i)));
    }
    context.uploadLimit = static_cast<std::int32_t>(overhead(paths[1000]) + 2 * block + 1);
    // The turns: one before each file and one at the end; one after each piece copied
    // (three of each split file); and, at the first split file, one for each later path
    // while the bytes to be copied are added up.
    const int turnsOfTheCopy = 6, turnsOfTheSum = count - 1001;
    const int allTurns = count + 1 + turnsOfTheCopy + turnsOfTheSum;

    struct Turns
    {
        OpenWatch& watch;
        int stopAt;                // the call that asks to stop; 0 for none
        int calls = 0;
        size_t mostOpensBetween = 0;  // files opened between two calls
        std::set<double> totals;
        static int function(void* data, double, double total)
        {
            auto* turns = static_cast<Turns*>(data);
            turns->mostOpensBetween = std::max(turns->mostOpensBetween, turns->watch.take());
            turns->totals.insert(total);
            return ++turns->calls == turns->stopAt ? 1 : 0;
        }
    };
    struct Case
    {
        const char* title;
        int stopAt;
        int result;
    } cases[] = {
        {"never stopped", 0, 0},
        {"stopped while the bytes to be copied are added up", 1500, 2},
        {"stopped among the whole files after a split one", 3500, 2},
        {"stopped once every file is done", allTurns, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        OpenWatch watch(files.path());
        ASSERT_TRUE(watch.watching());
        Turns turns{watch, c.stopAt, 0, 0, {}};
        context.setPrepareCallback(Turns::function, &turns);
        UploadFileArray items;
        items.push_back(item("earlier.bin", 10));
        EXPECT_EQ(c.result, context.prepareFiles(array(paths), items));
        context.clearPrepareCallback();
        const size_t openedAfterTheLastTurn = watch.take();
        ASSERT_FALSE(watch.overflowed);

        EXPECT_LE(turns.mostOpensBetween, 1u) << "a file opened without a turn before it";
        EXPECT_EQ(0u, openedAfterTheLastTurn) << "the last turn comes after the last file";
        for (const auto& opened : watch.opens)
            EXPECT_EQ(1, opened.second) << opened.first;
        if (c.result == 0) {
            EXPECT_EQ(size_t(count), watch.opens.size());
            EXPECT_EQ(allTurns, turns.calls);
            EXPECT_EQ(size_t(1 + count - 2 + 6), items.size());
            EXPECT_EQ((std::set<double>{0, 10.0 * block}), turns.totals) << "the copy's total from the first split on";
        } else {
            EXPECT_EQ(c.stopAt, turns.calls) << "no turn after the stop";
            EXPECT_LE(watch.opens.size(), size_t(c.stopAt)) << "no file opened after the stop";
            ASSERT_EQ(1u, items.size());
            EXPECT_EQ("earlier.bin", items[0]->name);
        }
        for (const auto& it : items)
            if (it->flags & UploadFile::TempFile)
                wxRemoveFile(it->path);
        EXPECT_TRUE(home.tmpFiles().empty()) << "pieces left behind";
    }
}
