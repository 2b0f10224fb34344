// Shows the per-file error report of an upload: file name and the service's message.
#pragma once

#include "upload/uploadapp.h"

#include <wx/dialog.h>

class wxListCtrl;

class UploadErrorDialog : public wxDialog
{
public:
    // One row per entry, in the map's own iteration order.
    explicit UploadErrorDialog(const UploadErrorHash& errors);
    ~UploadErrorDialog() override;

private:
    void fillList(const UploadErrorHash& errors);

    wxListCtrl* list = nullptr;
};
