// Feeds arbitrary reply bodies to the readers of the listing and the upload replies,
// parsed as the web client parses them (up to the first NUL byte).
#include "service/xmlreply.h"
#include "upload/uploadcontext.h"

#include <wx/init.h>
#include <wx/xml/xml.h>

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer initializer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    wxXmlDocument doc;
    if (!xmlreply::load(bytes, strnlen(bytes, size), doc))
        return 0;
    const wxXmlNode* root = doc.GetRoot();

    UploadContext context(nullptr);
    Directory tree("/", DirectoryType::Root, "", nullptr);
    context.readListing(*root, tree);

    wxArrayString existing;
    UploadErrorHash errors;
    UploadContext::readExisting(*root, existing, errors);
    UploadContext::readReport(*root, errors);

    // Decide a few local files against what the reply named.
    UploadFileArray items;
    const char* names[] = {"a.jpg", "b.jpg", "", "x"};
    for (int i = 0; i < 4; ++i) {
        items.push_back(std::make_unique<UploadFile>(wxString("/data/") + names[i], 1, names[i], "", 9, 0));
        items.back()->fileIndex = i;
        items.back()->sent = i % 2 == 0;
    }
    wxArrayString selected, successful;
    for (size_t i = 0; i < existing.size(); i += 2)
        selected.Add(existing[i]);
    context.collectSuccessful(items, existing, selected, errors, successful);
    return 0;
}
