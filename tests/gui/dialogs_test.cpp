// The existing-file, upload-error and change-user dialogs, run modally as the program
// runs them, built from the real resource file, and driven by the keyboard and mouse; and
// where the program's dialogs open over the main window.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <wx/display.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/user.h"
#include "support/app_fixture.h"
#include "support/guitest.h"
#include "ui/aboutdialog.h"
#include "ui/changeuserdialog.h"
#include "ui/drovikframe.h"
#include "ui/existingfiledialog.h"
#include "ui/progressdialog.h"
#include "ui/uploaderrordialog.h"

using guitest::runModal;

namespace {

wxListCtrl* listIn(wxDialog& dialog, const char* name)
{
    return wxDynamicCast(dialog.FindWindow(XRCID(name)), wxListCtrl);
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

// A real click at a point of the window, with the control key held when withControl.
void clickAt(wxWindow* window, wxPoint clientPoint, bool withControl = false)
{
    wxUIActionSimulator sim;
    sim.MouseMove(window->ClientToScreen(clientPoint));
    guitest::yieldFor(50);
    if (withControl)
        sim.KeyDown(WXK_CONTROL);
    sim.MouseClick();
    if (withControl)
        sim.KeyUp(WXK_CONTROL);
    guitest::yieldFor(100);
}

void clickMiddle(wxWindow* window, bool withControl = false)
{
    clickAt(window, wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2), withControl);
}

// The member picks rows with the mouse, control held, in the given order.
void clickRows(wxListCtrl* list, const std::vector<long>& rows)
{
    for (long row : rows) {
        wxRect rect;
        ASSERT_TRUE(list->GetItemRect(row, rect, wxLIST_RECT_LABEL));
        clickAt(list, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2), true);
    }
}

// Under Xvfb no window manager gives a new dialog the keyboard: raise it as one would.
void takeKeyboard(wxDialog& dialog)
{
    dialog.Raise();
    guitest::yieldFor(200);
}

wxWindow* rowAreaOf(wxListCtrl* list)
{
    return list->GetTargetWindow() ? list->GetTargetWindow() : list;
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
        clickRows(list, {3, 1});
        guitest::saveScreenshot(&dialog, "existing_file_dialog");
        dialog.getSelected(chosen);
        clickMiddle(dialog.FindWindow(XRCID("ReplaceSelected")));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(strings(chosen), (std::vector<wxString>{"b.jpg", "d.jpg"}));
    dialog.getSelected(chosen);
    EXPECT_EQ(strings(chosen), (std::vector<wxString>{"b.jpg", "d.jpg"}));
}

// Keys on the dialog as it opens, the focus where the toolkit puts it, or on the list
// after the member picked rows in it. Enter answers with the default button, which
// replaces the selected rows only; Escape answers as the close box does. No key
// replaces a file that the member did not select.
TEST(ExistingFileDialog, KeysNeverReplaceAnUnselectedFile)
{
    struct Case {
        const char* name;
        std::vector<long> picked;  // rows the member clicked, control held, before the key
        int key;
        std::vector<wxString> chosen;
    };
    const std::vector<Case> cases = {
        {"Enter", {}, WXK_RETURN, {}},
        {"Escape", {}, WXK_ESCAPE, {}},
        {"Escape after picking rows 4 and 2", {3, 1}, WXK_ESCAPE, {}},
        {"Enter after picking rows 4 and 2", {3, 1}, WXK_RETURN, {"b.jpg", "d.jpg"}},
        {"keypad Enter after picking row 3", {2}, WXK_NUMPAD_ENTER, {"c.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExistingFileDialog dialog(fiveNames);
        wxListCtrl* list = listIn(dialog, "ExistingFileList");
        ASSERT_NE(list, nullptr);
        bool listFocused = false;
        const int result = runModal(dialog, [&] {
            takeKeyboard(dialog);
            clickRows(list, c.picked);
            listFocused = wxWindow::FindFocus() == rowAreaOf(list) || wxWindow::FindFocus() == list;
            wxUIActionSimulator().Char(c.key);
        });
        if (!c.picked.empty()) {
            EXPECT_TRUE(listFocused) << "the rows were picked in the list, which has the keyboard";
        }
        EXPECT_EQ(result, wxID_OK) << "the key ends the dialog";
        EXPECT_FALSE(dialog.IsBeingDeleted());
        wxArrayString chosen;
        dialog.getSelected(chosen);
        EXPECT_EQ(strings(chosen), c.chosen);
    }
}

namespace {

// A full path of the kind the service reports back, and a message of 100 characters.
const wxString longPath = "/home/member/Pictures/Holiday 2026 in the mountains/IMG_20260812_153012_panorama.jpg";
const wxString longMessage =
    "The file could not be stored because the album already holds the largest number of pictures allowed";
// A name far wider than the screen.
const wxString hugeName = [] {
    wxString name = "/home/member";
    while (name.length() < 400)
        name += "/a folder with a long name";
    return name + "/photo.jpg";
}();

void expectOnScreen(wxDialog& dialog)
{
    const wxRect screen = wxDisplay(&dialog).GetClientArea();
    EXPECT_TRUE(screen.Contains(dialog.GetScreenRect()))
        << "dialog " << dialog.GetSize().x << " px wide on a screen of " << screen.width;
}

// A cell: the row whose first column reads rowName, and a column.
struct Probe {
    wxString rowName;
    int col;
    wxString tooltip;  // what the list's tooltip reads while the pointer rests there
};

// Rests the pointer on each probe's cell in turn, from inside the dialog's modal loop,
// and reads the tooltip of the list's row area once the list has seen the pointer
// there. The dialog then ends; with a shot name, after the last tooltip has been up for
// a moment and the screenshot has been taken.
std::vector<std::string> tooltipsOver(wxDialog& dialog, wxListCtrl* list, const std::vector<Probe>& probes,
                                      const wxString& shot = wxString())
{
    wxWindow* area = rowAreaOf(list);
    std::vector<std::string> tips;
    size_t next = 0;
    wxPoint target;  // in the row area
    bool waiting = false, seen = false;
    auto onMotion = [&](wxMouseEvent& event) {
        event.Skip();
        const wxPoint at = event.GetPosition();
        if (waiting && std::abs(at.x - target.x) <= 1 && std::abs(at.y - target.y) <= 1)
            seen = true;
    };
    area->Bind(wxEVT_MOTION, onMotion);
    // The shot takes in the room around the pointer, where the tooltip shows.
    wxPoint pointer;
    wxTimer shotTimer;
    shotTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxRect shown = dialog.GetScreenRect();
        shown.Union(wxRect(pointer - wxPoint(400, 0), wxSize(800, 200)));
        guitest::saveScreenshot(shown.Intersect(wxDisplay(&dialog).GetGeometry()), shot);
        dialog.EndModal(wxID_OK);
    });
    wxTimer step;
    step.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (waiting) {
            if (!seen)
                return;
            tips.push_back(area->GetToolTipText().utf8_string());
            waiting = false;
            ++next;
        }
        if (next == probes.size()) {
            step.Stop();
            if (shot.empty()) {
                dialog.EndModal(wxID_OK);
                return;
            }
            // A small move lets the toolkit show the tooltip that the list has set.
            pointer = area->ClientToScreen(target + wxPoint(1, 0));
            wxUIActionSimulator().MouseMove(pointer);
            shotTimer.StartOnce(1500);
            return;
        }
        const long row = list->FindItem(-1, probes[next].rowName);
        wxRect label;
        if (row == wxNOT_FOUND || !list->GetSubItemRect(row, probes[next].col, label, wxLIST_RECT_LABEL)) {
            ADD_FAILURE() << "no cell " << probes[next].rowName.utf8_str().data() << " / " << probes[next].col;
            step.Stop();
            dialog.EndModal(wxID_ABORT);
            return;
        }
        const wxPoint screen = list->ClientToScreen(wxPoint(label.x + 10, label.y + label.height / 2));
        target = area->ScreenToClient(screen);
        waiting = true;
        seen = false;
        wxUIActionSimulator().MouseMove(screen);
    });
    runModal(dialog, [&] { step.Start(50); });
    area->Unbind(wxEVT_MOTION, onMotion);
    return tips;
}

std::vector<std::string> tooltipsOf(const std::vector<Probe>& probes)
{
    std::vector<std::string> tips;
    for (const Probe& p : probes)
        tips.push_back(p.tooltip.utf8_string());
    return tips;
}

}  // namespace

// Long names, and one wider than the screen: the names stand in one column, with no
// other column beside them; the dialog opens wide enough for the column, within the
// screen; a name that is still cut shows in full while the pointer rests on it.
TEST(ExistingFileDialog, EveryNameCanBeReadAtTheDefaultSize)
{
    struct Case {
        const char* name;
        std::vector<wxString> names;
        bool allShow;  // every name shows in full without scrolling
        std::vector<Probe> probes;
        const char* shot;
    };
    const wxString otherPath = "/home/member/Documents/Reports/Quarterly report on the garden, final version 3.pdf";
    const std::vector<Case> cases = {
        {"long paths", {longPath, "b.jpg", otherPath, "short.png"}, true,
         {{"b.jpg", 0, ""}, {longPath, 0, ""}}, "existing_file_dialog_long_names"},
        {"a name wider than the screen", {"a.jpg", hugeName}, false,
         {{"a.jpg", 0, ""}, {hugeName, 0, hugeName}}, "existing_file_dialog_huge_name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxArrayString names;
        for (const wxString& n : c.names)
            names.Add(n);
        ExistingFileDialog dialog(names);
        wxListCtrl* list = listIn(dialog, "ExistingFileList");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), static_cast<int>(c.names.size()));
        EXPECT_EQ(list->GetColumnCount(), 1) << "one column of names, none beside it";
        expectOnScreen(dialog);

        const int visible = rowAreaOf(list)->GetClientSize().x;
        const int column = list->GetColumnWidth(0);
        if (c.allShow) {
            EXPECT_LE(column, visible) << "the column ends inside the list";
            for (const wxString& n : c.names) {
                wxRect label;
                ASSERT_TRUE(list->GetItemRect(list->FindItem(-1, n), label, wxLIST_RECT_LABEL));
                EXPECT_GE(label.width, list->GetTextExtent(n).x) << n;
                EXPECT_LE(label.GetRight(), visible) << n;
            }
        }
        EXPECT_EQ(tooltipsOver(dialog, list, c.probes, c.shot), tooltipsOf(c.probes));
    }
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

// A long name and a message of a hundred characters: the dialog opens wide enough for
// both columns side by side, within the screen, and the name, cut by its 120-pixel
// column, shows in full while the pointer rests on it. A message wider than the screen
// shows in full the same way.
TEST(UploadErrorDialog, EveryNameAndMessageCanBeReadAtTheDefaultSize)
{
    struct Case {
        const char* name;
        std::vector<std::pair<wxString, wxString>> entries;
        bool bothColumnsShow;
        std::vector<Probe> probes;
        const char* shot;
    };
    const std::vector<Case> cases = {
        {"long name and message", {{longPath, "Bad file type"}, {"b.jpg", longMessage}}, true,
         {{"b.jpg", 0, ""}, {"b.jpg", 1, ""}, {longPath, 1, ""}, {longPath, 0, longPath}},
         "upload_error_dialog_long_texts"},
        {"a message wider than the screen", {{"a.jpg", hugeName}, {"b.jpg", longMessage}}, false,
         {{"b.jpg", 1, ""}, {"a.jpg", 1, hugeName}}, "upload_error_dialog_huge_message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadErrorHash errors;
        for (const auto& e : c.entries)
            errors[e.first] = e.second;
        UploadErrorDialog dialog(errors);
        wxListCtrl* list = listIn(dialog, "UploadErrorReport");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetColumnCount(), 2);
        EXPECT_EQ(list->GetColumnWidth(0), 120);
        expectOnScreen(dialog);
        if (c.bothColumnsShow) {
            EXPECT_GE(list->GetColumnWidth(1), list->GetTextExtent(longMessage).x);
            EXPECT_LE(list->GetColumnWidth(0) + list->GetColumnWidth(1), rowAreaOf(list)->GetClientSize().x)
                << "both columns inside the list";
        }
        EXPECT_EQ(tooltipsOver(dialog, list, c.probes, c.shot), tooltipsOf(c.probes));
    }
}

// Keys in the change-user dialog, typed after clicking into the fields: Enter in either
// field logs in with what was typed (the Login button is the default); Escape cancels,
// and the member stays as before.
class ChangeUserKeys : public apptest::AppTest
{
};

TEST_F(ChangeUserKeys, EnterLogsInAndEscapeCancels)
{
    {
        apptest::Modals startup;  // nothing stored: start-up's change-user dialog is cancelled
        start();
    }
    struct Case {
        const char* name;
        const char* id;
        const char* field;  // the field that has the focus when the key is pressed
        int key;
        int result;
    };
    const std::vector<Case> cases = {
        {"Enter in the password field", "X123456", "UserPassword", WXK_RETURN, wxID_OK},
        {"Enter in the member-ID field", "X654321", "UserID", WXK_RETURN, wxID_OK},
        {"Escape", "X111111", "UserPassword", WXK_ESCAPE, wxID_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString before = app->user.id;
        ChangeUserDialog dialog(app, User("", "", "", false), false);
        const int result = runModal(dialog, [&] {
            takeKeyboard(dialog);
            wxUIActionSimulator keyboard;
            clickMiddle(dialog.FindWindow(XRCID("UserID")));
            keyboard.Text(c.id);
            clickMiddle(dialog.FindWindow(XRCID("UserPassword")));
            keyboard.Text("pw34");
            clickMiddle(dialog.FindWindow(XRCID(c.field)));
            keyboard.Char(c.key);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(app->user.id, c.result == wxID_OK ? wxString(c.id) : before);
        if (c.result == wxID_OK) {
            EXPECT_EQ(app->user.password, "pw34");
        }
    }
}

// The dialogs open centred on the main window, wherever the member has put it on the
// screen, and follow it when it has moved since they were last shown: the existing-file,
// upload-error, change-user and about dialogs, and the upload's progress dialog.
class DialogsOverTheFrame : public apptest::AppTest
{
protected:
    struct Place {
        const char* name;
        wxRect frame;  // away from the screen's centre
    };
    const std::vector<Place> places = {
        {"top left", wxRect(30, 40, 700, 500)},
        {"bottom right", wxRect(560, 480, 700, 500)},
    };

    // Moves the main window; its centre, which lies away from the screen's.
    wxPoint moveFrame(const Place& place)
    {
        wxFrame* frame = app->frame;
        frame->SetSize(place.frame);
        EXPECT_TRUE(guitest::waitUntil([&] { return frame->GetScreenRect() == place.frame; }, 3000));
        const wxRect screen = wxDisplay(0u).GetClientArea();
        const wxPoint screenCentre = screen.GetPosition() + screen.GetSize() / 2;
        const wxPoint frameCentre = place.frame.GetPosition() + place.frame.GetSize() / 2;
        EXPECT_GT(std::abs(frameCentre.x - screenCentre.x) + std::abs(frameCentre.y - screenCentre.y), 100);
        return frameCentre;
    }

    // Where the display has put the dialog's window; empty while it is not there yet.
    static wxRect placed(wxDialog* dialog)
    {
        if (!dialog->IsShownOnScreen() || dialog->ClientToScreen(wxPoint(0, 0)) != dialog->GetScreenPosition())
            return wxRect();
        return wxRect(dialog->ClientToScreen(wxPoint(0, 0)), dialog->GetSize());
    }

    static void expectCentredOn(const wxRect& shown, const wxPoint& frameCentre)
    {
        ASSERT_FALSE(shown.IsEmpty()) << "the dialog was shown";
        const wxPoint centre = shown.GetPosition() + shown.GetSize() / 2;
        EXPECT_LE(std::abs(centre.x - frameCentre.x), 1) << centre.x << " for " << frameCentre.x;
        EXPECT_LE(std::abs(centre.y - frameCentre.y), 1) << centre.y << " for " << frameCentre.y;
    }
};

TEST_F(DialogsOverTheFrame, OpenCentredOnTheMainWindow)
{
    {
        apptest::Modals startup;  // nothing stored: start-up's change-user dialog is cancelled
        start();
    }
    ASSERT_NE(app->frame, nullptr);
    UploadErrorHash errors;
    errors["a.jpg"] = "The file could not be stored";

    struct Dialog {
        const char* name;
        std::function<wxDialog*()> make;
    } dialogs[] = {
        {"existing files", [] { return new ExistingFileDialog(fiveNames); }},
        {"upload errors", [&] { return new UploadErrorDialog(errors); }},
        {"change user", [&] { return new ChangeUserDialog(app, app->user, false); }},
        {"about", [&] { return new AboutDialog(app); }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const wxPoint frameCentre = moveFrame(place);
        for (const Dialog& d : dialogs) {
            SCOPED_TRACE(d.name);
            std::unique_ptr<wxDialog> dialog(d.make());
            wxRect shown;
            runModal(*dialog, [&] {
                EXPECT_TRUE(guitest::waitUntil([&] { return !placed(dialog.get()).IsEmpty(); }, 3000));
                shown = placed(dialog.get());
                if (place.frame.x == 30 && std::string(d.name) == "existing files") {
                    wxRect both = place.frame;
                    EXPECT_FALSE(screenshot(both.Union(shown), "existing_file_dialog_over_frame").empty());
                }
                dialog->EndModal(wxID_CANCEL);
            });
            expectCentredOn(shown, frameCentre);
        }
    }
}

// The progress dialog is made once and shown anew by each upload: it opens over the main
// window where the member has moved it since the last upload.
TEST_F(DialogsOverTheFrame, ProgressDialogFollowsTheMainWindow)
{
    startLoggedIn();
    testsupport::TempDir local;
    // The service reads the upload slowly, so that the dialog stays up for a while.
    service.configure({{"faults", {{{"path", uploadPath}, {"index", nullptr}, {"mode", "slow_read"},
                                    {"bytes_per_second", 200000}}}}});
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        // A file of its own for each upload: nothing exists on the service yet.
        const std::string path = local.file(std::string("photo ") + place.name + ".jpg");
        std::ofstream(path, std::ios::binary) << std::string(400 * 1024, 'p');
        const wxPoint frameCentre = moveFrame(place);
        // Measured from the idle events that the upload's yields deliver, once the dialog
        // is on the screen and some of the upload has gone out.
        wxRect shown;
        const auto onIdle = [&](wxIdleEvent& event) {
            event.Skip();
            ProgressDialog* progress = app->progressDialog;
            if (!shown.IsEmpty() || app->state != AppState::Uploading || !progress->IsShown() ||
                app->bytesSent < 0.3 * app->uploadEstimate)
                return;
            shown = placed(progress);
            if (!shown.IsEmpty() && place.frame.x != 30) {
                wxRect both = place.frame;
                EXPECT_FALSE(screenshot(both.Union(shown), "progress_dialog_over_moved_frame").empty());
            }
        };
        app->Bind(wxEVT_IDLE, onIdle);
        EXPECT_EQ(app->uploadFiles("/home/x/files", wxArrayString(1, wxString::FromUTF8(path))), 0);
        app->Unbind(wxEVT_IDLE, onIdle);
        expectCentredOn(shown, frameCentre);
    }
}
