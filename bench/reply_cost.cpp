// Reply benchmark: the time and peak memory of hostile replies, each taken through the web
// client and the listing reader against the local member service, each in a fresh process
// so that its memory peak is its own.
//
//   reply_cost [--smoke] [--toolkit] [--only NAME] [--names N]
//
// The row "cookies" is the cookie jar over 1,000 replies that set cookies.
//
// code is the listing's: 316 for a reply refused by a bound. nodes counts the directory
// nodes that the listing made.
//
// The name rows read, in this process, replies whose names were chosen so that the
// toolkit's unseeded string hash puts them all in one bucket of a table of that many
// names, beside the same replies with random names: a listing of sibling directories,
// an existing-file reply taken through the collection of uploaded names, and an error
// report. --names N gives each of these rows N names instead of its own count.
//
// --toolkit loads the replies with the toolkit's own XML loader instead of the program's
// (the classes that the toolkit cannot survive are skipped). A class that runs longer
// than its time limit is stopped and shown as such.
//
// --smoke runs every class at a small size, in seconds: a check that the benchmark still
// runs to its end, as the tests run it. The program fails when a class's process fails or
// dies; its figures are printed only.
#include "service/webclient.h"
#include "service/xmlreply.h"
#include "support/member_service.h"
#include "upload/uploadcontext.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What --smoke divides the sizes and counts of the replies by (1 otherwise). Every class
// honours it through scaled(): a class of a table takes its repeat count through it where
// the service is told what to send, and code that builds a reply of its own passes its
// sizes and counts through scaled() too.
int smokeDivisor = 1;
const int smokeSize = 256;

// A size or count under --smoke: divided by smokeDivisor, at least 1.
int scaled(int count)
{
    return std::max(1, count / smokeDivisor);
}

struct ReplyClass
{
    const char* name;
    const char* title;
    std::string head, unit;
    int repeat;
    std::string tail;
    bool toolkitSurvives;  // the toolkit's loader neither crashes on it nor fills the memory
};

std::string times(const std::string& text, int count)
{
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

const char listingHead[] = "<drovik_dirs><upload_limit>1048576</upload_limit>";
const int bound = static_cast<int>(WebClient::MaxReplyBytes);

const ReplyClass classes[] = {
    {"deep", "nested 200,000 deep (1.4 MB)", "", "<a>", 200000, times("</a>", 200000), false},
    {"lines", "400 KB of text in many lines", listingHead + std::string("<dir>"), "x\n", 200000,
     "</dir></drovik_dirs>", true},
    {"junk10", "10 MB of junk (an unfinished tag)", "<drovik_dirs ", "a", 10000000, "", true},
    {"junk8", "junk just under the body bound", "<drovik_dirs ", "a", bound - 20, "", true},
    {"oversize", "64 MB well-formed", listingHead + std::string("<!--"), "x", 64 << 20, "--></drovik_dirs>", true},
    {"siblings", "100,000 sibling directories", listingHead, "<dir type='dir' upload_prefix='/home/x/'>d@N@</dir>",
     100000, "</drovik_dirs>", true},
    {"path", "a path of 100 KB of components", listingHead + std::string("<dir upload_prefix='/home/x/'>"), "c/",
     50000, "end</dir></drovik_dirs>", false},
    {"widest", "elements filling the body bound", "<r>", "<a/>", (bound - 7) / 4, "</r>", true},
    {"attrs", "attributes filling the body bound", "<r", " a@N@=''", (bound - 16) / 13, "/>", true},
    {"slash150k", "a path of 150,000 empty components", listingHead + std::string("<dir>"), "/", 150000,
     "x</dir></drovik_dirs>", false},
    {"slashes", "empty components filling the body bound", listingHead + std::string("<dir>"), "/", bound - 100,
     "x</dir></drovik_dirs>", false},
    {"levels", "entries of 256 levels filling the bound", listingHead,
     "<dir>@N@" + times("/a", 255) + "</dir>", (bound - 100) / 530, "</drovik_dirs>", true},
    {"longname", "one name filling the body bound", listingHead + std::string("<dir upload_prefix='/h/'>"), "n",
     bound - 100, "</dir></drovik_dirs>", true},
};

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child: one request, the reply loaded and read as a listing. Prints one line.
int runOne(const ReplyClass& c, const std::string& url, bool toolkit)
{
    wxInitializer initializer;
    wxLog::EnableLogging(false);  // a node made is traced
    const long before = peakKiB();
    WebClient client;
    const auto start = Clock::now();
    const int posted = client.post(wxString::FromUTF8(url));
    const auto received = Clock::now();
    int code = posted;
    size_t nodes = 0;
    if (code == 0) {
        wxXmlDocument doc;
        if (toolkit) {
            const std::string& body = client.responseBody();
            wxMemoryInputStream stream(body.data(), strnlen(body.data(), body.size()));
            doc.Load(stream, "UTF-8");
            code = doc.GetRoot() ? 0 : 316;
        } else {
            code = client.getXmlResponse(doc);
        }
        if (code == 0) {
            UploadContext context(nullptr);
            Directory root("/", DirectoryType::Root, "", nullptr);
            code = context.readListing(*doc.GetRoot(), root);
            std::vector<const Directory*> pending{&root};
            while (!pending.empty()) {
                const Directory* node = pending.back();
                pending.pop_back();
                nodes += node->children.size();
                for (const auto& child : node->children)
                    pending.push_back(child.get());
            }
        }
    }
    const auto done = Clock::now();
    std::printf("%-9s %-38s %5d %9.3f %9.3f %9ld %9zu\n", c.name, c.title, code,
                std::chrono::duration<double>(received - start).count(),
                std::chrono::duration<double>(done - received).count(), (peakKiB() - before) / 1024, nodes);
    return 0;
}

// Runs the class in a child process; stops it after limit seconds. False when the child
// failed or died.
bool spawn(const char* self, const ReplyClass& c, const std::string& url, bool toolkit, int limit)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const char* args[] = {self, "--one", c.name, url.c_str(), toolkit ? "--toolkit" : nullptr, nullptr};
        execv(self, const_cast<char* const*>(args));
        _exit(127);
    }
    int status = 0;
    const auto end = Clock::now() + std::chrono::seconds(limit);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::printf("%-9s %-38s stopped after %d s\n", c.name, c.title, limit);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFSIGNALED(status)) {
        std::printf("%-9s %-38s killed by signal %d\n", c.name, c.title, WTERMSIG(status));
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        std::printf("%-9s %-38s failed with exit code %d\n", c.name, c.title, WEXITSTATUS(status));
        return false;
    }
    return true;
}

// The cookie jar: replies that each set 50 new cookies of 1.2 kB (under the header bound),
// 1,000 of them through one client. Prints the memory the process gained and the mean
// time of a request, now and then. Runs in a child process of its own.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Fails when a request fails: every reply is an honest one but for its cookies.
int runCookieFlood(const std::string& url, int replies)
{
    wxInitializer initializer;
    wxLog::EnableLogging(false);  // every request is traced
    const int marks[] = {1, 10, 100, 250, 500, 750, 1000};
    WebClient client;
    const long before = residentKiB();
    std::printf("cookies: %d replies, each setting 50 new cookies of 1.2 kB\n", replies);
    std::printf("%-8s %6s %12s %16s\n", "replies", "code", "gained_MiB", "mean_request_ms");
    double spent = 0;
    int count = 0, next = 0, failed = 0;
    for (int i = 1; i <= replies; ++i) {
        const auto start = Clock::now();
        const int code = client.post(wxString::FromUTF8(url));
        spent += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++count;
        failed += code != 0;
        if (i == replies || (next < int(std::size(marks)) && i == marks[next])) {
            std::printf("%-8d %6d %12.1f %16.2f\n", i, code, (residentKiB() - before) / 1024.0, spent / count);
            std::fflush(stdout);
            spent = 0;
            count = 0;
            next += i == marks[std::min<size_t>(next, std::size(marks) - 1)];
        }
    }
    return failed ? 1 : 0;
}

// False when the child failed or died.
bool spawnCookieFlood(const char* self, testsupport::MemberService& service)
{
    service.configure({{"faults", {{{"path", "/cookies"}, {"index", nullptr}, {"mode", "body"}, {"body", "<ok/>"},
                                    {"cookies", {{"count", 50}, {"bytes", 1200}, {"path", "/"}}}}}}});
    const std::string url = service.url("/cookies");
    const std::string replies = std::to_string(scaled(1000));
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const char* args[] = {self, "--cookies", url.c_str(), replies.c_str(), nullptr};
        execv(self, const_cast<char* const*>(args));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        std::printf("cookies: killed by signal %d\n", WTERMSIG(status));
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        std::printf("cookies: failed with exit code %d\n", WEXITSTATUS(status));
        return false;
    }
    return true;
}

// Names chosen to collide -------------------------------------------------------------

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time of this process so far, in seconds: on a busy machine it shows the
// work where the time on the clock shows the wait as well.
double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const char nameLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
const int nameLetterCount = 36;

// The bucket count that a standard hash map keyed with the toolkit's hash ends with after
// count names were added one by one.
unsigned long standardBuckets(size_t count)
{
    std::unordered_map<wxString, int, wxStringHash, wxStringEqual> table;
    for (size_t i = 0; i < count; ++i)
        table.emplace(wxString::Format("k%zu", i), 0);
    return table.bucket_count();
}

// The bucket count of the error map (the toolkit's own hash table, which grows by its own
// steps) after count names.
unsigned long errorMapBuckets(size_t count)
{
    struct Probe : UploadErrorHash
    {
        unsigned long buckets() const { return m_tableBuckets; }
    } table;
    for (size_t i = 0; i < count; ++i)
        table[wxString::Format("k%zu", i)] = wxString();
    return table.buckets();
}

// The toolkit's string hash taken one character at a time (a one-at-a-time hash), so that
// names that share a prefix share its work. Every name found is checked against the
// toolkit's own function.
unsigned long hashStep(unsigned long hash, wchar_t c)
{
    hash += static_cast<unsigned long>(c);
    hash += hash << 10;
    return hash ^ (hash >> 6);
}

unsigned long hashFinish(unsigned long hash)
{
    hash += hash << 3;
    hash ^= hash >> 11;
    return hash + (hash << 15);
}

// Whether value % divisor == target, with a multiplication instead of a division for an
// odd divisor: value - target is a multiple of it exactly when that times its inverse
// modulo 2^64 is at most (2^64 - 1) / divisor.
struct Residue
{
    explicit Residue(unsigned long divisor, unsigned long target)
        : divisor(divisor), target(target), inverse(divisor), limit(~0ul / divisor)
    {
        for (int i = 0; i < 6; ++i)
            inverse *= 2 - divisor * inverse;
    }
    bool operator()(unsigned long value) const
    {
        if (divisor % 2 == 0 || value < target)
            return value % divisor == target;
        return (value - target) * inverse <= limit;
    }
    unsigned long divisor, target, inverse, limit;
};

// count names of 8 letters and digits whose toolkit hashes agree modulo buckets, found by
// brute force over the names in order, their first letter shared out between threads.
std::vector<std::string> collidingNames(size_t count, unsigned long buckets)
{
    const Residue wanted(buckets, wxStringHash::stringHash(L"aaaaaaaa") % buckets);
    std::vector<std::string> names;
    std::mutex lock;
    std::atomic<int> nextFirst{0};
    std::atomic<bool> enough{false};
    auto search = [&] {
        std::vector<std::string> found;
        for (int first; !enough && (first = nextFirst++) < nameLetterCount;) {
            // state[i]: the hash after the first i + 1 letters.
            int letter[8] = {first, 0, 0, 0, 0, 0, 0, 0};
            unsigned long state[8];
            int from = 0;
            while (!enough) {
                for (int i = from; i < 7; ++i)
                    state[i] = hashStep(i ? state[i - 1] : 0, nameLetters[letter[i]]);
                for (int last = 0; last < nameLetterCount; ++last) {
                    if (!wanted(hashFinish(hashStep(state[6], nameLetters[last]))))
                        continue;
                    std::string name(8, ' ');
                    for (int i = 0; i < 7; ++i)
                        name[i] = nameLetters[letter[i]];
                    name[7] = nameLetters[last];
                    found.push_back(name);
                }
                if (found.size() >= 64) {
                    std::lock_guard<std::mutex> hold(lock);
                    names.insert(names.end(), found.begin(), found.end());
                    found.clear();
                    enough = names.size() >= count;
                }
                int at = 6;
                while (at > 0 && ++letter[at] == nameLetterCount)
                    letter[at--] = 0;
                if (at == 0)
                    break;
                from = at;
            }
        }
        std::lock_guard<std::mutex> hold(lock);
        names.insert(names.end(), found.begin(), found.end());
    };
    std::vector<std::thread> threads(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    for (auto& thread : threads)
        thread = std::thread(search);
    for (auto& thread : threads)
        thread.join();
    std::sort(names.begin(), names.end());
    names.resize(std::min(names.size(), count));
    for (const std::string& name : names)
        if (wxStringHash()(wxString(name)) % buckets != wanted.target) {
            std::fprintf(stderr, "the toolkit's string hash is not the one this generator knows\n");
            std::exit(1);
        }
    return names;
}

std::vector<std::string> randomNames(size_t count, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> letter(0, nameLetterCount - 1);
    std::vector<std::string> names(count, std::string(8, ' '));
    for (std::string& name : names)
        for (char& c : name)
            c = nameLetters[letter(random)];
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

struct NameRow
{
    const char* name;
    const char* title;
    size_t count;
    bool colliding;
    // Buckets of the table that the names fill, as the toolkit's hash would have them.
    unsigned long (*buckets)(size_t count);
    std::string (*reply)(const std::vector<std::string>& names);
    // Reads the parsed reply as the program does; returns what it counted.
    size_t (*read)(const wxXmlNode& root);
};

std::string wrapNames(const std::vector<std::string>& names, const std::string& head, const std::string& before,
                      const std::string& after, const std::string& tail)
{
    std::string out = head;
    for (const std::string& name : names)
        out += before + name + after;
    return out + tail;
}

std::string listingReply(const std::vector<std::string>& names)
{
    return wrapNames(names, listingHead, "<dir type='dir' upload_prefix='/home/x/'>", "</dir>", "</drovik_dirs>");
}

size_t readListingRow(const wxXmlNode& root)
{
    UploadContext context(nullptr);
    Directory tree("/", DirectoryType::Root, "", nullptr);
    context.readListing(root, tree);
    return tree.children.size();
}

std::string existingReply(const std::vector<std::string>& names)
{
    return wrapNames(names, "<drovik_existing>", "<file>", "</file>", "</drovik_existing>");
}

// The existing names, all of them chosen for replacement, and a thousand local files
// that were sent, taken through the collection of uploaded names.
size_t readExistingRow(const wxXmlNode& root)
{
    wxArrayString existing, selected, successful;
    UploadErrorHash errors;
    UploadContext::readExisting(root, existing, errors);
    selected = existing;
    UploadFileArray items;
    for (const std::string& name : randomNames(1000, 11)) {
        const wxString path = "/data/" + wxString(name);
        items.push_back(std::make_unique<UploadFile>(path, 1, wxString(name), path,
                                                     UploadFile::WholeFile | UploadFile::LastOfFile, 0));
        items.back()->fileIndex = static_cast<int>(items.size());
        items.back()->sent = true;
    }
    UploadContext context(nullptr);
    context.collectSuccessful(items, existing, selected, errors, successful);
    return existing.size();
}

std::string reportReply(const std::vector<std::string>& names)
{
    return wrapNames(names, "<drovik_report>", "<error><file>", "</file><message>Bad file type</message></error>",
                     "</drovik_report>");
}

// The report read into the error map, then walked as the upload-error dialog walks it.
size_t readReportRow(const wxXmlNode& root)
{
    UploadErrorHash errors;
    UploadContext::readReport(root, errors);
    size_t rows = 0;
    for (UploadErrorHash::const_iterator it = errors.begin(); it != errors.end(); ++it)
        rows += !it->first.empty();
    return rows;
}

// Counts as the issue reproduced them: the listing's stays under the listing's node bound,
// the report's under the reply's XML node bound (five nodes an entry).
const NameRow nameRows[] = {
    {"dirs-collide", "listing, sibling names colliding", 42043, true, standardBuckets, listingReply, readListingRow},
    {"dirs-random", "listing, random sibling names", 42043, false, standardBuckets, listingReply, readListingRow},
    {"exist-collide", "existing names colliding, collected", 85229, true, standardBuckets, existingReply,
     readExistingRow},
    {"exist-random", "random existing names, collected", 85229, false, standardBuckets, existingReply,
     readExistingRow},
    {"errs-collide", "error report, names colliding", 39000, true, errorMapBuckets, reportReply, readReportRow},
    {"errs-random", "error report, random names", 39000, false, errorMapBuckets, reportReply, readReportRow},
};

// One name row with count names: prints the time to make the names, to parse the reply
// and to read it, and what the reading counted.
void runNameRow(const NameRow& row, size_t count)
{
    auto start = Clock::now();
    const unsigned long buckets = row.buckets(count);
    const std::vector<std::string> names = row.colliding ? collidingNames(count, buckets) : randomNames(count);
    const double made = secondsSince(start);
    const std::string body = row.reply(names);
    start = Clock::now();
    wxXmlDocument doc;
    const bool parsed = xmlreply::load(body.data(), body.size(), doc);
    const double parse = secondsSince(start);
    start = Clock::now();
    const double processorStart = processorSeconds();
    const size_t counted = parsed ? row.read(*doc.GetRoot()) : 0;
    const double read = secondsSince(start), readProcessor = processorSeconds() - processorStart;
    std::printf("%-13s %-38s %7zu %8lu %8.2f %8.3f %9.3f %9.3f %8zu\n", row.name, row.title, names.size(), buckets,
                made, parse, read, readProcessor, counted);
    std::fflush(stdout);
}

// Each row with names names, or with its own count divided by divisor (a quick run).
void runNameRows(const char* only, size_t names, size_t divisor = 1)
{
    wxLog::EnableLogging(false);  // a node made is traced
    std::printf("\nnames chosen to collide: names of 8 letters and digits whose toolkit hashes agree modulo the "
                "buckets of a table of that many\n");
    std::printf("%-13s %-38s %7s %8s %8s %8s %9s %9s %8s\n", "row", "reply", "names", "buckets", "make_s", "parse_s",
                "read_s", "read_cpu", "counted");
    for (const NameRow& row : nameRows)
        if (!only || !std::strcmp(only, row.name))
            runNameRow(row, names ? names : std::max<size_t>(2, row.count / divisor));
}

} // namespace

int main(int argc, char** argv)
{
    bool toolkit = false;
    const char* only = nullptr;
    size_t names = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--cookies") && i + 2 < argc)
            return runCookieFlood(argv[i + 1], std::atoi(argv[i + 2]));
        if (!std::strcmp(argv[i], "--one") && i + 2 < argc) {
            for (const ReplyClass& c : classes)
                if (c.name == std::string(argv[i + 1]))
                    return runOne(c, argv[i + 2], i + 3 < argc && !std::strcmp(argv[i + 3], "--toolkit"));
            return 2;
        }
        if (!std::strcmp(argv[i], "--toolkit"))
            toolkit = true;
        else if (!std::strcmp(argv[i], "--smoke"))
            smokeDivisor = smokeSize;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--names") && i + 1 < argc)
            names = std::strtoul(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: reply_cost [--smoke] [--toolkit] [--only NAME] [--names N]\n");
            return 2;
        }
    }

    wxInitializer initializer;
    testsupport::MemberService service;
    std::printf("loader: %s; body bound %zu bytes, nesting bound %d, node bound %ld\n",
                toolkit ? "the toolkit's" : "the program's", WebClient::MaxReplyBytes, xmlreply::maxDepth,
                xmlreply::maxNodes);
    std::printf("listing: entries of up to %zu levels and %zu characters, up to %zu nodes\n",
                UploadContext::maxEntryLevels, UploadContext::maxEntryLength, UploadContext::maxListedNodes);
    if (smokeDivisor > 1)
        std::printf("smoke sizes: repeat counts divided by %d\n", smokeDivisor);
    std::printf("%-9s %-38s %5s %9s %9s %9s %9s\n", "class", "reply", "code", "receive_s", "parse_s", "peak_MiB",
                "nodes");
    bool ran = true;
    for (const ReplyClass& c : classes) {
        if (only && std::strcmp(only, c.name))
            continue;
        if (toolkit && !c.toolkitSurvives) {
            std::printf("%-9s %-38s skipped\n", c.name, c.title);
            continue;
        }
        service.configure({{"faults", {{{"path", "/reply"}, {"index", nullptr}, {"mode", "body"}, {"head", c.head},
                                        {"body", c.unit}, {"repeat", scaled(c.repeat)}, {"tail", c.tail}}}}});
        ran = spawn("/proc/self/exe", c, service.url("/reply"), toolkit, toolkit ? 300 : 60) && ran;
    }
    if (!toolkit && (!only || !std::strcmp(only, "cookies")))
        ran = spawnCookieFlood("/proc/self/exe", service) && ran;
    runNameRows(only, names, static_cast<size_t>(smokeDivisor));
    return ran ? 0 : 1;
}
