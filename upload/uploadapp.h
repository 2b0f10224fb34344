// What the upload engine asks of the application during an upload.
#pragma once

#include <wx/arrstr.h>
#include <wx/hashmap.h>
#include <wx/string.h>

// File name -> the service's error message for it. A later message replaces an earlier one.
WX_DECLARE_STRING_HASH_MAP(wxString, UploadErrorHash);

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
