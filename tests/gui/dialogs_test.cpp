// The existing-file dialog and the upload-error dialog, run modally as the upload runs
// them, built from the real resource file.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "support/guitest.h"
#include "ui/existingfiledialog.h"
#include "ui/uploaderrordialog.h"

namespace {

wxListCtrl* listIn(wxDialog& dialog, const char* name)
{
    return wxDynamicCast(dialog.FindWindow(XRCID(name)), wxListCtrl);
}

// Runs the dialog modally and calls act from inside its modal loop. A dialog that act
// leaves open is ended after a few seconds with wxID_ABORT, so a fault fails the test
// instead of hanging the run.
int runModal(wxDialog& dialog, std::function<void()> act)
{
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent&) {
        if (dialog.IsModal())
            dialog.EndModal(wxID_ABORT);
    });
    guard.StartOnce(10000);
    dialog.CallAfter([act = std::move(act)] { act(); });
    const int result = dialog.ShowModal();
    guard.Stop();
    return result;
}

// A click on the named button as the toolkit delivers it.
void pressButton(wxDialog& dialog, const char* name)
{
    wxWindow* button = dialog.FindWindow(XRCID(name));
    ASSERT_NE(button, nullptr) << name;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

void selectRows(wxListCtrl* list, const std::vector<long>& rows)
{
    for (long row : rows)
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

std::vector<wxString> strings(const wxArrayString& a)
{
    return std::vector<wxString>(a.begin(), a.end());
}

const wxArrayString fiveNames = [] {
    wxArrayString names;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        names.Add(n);
    return names;
}();

}  // namespace

TEST(ExistingFileDialog, ShowsOneRowPerNameInOrderWithTheFileImage)
{
    wxArrayString names = fiveNames;
    names.Add("a.jpg");  // a name reported twice is two rows
    ExistingFileDialog dialog(names);
    wxListCtrl* list = listIn(dialog, "ExistingFileList");
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->HasFlag(wxLC_SINGLE_SEL));
    ASSERT_EQ(list->GetItemCount(), 6);
    for (long row = 0; row < 6; ++row) {
        EXPECT_EQ(list->GetItemText(row), names[row]);
        EXPECT_EQ(list->GetItemState(row, wxLIST_STATE_SELECTED), 0) << "row " << row;
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        ASSERT_TRUE(list->GetItem(item));
        EXPECT_EQ(item.GetImage(), 0);
    }
    wxImageList* images = list->GetImageList(wxIMAGE_LIST_SMALL);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->GetImageCount(), 1);
    int w = 0, h = 0;
    images->GetSize(0, w, h);
    EXPECT_EQ(wxSize(w, h), wxSize(16, 16));
}

// Each way out of the dialog, with a selection made before it: the chosen names come
// back in list order, and the dialog ends with wxID_OK without being destroyed.
TEST(ExistingFileDialog, EachWayOutGivesItsChoiceInListOrder)
{
    struct Case {
        const char* way;                // a button name, or "close" for the close box
        std::vector<long> selectFirst;  // rows the member selected, in this order
        std::vector<wxString> chosen;
        wxArrayString names = fiveNames;
    };
    const std::vector<Case> cases = {
        {"ReplaceAll", {3, 1}, {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}},
        {"ReplaceAll", {}, {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}},
        {"ReplaceNone", {3, 1}, {}},
        {"close", {3, 1}, {}},
        {"ReplaceSelected", {3, 1}, {"b.jpg", "d.jpg"}},  // rows 2 and 4, picked 4 first
        {"ReplaceSelected", {}, {}},
        {"ReplaceSelected", {0, 2}, {"x", "x"}, [] {
             wxArrayString dup;
             for (const char* n : {"x", "y", "x"})
                 dup.Add(n);
             return dup;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString::Format("%s after selecting %zu rows", c.way, c.selectFirst.size()).utf8_string());
        ExistingFileDialog dialog(c.names);
        wxListCtrl* list = listIn(dialog, "ExistingFileList");
        ASSERT_NE(list, nullptr);
        const wxString way = c.way;
        const int result = runModal(dialog, [&] {
            selectRows(list, c.selectFirst);
            if (way == "close")
                dialog.Close();
            else
                pressButton(dialog, c.way);
        });
        EXPECT_EQ(result, wxID_OK);
        EXPECT_FALSE(dialog.IsShown());
        EXPECT_FALSE(dialog.IsBeingDeleted());

        wxArrayString chosen;
        chosen.Add("left over");  // emptied first
        dialog.getSelected(chosen);
        EXPECT_EQ(strings(chosen), c.chosen);
    }
}

// The member picks rows 4 and 2 with the mouse (control held) and presses "Replace
// Selected": the resource's list takes several rows and the button reaches the dialog.
TEST(ExistingFileDialog, MouseSelectionOfTwoRowsThenReplaceSelected)
{
    ExistingFileDialog dialog(fiveNames);
    wxListCtrl* list = listIn(dialog, "ExistingFileList");
    ASSERT_NE(list, nullptr);
    wxArrayString chosen;
    const int result = runModal(dialog, [&] {
        guitest::yieldFor(200);
        guitest::saveScreenshot(&dialog, "existing_file_dialog_empty_selection");
        wxUIActionSimulator sim;
        auto clickAt = [&](wxWindow* window, wxPoint clientPoint) {
            sim.MouseMove(window->ClientToScreen(clientPoint));
            guitest::yieldFor(50);
            sim.MouseClick();
            guitest::yieldFor(100);
        };
        for (long row : {3L, 1L}) {
            wxRect rect;
            ASSERT_TRUE(list->GetItemRect(row, rect, wxLIST_RECT_LABEL));
            sim.KeyDown(WXK_CONTROL);
            clickAt(list, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
            sim.KeyUp(WXK_CONTROL);
            guitest::yieldFor(50);
        }
        guitest::saveScreenshot(&dialog, "existing_file_dialog");
        dialog.getSelected(chosen);
        wxWindow* button = dialog.FindWindow(XRCID("ReplaceSelected"));
        clickAt(button, wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(strings(chosen), (std::vector<wxString>{"b.jpg", "d.jpg"}));
    dialog.getSelected(chosen);
    EXPECT_EQ(strings(chosen), (std::vector<wxString>{"b.jpg", "d.jpg"}));
}

namespace {

struct Column {
    wxString heading;
    int align;
    int width;
};

Column columnOf(wxListCtrl* list, int col)
{
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT | wxLIST_MASK_WIDTH);
    list->GetColumn(col, item);
    return {item.GetText(), item.GetAlign(), list->GetColumnWidth(col)};
}

std::set<std::pair<wxString, wxString>> rowsOf(wxListCtrl* list)
{
    std::set<std::pair<wxString, wxString>> rows;
    for (long row = 0; row < list->GetItemCount(); ++row)
        rows.insert({list->GetItemText(row, 0), list->GetItemText(row, 1)});
    return rows;
}

}  // namespace

// Two left-aligned columns "File" (120 pixels) and "Error" (as wide as its longest
// message), one row per entry of the map, an empty name included.
TEST(UploadErrorDialog, TwoColumnsOneRowPerEntryAndWidths)
{
    const wxString longest = "The file is larger than the space left in this account allows";
    struct Case {
        std::vector<std::pair<wxString, wxString>> entries;
        wxString widest;
    };
    const std::vector<Case> cases = {
        {{{"only.jpg", "Bad file type"}}, "Bad file type"},
        {{{"a-very-long-file-name-that-is-much-wider-than-the-first-column.jpg", "Too big"},
          {"", "Session expired"},
          {"c.png", longest},
          {"d.gif", "Bad file type"}},
         longest},
    };
    int previousWidth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widest.utf8_string());
        UploadErrorHash errors;
        std::set<std::pair<wxString, wxString>> expected;
        for (const auto& e : c.entries) {
            errors[e.first] = e.second;
            expected.insert(e);
        }
        UploadErrorDialog dialog(errors);
        wxListCtrl* list = listIn(dialog, "UploadErrorReport");
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->InReportView());
        ASSERT_EQ(list->GetColumnCount(), 2);

        const Column file = columnOf(list, 0), error = columnOf(list, 1);
        EXPECT_EQ(file.heading, "File");
        EXPECT_EQ(error.heading, "Error");
        EXPECT_EQ(file.align, wxLIST_FORMAT_LEFT);
        EXPECT_EQ(error.align, wxLIST_FORMAT_LEFT);
        EXPECT_EQ(file.width, 120) << "however long the names are";

        const int textWidth = list->GetTextExtent(c.widest).x;
        EXPECT_GE(error.width, textWidth);
        EXPECT_LE(error.width, textWidth + 40) << "fitted to the widest message";
        EXPECT_GT(error.width, previousWidth);
        previousWidth = error.width;

        EXPECT_EQ(list->GetItemCount(), static_cast<int>(c.entries.size()));
        EXPECT_EQ(rowsOf(list), expected);
        wxListItem first;
        first.SetId(0);
        first.SetMask(wxLIST_MASK_IMAGE);
        ASSERT_TRUE(list->GetItem(first));
        EXPECT_EQ(first.GetImage(), 0);

        // Its OK button ends it by the toolkit's standard handling.
        const bool last = &c == &cases.back();
        const int result = runModal(dialog, [&] {
            if (last)
                guitest::saveScreenshot(&dialog, "upload_error_dialog");
            pressButton(dialog, "wxID_OK");
        });
        EXPECT_EQ(result, wxID_OK);
    }
}
