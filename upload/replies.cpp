// Reading the upload script's replies: the listing, the upload replies and the
// overwrite reply; and deciding which local files count as uploaded.
#include "upload/reasons.h"
#include "upload/seededhash.h"
#include "upload/uploadcontext.h"
#include "upload/uploadutil.h"

#include "service/codes.h"

#include <wx/xml/xml.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The content of the element's first child node; empty without children.
wxString elementContent(const wxXmlNode& element)
{
    const wxXmlNode* first = element.GetChildren();
    return first ? first->GetContent() : wxString();
}

bool isElement(const wxXmlNode* node, const char* name)
{
    return node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == name;
}

// The number of components of a listed path (see pathComponents), counted without
// making them.
size_t componentCount(const wxString& path)
{
    size_t end = path.length();
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return path.empty() ? 0 : 1;
    size_t count = 1;
    for (size_t i = 0; i < end; ++i)
        if (path[i] == '/')
            ++count;
    return count;
}

// The components of a listed path: empty pieces count, trailing ones are dropped, and a
// path made only of "/" is one empty component.
std::vector<wxString> pathComponents(const wxString& path)
{
    std::vector<wxString> parts(1);
    for (const wxUniChar c : path) {
        if (c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    while (!parts.empty() && parts.back().empty())
        parts.pop_back();
    if (parts.empty() && !path.empty())
        parts.emplace_back();
    return parts;
}

int directoryType(const wxString& type)
{
    static const struct
    {
        const char* text;
        int type;
    } types[] = {{"dir_root", DirectoryType::DirRoot}, {"album_root", DirectoryType::AlbumRoot},
                 {"dir", DirectoryType::Dir}, {"album", DirectoryType::Album}};
    for (const auto& entry : types)
        if (type == entry.text)
            return entry.type;
    return DirectoryType::Dir;
}

// Sorts the names in ascending byte order of their UTF-8 text (unsigned bytes, a prefix
// first), each name converted once rather than at every comparison.
void sortByteOrder(wxArrayString& names)
{
    std::vector<std::pair<std::string, wxString>> keyed;
    keyed.reserve(names.size());
    for (const wxString& name : names)
        keyed.emplace_back(name.utf8_string(), name);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        names[i] = keyed[i].second;
}

} // namespace

wxString UploadContext::elementText(const wxXmlNode& element)
{
    wxString text = elementContent(element);
    text.Trim(true).Trim(false);
    return text;
}

std::int32_t UploadContext::parseUploadLimit(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    const long long value = std::strtoll(bytes.data(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

int UploadContext::readListing(const wxXmlNode& root, Directory& tree)
{
    // An error entry without any directory is the service refusing the listing, not an
    // empty account.
    bool error = false, directory = false;
    for (const wxXmlNode* child = root.GetChildren(); child; child = child->GetNext()) {
        error = error || isElement(child, "error");
        directory = directory || isElement(child, "dir");
    }
    if (error && !directory)
        return ResultCode::SessionExpired;

    std::int32_t limit = uploadLimit;
    size_t made = 0;
    for (const wxXmlNode* child = root.GetChildren(); child; child = child->GetNext()) {
        if (isElement(child, "upload_limit")) {
            limit = parseUploadLimit(elementContent(*child));
        } else if (isElement(child, "dir")) {
            made += addDirectory(tree, *child);
            if (made > maxListedNodes) {
                tree.removeChildren();
                return ResultCode::NotXml;
            }
        }
    }
    uploadLimit = limit;
    return ResultCode::Success;
}

size_t UploadContext::addDirectory(Directory& root, const wxXmlNode& entry)
{
    const wxString path = elementText(entry);
    const size_t levels = componentCount(path);
    if (levels == 0 || levels > maxEntryLevels)
        return 0;
    const wxString prefix = entry.GetAttribute("upload_prefix", wxString());
    if (prefix.length() + path.length() > maxEntryLength)
        return 0;
    const int type = directoryType(entry.GetAttribute("type", wxString()));
    const SharedPath uploadPath(prefix + path);
    const std::vector<wxString> components = pathComponents(path);

    size_t made = 0;
    Directory* node = &root;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const size_t before = node->children.size();
        Directory* next = node->addSubdir(components[i], type, uploadPath);
        if (node->children.size() != before)
            ++made;
        node = next;
    }

    // The entry's own node. A level that a deeper entry made on the way takes this
    // entry's kind and upload path; a node that an entry of its own made keeps its own.
    Directory* leaf = node->findSubdir(components.back());
    if (!leaf) {
        leaf = node->addSubdir(components.back(), type, uploadPath);
        ++made;
    } else if (!leaf->listed) {
        leaf->type = type;
        leaf->path = uploadPath;
    }
    leaf->listed = true;
    return made;
}

bool UploadContext::readExisting(const wxXmlNode& root, wxArrayString& existing, UploadErrorHash& errors)
{
    bool wholeRequest = false;
    for (const wxXmlNode* child = root.GetChildren(); child; child = child->GetNext()) {
        if (isElement(child, "file"))
            existing.Add(elementText(*child));
        else if (isElement(child, "error") && readError(*child, errors))
            wholeRequest = true;
    }
    return wholeRequest;
}

bool UploadContext::readReport(const wxXmlNode& root, UploadErrorHash& errors)
{
    bool wholeRequest = false;
    for (const wxXmlNode* child = root.GetChildren(); child; child = child->GetNext())
        if (isElement(child, "error") && readError(*child, errors))
            wholeRequest = true;
    return wholeRequest;
}

bool UploadContext::readError(const wxXmlNode& error, UploadErrorHash& errors)
{
    bool wholeRequest = false;
    wxString name;
    for (const wxXmlNode* child = error.GetChildren(); child; child = child->GetNext()) {
        if (isElement(child, "file")) {
            name = elementText(*child);
        } else if (isElement(child, "message")) {
            errors[name] = elementText(*child);
            wholeRequest = wholeRequest || name.empty();
        }
    }
    return wholeRequest;
}

void UploadContext::collectSuccessful(UploadFileArray& items, wxArrayString& existing, wxArrayString& selected,
                                      const UploadErrorHash& errors, wxArrayString& successful)
{
    // By name in byte order, as compareUploadFileNames orders them, with each name's UTF-8
    // text made once: tens of thousands of items are sorted here when an upload ends.
    std::vector<std::pair<std::string, std::unique_ptr<UploadFile>>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items)
        keyed.emplace_back(item->name.utf8_string(), std::move(item));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        items[i] = std::move(keyed[i].second);
    sortByteOrder(existing);
    sortByteOrder(selected);

    // Existing and chosen names as multisets: each local file decided uses up one equal
    // entry of each. The service names them, so the hash is keyed per run.
    std::unordered_map<wxString, int, SeededStringHash, wxStringEqual> existingLeft, selectedLeft;
    for (const wxString& name : existing)
        ++existingLeft[name];
    for (const wxString& name : selected)
        ++selectedLeft[name];

    // A local file counts only when every one of its items went out.
    std::set<int> unsentFiles;
    for (const auto& item : items)
        if (!item->sent)
            unsentFiles.insert(item->fileIndex);

    for (const auto& item : items) {
        if ((item->flags & UploadFile::LastOfFile) && !unsentFiles.count(item->fileIndex)) {
            int& existingCount = existingLeft[item->name];
            int& selectedCount = selectedLeft[item->name];
            const bool refused = existingCount > 0 && selectedCount == 0;
            if (errors.find(item->name) == errors.end() && !refused)
                successful.Add(item->name);
            if (existingCount > 0)
                --existingCount;
            if (selectedCount > 0)
                --selectedCount;
        }
        if (item->flags & UploadFile::TempFile)
            pieceFolder.removePiece(item->path);
    }
}

void UploadContext::nameUnsentFiles(const UploadFileArray& items, int stopped, bool refused, UploadErrorHash& errors)
{
    if (stopped == 0 && !refused)
        return;  // every file went out, or has its row from the preparation
    const char* why = refused ? reason::refused : stopped == ResultCode::Aborted ? reason::cancelled : reason::failed;
    for (const auto& item : items)
        if (!item->sent)
            nameLeftOut(errors, item->name, why);
}

wxArrayString UploadContext::replaceable(const wxArrayString& selected, const UploadErrorHash& errors)
{
    wxArrayString names;
    for (const wxString& name : selected)
        if (errors.find(name) == errors.end())
            names.Add(name);
    return names;
}
