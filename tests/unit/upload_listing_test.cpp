/*
 * Checks how UploadContext::readListing turns a parsed reply into a directory tree under a root
 * node, and how it sets the upload limit. Each row of listingCases gives a reply body, the limit
 * before and after, the expected tree as rendered by describe, and the expected result code.
 * ReplyVariants runs every row through a fresh context and root. The rows cover reading the limit,
 * entry kinds and prefixes, splitting paths into levels, refusal by an error entry, and the level,
 * length and node bounds taken from UploadContext.
 */
#include "upload_test_support.h"

#include "service/codes.h"

#include <wx/log.h>

#include <climits>

using uploadtest::parseXml;

namespace {

// "name|type|path" for every node below the root, depth first, children indented.
std::string describe(const Directory& node, int depth = 0)
{
    std::string out;
    for (const auto& child : node.children) {
        out += std::string(depth * 2, ' ') + child->name.utf8_string() + "|" + std::to_string(child->type) + "|"
            + child->path.utf8_string() + "\n";
        // Every child must point back at the node that holds it, so a tree with wrong parent links
        // fails here even when the text matches.
        EXPECT_EQ(&node, child->parent);
        out += describe(*child, depth + 1);
    }
    return out;
}

// One row of the table: body is the reply XML, tree is the expected describe output for the root
// after reading, and result is the expected return of readListing, which is Success unless a row
// gives another code.
struct ListingCase
{
    const char* title;
    std::string body;
    // The limit set on the context before reading. limitAfter is what it must hold afterwards, so
    // a row with equal values shows the limit is left alone.
    std::int32_t limitBefore;
    std::int32_t limitAfter;
    std::string tree;
    int result = ResultCode::Success;
};

// Repeats text count times; a count of 0 gives an empty string.
std::string times(const std::string& text, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

// The tree that the entry "c/c/.../c" of the given number of levels, followed by tail, makes.
std::string chain(size_t levels, const std::string& tail = "")
{
    // levels must be at least 1, because levels - 1 is unsigned. For levels 3 the path is "c/c/c"
    // and the tree is three nested c nodes, each rendered with type 3 and each carrying that whole
    // path, since parent levels take the entry's path.
    const std::string path = times("c/", levels - 1) + "c" + tail;
    std::string out;
    for (size_t i = 0; i < levels; ++i)
        out += std::string(i * 2, ' ') + "c|3|" + path + "\n";
    return out;
}

// The bounds are read from UploadContext itself, so the boundary rows follow any change to them.
const size_t levelBound = UploadContext::maxEntryLevels;
const size_t lengthBound = UploadContext::maxEntryLength;
const size_t nodeBound = UploadContext::maxListedNodes;

const ListingCase listingCases[] = {
    {"only dir entries keep the earlier limit", "<r><dir>a</dir></r>", 0, 0, "a|3|a\n"},
    {"only dir entries keep a set limit", "<r><dir>a</dir></r>", 777, 777, "a|3|a\n"},
    {"limit with blanks around", "<r><upload_limit>  1048576 \n</upload_limit></r>", 0, 1048576, ""},
    {"limit with letters after", "<r><upload_limit>2048kB</upload_limit></r>", 0, 2048, ""},
    {"limit starting with letters", "<r><upload_limit>kB2048</upload_limit></r>", 5, 0, ""},
    {"negative limit", "<r><upload_limit>-12</upload_limit></r>", 5, -12, ""},
    {"limit beyond 32 bits", "<r><upload_limit>99999999999</upload_limit></r>", 0, INT32_MAX, ""},
    {"limit below 32 bits", "<r><upload_limit>-99999999999</upload_limit></r>", 0, INT32_MIN, ""},
    {"empty limit gives 0", "<r><upload_limit/></r>", 5, 0, ""},
    {"blank limit gives 0", "<r><upload_limit>   </upload_limit></r>", 5, 0, ""},
    {"last limit counts", "<r><upload_limit>1</upload_limit><upload_limit>2</upload_limit></r>", 0, 2, ""},
    {"root name does not matter", "<anything><upload_limit>9</upload_limit></anything>", 0, 9, ""},
    {"kinds and prefix",
     "<r><dir type='dir_root' upload_prefix='/home/x/' title='t'>docs</dir><dir type='album_root'>pics</dir>"
     "<dir type='album'>alb</dir><dir type='dir'>d</dir><dir type='other'>o</dir><dir>n</dir></r>",
     0, 0, "docs|1|/home/x/docs\npics|2|pics\nalb|4|alb\nd|3|d\no|3|o\nn|3|n\n"},
    {"types match exactly", "<r><dir type='Album'>a</dir><dir type='dir_root '>b</dir></r>", 0, 0,
     "a|3|a\nb|3|b\n"},
    {"path is stripped", "<r><dir upload_prefix='p:'>\n  a/b \t</dir></r>", 0, 0, "a|3|p:a/b\n  b|3|p:a/b\n"},
    {"same path twice makes one chain",
     "<r><dir type='album' upload_prefix='1'>a/b</dir><dir type='dir_root' upload_prefix='2'>a/b</dir></r>", 0, 0,
     "a|4|1a/b\n  b|4|1a/b\n"},
    {"parent levels take the entry's kind and whole path", "<r><dir type='album' upload_prefix='u/'>a/b/c</dir></r>",
     0, 0, "a|4|u/a/b/c\n  b|4|u/a/b/c\n    c|4|u/a/b/c\n"},
    // A level made only on the way to a deeper entry takes its own entry's kind and path
    // when that entry comes later.
    {"later entry for an implicit level sets it",
     "<r><dir type='album' upload_prefix='u/'>a/b</dir><dir type='dir_root' upload_prefix='v/'>a</dir></r>", 0, 0,
     "a|1|v/a\n  b|4|u/a/b\n"},
    {"explicit level is set only once",
     "<r><dir type='album'>a/b</dir><dir type='dir_root'>a</dir><dir type='dir'>a</dir><dir>a/b</dir></r>", 0, 0,
     "a|1|a\n  b|4|a/b\n"},
    {"leading slash makes an empty-named node", "<r><dir>/a</dir></r>", 0, 0, "|3|/a\n  a|3|/a\n"},
    {"trailing slash adds no level", "<r><dir>a/</dir><dir>b//</dir></r>", 0, 0, "a|3|a/\nb|3|b//\n"},
    {"double slash makes an empty level", "<r><dir>a//b</dir></r>", 0, 0, "a|3|a//b\n  |3|a//b\n    b|3|a//b\n"},
    {"only slashes make one empty component", "<r><dir>///</dir></r>", 0, 0, "|3|///\n"},
    {"empty dir adds nothing", "<r><dir type='album'/><dir>  </dir></r>", 0, 0, ""},
    {"component trailing blanks are trimmed by the node", "<r><dir>a /b</dir></r>", 0, 0, "a|3|a /b\n  b|3|a /b\n"},
    {"nested and other elements are no entries",
     "<r><x><dir>no</dir><upload_limit>5</upload_limit></x><!-- c --><dir>yes</dir></r>", 0, 0, "yes|3|yes\n"},
    {"first child decides the text", "<r><dir><b>x</b>y</dir><dir>z<b>w</b></dir></r>", 0, 0, "z|3|z\n"},

    // The service refusing the listing: an error entry and no directory is no empty account.
    {"an error entry without directories is refused",
     "<drovik_report><upload_limit>9</upload_limit><error><file></file><message>Your login session has expired. "
     "Please log in again.</message></error></drovik_report>",
     5, 5, "", ResultCode::SessionExpired},
    {"an empty error entry is refused too", "<r><error/></r>", 5, 5, "", ResultCode::SessionExpired},
    {"an error entry beside a directory is read as before",
     "<r><error><message>m</message></error><dir>a</dir><upload_limit>9</upload_limit></r>", 5, 9, "a|3|a\n"},
    {"an error entry nested deeper does not count", "<r><x><error/></x><upload_limit>9</upload_limit></r>", 5, 9, ""},
    {"no entries at all is an empty account", "<r/>", 5, 5, ""},

    // Bounds: an entry too deep or too long is skipped; the listing goes on.
    {"an entry of the most levels is kept", "<r><dir>" + times("c/", levelBound - 1) + "c</dir></r>", 0, 0,
     chain(levelBound)},
    {"an entry of one level more is skipped", "<r><dir>" + times("c/", levelBound) + "c</dir><dir>b</dir></r>", 0, 0,
     "b|3|b\n"},
    {"trailing slashes are no levels", "<r><dir>" + times("c/", levelBound - 1) + "c" + times("/", 1000) + "</dir></r>",
     0, 0, chain(levelBound, times("/", 1000))},
    {"200,000 empty components are skipped",
     "<r><upload_limit>3</upload_limit><dir>" + times("/", 200000) + "x</dir><dir>b</dir></r>", 0, 3, "b|3|b\n"},
    {"an upload path of the most characters is kept",
     "<r><dir upload_prefix='" + times("p", lengthBound - 1) + "'>n</dir></r>", 0, 0,
     "n|3|" + times("p", lengthBound - 1) + "n\n"},
    {"an upload path one character longer is skipped",
     "<r><dir upload_prefix='" + times("p", lengthBound) + "'>n</dir><dir>b</dir></r>", 0, 0, "b|3|b\n"},
    {"a name one character too long is skipped", "<r><dir>" + times("n", lengthBound + 1) + "</dir></r>", 0, 0, ""},
    // Nodes made, not entries, count: repeated and shared levels are free.
    {"the most nodes are read", "<r><upload_limit>4</upload_limit>" + times("<dir>s/s</dir>", 100) + [] {
         std::string entries;
         // The 100 copies of s/s make only the two nodes s and s/s. Each of these nodeBound - 2
         // entries adds one child under s, which reaches exactly nodeBound nodes in all.
         for (size_t i = 0; i < nodeBound - 2; ++i)
             entries += "<dir>s/" + std::to_string(i) + "</dir>";
         return entries;
     }() + "</r>", 0, 4, [] {
         std::string tree = "s|3|s/s\n  s|3|s/s\n";
         for (size_t i = 0; i < nodeBound - 2; ++i)
             tree += "  " + std::to_string(i) + "|3|s/" + std::to_string(i) + "\n";
         return tree;
     }()},
    {"one node more refuses the listing", "<r><upload_limit>4</upload_limit><dir>a</dir>" + [] {
         std::string entries;
         // Each i/s entry makes two new nodes, so with a the reply needs 1 + 2 × (nodeBound / 2)
         // nodes, one over the bound when nodeBound is even. The refused listing must leave the
         // limit at 7, even though the reply sets 4, and must leave the root without children.
         for (size_t i = 0; i < nodeBound / 2; ++i)
             entries += "<dir>" + std::to_string(i) + "/s</dir>";
         return entries;
     }() + "</r>", 7, 7, "", ResultCode::NotXml},
};

TEST(UploadListing, ReplyVariants)
{
    for (const ListingCase& c : listingCases) {
        SCOPED_TRACE(c.title);
        // ASSERT_TRUE stops the whole test if a body fails to parse, so every body in the table
        // must be well-formed XML.
        auto doc = parseXml(c.body);
        ASSERT_TRUE(doc);
        // A fresh context and root for each row keep one row's limit and nodes out of the next.
        UploadContext context(nullptr);
        context.uploadLimit = c.limitBefore;
        Directory root("/", DirectoryType::Root, "", nullptr);
        wxLogNull quiet;  // a node made is traced
        EXPECT_EQ(c.result, context.readListing(*doc->GetRoot(), root));
        EXPECT_EQ(c.limitAfter, context.uploadLimit);
        // describe lists only the root's children, so an empty string means readListing left the
        // root with no node.
        EXPECT_EQ(c.tree, describe(root));
    }
}

// With no listing read, the context starts at limit 0 and holds the app pointer it was given.
TEST(UploadListing, ConstructorStartsAtLimitZero)
{
    UploadContext context(nullptr);
    EXPECT_EQ(0, context.uploadLimit);
    EXPECT_EQ(nullptr, context.app);
}

} // namespace
