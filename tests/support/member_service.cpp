/*
 * Starts the member service as a child process, drives it over its control port, and provides the
 * temporary folders, environment redirection and SHA-256 helpers that tests share. The constructor
 * creates a private folder, launches the service with files to report its ports, and waits for
 * them. Control calls then go to the control port as JSON over HTTP, and stop() ends the child and
 * deletes its folder. TempDir and TempHome make their folders under the temporary folder the
 * process started with, so a TempHome that moves TMPDIR does not move where later folders go. Any
 * failure is recorded in the running test and thrown.
 */
#include "tests/support/member_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>
#include <ftw.h>

namespace testsupport {

namespace {

// The temporary folder of the process as it started: TempHome moves TMPDIR to a test
// folder, which the fixture's own files must not land in.
std::string startTmpDir()
{
    // An empty TMPDIR counts as unset and gives "/tmp".
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp");
    }();
    return dir;
}
// Captured before main() runs, so before any test changes the environment.
const std::string capturedTmpDir = startTmpDir();

[[noreturn]] void fail(const std::string& message)
{
    // Records the failure first, so the test fails even if a caller catches the exception.
    ADD_FAILURE() << message;
    throw std::runtime_error(message);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A libcurl easy handle for one control request.
struct CurlHandle
{
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle()
    {
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

size_t appendToString(char* data, size_t size, size_t count, void* target)
{
    // Taking every byte tells libcurl the write succeeded; returning any other count would abort
    // the transfer.
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string hex(const uint8_t* digest, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        // High nibble first, in lowercase. For example, byte 0xA5 becomes "a5", so a 32-byte
        // digest gives 64 characters.
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // Errors are ignored and 0 keeps nftw walking, so one entry that cannot be removed does not
    // stop the cleanup.
    std::remove(path);
    return 0;
}

void setOrUnset(const char* name, bool had, const std::string& value)
{
    // Restores a variable that was set, and removes one that was absent before.
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

} // namespace

// ---------------------------------------------------------------------------

MemberService::MemberService()
{
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own storage.
    std::string templ = capturedTmpDir + "/member-service-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        fail("cannot create a folder for the member service");
    dir_ = buffer.data();
    const std::string portFile = dir_ + "/port";
    const std::string controlPortFile = dir_ + "/control-port";
    const std::string root = dir_ + "/root";
    const std::string output = dir_ + "/output";
    mkdir(root.c_str(), 0700);

    // Everything the child needs is prepared before fork: only exec-safe calls after it.
    std::vector<std::string> args = {DROVIK_PYTHON, DROVIK_MEMBER_SERVICE, "--port-file", portFile,
                                     "--control-port-file", controlPortFile, "--root", root};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before fork so the child can compare it with getppid() after arming the death signal.
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0)
        fail("fork failed for the member service");
    if (pid == 0) {
        // The child gets SIGTERM when the test process dies. The getppid check covers a parent
        // that died before prctl ran, which would otherwise leave the service running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        // The service's standard output goes to a file, so a start-up failure can quote what it
        // printed.
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            close(out);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has already exited is reaped here. pid_ is cleared so stop() only removes
        // the folder and does not signal a reaped pid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            stop();
            fail("the member service exited at start-up: " + readFile(output));
        }
        // The control port's file is written first.
        std::string text = readFile(portFile);
        if (!text.empty()) {
            // Once the port file has text, the control-port file is also read, because it is
            // written first.
            port_ = std::atoi(text.c_str());
            controlPort_ = std::atoi(readFile(controlPortFile).c_str());
            break;
        }
        // Polls every 20 ms for at most 20 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Zero stays here if the deadline passed, or if the file text did not parse as a number.
    if (port_ <= 0 || controlPort_ <= 0) {
        stop();
        fail("the member service did not report its port");
    }
}

MemberService::~MemberService()
{
    stop();
}

void MemberService::stop()
{
    if (pid_ > 0) {
        // Asks the service to end and gives it 10 seconds, polling every 10 ms, before it is
        // killed and reaped.
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    pid_ = -1;
    // FTW_DEPTH removes a folder's contents before the folder itself. FTW_PHYS removes symbolic
    // links rather than following them out of the folder.
    if (!dir_.empty())
        nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    // With pid_ at -1 and dir_ empty, a second stop(), for example from the destructor, does
    // nothing.
    dir_.clear();
}

std::string MemberService::host() const
{
    // This is the service port for the program under test, not the control port.
    return "127.0.0.1:" + std::to_string(port_);
}

std::string MemberService::url(const std::string& path) const
{
    return "http://" + host() + path;
}

nlohmann::json MemberService::request(const std::string& method, const std::string& path,
                                      const std::string& body) const
{
    // Initialised once for the process; libcurl counts initialisations, so clients that
    // initialise and clean up on their own do not pull the library away from here.
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CurlHandle curl;
    if (!curlReady || !curl.handle)
        fail("curl_easy_init failed");
    std::string reply;
    // Control requests go to the separate control port, under "/_control/".
    const std::string target = "http://127.0.0.1:" + std::to_string(controlPort_) + "/_control/" + path;
    curl.headers = curl_slist_append(curl.headers, "Content-Type: application/json");
    // An empty Expect header stops libcurl from waiting for a 100-continue reply before sending a
    // POST body.
    curl.headers = curl_slist_append(curl.headers, "Expect:");
    curl_easy_setopt(curl.handle, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_PROTOCOLS_STR, "http");
    // Bypasses any proxy set in the environment, so loopback requests go straight to the service.
    curl_easy_setopt(curl.handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &reply);
    // Without post fields, libcurl sends a GET.
    if (method == "POST") {
        curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    CURLcode result = curl_easy_perform(curl.handle);
    long status = 0;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK)
        fail("member service control " + path + ": " + curl_easy_strerror(result));
    // Any status other than 200 fails, and the reply body is quoted in the message.
    if (status != 200)
        fail("member service control " + path + ": HTTP " + std::to_string(status) + " " + reply);
    // A reply that is not valid JSON throws from parse.
    return nlohmann::json::parse(reply);
}

// Each of these makes one control request. The JSON replies to the void POST calls are discarded.
void MemberService::reset() { request("POST", "reset"); }
void MemberService::configure(const nlohmann::json& config) { request("POST", "configure", config.dump()); }
nlohmann::json MemberService::log() const { return request("GET", "log"); }
void MemberService::clearLog() { request("POST", "clear_log"); }
void MemberService::refuse(double seconds) { request("POST", "refuse", nlohmann::json{{"seconds", seconds}}.dump()); }
void MemberService::expireSessions() { request("POST", "expire_sessions"); }
nlohmann::json MemberService::files() const { return request("GET", "files"); }
nlohmann::json MemberService::stats() const { return request("GET", "stats"); }

void MemberService::addMember(const std::string& id, const std::string& password,
                              const std::string& uploadLimit, const nlohmann::json& dirs)
{
    // Sends a members map with this one entry.
    nlohmann::json member = {{"password", password}, {"upload_limit", uploadLimit}, {"dirs", dirs}};
    configure({{"members", {{id, member}}}});
}

// ---------------------------------------------------------------------------

TempDir::TempDir()
{
    std::string templ = capturedTmpDir + "/drovik-test-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        fail("cannot create a temporary folder in " + capturedTmpDir);
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    // Folders a test made read-only must still go.
    nftw(path_.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DP || type == FTW_DNR)
            chmod(p, 0700);
        return 0;
    }, 16, FTW_PHYS);
    nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

TempHome::TempHome()
{
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* tmp = std::getenv("TMPDIR");
    // Each value and whether it was set are saved, so the destructor can restore the environment.
    oldHome_ = home ? home : "";
    hadXdg_ = xdg != nullptr;
    oldXdg_ = xdg ? xdg : "";
    hadTmp_ = tmp != nullptr;
    oldTmp_ = tmp ? tmp : "";
    mkdir(configDir().c_str(), 0700);
    mkdir(tmpDir().c_str(), 0700);
    // From here on, HOME, XDG_CONFIG_HOME and TMPDIR all point into this object's own folder.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", configDir().c_str(), 1);
    setenv("TMPDIR", tmpDir().c_str(), 1);
}

TempHome::~TempHome()
{
    setOrUnset("HOME", !oldHome_.empty(), oldHome_);
    setOrUnset("XDG_CONFIG_HOME", hadXdg_, oldXdg_);
    setOrUnset("TMPDIR", hadTmp_, oldTmp_);
}

namespace {
void listFiles(const std::string& dir, const std::string& below, std::vector<std::string>& files)
{
    DIR* list = opendir(dir.c_str());
    if (!list)
        return;
    while (const dirent* entry = readdir(list)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info;
        // lstat keeps symbolic links to folders from being followed; they are listed as files.
        // Paths are relative with "/" separators, so tmp/a/b.txt gives "a/b.txt". Names appear in
        // readdir order, unsorted.
        if (lstat((dir + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            listFiles(dir + "/" + name, below + name + "/", files);
        else if (name != ".drovik-pieces")
            files.push_back(below + name);
    }
    closedir(list);
}
}

std::vector<std::string> TempHome::tmpFiles() const
{
    std::vector<std::string> files;
    listFiles(tmpDir(), "", files);
    return files;
}

// ---------------------------------------------------------------------------

std::string sha256Bytes(const std::string& bytes)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return hex(digest, sizeof digest);
}

void waitForTheClockToPass(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return;
    for (;;) {
        struct timespec now;
        // Returns once the coarse real-time clock reads strictly later than the file's
        // status-change time. A missing file returns at once.
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > info.st_ctim.tv_sec
            || (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string sha256File(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<char> buffer(1 << 16);
    // The file is read in 64 KiB chunks, and the final short read is hashed by its gcount. An
    // empty file hashes as zero bytes.
    while (in) {
        in.read(buffer.data(), buffer.size());
        sha256_update(&ctx, static_cast<size_t>(in.gcount()), reinterpret_cast<const uint8_t*>(buffer.data()));
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return hex(digest, sizeof digest);
}

} // namespace testsupport
