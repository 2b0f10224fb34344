// First-fit-decreasing packing over synthetic items.
#include "upload_test_support.h"

#include <climits>

using uploadtest::item;

namespace {

struct ItemShape
{
    const char* name;
    std::int64_t size;
    int flags;
    int fileIndex;
};

struct BatchCase
{
    const char* title;
    std::int32_t limit;
    std::vector<ItemShape> items;
    std::vector<std::vector<std::string>> batches;  // item names per request, in order
    std::vector<std::string> sortedItems;           // the item array after packing
};

// Every item's source path is "/data/<name>": with one-letter names 7 bytes, so a request
// of n such items is estimated at 593 + 250 n + its data.
const std::int32_t pieceLimit = 843 + 1 + 48 * 2048 + 2047;  // a piece of 48 blocks leaves room
const std::int64_t piece = 48 * 2048;

const BatchCase batchCases[] = {
    {"no items", 10000, {}, {}, {}},
    {"all fit in one request, largest first", 10000,
     {{"a", 10, 9, 0}, {"b", 300, 9, 1}, {"c", 20, 9, 2}},
     {{"b", "c", "a"}}, {"b", "c", "a"}},
    // A fits with neither B nor C, B fits with C, A fits with D; D would also fit beside
    // B and C but the first request is tried first.
    {"first fit, not best fit", 10000,
     {{"D", 2000, 9, 3}, {"C", 2950, 9, 2}, {"A", 6000, 9, 0}, {"B", 3000, 9, 1}},
     {{"A", "D"}, {"B", "C"}}, {"A", "B", "C", "D"}},
    {"an item over the limit goes alone and nothing joins it", 2000,
     {{"big", 5000, 9, 0}, {"s", 100, 9, 1}, {"t", 100, 9, 2}},
     {{"big"}, {"s", "t"}}, {"big", "s", "t"}},
    {"limit 0: one request per item", 0,
     {{"a", 1, 9, 0}, {"b", 0, 9, 1}, {"c", 2, 9, 2}},
     {{"c"}, {"a"}, {"b"}}, {"c", "a", "b"}},
    {"negative limit: one request per item", -100,
     {{"a", 1, 9, 0}, {"b", 2, 9, 1}},
     {{"b"}, {"a"}}, {"b", "a"}},
    {"equal sizes keep the order in which they were made", 10000,
     {{"x3", 5, 9, 0}, {"x1", 5, 9, 1}, {"big", 8000, 9, 2}, {"x2", 5, 9, 3}},
     {{"big", "x3", "x1", "x2"}}, {"big", "x3", "x1", "x2"}},
    {"three equal pieces alone go in file order", 843 + 1 + 2048,
     {{"p1", 2048, 6, 0}, {"p2", 2048, 6, 0}, {"p3", 2048, 14, 0}},
     {{"p1"}, {"p2"}, {"p3"}}, {"p1", "p2", "p3"}},
    // The last piece would fit beside the first; it must not overtake the second.
    {"a piece never goes before its file's previous piece", pieceLimit,
     {{"p1", piece, 6, 0}, {"p2", piece, 6, 0}, {"p3", 500, 14, 0}},
     {{"p1"}, {"p2", "p3"}}, {"p1", "p2", "p3"}},
    {"other files still fill earlier requests", pieceLimit,
     {{"p1", piece, 6, 0}, {"p2", piece, 6, 0}, {"p3", 500, 14, 0}, {"w", 400, 9, 1}},
     {{"p1", "w"}, {"p2", "p3"}}, {"p1", "p2", "p3", "w"}},
    {"pieces of two files are ordered per file", pieceLimit,
     {{"a1", piece, 6, 0}, {"a2", 300, 14, 0}, {"b1", piece, 6, 1}, {"b2", piece, 6, 1}, {"b3", 200, 14, 1}},
     {{"a1", "a2"}, {"b1"}, {"b2", "b3"}}, {"a1", "b1", "b2", "a2", "b3"}},
};

TEST(UploadBatches, FirstFitDecreasing)
{
    for (const BatchCase& c : batchCases) {
        SCOPED_TRACE(c.title);
        UploadContext context(nullptr);
        context.uploadLimit = c.limit;
        UploadFileArray items;
        for (const ItemShape& s : c.items)
            items.push_back(item(s.name, s.size, s.flags, s.fileIndex, s.flags == 9 ? 0 : 1));
        UploadBatchArray batches;
        const std::int64_t total = context.makeBatches(items, batches);

        std::vector<std::vector<std::string>> got;
        std::int64_t expectedTotal = 0;
        for (const UploadBatch& batch : batches) {
            got.emplace_back();
            std::int64_t names = 0, size = 0;
            for (const UploadFile* f : batch) {
                got.back().push_back(f->name.utf8_string());
                names += f->sourcePath.length();
                size += f->size;
            }
            const std::int64_t estimate = UploadContext::estimateRequestSize(names, size, batch.size());
            if (batch.size() > 1) {
                EXPECT_LE(estimate, c.limit) << "a shared request stays within the limit";
            }
            expectedTotal += estimate;
        }
        EXPECT_EQ(c.batches, got);
        EXPECT_EQ(expectedTotal, total);
        std::vector<std::string> sorted;
        for (const auto& f : items)
            sorted.push_back(f->name.utf8_string());
        EXPECT_EQ(c.sortedItems, sorted);
    }
}

TEST(UploadBatches, TotalsPast32Bits)
{
    UploadContext context(nullptr);
    context.uploadLimit = INT32_MAX;
    UploadFileArray items;
    for (int i = 0; i < 4; ++i)
        items.push_back(item("f" + std::to_string(i), 2000000000LL, 6, 0, 8000000000LL));
    UploadBatchArray batches;
    const std::int64_t total = context.makeBatches(items, batches);
    EXPECT_EQ(4u, batches.size());
    EXPECT_EQ(4 * UploadContext::estimateRequestSize(8, 2000000000LL, 1), total);
    EXPECT_GT(total, std::int64_t(INT32_MAX));
}

} // namespace
