// The window tests' own fixture: what one test leaves running must not harm the next.
#include "support/app_fixture.h"
#include "support/guitest.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/utils.h>

using apptest::AppTest;

namespace {

bool processExists(long pid)
{
    return wxDirExists(wxString::Format("/proc/%ld", pid));
}

}  // namespace

// A program started without waiting (as the browser launcher starts a browser) that
// ends only after the next test has made its application object: its end is noticed
// and the child reaped, and the test program goes on.
TEST_F(AppTest, ChildEndingUnderTheNextTestsApplicationIsReaped)
{
    const char* const argv[] = {"/bin/sleep", "1", nullptr};
    const long pid = wxExecute(argv, wxEXEC_ASYNC);
    ASSERT_GT(pid, 0);
    // The boundary between this test and the next, as the test runner crosses it.
    TearDown();
    SetUp();
    ASSERT_TRUE(processExists(pid)) << "the child ended before the next test began";
    EXPECT_TRUE(guitest::waitUntil([pid] { return !processExists(pid); }, 10000))
        << "the child was not reaped";
}
