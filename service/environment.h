// What the program takes from its environment: the character locale, and the folders
// named by variables (the home, the settings base, the temporary folder, PATH). Values
// and paths are read in the member's encoding, the one the toolkit uses for file names,
// so that a path read here opens the same bytes again.
#pragma once

#include <wx/string.h>

namespace environment {

// Takes the character locale (LC_CTYPE) from the environment; every other category stays
// "C", so numbers are read and written as always. False when the environment names a
// locale that is not installed: the character locale then stays "C".
bool useCharacterLocale();

// A name in the file system's bytes as text, in the encoding the toolkit uses for file
// names; empty when the bytes do not decode in it, or when the text would not give back
// the same bytes (it would name another file).
wxString pathText(const char* bytes);

// The value of a variable that is set and not empty, as pathText reads it (so empty when
// its bytes do not decode). False when the variable is unset or empty.
bool pathVariable(const char* name, wxString* value);

// HOME, or the account's home folder when HOME is unset or empty. Empty when HOME is set
// but cannot be read: no other folder stands in for the member's own.
wxString homeFolder();

// The first of TMPDIR, TMP and TEMP that is set and names a folder, without trailing
// separators; else /tmp, else ".". Empty when TMPDIR, TMP or TEMP is set but cannot be
// read: no other folder stands in for one the member named.
wxString temporaryFolder();

// The running program's own file, links resolved; empty when it cannot be read.
wxString executablePath();

} // namespace environment
