// A main frame on a recording application, in a temporary home folder (which the local
// tree shows as its first section), for the window tests.
#pragma once

#include <gtest/gtest.h>

#include <wx/treectrl.h>

#include <memory>

#include "support/member_service.h"
#include "support/recordingapp.h"
#include "ui/drovikframe.h"
#include "ui/localfilebrowser.h"
#include "ui/remotefilebrowser.h"
#include "upload/directory.h"

class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RemoteFileBrowser* remote() const { return frame->getRemoteBrowser(); }
    LocalFileBrowser* local() const { return frame->getLocalBrowser(); }
    wxTreeCtrl* localTree() const { return local()->GetTreeCtrl(); }

    // A path below the temporary home folder.
    wxString homePath(const wxString& relative) const;
    // Writes a small file (creating its folders) below the home folder.
    void writeFile(const wxString& relative) const;
    // The local tree's item for a full path (opening its folders), or an invalid id.
    wxTreeItemId localItem(const wxString& path);
    // The same among the items the local tree holds now, opening nothing.
    wxTreeItemId shownLocalItem(const wxString& path) const;
    // The remote tree's first item with this label, or an invalid id.
    wxTreeItemId remoteItem(const wxString& label) const;

    testsupport::TempHome home;
    RecordingApp app;
    DrovikFrame* frame = nullptr;
};

// A listing with both kinds of roots, directories and albums:
//   / > My Files (/files) > docs (/files/docs, trailing blanks), pics (/files/pics)
//     > Albums (/albums) > Holiday (/albums/holiday)
std::unique_ptr<Directory> sampleListing();

// Items of a tree in pre-order (root first, hidden or not).
std::vector<wxTreeItemId> preOrder(const wxTreeCtrl* tree);
