// Starts the local member service (tests/member_service/member_service.py) for a test
// and talks to its control interface. See tests/member_service/README.md.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace testsupport {

class MemberService
{
public:
    // Starts the service on 127.0.0.1, port 0, with its own storage root; waits until
    // it listens. Fails the test (and throws) when it does not start.
    MemberService();
    ~MemberService();                     // stops the service
    MemberService(const MemberService&) = delete;
    MemberService& operator=(const MemberService&) = delete;

    int port() const { return port_; }
    std::string host() const;             // "127.0.0.1:<port>": the member host for the client
    std::string url(const std::string& path) const;  // "http://127.0.0.1:<port><path>"

    void reset();
    void configure(const nlohmann::json& config);
    nlohmann::json log() const;
    void clearLog();
    // The member port accepts no connection for that long, as a host behind a firewall
    // that drops them (0: accepts again). Control requests go through a port of their own.
    void refuse(double seconds);
    // Forgets every session, as a restarted service does.
    void expireSessions();
    nlohmann::json files() const;
    nlohmann::json stats() const;

    // Convenience: one member with a password, an upload limit and listing entries.
    void addMember(const std::string& id, const std::string& password,
                   const std::string& uploadLimit = "1048576",
                   const nlohmann::json& dirs = nlohmann::json::array());

private:
    void stop();
    nlohmann::json request(const std::string& method, const std::string& path, const std::string& body = "") const;
    int pid_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
    std::string dir_;
};

// A temporary folder, removed with everything inside it at destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

// Sets HOME, XDG_CONFIG_HOME and TMPDIR to folders of its own for its lifetime.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    const std::string& home() const { return home_.path(); }
    std::string configDir() const { return home_.path() + "/.config"; }
    std::string tmpDir() const { return home_.path() + "/tmp"; }
    // The files under tmpDir(), in its folders too, by their paths below it; folders
    // themselves are not listed, nor the marker of a run's piece folder, which stays as
    // long as the folder.
    std::vector<std::string> tmpFiles() const;
private:
    TempDir home_;
    std::string oldHome_, oldXdg_, oldTmp_;
    bool hadXdg_ = false, hadTmp_ = false;
};

// Waits until a change to the file would be stamped later than its last change: file
// times move in ticks of the kernel's clock, and a write within the tick of the last one
// leaves them as they were.
void waitForTheClockToPass(const std::string& path);

// SHA-256 of a file's bytes, lowercase hex (for comparing with the service's log).
std::string sha256File(const std::string& path);
std::string sha256Bytes(const std::string& bytes);

} // namespace testsupport
