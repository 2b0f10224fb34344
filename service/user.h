// The member account: ID, password and member host, with the auto-login, remember and
// authenticated flags, and the login request to the service's login script.
#pragma once

#include <wx/string.h>

class WebClient;
class wxXmlNode;

class User
{
public:
    // The exact length of a member ID and the longest password.
    static const int idLength = 7;
    static const int passwordMaxLength = 8;

    // Invalid credentials leave all three strings empty, the host included.
    User(const wxString& id, const wxString& password, const wxString& host, bool autoLogin);

    // ID, password and host all non-empty.
    bool isComplete() const;
    // Remembered and complete.
    bool isRemembered() const;

    // "X" or "x" followed by six digits, or by a sign and five digits.
    static bool isValidId(const wxString& id);
    // 1 to passwordMaxLength characters, any characters.
    static bool isValidPassword(const wxString& password);

    // Takes the credentials when ID and password are valid (the ID upper-cased); forgets
    // an earlier login when any of the three differs from what is stored.
    bool setCredentials(const wxString& id, const wxString& password, const wxString& host);

    // The login script's URL with ID, password and ACTLOGIN in the query; empty when the
    // user is incomplete.
    wxString getWebLoginUrl() const;

    // Logs in at the login script. 0; 1 when already logged in (nothing sent); a web
    // client code (2, 304 to 316); a login script code (306, 307, 317 to 323).
    int login(WebClient& client);

    // The result code for the text of a login reply's "code" element.
    static int loginError(const wxString& codeText);
    // Percent-encodes text as UTF-8 for a URL query value: everything outside the
    // unreserved characters (letters, digits, "-", ".", "_", "~").
    static wxString encodeQueryValue(const wxString& text);

    wxString id;
    wxString password;
    wxString host;
    bool autoLogin = false;
    bool remember = true;
    bool authenticated = false;

private:
    // Walks a login reply from the root's first child; sets authenticated, returns the code:
    // 0 only when the walk read an "authenticated" of "yes".
    int readLoginReply(const wxXmlNode* root);
};

// The text of an XML element: the content of its first child node (text, CDATA or
// comment); empty when it has none or when that child is an element.
wxString xmlElementText(const wxXmlNode* element);
