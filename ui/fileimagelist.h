// The one-image list that the existing-file and upload-error dialogs show on every row.
#pragma once

#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/xrc/xmlres.h>

// Gives the list a 16 x 16 small-image list (mask, room for one image) holding the
// resource bitmap "IconFile" as image 0; the list owns and frees it.
inline void assignFileImage(wxListCtrl* list)
{
    auto* images = new wxImageList(16, 16, true, 1);
    const wxBitmap bitmap = wxXmlResource::Get()->LoadBitmap("IconFile");
    if (bitmap.IsOk())
        images->Add(bitmap);
    list->AssignImageList(images, wxIMAGE_LIST_SMALL);
}
