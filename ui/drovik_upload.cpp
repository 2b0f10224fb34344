// TEMPORARY placeholders so that the program links until the upload road, the progress
// callback and the web-page operations land in this file.
#include "ui/drovik.h"

int uploadProgressCallback(void* data, double, double, double ulTotal, double ulNow)
{
    return static_cast<Drovik*>(data)->onUploadProgress(ulTotal, ulNow);
}

int Drovik::uploadFiles(const wxString&, const wxArrayString&)
{
    return 0;
}

int Drovik::onUploadProgress(double, double)
{
    return idle;
}

void Drovik::showExistingFiles(const wxArrayString&, wxArrayString&) {}
void Drovik::showUploadErrors(const UploadErrorHash&) {}
void Drovik::showAbout() {}
void Drovik::showHelp() {}
void Drovik::openFileManager() {}
void Drovik::openOnlineTools() {}
void Drovik::openUrl(const wxString&) {}
