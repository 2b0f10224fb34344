// Helpers shared by the upload engine's tests.
#pragma once

#include "service/xmlreply.h"
#include "upload/uploadcontext.h"

#include <gtest/gtest.h>
#include <wx/xml/xml.h>

#include <memory>
#include <string>
#include <vector>

namespace uploadtest {

// Parses a reply body as the web client does (up to its first NUL byte).
inline std::unique_ptr<wxXmlDocument> parseXml(const std::string& body)
{
    const std::string text(body.c_str());
    auto doc = std::make_unique<wxXmlDocument>();
    if (!xmlreply::load(text.data(), text.size(), *doc))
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

#include "support/member_service.h"

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace uploadtest {

// Deterministic bytes that differ from file to file and from block to block.
inline std::string content(std::int64_t size, unsigned seed)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder (without "." and "..").
inline std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

} // namespace uploadtest
