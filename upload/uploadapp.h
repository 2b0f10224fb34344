// What the upload engine asks of the application during an upload.
#pragma once

#include "upload/seededhash.h"

#include <wx/arrstr.h>
#include <wx/hashmap.h>
#include <wx/string.h>

// File name -> the service's error message for it. A later message replaces an earlier one.
// The service names the files, so the hash is keyed per run; the entries come in the map's
// own order, which is then the run's own too.
WX_DECLARE_HASH_MAP(wxString, wxString, SeededStringHash, wxStringEqual, UploadErrorHash);

class UploadApp
{
public:
    virtual ~UploadApp() {}
    // Called once after the batch requests. When existing is not empty: asks which of the
    // existing names to replace and appends the chosen ones to selected, in the order of
    // existing. When existing is empty it returns at once.
    virtual void showExistingFiles(const wxArrayString& existing, wxArrayString& selected) = 0;
    // Called once after the overwrite request; shows the errors when there are any.
    virtual void showUploadErrors(const UploadErrorHash& errors) = 0;
};
