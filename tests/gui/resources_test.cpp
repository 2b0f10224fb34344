// The resource file holds every window, control, menu item and image the program looks
// up, each of the kind the program relies on.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dirctrl.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/html/htmlwin.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/guitest.h"
#include "ui/drovikframe.h"
#include "ui/localfilebrowser.h"
#include "ui/remotefilebrowser.h"

namespace {

struct Control {
    const char* name;
    wxClassInfo* kind;
};

// Every named child is there with the kind the program relies on.
void expectControls(wxWindow* parent, std::initializer_list<Control> controls)
{
    for (const Control& c : controls) {
        wxWindow* w = parent->FindWindow(XRCID(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_TRUE(w->IsKindOf(c.kind)) << c.name << " is a " << w->GetClassInfo()->GetClassName();
    }
}

struct DialogCloser {
    void operator()(wxWindow* w) const { w->Destroy(); }
};
using DialogPtr = std::unique_ptr<wxDialog, DialogCloser>;

DialogPtr loadDialog(const char* name)
{
    return DialogPtr(wxXmlResource::Get()->LoadDialog(nullptr, name));
}

// The letter after the single "&" of a label, lower-case; 0 when it has none ("&&" is
// an ampersand shown as it is).
wxChar mnemonicOf(const wxString& label)
{
    for (size_t i = 0; i + 1 < label.size(); ++i) {
        if (label[i] != '&')
            continue;
        if (label[i + 1] == '&') {
            ++i;
            continue;
        }
        return wxChar(wxTolower(label[i + 1]));
    }
    return 0;
}

// The labels of the resource file by the letter that they are reached with, for each
// place where the letters must differ: a window with its controls and the titles of
// its menu bar ("DrovikFrame"), and the items of each menu ("DrovikFrame/Menu_User").
using Mnemonics = std::map<std::string, std::map<wxChar, std::vector<std::string>>>;

void noteMnemonic(const wxXmlNode* label, const std::string& scope, Mnemonics& found)
{
    const wxString text = label->GetNodeContent();
    if (const wxChar letter = mnemonicOf(text))
        found[scope][letter].push_back(text.utf8_string());
}

// The labels inside object, which shows them in scope. A menu's own title is shown
// where the menu is, its items in the menu.
void collectMnemonics(const wxXmlNode* object, const std::string& scope, Mnemonics& found)
{
    for (const wxXmlNode* child = object->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE || child->GetName() != "object")
            continue;
        const bool menu = child->GetAttribute("class") == "wxMenu";
        const std::string inner = menu ? scope + "/" + child->GetAttribute("name").utf8_string() : scope;
        for (const wxXmlNode* c = child->GetChildren(); c; c = c->GetNext()) {
            if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == "label")
                noteMnemonic(c, scope, found);
        }
        collectMnemonics(child, inner, found);
    }
}

}

// Alt with a letter reaches one menu or control only: in the frame (its menu titles and
// its controls), in each dialog and in each menu no letter is used twice.
TEST(Resources, NoMnemonicLetterIsUsedTwice)
{
    wxXmlDocument resource;
    ASSERT_TRUE(resource.Load(guitest::resourceFile()));
    Mnemonics found;
    for (const wxXmlNode* top = resource.GetRoot()->GetChildren(); top; top = top->GetNext()) {
        if (top->GetType() == wxXML_ELEMENT_NODE && top->GetName() == "object")
            collectMnemonics(top, top->GetAttribute("name").utf8_string(), found);
    }
    for (const char* scope : {"DrovikFrame", "DrovikFrame/Menu_User", "ChangeUserDialog", "ExistingFileDialog"})
        EXPECT_TRUE(found.count(scope)) << scope << " has no mnemonics";
    for (const auto& [scope, letters] : found) {
        for (const auto& [letter, labels] : letters) {
            std::string all;
            for (const std::string& label : labels)
                all += " \"" + label + "\"";
            EXPECT_EQ(labels.size(), 1u) << scope << ": '" << char(letter) << "' in" << all;
        }
    }
    // The menu titles stay as they are.
    const auto& frame = found["DrovikFrame"];
    for (const auto& [letter, title] : std::map<wxChar, std::string>{
             {'u', "&User"}, {'t', "&Tools"}, {'v', "&View"}, {'h', "&Help"}}) {
        ASSERT_TRUE(frame.count(letter)) << title;
        EXPECT_EQ(frame.at(letter).front(), title);
    }
}

TEST(Resources, FrameHoldsTreesControlsAndMenuItems)
{
    std::unique_ptr<wxFrame, DialogCloser> frame(new wxFrame);
    ASSERT_TRUE(wxXmlResource::Get()->LoadFrame(frame.get(), nullptr, "DrovikFrame"));
    EXPECT_EQ(frame->GetId(), XRCID("DrovikFrame"));
    EXPECT_EQ(frame->GetStatusBar(), nullptr);

    expectControls(frame.get(), {{"RemoteFileBrowser", CLASSINFO(RemoteFileBrowser)},
                                 {"MyFilesBrowser", CLASSINFO(LocalFileBrowser)},
                                 {"UploadButton", CLASSINFO(wxButton)},
                                 {"ImageOptimizeCheckbox", CLASSINFO(wxCheckBox)}});
    auto* remote = static_cast<wxTreeCtrl*>(frame->FindWindow(XRCID("RemoteFileBrowser")));
    EXPECT_FALSE(remote->HasFlag(wxTR_MULTIPLE)) << "the remote tree selects one item";
    auto* local = static_cast<wxGenericDirCtrl*>(frame->FindWindow(XRCID("MyFilesBrowser")));
    EXPECT_FALSE(local->HasFlag(wxDIRCTRL_DIR_ONLY)) << "the local tree shows files";

    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    for (const char* name : {"Menu_User_LogIn", "Menu_User_LogOut", "Menu_User_Change", "Menu_User_Pref",
                             "Menu_User_Exit", "Menu_Tools_FileManager", "Menu_Tools_Online",
                             "Menu_View_Refresh", "Menu_Help_Topics", "Menu_Help_About"}) {
        // Directly in one of the menu bar's menus, not in a sub-menu.
        bool direct = false;
        for (size_t m = 0; m < bar->GetMenuCount(); ++m)
            direct = direct || bar->GetMenu(m)->FindChildItem(XRCID(name)) != nullptr;
        EXPECT_TRUE(direct) << name;
    }
}

TEST(Resources, DialogsHoldTheirControls)
{
    {
        DialogPtr d = loadDialog("ChangeUserDialog");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->GetId(), XRCID("ChangeUserDialog"));
        expectControls(d.get(), {{"UserID", CLASSINFO(wxTextCtrl)},
                                 {"UserPassword", CLASSINFO(wxTextCtrl)},
                                 {"UserHost", CLASSINFO(wxChoice)},
                                 {"UserHostLabel", CLASSINFO(wxWindow)},
                                 {"UserRemember", CLASSINFO(wxCheckBox)},
                                 {"UserAutoLogin", CLASSINFO(wxCheckBox)},
                                 {"ChangeUserLogin", CLASSINFO(wxButton)}});
        EXPECT_TRUE(d->FindWindow(XRCID("UserPassword"))->HasFlag(wxTE_PASSWORD));
        auto* host = static_cast<wxChoice*>(d->FindWindow(XRCID("UserHost")));
        ASSERT_GE(host->GetCount(), 1u);
        EXPECT_EQ(host->GetString(0), "members.harnwell.example");
        auto* login = static_cast<wxButton*>(d->FindWindow(XRCID("ChangeUserLogin")));
        EXPECT_EQ(d->GetDefaultItem(), login);
    }
    {
        DialogPtr d = loadDialog("ProgressDialog");
        ASSERT_TRUE(d);
        expectControls(d.get(), {{"ProgressBar", CLASSINFO(wxGauge)},
                                 {"ProgressUploadedLabel", CLASSINFO(wxStaticText)},
                                 {"ProgressRateLabel", CLASSINFO(wxStaticText)},
                                 {"ProgressLabel", CLASSINFO(wxWindow)},
                                 {"UploadAbort", CLASSINFO(wxButton)}});
    }
    {
        DialogPtr d = loadDialog("ExistingFileDialog");
        ASSERT_TRUE(d);
        expectControls(d.get(), {{"ExistingFileList", CLASSINFO(wxListCtrl)},
                                 {"ReplaceAll", CLASSINFO(wxButton)},
                                 {"ReplaceNone", CLASSINFO(wxButton)},
                                 {"ReplaceSelected", CLASSINFO(wxButton)}});
        wxWindow* list = d->FindWindow(XRCID("ExistingFileList"));
        EXPECT_TRUE(list->HasFlag(wxLC_REPORT)) << "one name a line";
        EXPECT_FALSE(list->HasFlag(wxLC_SINGLE_SEL)) << "several rows can be selected";
    }
    {
        DialogPtr d = loadDialog("UploadErrorDialog");
        ASSERT_TRUE(d);
        expectControls(d.get(), {{"UploadErrorReport", CLASSINFO(wxListCtrl)}});
        EXPECT_TRUE(d->FindWindow(XRCID("UploadErrorReport"))->HasFlag(wxLC_REPORT));
        EXPECT_NE(d->FindWindow(wxID_OK), nullptr) << "an OK button";
    }
    {
        DialogPtr d = loadDialog("AboutDialog");
        ASSERT_TRUE(d);
        expectControls(d.get(), {{"AboutHtml", CLASSINFO(wxHtmlWindow)},
                                 {"AboutClose", CLASSINFO(wxButton)}});
        wxWindow* html = d->FindWindow(XRCID("AboutHtml"));
        EXPECT_EQ(html->GetParent(), d.get()) << "a direct child of the dialog";
        // The subclass is made by the about box's module when the program has it.
        if (wxClassInfo* about = wxClassInfo::FindClass("AboutHtmlWindow")) {
            EXPECT_TRUE(html->IsKindOf(about));
        }
    }
}

TEST(Resources, IconsAndBitmapsHaveTheirSizes)
{
    for (int size : {16, 24, 32, 48}) {
        const wxIcon icon = wxXmlResource::Get()->LoadIcon(wxString::Format("AppIcon%d", size));
        ASSERT_TRUE(icon.IsOk()) << size;
        EXPECT_EQ(icon.GetWidth(), size);
        EXPECT_EQ(icon.GetHeight(), size);
    }
    for (const char* name : {"IconDirClosed", "IconDirOpened", "IconAlbum", "IconFile"}) {
        const wxBitmap bitmap = wxXmlResource::Get()->LoadBitmap(name);
        ASSERT_TRUE(bitmap.IsOk()) << name;
        EXPECT_EQ(bitmap.GetWidth(), 16) << name;
        EXPECT_EQ(bitmap.GetHeight(), 16) << name;
        // Transparent corners, so that the tree's background shows through.
        const wxImage image = bitmap.ConvertToImage();
        ASSERT_TRUE(image.HasAlpha()) << name;
        EXPECT_TRUE(image.IsTransparent(0, 15) || image.IsTransparent(15, 15) || image.IsTransparent(0, 0))
            << name;
    }
    wxImage head;
    ASSERT_TRUE(head.LoadFile(guitest::sourceDir() + "/icons/help_head.png", wxBITMAP_TYPE_PNG));
    EXPECT_EQ(head.GetWidth(), 355);
    EXPECT_EQ(head.GetHeight(), 55);
}
