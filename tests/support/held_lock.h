// A folder's lock held by another process, as a run of the program that was stopped while
// it wrote its settings holds it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class HeldLock
{
public:
    // Returns once the other process holds the lock on folder (see held()).
    explicit HeldLock(const std::string& folder)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "l", 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        char word = 0;
        locked = pid > 0 && read(ready[0], &word, 1) == 1;
        close(ready[0]);
        close(ready[1]);
    }
    // Ends the other process, and with it the lock.
    ~HeldLock()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return locked; }

private:
    pid_t pid = -1;
    bool locked = false;
};

} // namespace testsupport
