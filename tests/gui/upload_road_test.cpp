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

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdio>

#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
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

    // A real click on the Upload button. The main loop runs on until the upload that the
    // click starts has ended (at most a minute).
    void clickUpload()
    {
        wxWindow* button = app->frame->FindWindow(XRCID("UploadButton"));
        ASSERT_TRUE(button->IsEnabled());
        bool started = false;
        const auto seen = [&] {
            if (app->state == AppState::Uploading)
                started = true;
        };
        const auto onIdle = [&](wxIdleEvent& event) {
            event.Skip();
            seen();
        };
        app->Bind(wxEVT_IDLE, onIdle);
        wxGUIEventLoop loop;
        wxStopWatch watch;
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            seen();
            if ((started && !app->roadBusy()) || watch.Time() > 60000)
                loop.Exit();
        });
        poll.Start(10);
        wxUIActionSimulator sim;
        sim.MouseMove(button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
        sim.MouseClick();
        loop.Run();
        poll.Stop();
        app->Unbind(wxEVT_IDLE, onIdle);
        ASSERT_TRUE(started) << "the click started an upload";
        ASSERT_FALSE(app->roadBusy()) << "the upload ended";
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
    // First the copy of big.bin into pieces, then the upload's own figures from the first
    // request on: the count and the gauge never go back.
    ASSERT_FALSE(watch.figures.empty());
    EXPECT_TRUE(watch.figures.front().label.EndsWith(" of 700.00 KB copied into pieces"))
        << watch.figures.front().label.utf8_str().data();
    size_t upload = 0;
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
// When it opens, the progress dialog under it shows what the request sent, however fast
// the small upload went.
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
        if (wxListCtrl* list = child<wxListCtrl>(dialog, "UploadErrorReport")) {
            for (long row = 0; row < list->GetItemCount(); ++row)
                rows.insert({list->GetItemText(row, 0), list->GetItemText(row, 1)});
        }
        EXPECT_TRUE(app->progressDialog->IsShown());
        uploaded = child<wxStaticText>(app->progressDialog, "ProgressUploadedLabel")->GetLabel();
        rate = child<wxStaticText>(app->progressDialog, "ProgressRateLabel")->GetLabel();
        gauge = child<wxGauge>(app->progressDialog, "ProgressBar")->GetValue();
        screenshot(app->progressDialog, "progress_dialog_small_upload");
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

// The abort button pressed (a real click) during the second of three requests: no box,
// state 5, the later request never sent, only the first request's file added, no piece left.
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
    pressUpload();  // the fixture fails the test on any box

    EXPECT_TRUE(watch.acted);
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
        pressUpload();  // the fixture fails the test on any box

        EXPECT_TRUE(watch.acted);
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_FALSE(app->progressDialog->IsShown());
        EXPECT_EQ(watch.shows, 1) << "never shown anew";
        for (size_t i = 1; i < watch.figures.size(); ++i) {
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
        if (wxListCtrl* list = child<wxListCtrl>(dialog, "UploadErrorReport")) {
            for (long row = 0; row < list->GetItemCount(); ++row)
                rows.insert({list->GetItemText(row, 0), list->GetItemText(row, 1)});
        }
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
    // Every figure of the copy counts towards the whole file, and they only go forward.
    ASSERT_GE(watch.figures.size(), 2u);
    std::set<int> gauges;
    for (size_t i = 0; i < watch.figures.size(); ++i) {
        SCOPED_TRACE(watch.figures[i].label.utf8_str().data());
        EXPECT_TRUE(watch.figures[i].label.EndsWith(" of 1.50 GB copied into pieces"));
        if (i > 0) {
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

// Ten files in five requests, and the third request fails: the service answers with an
// error status, or goes away in the middle of it (the connection is reset, and nothing
// answers after that). The box tells of the failure, and the four files of the first two
// requests, which the service stored, are added to the tree.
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
        // Two files fit a request; largest first, the requests carry f9 and f8, f7 and f6,
        // and so on.
        wxArrayString files;
        for (int i = 0; i < 10; ++i)
            files.Add(makeFile("f" + std::to_string(i) + ".bin", 100000 + 1000 * i));
        select(files, c.dir);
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
        Modals answer([&](wxDialog*, const Modal& m) {
            captions.push_back(m.caption);
            return int(wxID_OK);
        });
        clickUpload();

        EXPECT_EQ(captions, std::vector<wxString>{c.caption});
        EXPECT_EQ(storedFiles(c.dir).size(), 4u);
        EXPECT_EQ(uploadedUnder(c.dir), (std::vector<wxString>{"f6.bin", "f7.bin", "f8.bin", "f9.bin"}));
        if (c.dir == destination)
            screenshot(app->frame, "remote_tree_after_failed_third_request");
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_TRUE(tmpDirEmpty());
    }
}

// Results of 300 and above: their box first, over the progress dialog while it is up;
// then the names of the files that arrived. A failure that stored nothing leaves the
// tree as it was.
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
        bool readOnlyTmp = false;        // the temporary folder cannot be written (big.bin is split)
    } cases[] = {
        {"unreadable file", {"a.txt", "gone.txt"}, nullptr, 0, "Upload Failure (314)", true, {"a.txt"}},
        {"temporary folder that cannot be written", {"c.txt", "big.bin", "gone.txt"}, nullptr, 0,
         "Upload Failure (327)", true, {"c.txt"}, true},
        {"nothing readable", {"gone.txt"}, nullptr, 0, "Upload Failure (314)", false, {}},
        {"server error", {"p.bin", "q.bin"}, {{"mode", "status"}, {"status", 500}}, 1, "Server Failure (310)", true,
         {"p.bin"}},
        {"not xml", {"a.txt"}, {{"mode", "body"}, {"body", "Internal error: try later"}}, 0, "Unrecognized Response (316)",
         true, {"earlier.txt"}},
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
        Modals answer([&](wxDialog* box, const Modal& m) {
            captions.push_back(m.caption);
            const bool shown = app->progressDialog->IsShown();
            EXPECT_EQ(shown, c.progressShown);
            EXPECT_EQ(box->GetParent(), shown ? static_cast<wxWindow*>(app->progressDialog)
                                              : static_cast<wxWindow*>(app->frame));
            EXPECT_EQ(uploadedUnder(destination), std::vector<wxString>{"earlier.txt"}) << "names come after the box";
            return int(wxID_OK);
        });
        // Unreadable files cannot be picked in the tree: the road is called as the button would.
        const int result = app->uploadFiles(destination, files);
        if (c.readOnlyTmp)
            umount2(tmpDir.c_str(), MNT_DETACH);
        EXPECT_EQ(captions, std::vector<wxString>{c.caption});
        EXPECT_TRUE(wxString(c.caption).EndsWith(wxString::Format("(%d)", result))) << result;
        EXPECT_EQ(uploadedUnder(destination), c.after);
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_TRUE(tmpDirEmpty());
    }
}
