// The result codes that operations return and the application states, by name. The
// numbers are the program's own: the error table, the stored settings and the tests
// show them, so they never change.
#pragma once

// What an operation returns. Codes from 300 to 327 have a titled box in the error table;
// any other value shows nothing.
namespace ResultCode {
enum : int
{
    Success = 0,
    AlreadyLoggedIn = 1,         // a log-in that found the member logged in; nothing sent
    Aborted = 2,                 // the member stopped the transfer

    SettingsNotSaved = 300,
    SettingsNotRead = 301,
    Unexpected = 302,
    UnexpectedOther = 303,
    LibraryInitFailed = 304,     // the HTTP library could not start
    OutOfMemory = 305,
    BadRequest = 306,            // bad request parameters
    UnknownFailure = 307,        // a failure of an unrecognised kind
    HostNotFound = 308,
    ConnectFailed = 309,
    ServerError = 310,           // HTTP status 500 and above
    HttpError = 311,             // any other HTTP error status
    TransmissionFailed = 312,    // interrupted or too slow
    BadEncoding = 313,           // unusable response encoding
    FilesUnreadable = 314,       // some local files could not be read
    ServerTimeout = 315,
    NotXml = 316,                // the reply is not XML
    AccountNotActive = 317,
    AccountDeactivated = 318,
    AccountLocked = 319,
    PasswordRejected = 320,
    NoSuchMember = 321,
    TooManyLogins = 322,
    SessionExpired = 323,
    NoBrowser = 324,             // no web browser registered for HTML
    BrowserFailed = 325,         // the web browser failed to start
    MemberIncomplete = 326,      // member configuration incomplete
    TempFolderUnwritable = 327,  // the temporary folder is full or cannot be written

    FirstError = SettingsNotSaved,
    LastError = TempFolderUnwritable
};
}

// The application states. The frame enables its controls by them.
namespace AppState {
enum : int
{
    Initial = 0,
    LoggedOut = 1,           // "Welcome to Drovik!"
    RetrievingConfig = 2,
    LoggingIn = 3,
    RetrievingDirs = 4,
    Ready = 5,
    Uploading = 6
};
}
