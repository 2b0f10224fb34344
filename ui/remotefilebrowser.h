// The tree of the member's remote directories and albums, from which the member picks
// the upload destination, with the files of the last upload under its directory.
#pragma once

#include <wx/treectrl.h>

#include "ui/keyboardtree.h"
#include "upload/directory.h"

// Item data of every item but the root: the kind and the upload path.
class DirItemData : public wxTreeItemData {
public:
    // Stores the path with trailing white space removed; shares it when there is none.
    explicit DirItemData(int type, const SharedPath& path = SharedPath());

    int type;         // a DirectoryType value, UploadedFile for an uploaded file
    SharedPath path;  // the upload path; empty for an uploaded file
};

// Image indexes of the tree's image list.
enum RemoteImage { ImageDirClosed = 0, ImageDirOpened = 1, ImageAlbum = 2, ImageFile = 3 };

// The normal and the expanded image of an item of the given kind (-1: none).
struct RemoteItemImages {
    int normal;
    int expanded;
};
RemoteItemImages remoteItemImages(int type);

// The keys move and page the selection as in the local tree (KeyboardTree).
class RemoteFileBrowser : public KeyboardTree {
public:
    RemoteFileBrowser();

    // Adds the tree under root (pre-order, unsorted, nothing expanded). The caller
    // empties the tree first; the tree keeps no pointer into root.
    void updateFiles(const Directory& root);
    void addFiles(const Directory& dir, const wxTreeItemId& parent);
    // Replaces the uploaded-file items under the selected item with the given names.
    void addUploadedFiles(const wxArrayString& names);
    // The same under the directory or album whose upload path is uploadPath (the first
    // in tree order); nothing when the tree holds none, as after a refill without it.
    void addUploadedFiles(const wxArrayString& names, const wxString& uploadPath);
    // The first item in tree order whose upload path is uploadPath; invalid when none.
    wxTreeItemId findUploadPath(const wxString& uploadPath) const;
    // The selected item's upload path; empty when there is none.
    wxString getSelectedPath() const;

    void setupImages();

private:
    void replaceUploadedFiles(const wxTreeItemId& parent, const wxArrayString& names);
    void onCreate(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(RemoteFileBrowser);
    wxDECLARE_EVENT_TABLE();
};
