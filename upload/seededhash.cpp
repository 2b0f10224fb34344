/*
 * Computes SipHash-2-4 over byte ranges and keeps one 128-bit key per process for it. The first
 * call to runHashKey draws the key from getrandom or, failing that, from clock readings, the
 * process id and a stack address hashed by sipHash24, and every later call returns that same key.
 */
#include "upload/seededhash.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

std::uint64_t rotate(std::uint64_t x, int bits)
{
    // bits must lie in 1..63, because a shift by 64 is undefined; the callers here pass 13 to 32.
    return (x << bits) | (x >> (64 - bits));
}

// Byte 0 lands lowest; count must be at most 8, and a count of 0 yields 0.
std::uint64_t littleEndian(const unsigned char* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

HashKey randomKey()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // A short read only advances got, EINTR retries, and any other error ends the loop with got
    // below 16.
    while (got < sizeof bytes) {
        const ssize_t read = getrandom(bytes + got, sizeof bytes - got, 0);
        if (read > 0)
            got += static_cast<std::size_t>(read);
        else if (read < 0 && errno != EINTR)
            break;
    }
    if (got == sizeof bytes)
        return {littleEndian(bytes, 8), littleEndian(bytes + 8, 8)};
    // A kernel without getrandom: the clock, the process and the place of the stack still
    // differ from run to run.
    const std::uint64_t mix[] = {
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
        static_cast<std::uint64_t>(getpid()), reinterpret_cast<std::uintptr_t>(&got)};
    return {sipHash24({0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull}, mix, sizeof mix),
            sipHash24({0x1716151413121110ull, 0x1f1e1d1c1b1a1918ull}, mix, sizeof mix)};
}

} // namespace

std::uint64_t sipHash24(const HashKey& key, const void* data, std::size_t size)
{
    std::uint64_t v0 = 0x736f6d6570736575ull ^ key.k0, v1 = 0x646f72616e646f6dull ^ key.k1,
                  v2 = 0x6c7967656e657261ull ^ key.k0, v3 = 0x7465646279746573ull ^ key.k1;
    auto round = [&] {
        v0 += v1;
        v1 = rotate(v1, 13) ^ v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotate(v1, 17) ^ v2;
        v2 = rotate(v2, 32);
    };
    auto compress = [&](std::uint64_t word) {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    };
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // For size 11, whole is 8: one full word, then a final word of the 3 tail bytes with 11 in its
    // top byte.
    const std::size_t whole = size - size % 8;
    for (std::size_t at = 0; at < whole; at += 8)
        compress(littleEndian(bytes + at, 8));
    // Only the low 8 bits of size survive the shift; for size 0 this is the only compression, of a
    // zero word.
    compress(littleEndian(bytes + whole, size % 8) | (static_cast<std::uint64_t>(size) << 56));
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

const HashKey& runHashKey()
{
    // Initialized once, on the first call, and C++ makes that initialization thread-safe.
    static const HashKey key = randomKey();
    return key;
}
