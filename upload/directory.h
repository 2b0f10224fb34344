// The member's remote directory and album tree, as the upload script lists it.
#pragma once

#include "upload/seededhash.h"

#include <wx/hashmap.h>
#include <wx/string.h>

#include <memory>
#include <unordered_map>
#include <vector>

// Kinds of remote nodes. UploadedFile is never a Directory: the remote tree marks
// with it the files that it adds after an upload.
namespace DirectoryType {
enum : int
{
    Root = 0,
    DirRoot = 1,
    AlbumRoot = 2,
    Dir = 3,
    Album = 4,
    UploadedFile = 5
};
}

class Directory;

// An upload path that nodes share: every level that one listing entry makes holds the
// entry's whole upload path, and they hold one copy of it, not one each.
class SharedPath
{
public:
    SharedPath(const wxString& text = wxString()) : text(std::make_shared<const wxString>(text)) {}
    SharedPath(const char* text) : SharedPath(wxString(text)) {}
    SharedPath(const wchar_t* text) : SharedPath(wxString(text)) {}
    operator const wxString&() const { return *text; }
    const wxString& str() const { return *text; }
    std::string utf8_string() const { return text->utf8_string(); }

private:
    std::shared_ptr<const wxString> text;
};

// The owned children of a node, in the order in which they were made.
typedef std::vector<std::unique_ptr<Directory>> DirectoryArray;

class Directory
{
public:
    // Stores the values and trims trailing white space from the name. Does not add
    // the node to the parent's children: addSubdir does that.
    Directory(const wxString& name, int type, const SharedPath& path, Directory* parent);
    // Frees the subtree without recursion, however deep it is.
    ~Directory();
    // A copy's parent links would point into a tree that may die first.
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // The child whose name equals the given one without its trailing white space.
    Directory* findSubdir(const wxString& name) const;
    // That child when it exists (unchanged), else a new child appended to the children.
    // Children are added only through here.
    Directory* addSubdir(const wxString& name, int type, const SharedPath& path);
    // Frees every node below this one.
    void removeChildren();

    int type;                 // a DirectoryType value
    wxString name;            // one path component; "/" for the root
    SharedPath path;          // the upload path that an upload into this node names
    Directory* parent;        // not owned; null for the root
    DirectoryArray children;  // owned
    // Set when a listing entry named this node itself (not only a deeper path).
    bool listed = false;

private:
    // The children by name, so that a node of many children finds one at once. The names
    // come from the service: the hash is keyed per run, so chosen names cannot collide.
    std::unordered_map<wxString, Directory*, SeededStringHash, wxStringEqual> byName;
};
