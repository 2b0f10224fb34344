// Reply benchmark: the time and peak memory of hostile replies, each taken through the web
// client and the listing reader against the local member service, each in a fresh process
// so that its memory peak is its own.
//
//   reply_cost [--smoke] [--toolkit] [--only NAME]
//
// code is the listing's: 316 for a reply refused by a bound. nodes counts the directory
// nodes that the listing made.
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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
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

} // namespace

int main(int argc, char** argv)
{
    bool toolkit = false;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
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
        else {
            std::fprintf(stderr, "usage: reply_cost [--smoke] [--toolkit] [--only NAME]\n");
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
    return ran ? 0 : 1;
}
