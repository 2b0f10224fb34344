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

} // namespace
