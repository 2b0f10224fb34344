// The settings file's bytes: how each line is read, which files are read whole, and that
// a change touches the bytes of its own entry's lines only.
#include "service/settingstext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// bytes as C escapes, for readable failure messages.
std::string shown(const std::string& bytes)
{
    // Every byte outside printable ASCII, and the backslash itself, becomes "\xNN". A raw byte and
    // a literal backslash followed by hex digits therefore cannot look alike; for example "A\n"
    // shows as "A\x0A".
    std::string out;
    // Iterating as unsigned char keeps bytes at 0x80 and above large, so they fall into the
    // escaped branch rather than being compared as negative.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// text in UTF-16 or UTF-32, with the byte-order mark of that form first.
std::string wide(const std::u32string& text, size_t unitSize, bool bigEndian)
{
    std::vector<uint32_t> units;
    // The byte-order mark U+FEFF is prepended so the bytes start as a file in that encoding would.
    for (char32_t c : U'\uFEFF' + text) {
        // Characters beyond U+FFFF become a surrogate pair in UTF-16. For U+1F600, 0x1F600 -
        // 0x10000 = 0xF600; its top ten bits 0x3D give 0xD83D and its low ten bits 0x200 give
        // 0xDE00.
        if (unitSize == 2 && c >= 0x10000) {
            units.push_back(0xD800 + ((c - 0x10000) >> 10));
            units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units.push_back(c);
        }
    }
    std::string out;
    for (uint32_t unit : units)
        for (size_t k = 0; k < unitSize; ++k)
            out += char(unit >> (8 * (bigEndian ? unitSize - 1 - k : k)));
    return out;
}

} // namespace

TEST(SettingsText, EachLineIsReadInItsOwnEncoding)
{
    // "cut" says the input ended early, "readable" is the expected UTF-8 text with "\n" line ends,
    // and "whole" is whether the file counts as read completely.
    struct Case { const char* what; std::string bytes; bool cut; std::string readable; bool whole; };
    // Each line is decoded on its own: valid UTF-8 stays as is, while any other line is read as
    // Latin-1. So the overlong C0 AF becomes C3 80 C2 AF. NULs end a line, and a cut drops the
    // unterminated last line.
    const Case cases[] = {
        {"UTF-8", "[User]\nOwner=J\xC3\xBCrgen M\xC3\xBCller\n", false,
         "[User]\nOwner=J\xC3\xBCrgen M\xC3\xBCller\n", true},
        {"Latin-1", "[User]\nOldLabel=Gr\xF6\xDF" "e\n", false, "[User]\nOldLabel=Gr\xC3\xB6\xC3\x9F" "e\n", true},
        {"UTF-8 and Latin-1 lines in one file",
         "[User]\nOwner=J\xC3\xBCrgen\nOldLabel=Gr\xF6\xDF" "e\n", false,
         "[User]\nOwner=J\xC3\xBCrgen\nOldLabel=Gr\xC3\xB6\xC3\x9F" "e\n", true},
        {"an overlong form is not UTF-8", "A=\xC0\xAF\n", false, "A=\xC3\x80\xC2\xAF\n", true},
        {"a surrogate is not UTF-8", "A=\xED\xA0\x80\n", false, "A=\xC3\xAD\xC2\xA0\xC2\x80\n", true},
        {"line ends of every kind", "A=1\r\nB=2\rC=3\nD=4", false, "A=1\nB=2\nC=3\nD=4\n", true},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF[User]\nId=X1\n", false, "[User]\nId=X1\n", true},
        {"empty", "", false, "", true},
        {"a NUL in the middle", "[User]\nId=X1\n\0[More]\nA=1\n"s, false, "[User]\nId=X1\n\n[More]\nA=1\n", false},
        {"a NUL inside a line", "[User]\nId=X1\0Password=ab\n"s, false, "[User]\nId=X1\nPassword=ab\n", false},
        {"UTF-16 LE", wide(U"[User]\r\nId=X1\r\nOwner=J\u00FCrgen \U0001F600\r\n", 2, false), false,
         "[User]\nId=X1\nOwner=J\xC3\xBCrgen \xF0\x9F\x98\x80\n", false},
        {"UTF-16 BE", wide(U"[User]\nId=X1\n", 2, true), false, "[User]\nId=X1\n", false},
        {"UTF-32 LE", wide(U"[User]\nId=X1\n", 4, false), false, "[User]\nId=X1\n", false},
        {"UTF-32 BE", wide(U"[User]\nId=X1\n", 4, true), false, "[User]\nId=X1\n", false},
        {"UTF-16 with a lone surrogate", wide(U"A=1\n", 2, false) + "\x00\xD8" "B\x00"s, false, "A=1\nB", false},
        {"cut: the last line is left out", "[User]\nId=X1\nPassword=0a1b", true, "[User]\nId=X1\n", false},
        {"cut at a line end", "[User]\nId=X1\n", true, "[User]\nId=X1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsText text(c.bytes, c.cut);
        EXPECT_EQ(shown(text.readable()), shown(c.readable));
        EXPECT_EQ(text.whole(), c.whole);
        // Only files read whole are required to give back their exact input bytes when nothing was
        // set.
        if (c.whole) {
            EXPECT_EQ(shown(text.bytes()), shown(c.bytes)) << "nothing set, nothing changed";
        }
    }
}

TEST(SettingsText, SettingAnEntryChangesOnlyItsOwnLines)
{
    struct Case
    {
        const char* what;
        std::string before;
        std::vector<std::string> group;
        const char* key;
        std::string after;
    };
    // The group path is given as a list of names; here it is the single name "User".
    const std::vector<std::string> user = {"User"};
    // Matching ignores case and normalizes the section path, and only lines of the matching entry
    // are rewritten. A missing key goes after the last entry of the group's last section, before
    // comments or blank lines. A missing group is appended using the file's own line end.
    const Case cases[] = {
        {"the value is replaced, CR LF and Latin-1 kept", "[User]\r\nId=X9\r\nOwner=J\xFCrgen\r\n", user, "Id",
         "[User]\r\nId=X1\r\nOwner=J\xFCrgen\r\n"},
        {"spaces around the equals sign kept", "[User]\n  Id \t=  X9\n", user, "Id", "[User]\n  Id \t=  X1\n"},
        {"names in another case", "[user]\nID=X9\n", user, "Id", "[user]\nID=X1\n"},
        {"every line of a repeated entry", "[User]\nId=X8\n[User]\nId=X9\n", user, "Id",
         "[User]\nId=X1\n[User]\nId=X1\n"},
        {"added after the last entry of the group's last section",
         "[User]\nA=1\n[Other]\nB=2\n[User]\nC=3\n; note\n\n[Last]\nD=4\n", user, "Id",
         "[User]\nA=1\n[Other]\nB=2\n[User]\nC=3\nId=X1\n; note\n\n[Last]\nD=4\n"},
        {"added after a header with no entries", "[User]\n[Other]\nB=2\n", user, "Id",
         "[User]\nId=X1\n[Other]\nB=2\n"},
        {"a new group at the end, the last line given its end", "[Other]\nB=\xE4", user, "Id",
         "[Other]\nB=\xE4\n[User]\nId=X1\n"},
        {"a new group with the file's line ends", "[Other]\r\nB=2\r\n", user, "Id",
         "[Other]\r\nB=2\r\n[User]\r\nId=X1\r\n"},
        {"an empty file", "", user, "Id", "[User]\nId=X1\n"},
        {"a group below is another group", "[User/Sub]\nId=X9\n", user, "Id", "[User/Sub]\nId=X9\n[User]\nId=X1\n"},
        {"the same group by another path", "[/User/]\nId=X9\n[Other/../User]\nA=1\n", user, "Id",
         "[/User/]\nId=X1\n[Other/../User]\nA=1\n"},
        {"escaped names", "[Us\\er]\nI\\d=X9\nI\\=d=X9\n", user, "Id", "[Us\\er]\nI\\d=X1\nI\\=d=X9\n"},
        {"comments and broken lines are no entries", "[User]\n; Id=X9\n# Id=X9\nId X9\n[User\nId=X8\n",
         user, "Id", "[User]\n; Id=X9\n# Id=X9\nId X9\n[User\nId=X1\n"},
        {"a header's trailing comment", "[User] ; mine\nId=X9\n", user, "Id", "[User] ; mine\nId=X1\n"},
        {"the root's entries come before the first header", "Id=X9\n[User]\nA=1\n", user, "Id",
         "Id=X9\n[User]\nA=1\nId=X1\n"},
        {"a UTF-8 byte-order mark kept", "\xEF\xBB\xBF[User]\nId=X9\n", user, "Id", "\xEF\xBB\xBF[User]\nId=X1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reading with no cut must give a whole file here, which the assertion requires before set
        // is tried.
        SettingsText text(c.before, false);
        ASSERT_TRUE(text.whole());
        // "X1" is the value every case's expected bytes contain for the entry.
        text.set(c.group, c.key, "X1");
        EXPECT_EQ(shown(text.bytes()), shown(c.after));
    }
}
