// The program's own rows in the upload-error dialog: why a chosen file was not uploaded,
// or why a chosen replacement did not happen. Every file of an upload ends counted as
// uploaded or named with one of these, unless the service named it with its own message.
#pragma once

#include "upload/uploadapp.h"

#include <wx/string.h>

namespace reason {
constexpr const char changed[] = "This file changed while it was being uploaded. Please upload it again.";
constexpr const char replaceFailed[] = "The existing file could not be replaced.";
constexpr const char unreadable[] = "Not uploaded: this file could not be read.";
constexpr const char noRoomForPieces[] =
    "Not uploaded: this file could not be split, because the temporary folder is full or cannot be written.";
constexpr const char controlCharacter[] =
    "This file's name holds a line break or another control character and cannot be sent.";
constexpr const char refused[] = "Not uploaded: the upload stopped when the service refused a request.";
constexpr const char failed[] = "Not uploaded: the upload stopped when a request failed.";
constexpr const char cancelled[] = "Not uploaded: the upload was cancelled.";
}

// Names a file that was not uploaded, unless it has a row already: the service's own
// message for a name, or the first reason found, stays.
inline void nameLeftOut(UploadErrorHash& errors, const wxString& name, const char* why)
{
    if (errors.find(name) == errors.end())
        errors[name] = why;
}
