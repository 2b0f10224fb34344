#include "upload/seededhash.h"

#include <wx/hashmap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

const HashKey referenceKey{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};

// The published values for the key 00 01 .. 0f and the messages 00 01 .. (length - 1).
TEST(SeededHash, SipHashGivesThePublishedValues)
{
    const struct
    {
        size_t length;
        std::uint64_t hash;
    } cases[] = {{0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
                 {8, 0x93f5f5799a932462ull},  {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull}};
    std::vector<unsigned char> message(64);
    std::iota(message.begin(), message.end(), 0);
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, sipHash24(referenceKey, message.data(), c.length)) << c.length << " bytes";
}

// count names of eight letters and digits whose hashes agree modulo buckets, found by
// brute force as someone who knows the hash would find them.
std::vector<wxString> collidingNames(const std::function<unsigned long(const wxString&)>& hash, size_t count,
                                     unsigned long buckets)
{
    std::vector<wxString> names;
    const unsigned long target = hash("aaaaaaaa") % buckets;
    for (unsigned long n = 0; names.size() < count; ++n) {
        wxString name;
        for (unsigned long rest = n, i = 0; i < 8; ++i, rest /= 36)
            name += "abcdefghijklmnopqrstuvwxyz0123456789"[rest % 36];
        if (hash(name) % buckets == target)
            names.push_back(name);
    }
    return names;
}

// The most names that share one bucket.
size_t fullestBucket(const std::vector<wxString>& names, const SeededStringHash& hash, unsigned long buckets)
{
    std::map<unsigned long, size_t> load;
    for (const wxString& name : names)
        ++load[hash(name) % buckets];
    size_t most = 0;
    for (const auto& bucket : load)
        most = std::max(most, bucket.second);
    return most;
}

// Names that share a bucket under the toolkit's unkeyed hash, or under one key, spread out
// under another key and under the run's own: whoever picks the names cannot know the key.
TEST(SeededHash, NamesChosenToCollideSpreadUnderAnotherKey)
{
    const unsigned long buckets = 1031;
    const HashKey otherKey{0x243f6a8885a308d3ull, 0x13198a2e03707344ull};
    const struct
    {
        const char* chosenAgainst;
        std::function<unsigned long(const wxString&)> hash;
    } attacks[] = {
        {"the toolkit's hash", wxStringHash()},
        {"the reference key", SeededStringHash(referenceKey)},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.chosenAgainst);
        const std::vector<wxString> names = collidingNames(attack.hash, 64, buckets);
        ASSERT_EQ(64u, names.size());
        for (const SeededStringHash& hash : {SeededStringHash(otherKey), SeededStringHash()})
            EXPECT_LE(fullestBucket(names, hash, buckets), 5u);
    }
    EXPECT_EQ(64u, fullestBucket(collidingNames(SeededStringHash(referenceKey), 64, buckets),
                                 SeededStringHash(referenceKey), buckets))
        << "the names do collide under the key they were chosen against";
}

// Within a run every table hashes alike, and equal texts hash equal however they were made.
TEST(SeededHash, EqualTextsHashEqualWithinARun)
{
    const wxString fromUtf8 = wxString::FromUTF8("Gr\xc3\xb6\xc3\x9f" "e.jpg");
    const wxString fromWide(L"Gr\u00f6\u00dfe.jpg");
    ASSERT_EQ(fromUtf8, fromWide);
    EXPECT_EQ(SeededStringHash()(fromUtf8), SeededStringHash()(fromWide));
    EXPECT_EQ(SeededStringHash(referenceKey)(fromUtf8), SeededStringHash(referenceKey)(fromWide));
    EXPECT_NE(SeededStringHash(referenceKey)(fromUtf8), SeededStringHash(referenceKey)("Grosse.jpg"));
}

} // namespace
