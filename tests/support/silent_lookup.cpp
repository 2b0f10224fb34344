/*
 * Puts the lookup shim into this test program: it checks for the shim's marker symbol in this
 * process or in the shim file, builds an LD_PRELOAD value with the process's sanitizer runtimes
 * ahead of the shim, and starts this program again with that value and the restarted flag set.
 */
#include "tests/support/silent_lookup.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace testsupport {

namespace {

const char* const shimPath = DROVIK_SILENT_LOOKUP_SHIM;
const char* const marker = "drovikSilentLookup";
// Set for the restarted program: it is not started a third time.
const char* const restartedVariable = "DROVIK_SILENT_LOOKUP_RESTARTED";

// Called by dl_iterate_phdr for each loaded object; keeps the full path of those whose base name
// starts with libasan.so or libubsan.so, and returns 0 so the walk goes on.
int addSanitizerRuntime(struct dl_phdr_info* info, size_t, void* data)
{
    const char* path = info->dlpi_name;
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    const char* name = slash ? slash + 1 : path;
    if (name && (std::strncmp(name, "libasan.so", 10) == 0 || std::strncmp(name, "libubsan.so", 11) == 0))
        static_cast<std::vector<std::string>*>(data)->push_back(path);
    return 0;
}

} // namespace

bool silentLookupLoaded()
{
    // RTLD_DEFAULT searches every object already loaded.
    return dlsym(RTLD_DEFAULT, marker) != nullptr;
}

bool silentLookupUsable()
{
    void* shim = dlopen(shimPath, RTLD_LAZY | RTLD_LOCAL);
    if (!shim)
        return false;
    const bool usable = dlsym(shim, marker) != nullptr;
    dlclose(shim);
    return usable;
}

std::string silentLookupPreload()
{
    std::vector<std::string> runtimes;
    dl_iterate_phdr(addSanitizerRuntime, &runtimes);
    std::string preload;
    for (const std::string& runtime : runtimes)
        preload += runtime + ":";
    return preload + shimPath;
}

bool restartWithSilentLookup()
{
    if (silentLookupLoaded())
        return true;
    if (std::getenv(restartedVariable))
        return false;
    // Arguments end with a NUL each: "a\0b\0" splits to {"a","b"}; a last argument without one
    // still ends the loop.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t at = 0; at < line.size();)
    {
        const size_t end = line.find('\0', at);
        args.push_back(line.substr(at, end - at));
        at = end == std::string::npos ? line.size() : end + 1;
    }
    if (args.empty())
        return false;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    setenv("LD_PRELOAD", silentLookupPreload().c_str(), 1);
    setenv(restartedVariable, "1", 1);
    // Returns only on failure; LD_PRELOAD is then dropped so programs started later do not get the
    // shim.
    execv("/proc/self/exe", argv.data());
    unsetenv("LD_PRELOAD");
    return false;
}

} // namespace testsupport
