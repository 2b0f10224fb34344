// Running a test as a user who cannot read root's files: the user "nobody".
#pragma once

#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testsupport {

const uid_t nobody = 65534;

// While it lives, the test runs as the user "nobody" when it was started as root, who
// reads every file whatever its owner and mode; otherwise it changes nothing.
class AsOtherUser
{
public:
    explicit AsOtherUser(bool wanted) : active(wanted && geteuid() == 0)
    {
        if (active) {
            EXPECT_EQ(setegid(nobody), 0);
            EXPECT_EQ(seteuid(nobody), 0);
        }
    }
    ~AsOtherUser()
    {
        if (active) {
            EXPECT_EQ(seteuid(0), 0);
            EXPECT_EQ(setegid(0), 0);
        }
    }
    AsOtherUser(const AsOtherUser&) = delete;
    AsOtherUser& operator=(const AsOtherUser&) = delete;

private:
    bool active;
};

// Hands a folder and everything in it to "nobody" (when the test runs as root).
inline void giveToOtherUser(const std::string& folder)
{
    if (geteuid() != 0)
        return;
    nftw(folder.c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
        return lchown(p, nobody, nobody);
    }, 16, FTW_PHYS);
}

} // namespace testsupport
