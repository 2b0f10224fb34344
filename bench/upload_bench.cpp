// Upload benchmark: drives UploadContext::upload against the local member service and, in
// the same run, the curl command-line tool sending the same partition of files (one curl
// process, -F parts, --next between requests) to the same service.
//
//   upload_bench [--smoke] [--only N]
//
// --smoke divides every file size by 256 and every count of files by 16 (a quick check
// that everything runs, as the tests run it); --only N
// runs scenario N (1-based) alone. Needs about twice the largest scenario's bytes free in
// the temporary folder.
#include "service/configmanager.h"
#include "service/user.h"
#include "service/webclient.h"
#include "support/member_service.h"
#include "upload/uploadcontext.h"

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// What --smoke divides the counts of files by (their sizes are divided by 256).
const int countDivisor = 16;
const std::int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;
const char memberId[] = "X123456";
const char password[] = "secret";

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

struct FileGroup
{
    int count;
    std::int64_t minSize, maxSize;  // sizes drawn evenly from [min, max]
};

struct Scenario
{
    const char* title;
    std::int64_t limit;
    std::vector<FileGroup> groups;
};

const Scenario scenarios[] = {
    {"one 1 GiB file, 10 MiB limit", 10 * MiB, {{1, GiB, GiB}}},
    {"one 1 GiB file, 256 MiB limit", 256 * MiB, {{1, GiB, GiB}}},
    {"2000 files of 50-500 KiB, 10 MiB limit", 10 * MiB, {{2000, 50 * KiB, 500 * KiB}}},
    {"3 x 300 MiB + 300 x 1 MiB + 3000 x 20 KiB, 16 MiB limit", 16 * MiB,
     {{3, 300 * MiB, 300 * MiB}, {300, MiB, MiB}, {3000, 20 * KiB, 20 * KiB}}},
};

// Writes size bytes of pseudo-random data (different for every file).
void writeData(const std::string& path, std::int64_t size, std::mt19937_64& random)
{
    static std::vector<std::uint64_t> block(MiB / 8);
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t left = size; left > 0;) {
        for (std::uint64_t& word : block)
            word = random();
        const std::int64_t n = std::min<std::int64_t>(left, MiB);
        out.write(reinterpret_cast<const char*>(block.data()), n);
        left -= n;
    }
}

std::int64_t folderBytes(const std::string& dir)
{
    std::int64_t total = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat info;
            if (name == "." || name == ".." || lstat((dir + "/" + name).c_str(), &info) != 0)
                continue;
            if (S_ISREG(info.st_mode))
                total += info.st_size;
            else if (S_ISDIR(info.st_mode))
                total += folderBytes(dir + "/" + name);  // the run's own folder of pieces
        }
        closedir(d);
    }
    return total;
}

// Peak resident set of this process since the last reset, in bytes.
void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
std::int64_t peakRss()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * KiB;
    return -1;
}

// The first progress report of an upload: the preparation and packing are over and every
// temporary piece exists.
struct FirstReport
{
    std::string tmpDir;
    bool seen = false;
    Clock::time_point at;
    std::int64_t tempBytes = 0;
    static int progress(void* data, double, double, double, double)
    {
        auto* self = static_cast<FirstReport*>(data);
        if (!self->seen) {
            self->seen = true;
            self->at = Clock::now();
            self->tempBytes = folderBytes(self->tmpDir);
        }
        return 0;
    }
};

class Bench
{
public:
    Bench()
    {
        const std::string settings = ConfigManager::settingsPath().ToStdString();
        wxFileName::Mkdir(wxFileName(settings).GetPath(), 0700, wxPATH_MKDIR_FULL);
        std::ofstream(settings) << "[User]\nUploadHost=" << service.host() << "\n";
    }

    // divisor > 1: the smoke sizes, every file size divided by it and every count of files
    // by countDivisor.
    void run(const Scenario& scenario, int divisor)
    {
        std::printf("\n== %s%s\n", scenario.title, divisor > 1 ? " (smoke sizes)" : "");
        std::fflush(stdout);
        testsupport::TempDir data;
        std::mt19937_64 random(42);
        wxArrayString paths;
        std::int64_t fileBytes = 0;
        for (const FileGroup& group : scenario.groups) {
            std::uniform_int_distribution<std::int64_t> sizes(group.minSize / divisor, group.maxSize / divisor);
            const int count = divisor > 1 ? std::max(1, group.count / countDivisor) : group.count;
            for (int i = 0; i < count; ++i) {
                const std::string path = data.file("file" + std::to_string(paths.size()) + ".dat");
                const std::int64_t size = sizes(random);
                writeData(path, size, random);
                paths.Add(path);
                fileBytes += size;
            }
        }
        UploadContext context(nullptr);
        context.uploadLimit = static_cast<std::int32_t>(scenario.limit / divisor);

        // The partition, timed on its own: preparation (splitting) and packing.
        UploadFileArray items;
        UploadBatchArray batches;
        // Its pieces go to a folder of their own, so that the temporary folder holds only the
        // engine's pieces while it uploads.
        setenv("TMPDIR", curlPieces.path().c_str(), 1);
        const auto t0 = Clock::now();
        context.prepareFiles(paths, items);
        const auto t1 = Clock::now();
        setenv("TMPDIR", home.tmpDir().c_str(), 1);
        const std::int64_t total = context.makeBatches(items, batches);
        const auto t2 = Clock::now();
        const std::int64_t lowerBound = (total + context.uploadLimit - 1) / context.uploadLimit;

        // curl on the same partition (the same pieces), and the engine splitting on its own,
        // alternately twice each; the faster run of each counts. Dirty pages of one run are
        // written out before the next starts.
        double curlTime = 1e30, engineTime = 1e30, transfer = 0;
        std::int64_t curlWire = 0, engineWire = 0, rss = 0, tempBytes = 0;
        size_t requests = 0, counted = 0;
        int result = -1;
        for (int round = 0; round < 4; ++round) {
            ::sync();
            login();
            if (round == 0 || round == 3) {
                curlTime = std::min(curlTime, runCurl(batches));
                curlWire = wireBytes();
                continue;
            }
            FirstReport first;
            first.tmpDir = home.tmpDir();
            client.setProgressCallback(FirstReport::progress, &first);
            wxArrayString successful;
            double estimate = 0;
            resetPeakRss();
            const auto e0 = Clock::now();
            result = context.upload(client, member, "bench", paths, &estimate, successful);
            const auto e1 = Clock::now();
            rss = std::max(rss, peakRss());
            client.clearProgressCallback();
            if (seconds(e0, e1) < engineTime) {
                engineTime = seconds(e0, e1);
                transfer = first.seen ? seconds(first.at, e1) : engineTime;
            }
            tempBytes = std::max(tempBytes, first.tempBytes);
            engineWire = wireBytes();
            requests = countRequests("Upload");
            counted = successful.size();
        }
        for (const auto& item : items)
            if (item->flags & UploadFile::TempFile)
                wxRemoveFile(item->path);

        std::printf("  files %zu, file bytes %lld, items %zu, result %d, counted %zu\n", paths.size(),
                    static_cast<long long>(fileBytes), items.size(), result, counted);
        std::printf("  prepare %.3f s, pack %.4f s (on their own); engine: transfer %.3f s, total %.3f s\n", seconds(t0, t1),
                    seconds(t1, t2), transfer, engineTime);
        std::printf("  requests %zu (partition %zu, lower bound ceil(%lld / %lld) = %lld)\n", requests,
                    batches.size(), static_cast<long long>(total), static_cast<long long>(context.uploadLimit),
                    static_cast<long long>(lowerBound));
        std::printf("  wire bytes %lld (%.4f x file bytes; curl %lld)\n", static_cast<long long>(engineWire),
                    fileBytes ? double(engineWire) / fileBytes : 0.0, static_cast<long long>(curlWire));
        std::printf("  peak temporary bytes %lld, peak RSS %.1f MiB\n", static_cast<long long>(tempBytes),
                    double(rss) / MiB);
        std::printf("  curl %.3f s; engine/curl time %.3f, engine throughput %.2f of curl's\n", curlTime,
                    engineTime / curlTime, curlTime / engineTime);
        std::fflush(stdout);
    }

private:
    // A fresh service state (stored files dropped) with the member logged in.
    void login()
    {
        service.reset();
        service.addMember(memberId, password);
        member.authenticated = false;
        if (member.login(client) != 0)
            throw std::runtime_error("login failed");
        service.clearLog();
    }

    double runCurl(const UploadBatchArray& batches)
    {
        const std::string jar = data2.file("cookies"), config = data2.file("curl.cfg");
        const std::string login = "curl -s -o /dev/null -c " + jar + " -F Username=" + memberId + " -F Password="
            + password + " -F ACTLOGIN=1 -F xml_response=1 " + service.url("/cgi-bin/login.cgi");
        if (std::system(login.c_str()) != 0)
            throw std::runtime_error("curl login failed");
        service.clearLog();
        std::ofstream cfg(config);
        const std::string url = ConfigManager::get()->getUploadUrl().ToStdString();
        for (size_t b = 0; b < batches.size(); ++b) {
            if (b)
                cfg << "next\n";
            cfg << "url = \"" << url << "\"\nsilent\noutput = \"/dev/null\"\ncookie = \"" << jar
                << "\"\nheader = \"Expect:\"\n";
            cfg << "form = \"SUID=" << memberId << "\"\nform = \"mode=DrovikClient\"\nform = \"funct=Upload\"\n"
                << "form = \"destDir=bench\"\n";
            for (const UploadFile* item : batches[b])
                cfg << "form = \"fsize=" << item->totalSize << "\"\nform = \"file=@" << item->path.ToStdString()
                    << ";filename=" << item->sourcePath.ToStdString() << "\"\n";
        }
        cfg.close();
        const auto t0 = Clock::now();
        if (std::system(("curl -K " + config).c_str()) != 0)
            throw std::runtime_error("curl upload failed");
        return seconds(t0, Clock::now());
    }

    std::int64_t wireBytes() const
    {
        std::int64_t bytes = 0;
        for (const auto& entry : service.log())
            if (entry["path"] != "/cgi-bin/login.cgi")
                bytes += entry["body_size"].get<std::int64_t>();
        return bytes;
    }
    size_t countRequests(const std::string& funct) const
    {
        size_t count = 0;
        for (const auto& entry : service.log())
            for (const auto& part : entry["parts"])
                if (part["name"] == "funct" && part.value("value", std::string()) == funct)
                    ++count;
        return count;
    }

    testsupport::TempHome home;
    testsupport::MemberService service;
    testsupport::TempDir data2, curlPieces;
    WebClient client;
    User member{memberId, password, service.host(), false};
};

} // namespace

int main(int argc, char** argv)
{
    int divisor = 1, only = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke"))
            divisor = 256;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = std::atoi(argv[++i]);
        else {
            std::printf("usage: %s [--smoke] [--only N]\n", argv[0]);
            return 2;
        }
    }
    wxInitializer initializer;
    wxLog::SetLogLevel(wxLOG_Warning);
    try {
        Bench bench;
        for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i)
            if (!only || only == int(i + 1))
                bench.run(scenarios[i], divisor);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        ConfigManager::destroy();
        return 1;
    }
    ConfigManager::destroy();
    return 0;
}
