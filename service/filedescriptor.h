// An open file descriptor, closed when its owner goes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    // Hands the descriptor over: whoever takes it closes it.
    int release()
    {
        const int taken = fd;
        fd = -1;
        return taken;
    }
    // Holds taken in place of the descriptor held so far, which is closed.
    void reset(int taken)
    {
        close();
        fd = taken;
    }
    // Closes now; false when the close reports a failure.
    bool close()
    {
        const int closing = release();
        return closing < 0 || ::close(closing) == 0;
    }

private:
    int fd;
};

// Opens a regular file for reading: -1 for anything else, or when it cannot be opened.
// A FIFO is refused without waiting for a writer. info, when given, receives what fstat
// says of the file opened.
inline int openRegularFile(const char* path, struct stat* info = nullptr)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat seen;
    if (fd >= 0 && (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode))) {
        ::close(fd);
        return -1;
    }
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (info)
            *info = seen;
    }
    return fd;
}
