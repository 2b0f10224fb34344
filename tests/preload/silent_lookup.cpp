// Preloaded into a test's process (LD_PRELOAD, see tests/support/silent_lookup.h): a lookup
// of the silent host sleeps for a minute, or until the process ends, and then fails as a
// resolver that gave up; numeric addresses are looked up as usual; any other name fails at
// once, so that no lookup of a test ever reaches the network.
#include "support/silent_lookup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

constexpr time_t silenceSeconds = 60;

using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

void noteLookup()
{
    const char* trace = std::getenv(testsupport::silentLookupTrace);
    if (!trace)
        return;
    const int fd = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    static const char line[] = "lookup\n";
    const ssize_t written = write(fd, line, sizeof line - 1);
    (void)written;  // a lost line shows as a lookup that never began
    close(fd);
}

void sleepThroughSilence()
{
    struct timespec left = {silenceSeconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
    {
    }
}

// What was preloaded here goes no further: the programs that this one starts (the member
// service) run as they are.
__attribute__((constructor)) void forgetThePreload()
{
    unsetenv("LD_PRELOAD");
}

} // namespace

// Tests look this up to know that the shim is in.
extern "C" const int drovikSilentLookup = 1;

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result)
{
    if (node && strcasecmp(node, testsupport::silentHost) == 0)
    {
        noteLookup();
        sleepThroughSilence();
        return EAI_AGAIN;
    }
    static const GetAddrInfo real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!real)
        return EAI_SYSTEM;
    struct addrinfo numeric = {};
    if (hints)
        numeric = *hints;
    else
        numeric.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
    numeric.ai_flags |= AI_NUMERICHOST;
    return real(node, service, &numeric, result);
}
