// The upload road end to end: the real window against the local member service, from
// the member's selection in both trees and the Upload button to the names in the tree.
#include "support/app_fixture.h"
#include "support/guitest.h"
#include "ui/drovikframe.h"
#include "ui/existingfiledialog.h"
#include "ui/localfilebrowser.h"
#include "ui/progressdialog.h"
#include "ui/remotefilebrowser.h"
#include "ui/uploaderrordialog.h"
#include "upload/reasons.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdio>

#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using apptest::AppTest;
using apptest::child;
using apptest::Modal;
using apptest::Modals;
using nlohmann::json;

namespace {

const char* const memberId = "X123456";
const char* const password = "pw12";
const wxString destination = "/home/x/files/docs";  // "docs" in the remote tree
const wxString elsewhere = "/albums/x/albums/trip";  // "trip"

std::vector<wxString> strings(const wxArrayString& a)
{
    return std::vector<wxString>(a.begin(), a.end());
}

// The rows of an upload-error dialog: file and message, in the order shown.
std::vector<std::pair<wxString, wxString>> errorRows(wxDialog* dialog)
{
    std::vector<std::pair<wxString, wxString>> rows;
    if (wxListCtrl* list = child<wxListCtrl>(dialog, "UploadErrorReport")) {
        for (long row = 0; row < list->GetItemCount(); ++row)
            rows.push_back({list->GetItemText(row, 0), list->GetItemText(row, 1)});
    }
    return rows;
}

// Watches the upload from the toolkit's idle events, which the progress callback's
// yields deliver: whether the progress dialog showed, how often it was shown anew, and
// an action to run once when a condition holds.
class UploadWatch
{
public:
    explicit UploadWatch(Drovik* app) : app(app) { app->Bind(wxEVT_IDLE, &UploadWatch::onIdle, this); }
    ~UploadWatch() { app->Unbind(wxEVT_IDLE, &UploadWatch::onIdle, this); }

    void once(std::function<bool()> when, std::function<void()> act)
    {
        condition = std::move(when);
        action = std::move(act);
    }

    int shows = 0;  // hidden -> shown transitions while uploading
    bool acted = false;
    // What the progress dialog showed at each idle event while uploading: the byte count,
    // the first label and the gauge.
    struct Figures
    {
        double bytesSent;
        wxString label;
        int gauge;
    };
    std::vector<Figures> figures;

private:
    void onIdle(wxIdleEvent& event)
    {
        event.Skip();
        if (app->state != AppState::Uploading)
            return;
        const bool shown = app->progressDialog->IsShown();
        if (shown && !wasShown)
            ++shows;
        wasShown = shown;
        if (shown)
            figures.push_back({app->bytesSent, child<wxStaticText>(app->progressDialog, "ProgressUploadedLabel")->GetLabel(),
                               child<wxGauge>(app->progressDialog, "ProgressBar")->GetValue()});
        if (!acted && action && condition()) {
            acted = true;
            action();
            wasShown = app->progressDialog->IsShown();
        }
    }
    Drovik* app;
    bool wasShown = false;
    std::function<bool()> condition;
    std::function<void()> action;
};

class UploadRoad : public AppTest
{
protected:
    // Logged in through the automatic log-in of start-up, with the given upload limit
    // and files that already exist in the destination.
    void startLoggedIn(const std::string& limit, const json& existing = json::array())
    {
        json member = {{"password", password}, {"upload_limit", limit}, {"dirs", defaultDirs()},
                       {"existing", existing}};
        service.configure({{"members", {{memberId, member}}}});
        storeMember(memberId, password, true);
        start();
        ASSERT_EQ(app->state, AppState::Ready);
    }

    // A local file of size bytes of pseudo-random content.
    wxString makeFile(const std::string& name, size_t size, unsigned seed = 1)
    {
        const std::string path = local.file(name);
        std::mt19937 random(seed + static_cast<unsigned>(size));
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        std::ofstream(path, std::ios::binary).write(data.data(), data.size());
        return wxString::FromUTF8(path);
    }

    // Files f0.bin, f1.bin ... of a little more than 100 KB each, selected for uploadPath:
    // under a limit of 262144 two fit a request, largest first.
    wxArrayString selectPairs(int count, const wxString& uploadPath)
    {
        wxArrayString files;
        for (int i = 0; i < count; ++i)
            files.Add(makeFile("f" + std::to_string(i) + ".bin", 100000 + 1000 * i));
        select(files, uploadPath);
        return files;
    }

    // The member's selection: the files in the local tree, the directory in the remote tree.
    void select(const wxArrayString& files, const wxString& uploadPath = destination)
    {
        LocalFileBrowser* localTree = app->frame->getLocalBrowser();
        localTree->ExpandPath(wxString::FromUTF8(local.path()));
        wxTreeCtrl* inner = localTree->GetTreeCtrl();
        inner->UnselectAll();
        // Each file's item, reached through the folders on the way to the local folder.
        std::function<void(const wxTreeItemId&)> pick = [&](const wxTreeItemId& item) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = inner->GetFirstChild(item, cookie); c.IsOk(); c = inner->GetNextChild(item, cookie)) {
                const auto* data = static_cast<const wxDirItemData*>(inner->GetItemData(c));
                if (data && !data->m_isDir && files.Index(data->m_path) != wxNOT_FOUND) {
                    inner->SelectItem(c);
                    inner->EnsureVisible(c);
                }
                if (data && data->m_isDir && wxString::FromUTF8(local.path()).StartsWith(data->m_path))
                    pick(c);
            }
        };
        pick(inner->GetRootItem());
        RemoteFileBrowser* remoteTree = app->frame->getRemoteBrowser();
        const wxTreeItemId directory = remoteTree->findUploadPath(uploadPath);
        ASSERT_TRUE(directory.IsOk());
        remoteTree->SelectItem(directory);
        guitest::yieldFor(50);
        wxArrayString selected;
        localTree->getSelectedFiles(selected);
        const std::vector<wxString> got = strings(selected), want = strings(files);
        ASSERT_EQ(std::set<wxString>(got.begin(), got.end()), std::set<wxString>(want.begin(), want.end()));
    }

    // A press of the Upload button, as the toolkit delivers it.
    void pressUpload()
    {
        wxWindow* button = app->frame->FindWindow(XRCID("UploadButton"));
        ASSERT_TRUE(button->IsEnabled());
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    // Runs the main loop, as it runs after the member's own key press or click, until
    // done() holds (asked only in the main loop itself, never inside a yield or a dialog
    // of the program) or timeoutMs has passed. Returns done().
    bool runMainLoopUntil(const std::function<bool()>& done, int timeoutMs)
    {
        wxGUIEventLoop loop;
        wxStopWatch watch;
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (wxEventLoopBase::GetActive() == &loop && !loop.IsYielding() &&
                (done() || watch.Time() > timeoutMs))
                loop.Exit();
        });
        poll.Start(10);
        loop.Run();
        poll.Stop();
        return done();
    }

    // The member's key presses or clicks in act start an upload; the main loop runs on
    // until it has ended (at most a minute). False when none started within 10 s.
    bool runUpload(const std::function<void()>& act)
    {
        bool started = false;
        const auto onIdle = [&](wxIdleEvent& event) {
            event.Skip();
            if (app->state == AppState::Uploading)
                started = true;
        };
        app->Bind(wxEVT_IDLE, onIdle);
        wxStopWatch watch;
        act();
        runMainLoopUntil([&] { return started ? !app->roadBusy() : watch.Time() > 10000; }, 70000);
        app->Unbind(wxEVT_IDLE, onIdle);
        EXPECT_FALSE(started && app->roadBusy()) << "the upload ended";
        return started;
    }

    // A real click on the Upload button, and the upload that it starts, to its end.
    void clickUpload()
    {
        wxWindow* button = app->frame->FindWindow(XRCID("UploadButton"));
        ASSERT_TRUE(button->IsEnabled());
        ASSERT_TRUE(runUpload([&] {
            wxUIActionSimulator sim;
            sim.MouseMove(button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
            sim.MouseClick();
        })) << "the click started an upload";
    }

    // An answer for a Modals hook: each dialog of the upload shows, and the member answers
    // it with a key. As a window manager does, the dialog gets the keyboard once it is on
    // the screen, and the main window gets it back when the dialog goes. meanwhile runs
    // before the key.
    Modals::Answer answerWithKey(int key, std::function<void(wxDialog*)> meanwhile = {})
    {
        return [this, key, meanwhile](wxDialog* dialog, const Modal&) {
            letShow(dialog);
            dialog->Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
                event.Skip();
                if (!event.IsShown())
                    guitest::giveKeyboard(app->frame);
            });
            keyTimer.reset(new wxTimer);
            keyTimer->Bind(wxEVT_TIMER, [this, dialog, key, meanwhile](wxTimerEvent&) {
                if (!guitest::onScreen(dialog))
                    return;
                keyTimer->Stop();
                if (meanwhile)
                    meanwhile(dialog);
                EXPECT_TRUE(guitest::giveKeyboard(dialog));
                wxUIActionSimulator().Char(key);
            });
            keyTimer->Start(20);
            return int(wxID_NONE);
        };
    }

    // The uploaded-file items under the directory with the given upload path.
    std::vector<wxString> uploadedUnder(const wxString& uploadPath) const
    {
        std::vector<wxString> names;
        RemoteFileBrowser* tree = app->frame->getRemoteBrowser();
        const wxTreeItemId directory = tree->findUploadPath(uploadPath);
        if (!directory.IsOk())
            return names;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree->GetFirstChild(directory, cookie); c.IsOk();
             c = tree->GetNextChild(directory, cookie)) {
            const auto* data = static_cast<const DirItemData*>(tree->GetItemData(c));
            if (data && data->type == DirectoryType::UploadedFile)
                names.push_back(tree->GetItemText(c));
        }
        return names;
    }

    // name -> sha256 of the files the service holds in the destination.
    std::map<std::string, std::string> storedFiles(const wxString& dir = destination) const
    {
        std::map<std::string, std::string> out;
        for (const json& f : service.files()) {
            if (f["dir"] == dir.utf8_string())
                out[f["name"]] = f["sha256"];
        }
        return out;
    }

    // The requests to the upload script with the given "funct" (or "mode" Pellory).
    std::vector<json> requestsWith(const std::string& field, const std::string& value) const
    {
        std::vector<json> out;
        for (const json& entry : service.log()) {
            for (const json& part : entry.value("parts", json::array())) {
                if (part.value("name", "") == field && part.value("value", "") == value) {
                    out.push_back(entry);
                    break;
                }
            }
        }
        return out;
    }

    // The body sizes of the logged requests: all of them, and those of the batch requests.
    std::pair<double, double> bodySizes() const
    {
        double all = 0, batches = 0;
        for (const json& entry : service.log()) {
            const double size = entry["body_size"].get<double>();
            all += size;
            for (const json& part : entry.value("parts", json::array()))
                if (part.value("name", "") == "funct" && part.value("value", "") == "Upload")
                    batches += size;
        }
        return {all, batches};
    }

    // No temporary piece is left (the run's own folder for them may stay).
    bool tmpDirEmpty() const { return home.tmpFiles().empty(); }

    // The next request to the upload script will have this index on its path.
    int nextUploadIndex() const { return requests(uploadPath) + 1; }

    void addFault(json fault)
    {
        fault["path"] = uploadPath;
        service.configure({{"faults", json::array({fault})}});
    }

    std::string sha(const wxString& path) const { return testsupport::sha256File(std::string(path.utf8_str())); }

    testsupport::TempDir local;
    std::unique_ptr<wxTimer> keyTimer;  // answers the open dialog with its key
};

}  // namespace

// A small limit splits one file and sends several requests: the progress dialog shows
// how far the copy into pieces has come, then the upload's figures, which never go back;
// every file arrives byte for byte, the names appear under the directory in the tree and
// no temporary piece is left.
TEST_F(UploadRoad, SplitFileAndSeveralRequestsArriveWhole)
{
    startLoggedIn("262144");
    wxArrayString files;
    files.Add(makeFile("a.txt", 100 * 1024));
    files.Add(makeFile("big.bin", 700 * 1024));
    files.Add(makeFile("c d.png", 10 * 1024));
    files.Add(makeFile("b.jpg", 150 * 1024));
    select(files);
    addFault({{"index", nextUploadIndex() + 1}, {"mode", "slow_read"}, {"bytes_per_second", 400000}});

    UploadWatch watch(app);
    watch.once([&] { return app->bytesSent > 0.4 * app->uploadEstimate; },
               [&] { screenshot(app->progressDialog, "progress_dialog"); });
    service.clearLog();
    pressUpload();

    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_TRUE(watch.acted);
    // The engine handed its estimate over before the first request, and it covers what
    // the batch requests carried.
    EXPECT_GT(bodySizes().second, 0);
    EXPECT_GE(app->uploadEstimate, bodySizes().second);
    EXPECT_EQ(watch.shows, 1);
    EXPECT_FALSE(app->progressDialog->IsShown());
    // Up from the start of the preparation with no figures while a.txt is looked at;
    // then the copy of big.bin into pieces, then the upload's own figures from the first
    // request on: the count and the gauge never go back.
    size_t copy = 0;
    while (copy < watch.figures.size() && watch.figures[copy].label.StartsWith("---.-- B of ---.-- B"))
        ++copy;
    ASSERT_LT(copy, watch.figures.size());
    EXPECT_TRUE(watch.figures[copy].label.EndsWith(" of 700.00 KB copied into pieces"))
        << watch.figures[copy].label.utf8_str().data();
    size_t upload = copy;
    while (upload < watch.figures.size() && !watch.figures[upload].label.EndsWith(" uploaded"))
        ++upload;
    ASSERT_LT(upload, watch.figures.size()) << "the upload's figures followed the copy's";
    for (size_t i = upload + 1; i < watch.figures.size(); ++i) {
        SCOPED_TRACE(watch.figures[i].label.utf8_str().data());
        EXPECT_TRUE(watch.figures[i].label.EndsWith(" uploaded"));
        EXPECT_GE(watch.figures[i].bytesSent, watch.figures[i - 1].bytesSent);
        EXPECT_GE(watch.figures[i].gauge, watch.figures[i - 1].gauge);
    }

    EXPECT_GE(requestsWith("funct", "Upload").size(), 4u);
    std::map<std::string, std::string> expected;
    for (const wxString& f : files)
        expected[std::string(wxFileName(f).GetFullName().utf8_str())] = sha(f);
    EXPECT_EQ(storedFiles(), expected);
    EXPECT_EQ(uploadedUnder(destination), (std::vector<wxString>{"a.txt", "b.jpg", "big.bin", "c d.png"}));
    EXPECT_EQ(requestsWith("mode", "Pellory").size(), 1u);
    EXPECT_TRUE(tmpDirEmpty());
    screenshot(app->frame, "main_frame_after_upload");
}

// Files that already exist: the member replaces one of two in the existing-file dialog;
// the overwrite request carries the choice, only the chosen file is replaced, and the
// refused one is not added. The names go under the directory the upload went into,
// wherever the selection moved meanwhile; a tree that lost it gets nothing.
TEST_F(UploadRoad, ExistingFilesReplacedAsChosen)
{
    struct Case {
        const char* name;
        wxString dir;                     // each case uploads into a directory of its own
        std::function<void()> meanwhile;  // done while the existing-file dialog is open
        std::vector<wxString> added;
    } cases[] = {
        {"selection unchanged", destination, [] {}, {"a.txt", "c.txt", "d.txt"}},
        {"selection moved", "/home/x/files",
         [&] {
             RemoteFileBrowser* tree = app->frame->getRemoteBrowser();
             tree->SelectItem(tree->findUploadPath(elsewhere));
         },
         {"a.txt", "c.txt", "d.txt"}},
        {"tree emptied", "/albums/x/albums", [&] { app->frame->clearRemoteDirs(); }, {}},
    };
    json existing = json::array();
    for (const Case& c : cases) {
        for (const char* name : {"b.txt", "d.txt"})
            existing.push_back({{"dir", c.dir.utf8_string()}, {"name", name}, {"content", std::string("old ") + name}});
    }
    startLoggedIn("1048576", existing);

    unsigned round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxArrayString files;
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            files.Add(makeFile(name, 2000, ++round));
        select(files, c.dir);
        service.clearLog();

        std::vector<wxString> rows;
        Modals answer([&](wxDialog* dialog, const Modal&) {
            auto* existingDialog = dynamic_cast<ExistingFileDialog*>(dialog);
            EXPECT_NE(existingDialog, nullptr);
            if (!existingDialog)
                return int(wxID_CANCEL);
            wxListCtrl* list = child<wxListCtrl>(dialog, "ExistingFileList");
            for (long row = 0; row < list->GetItemCount(); ++row)
                rows.push_back(list->GetItemText(row));
            list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // d.txt
            // The progress dialog is out of the way while the question is open; it comes
            // back with its figures, which go on counting (below).
            EXPECT_FALSE(app->progressDialog->IsShown()) << "the progress dialog could cover the question";
            c.meanwhile();
            wxCommandEvent click(wxEVT_BUTTON, XRCID("ReplaceSelected"));
            click.SetEventObject(dialog);
            dialog->GetEventHandler()->ProcessEvent(click);
            return dialog->GetReturnCode();
        });
        pressUpload();
        EXPECT_EQ(answer.seen.size(), 1u);
        EXPECT_EQ(rows, (std::vector<wxString>{"b.txt", "d.txt"}));
        // The byte count goes on over every request of the upload: the batches, the
        // overwrite request and the album notice.
        EXPECT_EQ(app->bytesSent, bodySizes().first);
        EXPECT_GT(app->bytesSent, bodySizes().second);

        const std::vector<json> overwrite = requestsWith("funct", "Overwrite");
        ASSERT_EQ(overwrite.size(), 1u);
        std::vector<std::string> parts;
        for (const json& p : overwrite[0]["parts"])
            parts.push_back(p["name"].get<std::string>() + "=" + p.value("value", ""));
        EXPECT_EQ(parts, (std::vector<std::string>{"file=b.txt", "file=d.txt", "sFile=d.txt", "SUID=X123456",
                                                   "mode=DrovikClient", "funct=Overwrite", "op=OverwriteSelected",
                                                   "currentDir=" + c.dir.utf8_string()}));
        const std::map<std::string, std::string> stored = storedFiles(c.dir);
        EXPECT_EQ(stored.at("b.txt"), testsupport::sha256Bytes("old b.txt")) << "not chosen: kept";
        EXPECT_EQ(stored.at("d.txt"), sha(files[3])) << "chosen: replaced";
        EXPECT_EQ(uploadedUnder(c.dir), c.added);
        EXPECT_TRUE(uploadedUnder(elsewhere).empty());
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_TRUE(tmpDirEmpty());
    }
    EXPECT_EQ(app->frame->getRemoteBrowser()->GetCount(), 0u) << "nothing re-added to an emptied tree";
}

// An error entry in a reply: the upload-error dialog shows it, and the file is not added.
// While it is open the progress dialog is out of the way, holding what the request sent,
// however fast the small upload went.
TEST_F(UploadRoad, ErrorEntryIsShownOverTheFinalFiguresAndItsFileNotAdded)
{
    startLoggedIn("1048576");
    wxArrayString files;
    files.Add(makeFile("a.txt", 3000));
    files.Add(makeFile("b.txt", 4000));
    select(files);
    addFault({{"index", nextUploadIndex()}, {"mode", "body"}, {"content_type", "text/xml"},
              {"body", "<drovik_report><error><file>b.txt</file><message>Quota exceeded</message></error>"
                       "</drovik_report>"}});

    std::set<std::pair<wxString, wxString>> rows;
    wxString uploaded, rate;
    int gauge = -1;
    Modals answer([&](wxDialog* dialog, const Modal& m) {
        EXPECT_TRUE(dynamic_cast<UploadErrorDialog*>(dialog)) << m.kind.utf8_str().data();
        for (const auto& row : errorRows(dialog))
            rows.insert(row);
        EXPECT_FALSE(app->progressDialog->IsShown()) << "the progress dialog could cover the report";
        uploaded = child<wxStaticText>(app->progressDialog, "ProgressUploadedLabel")->GetLabel();
        rate = child<wxStaticText>(app->progressDialog, "ProgressRateLabel")->GetLabel();
        gauge = child<wxGauge>(app->progressDialog, "ProgressBar")->GetValue();
        return int(wxID_OK);
    });
    pressUpload();
    EXPECT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(rows, (std::set<std::pair<wxString, wxString>>{{"b.txt", "Quota exceeded"}}));
    // By then the one upload request had gone out whole.
    const double sent = bodySizes().second;
    EXPECT_GT(sent, 7000);
    EXPECT_EQ(uploaded, ProgressDialog::formatUploaded(sent, app->uploadEstimate));
    EXPECT_EQ(gauge, ProgressDialog::percentOf(sent, app->uploadEstimate));
    EXPECT_FALSE(rate.StartsWith("---.--")) << "a rate once bytes went out";
    EXPECT_EQ(uploadedUnder(destination), std::vector<wxString>{"a.txt"});
    EXPECT_EQ(app->state, AppState::Ready);
}

// Under a window manager, as the member met it: the main window is minimised during the
// upload, the existing-file question opens by itself, the member minimises it too and
// presses Alt+Tab. The progress dialog, whose Abort could not act while the question is
// open, never comes up over the question nor takes the keyboard; whatever has the
// keyboard is on the screen, so Escape answers a question that the member sees. Once
// the question is answered, the progress dialog is back until the upload ends.
TEST_F(UploadRoad, UnderAWindowManagerTheProgressDialogNeverCoversTheQuestion)
{
    guitest::WindowManager manager;
    ASSERT_TRUE(manager.running()) << "openbox did not start";
    startLoggedIn("1048576", json::array({{{"dir", destination.utf8_string()}, {"name", "b.bin"}, {"content", "old"}}}));
    wxArrayString files;
    files.Add(makeFile("a.bin", 300 * 1024));
    files.Add(makeFile("b.bin", 300 * 1024));
    select(files);
    // The batch takes about two seconds: time to minimise the window during it.
    addFault({{"index", nextUploadIndex()}, {"mode", "slow_read"}, {"bytes_per_second", 300 * 1024}});

    UploadWatch watch(app);
    bool minimised = false;
    watch.once([&] { return app->progressDialog->IsShown() && guitest::onScreen(app->progressDialog); },
               [&] { minimised = guitest::minimise(app->frame); });

    // What the screen showed while the question was open.
    struct Seen {
        bool progressOnScreen = false;
        bool progressHasKeyboard = false;
        bool keyboardOnAHiddenWindow = false;
    } seen;
    bool answeredByKey = false;
    std::unique_ptr<wxTimer> member;
    Modals answers([&](wxDialog* dialog, const Modal& m) {
        EXPECT_EQ(m.caption, "Files Already Exist");
        letShow(dialog);
        member = std::make_unique<wxTimer>();
        int step = 0, ticks = 0;
        const wxWeakRef<wxDialog> open(dialog);
        member->Bind(wxEVT_TIMER, [&, dialog, open, step, ticks](wxTimerEvent&) mutable {
            if (!open || !dialog->IsModal()) {
                member->Stop();
                return;
            }
            ++ticks;
            seen.progressOnScreen |= guitest::onScreen(app->progressDialog);
            seen.progressHasKeyboard |= guitest::hasKeyboard(app->progressDialog);
            for (wxWindow* w : {static_cast<wxWindow*>(app->frame), static_cast<wxWindow*>(dialog),
                                static_cast<wxWindow*>(app->progressDialog)})
                seen.keyboardOnAHiddenWindow |= guitest::hasKeyboard(w) && !guitest::onScreen(w);
            if (step == 0 && guitest::onScreen(dialog)) {
                screenshot(wxRect(0, 0, 1280, 1024), "wm_question_opened");
                EXPECT_TRUE(guitest::minimise(dialog));
                step = 1;
            } else if (step == 1 && !guitest::onScreen(dialog)) {
                EXPECT_TRUE(guitest::pressKeys("alt+Tab"));
                step = 2;
                ticks = 0;
            } else if (step == 2 && ticks == 20) {
                screenshot(wxRect(0, 0, 1280, 1024), "wm_question_after_alt_tab");
                answeredByKey = guitest::hasKeyboard(dialog);
                EXPECT_TRUE(guitest::pressKeys("Escape"));
                step = 3;
                ticks = 0;
            } else if (step == 3 && ticks == 40) {
                // Escape went elsewhere: the question is closed as its close box would.
                member->Stop();
                dialog->EndModal(wxID_CANCEL);
            }
        });
        member->Start(50);
        return int(wxID_NONE);
    });
    pressUpload();
    if (member)
        member->Stop();
    EXPECT_TRUE(minimised);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_FALSE(seen.progressOnScreen) << "the progress dialog came up while the question was open";
    EXPECT_FALSE(seen.progressHasKeyboard) << "the progress dialog took the keyboard from the question";
    EXPECT_FALSE(seen.keyboardOnAHiddenWindow) << "keys went to a window that cannot be seen";
    EXPECT_TRUE(answeredByKey) << "Alt+Tab gave the keyboard to the question";
    EXPECT_EQ(watch.shows, 2) << "shown for the batch, and again after the question";
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_EQ(uploadedUnder(destination), std::vector<wxString>{"a.bin"}) << "b.bin kept: Replace None";
    app->frame->Restore();
}

// The abort button pressed (a real click) during the second of three requests: no box,
// state 5, the later request never sent, only the first request's file added, no piece left.
// The upload-error dialog names the two files that were not uploaded.
TEST_F(UploadRoad, AbortDuringTheSecondRequest)
{
    // Each file fills a request of its own, largest first; the second is read slowly and
    // is larger than what the connection's buffers take in before the service reads it.
    startLoggedIn(std::to_string(8 * 1024 * 1024));
    wxArrayString files;
    files.Add(makeFile("one.bin", 6 * 1024 * 1024));
    files.Add(makeFile("two.bin", 5 * 1024 * 1024 + 512 * 1024));
    files.Add(makeFile("three.bin", 5 * 1024 * 1024));
    select(files);
    addFault({{"index", nextUploadIndex() + 1}, {"mode", "slow_read"}, {"bytes_per_second", 1024 * 1024}});

    UploadWatch watch(app);
    watch.once([&] { return app->bytesSent > 0.45 * app->uploadEstimate; },  // 1.8 MiB into the second
               [&] {
                   wxWindow* abort = app->progressDialog->FindWindow(XRCID("UploadAbort"));
                   wxUIActionSimulator sim;
                   sim.MouseMove(abort->ClientToScreen(wxPoint(abort->GetSize().x / 2, abort->GetSize().y / 2)));
                   sim.MouseClick();
               });
    guitest::LogCapture log;
    std::set<std::pair<wxString, wxString>> rows;
    Modals answer([&](wxDialog* dialog, const Modal& m) {
        EXPECT_TRUE(dynamic_cast<UploadErrorDialog*>(dialog)) << m.kind.utf8_str().data();
        for (const auto& row : errorRows(dialog))
            rows.insert(row);
        return int(wxID_OK);
    });
    pressUpload();

    EXPECT_TRUE(watch.acted);
    EXPECT_EQ(answer.seen.size(), 1u) << "the error dialog, and no box";
    EXPECT_EQ(rows, (std::set<std::pair<wxString, wxString>>{{"two.bin", reason::cancelled},
                                                             {"three.bin", reason::cancelled}}));
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_FALSE(app->progressDialog->IsShown());
    // The service logs the cut-off request once its slow reading notices the close.
    EXPECT_TRUE(guitest::waitUntil([&] { return requestsWith("funct", "Upload").size() >= 2; }, 10000));
    guitest::yieldFor(300);
    EXPECT_EQ(requestsWith("funct", "Upload").size(), 2u) << "the third request is never sent";
    EXPECT_EQ(uploadedUnder(destination), std::vector<wxString>{"one.bin"});
    // What of the second body the connection's buffers had taken in before the abort is
    // the service's affair; the first file is there whole and the third never went out.
    const std::map<std::string, std::string> stored = storedFiles();
    EXPECT_EQ(stored.count("one.bin") ? stored.at("one.bin") : "", sha(files[0]));
    EXPECT_EQ(stored.count("three.bin"), 0u);
    EXPECT_TRUE(tmpDirEmpty());
}

// The progress dialog's close box (WM_DELETE_WINDOW, as a window manager sends it) and
// Escape pressed in the dialog, each during the second of three requests: both abort the
// upload as the abort button does. The dialog is not shown again, its figures never go
// back, the third request is never sent and only the first request's file is added.
TEST_F(UploadRoad, CloseBoxAndEscapeAbortTheUpload)
{
    startLoggedIn(std::to_string(8 * 1024 * 1024));
    struct Case {
        const char* name;
        wxString dir;  // a directory of its own, so that nothing exists there yet
        std::function<void()> act;
    } cases[] = {
        {"close box", destination, [&] { EXPECT_TRUE(guitest::sendCloseBox(app->progressDialog)); }},
        {"escape", "/home/x/files",
         [&] {
             // The member clicks into the dialog, which takes the keyboard, and presses Escape.
             wxWindow* gauge = child<wxGauge>(app->progressDialog, "ProgressBar");
             wxUIActionSimulator sim;
             sim.MouseMove(gauge->ClientToScreen(wxPoint(gauge->GetSize().x / 2, gauge->GetSize().y / 2)));
             sim.MouseClick();
             EXPECT_TRUE(guitest::giveKeyboard(app->progressDialog));
             sim.Char(WXK_ESCAPE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxArrayString files;
        files.Add(makeFile("one.bin", 6 * 1024 * 1024));
        files.Add(makeFile("two.bin", 5 * 1024 * 1024 + 512 * 1024));
        files.Add(makeFile("three.bin", 5 * 1024 * 1024));
        select(files, c.dir);
        const size_t before = requestsWith("funct", "Upload").size();
        addFault({{"index", nextUploadIndex() + 1}, {"mode", "slow_read"}, {"bytes_per_second", 1024 * 1024}});

        UploadWatch watch(app);
        // The figures of the case before stand until the dialog shows.
        watch.once([&] { return app->progressDialog->IsShown() && app->bytesSent > 0.45 * app->uploadEstimate; },
                   c.act);
        std::set<std::pair<wxString, wxString>> rows;
        Modals answer([&](wxDialog* dialog, const Modal& m) {
            EXPECT_TRUE(dynamic_cast<UploadErrorDialog*>(dialog)) << m.kind.utf8_str().data();
            for (const auto& row : errorRows(dialog))
                rows.insert(row);
            return int(wxID_OK);
        });
        pressUpload();

        EXPECT_TRUE(watch.acted);
        EXPECT_EQ(answer.seen.size(), 1u) << "the error dialog, and no box";
        EXPECT_EQ(rows, (std::set<std::pair<wxString, wxString>>{{"two.bin", reason::cancelled},
                                                                 {"three.bin", reason::cancelled}}));
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_FALSE(app->progressDialog->IsShown());
        EXPECT_EQ(watch.shows, 1) << "never shown anew";
        // No figures while the files are prepared; from the first figures on they never
        // go back.
        size_t first = 0;
        while (first < watch.figures.size() && watch.figures[first].label.StartsWith("---.--"))
            ++first;
        for (size_t i = first + 1; i < watch.figures.size(); ++i) {
            EXPECT_GE(watch.figures[i].bytesSent, watch.figures[i - 1].bytesSent);
            EXPECT_FALSE(watch.figures[i].label.StartsWith("---.--"));
        }
        if (c.dir == destination)
            screenshot(app->frame, "progress_dialog_after_close_box");
        EXPECT_TRUE(guitest::waitUntil([&] { return requestsWith("funct", "Upload").size() >= before + 2; }, 10000));
        guitest::yieldFor(300);
        EXPECT_EQ(requestsWith("funct", "Upload").size(), before + 2) << "the third request is never sent";
        EXPECT_EQ(uploadedUnder(c.dir), std::vector<wxString>{"one.bin"});
        EXPECT_EQ(storedFiles(c.dir).count("three.bin"), 0u);
        EXPECT_TRUE(tmpDirEmpty());
    }
}

// A video rewritten in place while it is copied into pieces: its pieces would mix two
// contents, so none of them goes out. The upload-error dialog names it and says what to
// do; no box follows, and only the other file is added to the tree.
TEST_F(UploadRoad, FileRewrittenWhileItIsSplitIsNamedAndNotAdded)
{
    startLoggedIn(std::to_string(4 * 1024 * 1024));
    // A sparse file: long to copy, nothing to write beforehand.
    const std::string video = local.file("holiday.mp4");
    std::ofstream(video).close();
    ASSERT_EQ(truncate(video.c_str(), 256LL << 20), 0);
    wxArrayString files;
    files.Add(wxString::FromUTF8(video));
    files.Add(makeFile("notes.txt", 3000));
    select(files);
    service.clearLog();

    UploadWatch watch(app);
    watch.once([&] { return !watch.figures.empty() && watch.figures.back().label.EndsWith("copied into pieces"); },
               [&] {
                   testsupport::waitForTheClockToPass(video);
                   std::fstream file(video, std::ios::in | std::ios::out | std::ios::binary);
                   file.seekp(200 << 20);
                   file << "a new scene";
               });
    std::set<std::pair<wxString, wxString>> rows;
    Modals answer([&](wxDialog* dialog, const Modal& m) {
        EXPECT_TRUE(dynamic_cast<UploadErrorDialog*>(dialog)) << m.kind.utf8_str().data();
        for (const auto& row : errorRows(dialog))
            rows.insert(row);
        dialog->Show();
        guitest::yieldFor(200);
        screenshot(dialog, "upload_error_dialog_changed_file");
        dialog->Hide();
        return int(wxID_OK);
    });
    pressUpload();
    EXPECT_TRUE(watch.acted);
    EXPECT_EQ(answer.seen.size(), 1u) << "the error dialog only, no box";
    EXPECT_EQ(rows, (std::set<std::pair<wxString, wxString>>{
                        {"holiday.mp4", "This file changed while it was being uploaded. Please upload it again."}}));
    EXPECT_EQ(uploadedUnder(destination), std::vector<wxString>{"notes.txt"});
    const std::map<std::string, std::string> stored = storedFiles();
    EXPECT_EQ(stored.count("holiday.mp4"), 0u);
    EXPECT_EQ(stored.count("notes.txt"), 1u);
    for (const json& request : requestsWith("funct", "Upload"))
        for (const json& part : request["parts"])
            EXPECT_NE(part.value("filename", json()), json(video)) << "a piece of the changed file went out";
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_TRUE(tmpDirEmpty());
}

// While a large file is copied into pieces, before any request, the dialog shows how far
// the copy has come: the bytes copied of the bytes to be copied, its rate and a gauge that
// moves. The abort button pressed then (a real click) stops it: the upload returns 2,
// nothing reaches the service, and no piece is left.
TEST_F(UploadRoad, AbortWhileALargeFileIsSplit)
{
    startLoggedIn(std::to_string(64 * 1024 * 1024));
    // A sparse file: long to copy, nothing to write beforehand.
    const std::string large = local.file("large.iso");
    std::ofstream(large).close();
    ASSERT_EQ(truncate(large.c_str(), 1536LL << 20), 0);
    service.clearLog();

    // The engine writes the estimate once the files are split, before the first request:
    // a click while it is still unset comes before any request.
    app->uploadEstimate = -1;
    double estimateAtClick = 0;
    UploadWatch watch(app);
    wxString rate;
    watch.once([&] { return app->progressDialog->IsShown() && !watch.figures.empty() && watch.figures.back().gauge >= 10; },
               [&] {
                   estimateAtClick = app->uploadEstimate;
                   rate = child<wxStaticText>(app->progressDialog, "ProgressRateLabel")->GetLabel();
                   screenshot(app->progressDialog, "progress_dialog_splitting");
                   wxWindow* abort = app->progressDialog->FindWindow(XRCID("UploadAbort"));
                   wxUIActionSimulator sim;
                   sim.MouseMove(abort->ClientToScreen(wxPoint(abort->GetSize().x / 2, abort->GetSize().y / 2)));
                   sim.MouseClick();
               });
    // The road as the Upload button runs it, here for its result.
    const int result = app->uploadFiles(destination, wxArrayString(1, wxString::FromUTF8(large)));

    EXPECT_TRUE(watch.acted);
    EXPECT_LT(estimateAtClick, 0) << "the dialog showed while the file was being split";
    EXPECT_EQ(result, 2);
    // The dialog is up before the file is opened, with no figures yet; from the copy's
    // first figures on, every figure counts towards the whole file, and they only go
    // forward.
    size_t first = 0;
    while (first < watch.figures.size() && watch.figures[first].label.StartsWith("---.-- B of ---.-- B"))
        ++first;
    EXPECT_LE(first, 1u) << "the copy's figures are drawn at once";
    ASSERT_GE(watch.figures.size(), first + 2);
    std::set<int> gauges;
    for (size_t i = first; i < watch.figures.size(); ++i) {
        SCOPED_TRACE(watch.figures[i].label.utf8_str().data());
        EXPECT_TRUE(watch.figures[i].label.EndsWith(" of 1.50 GB copied into pieces"));
        if (i > first) {
            EXPECT_GE(watch.figures[i].gauge, watch.figures[i - 1].gauge);
        }
        gauges.insert(watch.figures[i].gauge);
    }
    EXPECT_GE(gauges.size(), 2u) << "the gauge moved";
    EXPECT_TRUE(rate.EndsWith(" remaining )") && !rate.StartsWith("---.--")) << rate.utf8_str().data();
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_FALSE(app->progressDialog->IsShown());
    EXPECT_TRUE(tmpDirEmpty());
    EXPECT_TRUE(uploadedUnder(destination).empty());
    // A request cut off by an abort is logged once the service notices the close.
    wxMilliSleep(300);
    EXPECT_TRUE(service.log().empty()) << service.log().dump();
}

// Many small files, each sent whole: the progress dialog is up from the start of their
// preparation, and the member can end it there. The abort button (a real click) stops
// the upload with 2; the frame's close box (as a window manager sends it) ends the upload
// and then the frame. Either way nothing reaches the service and no piece is left.
TEST_F(UploadRoad, AbortOrCloseWhileManySmallFilesArePrepared)
{
    startLoggedIn(std::to_string(64 * 1024 * 1024));
    wxArrayString files;
    const std::string bytes(100, 's');
    for (int i = 0; i < 20000; ++i) {
        const std::string path = local.file("small" + std::to_string(i) + ".txt");
        std::ofstream(path, std::ios::binary) << bytes;
        files.Add(wxString::FromUTF8(path));
    }
    struct Case
    {
        const char* name;
        bool closeBox;
    } cases[] = {{"abort button", false}, {"close box of the frame", true}};  // the close last
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearLog();
        // The engine writes the estimate once the files are prepared, before the first
        // request: an action while it is still unset comes before any request.
        app->uploadEstimate = -1;
        double estimateAtAction = 0;
        UploadWatch watch(app);
        wxWeakRef<wxWindow> frame(app->frame);
        watch.once([&] { return app->progressDialog->IsShown(); },
                   [&] {
                       estimateAtAction = app->uploadEstimate;
                       if (c.closeBox) {
                           EXPECT_TRUE(guitest::sendCloseBox(app->frame));
                           return;
                       }
                       wxWindow* abort = app->progressDialog->FindWindow(XRCID("UploadAbort"));
                       wxUIActionSimulator sim;
                       sim.MouseMove(abort->ClientToScreen(wxPoint(abort->GetSize().x / 2, abort->GetSize().y / 2)));
                       sim.MouseClick();
                   });
        // The road as the Upload button runs it, here for its result.
        const int result = app->uploadFiles(destination, files);

        EXPECT_TRUE(watch.acted);
        EXPECT_LT(estimateAtAction, 0) << "the dialog showed while the files were prepared";
        EXPECT_EQ(result, 2);
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_TRUE(tmpDirEmpty());
        // A request cut off by an abort is logged once the service notices the close.
        wxMilliSleep(300);
        EXPECT_TRUE(service.log().empty()) << "a request went out";
        if (c.closeBox) {
            EXPECT_TRUE(app->closing());
            EXPECT_EQ(app->frame, nullptr);
            guitest::yieldFor(50);
            EXPECT_FALSE(frame) << "the frame goes once the upload has returned";
        } else {
            EXPECT_FALSE(app->progressDialog->IsShown());
            EXPECT_TRUE(uploadedUnder(destination).empty());
        }
    }
}

// Ten files in five requests, and the third request fails: the service answers with an
// error status, or goes away in the middle of it (the connection is reset, and nothing
// answers after that). The upload-error dialog names the six files not uploaded, the box
// tells of the failure, and the four files of the first two requests, which the service
// stored, are added to the tree.
TEST_F(UploadRoad, FilesStoredBeforeAFailureAreAdded)
{
    struct Case {
        const char* name;
        wxString dir;      // a directory of its own
        json fault;        // on the third request
        bool goneAfter;    // no request after the third is answered
        const char* caption;
    } cases[] = {
        {"server error", destination, {{"mode", "status"}, {"status", 500}}, false, "Server Failure (310)"},
        {"service gone", "/home/x/files", {{"mode", "reset"}, {"after_bytes", 50000}}, true, "Network Failure (312)"},
    };
    startLoggedIn("262144");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The requests carry f9 and f8, f7 and f6, and so on.
        const wxArrayString files = selectPairs(10, c.dir);
        const int first = nextUploadIndex();
        json faults = json::array();
        json fault = c.fault;
        fault["index"] = first + 2;
        fault["path"] = uploadPath;
        faults.push_back(fault);
        for (int later = first + 3; c.goneAfter && later < first + 8; ++later)
            faults.push_back({{"path", uploadPath}, {"index", later}, {"mode", "close"}});
        service.configure({{"faults", faults}});

        std::vector<wxString> captions;
        std::set<std::pair<wxString, wxString>> rows;
        Modals answer([&](wxDialog* dialog, const Modal& m) {
            captions.push_back(m.caption);
            for (const auto& row : errorRows(dialog))
                rows.insert(row);
            return int(wxID_OK);
        });
        clickUpload();

        EXPECT_EQ(captions, (std::vector<wxString>{"Upload Errors", c.caption}));
        std::set<std::pair<wxString, wxString>> notUploaded;
        for (int i = 0; i < 6; ++i)
            notUploaded.insert({wxString::Format("f%d.bin", i), reason::failed});
        EXPECT_EQ(rows, notUploaded);
        EXPECT_EQ(storedFiles(c.dir).size(), 4u);
        EXPECT_EQ(uploadedUnder(c.dir), (std::vector<wxString>{"f6.bin", "f7.bin", "f8.bin", "f9.bin"}));
        if (c.dir == destination)
            screenshot(app->frame, "remote_tree_after_failed_third_request");
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_TRUE(tmpDirEmpty());
    }
}

// Results of 300 and above: the upload-error dialog names each file not uploaded, then
// the result's box follows, over the progress dialog while it is up; then the names of
// the files that arrived. A failure that stored nothing leaves the tree as it was.
TEST_F(UploadRoad, FailuresAreReportedOverTheProgressDialog)
{
    startLoggedIn("262144");
    const wxString missing = wxString::FromUTF8(local.file("gone.txt"));
    struct Case {
        const char* name;
        std::vector<std::string> files;  // local files; "gone.txt" does not exist
        json fault;                      // on the request with this offset from the next index
        int faultOffset;
        const char* caption;
        bool progressShown;              // the progress dialog is up when the box opens
        std::vector<wxString> after;     // the uploaded-file items under the directory afterwards
        std::set<std::pair<wxString, wxString>> rows;  // of the upload-error dialog
        bool readOnlyTmp = false;        // the temporary folder cannot be written (big.bin is split)
    } cases[] = {
        {"unreadable file", {"a.txt", "gone.txt"}, nullptr, 0, "Upload Failure (314)", true, {"a.txt"},
         {{"gone.txt", reason::unreadable}}},
        {"temporary folder that cannot be written", {"c.txt", "big.bin", "gone.txt"}, nullptr, 0,
         "Upload Failure (327)", true, {"c.txt"}, {{"big.bin", reason::noRoomForPieces}, {"gone.txt", reason::unreadable}},
         true},
        // The dialog is up from the start of the preparation, also when nothing is sent.
        {"nothing readable", {"gone.txt"}, nullptr, 0, "Upload Failure (314)", true, {},
         {{"gone.txt", reason::unreadable}}},
        {"server error", {"p.bin", "q.bin"}, {{"mode", "status"}, {"status", 500}}, 1, "Server Failure (310)", true,
         {"p.bin"}, {{"q.bin", reason::failed}}},
        {"not xml", {"a.txt"}, {{"mode", "body"}, {"body", "Internal error: try later"}}, 0, "Unrecognized Response (316)",
         true, {"earlier.txt"}, {{"a.txt", reason::failed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxArrayString files;
        for (const std::string& f : c.files) {
            if (f == "gone.txt")
                files.Add(missing);
            else
                files.Add(makeFile(f, f[0] == 'p' || f[0] == 'q' ? 200 * 1024 : f[0] == 'b' ? 300 * 1024 : 1000));
        }
        const std::string tmpDir = home.tmpDir();
        if (c.readOnlyTmp && mount("drovik-test", tmpDir.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
            std::printf("skipped here: %s\n", c.name);
            continue;
        }
        // An earlier upload's names stand under the directory: a failure leaves them.
        app->frame->getRemoteBrowser()->addUploadedFiles(wxArrayString(1, "earlier.txt"), destination);
        service.configure({{"faults", json::array()}});
        if (!c.fault.is_null()) {
            json fault = c.fault;
            fault["index"] = nextUploadIndex() + c.faultOffset;
            addFault(fault);
        }
        std::vector<wxString> captions;
        std::set<std::pair<wxString, wxString>> rows;
        Modals answer([&](wxDialog* box, const Modal& m) {
            captions.push_back(m.caption);
            // The progress dialog steps aside while the upload-error dialog is open, and is
            // back with its figures for the box.
            const bool shown = app->progressDialog->IsShown();
            EXPECT_EQ(shown, m.kind == "box" && c.progressShown) << m.caption;
            if (m.kind == "box") {
                EXPECT_EQ(box->GetParent(), shown ? static_cast<wxWindow*>(app->progressDialog)
                                                  : static_cast<wxWindow*>(app->frame));
            }
            for (const auto& row : errorRows(box))
                rows.insert(row);
            EXPECT_EQ(uploadedUnder(destination), std::vector<wxString>{"earlier.txt"}) << "names come after the box";
            return int(wxID_OK);
        });
        // Unreadable files cannot be picked in the tree: the road is called as the button would.
        const int result = app->uploadFiles(destination, files);
        if (c.readOnlyTmp)
            umount2(tmpDir.c_str(), MNT_DETACH);
        EXPECT_EQ(captions, (std::vector<wxString>{"Upload Errors", c.caption}));
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(wxString(c.caption).EndsWith(wxString::Format("(%d)", result))) << result;
        EXPECT_EQ(uploadedUnder(destination), c.after);
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_TRUE(tmpDirEmpty());
    }
}

// Keyboard only: Tab to Upload and Space, twice in a row. When an upload ends, whatever
// its dialogs, the control that had the keyboard before it has it again, so the second
// Space uploads again; when that control is disabled by then, the remote tree has it, and
// the first Down there moves its selection.
TEST_F(UploadRoad, KeyboardFocusComesBackAfterTheUpload)
{
    const wxString withExisting = "/home/x/files";
    startLoggedIn("1048576", json::array({{{"dir", withExisting.utf8_string()}, {"name", "k.txt"}, {"content", "old"}}}));
    const json errorEntry = {{"mode", "body"}, {"body", "<drovik_report><error><file>k.txt</file><message>Quota exceeded"
                                                        "</message></error></drovik_report>"}};
    struct Case {
        const char* name;
        wxString dir;
        json fault;                // on every request of the upload script; null: none
        const char* dialog;        // the title of the dialog that each upload opens, or null
        bool uploadDisabledAfter;  // the local files are unselected while the dialog is open
    } cases[] = {
        // The service answers without storing the file, so that the second upload does not
        // find it there.
        {"no dialog", destination, {{"mode", "body"}, {"body", "<drovik_report></drovik_report>"}}, nullptr, false},
        {"existing-file dialog", withExisting, nullptr, "Files Already Exist", false},
        {"upload-error dialog", destination, errorEntry, "Upload Errors", false},
        {"upload-error dialog, and Upload disabled meanwhile", destination, errorEntry, "Upload Errors", true},
    };
    wxWindow* upload = app->frame->FindWindow(XRCID("UploadButton"));
    wxTreeCtrl* remote = app->frame->getRemoteBrowser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(wxArrayString(1, makeFile("k.txt", 3000)), c.dir);
        service.configure({{"faults", json::array()}});
        if (!c.fault.is_null()) {
            json fault = c.fault;
            fault["index"] = nullptr;
            addFault(fault);
        }
        // The member clicks into the window and tabs to the Upload button.
        ASSERT_TRUE(guitest::giveKeyboard(app->frame));
        wxUIActionSimulator keyboard;
        for (int tab = 0; tab < 8 && wxWindow::FindFocus() != upload; ++tab) {
            wxWindow* before = wxWindow::FindFocus();
            keyboard.Char(WXK_TAB);
            guitest::waitUntil([&] { return wxWindow::FindFocus() != before; }, 1000);
        }
        ASSERT_EQ(wxWindow::FindFocus(), upload);

        Modals answers(answerWithKey(WXK_RETURN, [&](wxDialog*) {
            if (c.uploadDisabledAfter)
                app->frame->getLocalBrowser()->GetTreeCtrl()->UnselectAll();
        }));
        const int rounds = c.uploadDisabledAfter ? 1 : 2;
        int uploads = 0;
        while (uploads < rounds && runUpload([&] { keyboard.Char(' '); }))
            ++uploads;
        EXPECT_EQ(uploads, rounds) << "each Space on the Upload button started an upload";
        EXPECT_EQ(answers.seen.size(), c.dialog ? size_t(uploads) : 0u);
        for (const Modal& m : answers.seen)
            EXPECT_EQ(m.caption, c.dialog);
        if (!c.uploadDisabledAfter) {
            EXPECT_EQ(wxWindow::FindFocus(), upload);
            continue;
        }
        EXPECT_FALSE(upload->IsEnabled());
        EXPECT_EQ(wxWindow::FindFocus(), remote);
        const wxTreeItemId selected = remote->GetSelection();
        keyboard.Char(WXK_DOWN);
        EXPECT_TRUE(runMainLoopUntil([&] { return remote->GetSelection() != selected; }, 3000))
            << "the first Down moved the remote tree's selection";
    }
}

// An abort during the second request, after the first met a file that exists already. The
// road still asks which existing files to replace, sends the overwrite request (which the
// service stalls here), shows the error report and ends. Until it has ended the window
// shows the upload: Upload, Refresh and the user commands are disabled, and the status
// line does not read as ready. Then a click on Upload starts the next upload.
TEST_F(UploadRoad, ControlsStayDisabledUntilAnAbortedUploadHasEnded)
{
    startLoggedIn("1048576", json::array({{{"dir", destination.utf8_string()}, {"name", "one.bin"}, {"content", "old"}}}));
    wxArrayString files;
    files.Add(makeFile("one.bin", 900 * 1024));  // the first request, alone
    files.Add(makeFile("two.bin", 800 * 1024));  // the second
    select(files);
    const int first = nextUploadIndex();
    service.configure({{"faults", json::array({
        {{"path", uploadPath}, {"index", first + 1}, {"mode", "slow_read"}, {"bytes_per_second", 100000}},
        {{"path", uploadPath}, {"index", first + 2}, {"mode", "stall"}, {"seconds", 3}},
    })}});
    service.clearLog();

    wxWindow* upload = app->frame->FindWindow(XRCID("UploadButton"));
    wxMenuBar* menus = app->frame->GetMenuBar();
    // What the window offers the member at a moment of the road after the abort.
    struct Offered {
        bool upload, refresh, logIn, logOut, changeUser;
        wxString status;
        bool operator==(const Offered& o) const
        {
            return upload == o.upload && refresh == o.refresh && logIn == o.logIn && logOut == o.logOut &&
                   changeUser == o.changeUser && status == o.status;
        }
    };
    const auto offered = [&] {
        return Offered{upload->IsEnabled(), menus->IsEnabled(XRCID("Menu_View_Refresh")),
                       menus->IsEnabled(XRCID("Menu_User_LogIn")), menus->IsEnabled(XRCID("Menu_User_LogOut")),
                       menus->IsEnabled(XRCID("Menu_User_Change")), statusText()};
    };
    const Offered busy{false, false, false, false, false, "Uploading files ..."};

    UploadWatch watch(app);
    watch.once([&] { return app->progressDialog->IsShown() && app->bytesSent > 0.6 * app->uploadEstimate; },
               [&] {
                   wxWindow* abort = app->progressDialog->FindWindow(XRCID("UploadAbort"));
                   wxUIActionSimulator sim;
                   sim.MouseMove(abort->ClientToScreen(wxPoint(abort->GetSize().x / 2, abort->GetSize().y / 2)));
                   sim.MouseClick();
               });
    std::vector<wxString> dialogs;
    bool asked = false;
    bool aborted = true;  // the first upload is aborted, the second is not
    Modals answers([&](wxDialog* dialog, const Modal& m) {
        dialogs.push_back(m.caption);
        EXPECT_TRUE(offered() == busy) << m.caption.utf8_str().data();
        EXPECT_EQ(app->state, aborted ? AppState::Ready : AppState::Uploading);
        if (dynamic_cast<ExistingFileDialog*>(dialog)) {
            asked = true;
            wxCommandEvent click(wxEVT_BUTTON, XRCID("ReplaceAll"));
            click.SetEventObject(dialog);
            dialog->GetEventHandler()->ProcessEvent(click);
        }
        return int(wxID_OK);
    });
    // During the stalled overwrite request: what the window offers, and a click on Upload.
    bool stalled = false;
    Offered duringStall{};
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (stalled || !asked || requestsWith("funct", "Overwrite").empty())
            return;
        stalled = true;
        duringStall = offered();
        EXPECT_FALSE(app->progressDialog->IsShown()) << "the overwrite request shows no progress";
        screenshot(app->frame, "main_frame_during_stalled_overwrite_after_abort");
        wxUIActionSimulator sim;
        sim.MouseMove(upload->ClientToScreen(wxPoint(upload->GetSize().x / 2, upload->GetSize().y / 2)));
        sim.MouseClick();
    });
    poll.Start(50);
    clickUpload();
    poll.Stop();

    EXPECT_TRUE(watch.acted);
    EXPECT_TRUE(stalled);
    EXPECT_TRUE(duringStall == busy) << "upload " << duringStall.upload << " refresh " << duringStall.refresh
                                     << " status '" << duringStall.status.utf8_str().data() << "'";
    // The road went on as before: the existing file was asked about, the overwrite request
    // failed, its file is reported, and the aborted upload sends no album notice.
    EXPECT_EQ(dialogs, (std::vector<wxString>{"Files Already Exist", "Upload Errors"}));
    // The service logs the aborted request once its slow reading notices the close.
    EXPECT_TRUE(guitest::waitUntil([&] { return requestsWith("funct", "Upload").size() >= 2; }, 10000));
    EXPECT_EQ(requestsWith("funct", "Upload").size(), 2u) << "the click during the stall started nothing";
    EXPECT_TRUE(requestsWith("mode", "Pellory").empty());
    // Ready now, and a click on Upload uploads.
    EXPECT_TRUE(offered() == (Offered{true, true, false, true, true, ""}));
    service.configure({{"faults", json::array()}});
    aborted = false;
    clickUpload();
    EXPECT_EQ(requestsWith("funct", "Upload").size(), 4u);
    const std::map<std::string, std::string> stored = storedFiles();
    EXPECT_EQ(stored.count("one.bin") ? stored.at("one.bin") : "", sha(files[0]));
    EXPECT_EQ(stored.count("two.bin") ? stored.at("two.bin") : "", sha(files[1]));
}

// The service forgets the session (as a restarted service does): while the second of
// three requests goes out, or before the upload. It refuses each request with a report
// whose one message names no file. No later request is sent, and the upload-error dialog
// shows that message and names every file that was not uploaded. When the member has
// closed it, the program checks the session as Refresh does: the expiry box shows once,
// the member is logged out, and Log In works. The files of the requests before the
// refused one are the ones the service holds.
TEST_F(UploadRoad, AnExpiredSessionRefusesTheRequestWhole)
{
    struct Case {
        const char* name;
        wxString dir;          // a directory of its own
        bool duringSecond;     // else before the upload
        size_t uploads;        // upload requests sent
        size_t notices;        // album notices sent
        std::vector<wxString> stored;
    } cases[] = {
        {"while the second request goes out", destination, true, 2, 1, {"f4.bin", "f5.bin"}},
        {"before the upload", "/home/x/files", false, 1, 0, {}},
    };
    const wxString expired = "Your login session has expired. Please log in again.";
    startLoggedIn("262144");
    const std::vector<wxString> tree = remoteTree();
    wxMenuBar* menus = app->frame->GetMenuBar();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The requests carry f5 and f4, f3 and f2, f1 and f0.
        const wxArrayString files = selectPairs(6, c.dir);
        const size_t uploadsBefore = requestsWith("funct", "Upload").size();
        const size_t noticesBefore = requestsWith("mode", "Pellory").size();
        const size_t overwritesBefore = requestsWith("funct", "Overwrite").size();

        UploadWatch watch(app);
        if (c.duringSecond) {
            // The second request is read slowly; the session goes once it has begun.
            addFault({{"index", nextUploadIndex() + 1}, {"mode", "slow_read"}, {"bytes_per_second", 100000}});
            watch.once([&] { return app->bytesSent > 0.4 * app->uploadEstimate; }, [&] { service.expireSessions(); });
        } else {
            service.configure({{"faults", json::array()}});
            service.expireSessions();
        }
        std::set<std::pair<wxString, wxString>> rows;
        bool dialogGone = false;
        // The member closes the error dialog with Return; the box is answered with OK.
        const Modals::Answer byKey = answerWithKey(WXK_RETURN);
        Modals answer([&](wxDialog* dialog, const Modal& m) {
            if (m.kind == "box") {
                EXPECT_TRUE(dialogGone) << "the box comes after the error dialog";
                return int(wxID_OK);
            }
            EXPECT_TRUE(dynamic_cast<UploadErrorDialog*>(dialog)) << m.kind.utf8_str().data();
            for (const auto& row : errorRows(dialog))
                rows.insert(row);
            dialog->Bind(wxEVT_SHOW, [&](wxShowEvent& event) {
                event.Skip();
                if (!event.IsShown())
                    dialogGone = true;
            });
            if (c.duringSecond)
                screenshot(dialog, "upload_errors_expired_session");
            return byKey(dialog, m);
        });
        clickUpload();

        EXPECT_EQ(c.duringSecond, watch.acted);
        std::vector<wxString> captions;
        for (const Modal& m : answer.seen)
            captions.push_back(m.caption);
        EXPECT_EQ(captions, (std::vector<wxString>{"Upload Errors", "Session Expired (323)"}));
        std::set<std::pair<wxString, wxString>> expectedRows = {{"", expired}};
        for (int i = 0; i < 6; ++i) {
            const wxString name = wxString::Format("f%d.bin", i);
            if (std::find(c.stored.begin(), c.stored.end(), name) == c.stored.end())
                expectedRows.insert({name, reason::refused});
        }
        EXPECT_EQ(rows, expectedRows);
        EXPECT_EQ(requestsWith("funct", "Upload").size() - uploadsBefore, c.uploads) << "no request after the refused one";
        EXPECT_EQ(requestsWith("funct", "Overwrite").size(), overwritesBefore);
        EXPECT_EQ(requestsWith("mode", "Pellory").size() - noticesBefore, c.notices);
        std::map<std::string, std::string> stored;
        for (const wxString& name : c.stored)
            stored[name.utf8_string()] = sha(files[name[1] - '0']);
        EXPECT_EQ(storedFiles(c.dir), stored);
        EXPECT_TRUE(tmpDirEmpty());

        // Logged out, as after a Refresh that found the session gone; Log In works.
        EXPECT_EQ(app->state, AppState::LoggedOut);
        EXPECT_TRUE(remoteTree().empty());
        EXPECT_TRUE(menus->IsEnabled(XRCID("Menu_User_LogIn")));
        EXPECT_FALSE(menus->IsEnabled(XRCID("Menu_User_LogOut")));
        if (c.duringSecond)
            screenshot(app->frame, "main_frame_after_expired_upload");
        ASSERT_EQ(app->logIn(Drovik::requestedLogIn), 0);
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_EQ(remoteTree(), tree);
    }
}
