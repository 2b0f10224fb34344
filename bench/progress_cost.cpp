// What the window's progress display costs an upload: the same upload (a few hundred
// MiB in several requests) through the application's upload road, with its progress
// callback, dialog and yields, and through the upload engine alone on the same client,
// alternately in one run against the local member service. Also the time from a press
// of the progress dialog's abort button to its handling, during a request and during the
// copy of a large file into pieces before the first request, and what the window's
// yields during that copy cost it. Last, the preparation of many small files: the longest
// stretch in which the window gets no turn, and the time from an abort during it to its
// handling.
//
//   progress_cost [--smoke] [--mib N] [--limit-mib N] [--rounds N] [--split-mib N] [--small-files N]
//                 [--small-files-only]
//
// --split-mib is the size of the file whose splitting is aborted (default 1024; it is
// written once, and its pieces take up to that much room in the temporary folder).
// --small-files is the number of small files prepared (default 50,000). --smoke runs
// every row once at small sizes, in seconds: a check that the benchmark still runs to its
// end, as the tests run it; options after it change its sizes again.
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
    int smallFiles = 50000;     // the small files prepared
    bool smallFilesOnly = false;  // only the rows of the small files
    int clickDelayMs = 50;        // from the moment an abort can come to the click
    // The sizes of --smoke: every row runs, in seconds.
    void smoke()
    {
        mib = 24;
        limitMib = 4;
        rounds = 1;
        splitMib = 64;
        smallFiles = 2000;
        clickDelayMs = 0;  // a split this small is over in some 20 ms
    }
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
    // An abort names the files that it kept back in the upload-error dialog; the
    // benchmark measures the upload up to that point, and no one is there to answer it.
    void showUploadErrors(const UploadErrorHash&) override {}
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
    Bench(BenchApp* app, const Options& options, testsupport::MemberService& service,
          const testsupport::TempHome& home)
        : app(app), options(options), service(service), home(home)
    {
    }

    int run()
    {
        if (app->state != AppState::Ready) {
            std::fprintf(stderr, "not logged in (state %d)\n", app->state);
            return 1;
        }
        if (!options.smallFilesOnly)
            uploadsAndSplits();
        manySmallFiles();
        return 0;
    }

private:
    // The upload through the engine and through the window, the abort during a request,
    // and the split of a large file with an abort during it.
    void uploadsAndSplits()
    {
        // Three large files that are split and a set of small ones, in about equal parts.
        std::mt19937_64 random(7);
        const long long large = options.mib * MiB / 2 / 3, small = 4 * MiB;
        long long total = 0;
        for (int i = 0; i < 3; ++i)
            total += addFile("large" + std::to_string(i) + ".dat", large, random);
        for (int i = 0; total < options.mib * MiB; ++i)
            total += addFile("small" + std::to_string(i) + ".dat", small, random);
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
    }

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
        double shown;     // seconds from the road's start to the progress dialog shown
    };

    // A click on the abort button posted from another thread, as the display would deliver
    // it, while a request is on its way or, with duringSplit, while the files are still
    // prepared (and large ones copied into pieces) before any request. With fromStart the
    // click comes a set time after the road starts, when a member would click: it must
    // still be handled before any request.
    Abort abortUpload(int round, const char* kind, const wxArrayString& files, bool duringSplit,
                      bool fromStart = false)
    {
        wxWindow* abort = app->progressDialog->FindWindow(XRCID("UploadAbort"));
        std::atomic<bool> ready{false}, finished{false};
        Clock::time_point postedAt, handledAt, shownAt;
        double estimateAtClick = 0;
        // The engine writes the estimate once the files are prepared, before the first
        // request.
        app->uploadEstimate = -1;
        auto onIdle = [&](wxIdleEvent& event) {
            event.Skip();
            if (app->state != AppState::Uploading || !app->progressDialog->IsShown())
                return;
            if (shownAt == Clock::time_point())
                shownAt = Clock::now();
            if (!fromStart && (app->uploadEstimate < 0) == duringSplit)
                ready = true;
        };
        auto onClick = [&](wxCommandEvent& event) {
            if (handledAt == Clock::time_point()) {
                handledAt = Clock::now();
                estimateAtClick = app->uploadEstimate;
            }
            event.Skip();
        };
        app->Bind(wxEVT_IDLE, onIdle);
        abort->Bind(wxEVT_BUTTON, onClick);
        const Clock::time_point startedAt = Clock::now();
        std::thread clicker([&] {
            if (fromStart)
                ready = true;
            while (!ready && !finished)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!ready)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(options.clickDelayMs + 37 * round));
            auto* click = new wxCommandEvent(wxEVT_BUTTON, abort->GetId());
            click->SetEventObject(abort);
            postedAt = Clock::now();
            abort->GetEventHandler()->QueueEvent(click);
        });
        const int result = app->uploadFiles(destination(kind, round), files);
        const Clock::time_point returnedAt = Clock::now();
        finished = true;
        clicker.join();
        abort->Unbind(wxEVT_BUTTON, onClick);
        app->Unbind(wxEVT_IDLE, onIdle);
        const double shown = shownAt == Clock::time_point() ? -1 : seconds(startedAt, shownAt);
        if (result != 2 || handledAt == Clock::time_point()) {
            std::fprintf(stderr, "the abort was not handled during the upload (result %d; the dialog showed %.1f ms "
                         "after the start)\n", result, shown * 1000);
            std::exit(1);
        }
        const Abort figures{result, seconds(postedAt, handledAt), seconds(postedAt, returnedAt), shown};
        if (duringSplit && estimateAtClick >= 0) {
            std::fprintf(stderr, "the abort was handled only after the preparation: %.1f ms after the click; the dialog "
                         "showed %.1f ms after the start\n", figures.handled * 1000, shown * 1000);
            std::exit(1);
        }
        return figures;
    }

    double abortLatency(int round) { return abortUpload(round, "abort", paths, false).handled; }

    // The abort during the split: nothing may be sent, and no piece may stay.
    double splitAbortLatency(int round, const wxString& file, double& toReturn)
    {
        const size_t requestsBefore = service.log().size();
        const Abort abort = abortUpload(round, "split", wxArrayString(1, file), true);
        checkNothingLeft(requestsBefore, "the split");
        toReturn = abort.returned;
        return abort.handled;
    }

    // After an abort before the first request: no request reached the service, and no
    // piece is left in the temporary folder (the run's piece folder keeps its marker).
    void checkNothingLeft(size_t requestsBefore, const char* during)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<std::string> pieces = home.tmpFiles();
        if (service.log().size() != requestsBefore || !pieces.empty()) {
            std::fprintf(stderr, "the abort during %s left requests or pieces behind: %zu requests, %zu files%s%s\n",
                         during, service.log().size() - requestsBefore, pieces.size(), pieces.empty() ? "" : ", ",
                         pieces.empty() ? "" : pieces.front().c_str());
            std::exit(1);
        }
    }

    // Many small files, each sent whole: how long the window goes without a turn while
    // they are prepared, and how soon an abort then is handled.
    void manySmallFiles()
    {
        const std::string folder = data.file("many");
        wxArrayString files;
        makeSmallFiles(folder, options.smallFiles, files);

        // The preparation alone, with the window's function, as the upload road runs it:
        // every yield runs the idle handlers once.
        std::vector<double> longest, total;
        int turns = 0;
        for (int round = 0; round < options.rounds; ++round) {
            std::vector<Clock::time_point> at;
            auto onIdle = [&](wxIdleEvent& event) {
                event.Skip();
                at.push_back(Clock::now());
            };
            app->Bind(wxEVT_IDLE, onIdle);
            UploadFileArray items;
            app->setState(AppState::Uploading);
            app->uploadContext.setPrepareCallback(prepareProgressCallback, app);
            const auto t0 = Clock::now();
            const int result = app->uploadContext.prepareFiles(files, items);
            const auto t1 = Clock::now();
            app->uploadContext.clearPrepareCallback();
            app->setState(AppState::Ready);
            app->Unbind(wxEVT_IDLE, onIdle);
            if (result != 0 || items.size() != files.size()) {
                std::fprintf(stderr, "the preparation of %d small files failed (result %d, %zu items)\n",
                             options.smallFiles, result, items.size());
                std::exit(1);
            }
            // The turns of the preparation only: the state's own yields come before and after.
            double gap = 0;
            Clock::time_point last = t0;
            turns = 0;
            for (const Clock::time_point& turn : at) {
                if (turn < t0 || turn > t1)
                    continue;
                gap = std::max(gap, seconds(last, turn));
                last = turn;
                ++turns;
            }
            gap = std::max(gap, seconds(last, t1));
            longest.push_back(gap);
            total.push_back(seconds(t0, t1));
        }
        std::printf("preparation of %d small files through the window's function: %.3f s (fastest), %d turns of "
                    "the window, longest stretch without one: median %.1f ms, worst %.1f ms\n",
                    options.smallFiles, *std::min_element(total.begin(), total.end()), turns, median(longest) * 1000,
                    *std::max_element(longest.begin(), longest.end()) * 1000);
        std::fflush(stdout);

        // The whole upload road, as the Upload button runs it: the longest stretch without a
        // turn while the files are prepared (until the estimate is written), and after. Of
        // a tenth of the files at most: the local service takes minutes to read a request of
        // 50,000 parts.
        {
            const size_t sent = std::min<size_t>(files.size(), std::max(options.smallFiles / 10, 1));
            const wxArrayString some(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(sent));
            std::vector<std::pair<Clock::time_point, bool>> at;  // a turn; still preparing
            app->uploadEstimate = -1;
            auto onIdle = [&](wxIdleEvent& event) {
                event.Skip();
                if (app->state == AppState::Uploading)
                    at.push_back({Clock::now(), app->uploadEstimate < 0});
            };
            app->Bind(wxEVT_IDLE, onIdle);
            const size_t requestsBefore = service.log().size();
            const auto t0 = Clock::now();
            const int result = app->uploadFiles(destination("many", 0), some);
            const auto t1 = Clock::now();
            app->Unbind(wxEVT_IDLE, onIdle);
            if (result != 0) {
                std::fprintf(stderr, "the upload of %zu small files failed (result %d)\n", sent, result);
                std::exit(1);
            }
            // The stretches: while preparing, from there to the first turn of the requests,
            // during the requests, and from the last turn to the road's return.
            double preparing = 0, toRequests = 0, sending = 0;
            Clock::time_point last = t0;
            bool wasPreparing = true;
            for (const auto& turn : at) {
                double& longest = turn.second ? preparing : wasPreparing ? toRequests : sending;
                longest = std::max(longest, seconds(last, turn.first));
                last = turn.first;
                wasPreparing = turn.second;
            }
            std::printf("upload of %zu small files through the window: %.3f s in %zu requests, %zu turns of the "
                        "window; longest stretch without one: while preparing %.1f ms, from there to the first "
                        "request %.1f ms, during the requests %.1f ms, from the last turn to the end %.1f ms\n",
                        sent, seconds(t0, t1), service.log().size() - requestsBefore, at.size(), preparing * 1000,
                        toRequests * 1000, sending * 1000, seconds(last, t1) * 1000);
            std::fflush(stdout);
        }

        // The upload road: an abort clicked during the preparation.
        std::vector<double> handled, returned, shown;
        for (int round = 0; round < options.rounds; ++round) {
            const size_t requestsBefore = service.log().size();
            const Abort abort = abortUpload(round, "many", files, true, true);
            checkNothingLeft(requestsBefore, "the preparation of many files");
            handled.push_back(abort.handled);
            returned.push_back(abort.returned);
            shown.push_back(abort.shown);
        }
        std::printf("upload of %d small files: the progress dialog shows %.1f ms after the start (worst); an abort "
                    "click during the preparation, to its handling: median %.1f ms, worst %.1f ms; to the upload's "
                    "return: median %.1f ms, worst %.1f ms\n",
                    options.smallFiles, *std::max_element(shown.begin(), shown.end()) * 1000, median(handled) * 1000,
                    *std::max_element(handled.begin(), handled.end()) * 1000, median(returned) * 1000,
                    *std::max_element(returned.begin(), returned.end()) * 1000);
    }

    // count files of 100 bytes in folder, their paths in files.
    static void makeSmallFiles(const std::string& folder, int count, wxArrayString& files)
    {
        wxMkdir(wxString::FromUTF8(folder));
        const std::string bytes(100, 's');
        files.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::string path = folder + "/small" + std::to_string(i) + ".txt";
            std::ofstream(path, std::ios::binary) << bytes;
            files.Add(wxString::FromUTF8(path));
        }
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
    const testsupport::TempHome& home;  // its temporary folder takes the pieces
    testsupport::TempDir data;
    wxArrayString paths;
    int reports = 0;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke")) {
            o.smoke();
            continue;
        }
        if (!std::strcmp(argv[i], "--small-files-only")) {
            o.smallFilesOnly = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        if (!std::strcmp(argv[i], "--mib"))
            o.mib = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--limit-mib"))
            o.limitMib = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            o.rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--split-mib"))
            o.splitMib = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--small-files"))
            o.smallFiles = std::atoi(argv[i + 1]);
        ++i;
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
            status = Bench(app, options, service, home).run();
            app->frame->Destroy();
            app->ExitMainLoop();
        });
        app->OnRun();
        app->OnExit();
    }
    wxEntryCleanup();
    return status;
}
