// A string hash for tables keyed by names that come from outside (the service's replies,
// the member's files): keyed with a secret drawn once per run, so that no one who picks
// the names can make them fall into one bucket.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

struct HashKey
{
    std::uint64_t k0 = 0, k1 = 0;
};

// SipHash-2-4 of the bytes under the key (the key's halves are its two little-endian
// 8-byte words).
std::uint64_t sipHash24(const HashKey& key, const void* data, std::size_t size);

// This run's key: random, the same for every table of the run.
const HashKey& runHashKey();

struct SeededStringHash
{
    SeededStringHash() : key(runHashKey()) {}
    explicit SeededStringHash(const HashKey& key) : key(key) {}
    unsigned long operator()(const wxString& text) const noexcept
    {
        return static_cast<unsigned long>(sipHash24(key, text.wx_str(), text.length() * sizeof(wxStringCharType)));
    }

    HashKey key;
};
