// A name lookup that never answers, as behind a lost link or a resolver that reads the
// query and never replies: the shim tests/preload/silent_lookup.cpp, put into a process
// with LD_PRELOAD, holds every lookup of silentHost for a minute (or until the process
// ends) and lets no other name reach a resolver.
#pragma once

#include <string>

namespace testsupport {

inline constexpr char silentHost[] = "never-answers.invalid";
// The environment variable that names a file to which the shim adds a line as each lookup
// of the silent host begins.
inline constexpr char silentLookupTrace[] = "DROVIK_SILENT_LOOKUPS";

// The shim is in this process.
bool silentLookupLoaded();
// The shim can be put into a program started from this process.
bool silentLookupUsable();
// The LD_PRELOAD value that puts the shim into a program started from this process: the
// sanitizer runtimes that this process carries come first, as they must.
std::string silentLookupPreload();
// Starts this program again, with its arguments, with the shim, unless it has it; for a
// namespace-scope initialiser, before main. False when the shim could not be put in.
bool restartWithSilentLookup();

} // namespace testsupport
