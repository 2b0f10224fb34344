/*
 * Maps the program's error codes, 300 to 327, to a caption and a message pattern. find scans the
 * constant rows for a code. format fills each "%s" of the pattern in order with the kind of value
 * the row names, which is the member ID, the member host, the product name or the temporary
 * folder. It then appends the code to the caption. The rows are read-only and nothing else is
 * shared.
 */
#include "ui/errortable.h"

#include "upload/piecefolder.h"

namespace ErrorTable {

// The text put into every Fill::Product place.
const char* const productName = "Drovik";

namespace {

// Several codes share this title and message, so they differ only in the code shown in the
// caption.
const char* const unexpectedTitle = "Unexpected Failure";
const char* const unexpectedMessage =
    "An unexpected error occurred. Please try again.\n\nIf this problem persists please notify Harnwell\n"
    "Customer Support";

// These texts are the program's own, kept letter for letter, typos included; do not
// correct them.
const Row rows[] = {
    {300, "Configuration Error",
     "Settings could not be saved.\n\nPlease try again. If this problem persists please\n"
     "contact Harnwell Customer Support.",
     0, {}},
    {301, "Configuration Error",
     "Settings could not be retrieved.\n\nPlease close and resetart %s. If this problem persists\n"
     "please contact Harnwell Customer Support.",
     1, {Fill::Product}},
    {302, unexpectedTitle, unexpectedMessage, 0, {}},
    {303, unexpectedTitle, unexpectedMessage, 0, {}},
    {304, "Application Failure",
     "Initialization of %s failed. Cannot continue.\n\nPlease close and restart %s. If this problem persists\n"
     "please contact Harnwell Customer Support.",
     2, {Fill::Product, Fill::Product}},
    {305, "Application Failure",
     "Out of memory.\n\nPlease close %s and any other running applications\nand then restart %s.",
     2, {Fill::Product, Fill::Product}},
    {306, unexpectedTitle, unexpectedMessage, 0, {}},
    {307, "Unknown Failure",
     "An unknown error occurred. Please try again.\n\nIf this problem persists please notify Harnwell\n"
     "Customer Support",
     0, {}},
    {308, "Connect Failure",
     "Unknown host '%s'. Could not connect to the server.\n\nPlease ensure you are connected to the internet and try\n"
     "again. If this problem persists please contact your\nInternet Service Provider.",
     1, {Fill::MemberHost}},
    {309, "Connect Failure",
     "Could not connect to the server.\n\nPlease ensure you are connected to the internet and try\n"
     "again. If this problem persists please contact\nHarnwell Customer Support.",
     0, {}},
    {310, "Server Failure",
     "Server %s returned an error.\n\nPlease try again in a few minutes. If this problem\n"
     "persists please contact Harnwell Customer Support.",
     1, {Fill::MemberHost}},
    {311, unexpectedTitle, unexpectedMessage, 0, {}},
    {312, "Network Failure",
     "Transmission was interrupted. Cannot complete the operation.\n\nPlease check your internet connection and try again.",
     0, {}},
    {313, "Server Failure",
     "Server %s returned an unrecognizable response.\n\nPlease ensure you are using the latest version of %s.\n"
     "If you are, please notify Harnwell Customer Support\nofthe problem.",
     2, {Fill::MemberHost, Fill::Product}},
    {314, "Upload Failure",
     "Could not read one or more of the selected files.\n\nPlease check the file permissions and try again.",
     0, {}},
    {315, "Server Timeout",
     "Server %s is not responding. Cannot complete the operation.\n\nPlease try again in a few minutes. If this problem\n"
     "persists please notify Harnwell Customer Support.",
     1, {Fill::MemberHost}},
    {316, "Unrecognized Response",
     "Server %s returned an unrecognized response.\n\nPlease log out and log in again. If this doesn't fix\n"
     "the problem please contact Harnwell Customer Support.",
     1, {Fill::MemberHost}},
    {317, "Login Failure",
     "Account %s is not active.\n\nTo activate your account, go to http://%s\nand enter your Harnwell ID and password. Follow\n"
     "the steps from there as prompted.",
     2, {Fill::MemberId, Fill::MemberHost}},
    {318, "Login Failure",
     "Account %s has been deactivated.\n\nPlease contact your Reseller or Harnwell Customer\n"
     "Support to resolve this issue.",
     1, {Fill::MemberId}},
    {319, "Login Failure",
     "Account %s has been locked.\n\nPlease contact your Reseller or Harnwell Customer\n"
     "Support to resolve this issue.",
     1, {Fill::MemberId}},
    {320, "Login Failure",
     "Password for %s was not accepted.\n\nPlease make sure your Caps Lock is off and\nretype your password.",
     1, {Fill::MemberId}},
    {321, "Login Failure",
     "Harnwell ID '%s' does not exist.\n\nPlease make sure you are using a valid Harnwell\n"
     "Member ID (one that begins with an 'X').",
     1, {Fill::MemberId}},
    {322, "Login Failure",
     "Too many failed login attempts. Account %s has been locked.\n\nPlease contact Harnwell Customer Support\n"
     "to have your account unlocked.",
     1, {Fill::MemberId}},
    {323, "Session Expired",
     "Harnwell login session has expired. Please login again.\n\nIf this problem persists please contact Harnwell Customer Support.",
     0, {}},
    {324, "Couldn't Open Browser",
     "Could not find your default web browser.\n\nThis may occur if the html file type is not associated\n"
     "with a web browser on your system.",
     0, {}},
    {325, "Couldn't Open Browser",
     "Could not open your web browser.\n\nThis may occur if your your default web browser has been\n"
     "uninstalled. Please make sure your default web browser\nis installed or choose another default.",
     0, {}},
    {326, "Incomplete User Configuration",
     "User configuration is missing some information. Could not\ncomplete the requested action.\n\n"
     "Please ensure that you have entered your Harnwell UserID\nand password.",
     0, {}},
    {327, "Upload Failure",
     "Could not write temporary files in the folder %s.\n\nThe folder is full or cannot be written. Please free\n"
     "some space there or check its permissions and try again.",
     1, {Fill::TemporaryFolder}},
};

} // namespace

// Linear scan that returns the first row with the code. Codes outside the table, such as 299 or
// 328, give null.
const Row* find(int code)
{
    for (const Row& row : rows)
        if (row.code == code)
            return &row;
    return nullptr;
}

// An unknown code returns false and leaves caption and message untouched.
bool format(int code, const wxString& memberId, const wxString& memberHost,
            wxString& caption, wxString& message)
{
    const Row* row = find(code);
    if (!row)
        return false;

    // The "%s" places are filled one after the other with plain text, so that a "%" in
    // a member ID or host stays as it is.
    const wxString pattern = wxString::FromUTF8(row->message);
    wxString text;
    int filled = 0;
    size_t from = 0;
    // Each turn copies the text before the next "%s" and then its fill. Row 313, for example,
    // takes the member host first and the product name second.
    for (size_t at = pattern.find("%s"); at != wxString::npos; at = pattern.find("%s", from)) {
        text += pattern.substr(from, at - from);
        // A place beyond the row's fillCount adds no text, so its "%s" simply disappears.
        if (filled < row->fillCount) {
            // The switch has no default, so a fill kind outside these four adds nothing.
            switch (row->fill[filled]) {
            case Fill::MemberId: text += memberId; break;
            case Fill::MemberHost: text += memberHost; break;
            case Fill::Product: text += productName; break;
            // The folder is asked for when the message is built, not when the table is made.
            case Fill::TemporaryFolder: text += PieceFolder::temporaryFolder(); break;
            }
        }
        ++filled;
        // Skips the two characters of "%s" before the next search.
        from = at + 2;
    }
    // The text after the last place; with no places this is the whole pattern.
    text += pattern.substr(from);

    // Code 312, for example, gives the caption "Network Failure (312)".
    caption = wxString::FromUTF8(row->title) + wxString::Format(" (%ld)", static_cast<long>(code));
    // Both outputs are written only here, after the whole message is built.
    message = text;
    return true;
}

} // namespace ErrorTable
