/*
 * Builds and frees the remote directory tree. Each node owns its children and indexes them by
 * trimmed name, so adding an existing name returns the node already there.
 */
#include "upload/directory.h"

#include <wx/log.h>

Directory::Directory(const wxString& name, int type, const SharedPath& path, Directory* parent)
    : type(type), name(name), path(path), parent(parent)
{
    this->name.Trim(true);
    wxLogDebug("Dir Create: name = '%s' type = %d parent = '%s'", this->name, type,
               parent ? parent->name : wxString("NULL"));
}

Directory::~Directory()
{
    // Every node below is taken out of its parent before it dies, so no destructor
    // reaches further down than one level.
    DirectoryArray pending = std::move(children);
    while (!pending.empty()) {
        // Its children are moved onto the stack before the node dies. This leaves it childless, so
        // its own destructor loop finds nothing to free.
        std::unique_ptr<Directory> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children)
            pending.push_back(std::move(child));
        node->children.clear();
    }
}

Directory* Directory::findSubdir(const wxString& name) const
{
    wxString key(name);
    key.Trim(true);
    const auto found = byName.find(key);
    return found == byName.end() ? nullptr : found->second;
}

Directory* Directory::addSubdir(const wxString& name, int type, const SharedPath& path)
{
    if (Directory* found = findSubdir(name))
        return found;
    // The child trims its own name, and the index is keyed by that trimmed name, which is the same
    // key findSubdir builds.
    children.push_back(std::make_unique<Directory>(name, type, path, this));
    Directory* child = children.back().get();
    byName.emplace(child->name, child);
    return child;
}

void Directory::removeChildren()
{
    // The index is cleared first, so it never holds pointers to children that are being freed.
    byName.clear();
    children.clear();
}
