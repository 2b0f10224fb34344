// The reply readers and the decision which local files count as uploaded.
#include "upload_test_support.h"
#include "upload/reasons.h"

#include <map>

using uploadtest::array;
using uploadtest::item;
using uploadtest::parseXml;
using uploadtest::strings;

namespace {

// Copies the hash into a std::map keyed by UTF-8 strings. Comparisons then ignore the hash's
// iteration order, and a failure prints sorted keys.
std::map<std::string, std::string> entries(const UploadErrorHash& errors)
{
    std::map<std::string, std::string> out;
    for (const auto& entry : errors)
        out[entry.first.utf8_string()] = entry.second.utf8_string();
    return out;
}

struct ReplyCase
{
    const char* title;
    std::string body;
    // Names expected to be appended to the existing list, in reply order, with duplicates and
    // empty names kept.
    std::vector<std::string> existing;
    // Messages expected for each file name. A message read before any file element inside its
    // error element is keyed by the empty name, and each later file element changes the name the
    // following messages go under.
    std::map<std::string, std::string> errors;
    bool wholeRequest;  // a message under no file name: the request is refused whole
};

const char expired[] = "Your login session has expired. Please log in again.";

// In the first row b.jpg goes only into errors: a file inside an error element is not an existing
// name.
const ReplyCase existingCases[] = {
    {"file, error, file",
     "<drovik_existing><file>a.jpg</file><error><file>b.jpg</file><message>too big</message></error>"
     "<file>c.jpg</file></drovik_existing>",
     {"a.jpg", "c.jpg"}, {{"b.jpg", "too big"}}, false},
    {"blanks and line breaks around names are removed",
     "<drovik_existing><file>\n\t a b.jpg \r\n</file><error><file> x </file><message>\n m \n</message></error>"
     "</drovik_existing>",
     {"a b.jpg"}, {{"x", "m"}}, false},
    {"message before file goes under the empty name",
     "<drovik_existing><error><message>first</message><file>a</file><message>second</message></error>"
     "</drovik_existing>",
     {}, {{"", "first"}, {"a", "second"}}, true},
    {"later message for a name wins",
     "<drovik_existing><error><file>a</file><message>one</message></error>"
     "<error><file>a</file><message>two</message></error></drovik_existing>",
     {}, {{"a", "two"}}, false},
    {"file without message adds nothing",
     "<drovik_existing><error><file>a</file></error><error><message>x</message><file>b</file></error></drovik_existing>",
     {}, {{"", "x"}}, true},
    {"empty elements read as empty names and duplicates stay",
     "<drovik_existing><file/><file>  </file><file>d</file><file>d</file></drovik_existing>",
     {"", "", "d", "d"}, {}, false},
    {"other and nested children are skipped",
     "<drovik_existing><x><file>no</file></x><File>no</File><!-- file --><file>yes</file>"
     "<error><x><message>no</message></x><junk/></error></drovik_existing>",
     {"yes"}, {}, false},
    {"first child decides the text", "<drovik_existing><file><b>x</b>y</file><file><![CDATA[ c ]]></file></drovik_existing>",
     {"", "c"}, {}, false},
    // The service's report of a session it has forgotten names no file.
    {"an entry without a file name", "<drovik_existing><file>a.jpg</file><error><message>" + std::string(expired)
     + "</message></error></drovik_existing>", {"a.jpg"}, {{"", expired}}, true},
    {"an entry with an empty file name",
     "<drovik_existing><error><file> </file><message>m</message></error><error><file>b</file><message>n</message>"
     "</error></drovik_existing>", {}, {{"", "m"}, {"b", "n"}}, true},
};

// existing and errors start non-empty, so the test also shows that readExisting appends to both
// and keeps earlier rows. In every row here its return is true exactly when some message landed
// under the empty name.
TEST(UploadReplies, ReadExisting)
{
    for (const ReplyCase& c : existingCases) {
        SCOPED_TRACE(c.title);
        auto doc = parseXml(c.body);
        ASSERT_TRUE(doc);
        wxArrayString existing;
        existing.Add("earlier");
        UploadErrorHash errors;
        errors["kept"] = "old";
        EXPECT_EQ(c.wholeRequest, UploadContext::readExisting(*doc->GetRoot(), existing, errors));
        std::vector<std::string> expected = c.existing;
        expected.insert(expected.begin(), "earlier");
        EXPECT_EQ(expected, strings(existing));
        // The expected map also holds the prefilled kept row, which readExisting must leave in
        // place.
        auto expectedErrors = c.errors;
        expectedErrors.emplace("kept", "old");
        EXPECT_EQ(expectedErrors, entries(errors));
    }
}

TEST(UploadReplies, ReadReportTakesOnlyErrors)
{
    // Only error elements are read: the bare file a is ignored. One error element may pair several
    // file and message children, and each message goes to the file named last before it.
    auto doc = parseXml("<whatever><file>a</file><error><file>b</file><message>bad</message></error>"
                        "<error><file>c</file><message>worse</message><file>d</file><message>x</message></error>"
                        "</whatever>");
    ASSERT_TRUE(doc);
    UploadErrorHash errors;
    // No message here falls under the empty name, so readReport returns false.
    EXPECT_FALSE(UploadContext::readReport(*doc->GetRoot(), errors));
    EXPECT_EQ((std::map<std::string, std::string>{{"b", "bad"}, {"c", "worse"}, {"d", "x"}}), entries(errors));

    // The report of an expired session speaks for the whole request.
    doc = parseXml("<drovik_report><error><file></file><message>" + std::string(expired)
                   + "</message></error></drovik_report>");
    ASSERT_TRUE(doc);
    errors.clear();
    // The empty file element keys the message by the empty name, which makes readReport return
    // true.
    EXPECT_TRUE(UploadContext::readReport(*doc->GetRoot(), errors));
    EXPECT_EQ((std::map<std::string, std::string>{{"", expired}}), entries(errors));
}

// One upload item as built for these tests: items of one local file share fileIndex, and sent
// tells whether the item went out in an answered request.
struct Item
{
    const char* name;
    // Passed through to the item. Rows titled as split files give several items of one name the
    // same fileIndex.
    int flags;
    int fileIndex;
    bool sent;
};

// A collectSuccessful row. existing holds the names the service already has, selected the names
// chosen for replacing, errors the names with a failure row, and successful the names expected
// after "before".
struct CollectCase
{
    const char* title;
    // Items of one name with different fileIndex values are separate local files, each of which
    // may count on its own.
    std::vector<Item> items;
    std::vector<std::string> existing, selected, errors;
    std::vector<std::string> successful;
};

const CollectCase collectCases[] = {
    {"nothing existing: every file without an error counts once",
     {{"b", 9, 0, true}, {"a", 9, 1, true}, {"c", 9, 2, true}}, {}, {}, {"b"}, {"a", "c"}},
    {"every file has an error", {{"a", 9, 0, true}, {"b", 9, 1, true}}, {}, {}, {"a", "b"}, {}},
    {"refused, replaced and failed",
     {{"a.jpg", 9, 0, true}, {"b.jpg", 9, 1, true}, {"c.jpg", 9, 2, true}, {"d.jpg", 9, 3, true}},
     {"c.jpg", "a.jpg"}, {"c.jpg"}, {"d.jpg"}, {"b.jpg", "c.jpg"}},
    {"nothing chosen: existing names do not count",
     {{"a", 9, 0, true}, {"b", 9, 1, true}}, {"a", "b"}, {}, {}, {}},
    {"a split file counts once",
     {{"big", 6, 0, true}, {"big", 6, 0, true}, {"big", 14, 0, true}}, {}, {}, {}, {"big"}},
    {"two files x, x existing once, not chosen: one counts",
     {{"x", 9, 0, true}, {"x", 9, 1, true}}, {"x"}, {}, {}, {"x"}},
    {"two files x, x existing twice, both chosen: both count",
     {{"x", 9, 0, true}, {"x", 9, 1, true}}, {"x", "x"}, {"x", "x"}, {}, {"x", "x"}},
    {"two files x, x existing twice, one chosen: one counts",
     {{"x", 9, 0, true}, {"x", 9, 1, true}}, {"x", "x"}, {"x"}, {}, {"x"}},
    {"an error uses up its existing and chosen entries",
     {{"x", 9, 0, true}, {"x", 9, 1, true}}, {"x", "x"}, {"x"}, {"x"}, {}},
    {"error, existing and chosen: does not count, the walk goes on",
     {{"a", 9, 0, true}, {"b", 9, 1, true}, {"c", 9, 2, true}}, {"b", "c"}, {"b"}, {"b"}, {"a"}},
    // An existing name that matches no item no longer blocks the names after it.
    {"an unmatched existing name does not block the walk",
     {{"a.jpg", 9, 0, true}, {"c.jpg", 9, 1, true}}, {"b.jpg", "c.jpg"}, {}, {}, {"a.jpg"}},
    {"an empty existing name does not block the walk",
     {{"a", 9, 0, true}, {"b", 9, 1, true}}, {"", "b"}, {}, {}, {"a"}},
    {"names come out in byte order",
     {{"b", 9, 0, true}, {"B", 9, 1, true}, {"a", 9, 2, true}, {"ab", 9, 3, true}}, {}, {}, {},
     {"B", "a", "ab", "b"}},
    // Only files whose every item went out in an answered request count.
    {"unsent whole files do not count",
     {{"a", 9, 0, true}, {"b", 9, 1, false}}, {}, {}, {}, {"a"}},
    {"a split file with one unsent piece does not count",
     {{"s", 6, 0, true}, {"s", 14, 0, false}, {"t", 6, 1, true}, {"t", 14, 1, true}}, {}, {}, {}, {"t"}},
    // Items of equal name may be walked in either order: both orders are listed, and in
    // each the one file that went out is refused as existing.
    {"an unsent file uses up no existing entry",
     {{"x", 9, 0, false}, {"x", 9, 1, true}}, {"x"}, {}, {}, {}},
    {"an unsent file does not take a refused file's place",
     {{"x", 9, 0, true}, {"x", 9, 1, false}}, {"x"}, {}, {}, {}},
    {"an unsent file uses up no chosen entry",
     {{"x", 9, 0, false}, {"x", 9, 1, true}}, {"x", "x"}, {"x"}, {}, {"x"}},
};

// Each row gets fresh items and lists. successful starts with "before" to show that names are
// appended after what is already there.
TEST(UploadCollect, SuccessfulNames)
{
    for (const CollectCase& c : collectCases) {
        SCOPED_TRACE(c.title);
        UploadFileArray items;
        for (const Item& i : c.items) {
            // sent is set after the item is built, from the row.
            items.push_back(item(i.name, 1, i.flags, i.fileIndex));
            items.back()->sent = i.sent;
            // Not temporary: nothing on disk to delete.
            items.back()->flags &= ~UploadFile::TempFile;
        }
        UploadErrorHash errors;
        for (const std::string& name : c.errors)
            errors[wxString::FromUTF8(name)] = "failed";
        wxArrayString existing = array(c.existing), selected = array(c.selected), successful;
        successful.Add("before");
        UploadContext context(nullptr);
        context.collectSuccessful(items, existing, selected, errors, successful);
        std::vector<std::string> expected = c.successful;
        expected.insert(expected.begin(), "before");
        // The expected order is byte order, so "B" comes before "a" and "ab" before "b".
        EXPECT_EQ(expected, strings(successful));
    }
}

// After the requests: every file that did not go out in an answered request is named
// with why the upload stopped before it, unless it has a row already; and a chosen name
// with any row is not replaced.
struct UnsentCase
{
    const char* title;
    std::vector<Item> items;
    int stopped;   // the code that ended the requests
    bool refused;  // a reply refused its request whole
    std::map<std::string, std::string> before, after;
};

// Rows with stopped 0 and refused false add nothing. With refused set, each unsent file gets
// reason::refused, and the other stopped values give reason::failed or reason::cancelled as
// listed. A row already present under a name, including the empty name, is kept, and a split file
// is named once because rows are keyed by name.
const UnsentCase unsentCases[] = {
    {"every request answered: nothing added", {{"a", 9, 0, true}, {"b", 9, 1, true}}, 0, false,
     {{"c", reason::unreadable}}, {{"c", reason::unreadable}}},
    {"a request refused whole: its files and the later ones",
     {{"a", 9, 0, true}, {"b", 9, 1, false}, {"c", 9, 2, false}}, 0, true, {{"", expired}},
     {{"", expired}, {"b", reason::refused}, {"c", reason::refused}}},
    {"the service's message for a name stays", {{"a", 9, 0, false}, {"b", 9, 1, false}}, 0, true,
     {{"", "Invalid file name."}, {"a", "Piece out of order"}},
     {{"", "Invalid file name."}, {"a", "Piece out of order"}, {"b", reason::refused}}},
    {"a split file with a piece unsent is named once",
     {{"s", 6, 0, true}, {"s", 14, 0, false}, {"t", 6, 1, true}, {"t", 14, 1, true}}, 0, true, {},
     {{"s", reason::refused}}},
    {"a failed request", {{"a", 9, 0, true}, {"b", 9, 1, false}}, 312, false, {}, {{"b", reason::failed}}},
    {"a reply that is not XML", {{"a", 9, 0, false}}, 316, false, {}, {{"a", reason::failed}}},
    {"a cancel", {{"a", 9, 0, true}, {"b", 9, 1, false}, {"c", 9, 2, false}}, 2, false, {},
     {{"b", reason::cancelled}, {"c", reason::cancelled}}},
    {"a file changed before it was sent keeps its reason", {{"a", 9, 0, false}}, 2, false,
     {{"a", reason::changed}}, {{"a", reason::changed}}},
};

// Runs nameUnsentFiles on each row, then checks replaceable against the same filled hash.
TEST(UploadCollect, UnsentFilesAreNamed)
{
    for (const UnsentCase& c : unsentCases) {
        SCOPED_TRACE(c.title);
        UploadFileArray items;
        for (const Item& i : c.items) {
            items.push_back(item(i.name, 1, i.flags, i.fileIndex));
            items.back()->sent = i.sent;
        }
        UploadErrorHash errors;
        for (const auto& entry : c.before)
            errors[wxString::FromUTF8(entry.first)] = wxString::FromUTF8(entry.second);
        // Fills errors in place; rows that were already there stay, as the before maps show.
        UploadContext::nameUnsentFiles(items, c.stopped, c.refused, errors);
        EXPECT_EQ(c.after, entries(errors));

        // None of the named files is replaced when chosen; the others are.
        wxArrayString selected;
        // Every item's name is chosen. replaceable must return, in chosen order, just the names
        // that have no row after naming, so a file named as unsent or failed is not replaced.
        std::vector<std::string> replaceable;
        for (const Item& i : c.items) {
            selected.Add(i.name);
            // A split file's name is chosen once per item, so the expected list keeps those
            // duplicates too, as for t in the split row.
            if (!c.after.count(i.name))
                replaceable.push_back(i.name);
        }
        EXPECT_EQ(replaceable, strings(UploadContext::replaceable(selected, errors)));
    }
}

} // namespace
