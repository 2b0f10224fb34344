/*
 * Holds a member's credentials and logs in at the service's login script through a WebClient.
 * setCredentials checks and stores the ID, password and host, and clears authenticated when any of
 * them changes. login posts them as form fields to the configured login URL, loads the reply as
 * XML and passes its root to readLoginReply. readLoginReply sets authenticated and maps the
 * reply's code through loginError. getWebLoginUrl puts the same fields into a percent-encoded
 * query instead.
 */
#include "service/user.h"

#include "service/codes.h"
#include "service/configmanager.h"
#include "service/webclient.h"

#include <wx/xml/xml.h>

#include <cerrno>
#include <cstdlib>

wxString xmlElementText(const wxXmlNode* element)
{
    // A null element gets the same empty result as an element without children.
    const wxXmlNode* first = element ? element->GetChildren() : nullptr;
    if (!first || first->GetType() == wxXML_ELEMENT_NODE)
        return wxString();
    return first->GetContent();
}

User::User(const wxString& id, const wxString& password, const wxString& host, bool autoLogin)
{
    setCredentials(id, password, host);
    this->autoLogin = autoLogin;
    remember = true;
}

bool User::isComplete() const
{
    return !id.empty() && !password.empty() && !host.empty();
}

bool User::isRemembered() const
{
    return remember && isComplete();
}

bool User::isValidId(const wxString& id)
{
    // The length test runs first, so id[0] and id[1] are always in range.
    if (id.length() != static_cast<size_t>(idLength) || (id[0] != 'X' && id[0] != 'x'))
        return false;
    size_t digitsFrom = 1;
    // "X+12345" checks digits from index 2, and "X123456" from index 1; either way the ID is seven
    // characters long.
    if (id[1] == '+' || id[1] == '-')
        digitsFrom = 2;
    for (size_t i = digitsFrom; i < id.length(); ++i)
        if (id[i] < '0' || id[i] > '9')
            return false;
    return true;
}

bool User::isValidPassword(const wxString& password)
{
    return !password.empty() && password.length() <= static_cast<size_t>(passwordMaxLength);
}

bool User::setCredentials(const wxString& newId, const wxString& newPassword, const wxString& newHost)
{
    if (!isValidId(newId) || !isValidPassword(newPassword))
        return false;
    if (id != newId || password != newPassword || host != newHost)
        authenticated = false;
    // The ID is stored upper-cased, so "x123456" is kept as "X123456".
    id = newId.Upper();
    password = newPassword;
    host = newHost;
    return true;
}

wxString User::encodeQueryValue(const wxString& text)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    const wxScopedCharBuffer utf8 = text.utf8_str();
    wxString encoded;
    for (size_t i = 0; i < utf8.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                                || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // Each byte outside the unreserved set becomes two hex digits, high nibble first: a
            // space (0x20) gives "%20", and "é" (UTF-8 C3 A9) gives "%C3%A9".
            encoded += hexDigits[c >> 4];
            encoded += hexDigits[c & 0x0f];
        }
    }
    return encoded;
}

wxString User::getWebLoginUrl() const
{
    if (!isComplete())
        return wxString();
    return ConfigManager::get()->getLoginUrl() + "?Username=" + encodeQueryValue(id)
           + "&Password=" + encodeQueryValue(password) + "&ACTLOGIN=1";
}

int User::loginError(const wxString& codeText)
{
    const wxScopedCharBuffer text = codeText.utf8_str();
    char* end = nullptr;
    errno = 0;
    // strtol skips leading whitespace and stops at the first non-digit, so "3abc" reads as 3; only
    // text with no leading number, or an out-of-range one, fails here.
    const long code = std::strtol(text.data(), &end, 10);
    if (end == text.data() || errno == ERANGE)
        return ResultCode::UnknownFailure;
    // The login script's reason codes, by number.
    static const int results[] = {ResultCode::Success,          ResultCode::BadRequest,     ResultCode::AccountNotActive,
                                  ResultCode::PasswordRejected, ResultCode::NoSuchMember,   ResultCode::TooManyLogins,
                                  ResultCode::AccountDeactivated, ResultCode::AccountLocked, ResultCode::SessionExpired};
    // With nine entries, codes 0 to 8 map through the table, and -1 or 9 give UnknownFailure.
    if (code < 0 || code >= static_cast<long>(sizeof results / sizeof results[0]))
        return ResultCode::UnknownFailure;
    return results[code];
}

int User::login(WebClient& client)
{
    if (authenticated)
        return ResultCode::AlreadyLoggedIn;
    client.addPostData("Username", id);
    client.addPostData("Password", password);
    client.addPostData("ACTLOGIN", "1");
    client.addPostData("xml_response", "1");
    int result = client.postLogIn(ConfigManager::get()->getLoginUrl());
    // A failed post returns the web client's code unchanged, and no reply is parsed.
    if (result != 0)
        return result;

    wxXmlDocument reply;
    result = client.getXmlResponse(reply);
    if (result != 0)
        return result;
    return readLoginReply(reply.GetRoot());
}

int User::readLoginReply(const wxXmlNode* root)
{
    int result = 0;
    const wxXmlNode* node = root->GetChildren();
    while (node) {
        const wxString name = node->GetType() == wxXML_ELEMENT_NODE ? node->GetName() : wxString();
        if (name == "authenticated") {
            // Returns the last code read before this element; a code that follows a "yes" is never
            // read.
            if (xmlElementText(node) == "yes") {
                authenticated = true;
                return result;
            }
            authenticated = false;
            node = node->GetNext();
        } else if (name == "reason") {
            // Any elements after "reason" at the top level are never visited, so only a "code"
            // inside "reason" is seen from here on.
            node = node->GetChildren();  // never comes back up
        } else if (name == "code") {
            // A later code element replaces an earlier result.
            result = loginError(xmlElementText(node));
            node = node->GetNext();
        } else {
            node = node->GetNext();
        }
    }
    // Only an explicit "yes" is a successful login: a refusal without a code, a code 0
    // beside another answer, or a page that says nothing at all (a maintenance page) is not.
    return result == ResultCode::Success ? ResultCode::UnknownFailure : result;
}
