// The one HTTP client: a libcurl easy handle that lives for the whole run, so the
// service's cookies and the open connections carry over between requests.
#pragma once

#include "service/codes.h"

#include <curl/curl.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxXmlDocument;

class WebClient
{
public:
    // The progress function: data pointer, download total, downloaded, upload total,
    // uploaded. A non-zero return aborts the running transfer.
    typedef int (*ProgressFunction)(void* data, double dlTotal, double dlNow, double ulTotal, double ulNow);

    WebClient();
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // Adds a text part to the pending form. 0, 304, 305, 306 or 307.
    int addPostData(const wxString& name, const wxString& value);
    // Opens the file of a file part for reading, at its start: a descriptor, or -1.
    typedef std::function<int()> FileOpener;

    // Adds a file part: content read from localPath at send time, announced as fileName;
    // its size is the file's size now (a file that is not there fails the add with 314).
    int addPostFile(const wxString& name, const wxString& localPath, const wxString& fileName);
    // Adds a file part of exactly size bytes, read at send time from the file that open
    // gives; localPath gives only the content type. The file is opened when the transfer
    // first reads the part and closed once its bytes are read out, so a form of many files
    // holds one of them open at a time. Never more than size bytes go out: a file that
    // cannot be opened then, or that ends or fails before size bytes, ends the transfer
    // with 314 before the request is complete.
    int addPostFileSource(const wxString& name, FileOpener open, std::int64_t size, const wxString& localPath,
                          const wxString& fileName);
    // Sends the pending form as a multipart POST, or a GET when none is pending.
    // 0, 2 (aborted by the progress function, or the client was stopped), or a code from
    // 304 to 316; 312 also when the reply came before the whole form went out, 315 past a
    // time limit, 316 for a reply whose header and trailer lines pass MaxHeaderBytes.
    // The transfer gives the progress function a call at least every PollPeriodMs, also
    // while nothing arrives.
    int post(const wxString& url);
    // The same for a request that changes what the service holds: it goes out at most
    // once. It has a connection of its own, so libcurl never sends it again on a new one
    // when a kept-alive connection dies before a reply; a reply that never comes is the
    // network failure's code. The connection is closed after it.
    int postOnce(const wxString& url);
    // The same for the log-in: the cookies that its reply sets are kept before every
    // cookie of an earlier reply, so that no reply before it can crowd out the session.
    int postLogIn(const wxString& url);
    // Parses the last reply body (up to its first NUL) into doc: 0, or 316 without a root,
    // also for a body nested too deep or longer than MaxReplyBytes.
    int getXmlResponse(wxXmlDocument& doc);

    // Switches the application's progress function on / off. Safe on a client that is not
    // ready and from inside the progress function itself: only a flag changes.
    void setProgressCallback(ProgressFunction function, void* data);
    void clearProgressCallback();

    // The program is closing: the running transfer, if any, is aborted at its next turn
    // (within PollPeriodMs) and every later post returns 2 at once, sending nothing.
    // Safe from inside the progress function.
    void stop() { stopped = true; }

    // Time limits in milliseconds: to set up a connection (every request), and for the
    // whole of a request that carries no file (an upload batch runs as long as it keeps
    // moving). Tests shorten them.
    void setTimeLimits(long connectMs, long requestMs);
    long connectTimeLimit() const { return connectLimitMs; }
    long requestTimeLimit() const { return requestLimitMs; }

    bool isReady() const;
    // The raw bytes of the last reply (tests and traces).
    const std::string& responseBody() const { return body; }
    // The cookies the handle holds, one line each in libcurl's form (tests and traces).
    std::vector<std::string> cookies() const;

    // Pure mappings of libcurl results to the system's result codes.
    static int curlError(CURLcode result, long httpStatus, const char* errorText);
    static int formError(CURLcode result);
    // The content type of a file part, by the ending of the local path (case ignored).
    static const char* contentTypeFor(const wxString& localPath);
    // Whether the text holds a byte below 0x20 or DEL.
    static bool holdsControlCharacter(const wxString& text);
    // A part's name or file name as it is handed to libcurl: UTF-8, with each byte below
    // 0x20 and DEL percent-encoded ("%0D"), so that the part's header stays one line.
    // libcurl then escapes each quote and backslash with a backslash.
    static std::string headerText(const wxString& text);
    // The bytes that a file name takes in its part's header, escapes included.
    static std::int64_t fileNameLengthSent(const wxString& fileName);

    // Code returned by post() when it is called while a transfer of this client runs.
    static constexpr int BusyCode = ResultCode::BadRequest;
    // The most of a reply body that is kept. Far above any reply of the service (its
    // listing of a member's directories is a few kilobytes); reading stops past it.
    static constexpr size_t MaxReplyBytes = 8 * 1024 * 1024;
    // The most header and trailer bytes of one reply; reading stops past it. A reply of
    // the service has a few hundred.
    static constexpr size_t MaxHeaderBytes = 64 * 1024;
    // The default time limits: a host that drops connection attempts, or a reply that
    // trickles in just fast enough for the low-speed rule, ends with 315.
    static constexpr long ConnectTimeLimitMs = 30 * 1000;
    static constexpr long RequestTimeLimitMs = 120 * 1000;
    // The longest wait of a transfer between two calls of the progress function.
    static constexpr long PollPeriodMs = 10;
    // The cookie jar holds at most this many cookies of at most this many bytes in all
    // (counted in libcurl's line form), far above the few that the service sets: all of
    // them fit in the Cookie header of one request, which libcurl cuts at 8 KiB. A cookie
    // that no request to the hosts of this run would carry (another host's, a secure one
    // over plain HTTP, an expired one) is not kept. Its path does not decide: the log-in
    // may set the session for the upload script's path before that is first requested.
    // When a reply brings
    // more, the cookies held before it keep their place and the new ones take what room
    // is left.
    static constexpr size_t MaxCookies = 50;
    static constexpr size_t MaxCookieBytes = 7 * 1024;
    // How many of the latest distinct hosts requested decide which cookies are kept. The
    // program uses one.
    static constexpr size_t MaxCookieHosts = 8;

private:
    struct Form;
    void clearPostData();
    int send(const wxString& url, bool once, bool newCookiesFirst = false);
    // After every transfer: brings libcurl's cookie jar within its bounds.
    void keepCookies(bool newFirst);
    // A host requested in this run, as far as cookies go.
    struct Target
    {
        std::string scheme, host;
    };
    void noteTarget(const char* url);
    struct FileSource;
    int addPart(const wxString& name, const wxString* value, const wxString* localPath, const wxString* fileName,
                FileOpener* open = nullptr, std::int64_t size = 0);
    CURLcode readFromSource(curl_mimepart* part, FileOpener& open, std::int64_t size);
    CURLcode perform();
    int reportProgress();
    static size_t writeCallback(char* data, size_t size, size_t count, void* stream);
    static size_t headerCallback(char* data, size_t size, size_t count, void* self);
    static int xferInfoCallback(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

    CURL* handle = nullptr;
    CURLM* multi = nullptr;  // drives the handle's transfers; holds its open connections
    CURLSH* cookieShare = nullptr;  // holds the handle's cookies
    CURL* cookieKeeper = nullptr;   // never sends; reads and sets the shared cookies
    Form* form = nullptr;
    std::string body;
    int lastFormError = 0;
    char errorBuffer[CURL_ERROR_SIZE];
    struct curl_slist* headers = nullptr;
    ProgressFunction progressFunction = nullptr;
    void* progressData = nullptr;
    bool progressOn = false;
    bool transferring = false;
    bool stopped = false;
    bool progressReported = false;  // libcurl asked the progress function in this turn
    size_t headerBytes = 0;         // header and trailer bytes of the running reply
    bool headerFlood = false;       // ... and they passed MaxHeaderBytes
    bool sourceFailed = false;      // a file part could not be read out in this transfer
    std::vector<Target> targets;           // the latest distinct hosts requested, latest last
    std::vector<std::string> cookieOrder;  // the kept cookies, the first set first
    long connectLimitMs = ConnectTimeLimitMs;
    long requestLimitMs = RequestTimeLimitMs;

    static int liveClients;
    static bool libraryReady;
};
