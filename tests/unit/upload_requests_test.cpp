// The engine's requests against the local member service: the listing, uploads that
// round-trip files, failures in the middle of an upload, the overwrite request and the
// album notice.
#include "settings_store.h"
#include "upload_test_support.h"
#include "service/codes.h"

#include "service/user.h"
#include "upload/reasons.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

using namespace uploadtest;

namespace {

const char memberId[] = "X123456";
const char uploadPath[] = "/cgi-bin/Mossfield/FileUpload.cgi";
const char destination[] = "photos";

// The application's side of an upload: records what the engine shows, and when.
class RecordingApp : public UploadApp
{
public:
    explicit RecordingApp(testsupport::MemberService*& service) : service(service) {}

    void showExistingFiles(const wxArrayString& existing, wxArrayString& selected) override
    {
        existingShown = strings(existing);
        requestsAtExisting = uploadRequests();
        for (const std::string& name : existingShown)
            if (choose(name))
                selected.Add(wxString::FromUTF8(name));
    }
    void showUploadErrors(const UploadErrorHash& errors) override
    {
        for (const auto& entry : errors)
            errorsShown[entry.first.utf8_string()] = entry.second.utf8_string();
        requestsAtErrors = uploadRequests();
        ++errorCalls;
    }
    size_t uploadRequests() const
    {
        size_t count = 0;
        for (const nlohmann::json& entry : service->log())
            count += entry["path"] == uploadPath && entry.value("complete", true);
        return count;
    }

    void reset()
    {
        choose = [](const std::string&) { return true; };
        existingShown.clear();
        errorsShown.clear();
        requestsAtExisting = requestsAtErrors = 0;
        errorCalls = 0;
    }

    std::function<bool(const std::string&)> choose = [](const std::string&) { return true; };
    std::vector<std::string> existingShown;
    std::map<std::string, std::string> errorsShown;
    size_t requestsAtExisting = 0, requestsAtErrors = 0;
    int errorCalls = 0;

private:
    testsupport::MemberService*& service;
};

// "name=value" for a text part, "name@filename" for a file part.
std::vector<std::string> partList(const nlohmann::json& request)
{
    std::vector<std::string> out;
    for (const nlohmann::json& part : request["parts"]) {
        if (part["filename"].is_null())
            out.push_back(part["name"].get<std::string>() + "=" + part.value("value", std::string()));
        else
            out.push_back(part["name"].get<std::string>() + "@" + part["filename"].get<std::string>());
    }
    return out;
}

// What a request to the upload script was: its "funct", or "Pellory" for the album notice.
std::string kindOf(const nlohmann::json& request)
{
    std::string funct, mode;
    for (const nlohmann::json& part : request["parts"]) {
        if (part["name"] == "funct" && funct.empty())
            funct = part.value("value", std::string());
        if (part["name"] == "mode" && mode.empty())
            mode = part.value("value", std::string());
    }
    if (mode == "Pellory")
        return mode;
    return funct.empty() ? mode : funct;
}

class UploadRequests : public settingstest::ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        restart();
    }
    // A fresh service state with the member (and its settings) logged in and an empty log.
    void restart(const nlohmann::json& settings = {{"password", "secret"}})
    {
        service->reset();
        service->configure({{"members", {{memberId, settings}}}});
        member.authenticated = false;
        ASSERT_EQ(0, member.login(client));
        service->clearLog();
    }

    std::vector<nlohmann::json> uploads() const { return requestsTo(uploadPath); }
    // The requests to the upload script that the service read in full. (One that the
    // client aborted is logged whenever the service notices, so its place varies.)
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const nlohmann::json& request : uploads())
            if (request.value("complete", true))
                out.push_back(kindOf(request));
        return out;
    }
    void fault(nlohmann::json faults)
    {
        for (nlohmann::json& f : faults)
            f["path"] = uploadPath;
        service->configure({{"faults", faults}});
    }
    // Names stored on the service in the destination, with their checksums.
    std::map<std::string, std::string> stored() const
    {
        std::map<std::string, std::string> out;
        for (const nlohmann::json& f : service->files())
            if (f["member"] == memberId && f["dir"] == destination)
                out[f["name"]] = f["sha256"];
        return out;
    }
    std::string makeFile(const std::string& relative, std::int64_t size, unsigned seed)
    {
        const std::string path = files.file(relative);
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            mkdir(files.file(relative.substr(0, slash)).c_str(), 0700);
        writeFile(path, content(size, seed));
        return path;
    }
    // The service logs a request that the client gave up once it has read what was sent;
    // waits for that, so that it does not turn up in a later case's log.
    bool abortedRequestLogged() const
    {
        const auto aborted = [this] {
            for (const nlohmann::json& request : uploads())
                if (!request.value("complete", true))
                    return true;
            return false;
        };
        for (int i = 0; i < 200 && !aborted(); ++i)
            wxMilliSleep(50);
        return aborted();
    }
    int upload(const std::vector<std::string>& paths)
    {
        successful.Clear();
        return context.upload(client, member, destination, array(paths), &estimate, successful, &refusedWhole);
    }

    User member{memberId, "secret", service->host(), false};
    testsupport::TempDir files;
    RecordingApp app{service};
    UploadContext context{&app};
    double estimate = -1;
    wxArrayString successful;
    bool refusedWhole = false;  // a reply of the last upload refused its request whole
};

// ---------------------------------------------------------------------------------------
// Listing

TEST_F(UploadRequests, ListingFillsTheTreeAndTheLimit)
{
    service->addMember(memberId, "secret", "20480",
                       {{{"path", "docs"}, {"type", "dir_root"}, {"upload_prefix", "/home/x/"}},
                        {{"path", "docs/2024"}, {"type", "dir"}, {"upload_prefix", "/home/x/"}}});
    Directory root("/", DirectoryType::Root, "", nullptr);
    ASSERT_EQ(0, context.getRemoteDirectories(client, member, root));
    EXPECT_EQ(20480, context.uploadLimit);
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ("docs", root.children[0]->name);
    EXPECT_EQ("/home/x/docs", root.children[0]->path);
    ASSERT_EQ(1u, root.children[0]->children.size());
    EXPECT_EQ("/home/x/docs/2024", root.children[0]->children[0]->path);
    ASSERT_EQ(1u, uploads().size());
    EXPECT_EQ((std::vector<std::string>{"SUID=X123456", "mode=DrovikClient"}), partList(uploads()[0]));
}

TEST_F(UploadRequests, FailedListingChangesNothing)
{
    struct Case
    {
        const char* title;
        nlohmann::json fault;
        int result;
    } cases[] = {
        {"server error", {{"index", nullptr}, {"mode", "status"}, {"status", 503}}, 310},
        {"not found", {{"index", nullptr}, {"mode", "status"}, {"status", 404}}, 311},
        {"not XML", {{"index", nullptr}, {"mode", "body"}, {"body", "<html><body>x"}}, 316},
        {"empty reply", {{"index", nullptr}, {"mode", "body"}, {"body", ""}}, 316},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        fault({c.fault});
        context.uploadLimit = 1234;
        Directory root("/", DirectoryType::Root, "", nullptr);
        EXPECT_EQ(c.result, context.getRemoteDirectories(client, member, root));
        EXPECT_EQ(1234, context.uploadLimit);
        EXPECT_TRUE(root.children.empty());
    }
}

// A session that the service has forgotten: its refusal is a failure, not an empty account.
TEST_F(UploadRequests, ListingOfAnExpiredSessionIsRefused)
{
    service->addMember(memberId, "secret", "20480", {{{"path", "docs"}, {"type", "dir_root"}}});
    service->expireSessions();
    context.uploadLimit = 1234;
    {
        Directory root("/", DirectoryType::Root, "", nullptr);
        EXPECT_EQ(ResultCode::SessionExpired, context.getRemoteDirectories(client, member, root));
        EXPECT_EQ(1234, context.uploadLimit);
        EXPECT_TRUE(root.children.empty());
    }
    // Logged in again, the same member reads the listing.
    member.authenticated = false;
    ASSERT_EQ(0, member.login(client));
    Directory root("/", DirectoryType::Root, "", nullptr);
    EXPECT_EQ(0, context.getRemoteDirectories(client, member, root));
    EXPECT_EQ(20480, context.uploadLimit);
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ("docs", root.children[0]->name);
}

// ---------------------------------------------------------------------------------------
// Round trips: what the service stores equals what was on disk, and no piece stays behind.

struct FileSpec
{
    enum Kind { Bytes, FitPlus, Pieces } kind;
    const char* path;  // relative to the test's folder
    std::int64_t value;  // Bytes: the size; FitPlus: bytes past an estimate equal to the limit; Pieces: count
};

struct RoundTrip
{
    const char* title;
    std::int32_t limit;
    std::vector<FileSpec> files;
    std::vector<std::string> successful;
};

const RoundTrip roundTrips[] = {
    {"whole files in one request", 1 << 20,
     {{FileSpec::Bytes, "a.jpg", 1000}, {FileSpec::Bytes, "b.png", 50000}, {FileSpec::Bytes, "c.txt", 3}},
     {"a.jpg", "b.png", "c.txt"}},
    {"estimate equal to the limit, and one byte more", 20000,
     {{FileSpec::FitPlus, "fit.bin", 0}, {FileSpec::FitPlus, "over.bin", 1}}, {"fit.bin", "over.bin"}},
    {"exact multiples of a piece", 20000,
     {{FileSpec::Pieces, "three.bin", 3}, {FileSpec::Pieces, "one.bin", 1}}, {"one.bin", "three.bin"}},
    {"an empty file", 20000, {{FileSpec::Bytes, "empty.txt", 0}, {FileSpec::Bytes, "x.bin", 50000}},
     {"empty.txt", "x.bin"}},
    {"a quote and non-ASCII letters in names", 20000,
     {{FileSpec::Bytes, "say \"hi\".txt", 3000}, {FileSpec::Bytes, "Gr\xc3\xbc\xc3\x9f" "e \xc3\xb1.txt", 45000}},
     {"Gr\xc3\xbc\xc3\x9f" "e \xc3\xb1.txt", "say \"hi\".txt"}},
    {"a quote, a percent sign and a backslash in names told apart", 20000,
     {{FileSpec::Bytes, "100%22.jpg", 1000}, {FileSpec::Bytes, "100\".jpg", 2000},
      {FileSpec::Bytes, "back\\slash/100%.jpg", 45000}},
     {"100\".jpg", "100%.jpg", "100%22.jpg"}},
    {"many files and pieces across requests", 60000,
     {{FileSpec::Bytes, "m1", 100000}, {FileSpec::Bytes, "m2", 30000}, {FileSpec::Bytes, "m3", 29000},
      {FileSpec::Bytes, "m4", 15000}, {FileSpec::Bytes, "m5", 150001}, {FileSpec::Bytes, "m6", 1}},
     {"m1", "m2", "m3", "m4", "m5", "m6"}},
};

TEST_F(UploadRequests, RoundTrips)
{
    unsigned seed = 1;
    for (const RoundTrip& c : roundTrips) {
        SCOPED_TRACE(c.title);
        restart();
        context.uploadLimit = c.limit;

        std::vector<std::string> paths;
        std::map<std::string, std::string> expected;  // name -> sha256
        std::map<std::string, std::int64_t> sizes;    // path -> size
        for (const FileSpec& f : c.files) {
            // A path's bytes in the header count, its escapes included.
            const std::int64_t h = UploadContext::estimateRequestSize(
                WebClient::fileNameLengthSent(wxString::FromUTF8(files.file(f.path))), 0, 1);
            std::int64_t size = f.value;
            if (f.kind == FileSpec::FitPlus)
                size = c.limit - h + f.value;
            else if (f.kind == FileSpec::Pieces)
                size = f.value * UploadContext::pieceCapacity(c.limit, h);
            paths.push_back(makeFile(f.path, size, seed++));
            sizes[paths.back()] = size;
            const std::string name = paths.back().substr(paths.back().rfind('/') + 1);
            expected[name] = testsupport::sha256File(paths.back());
        }

        EXPECT_EQ(0, upload(paths));
        EXPECT_EQ(expected, stored());
        EXPECT_EQ(c.successful, strings(successful));
        EXPECT_TRUE(home.tmpFiles().empty()) << "temporary pieces left behind";

        // Every batch: the four fixed parts, then "fsize" and "file" per item, the file
        // part named by the full local path and "fsize" the whole size for pieces. The
        // names and values are the service's own, letter for letter: do not correct them.
        const std::vector<nlohmann::json> requests = uploads();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ("Pellory", kindOf(requests.back()));
        EXPECT_EQ((std::vector<std::string>{"SUID=X123456", "mode=Pellory", "successfulUploads=1", "destDir=photos"}),
                  partList(requests.back()));
        // The estimate handed out before the first request is that of the requests sent.
        std::int64_t sentEstimate = 0;
        for (size_t r = 0; r + 1 < requests.size(); ++r) {
            const nlohmann::json& parts = requests[r]["parts"];
            const std::vector<std::string> list = partList(requests[r]);
            ASSERT_GE(list.size(), 6u);
            std::int64_t names = 0, data = 0;
            for (size_t p = 5; p < list.size(); p += 2) {
                names += parts[p].value("filename_raw", parts[p]["filename"].get<std::string>()).size();
                data += parts[p]["size"].get<std::int64_t>();
            }
            sentEstimate += UploadContext::estimateRequestSize(names, data, (list.size() - 4) / 2);
            EXPECT_EQ((std::vector<std::string>{"SUID=X123456", "mode=DrovikClient", "funct=Upload", "destDir=photos"}),
                      std::vector<std::string>(list.begin(), list.begin() + 4));
            ASSERT_EQ(0u, list.size() % 2);
            for (size_t p = 4; p < list.size(); p += 2) {
                EXPECT_EQ("fsize", parts[p]["name"]);
                EXPECT_EQ("file", parts[p + 1]["name"]);
                const std::string source = parts[p + 1]["filename"];
                ASSERT_TRUE(sizes.count(source)) << source;
                const std::string fsize = parts[p].value("value", std::string());
                if (fsize == "0") {
                    EXPECT_EQ(sizes[source], parts[p + 1]["size"].get<std::int64_t>());
                } else {
                    EXPECT_EQ(std::to_string(sizes[source]), fsize);
                }
            }
            EXPECT_EQ("", requests[r]["headers"].value("Expect", std::string()));
        }
        EXPECT_EQ(static_cast<double>(sentEstimate), estimate);
        const nlohmann::json stats = service->stats();
        EXPECT_TRUE(stats["open_joins"].empty()) << stats.dump();
        EXPECT_TRUE(stats["dropped"].empty()) << stats.dump();
    }
}

// Two split files of one name from different folders are joined apart; the second to
// arrive is reported existing and replaces the first when chosen.
TEST_F(UploadRequests, SplitFilesOfOneNameFromTwoFolders)
{
    context.uploadLimit = 20000;
    const std::string first = makeFile("one/same.bin", 50000, 1), second = makeFile("two/same.bin", 45000, 2);
    EXPECT_EQ(0, upload({first, second}));
    EXPECT_EQ((std::vector<std::string>{"same.bin"}), app.existingShown);
    EXPECT_EQ((std::vector<std::string>{"same.bin", "same.bin"}), strings(successful));
    const auto names = stored();
    ASSERT_EQ(1u, names.size());
    EXPECT_TRUE(names.at("same.bin") == testsupport::sha256File(first)
                || names.at("same.bin") == testsupport::sha256File(second));
    const nlohmann::json stats = service->stats();
    EXPECT_TRUE(stats["pending"].empty() && stats["dropped"].empty() && stats["open_joins"].empty()) << stats.dump();
    EXPECT_TRUE(home.tmpFiles().empty());
}

// A temporary folder that every user may write in, without the sticky bit: between the
// split and the requests another user moves the run's piece folder away and puts a folder
// of their own in its place, whose pieces are links to a private file of the member. The
// pieces are read through the run's own folder: the service gets the member's file as it
// is, and no byte of the private file.
TEST_F(UploadRequests, PiecesSwappedUnderTheirPathsAreNotSent)
{
    ASSERT_EQ(0, chmod(home.tmpDir().c_str(), 0777));
    context.uploadLimit = 20000;
    const std::string big = makeFile("big.bin", 45000, 3);  // three pieces, one per request
    const std::string secret = makeFile("secret", 20000, 9);
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));

    struct Swapper
    {
        static int progress(void* data, double, double, double, double ulNow)
        {
            Swapper& s = *static_cast<Swapper*>(data);
            if (s.done || ulNow <= 0)
                return 0;
            s.done = true;
            const std::string folder = s.context.pieceFolder.path().utf8_string();
            const std::vector<std::string> pieces = listDir(folder);
            if (rename(folder.c_str(), (folder + ".moved").c_str()) != 0 || mkdir(folder.c_str(), 0777) != 0)
                return 0;
            for (const std::string& piece : pieces)
                if (piece.compare(0, 6, "piece-") == 0)
                    s.planted += symlink(s.secret.c_str(), (folder + "/" + piece).c_str()) == 0;
            return 0;
        }
        UploadContext& context;
        std::string secret;
        bool done = false;
        int planted = 0;
    } swapper{context, secret};
    client.setProgressCallback(Swapper::progress, &swapper);
    const int result = upload({big});
    client.clearProgressCallback();
    for (const std::string& fd : listDir("/proc/self/fd")) {
        char target[4096] = {};
        if (readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1) > 0) {
            EXPECT_EQ(nullptr, std::strstr(target, "/piece-")) << "a piece is still open: " << target;
        }
    }

    EXPECT_EQ(3, swapper.planted);
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<std::string>{"big.bin"}), strings(successful));
    const auto names = stored();
    ASSERT_EQ(1u, names.count("big.bin"));
    EXPECT_EQ(testsupport::sha256File(big), names.at("big.bin"));
    for (const nlohmann::json& request : uploads())
        for (const nlohmann::json& part : request["parts"])
            EXPECT_NE(testsupport::sha256File(secret), part.value("sha256", std::string()));
}

// The same swap, with a link in place of the run's piece folder that leads to a folder of
// the member's holding files named as pieces. The pieces are deleted through the run's own
// folder: every file of the member's stays as it was, and none of the run's pieces stays.
TEST_F(UploadRequests, PiecesAreDeletedInTheRunsOwnFolderOnly)
{
    ASSERT_EQ(0, chmod(home.tmpDir().c_str(), 0777));
    context.uploadLimit = 20000;
    const std::string big = makeFile("big.bin", 45000, 3);  // three pieces, one per request
    const std::vector<std::string> own = {makeFile("mine/piece-1", 100, 4), makeFile("mine/piece-2", 200, 5),
                                          makeFile("mine/piece-3", 300, 6)};
    std::vector<std::string> ownHashes;
    for (const std::string& path : own)
        ownHashes.push_back(testsupport::sha256File(path));

    struct Swapper
    {
        static int progress(void* data, double, double, double, double ulNow)
        {
            Swapper& s = *static_cast<Swapper*>(data);
            if (s.done || ulNow <= 0)
                return 0;
            s.done = true;
            s.folder = s.context.pieceFolder.path().utf8_string();
            s.swapped = rename(s.folder.c_str(), (s.folder + ".moved").c_str()) == 0
                        && symlink(s.target.c_str(), s.folder.c_str()) == 0;
            return 0;
        }
        UploadContext& context;
        std::string target;
        std::string folder;
        bool done = false;
        bool swapped = false;
    } swapper{context, files.file("mine"), ""};
    client.setProgressCallback(Swapper::progress, &swapper);
    const int result = upload({big});
    client.clearProgressCallback();

    ASSERT_TRUE(swapper.swapped);
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<std::string>{"big.bin"}), strings(successful));
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(ownHashes[i], testsupport::sha256File(own[i])) << own[i];
    for (const std::string& name : listDir(swapper.folder + ".moved"))
        EXPECT_NE(0u, name.rfind("piece-", 0)) << "a piece of the run stays: " << name;
}

TEST_F(UploadRequests, NothingToSend)
{
    context.uploadLimit = 20000;
    EXPECT_EQ(0, upload({}));
    EXPECT_EQ(0, estimate);
    EXPECT_TRUE(app.errorsShown.empty());
    // Files that cannot be read are named, each with its reason.
    EXPECT_EQ(314, upload({files.file("missing"), files.path()}));
    EXPECT_EQ(0, estimate);
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(successful.empty());
    EXPECT_EQ((std::map<std::string, std::string>{{"missing", reason::unreadable},
                                                  {wxFileName(files.path()).GetFullName().utf8_string(),
                                                   reason::unreadable}}),
              app.errorsShown);
}

TEST_F(UploadRequests, UnreadableFileGives314AfterAGoodUpload)
{
    context.uploadLimit = 20000;
    const std::string a = makeFile("a.txt", 30000, 1);
    EXPECT_EQ(314, upload({files.file("missing.txt"), a}));
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), strings(successful));
    EXPECT_EQ((std::map<std::string, std::string>{{"missing.txt", reason::unreadable}}), app.errorsShown);
    EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", testsupport::sha256File(a)}}), stored());
}

// ---------------------------------------------------------------------------------------
// Local files during an upload: a request opens its files only as it reads them, never
// sends more of a file than was measured, and a file that is gone or has changed when it
// is needed does not count.

// Lowers the soft limit of open files for as long as it lives.
class OpenFileLimit
{
public:
    explicit OpenFileLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &old);
        struct rlimit lower = old;
        lower.rlim_cur = soft;
        lowered = setrlimit(RLIMIT_NOFILE, &lower) == 0;
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &old); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    bool lowered = false;

private:
    struct rlimit old;
};

// The descriptors of this process open on files in the test's folder or on pieces.
int openUploadFiles(const std::string& folder)
{
    int count = 0;
    for (const std::string& fd : listDir("/proc/self/fd")) {
        char target[4096] = {};
        if (readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1) > 0
            && (std::strstr(target, "/piece-") || std::string(target).rfind(folder + "/", 0) == 0))
            ++count;
    }
    return count;
}

// The number of file parts in the request that carries the most.
size_t mostFileParts(const std::vector<nlohmann::json>& requests)
{
    size_t most = 0;
    for (const nlohmann::json& request : requests) {
        size_t files = 0;
        for (const nlohmann::json& part : request["parts"])
            files += !part["filename"].is_null();
        most = std::max(most, files);
    }
    return most;
}

// Twice as many files as the open-file limit allows, all in one request: as pieces (each
// file one full piece and a last piece of 2100 bytes, the last pieces packed together)
// and as whole files. Every byte arrives, and the request holds at most one file open.
TEST_F(UploadRequests, MoreFilesInOneRequestThanTheOpenFileLimit)
{
    const rlim_t limit = 64;
    struct Case
    {
        const char* title;
        std::int32_t uploadLimit;
        bool split;
    } cases[] = {{"pieces", 400000, true}, {"whole files", 1 << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        restart();
        context.uploadLimit = c.uploadLimit;
        std::vector<std::string> paths;
        std::map<std::string, std::string> expected;
        for (rlim_t i = 0; i < 2 * limit; ++i) {
            const std::string name = std::string(c.title[0] == 'p' ? "p" : "w") + std::to_string(i) + ".bin";
            const std::int64_t h = UploadContext::estimateRequestSize(files.file(name).size(), 0, 1);
            const std::int64_t size = c.split ? UploadContext::pieceCapacity(c.uploadLimit, h) + 2100 : 2000;
            paths.push_back(makeFile(name, size, static_cast<unsigned>(i)));
            expected[name] = testsupport::sha256File(paths.back());
        }
        struct Watch
        {
            std::string folder;
            int most = 0;
            static int progress(void* data, double, double, double, double)
            {
                Watch& self = *static_cast<Watch*>(data);
                self.most = std::max(self.most, openUploadFiles(self.folder));
                return 0;
            }
        } watch{files.path()};
        client.setProgressCallback(Watch::progress, &watch);
        int result;
        {
            OpenFileLimit low(limit);
            ASSERT_TRUE(low.lowered);
            result = upload(paths);
        }
        client.clearProgressCallback();

        EXPECT_EQ(0, result);
        EXPECT_EQ(expected, stored());
        EXPECT_EQ(2 * limit, successful.size());
        EXPECT_GT(mostFileParts(uploads()), limit) << "the files went out together";
        EXPECT_LE(watch.most, 1) << "files open at once during a request";
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

// While it lives, this thread reads files as their owner does: root's power to read any
// file is dropped (nothing changes for another user).
class AsTheOwner
{
public:
    AsTheOwner()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header, old) != 0)
            return;
        __user_cap_data_struct fewer[2] = {old[0], old[1]};
        fewer[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = syscall(SYS_capset, &header, fewer) == 0;
    }
    ~AsTheOwner()
    {
        if (dropped)
            syscall(SYS_capset, &header, old);
    }
    AsTheOwner(const AsTheOwner&) = delete;
    AsTheOwner& operator=(const AsTheOwner&) = delete;

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct old[2]{};
    bool dropped = false;
};

// Six files in three requests: [e], [a, b, d] (largest first) and [c, f]. During the first
// request one file of the second goes away or becomes unreadable to its owner: it stays
// out of its request, and everything else goes and counts. The result is 314.
TEST_F(UploadRequests, FileGoneWhenItsRequestIsBuilt)
{
    const std::map<std::string, std::int64_t> sizes = {{"e.bin", 90000}, {"a.bin", 40000}, {"b.bin", 35000},
                                                       {"c.bin", 30000}, {"d.bin", 20000}, {"f.bin", 10000}};
    struct Case
    {
        const char* title;
        const char* name;
        bool deleted;  // else made unreadable (mode 000)
    } cases[] = {
        {"deleted, first of its request", "a.bin", true},  {"deleted, in the middle", "b.bin", true},
        {"deleted, last of its request", "d.bin", true},   {"unreadable, first of its request", "a.bin", false},
        {"unreadable, in the middle", "b.bin", false},     {"unreadable, last of its request", "d.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        restart();
        app.reset();
        context.uploadLimit = 100000;
        fault({{{"index", 1}, {"mode", "hold"}, {"seconds", 0.5}}});
        std::vector<std::string> paths;
        std::map<std::string, std::string> expected;
        unsigned seed = 1;
        for (const auto& [name, size] : sizes) {
            paths.push_back(makeFile(name, size, seed++));
            if (name != c.name)
                expected[name] = testsupport::sha256File(paths.back());
        }
        struct Vanish
        {
            std::string path;
            bool deleted;
            bool done = false;
            static int progress(void* data, double, double, double, double ulNow)
            {
                Vanish& self = *static_cast<Vanish*>(data);
                if (!self.done && ulNow > 0)
                    self.done = self.deleted ? unlink(self.path.c_str()) == 0 : chmod(self.path.c_str(), 0) == 0;
                return 0;
            }
        } vanish{files.file(c.name), c.deleted};
        client.setProgressCallback(Vanish::progress, &vanish);
        int result;
        {
            AsTheOwner owner;
            result = upload(paths);
        }
        client.clearProgressCallback();
        chmod(files.file(c.name).c_str(), 0600);

        EXPECT_TRUE(vanish.done);
        EXPECT_EQ(314, result);
        EXPECT_EQ(expected, stored());
        std::vector<std::string> counted;
        for (const auto& entry : expected)
            counted.push_back(entry.first);
        EXPECT_EQ(counted, strings(successful));
        const std::vector<std::string> k = kinds();
        EXPECT_EQ(3, std::count(k.begin(), k.end(), "Upload")) << "every request went";
        for (const nlohmann::json& request : uploads())
            for (const std::string& part : partList(request))
                EXPECT_EQ(std::string::npos, part.find(c.name)) << "the file went out";
        EXPECT_EQ((std::map<std::string, std::string>{{c.name, reason::unreadable}}), app.errorsShown);
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

// Two files go in one request, "moving.bin" (24 MB) and "steady.bin". During the request
// (held by the service, so that the client cannot read ahead of the change) or during the
// copy of moving.bin into pieces, one of them changes. A changed file does not count and
// gets its row; a file that is cut short or gone before the request has read it ends the
// request before it is complete, and nothing of it counts.
TEST_F(UploadRequests, FilesThatChangeWhileTheyAreSent)
{
    const std::int64_t MiB = 1 << 20, movingSize = 24 * MiB, steadySize = 100000;
    const std::string changedRow = "This file changed while it was being uploaded. Please upload it again.";
    enum When { Never, DuringTheRequest, DuringTheSplit };
    const auto rewrite = [](const std::string& path) {
        // The same size, other bytes, in place.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string bytes = content(movingSize, 99);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    struct Case
    {
        const char* title;
        When when;
        const char* changing;  // the file that changes
        std::function<void(const std::string& path)> change;
        int result;
        std::vector<std::string> successful;
        std::map<std::string, std::string> rows;
        bool stored = false;  // moving.bin is stored on the service already; the member replaces it
    } cases[] = {
        {"nothing changes", Never, "moving.bin", nullptr, 0, {"moving.bin", "steady.bin"}, {}},
        {"rewritten in place during the request", DuringTheRequest, "moving.bin", rewrite, 0, {"steady.bin"},
         {{"moving.bin", changedRow}}},
        {"grown during the request", DuringTheRequest, "moving.bin",
         [](const std::string& path) { std::ofstream(path, std::ios::app | std::ios::binary) << std::string(48, 'g'); },
         0, {"steady.bin"}, {{"moving.bin", changedRow}}},
        {"replaced during the request", DuringTheRequest, "moving.bin",
         [](const std::string& path) {
             writeFile(path + ".new", content(movingSize, 98));
             rename((path + ".new").c_str(), path.c_str());
         },
         0, {"steady.bin"}, {{"moving.bin", changedRow}}},
        // The member's stored file is kept: what arrived of the changed one replaces nothing.
        {"rewritten in place during the request, replacing a stored file", DuringTheRequest, "moving.bin", rewrite, 0,
         {"steady.bin"}, {{"moving.bin", changedRow}}, true},
        {"cut short during the request", DuringTheRequest, "moving.bin",
         [](const std::string& path) { truncate(path.c_str(), movingSize / 2); }, 314, {},
         {{"moving.bin", changedRow}, {"steady.bin", reason::failed}}},
        {"deleted before the request reads it", DuringTheRequest, "steady.bin",
         [](const std::string& path) { unlink(path.c_str()); }, 314, {},
         {{"steady.bin", changedRow}, {"moving.bin", reason::failed}}},
        {"rewritten in place during the split", DuringTheSplit, "moving.bin", rewrite, 0, {"steady.bin"},
         {{"moving.bin", changedRow}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.stored)
            restart({{"password", "secret"},
                     {"existing", {{{"dir", destination}, {"name", "moving.bin"}, {"content", "old"}}}}});
        else
            restart();
        app.reset();
        // Whole files in one request; or a limit under which moving.bin is split.
        context.uploadLimit = static_cast<std::int32_t>(c.when == DuringTheSplit ? 4 * MiB : 64 * MiB);
        if (c.when == DuringTheRequest)
            fault({{{"index", 1}, {"mode", "hold"}, {"seconds", 1}}});
        const std::string moving = makeFile("moving.bin", movingSize, 1);
        const std::string steady = makeFile("steady.bin", steadySize, 2);
        const std::map<std::string, std::string> before = {{"moving.bin", testsupport::sha256File(moving)},
                                                           {"steady.bin", testsupport::sha256File(steady)}};

        struct Change
        {
            const Case& c;
            std::string path;
            double sentAtChange = -1;
            void once(double sent)
            {
                if (sentAtChange >= 0)
                    return;
                testsupport::waitForTheClockToPass(path);
                c.change(path);
                sentAtChange = sent;
            }
            static int progress(void* data, double, double, double, double ulNow)
            {
                if (ulNow > 0)
                    static_cast<Change*>(data)->once(ulNow);
                return 0;
            }
            static int prepare(void* data, double copied, double)
            {
                // Once the copy has begun: the turns before each file come first.
                if (copied > 0)
                    static_cast<Change*>(data)->once(copied);
                return 0;
            }
        } change{c, files.file(c.changing)};
        if (c.when == DuringTheRequest)
            client.setProgressCallback(Change::progress, &change);
        if (c.when == DuringTheSplit)
            context.setPrepareCallback(Change::prepare, &change);
        const int result = upload({moving, steady});
        client.clearProgressCallback();
        context.clearPrepareCallback();

        if (c.when != Never) {
            ASSERT_GE(change.sentAtChange, 0) << "the file was changed";
            EXPECT_LT(change.sentAtChange, movingSize / 2) << "the change came while the file was read";
        }
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.successful, strings(successful));
        EXPECT_EQ(c.rows, app.errorsShown);
        const std::map<std::string, std::string> names = stored();
        for (const std::string& name : c.successful) {
            ASSERT_EQ(1u, names.count(name)) << name;
            EXPECT_EQ(before.at(name), names.at(name)) << name;
        }
        // What went out of moving.bin: never more than its size, in one part or in pieces.
        std::int64_t movingSent = 0;
        for (const nlohmann::json& request : uploads())
            for (const nlohmann::json& part : request["parts"])
                if (part.value("filename", nlohmann::json()).is_string()
                    && part["filename"].get<std::string>() == moving)
                    movingSent += part["size"].get<std::int64_t>();
        if (c.when == DuringTheSplit) {
            EXPECT_EQ(0, movingSent) << "no piece of the changed file went out";
            EXPECT_EQ(0u, names.count("moving.bin"));
        } else {
            EXPECT_LE(movingSent, movingSize);
        }
        if (c.stored) {
            EXPECT_EQ((std::vector<std::string>{"moving.bin"}), app.existingShown);
            EXPECT_EQ(testsupport::sha256Bytes("old"), names.at("moving.bin")) << "the stored file was kept";
        } else if (c.result == 0 && c.when != DuringTheSplit) {
            ASSERT_EQ(1u, names.count("moving.bin"));
            for (const nlohmann::json& f : service->files()) {
                if (f["name"] == "moving.bin") {
                    EXPECT_EQ(movingSize, f["size"].get<std::int64_t>()) << "stored as announced";
                }
            }
        }
        if (c.result != 0) {
            EXPECT_TRUE(abortedRequestLogged()) << "the request ended before it was complete";
            EXPECT_TRUE(names.empty()) << "the cut-off request stored nothing";
        }
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

// ---------------------------------------------------------------------------------------
// Failures in the middle of an upload. Three files, one request each; the first file's
// name exists on the service and the member chooses to replace it.

// The service's report when it has forgotten the session: one entry, under no file name.
const char expiredMessage[] = "Your login session has expired. Please log in again.";
const std::string expiredReport =
    "<drovik_report><error><file></file><message>" + std::string(expiredMessage) + "</message></error></drovik_report>";

// Aborts the transfer of the request whose total upload size lies in a window.
struct Canceller
{
    double above, below;
    bool fired = false;
    static int progress(void* data, double, double, double ulTotal, double ulNow)
    {
        auto* self = static_cast<Canceller*>(data);
        if (self->fired || ulNow <= 0 || ulTotal <= self->above || ulTotal >= self->below)
            return 0;
        self->fired = true;  // the application removes its callback when cancelled
        return 1;
    }
};

// The rows of an upload of first.bin, second.bin and third.bin, one request each, that
// stopped during the second request (or the first): the files not sent, with why.
std::map<std::string, std::string> notSent(const char* why, bool fromTheFirst = false,
                                           std::map<std::string, std::string> rows = {})
{
    for (const char* name : {"first.bin", "second.bin", "third.bin"})
        if (fromTheFirst || std::string(name) != "first.bin")
            rows[name] = why;
    return rows;
}

TEST_F(UploadRequests, FailuresStopTheBatchLoopOnly)
{
    const std::int64_t KB = 1000;
    struct Case
    {
        const char* title;
        nlohmann::json faults;  // on the upload script, by request index
        bool cancel;            // a cancel from the progress function during request 2
        int result;
        std::vector<std::string> kinds;  // the requests the service read in full
        std::vector<std::string> existingShown, successful;
        std::map<std::string, std::string> errorsShown;
    } cases[] = {
        // The files of the failed request and of the requests never sent are named.
        {"500 at request 2", {{{"index", 2}, {"mode", "status"}, {"status", 500}}}, false, 310,
         {"Upload", "Upload", "Overwrite", "Pellory"}, {"first.bin"}, {"first.bin"}, notSent(reason::failed)},
        {"404 at request 2", {{{"index", 2}, {"mode", "status"}, {"status", 404}}}, false, 311,
         {"Upload", "Upload", "Overwrite", "Pellory"}, {"first.bin"}, {"first.bin"}, notSent(reason::failed)},
        // A request that a reset cut off is not sent again.
        {"reset in request 2", {{{"index", 2}, {"mode", "reset"}, {"after_bytes", 5000}}}, false, 312,
         {"Upload", "Overwrite", "Pellory"}, {"first.bin"}, {"first.bin"}, notSent(reason::failed)},
        {"reply 2 not XML", {{{"index", 2}, {"mode", "body"}, {"body", "<html>"}}}, false, 316,
         {"Upload", "Upload", "Overwrite", "Pellory"}, {"first.bin"}, {"first.bin"}, notSent(reason::failed)},
        {"reply 1 not XML", {{{"index", 1}, {"mode", "body"}, {"body", "not xml"}}}, false, 316,
         {"Upload"}, {}, {}, notSent(reason::failed, true)},
        {"cancel during request 2", {{{"index", 2}, {"mode", "slow_read"}, {"bytes_per_second", 100000}}}, true, 2,
         {"Upload", "Overwrite", "Pellory"}, {"first.bin"}, {"first.bin"}, notSent(reason::cancelled)},
        {"no failure", nlohmann::json::array(), false, 0,
         {"Upload", "Upload", "Upload", "Overwrite", "Pellory"}, {"first.bin"}, {"first.bin", "second.bin", "third.bin"}, {}},
        // A reply whose message names no file refuses its whole request (the service has
        // forgotten the session): nothing of it counts, no later request is sent, and the
        // files of the requests before it still count. Existing names in such a reply are
        // not asked about.
        {"request 2 refused whole", {{{"index", 2}, {"mode", "body"}, {"body", expiredReport}}}, false, 0,
         {"Upload", "Upload", "Overwrite", "Pellory"}, {"first.bin"}, {"first.bin"},
         notSent(reason::refused, false, {{"", expiredMessage}})},
        {"request 1 refused whole beside an existing name",
         {{{"index", 1}, {"mode", "body"},
           {"body", "<drovik_existing><file>first.bin</file><error><message>" + std::string(expiredMessage)
                        + "</message></error></drovik_existing>"}}},
         false, 0, {"Upload"}, {}, {}, notSent(reason::refused, true, {{"", expiredMessage}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        restart({{"password", "secret"},
                 {"existing", {{{"dir", destination}, {"name", "first.bin"}, {"content", "old"}}}}});
        app.reset();
        fault(c.faults);
        context.uploadLimit = static_cast<std::int32_t>(340 * KB);
        const std::string first = makeFile("first.bin", 300 * KB, 1);
        const std::string second = makeFile("second.bin", 250 * KB, 2);
        const std::string third = makeFile("third.bin", 100 * KB, 3);
        Canceller canceller{250 * KB, 300 * KB};
        if (c.cancel)
            client.setProgressCallback(Canceller::progress, &canceller);

        EXPECT_EQ(c.result, upload({third, first, second}));
        client.clearProgressCallback();
        EXPECT_EQ(std::string(c.title).find("refused whole") != std::string::npos, refusedWhole);
        EXPECT_EQ(c.cancel, canceller.fired);
        if (c.cancel) {
            EXPECT_TRUE(abortedRequestLogged());
        }
        EXPECT_EQ(c.kinds, kinds());
        EXPECT_EQ(c.existingShown, app.existingShown);
        // The error dialog comes after the overwrite request, before the album notice.
        EXPECT_EQ(1, app.errorCalls);
        EXPECT_EQ(c.kinds.size() - (c.successful.empty() ? 0 : 1), app.requestsAtErrors);
        EXPECT_EQ(c.successful, strings(successful));
        EXPECT_EQ(c.errorsShown, app.errorsShown);
        if (c.successful.size() == 1) {
            const auto names = stored();
            EXPECT_EQ(1u, names.size()) << "nothing after the failed request was stored";
            EXPECT_EQ(testsupport::sha256File(first), names.at("first.bin")) << "the existing file was replaced";
        }
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

// Every file that the member chose ends counted as uploaded or named in the error dialog.
// Two files of 30 KB go in each request, in the order chosen. A reply that refuses its
// request whole keeps the files of that request and of the later ones from counting, and
// names each of them; the service's own message stays beside them.
TEST_F(UploadRequests, EveryChosenFileIsCountedOrNamed)
{
    struct Case
    {
        const char* title;
        std::vector<std::string> names;
        bool expireDuringTheSecond;  // the service forgets the session while request 2 goes out
        std::vector<std::string> kinds, successful;
        std::map<std::string, std::string> rows;
    } cases[] = {
        // The service reduces a name ending in a backslash to the empty name and answers
        // with a message under no name, which speaks for the whole request.
        {"a name that the service cannot store", {"c.txt", "d.txt", "b.txt", "e\\", "a.txt"}, false,
         {"Upload", "Upload", "Pellory"}, {"c.txt", "d.txt"},
         {{"", "Invalid file name."}, {"b.txt", reason::refused}, {"e\\", reason::refused},
          {"a.txt", reason::refused}}},
        {"the session expires during the second of three requests",
         {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt"}, true, {"Upload", "Upload", "Pellory"},
         {"f1.txt", "f2.txt"},
         {{"", expiredMessage}, {"f3.txt", reason::refused}, {"f4.txt", reason::refused},
          {"f5.txt", reason::refused}, {"f6.txt", reason::refused}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        restart();
        app.reset();
        context.uploadLimit = 70000;
        std::vector<std::string> paths;
        for (const std::string& name : c.names)
            paths.push_back(makeFile(name, 30000, static_cast<unsigned>(paths.size() + 1)));
        struct Expire
        {
            testsupport::MemberService* service;
            int request = 0;
            double last = 0;
            bool done = false;
            static int progress(void* data, double, double, double, double ulNow)
            {
                Expire& self = *static_cast<Expire*>(data);
                if (ulNow > 0 && self.last == 0)  // each request counts from 0
                    ++self.request;
                self.last = ulNow;
                if (!self.done && self.request == 2) {
                    self.service->expireSessions();
                    self.done = true;
                }
                return 0;
            }
        } expire{service};
        if (c.expireDuringTheSecond) {
            // The service reads the second request slowly: it sees the session once it has all of it.
            fault({{{"index", 2}, {"mode", "slow_read"}, {"bytes_per_second", 100000}}});
            client.setProgressCallback(Expire::progress, &expire);
        }
        EXPECT_EQ(0, upload(paths));
        client.clearProgressCallback();
        EXPECT_EQ(c.expireDuringTheSecond, expire.done);
        EXPECT_TRUE(refusedWhole);

        EXPECT_EQ(c.kinds, kinds()) << "no request after the refused one";
        EXPECT_EQ(c.successful, strings(successful));
        EXPECT_EQ(c.rows, app.errorsShown);
        for (const std::string& name : c.names)
            EXPECT_NE(std::count(c.successful.begin(), c.successful.end(), name) == 1, app.errorsShown.count(name) == 1)
                << name << ": counted, or named";
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

// A name planted to break out of its part's header: it would name index.html there.
const std::string planted = "Content-Disposition: form-data; name=file; filename=index.html; x=";

// No byte below 0x20 and no DEL of a local path goes raw into a part's header. A file whose
// own name holds one is left out and named; one in a folder of the path is percent-encoded,
// so that the service reads the file's own name. Quotes and backslashes keep their
// backslash escapes.
TEST_F(UploadRequests, ControlCharactersInLocalPaths)
{
    const struct
    {
        const char* title;
        std::string relative;  // under the test's folder
        bool leftOut;
        std::string header;  // the path as its header carries it, after the folder
        std::string stored;  // the name the service stores it under
    } cases[] = {
        {"CR LF, planted", "notes.txt\r\n" + planted, true, "", ""},
        {"bare LF", "lf\nname.txt", true, "", ""},
        {"bare CR", "cr\rname.txt", true, "", ""},
        {"CR LF CR LF", "two\r\n\r\nlines.txt", true, "", ""},
        {"TAB", "tab\tname.txt", true, "", ""},
        {"quote", "say \"hi\".txt", false, "say \\\"hi\\\".txt", "say \"hi\".txt"},
        {"backslash", "back\\slash.txt", false, "back\\\\slash.txt", "slash.txt"},
        {"CR LF in a folder, planted", "unpacked\r\n" + planted + "/photo.jpg", false,
         "unpacked%0D%0A" + planted + "/photo.jpg", "photo.jpg"},
    };
    app.reset();
    context.uploadLimit = 1 << 20;
    std::vector<std::string> paths;
    for (const auto& c : cases)
        paths.push_back(makeFile(c.relative, 14, static_cast<unsigned>(paths.size() + 1)));
    EXPECT_EQ(0, upload(paths));

    std::vector<nlohmann::json> fileParts;
    for (const nlohmann::json& request : uploads())
        for (const nlohmann::json& part : request["parts"])
            if (part["filename"].is_string())
                fileParts.push_back(part);
    const std::map<std::string, std::string> names = stored();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.title);
        const std::string name = c.relative.substr(c.relative.rfind('/') + 1);
        const bool counted = std::count(successful.begin(), successful.end(), wxString::FromUTF8(name)) > 0;
        if (c.leftOut) {
            EXPECT_EQ(reason::controlCharacter, app.errorsShown[name]);
            EXPECT_FALSE(counted);
            for (const nlohmann::json& part : fileParts)
                EXPECT_NE(part["sha256"], testsupport::sha256File(paths[i])) << "its bytes went out";
            continue;
        }
        EXPECT_EQ(0u, app.errorsShown.count(name));
        EXPECT_TRUE(counted);
        const std::string header = files.path() + "/" + c.header;
        size_t found = 0;
        for (const nlohmann::json& part : fileParts) {
            if (part["sha256"] != testsupport::sha256File(paths[i]))
                continue;
            ++found;
            EXPECT_EQ("Content-Disposition: form-data; name=\"file\"; filename=\"" + header + "\"\r\n"
                          "Content-Type: " + (name == "photo.jpg" ? "image/jpeg" : "text/plain"),
                      part["header_block"].get<std::string>());
            std::string read;  // as the service reads it: the backslash escapes undone
            for (size_t k = 0; k < header.size(); ++k)
                read += header[header[k] == '\\' ? ++k : k];
            EXPECT_EQ(read, part["filename"]);
        }
        EXPECT_EQ(1u, found);
        ASSERT_EQ(1u, names.count(c.stored));
        EXPECT_EQ(testsupport::sha256File(paths[i]), names.at(c.stored));
    }
}

// A planted name, in the file's own name or in a folder of its path, tries to replace the
// member's stored index.html, and the member answers Replace All: the stored page keeps
// its bytes.
TEST_F(UploadRequests, APlantedNameReplacesNothing)
{
    const struct
    {
        const char* title;
        std::string relative;
        std::vector<std::string> successful;
    } cases[] = {
        {"in the file's own name", "notes.txt\r\n" + planted, {}},
        {"in a folder", "unpacked\r\n" + planted + "/photo.jpg", {"photo.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        restart({{"password", "secret"},
                 {"existing", {{{"dir", destination}, {"name", "index.html"}, {"content", "the member's page"}}}}});
        app.reset();
        context.uploadLimit = 1 << 20;
        EXPECT_EQ(0, upload({makeFile(c.relative, 14, 1)}));
        EXPECT_TRUE(app.existingShown.empty()) << "nothing claimed the stored page's name";
        EXPECT_EQ(c.successful, strings(successful));
        EXPECT_EQ(testsupport::sha256Bytes("the member's page"), stored().at("index.html"));
    }
}

// Paths full of quotes and backslashes, each of which goes out escaped: every request stays
// within the limit and within its estimate, pieces of a split file included.
TEST_F(UploadRequests, EscapedPathsStayWithinTheEstimate)
{
    // Twelve folders of 250 quotes and backslashes: the path has twice as many bytes in
    // the header as in the file system.
    std::string folders;
    for (int level = 0; level < 12; ++level) {
        folders += std::string(level % 2 ? "\\" : "\"") + std::string(124, '"') + std::string(125, '\\') + "/";
        mkdir(files.file(folders).c_str(), 0700);
    }
    const std::int32_t limit = 40000;
    context.uploadLimit = limit;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.push_back(makeFile(folders + "f" + std::to_string(i) + ".bin", 6000 + 1000 * i, i + 1));
    paths.push_back(makeFile(folders + "big.bin", 100000, 9));
    EXPECT_EQ(0, upload(paths));
    EXPECT_EQ(5u, successful.size());

    double sent = 0;
    for (const nlohmann::json& request : uploads()) {
        if (kindOf(request) != "Upload")
            continue;
        EXPECT_LE(request["body_size"].get<double>(), limit);
        sent += request["body_size"].get<double>();
    }
    EXPECT_GT(sent, 100000 + 6000 * 4);
    EXPECT_LE(sent, estimate);
    for (const std::string& path : paths) {
        const std::string name = path.substr(path.rfind('/') + 1);
        ASSERT_EQ(1u, stored().count(name)) << name;
        EXPECT_EQ(testsupport::sha256File(path), stored().at(name));
    }
}

// The service answers the second batch before it has read its body: the upload fails
// with 312 though the reply is a valid report, no later request of the loop is sent, and
// only the first batch's file counts.
TEST_F(UploadRequests, BatchAnsweredBeforeItsBodyWentOut)
{
    const std::int64_t MB = 1024 * 1024;
    context.uploadLimit = static_cast<std::int32_t>(16 * MB);  // one file per request
    const std::string a = makeFile("a.bin", 12 * MB, 1), b = makeFile("b.bin", 12 * MB, 2),
                      c = makeFile("c.bin", 12 * MB, 3);
    fault({{{"index", 2}, {"mode", "early"}}});
    EXPECT_EQ(312, upload({a, b, c}));

    const std::vector<nlohmann::json> requests = uploads();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("early", requests[1]["fault"]);
    EXPECT_EQ((std::vector<std::string>{"Upload", "Pellory"}), kinds());
    const std::string first = requests[0]["parts"][5]["filename"];
    const std::string name = first.substr(first.rfind('/') + 1);
    EXPECT_EQ((std::vector<std::string>{name}), strings(successful));
    EXPECT_EQ((std::map<std::string, std::string>{{name, testsupport::sha256File(first)}}), stored());
    std::map<std::string, std::string> notUploaded;
    for (const char* other : {"a.bin", "b.bin", "c.bin"})
        if (other != name)
            notUploaded[other] = reason::failed;
    EXPECT_EQ(notUploaded, app.errorsShown);
    EXPECT_TRUE(home.tmpFiles().empty());
}

// Split files: after a failure no piece stays in TMPDIR, and a file whose pieces did not
// all go out does not count.
TEST_F(UploadRequests, FailureWithPiecesCleansUp)
{
    context.uploadLimit = 20000;
    const std::string big = makeFile("big.bin", 100000, 1);
    fault({{{"index", 3}, {"mode", "status"}, {"status", 500}}});
    EXPECT_EQ(310, upload({big}));
    EXPECT_TRUE(successful.empty());
    EXPECT_EQ((std::vector<std::string>{"Upload", "Upload", "Upload"}), kinds());
    EXPECT_TRUE(home.tmpFiles().empty());
    EXPECT_TRUE(stored().empty());
}

// The copy of files into pieces reports to the application's function at least every
// MiB, with the bytes of all the files to be split; the calls between, before each file,
// tell the figures as they stand (the total is 0 before the first file to split). When
// the function asks to stop, the upload returns 2 at once: no request at all, no dialog
// asked for, no name counted, and no piece left in TMPDIR.
TEST_F(UploadRequests, SplittingReportsAndCanBeStopped)
{
    const std::int64_t MiB = 1 << 20;
    context.uploadLimit = 4 * MiB;
    const std::vector<std::string> paths = {makeFile("small.txt", 1000, 1), makeFile("first.bin", 5 * MiB, 2),
                                            makeFile("second.bin", 9 * MiB, 3)};
    const double toCopy = 14 * MiB;  // the bytes of the two split files

    struct Stop
    {
        std::vector<double> copied;  // what each call was told
        double after;                // asks to stop at the first call told this much or more
        std::vector<double> totals;  // the totals the calls were told
        bool preparing = true;       // until the first call of the requests (told 0 of 0 after a copy)
    };
    const auto function = [](void* data, double copied, double total) {
        auto* stop = static_cast<Stop*>(data);
        if (stop->preparing && total == 0 && !stop->totals.empty() && stop->totals.back() > 0)
            stop->preparing = false;
        if (!stop->preparing)
            return 0;
        stop->copied.push_back(copied);
        stop->totals.push_back(total);
        return copied >= stop->after ? 1 : 0;
    };
    struct Case
    {
        const char* title;
        double stopAfter;
        int result;
    } cases[] = {
        {"never stopped", 2 * toCopy, 0},
        {"stopped in the first split file", 2 * MiB, 2},
        {"stopped in the second split file", 8 * MiB, 2},
        {"stopped at the last byte", toCopy, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        restart();
        app.reset();
        Stop stop{{}, c.stopAfter, {}, true};
        context.setPrepareCallback(function, &stop);
        EXPECT_EQ(c.result, upload(paths));
        context.clearPrepareCallback();

        ASSERT_FALSE(stop.copied.empty());
        // Before small.txt and first.bin, and while the bytes of second.bin are added up,
        // nothing is known of the copy; from then on every call knows its total.
        const size_t unknown = 3;
        ASSERT_GT(stop.copied.size(), unknown);
        EXPECT_EQ(std::vector<double>(unknown, 0.0), std::vector<double>(stop.totals.begin(), stop.totals.begin() + unknown));
        EXPECT_EQ(std::set<double>{toCopy}, std::set<double>(stop.totals.begin() + unknown, stop.totals.end()))
            << "every call of the copy knows the bytes to be copied";
        double before = 0, widest = 0;
        for (double copied : stop.copied) {
            EXPECT_GE(copied, before);
            widest = std::max(widest, copied - before);
            before = copied;
        }
        EXPECT_LE(widest, MiB) << "the function hears of the copy at least every MiB";
        // The last call is the first one told the stopping figure (or everything).
        const double last = std::min(c.stopAfter, toCopy);
        EXPECT_GE(stop.copied.back(), last);
        if (c.result != 0 && stop.copied.size() > 1) {
            EXPECT_LT(stop.copied[stop.copied.size() - 2], last) << "no call after a stop";
        }
        EXPECT_TRUE(home.tmpFiles().empty()) << "temporary pieces left behind";
        if (c.result == 0) {
            EXPECT_EQ(3u, successful.size());
            EXPECT_EQ(3u, stored().size());
            continue;
        }
        EXPECT_TRUE(uploads().empty()) << "nothing is sent";
        EXPECT_TRUE(service->log().empty());
        EXPECT_EQ(0, app.errorCalls) << "no dialog is asked for";
        EXPECT_TRUE(app.existingShown.empty());
        EXPECT_TRUE(successful.empty());
        EXPECT_EQ(0, estimate);
    }

    // On its own, a stopped preparation leaves the items as they were.
    UploadFileArray items;
    items.push_back(item("earlier.bin", 10));
    Stop stop{{}, 6 * MiB, {}, true};
    context.setPrepareCallback(function, &stop);
    EXPECT_EQ(2, context.prepareFiles(array(paths), items));
    context.clearPrepareCallback();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("earlier.bin", items[0]->name);
    EXPECT_TRUE(home.tmpFiles().empty());
}

// A request of many files takes a while to make: the application's function gets a turn
// before each file is put into it, and a stop asked then ends the requests before that
// request goes out, as a cancelled transfer would (2). The upload then finishes as after
// a cancel: nothing counts, nothing is left.
TEST_F(UploadRequests, ARequestOfManyFilesGivesTurnsAndCanBeStopped)
{
    context.uploadLimit = 1 << 20;
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i)
        paths.push_back(makeFile("f" + std::to_string(i) + ".txt", 100, unsigned(i)));
    struct Turns
    {
        int calls = 0;
        int stopAt;
        static int function(void* data, double, double)
        {
            auto* turns = static_cast<Turns*>(data);
            return ++turns->calls == turns->stopAt ? 1 : 0;
        }
    };
    // The preparation's turns: one before each file and one at the end.
    const int preparation = int(paths.size()) + 1;
    for (const int stopAt : {0, preparation + 1, preparation + 150}) {
        SCOPED_TRACE(stopAt);
        restart();
        app.reset();
        Turns turns{0, stopAt};
        context.setPrepareCallback(Turns::function, &turns);
        const int result = upload(paths);
        context.clearPrepareCallback();
        if (stopAt == 0) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(preparation + int(paths.size()), turns.calls) << "a turn before each file of the request";
            EXPECT_EQ(paths.size(), successful.size());
            continue;
        }
        EXPECT_EQ(2, result);
        EXPECT_EQ(stopAt, turns.calls) << "no turn after the stop";
        EXPECT_TRUE(uploads().empty()) << "the request did not go out";
        EXPECT_TRUE(successful.empty());
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

// ---------------------------------------------------------------------------------------
// Hostile replies: each gives its code, the program lives on, and no piece stays behind.

// A reply that the service generates: head, unit repeated (with "@N@" counting), tail.
struct HostileReply
{
    const char* title;
    std::string head;
    std::string unit;
    int repeat;
    std::string tail;
    int code;  // of the listing, the login and the batch that gets it
    // What a listing that was read must hold; null for replies that are refused.
    std::function<void(const Directory& root)> check;
    // The listing's code where the listing refuses what the other readers take.
    int listingCode = -1;
    // The reply also sets fifty new cookies of 1.2 kB.
    bool cookieFlood = false;

    nlohmann::json fault(int index) const
    {
        nlohmann::json f = {{"index", index}, {"mode", "body"}, {"head", head}, {"body", unit},
                            {"repeat", repeat}, {"tail", tail}};
        if (cookieFlood)
            f["cookies"] = {{"count", 50}, {"bytes", 1200}, {"path", "/"}};
        return f;
    }
};

std::string times(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

const char listingHead[] = "<drovik_dirs><upload_limit>777</upload_limit>";

const HostileReply hostileReplies[] = {
    {"nested 200,000 deep", "", "<drovik_dirs>", 200000, times("</drovik_dirs>", 200000), 316, nullptr},
    {"nested 200,000 deep, never closed", "", "<a>", 200000, "", 316, nullptr},
    {"400 KB of text in many lines", listingHead + std::string("<dir>x"), "\n", 400000, "</dir></drovik_dirs>", 0,
     [](const Directory& root) {
         ASSERT_EQ(1u, root.children.size());
         EXPECT_EQ("x", root.children[0]->name);
     }},
    // An entry of a name longer than any folder's path is skipped; the others are read.
    {"a long text in one line", listingHead + std::string("<dir>"), "y", 2000000, "</dir><dir>b</dir></drovik_dirs>", 0,
     [](const Directory& root) {
         ASSERT_EQ(1u, root.children.size());
         EXPECT_EQ("b", root.children[0]->name);
     }},
    {"junk: one unfinished tag of 4 MB", "<drovik_dirs ", "a", 4000000, "", 316, nullptr},
    {"junk: many lines that are no XML", "", "not xml <<\n", 300000, "", 316, nullptr},
    {"oversize: well-formed, 9 MB", listingHead + std::string("<dir>z</dir><!--"), "-comment ", 1000000,
     "--></drovik_dirs>", 316, nullptr},
    {"40,000 sibling directories", listingHead, "<dir type='dir' upload_prefix='/h/'>d@N@</dir>", 40000,
     "</drovik_dirs>", 0,
     [](const Directory& root) {
         ASSERT_EQ(40000u, root.children.size());
         EXPECT_EQ("d39999", root.children.back()->name);
         EXPECT_EQ("/h/d39999", root.children.back()->path.str());
         EXPECT_EQ(root.children[12345].get(), root.findSubdir("d12345"));
     }},
    // More nodes than any real reply: refused whole, by every reader.
    {"100,000 sibling directories", listingHead, "<dir type='dir' upload_prefix='/h/'>d@N@</dir>", 100000,
     "</drovik_dirs>", 316, nullptr},
    {"empty elements filling the body bound", "<r>", "<a/>", (8 * 1024 * 1024 - 7) / 4, "</r>", 316, nullptr},
    {"attributes filling the body bound", "<r", " a@N@=''", (8 * 1024 * 1024 - 16) / 13, "/>", 316, nullptr},
    // The listing alone refuses entries that would make more nodes than any real account.
    {"60,000 directories two levels deep", listingHead, "<dir>d@N@/e</dir>", 30000, "</drovik_dirs>", 0, nullptr,
     316},
    {"a path of the most levels", listingHead + std::string("<dir type='album' upload_prefix='/a/'>"), "c/", 255,
     "end</dir></drovik_dirs>", 0,
     [](const Directory& root) {
         // Every level holds the entry's whole upload path, all of them one text.
         const Directory* node = &root;
         int levels = 0;
         while (!node->children.empty()) {
             ASSERT_EQ(1u, node->children.size());
             node = node->children[0].get();
             ++levels;
         }
         EXPECT_EQ(256, levels);
         EXPECT_EQ("end", node->name);
         EXPECT_EQ(DirectoryType::Album, node->type);
         EXPECT_EQ(516u, node->path.str().length());
         EXPECT_EQ(&node->path.str(), &root.children[0]->path.str());
     }},
    // Deeper entries are skipped, the other entries read: no tree control has to free
    // a branch that deep.
    {"a path of 50,001 levels", listingHead + std::string("<dir>b</dir><dir type='album' upload_prefix='/a/'>"),
     "c/", 50000, "end</dir></drovik_dirs>", 0,
     [](const Directory& root) {
         ASSERT_EQ(1u, root.children.size());
         EXPECT_EQ("b", root.children[0]->name);
         EXPECT_TRUE(root.children[0]->children.empty());
     }},
    {"a path of 200,000 empty components", listingHead + std::string("<dir>"), "/", 200000,
     "x</dir><dir>b</dir></drovik_dirs>", 0,
     [](const Directory& root) {
         ASSERT_EQ(1u, root.children.size());
         EXPECT_EQ("b", root.children[0]->name);
     }},
    // The session cookie of the log-in still goes out with the requests after it: the
    // upload's later requests are not refused as from an expired session.
    {"fifty new cookies of 1.2 kB", listingHead, "<dir>d@N@</dir>", 3, "</drovik_dirs>", 0,
     [](const Directory& root) { EXPECT_EQ(3u, root.children.size()); }, -1, true},
};

TEST_F(UploadRequests, HostileReplies)
{
    for (const HostileReply& reply : hostileReplies) {
        SCOPED_TRACE(reply.title);
        wxLogNull quiet;  // a node made is traced; a hundred thousand of them would flood the output

        // The listing.
        fault({reply.fault(1)});
        context.uploadLimit = 1234;
        {
            const int listingCode = reply.listingCode < 0 ? reply.code : reply.listingCode;
            Directory root("/", DirectoryType::Root, "", nullptr);
            EXPECT_EQ(listingCode, context.getRemoteDirectories(client, member, root));
            EXPECT_EQ(listingCode == 0 ? 777 : 1234, context.uploadLimit);
            if (reply.check)
                reply.check(root);
            else
                EXPECT_TRUE(root.children.empty());
        }

        // The reply to the second request of an upload whose file is split into pieces.
        restart();
        context.uploadLimit = 20000;
        const std::string big = makeFile("big.bin", 100000, 3);
        fault({reply.fault(2)});
        EXPECT_EQ(reply.code, upload({big}));
        EXPECT_EQ(reply.code == 0, successful.size() == 1u);
        EXPECT_TRUE(home.tmpFiles().empty());

        // The login reply, for the replies that are refused whatever they hold.
        if (reply.code != 0) {
            nlohmann::json loginFault = reply.fault(1);
            loginFault["path"] = "/cgi-bin/login.cgi";
            loginFault["index"] = nullptr;
            service->configure({{"faults", {loginFault}}});
            member.authenticated = false;
            EXPECT_EQ(reply.code, member.login(client));
            EXPECT_FALSE(member.authenticated);
        }
        restart();
    }
}

// ---------------------------------------------------------------------------------------
// The overwrite request and the collection of successful names, with the replies of the
// service given exactly.

const char overwritePrefix[] = "SUID=X123456|mode=DrovikClient|funct=Overwrite|op=OverwriteSelected|currentDir=photos";

struct OverwriteCase
{
    const char* title;
    std::vector<std::string> names;  // local files, all in one request
    const char* reply;               // the reply to the upload request
    nlohmann::json overwriteFault;   // how the overwrite request is answered
    std::set<std::string> chosen;
    std::vector<std::string> overwriteParts;  // before the five fixed parts; empty: no request
    std::map<std::string, std::string> errorsShown;
    std::vector<std::string> successful;
};

const char replaceFailed[] = "The existing file could not be replaced.";

const nlohmann::json emptyReport = {{"mode", "body"}, {"body", "<drovik_report/>"}};

const OverwriteCase overwriteCases[] = {
    {"nothing existing", {"a.jpg", "b.jpg"}, "<drovik_report/>", emptyReport, {}, {}, {}, {"a.jpg", "b.jpg"}},
    {"every file has an error", {"a.jpg", "b.jpg"},
     "<drovik_report><error><file>a.jpg</file><message>x</message></error>"
     "<error><file>b.jpg</file><message>y</message></error></drovik_report>",
     emptyReport, {}, {}, {{"a.jpg", "x"}, {"b.jpg", "y"}}, {}},
    {"refused, replaced and failed", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
     "<drovik_existing><file>c.jpg</file><file>a.jpg</file>"
     "<error><file>d.jpg</file><message>bad</message></error></drovik_existing>",
     emptyReport, {"c.jpg"}, {"file=c.jpg", "sFile=c.jpg", "file=a.jpg"}, {{"d.jpg", "bad"}}, {"b.jpg", "c.jpg"}},
    {"the later of two existing names chosen", {"a.jpg", "b.jpg"},
     "<drovik_existing><file>a.jpg</file><file>b.jpg</file></drovik_existing>", emptyReport, {"b.jpg"},
     {"file=a.jpg", "file=b.jpg", "sFile=b.jpg"}, {}, {"b.jpg"}},
    {"nothing chosen", {"a.jpg", "b.jpg"}, "<drovik_existing><file>a.jpg</file><file>b.jpg</file></drovik_existing>",
     emptyReport, {}, {"file=a.jpg", "file=b.jpg"}, {}, {}},
    {"errors in the overwrite reply are shown and count", {"a.jpg", "b.jpg"},
     "<drovik_existing><file>a.jpg</file><file>b.jpg</file></drovik_existing>",
     {{"mode", "body"}, {"body", "<x><error><file>a.jpg</file><message>disk full</message></error></x>"}},
     {"a.jpg", "b.jpg"}, {"file=a.jpg", "sFile=a.jpg", "file=b.jpg", "sFile=b.jpg"}, {{"a.jpg", "disk full"}},
     {"b.jpg"}},
    // A failed overwrite request: the chosen files were not replaced.
    {"overwrite request fails", {"a.jpg", "b.jpg", "c.jpg"},
     "<drovik_existing><file>a.jpg</file><file>b.jpg</file></drovik_existing>",
     {{"mode", "status"}, {"status", 500}}, {"a.jpg"}, {"file=a.jpg", "sFile=a.jpg", "file=b.jpg"},
     {{"a.jpg", replaceFailed}}, {"c.jpg"}},
    {"overwrite reply not XML", {"a.jpg", "b.jpg"}, "<drovik_existing><file>a.jpg</file><file>b.jpg</file></drovik_existing>",
     {{"mode", "body"}, {"body", "oops"}}, {"a.jpg", "b.jpg"}, {"file=a.jpg", "sFile=a.jpg", "file=b.jpg", "sFile=b.jpg"},
     {{"a.jpg", replaceFailed}, {"b.jpg", replaceFailed}}, {}},
    // An existing name that no local file has does not block the names after it.
    {"existing name without a local file", {"a.jpg", "c.jpg"},
     "<drovik_existing><file>b.jpg</file><file>c.jpg</file></drovik_existing>", emptyReport, {},
     {"file=b.jpg", "file=c.jpg"}, {}, {"a.jpg"}},
    {"an empty existing name", {"a.jpg", "b.jpg"}, "<drovik_existing><file/><file>b.jpg</file></drovik_existing>",
     emptyReport, {}, {"file=", "file=b.jpg"}, {}, {"a.jpg"}},
    // What the service holds under a name that it reported an error for does not replace
    // the member's stored file, even when chosen.
    {"an error for a chosen existing name", {"a.jpg", "b.jpg"},
     "<drovik_existing><file>a.jpg</file><error><file>a.jpg</file><message>no</message></error></drovik_existing>",
     emptyReport, {"a.jpg"}, {"file=a.jpg"}, {{"a.jpg", "no"}}, {"b.jpg"}},
    {"a piece out of order for a chosen existing name", {"a.jpg", "b.jpg"},
     "<drovik_existing><file>a.jpg</file><file>b.jpg</file><error><file>b.jpg</file>"
     "<message>Piece out of order: the file was already complete.</message></error></drovik_existing>",
     emptyReport, {"a.jpg", "b.jpg"}, {"file=a.jpg", "sFile=a.jpg", "file=b.jpg"},
     {{"b.jpg", "Piece out of order: the file was already complete."}}, {"a.jpg"}},
    {"another reply root is ignored", {"a.jpg"}, "<other><file>a.jpg</file><error><file>a.jpg</file>"
     "<message>m</message></error></other>", emptyReport, {}, {}, {}, {"a.jpg"}},
    // A message under no file name in the overwrite reply: no chosen name was replaced.
    {"the overwrite reply refuses the whole request", {"a.jpg", "b.jpg", "c.jpg"},
     "<drovik_existing><file>a.jpg</file><file>b.jpg</file></drovik_existing>",
     {{"mode", "body"}, {"body", expiredReport}}, {"a.jpg"}, {"file=a.jpg", "sFile=a.jpg", "file=b.jpg"},
     {{"", expiredMessage}, {"a.jpg", replaceFailed}}, {"c.jpg"}},
};

TEST_F(UploadRequests, OverwriteAndCollection)
{
    for (const OverwriteCase& c : overwriteCases) {
        SCOPED_TRACE(c.title);
        restart();
        nlohmann::json overwriteFault = c.overwriteFault;
        overwriteFault["index"] = 2;
        fault({{{"index", 1}, {"mode", "body"}, {"body", c.reply}}, overwriteFault});
        app.reset();
        app.choose = [&c](const std::string& name) { return c.chosen.count(name) > 0; };
        context.uploadLimit = 1 << 20;
        std::vector<std::string> paths;
        for (const std::string& name : c.names)
            paths.push_back(makeFile(name, 100 + paths.size(), 1));

        EXPECT_EQ(0, upload(paths));
        // The application checks the session after a request refused whole, the overwrite
        // request included.
        EXPECT_EQ(c.overwriteFault.value("body", std::string()) == expiredReport, refusedWhole);
        const std::vector<nlohmann::json> requests = uploads();
        ASSERT_GE(requests.size(), 1u);
        size_t next = 1;
        if (!c.overwriteParts.empty()) {
            ASSERT_GT(requests.size(), next);
            std::string joined;
            for (const std::string& part : partList(requests[next]))
                joined += (joined.empty() ? "" : "|") + part;
            std::string expected;
            for (const std::string& part : c.overwriteParts)
                expected += part + "|";
            EXPECT_EQ(expected + overwritePrefix, joined);
            ++next;
        }
        EXPECT_EQ(next, app.requestsAtErrors) << "the error dialog follows the overwrite request";
        EXPECT_EQ(c.errorsShown, app.errorsShown);
        EXPECT_EQ(c.successful, strings(successful));
        // The album notice: once, only when something counts.
        EXPECT_EQ(next + (c.successful.empty() ? 0 : 1), requests.size());
        if (!c.successful.empty()) {
            EXPECT_EQ("Pellory", kindOf(requests.back()));
        }
    }
}

TEST_F(UploadRequests, TwentyFilesOneAlbumNotice)
{
    context.uploadLimit = 30000;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i)
        paths.push_back(makeFile("f" + std::to_string(i) + ".jpg", 1000 + i, i));
    EXPECT_EQ(0, upload(paths));
    EXPECT_EQ(20u, successful.size());
    EXPECT_EQ(20u, stored().size());
    const std::vector<std::string> k = kinds();
    EXPECT_EQ(1, std::count(k.begin(), k.end(), "Pellory"));
    EXPECT_EQ("Pellory", k.back());
    EXPECT_EQ(1, service->stats()["album_notices"].get<int>());
}

// ---------------------------------------------------------------------------------------
// A request to the upload script that the service carried out and then left without a
// reply, on a connection kept alive from the request before it: it reaches the service
// once, its code is the network failure's, and nothing of it counts.

TEST_F(UploadRequests, UnansweredRequestsGoOutOnce)
{
    const std::int64_t KB = 1000;
    struct Case
    {
        const char* title;
        int unanswered;  // the upload-script request that is carried out and not answered
        bool existing;   // first.bin is stored on the service before the upload
        int result;
        std::vector<std::string> kinds;  // the requests the service read
        std::vector<std::string> successful;
        std::map<std::string, std::string> errorsShown;
        int albumNotices;
    } cases[] = {
        {"first batch", 1, false, 312, {"Upload"}, {},
         {{"first.bin", reason::failed}, {"second.bin", reason::failed}}, 0},
        {"second batch", 2, false, 312, {"Upload", "Upload", "Pellory"}, {"first.bin"},
         {{"second.bin", reason::failed}}, 1},
        // The service replaced the file, but no reply said so.
        {"overwrite request", 3, true, 0, {"Upload", "Upload", "Overwrite", "Pellory"}, {"second.bin"},
         {{"first.bin", replaceFailed}}, 1},
        {"album notice", 3, false, 0, {"Upload", "Upload", "Pellory"}, {"first.bin", "second.bin"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        nlohmann::json settings = {{"password", "secret"}};
        if (c.existing)
            settings["existing"] = {{{"dir", destination}, {"name", "first.bin"}, {"content", "old"}}};
        restart(settings);
        app.reset();
        fault({{{"index", c.unanswered}, {"mode", "close"}, {"process", true}}});
        context.uploadLimit = static_cast<std::int32_t>(340 * KB);
        const std::string first = makeFile("first.bin", 300 * KB, 1);
        const std::string second = makeFile("second.bin", 250 * KB, 2);

        EXPECT_EQ(c.result, upload({first, second}));
        EXPECT_EQ(c.kinds, kinds()) << "no request went out twice";
        EXPECT_EQ(uploads().size(), c.kinds.size());
        EXPECT_EQ(c.successful, strings(successful));
        EXPECT_EQ(c.errorsShown, app.errorsShown);
        EXPECT_EQ(c.albumNotices, service->stats()["album_notices"].get<int>());
        EXPECT_TRUE(home.tmpFiles().empty());
    }
}

} // namespace
