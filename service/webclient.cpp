#include "service/webclient.h"
#include "service/codes.h"
#include "service/filedescriptor.h"
#include "service/xmlreply.h"

#include <wx/log.h>
#include <wx/xml/xml.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <new>

int WebClient::liveClients = 0;
bool WebClient::libraryReady = false;

// The pending multipart form, owned by the client; freed after every post.
struct WebClient::Form
{
    explicit Form(CURL* h) : mime(curl_mime_init(h)) {}
    ~Form() { curl_mime_free(mime); }
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    curl_mime* mime;
    bool carriesFiles = false;  // an upload batch: no overall time limit
};

// The content of a file part: exactly size bytes of the file that open gives, opened at
// the first read and closed once read out. Owned by its part.
struct WebClient::FileSource
{
    FileSource(FileOpener open, curl_off_t size, bool* failed) : open(std::move(open)), size(size), failed(failed) {}
    FileOpener open;
    curl_off_t size;
    bool* failed;  // the client's mark for a part that could not be read out
    curl_off_t position = 0;
    FileDescriptor file;

    // libcurl's read function: never past size; a failure ends the transfer.
    static size_t read(char* buffer, size_t size, size_t count, void* arg)
    {
        FileSource& self = *static_cast<FileSource*>(arg);
        const curl_off_t left = self.size - self.position;
        if (left <= 0) {
            self.file.close();
            return 0;
        }
        if (self.file.get() < 0) {
            self.file.reset(self.open ? self.open() : -1);
            if (self.file.get() < 0
                || (self.position > 0 && ::lseek(self.file.get(), static_cast<off_t>(self.position), SEEK_SET) < 0))
                return self.fail();
        }
        const size_t want = static_cast<size_t>(std::min<curl_off_t>(left, static_cast<curl_off_t>(size * count)));
        ssize_t got;
        do
            got = ::read(self.file.get(), buffer, want);
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            return self.fail();  // a read error, or the file ended before its announced size
        self.position += got;
        if (self.position == self.size)
            self.file.close();
        return static_cast<size_t>(got);
    }
    // libcurl rewinds a form before it sends it.
    static int seek(void* arg, curl_off_t offset, int origin)
    {
        FileSource& self = *static_cast<FileSource*>(arg);
        if (origin != SEEK_SET || offset < 0 || offset > self.size)
            return CURL_SEEKFUNC_CANTSEEK;
        self.file.close();  // opened again, and positioned, at the next read
        self.position = offset;
        return CURL_SEEKFUNC_OK;
    }
    static void free(void* arg) { delete static_cast<FileSource*>(arg); }

    size_t fail()
    {
        file.close();
        *failed = true;
        return CURL_READFUNC_ABORT;
    }
};

namespace {

struct ContentTypeRow
{
    const char* ending;
    const char* type;
};

const ContentTypeRow contentTypes[] = {
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".txt", "text/plain"},
    {".html", "text/html"},
};

const char* const defaultContentType = "application/octet-stream";
const char* const tooSlowText = "Operation too slow";

// Transfer results and what they mean to the rest of the program. Codes that need
// more than the number (HTTP status, error text) are handled in curlError itself.
struct CurlRow
{
    CURLcode result;
    int code;
};

const CurlRow curlCodes[] = {
    {CURLE_OK, 0},
    {CURLE_UNSUPPORTED_PROTOCOL, ResultCode::BadRequest},
    {CURLE_URL_MALFORMAT, ResultCode::BadRequest},
    {CURLE_COULDNT_RESOLVE_PROXY, ResultCode::BadRequest},
    {CURLE_COULDNT_RESOLVE_HOST, ResultCode::HostNotFound},
    {CURLE_COULDNT_CONNECT, ResultCode::ConnectFailed},
    {CURLE_PARTIAL_FILE, ResultCode::TransmissionFailed},
    {CURLE_WRITE_ERROR, ResultCode::BadRequest},
    {CURLE_READ_ERROR, ResultCode::FilesUnreadable},
    {CURLE_OUT_OF_MEMORY, ResultCode::OutOfMemory},
    {CURLE_HTTP_POST_ERROR, ResultCode::BadRequest},
    {CURLE_ABORTED_BY_CALLBACK, 2},
    {CURLE_BAD_FUNCTION_ARGUMENT, ResultCode::BadRequest},
    {CURLE_OBSOLETE44, ResultCode::BadRequest},
    {CURLE_GOT_NOTHING, ResultCode::TransmissionFailed},
    {CURLE_SEND_ERROR, ResultCode::TransmissionFailed},
    {CURLE_RECV_ERROR, ResultCode::TransmissionFailed},
    {CURLE_BAD_CONTENT_ENCODING, ResultCode::BadEncoding},
};

// One cookie of libcurl's list: a line of tab-separated fields (domain, whether subdomains
// match, path, secure, expiry, name, value), the domain marked "#HttpOnly_" where so set.
struct Cookie
{
    std::string line;
    std::string key;     // domain, path and name: what a later cookie of the same kind replaces
    std::string domain;  // lower case, without a leading dot
    bool subdomains = false;
    bool secure = false;
    long long expires = 0;  // seconds since the epoch; 0 for a cookie of the session
};

std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool readCookie(const char* text, Cookie& cookie)
{
    cookie.line = text;
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < 6) {
        const size_t tab = cookie.line.find('\t', start);
        if (tab == std::string::npos)
            return false;
        fields.push_back(cookie.line.substr(start, tab - start));
        start = tab + 1;
    }
    std::string domain = fields[0];
    const std::string httpOnly = "#HttpOnly_";
    if (domain.compare(0, httpOnly.size(), httpOnly) == 0)
        domain.erase(0, httpOnly.size());
    cookie.key = domain + '\t' + fields[2] + '\t' + fields[5];
    if (!domain.empty() && domain[0] == '.')
        domain.erase(0, 1);
    cookie.domain = lowerCase(domain);
    cookie.subdomains = fields[1] == "TRUE";
    cookie.secure = fields[3] == "TRUE";
    cookie.expires = std::strtoll(fields[4].c_str(), nullptr, 10);
    return true;
}

// Whether a request to the host carries the cookie on some path, by libcurl's rules.
bool cookieGoesTo(const Cookie& cookie, const std::string& scheme, const std::string& host)
{
    if (cookie.domain.empty() || (cookie.secure && scheme != "https"))
        return false;
    return host == cookie.domain
           || (cookie.subdomains && host.size() > cookie.domain.size()
               && host.compare(host.size() - cookie.domain.size(), std::string::npos, cookie.domain) == 0
               && host[host.size() - cookie.domain.size() - 1] == '.');
}

} // namespace

WebClient::WebClient()
{
    errorBuffer[0] = '\0';
    if (liveClients == 0)
        libraryReady = curl_global_init(CURL_GLOBAL_NOTHING) == CURLE_OK;
    ++liveClients;
    if (!libraryReady)
        return;

    handle = curl_easy_init();
    multi = curl_multi_init();
    cookieShare = curl_share_init();
    cookieKeeper = curl_easy_init();
    if (!handle || !multi || !cookieShare || !cookieKeeper)
        return;

    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Drovik/0.9");
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // The cookies live in a share that a second handle, which never sends anything, can
    // also reach: keepCookies works on them through it.
    curl_share_setopt(cookieShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_easy_setopt(handle, CURLOPT_SHARE, cookieShare);
    curl_easy_setopt(cookieKeeper, CURLOPT_SHARE, cookieShare);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WebClient::writeCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 10L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 5L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    // The service speaks plain HTTP; nothing else may be reached through this handle.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Quotes and backslashes in part names and file names go out backslash-escaped, the
    // form the service reads; percent-encoding would make "a%22" and "a\"" the same name.
    // This form leaves line breaks as they are: headerText encodes them before libcurl
    // sees a name.
    curl_easy_setopt(handle, CURLOPT_MIME_OPTIONS, static_cast<long>(CURLMIMEOPT_FORMESCAPE));
    // Without this, every body over 1 MiB waits a second for a "100 Continue".
    headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // The transfer-info function stays installed; a flag decides whether the
    // application's progress function is asked.
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &WebClient::xferInfoCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    // libcurl bounds the header lines of a reply but keeps every trailer line; both pass
    // through here and are counted together.
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &WebClient::headerCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectLimitMs);
    // A name lookup that is given up (a stop, an abort, a time limit) is left to its
    // thread, which ends on its own once the system's resolver answers or gives up, and
    // the handle goes on at once with its cookies. Without this, leaving the lookup waits
    // for the resolver: ten seconds and more when it never answers.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
}

WebClient::~WebClient()
{
    clearPostData();
    if (handle)
        curl_easy_cleanup(handle);
    if (cookieKeeper)
        curl_easy_cleanup(cookieKeeper);
    if (cookieShare)
        curl_share_cleanup(cookieShare);  // no handle uses it any more
    if (multi)
        curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    if (--liveClients == 0 && libraryReady)
    {
        curl_global_cleanup();
        libraryReady = false;
    }
}

bool WebClient::isReady() const
{
    return libraryReady && handle && multi && cookieShare && cookieKeeper;
}

void WebClient::setTimeLimits(long connectMs, long requestMs)
{
    connectLimitMs = connectMs;
    requestLimitMs = requestMs;
    if (handle && !transferring)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectLimitMs);
}

int WebClient::addPostData(const wxString& name, const wxString& value)
{
    return addPart(name, &value, nullptr, nullptr);
}

int WebClient::addPostFile(const wxString& name, const wxString& localPath, const wxString& fileName)
{
    const std::string path(static_cast<const char*>(localPath.fn_str()));
    struct stat info;
    FileDescriptor file(openRegularFile(path.c_str(), &info));
    if (file.get() < 0)
        return addPart(name, nullptr, &localPath, &fileName);  // fails as an unreadable file
    FileOpener open = [path] { return openRegularFile(path.c_str()); };
    return addPart(name, nullptr, &localPath, &fileName, &open, info.st_size);
}

int WebClient::addPostFileSource(const wxString& name, FileOpener open, std::int64_t size,
                                 const wxString& localPath, const wxString& fileName)
{
    return addPart(name, nullptr, &localPath, &fileName, &open, size);
}

// Makes the part read its content from a file source, which the part then owns.
CURLcode WebClient::readFromSource(curl_mimepart* part, FileOpener& open, std::int64_t size)
{
    FileSource* source = new (std::nothrow) FileSource(std::move(open), static_cast<curl_off_t>(size), &sourceFailed);
    if (!source)
        return CURLE_OUT_OF_MEMORY;
    const CURLcode rc = curl_mime_data_cb(part, source->size, &FileSource::read, &FileSource::seek,
                                          &FileSource::free, source);
    if (rc != CURLE_OK)
        delete source;
    return rc;
}

int WebClient::addPart(const wxString& name, const wxString* value, const wxString* localPath,
                       const wxString* fileName, FileOpener* open, std::int64_t size)
{
    if (!isReady())
        return ResultCode::LibraryInitFailed;
    if (transferring)
        return BusyCode;  // the pending form is on the wire: leave it alone

    CURLcode rc = CURLE_OK;
    if (!form)
    {
        form = new (std::nothrow) Form(handle);
        if (!form || !form->mime)
        {
            delete form;
            form = nullptr;
            rc = CURLE_OUT_OF_MEMORY;
        }
    }
    curl_mimepart* part = nullptr;
    if (rc == CURLE_OK)
    {
        part = curl_mime_addpart(form->mime);
        if (!part)
            rc = CURLE_OUT_OF_MEMORY;
    }
    if (rc == CURLE_OK)
        rc = curl_mime_name(part, headerText(name).c_str());
    if (rc == CURLE_OK && value)
    {
        const wxScopedCharBuffer bytes = value->utf8_str();
        rc = curl_mime_data(part, bytes.data(), bytes.length());
    }
    if (rc == CURLE_OK && localPath)
    {
        form->carriesFiles = true;
        if (!open || size < 0)
            rc = CURLE_READ_ERROR;
        else
            rc = readFromSource(part, *open, size);
        if (rc == CURLE_OK)
            rc = curl_mime_filename(part, headerText(*fileName).c_str());
        if (rc == CURLE_OK)
            rc = curl_mime_type(part, contentTypeFor(*localPath));
    }
    // A failed part may stay half-built in the form; post() refuses the whole form then,
    // because the first failure since the last post is kept and a later success never hides it.
    const int code = formError(rc);
    if (lastFormError == 0)
        lastFormError = code;
    return code;
}

namespace {
bool isControlByte(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7f;
}
}

bool WebClient::holdsControlCharacter(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::any_of(bytes.data(), bytes.data() + bytes.length(),
                       [](char c) { return isControlByte(static_cast<unsigned char>(c)); });
}

std::string WebClient::headerText(const wxString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    const wxScopedCharBuffer bytes = text.utf8_str();
    std::string out;
    out.reserve(bytes.length());
    for (size_t i = 0; i < bytes.length(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes.data()[i]);
        if (isControlByte(byte)) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::int64_t WebClient::fileNameLengthSent(const wxString& fileName)
{
    const std::string text = headerText(fileName);
    return static_cast<std::int64_t>(text.size() + std::count(text.begin(), text.end(), '"')
                                     + std::count(text.begin(), text.end(), '\\'));
}

// After a form's transfer: libcurl sent every byte of the request body. A size that is
// not known in advance cannot be checked.
static bool bodySentWhole(CURL* handle)
{
    curl_off_t size = -1, sent = 0;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &size) != CURLE_OK
        || curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK)
        return false;
    return size < 0 || sent >= size;
}

int WebClient::post(const wxString& url)
{
    return send(url, false);
}

int WebClient::postOnce(const wxString& url)
{
    return send(url, true);
}

int WebClient::postLogIn(const wxString& url)
{
    return send(url, false, true);
}

int WebClient::send(const wxString& url, bool once, bool newCookiesFirst)
{
    if (!isReady())
        return ResultCode::LibraryInitFailed;
    if (transferring)
        return BusyCode;  // never a nested transfer on the one handle
    if (stopped)
    {
        clearPostData();
        return ResultCode::Aborted;
    }
    if (lastFormError >= ResultCode::FirstError)
    {
        const int code = lastFormError;
        clearPostData();
        return code;
    }

    body.clear();
    errorBuffer[0] = '\0';
    if (form)
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, form->mime);
    else
    {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }

    wxLogDebug("Posting to url '%s'", url);
    const wxScopedCharBuffer urlBytes = url.utf8_str();
    curl_easy_setopt(handle, CURLOPT_URL, urlBytes.data());
    noteTarget(urlBytes.data());

    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, form && form->carriesFiles ? 0L : requestLimitMs);
    // libcurl sends a request again, on a new connection, when a connection it reused
    // ends without a byte of reply; it never does so on a connection it has just made.
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, once ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, once ? 1L : 0L);
    headerBytes = 0;
    headerFlood = false;
    sourceFailed = false;

    transferring = true;
    CURLcode rc = perform();
    transferring = false;
    keepCookies(newCookiesFirst);
    if (headerFlood)
    {
        // Whatever came before the flood is not trusted either.
        body.clear();
        clearPostData();
        return ResultCode::NotXml;
    }
    if (sourceFailed)
        rc = CURLE_READ_ERROR;  // a file part could not be read out: the request went out incomplete
    if (rc == CURLE_WRITE_ERROR && body.size() > MaxReplyBytes)
        rc = CURLE_OK;  // an oversized reply arrived: getXmlResponse reports it
    // A server (or a proxy) may answer and close before it has read the whole body; the
    // request was not delivered then, whatever the reply says.
    if (rc == CURLE_OK && form && !bodySentWhole(handle))
        rc = CURLE_SEND_ERROR;

    long status = -1;
    if (rc == CURLE_HTTP_RETURNED_ERROR && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = -1;
    clearPostData();
    return curlError(rc, status, errorBuffer);
}

// One transfer of the handle, driven here rather than by curl_easy_perform, whose waits
// last up to a second: the progress function gets a call at least every PollPeriodMs,
// so the application can keep its window alive while a reply is slow or never comes.
CURLcode WebClient::perform()
{
    if (curl_multi_add_handle(multi, handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;)
    {
        progressReported = false;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        const CURLMsg* message = curl_multi_info_read(multi, &left);
        if (message && message->msg == CURLMSG_DONE)
        {
            result = message->data.result;
            break;
        }
        // A quiet turn, in which libcurl asked nothing: the function is asked here.
        if (stopped || (!progressReported && reportProgress() != 0))
        {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(PollPeriodMs), nullptr) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

void WebClient::noteTarget(const char* url)
{
    CURLU* parts = curl_url();
    if (!parts)
        return;
    Target target;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK
        && curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        target.scheme = lowerCase(scheme);
        target.host = lowerCase(host);
        const auto same = std::find_if(targets.begin(), targets.end(), [&target](const Target& t) {
            return t.scheme == target.scheme && t.host == target.host;
        });
        if (same != targets.end())
            targets.erase(same);
        else if (targets.size() >= MaxCookieHosts)
            targets.erase(targets.begin());
        targets.push_back(target);
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parts);
}

// libcurl keeps every cookie of every reply for as long as the handle lives, and looks
// through all of them for every request. Here the jar is read after each transfer and,
// when it holds more than it may, set anew with what is kept. newFirst: the cookies that
// this reply set go before the others.
void WebClient::keepCookies(bool newFirst)
{
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(cookieKeeper, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return;
    const long long now = static_cast<long long>(std::time(nullptr));
    std::vector<Cookie> held;
    bool dropped = false;
    for (const curl_slist* item = list; item; item = item->next) {
        Cookie cookie;
        const bool wanted = readCookie(item->data, cookie) && (cookie.expires == 0 || cookie.expires > now)
                            && std::any_of(targets.begin(), targets.end(), [&cookie](const Target& t) {
                                   return cookieGoesTo(cookie, t.scheme, t.host);
                               });
        if (wanted)
            held.push_back(std::move(cookie));
        else
            dropped = true;
    }
    curl_slist_free_all(list);

    // The cookies kept before this reply come first, in their order; the new ones after,
    // or before them when asked.
    std::map<std::string, size_t> place;
    for (size_t i = 0; i < cookieOrder.size(); ++i)
        place.emplace(cookieOrder[i], newFirst ? i + 1 : i);
    const auto rank = [&place, newFirst](const Cookie& cookie) {
        const auto found = place.find(cookie.key);
        return found != place.end() ? found->second : newFirst ? 0 : place.size();
    };
    std::stable_sort(held.begin(), held.end(),
                     [&rank](const Cookie& a, const Cookie& b) { return rank(a) < rank(b); });
    size_t kept = 0, bytes = 0;
    while (kept < held.size() && kept < MaxCookies && bytes + held[kept].line.size() <= MaxCookieBytes)
        bytes += held[kept++].line.size();
    dropped = dropped || kept < held.size();
    held.resize(kept);

    cookieOrder.clear();
    for (const Cookie& cookie : held)
        cookieOrder.push_back(cookie.key);
    if (!dropped)
        return;
    // Through the keeper: libcurl refuses any cookie on the handle itself once its last
    // reply set fifty, until its next request.
    curl_easy_setopt(cookieKeeper, CURLOPT_COOKIELIST, "ALL");
    for (const Cookie& cookie : held)
        curl_easy_setopt(cookieKeeper, CURLOPT_COOKIELIST, cookie.line.c_str());
}

std::vector<std::string> WebClient::cookies() const
{
    std::vector<std::string> lines;
    curl_slist* list = nullptr;
    if (!cookieKeeper || curl_easy_getinfo(cookieKeeper, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return lines;
    for (const curl_slist* item = list; item; item = item->next)
        lines.push_back(item->data);
    curl_slist_free_all(list);
    return lines;
}

int WebClient::reportProgress()
{
    curl_off_t dlTotal = 0, dlNow = 0, ulTotal = 0, ulNow = 0;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &dlTotal);
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &dlNow);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &ulTotal);
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &ulNow);
    return xferInfoCallback(this, std::max<curl_off_t>(dlTotal, 0), dlNow, std::max<curl_off_t>(ulTotal, 0), ulNow);
}

void WebClient::clearPostData()
{
    if (form)
    {
        // Detach the form before freeing it: the handle must never point at freed parts.
        if (handle)
            curl_easy_setopt(handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
        delete form;
        form = nullptr;
    }
    lastFormError = 0;
}

int WebClient::getXmlResponse(wxXmlDocument& doc)
{
    if (body.size() > MaxReplyBytes)
        return ResultCode::NotXml;
    // Only the bytes before the first NUL count.
    return xmlreply::load(body.data(), strnlen(body.data(), body.size()), doc) ? ResultCode::Success : ResultCode::NotXml;
}

void WebClient::setProgressCallback(ProgressFunction function, void* data)
{
    progressFunction = function;
    progressData = data;
    progressOn = true;
}

void WebClient::clearProgressCallback()
{
    progressOn = false;
    progressFunction = nullptr;
    progressData = nullptr;
}

size_t WebClient::writeCallback(char* data, size_t size, size_t count, void* stream)
{
    if (size != 1)
        return 0;
    // Past the bound one byte more is kept, to mark the body as cut, and the transfer stops.
    std::string& kept = *static_cast<std::string*>(stream);
    const size_t room = MaxReplyBytes + 1 - std::min(kept.size(), MaxReplyBytes + 1);
    try
    {
        kept.append(data, std::min(count, room));
        if (count > room)
            return 0;
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    return count;
}

int WebClient::xferInfoCallback(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                                curl_off_t ulNow)
{
    WebClient* client = static_cast<WebClient*>(self);
    client->progressReported = true;
    if (client->stopped)
        return 1;
    if (!client->progressOn || !client->progressFunction)
        return 0;
    return client->progressFunction(client->progressData, double(dlTotal), double(dlNow), double(ulTotal),
                                    double(ulNow));
}

size_t WebClient::headerCallback(char* data, size_t size, size_t count, void* self)
{
    (void)data;
    WebClient* client = static_cast<WebClient*>(self);
    const size_t bytes = size * count;
    client->headerBytes += bytes;
    if (client->headerBytes > MaxHeaderBytes)
    {
        client->headerFlood = true;
        return 0;  // the transfer stops at once
    }
    return bytes;
}

int WebClient::curlError(CURLcode result, long httpStatus, const char* errorText)
{
    if (result == CURLE_HTTP_RETURNED_ERROR)
        return httpStatus >= 500 ? ResultCode::ServerError : ResultCode::HttpError;
    if (result == CURLE_OPERATION_TIMEDOUT)
        return errorText && std::strncmp(errorText, tooSlowText, std::strlen(tooSlowText)) == 0
                   ? ResultCode::TransmissionFailed
                   : ResultCode::ServerTimeout;
    for (const CurlRow& row : curlCodes)
        if (row.result == result)
            return row.code;
    return ResultCode::UnknownFailure;
}

int WebClient::formError(CURLcode result)
{
    switch (result)
    {
    case CURLE_OK:
        return ResultCode::Success;
    case CURLE_OUT_OF_MEMORY:
        return ResultCode::OutOfMemory;
    case CURLE_BAD_FUNCTION_ARGUMENT:
        return ResultCode::BadRequest;
    case CURLE_READ_ERROR:
        // The file of a file part cannot be read: the same code the transfer gives.
        return ResultCode::FilesUnreadable;
    default:
        return ResultCode::UnknownFailure;
    }
}

const char* WebClient::contentTypeFor(const wxString& localPath)
{
    // ASCII letters only: the character locale's case rules (a Turkish dotless i) would
    // keep an ending from matching.
    wxString lower = localPath;
    for (wxString::iterator c = lower.begin(); c != lower.end(); ++c)
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<wxChar>(*c - 'A' + 'a');
    for (const ContentTypeRow& row : contentTypes)
        if (lower.EndsWith(row.ending))
            return row.type;
    return defaultContentType;
}
