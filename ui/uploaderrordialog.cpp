/*
 * Loads the upload error dialog from the resources and fills its report list with one row per
 * failed file, giving the name and the message. It then sizes the dialog to the list and centres
 * it on the main window.
 */
#include "ui/uploaderrordialog.h"

#include "ui/dialogplace.h"
#include "ui/fileimagelist.h"
#include "ui/listfit.h"

#include <wx/listctrl.h>
#include <wx/xrc/xmlres.h>

UploadErrorDialog::UploadErrorDialog(const UploadErrorHash& errors)
{
    wxXmlResource::Get()->LoadDialog(this, nullptr, "UploadErrorDialog");
    list = wxDynamicCast(FindWindow(XRCID("UploadErrorReport")), wxListCtrl);
    // Rows are added only when the resource holds a report-view list under that id.
    if (list && list->InReportView())
        fillList(errors);
    centreOnMainWindow(this);
}

void UploadErrorDialog::fillList(const UploadErrorHash& errors)
{
    assignFileImage(list);
    list->InsertColumn(0, "File", wxLIST_FORMAT_LEFT);
    list->InsertColumn(1, "Error", wxLIST_FORMAT_LEFT);
    long row = 0;
    for (UploadErrorHash::const_iterator it = errors.begin(); it != errors.end(); ++it, ++row) {
        // Each file name shows image 0 of the list set by assignFileImage.
        list->InsertItem(row, it->first, 0);
        list->SetItem(row, 1, it->second);
    }
    list->SetColumnWidth(0, 120);
    list->SetColumnWidth(1, wxLIST_AUTOSIZE);
    fitDialogToList(this, list);
    showCutTextOnHover(list);
}

UploadErrorDialog::~UploadErrorDialog() = default;
