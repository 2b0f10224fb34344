#include "upload/directory.h"

#include <wx/log.h>

Directory::Directory(const wxString& name, int type, const wxString& path, Directory* parent)
    : type(type), name(name), path(path), parent(parent)
{
    this->name.Trim(true);
    wxLogDebug("Dir Create: name = '%s' type = %d parent = '%s'", this->name, type,
               parent ? parent->name : wxString("NULL"));
}

Directory::~Directory() = default;

Directory* Directory::findSubdir(const wxString& name) const
{
    wxString key(name);
    key.Trim(true);
    for (const auto& child : children)
        if (child->name == key)
            return child.get();
    return nullptr;
}

Directory* Directory::addSubdir(const wxString& name, int type, const wxString& path)
{
    if (Directory* found = findSubdir(name))
        return found;
    children.push_back(std::make_unique<Directory>(name, type, path, this));
    return children.back().get();
}
