// An open file descriptor, closed when its owner goes.
#pragma once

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
    // Closes now; false when the close reports a failure.
    bool close()
    {
        const int closing = release();
        return closing < 0 || ::close(closing) == 0;
    }

private:
    int fd;
};
