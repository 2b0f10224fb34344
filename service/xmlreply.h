// Loading a reply body into a wxXmlDocument, in time and memory linear in its size.
#pragma once

#include <cstddef>

class wxXmlDocument;

namespace xmlreply {

// Elements nested deeper than this make the whole reply unreadable.
constexpr int maxDepth = 256;
// So do more nodes than this: elements, attributes, text runs, CDATA sections, comments
// and processing instructions together. Each costs about 160 bytes in the tree, so a reply
// stays near 30 MB whatever its shape; a real reply has a few hundred.
constexpr long maxNodes = 200000;

// Fills the empty document from the bytes as the toolkit's own loader would (white-space
// only text dropped, comments, CDATA sections and processing instructions kept, internal
// entity references in text left out). False, with the document left without a root,
// when the bytes are not one well-formed document, nest deeper than maxDepth, hold more
// than maxNodes nodes, or declare an encoding of more than one byte per unit that expat
// does not read itself (such as UCS-2 or UTF-32).
bool load(const char* data, std::size_t size, wxXmlDocument& doc);

} // namespace xmlreply
