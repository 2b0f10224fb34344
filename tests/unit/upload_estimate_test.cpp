// The request-size estimate, the split arithmetic and the two item orders, as pure
// functions over synthetic sizes (files of several GiB are never written).
#include "upload_test_support.h"

#include <algorithm>
#include <climits>

namespace {

// Holding these in int64 keeps products such as 3 * GiB, which is past INT32_MAX, from
// overflowing.
const std::int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

TEST(UploadEstimate, Formula)
{
    struct Case
    {
        std::int64_t nameLen, dataSize, count, estimate;
    } cases[] = {
        {0, 0, 0, 593},
        {20, 1000, 1, 1856},
        {0, 0, 1, 836},
        {35, 70000, 3, 593 + 3 * 243 + 35 + 70000},
        // Past 2 GiB and 4 GiB the estimate keeps counting.
        {10, 3 * GiB, 1, 593 + 243 + 10 + 3 * GiB},
        {10, 2 * GiB - 1, 1, 593 + 243 + 10 + 2 * GiB - 1},
        {100000, 5 * GiB, 1000, 593 + 243 * 1000 + 100000 + 5 * GiB},
    };
    // The rows fix the estimate as 593, plus 243 per item, plus the name bytes, plus the data: 20
    // name bytes, 1000 data bytes and one item give 593 + 243 + 20 + 1000 = 1856.
    for (const Case& c : cases)
        EXPECT_EQ(c.estimate, UploadContext::estimateRequestSize(c.nameLen, c.dataSize, c.count))
            << c.nameLen << " " << c.dataSize << " " << c.count;
}

TEST(UploadEstimate, PieceCapacity)
{
    struct Case
    {
        std::int32_t limit;
        std::int64_t overhead, capacity;
    } cases[] = {
        {1000 + 4 * 2048 + 1, 1000, 4 * 2048},  // k * 2048 + h stays below the limit
        {1000 + 4 * 2048, 1000, 3 * 2048},
        {1000 + 2048 + 1, 1000, 2048},
        {1000 + 2048, 1000, 0},  // not even one block
        {0, 836, 0},
        {-5, 836, 0},
        {INT32_MIN, 836, 0},
        {INT32_MAX, 836, (INT32_MAX - 837) / 2048 * 2048},
    };
    // The capacity is the largest whole number of 2048-byte blocks k for which k * 2048 + overhead
    // stays strictly below the limit. A limit of exactly 1000 + 4 * 2048 allows only 3 blocks.
    // Limits of zero or less give 0.
    for (const Case& c : cases)
        EXPECT_EQ(c.capacity, UploadContext::pieceCapacity(c.limit, c.overhead)) << c.limit << " " << c.overhead;
}

TEST(UploadEstimate, SplitPlan)
{
    const std::int64_t nameLen = 20;
    const std::int64_t h = UploadContext::estimateRequestSize(nameLen, 0, 1);  // 856
    // A limit with room for exactly four blocks beside the 856 bytes of overhead.
    const std::int32_t fourBlocks = static_cast<std::int32_t>(h + 4 * 2048 + 1);
    struct Case
    {
        const char* title;
        std::int32_t limit;
        std::int64_t size;
        std::int64_t pieces, pieceSize, lastSize;
    } cases[] = {
        {"estimate equal to the limit is whole", 1856, 1000, 0, 0, 0},
        {"one byte more, but no room for a block: whole", 1856, 1001, 0, 0, 0},
        {"ten blocks and 100 bytes", fourBlocks, 10 * 2048 + 100, 3, 4 * 2048, 2 * 2048 + 100},
        {"exactly eight blocks", fourBlocks, 8 * 2048, 2, 4 * 2048, 4 * 2048},
        {"one byte past the limit", fourBlocks, 4 * 2048 + 2, 2, 4 * 2048, 2},
        {"empty file", fourBlocks, 0, 0, 0, 0},
        {"limit 0 before any listing", 0, 5000, 0, 0, 0},
        {"negative limit", -1, 5000, 0, 0, 0},
        {"no room for one block", static_cast<std::int32_t>(h + 2048), 5000, 0, 0, 0},
        {"room for exactly one block", static_cast<std::int32_t>(h + 2049), 5000, 3, 2048, 5000 - 4096},
        {"3 GiB with a 10 MiB limit", static_cast<std::int32_t>(10 * MiB), 3 * GiB, 308, (10 * MiB - h - 1) / 2048 * 2048,
         3 * GiB - 307 * ((10 * MiB - h - 1) / 2048 * 2048)},
        {"just under 2 GiB with a 256 MiB limit", static_cast<std::int32_t>(256 * MiB), 2 * GiB - 1, 9,
         (256 * MiB - h - 1) / 2048 * 2048, 2 * GiB - 1 - 8 * ((256 * MiB - h - 1) / 2048 * 2048)},
        {"6 GiB with the largest limit", INT32_MAX, 6 * GiB, 4, (INT32_MAX - h - 1) / 2048 * 2048,
         6 * GiB - 3 * ((INT32_MAX - h - 1) / 2048 * 2048)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Zero pieces means the file is sent whole. That happens when its estimate is within the
        // limit, when the file is empty, or when no block fits. With fourBlocks, 10 * 2048 + 100
        // bytes make two pieces of 8192 and a last piece of 4196.
        const UploadContext::SplitPlan plan = UploadContext::planSplit(c.limit, nameLen, c.size);
        EXPECT_EQ(c.pieces, plan.pieces);
        EXPECT_EQ(c.pieceSize, plan.pieceSize);
        EXPECT_EQ(c.lastSize, plan.lastSize);
        if (plan.pieces > 0) {
            // Full pieces of whole blocks, all within the limit, adding up to the file.
            EXPECT_EQ(0, plan.pieceSize % 2048);
            EXPECT_GT(plan.lastSize, 0);
            EXPECT_LE(plan.lastSize, plan.pieceSize);
            EXPECT_EQ(c.size, (plan.pieces - 1) * plan.pieceSize + plan.lastSize);
            // Strictly below the limit, the same bound pieceCapacity uses.
            EXPECT_LT(UploadContext::estimateRequestSize(nameLen, plan.pieceSize, 1), c.limit);
        }
    }
}

TEST(UploadEstimate, SplitAtTheLimitBoundary)
{
    // With a limit that has room for blocks, the file whose single-file estimate equals
    // the limit is whole and one byte more splits it.
    const std::int64_t nameLen = 20;
    const std::int32_t limit = 100000;
    // 100000 - 856 = 99144 bytes give an estimate equal to the limit, so the file stays whole,
    // while 99145 bytes split it into two pieces.
    const std::int64_t fits = limit - UploadContext::estimateRequestSize(nameLen, 0, 1);
    EXPECT_EQ(limit, UploadContext::estimateRequestSize(nameLen, fits, 1));
    EXPECT_EQ(0, UploadContext::planSplit(limit, nameLen, fits).pieces);
    EXPECT_EQ(2, UploadContext::planSplit(limit, nameLen, fits + 1).pieces);
}

TEST(UploadItemOrder, Comparisons)
{
    using uploadtest::item;
    struct Case
    {
        const char* a;
        std::int64_t aSize;
        const char* b;
        std::int64_t bSize;
        int byName, bySize;
    } cases[] = {
        {"a", 10, "b", 5, -1, -1},
        {"b", 5, "a", 10, 1, 1},
        {"same", 7, "same", 7, 0, 0},
        {"Zebra", 1, "apple", 1, -1, 0},  // upper case before lower case
        {"abc", 1, "abcd", 1, -1, 0},     // a prefix first
        {"\xc3\xa9", 1, "z", 1, 1, 0},    // non-ASCII after ASCII (unsigned bytes)
        {"big", 5 * GiB, "small", 3 * GiB, -1, -1},
        {"x", 0, "y", 2 * GiB, -1, 1},
    };
    // The name order compares bytes as unsigned, so upper case sorts first, a prefix sorts first,
    // and bytes of 0x80 and above sort last. The size order puts larger items first and returns 0
    // for equal sizes.
    for (const Case& c : cases) {
        auto a = item(c.a, c.aSize), b = item(c.b, c.bSize);
        EXPECT_EQ(c.byName, compareUploadFileNames(*a, *b)) << c.a << " " << c.b;
        EXPECT_EQ(c.bySize, compareUploadFileSizes(*a, *b)) << c.a << " " << c.b;
    }
}

TEST(UploadItem, EmptySourcePathTakesThePath)
{
    // An empty fourth argument makes sourcePath take the first argument, while a non-empty one is
    // kept as given.
    UploadFile piece("/tmp/aXYZ", 5, "a.jpg", "", 6, 100);
    EXPECT_EQ("/tmp/aXYZ", piece.sourcePath);
    UploadFile whole("/p/a.jpg", 5, "a.jpg", "/q/a.jpg", 9, 0);
    EXPECT_EQ("/q/a.jpg", whole.sourcePath);
}

} // namespace
