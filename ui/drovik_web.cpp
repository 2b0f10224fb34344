// The application's web pages, the help page and the about box.
#include "ui/drovik.h"

#include "service/configmanager.h"
#include "ui/aboutdialog.h"
#include "ui/browserlauncher.h"

void Drovik::showAbout()
{
    AboutDialog dialog(this);
    dialog.ShowModal();
}

void Drovik::showHelp()
{
    retrieveRemoteConfig();
    const wxString url = ConfigManager::get()->getHelpUrl();
    if (browserLauncher)
        browserLauncher->openUrl(url);
}

void Drovik::openFileManager()
{
    int result = ResultCode::MemberIncomplete;
    if (user.isComplete()) {
        // The web-login address carries the member's password: it goes to the launcher
        // as one argument and into no log line.
        const wxString url = user.getWebLoginUrl()
            + wxString::Format("&tool_redirect=%ld", ConfigManager::get()->getFileManagerToolId());
        result = browserLauncher ? browserLauncher->openUrl(url) : ResultCode::NoBrowser;
    }
    reportError(result);
}

void Drovik::openOnlineTools()
{
    int result = ResultCode::MemberIncomplete;
    if (user.isComplete())
        result = browserLauncher ? browserLauncher->openUrl(user.getWebLoginUrl()) : ResultCode::NoBrowser;
    reportError(result);
}

void Drovik::openUrl(const wxString& url)
{
    reportError(browserLauncher ? browserLauncher->openUrl(url) : ResultCode::NoBrowser);
}
