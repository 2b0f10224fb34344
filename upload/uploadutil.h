// Small helpers shared by the engine's sources.
#pragma once

#include <wx/string.h>

#include <cstdint>

// The length in bytes of the text as it goes on the wire (UTF-8).
inline std::int64_t utf8Length(const wxString& text)
{
    return static_cast<std::int64_t>(text.utf8_str().length());
}
