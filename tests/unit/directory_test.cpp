#include "upload/directory.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible<Directory>::value, "a node is not copyable");

TEST(Directory, ConstructorTrimsTrailingWhiteSpaceOnly)
{
    Directory node(" photos \t\r\n", DirectoryType::Album, "up/photos", nullptr);
    EXPECT_EQ(" photos", node.name);
    EXPECT_EQ(DirectoryType::Album, node.type);
    EXPECT_EQ("up/photos", node.path);
    EXPECT_EQ(nullptr, node.parent);
    EXPECT_TRUE(node.children.empty());
}

TEST(Directory, FindAndAddSubdirectories)
{
    Directory root("/", DirectoryType::Root, "", nullptr);
    Directory* photos = root.addSubdir("photos", DirectoryType::DirRoot, "p1");
    ASSERT_NE(nullptr, photos);
    EXPECT_EQ(&root, photos->parent);

    struct Case
    {
        const char* name;
        bool findsPhotos;
    } cases[] = {
        {"photos", true},
        {"photos  ", true},
        {"photos\t", true},
        {" photos", false},
        {"Photos", false},
        {"photo", false},
        {"photoss", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.findsPhotos, root.findSubdir(c.name) == photos) << c.name;

    // An existing name returns the child as it was made, whatever the arguments say.
    EXPECT_EQ(photos, root.addSubdir("photos \t", DirectoryType::Album, "other"));
    EXPECT_EQ(DirectoryType::DirRoot, photos->type);
    EXPECT_EQ("p1", photos->path);
    EXPECT_EQ(1u, root.children.size());

    // Leading blanks and letter case make new children, in the order made.
    Directory* leading = root.addSubdir(" photos", DirectoryType::Dir, "p2");
    Directory* upper = root.addSubdir("Photos", DirectoryType::Dir, "p3");
    ASSERT_EQ(3u, root.children.size());
    EXPECT_EQ(photos, root.children[0].get());
    EXPECT_EQ(leading, root.children[1].get());
    EXPECT_EQ(upper, root.children[2].get());

    // An empty name is a child like any other.
    Directory* empty = root.addSubdir("", DirectoryType::Dir, "e");
    EXPECT_EQ("", empty->name);
    EXPECT_EQ(empty, root.addSubdir("", DirectoryType::Album, "x"));
    EXPECT_EQ(empty, root.findSubdir("  "));
    EXPECT_EQ(4u, root.children.size());
}

// Destroying the root destroys the whole tree (the sanitizer build reports any leak).
TEST(Directory, DeepTreeIsOwnedByItsRoot)
{
    auto root = std::make_unique<Directory>("/", DirectoryType::Root, "", nullptr);
    Directory* node = root.get();
    for (int i = 0; i < 1000; ++i)
        node = node->addSubdir(wxString::Format("level%d", i), DirectoryType::Dir, "x");
    EXPECT_EQ("level999", node->name);
    EXPECT_EQ("level998", node->parent->name);
    root.reset();
}

} // namespace
