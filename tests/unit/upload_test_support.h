// Helpers shared by the upload engine's tests.
#pragma once

#include "upload/uploadcontext.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <memory>
#include <string>
#include <vector>

namespace uploadtest {

// Parses a reply body as the web client does (up to its first NUL byte).
inline std::unique_ptr<wxXmlDocument> parseXml(const std::string& body)
{
    wxLogNull quiet;
    const std::string text(body.c_str());
    wxMemoryInputStream stream(text.data(), text.size());
    auto doc = std::make_unique<wxXmlDocument>();
    if (!doc->Load(stream, "UTF-8") || !doc->GetRoot())
        return nullptr;
    return doc;
}

inline std::vector<std::string> strings(const wxArrayString& array)
{
    std::vector<std::string> out;
    for (const wxString& s : array)
        out.push_back(s.utf8_string());
    return out;
}

inline wxArrayString array(const std::vector<std::string>& values)
{
    wxArrayString out;
    for (const std::string& v : values)
        out.Add(wxString::FromUTF8(v));
    return out;
}

// An item as the preparation makes it, without a file behind it.
inline std::unique_ptr<UploadFile> item(const std::string& name, std::int64_t size, int flags = 9,
                                        int fileIndex = 0, std::int64_t totalSize = 0)
{
    const wxString path = "/data/" + wxString::FromUTF8(name);
    auto made = std::make_unique<UploadFile>(path, size, wxString::FromUTF8(name), path, flags, totalSize);
    made->fileIndex = fileIndex;
    return made;
}

} // namespace uploadtest
