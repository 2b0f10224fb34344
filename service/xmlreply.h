// Loading a reply body into a wxXmlDocument, in time and memory linear in its size.
#pragma once

#include <cstddef>

class wxXmlDocument;

namespace xmlreply {

// Elements nested deeper than this make the whole reply unreadable.
constexpr int maxDepth = 256;

// Fills the empty document from the bytes as the toolkit's own loader would (white-space
// only text dropped, comments, CDATA sections and processing instructions kept, internal
// entity references in text left out). False, with the document left without a root,
// when the bytes are not one well-formed document or nest deeper than maxDepth.
bool load(const char* data, std::size_t size, wxXmlDocument& doc);

} // namespace xmlreply
