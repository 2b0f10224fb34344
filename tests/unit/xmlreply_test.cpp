// The reply loader against the toolkit's own loader: the same trees for the documents
// that the readers meet, and a refusal of nesting beyond the bound.
#include "service/xmlreply.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <string>

namespace {

// One line per node: depth, kind, name, content, line number and attributes in order.
std::string dump(const wxXmlNode* node, int depth = 0)
{
    std::string out;
    for (; node; node = node->GetNext()) {
        out += std::string(depth, ' ') + std::to_string(node->GetType()) + "|" + node->GetName().utf8_string() + "|"
            + node->GetContent().utf8_string() + "|" + std::to_string(node->GetLineNumber());
        for (const wxXmlAttribute* a = node->GetAttributes(); a; a = a->GetNext())
            out += "|" + a->GetName().utf8_string() + "=" + a->GetValue().utf8_string();
        out += "\n" + dump(node->GetChildren(), depth + 1);
    }
    return out;
}

// The whole document as the toolkit's loader sees it, or "" without a root.
std::string toolkitTree(const std::string& body)
{
    wxLogNull quiet;
    wxMemoryInputStream stream(body.data(), body.size());
    wxXmlDocument doc;
    doc.Load(stream, "UTF-8");
    return doc.GetRoot() ? dump(doc.GetDocumentNode()) : std::string();
}

std::string replyTree(const std::string& body)
{
    wxXmlDocument doc;
    const bool loaded = xmlreply::load(body.data(), body.size(), doc);
    EXPECT_EQ(loaded, doc.GetRoot() != nullptr);
    return loaded ? dump(doc.GetDocumentNode()) : std::string();
}

std::string nested(int depth, const std::string& inner = "x")
{
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += "<e>";
    out += inner;
    for (int i = 0; i < depth; ++i)
        out += "</e>";
    return out;
}

TEST(XmlReply, SameTreesAsTheToolkitLoader)
{
    const char* const bodies[] = {
        "<login><authenticated>yes</authenticated></login>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drovik_dirs>\n  <upload_limit>1048576</upload_limit>\n"
        "  <dir type=\"dir_root\" upload_prefix=\"/home/x/\" title=\"t\">files</dir>\n</drovik_dirs>\n",
        // White space: runs that are only blanks vanish; leading blank lines of a run too.
        "<r>  <a> \t </a>\n<b>\n  text  \n</b><c>a\n\nb</c><d>\r\n x</d></r>",
        // Comments, CDATA sections and processing instructions, also around the root.
        "<!-- before --><?pi data?><r><!-- c --><![CDATA[ raw <x> ]]>  <![CDATA[]]>after<?t d?></r><!--end-->",
        "<r>one<![CDATA[two]]>three  <b/>  four</r>",
        // Attributes in order, with entities and character references.
        "<r z='1' a=\"&amp;&lt;&#65;&#x42;\" m=''>&amp;x&#10;y&gt;</r>",
        "<r>\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80</r>",
        // Internal entities: left out of text, expanded in attributes.
        "<!DOCTYPE r [<!ENTITY e \"ENT\">]><r a='&e;'>x&e;y</r>",
        "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xe9</r>",
        "<?xml version='1.0' encoding='windows-1252'?><r>\x80\xe9</r>",
        "<r><a><b><c>deep</c></b></a><a/><a></a></r>",
        // Not one well-formed document.
        "",
        "   ",
        "<r>",
        "<drovik_report><error>",
        "<r></r><r></r>",
        "<r></r>junk",
        "<html><body>Not XML<br></body></html>",
        "not xml at all",
        "<r>\xff</r>",
        "<?xml version='1.0' encoding='no-such-encoding'?><r/>",
        // Single-byte encodings that expat leaves to the reader.
        "<?xml version='1.0' encoding='KOI8-R'?><r a='\xc1'>\xd7\xc1</r>",
        "<?xml version='1.0' encoding='ISO-8859-15'?><r>\xa4</r>",
        "<?xml version='1.0' encoding='CP437'?><r>\x82\xff</r>",
    };
    for (const char* body : bodies)
        EXPECT_EQ(toolkitTree(body), replyTree(body)) << body;
}

TEST(XmlReply, NestingBeyondTheBoundIsRefused)
{
    const int bound = xmlreply::maxDepth;
    EXPECT_FALSE(replyTree(nested(bound)).empty());
    EXPECT_FALSE(replyTree(nested(bound - 1, "<e/>")).empty());
    EXPECT_TRUE(replyTree(nested(bound + 1)).empty());
    EXPECT_TRUE(replyTree(nested(bound, "<e/>")).empty());
    // Refused as soon as the bound is passed, whatever follows.
    EXPECT_TRUE(replyTree(nested(bound + 1).substr(0, 4 * (bound + 1))).empty());
}

// An encoding of two or four bytes per unit cannot be read as a byte map: such a
// declaration makes the reply unreadable, and nothing beyond the reply is read.
TEST(XmlReply, WideEncodingsAreRefused)
{
    // Every such name of the C library's converter that a declaration can spell.
    const char* const names[] = {
        "UCS-2", "UCS-2LE", "UCS-2BE", "UCS2", "UNICODE", "UNICODELITTLE", "UNICODEBIG", "CSUNICODE",
        "UCS-4", "UCS-4LE", "UCS-4BE", "UCS4", "ISO-10646", "CSUCS4",
        "UTF16", "UTF-16", "UTF-16LE", "UTF-16BE", "UTF16LE", "UTF16BE",
        "UTF32", "UTF-32", "UTF-32LE", "UTF-32BE", "UTF32LE", "UTF32BE", "WCHAR_T", "ucs-2", "utf-32", "wchar_t",
    };
    for (const char* name : names) {
        const std::string body = std::string("<?xml version='1.0' encoding='") + name + "'?><r/>";
        EXPECT_EQ("", replyTree(body)) << name;
        EXPECT_EQ("", replyTree(body + "<!-- more text after the root, \xc3\xa9 -->")) << name;
    }
}

// Nodes of every kind count, attributes included; one more than the bound refuses the
// whole reply.
TEST(XmlReply, NodesBeyondTheBoundAreRefused)
{
    const long bound = xmlreply::maxNodes;
    const auto repeated = [](const std::string& unit, long count) {
        std::string out;
        for (long i = 0; i < count; ++i)
            out += unit;
        return out;
    };
    const auto attributes = [](long count) {
        std::string out;
        for (long i = 0; i < count; ++i)
            out += " a" + std::to_string(i) + "=''";
        return out;
    };
    struct Case
    {
        const char* title;
        std::string atBound;  // exactly bound nodes: read
        std::string beyond;   // one more: refused
    } cases[] = {
        {"empty elements", "<r>" + repeated("<a/>", bound - 1) + "</r>", "<r>" + repeated("<a/>", bound) + "</r>"},
        {"text between elements", "<r>" + repeated("<a/>x", (bound - 2) / 2) + "<a/></r>",
         "<r>" + repeated("<a/>x", (bound - 2) / 2) + "<a/>x</r>"},
        {"attributes", "<r" + attributes(bound - 1) + "/>", "<r" + attributes(bound) + "/>"},
        {"comments", "<r>" + repeated("<!---->", bound - 1) + "</r>", "<r>" + repeated("<!---->", bound) + "</r>"},
        {"CDATA sections", "<r>" + repeated("<![CDATA[]]>", bound - 1) + "</r>",
         "<r>" + repeated("<![CDATA[]]>", bound) + "</r>"},
        {"processing instructions", "<r>" + repeated("<?p?>", bound - 1) + "</r>",
         "<r>" + repeated("<?p?>", bound) + "</r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        wxXmlDocument doc;
        EXPECT_TRUE(xmlreply::load(c.atBound.data(), c.atBound.size(), doc));
        wxXmlDocument refused;
        EXPECT_FALSE(xmlreply::load(c.beyond.data(), c.beyond.size(), refused));
        EXPECT_EQ(nullptr, refused.GetRoot());
    }
}

} // namespace
