// The local folders and files, from which the member picks the files to upload.
#pragma once

#include <wx/defs.h>
#include <wx/dirctrl.h>
#include <wx/treectrl.h>

class LocalFileBrowser : public wxGenericDirCtrl {
public:
    LocalFileBrowser();

    // Puts the full paths of the selected files (not folders) into files, in tree
    // order, and returns their number.
    int getSelectedFiles(wxArrayString& files) const;
    // Reads the disk again and opens the same folders as before. The items that were
    // selected and still exist are selected again, and the first such file is in view.
    void refresh();
    // Appends the deepest expanded folders below item, in tree order, collapsing the
    // top-level folders that will be read again.
    void collectExpandedPaths(const wxTreeItemId& item, wxTreeCtrl* tree, wxArrayString& paths);

protected:
    // Closing a folder drops its items from the tree; when some of them were selected,
    // the tree reports a changed selection, as the toolkit itself does not.
    void CollapseDir(wxTreeItemId parentId) override;
    wxTreeCtrl* CreateTreeCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                               const wxSize& size, long treeStyle) override;

private:
    void onCreate(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(LocalFileBrowser);
    wxDECLARE_EVENT_TABLE();
};
