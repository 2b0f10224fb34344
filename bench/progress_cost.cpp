// What the window's progress display costs an upload: the same upload (a few hundred
// MiB in several requests) through the application's upload road, with its progress
// callback, dialog and yields, and through the upload engine alone on the same client,
// alternately in one run against the local member service. Also the time from a press
// of the progress dialog's abort button to its handling, during a request and during the
// copy of a large file into pieces before the first request, and what the window's
// yields during that copy cost it.
//
//   progress_cost [--mib N] [--limit-mib N] [--rounds N] [--split-mib N]
//
// --split-mib is the size of the file whose splitting is aborted (default 1024; it is
// written once, and its pieces take up to that much room in the temporary folder).
// Needs a display (run it under xvfb-run -a -s '-screen 0 1280x1024x24'). The service
// keeps every upload, three per round: with TMPDIR=/dev/shm the figures are steadier
// (no disk write-back) and the run needs rounds x 3 x the upload's size in memory.
#include "service/configmanager.h"
#include "service/user.h"
#include "support/member_service.h"
#include "ui/drovik.h"
#include "ui/drovikframe.h"
#include "ui/progressdialog.h"

#include <wx/button.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const long long MiB = 1024 * 1024;
const char memberId[] = "X123456";
const char password[] = "secret";

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

struct Options {
    long long mib = 384;      // total file bytes
    long long limitMib = 32;  // upload limit
    int rounds = 3;           // uploads of each kind
    long long splitMib = 1024;  // the file whose splitting is aborted
};

// The application with its resource search started at the source tree.
class BenchApp : public Drovik
{
protected:
    wxString applicationDirectory() override { return DROVIK_SOURCE_DIR "/"; }
    void showLaunchFailure(const wxString& title, const wxString& message) override
    {
        std::fprintf(stderr, "%s: %s\n", static_cast<const char*>(title.utf8_str()),
                     static_cast<const char*>(message.utf8_str()));
    }
};

void writeData(const std::string& path, long long size, std::mt19937_64& random)
{
    std::vector<std::uint64_t> block(MiB / 8);
    std::ofstream out(path, std::ios::binary);
    for (long long left = size; left > 0;) {
        for (std::uint64_t& word : block)
            word = random();
        const long long n = std::min(left, MiB);
        out.write(reinterpret_cast<const char*>(block.data()), n);
        left -= n;
    }
}

class Bench
{
public:
    Bench(BenchApp* app, const Options& options, testsupport::MemberService& service, const std::string& tmpDir)
        : app(app), options(options), service(service), tmpDir(tmpDir)
    {
    }

    int run()
    {
        // Three large files that are split and a set of small ones, in about equal parts.
        std::mt19937_64 random(7);
        const long long large = options.mib * MiB / 2 / 3, small = 4 * MiB;
        long long total = 0;
        for (int i = 0; i < 3; ++i)
            total += addFile("large" + std::to_string(i) + ".dat", large, random);
        for (int i = 0; total < options.mib * MiB; ++i)
            total += addFile("small" + std::to_string(i) + ".dat", small, random);

        if (app->state != AppState::Ready) {
            std::fprintf(stderr, "not logged in (state %d)\n", app->state);
            return 1;
        }
        std::printf("upload of %zu files, %.1f MiB, upload limit %lld MiB, %d rounds of each\n", paths.size(),
                    double(total) / MiB, options.limitMib, options.rounds);

        std::vector<double> engine, window;
        for (int round = 0; round < options.rounds; ++round) {
            engine.push_back(uploadThroughEngine(round));
            window.push_back(uploadThroughWindow(round));
            std::printf("  round %d: engine %.3f s, window %.3f s (%d progress reports)\n", round + 1,
                        engine.back(), window.back(), reports);
            std::fflush(stdout);
        }
        // The machine's other load only ever adds time: the fastest run of each kind is the
        // steadiest figure, the median the usual one.
        for (const char* figure : {"fastest", "median"}) {
            const bool fastest = figure[0] == 'f';
            const double e = fastest ? *std::min_element(engine.begin(), engine.end()) : median(engine);
            const double w = fastest ? *std::min_element(window.begin(), window.end()) : median(window);
            std::printf("%s: engine alone %.3f s (%.0f MiB/s), through the window %.3f s (%.0f MiB/s), "
                        "window / engine = %.3f\n",
                        figure, e, double(total) / MiB / e, w, double(total) / MiB / w, w / e);
        }

        std::vector<double> latencies;
        for (int round = 0; round < options.rounds; ++round)
            latencies.push_back(abortLatency(round));
        std::printf("abort click to its handling: median %.1f ms, worst %.1f ms\n", median(latencies) * 1000,
                    *std::max_element(latencies.begin(), latencies.end()) * 1000);

        const std::string split = data.file("split.dat");
        writeData(split, options.splitMib * MiB, random);
        std::vector<double> alone, yielding;
        for (int round = 0; round < options.rounds; ++round) {
            alone.push_back(splitTime(wxString::FromUTF8(split), false));
            yielding.push_back(splitTime(wxString::FromUTF8(split), true));
        }
        const double a = *std::min_element(alone.begin(), alone.end()),
                     y = *std::min_element(yielding.begin(), yielding.end());
        std::printf("split of a %lld MiB file under the limit, fastest: engine alone %.3f s (%.0f MiB/s), with the "
                    "window's preparation function %.3f s (%.0f MiB/s), window / engine = %.3f\n",
                    options.splitMib, a, double(options.splitMib) / a, y, double(options.splitMib) / y, y / a);

        std::vector<double> handled, returned;
        for (int round = 0; round < options.rounds; ++round) {
            double toReturn = 0;
            handled.push_back(splitAbortLatency(round, wxString::FromUTF8(split), toReturn));
            returned.push_back(toReturn);
        }
        std::printf("abort click during the split of a %lld MiB file, to its handling: median %.1f ms, worst %.1f ms; "
                    "to the upload's return with its pieces deleted: median %.1f ms, worst %.1f ms\n",
                    options.splitMib, median(handled) * 1000, *std::max_element(handled.begin(), handled.end()) * 1000,
                    median(returned) * 1000, *std::max_element(returned.begin(), returned.end()) * 1000);
        return 0;
    }

private:
    long long addFile(const std::string& name, long long size, std::mt19937_64& random)
    {
        const std::string path = data.file(name);
        writeData(path, size, random);
        paths.Add(wxString::FromUTF8(path));
        return size;
    }

    static wxString destination(const char* kind, int round)
    {
        return wxString::Format("/bench/%s%d", kind, round);
    }

    // The engine on the application's own client, outside the uploading state: no progress
    // callback is installed and no dialog shows.
    double uploadThroughEngine(int round)
    {
        wxArrayString successful;
        double estimate = 0;
        const auto t0 = Clock::now();
        const int result = app->uploadContext.upload(app->client, app->user, destination("engine", round), paths,
                                                     &estimate, successful);
        const auto t1 = Clock::now();
        check(result, successful);
        return seconds(t0, t1);
    }

    // The application's upload road, as the Upload button runs it.
    double uploadThroughWindow(int round)
    {
        reports = 0;
        app->Bind(wxEVT_IDLE, &Bench::countReport, this);
        const auto t0 = Clock::now();
        const int result = app->uploadFiles(destination("window", round), paths);
        const auto t1 = Clock::now();
        app->Unbind(wxEVT_IDLE, &Bench::countReport, this);
        check(result, paths);  // the road keeps its list: only the result is known here
        return seconds(t0, t1);
    }

    // Each yield of the callback runs the idle handlers once.
    void countReport(wxIdleEvent& event)
    {
        event.Skip();
        ++reports;
    }

    struct Abort
    {
        int result;
        double handled;   // seconds from the click to its handling
        double returned;  // seconds from the click to the upload's return
    };

    // A click on the abort button posted from another thread, as the display would deliver
    // it, while a request is on its way or, with duringSplit, while the files are still
    // copied into pieces before any request.
    Abort abortUpload(int round, const char* kind, const wxArrayString& files, bool duringSplit)
    {
        wxWindow* abort = app->progressDialog->FindWindow(XRCID("UploadAbort"));
        std::atomic<bool> ready{false};
        Clock::time_point postedAt, handledAt;
        // The engine writes the estimate once the files are split, before the first request.
        app->uploadEstimate = -1;
        auto onIdle = [&](wxIdleEvent& event) {
            event.Skip();
            if (app->state == AppState::Uploading && app->progressDialog->IsShown()
                && (app->uploadEstimate < 0) == duringSplit)
                ready = true;
        };
        auto onClick = [&](wxCommandEvent& event) {
            if (handledAt == Clock::time_point())
                handledAt = Clock::now();
            event.Skip();
        };
        app->Bind(wxEVT_IDLE, onIdle);
        abort->Bind(wxEVT_BUTTON, onClick);
        std::thread clicker([&] {
            while (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * round));
            auto* click = new wxCommandEvent(wxEVT_BUTTON, abort->GetId());
            click->SetEventObject(abort);
            postedAt = Clock::now();
            abort->GetEventHandler()->QueueEvent(click);
        });
        const int result = app->uploadFiles(destination(kind, round), files);
        const Clock::time_point returnedAt = Clock::now();
        clicker.join();
        abort->Unbind(wxEVT_BUTTON, onClick);
        app->Unbind(wxEVT_IDLE, onIdle);
        if (result != 2 || handledAt == Clock::time_point()) {
            std::fprintf(stderr, "the abort was not handled during the upload (result %d)\n", result);
            std::exit(1);
        }
        return {result, seconds(postedAt, handledAt), seconds(postedAt, returnedAt)};
    }

    double abortLatency(int round) { return abortUpload(round, "abort", paths, false).handled; }

    // The abort during the split: nothing may be sent, and no piece may stay.
    double splitAbortLatency(int round, const wxString& file, double& toReturn)
    {
        const size_t requestsBefore = service.log().size();
        const Abort abort = abortUpload(round, "split", wxArrayString(1, file), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wxArrayString left;
        wxDir::GetAllFiles(wxString::FromUTF8(tmpDir), &left, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        if (service.log().size() != requestsBefore || !left.empty()) {
            std::fprintf(stderr, "the abort during the split left requests or pieces behind\n");
            std::exit(1);
        }
        toReturn = abort.returned;
        return abort.handled;
    }

    // The preparation alone of one file that is split: the engine on its own, or as the
    // upload road runs it, with the application's function showing the dialog and yielding.
    double splitTime(const wxString& file, bool window)
    {
        UploadFileArray items;
        if (window) {
            app->setState(AppState::Uploading);
            app->uploadContext.setPrepareCallback(prepareProgressCallback, app);
        }
        const auto t0 = Clock::now();
        const int result = app->uploadContext.prepareFiles(wxArrayString(1, file), items);
        const auto t1 = Clock::now();
        if (window) {
            app->uploadContext.clearPrepareCallback();
            app->setState(AppState::Ready);
        }
        for (const auto& item : items)
            if (item->flags & UploadFile::TempFile)
                wxRemoveFile(item->path);
        if (result != 0 || items.size() < 2) {
            std::fprintf(stderr, "the split failed (result %d, %zu items)\n", result, items.size());
            std::exit(1);
        }
        return seconds(t0, t1);
    }

    void check(int result, const wxArrayString& successful)
    {
        if (result != 0 || successful.size() != paths.size()) {
            std::fprintf(stderr, "upload failed: result %d, %zu of %zu files counted\n", result,
                         successful.size(), paths.size());
            std::exit(1);
        }
    }

    BenchApp* app;
    Options options;
    testsupport::MemberService& service;
    std::string tmpDir;  // where the pieces go
    testsupport::TempDir data;
    wxArrayString paths;
    int reports = 0;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mib"))
            o.mib = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--limit-mib"))
            o.limitMib = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            o.rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--split-mib"))
            o.splitMib = std::atoll(argv[i + 1]);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    testsupport::TempHome home;
    testsupport::MemberService service;
    service.addMember(memberId, password, std::to_string(options.limitMib * MiB));

    auto* app = new BenchApp;
    wxApp::SetInstance(app);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    wxLog::SetLogLevel(wxLOG_Warning);  // no debug traces in the timings
    {
        User member(memberId, password, service.host(), true);
        member.remember = true;
        ConfigManager::get()->saveUser(member);
        ConfigManager::destroy();
    }
    app->SetExitOnFrameDelete(false);
    int status = 1;
    if (app->OnInit()) {
        // Run inside the event loop, as the Upload button's handler does.
        app->CallAfter([&] {
            status = Bench(app, options, service, home.tmpDir()).run();
            app->frame->Destroy();
            app->ExitMainLoop();
        });
        app->OnRun();
        app->OnExit();
    }
    wxEntryCleanup();
    return status;
}
