// Twofish with full keying: at key set-up the S-box stages of g and the MDS multiplication
// are folded into four keyed tables, so g costs four lookups and three XORs per call.
#include "service/twofish.h"

#include <array>
#include <cstring>

namespace {

typedef std::uint32_t Word;
typedef std::uint8_t Byte;

constexpr int blockBytes = 16;
constexpr int blockBits = 128;
constexpr int roundPairs = 16;

inline Word rol(Word x, unsigned n) { return (x << n) | (x >> (32 - n)); }
inline Word ror(Word x, unsigned n) { return (x >> n) | (x << (32 - n)); }
inline Byte byteOf(Word x, int j) { return static_cast<Byte>(x >> (8 * j)); }

inline Word loadWord(const Byte* p)
{
    return Word(p[0]) | (Word(p[1]) << 8) | (Word(p[2]) << 16) | (Word(p[3]) << 24);
}

inline void storeWord(Word w, Byte* p)
{
    for (int j = 0; j < 4; ++j)
        p[j] = byteOf(w, j);
}

// Product of a and b in GF(2^8) modulo the field polynomial poly (with its x^8 bit).
Byte gfMultiply(Byte a, Byte b, unsigned poly)
{
    unsigned product = 0;
    unsigned shifted = a;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= shifted;
        shifted <<= 1;
        if (shifted & 0x100)
            shifted ^= poly;
    }
    return static_cast<Byte>(product);
}

// The fixed permutations q0 and q1, built from their four 4-bit permutations each.
typedef std::array<Byte, 256> Permutation;

Permutation buildQ(const Byte t[4][16])
{
    auto ror4 = [](unsigned x) { return ((x >> 1) | (x << 3)) & 0xF; };
    Permutation q{};
    for (unsigned x = 0; x < 256; ++x) {
        unsigned a = x >> 4, b = x & 0xF;
        for (int half = 0; half < 2; ++half) {
            unsigned a1 = a ^ b;
            unsigned b1 = a ^ ror4(b) ^ ((8 * a) & 0xF);
            a = t[2 * half][a1];
            b = t[2 * half + 1][b1];
        }
        q[x] = static_cast<Byte>((b << 4) | a);
    }
    return q;
}

const Byte q0Nibbles[4][16] = {
    {0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
    {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
    {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
    {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA},
};
const Byte q1Nibbles[4][16] = {
    {0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
    {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
    {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
    {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA},
};

// MDS matrix (rows r, columns j) over GF(2^8) with polynomial 0x169.
const Byte mds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};
constexpr unsigned mdsPoly = 0x169;

// Reed-Solomon matrix that turns 8 key bytes into one S-box key word, polynomial 0x14D.
const Byte rs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};
constexpr unsigned rsPoly = 0x14D;

// Which permutation (0: q0, 1: q1) each stage of h applies to byte j. Stage 0 runs only
// for 256-bit keys, stage 1 for 192 and 256 bits; stages 2 and 3 always; the last one is
// folded into the MDS column tables.
const Byte qStage[4][4] = {
    {1, 0, 0, 1},
    {1, 1, 0, 0},
    {0, 1, 0, 1},
    {0, 0, 1, 1},
};
const Byte qLast[4] = {1, 0, 1, 0};

struct Tables
{
    Permutation q[2];
    // Column j of the MDS matrix times the last permutation of byte j's chain.
    Word mdsColumnTables[4][256];
};

// Built on first use; a function-local static is initialised once, thread-safely.
const Tables& tables()
{
    static const Tables built = [] {
        Tables t{};
        t.q[0] = buildQ(q0Nibbles);
        t.q[1] = buildQ(q1Nibbles);
        for (int j = 0; j < 4; ++j)
            for (int x = 0; x < 256; ++x) {
                Byte p = t.q[qLast[j]][x];
                Word w = 0;
                for (int r = 0; r < 4; ++r)
                    w |= Word(gfMultiply(mds[r][j], p, mdsPoly)) << (8 * r);
                t.mdsColumnTables[j][x] = w;
            }
        return t;
    }();
    return built;
}

// Byte j of h's input through every stage but the last, with byte j of the list words L
// (k of them) XORed in between.
Byte hChain(const Tables& t, int j, Byte x, const Word* list, int k)
{
    if (k == 4)
        x = t.q[qStage[0][j]][x] ^ byteOf(list[3], j);
    if (k >= 3)
        x = t.q[qStage[1][j]][x] ^ byteOf(list[2], j);
    x = t.q[qStage[2][j]][x] ^ byteOf(list[1], j);
    x = t.q[qStage[3][j]][x] ^ byteOf(list[0], j);
    return x;
}

Word h(const Tables& t, Word x, const Word* list, int k)
{
    Word result = 0;
    for (int j = 0; j < 4; ++j)
        result ^= t.mdsColumnTables[j][hChain(t, j, byteOf(x, j), list, k)];
    return result;
}

Word rsEncode(Word even, Word odd)
{
    Byte m[8];
    storeWord(even, m);
    storeWord(odd, m + 4);
    Word result = 0;
    for (int r = 0; r < 4; ++r) {
        Byte s = 0;
        for (int c = 0; c < 8; ++c)
            s ^= gfMultiply(rs[r][c], m[c], rsPoly);
        result |= Word(s) << (8 * r);
    }
    return result;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first ceil(bits/4) characters of text as bytes in text order (first digit of a pair
// the high half), four bytes to a little-endian word. Stops at the first character that
// is not a hex digit (the terminating NUL included); digits before it stay.
bool parseHexWords(Word* words, int bits, const char* text)
{
    std::memset(words, 0, sizeof(Word) * ((bits + 31) / 32));
    const int digits = (bits + 3) / 4;
    for (int i = 0; i < digits; ++i) {
        int d = hexDigit(text[i]);
        if (d < 0)
            return false;
        words[i / 8] |= Word(d) << (4 * ((i ^ 1) % 8));
    }
    return true;
}

// Swaps round-key pair positions r and 15-r; the whitening words stay.
void reverseRoundPairs(TwofishKey& key, std::uint8_t target)
{
    for (int r = 0; r < roundPairs / 2; ++r) {
        Word* low = key.expandedKey + 8 + 2 * r;
        Word* high = key.expandedKey + 38 - 2 * r;
        std::swap(low[0], high[0]);
        std::swap(low[1], high[1]);
    }
    key.direction = target;
}

void buildKeySchedule(TwofishKey& key)
{
    const Tables& t = tables();
    const int k = key.keyBits / 64;
    Word even[4], odd[4], sbox[4];
    for (int i = 0; i < k; ++i) {
        even[i] = key.keyWords[2 * i];
        odd[i] = key.keyWords[2 * i + 1];
        sbox[k - 1 - i] = rsEncode(even[i], odd[i]);
    }

    const Word rho = 0x01010101;
    for (Word i = 0; i < 20; ++i) {
        Word a = h(t, 2 * i * rho, even, k);
        Word b = rol(h(t, (2 * i + 1) * rho, odd, k), 8);
        key.expandedKey[2 * i] = a + b;
        key.expandedKey[2 * i + 1] = rol(a + 2 * b, 9);
    }

    for (int x = 0; x < 256; ++x) {
        const Byte in = static_cast<Byte>(x);
        key.keyedTables[2 * x] = t.mdsColumnTables[0][hChain(t, 0, in, sbox, k)];
        key.keyedTables[2 * x + 1] = t.mdsColumnTables[1][hChain(t, 1, in, sbox, k)];
        key.keyedTables[512 + 2 * x] = t.mdsColumnTables[2][hChain(t, 2, in, sbox, k)];
        key.keyedTables[513 + 2 * x] = t.mdsColumnTables[3][hChain(t, 3, in, sbox, k)];
    }

    if (key.direction == twofishForEncryption)
        reverseRoundPairs(key, twofishForEncryption);
}

// The keyed g function and the two halves of F.
struct RoundFunction
{
    const Word* tables;

    Word g0(Word x) const
    {
        return tables[2 * byteOf(x, 0)] ^ tables[2 * byteOf(x, 1) + 1] ^
               tables[512 + 2 * byteOf(x, 2)] ^ tables[513 + 2 * byteOf(x, 3)];
    }
    // g(ROL(x, 8)): x's bytes 3, 0, 1, 2 feed T0, T1, T2, T3.
    Word g1(Word x) const
    {
        return tables[2 * byteOf(x, 3)] ^ tables[2 * byteOf(x, 0) + 1] ^
               tables[512 + 2 * byteOf(x, 1)] ^ tables[513 + 2 * byteOf(x, 2)];
    }
};

// One block forward. keys: the expanded key in encryption order (pair position 15 holds
// round 0's keys).
void encryptBlock(const RoundFunction& f, const Word* keys, const Word in[4], Word out[4])
{
    Word r0 = in[0] ^ keys[0], r1 = in[1] ^ keys[1], r2 = in[2] ^ keys[2], r3 = in[3] ^ keys[3];
    for (int step = 0; step < roundPairs; step += 2) {
        const Word* k = keys + 8 + 2 * (15 - step);
        Word t0 = f.g0(r0), t1 = f.g1(r1);
        r2 = ror(r2 ^ (t0 + t1 + k[0]), 1);
        r3 = rol(r3, 1) ^ (t0 + 2 * t1 + k[1]);
        k -= 2;
        t0 = f.g0(r2);
        t1 = f.g1(r3);
        r0 = ror(r0 ^ (t0 + t1 + k[0]), 1);
        r1 = rol(r1, 1) ^ (t0 + 2 * t1 + k[1]);
    }
    out[0] = r2 ^ keys[4];
    out[1] = r3 ^ keys[5];
    out[2] = r0 ^ keys[6];
    out[3] = r1 ^ keys[7];
}

// One block backward. keys: the expanded key in decryption order (pair position r holds
// round r's keys), taken from position 15 down.
void decryptBlock(const RoundFunction& f, const Word* keys, const Word in[4], Word out[4])
{
    Word r2 = in[0] ^ keys[4], r3 = in[1] ^ keys[5], r0 = in[2] ^ keys[6], r1 = in[3] ^ keys[7];
    for (int step = 0; step < roundPairs; step += 2) {
        const Word* k = keys + 8 + 2 * (15 - step);
        Word t0 = f.g0(r2), t1 = f.g1(r3);
        r0 = rol(r0, 1) ^ (t0 + t1 + k[0]);
        r1 = ror(r1 ^ (t0 + 2 * t1 + k[1]), 1);
        k -= 2;
        t0 = f.g0(r0);
        t1 = f.g1(r1);
        r2 = rol(r2, 1) ^ (t0 + t1 + k[0]);
        r3 = ror(r3 ^ (t0 + 2 * t1 + k[1]), 1);
    }
    out[0] = r0 ^ keys[0];
    out[1] = r1 ^ keys[1];
    out[2] = r2 ^ keys[2];
    out[3] = r3 ^ keys[3];
}

bool validMode(std::uint8_t mode) { return mode >= twofishEcb && mode <= twofishCfb1; }

// Whether a block operation may run: a key schedule, a set-up cipher record (with an IV
// outside ECB), a buffer for every bit, and whole blocks in ECB and CBC.
bool canRun(const TwofishCipher& cipher, const TwofishKey& key, const Byte* input, std::int32_t bits,
            const Byte* output)
{
    if (!key.hasSchedule || !cipher.isSetUp || !validMode(cipher.mode))
        return false;
    if (cipher.mode != twofishEcb && !cipher.hasIv)
        return false;
    if (bits <= 0)
        return bits == 0;
    if (input == nullptr || output == nullptr)
        return false;
    return cipher.mode == twofishCfb1 || bits % blockBits == 0;
}

// Whole blocks in ECB, or in CBC when chain (the IV words) is given; the chain is left at
// the last ciphertext block.
void processBlocks(TwofishKey& key, Word* chain, const Byte* input, int blocks, Byte* output, bool encrypting)
{
    const std::uint8_t direction = encrypting ? twofishForEncryption : twofishForDecryption;
    if (key.direction != direction)
        reverseRoundPairs(key, direction);
    Word keys[40];
    std::memcpy(keys, key.expandedKey, sizeof keys);
    const RoundFunction f{key.keyedTables};
    Word v[4] = {};
    if (chain)
        std::memcpy(v, chain, sizeof v);
    for (int b = 0; b < blocks; ++b, input += blockBytes, output += blockBytes) {
        Word in[4], out[4];
        for (int w = 0; w < 4; ++w)
            in[w] = loadWord(input + 4 * w);
        if (encrypting) {
            for (int w = 0; w < 4; ++w)
                in[w] ^= v[w];
            encryptBlock(f, keys, in, out);
            std::memcpy(v, out, sizeof v);
        } else {
            decryptBlock(f, keys, in, out);
            for (int w = 0; w < 4; ++w)
                out[w] ^= v[w];
            std::memcpy(v, in, sizeof v);
        }
        // Input and output may be the same buffer: the block was read before this write.
        for (int w = 0; w < 4; ++w)
            storeWord(out[w], output + 4 * w);
        if (!chain)
            std::memset(v, 0, sizeof v);
    }
    if (chain)
        std::memcpy(chain, v, sizeof v);
}

// CFB with one-bit feedback: one block encryption of ivBytes per bit.
void cfb1(TwofishCipher& cipher, TwofishKey& key, const Byte* input, std::int32_t bits, Byte* output,
          bool encrypting)
{
    cipher.mode = twofishEcb;
    for (std::int32_t n = 0; n < bits; ++n) {
        Byte keystream[blockBytes];
        processBlocks(key, nullptr, cipher.ivBytes, 1, keystream, true);
        const Byte mask = static_cast<Byte>(0x80 >> (n % 8));
        const int at = n / 8;
        const Byte inBit = (input[at] & mask) ? 1 : 0;
        const Byte outBit = inBit ^ (keystream[0] >> 7);
        output[at] = static_cast<Byte>(outBit ? (output[at] | mask) : (output[at] & ~mask));
        const Byte feedback = encrypting ? outBit : inBit;
        for (int i = 0; i < blockBytes - 1; ++i)
            cipher.ivBytes[i] = static_cast<Byte>((cipher.ivBytes[i] << 1) | (cipher.ivBytes[i + 1] >> 7));
        cipher.ivBytes[blockBytes - 1] = static_cast<Byte>((cipher.ivBytes[blockBytes - 1] << 1) | feedback);
    }
    cipher.mode = twofishCfb1;
}

std::int32_t runBlocks(TwofishCipher& cipher, TwofishKey& key, const Byte* input, std::int32_t bits,
                       Byte* output, bool encrypting)
{
    if (!canRun(cipher, key, input, bits, output))
        return 0;
    if (cipher.mode == twofishCfb1) {
        cfb1(cipher, key, input, bits, output, encrypting);
        return bits;
    }
    Word* chain = cipher.mode == twofishCbc ? cipher.ivWords : nullptr;
    processBlocks(key, chain, input, bits / blockBits, output, encrypting);
    return bits;
}

} // namespace

std::int32_t twofishInitKey(TwofishKey& key, std::uint8_t direction, std::int32_t keyBits, const char* keyText)
{
    key.hasSchedule = false;
    if (direction != twofishForEncryption && direction != twofishForDecryption)
        return twofishBadKeyText;
    if (keyBits < 65 || keyBits > 256)
        return twofishBadKeyText;
    key.direction = direction;
    key.keyBits = (keyBits + 63) / 64 * 64;
    key.rounds = 16;
    std::memset(key.keyWords, 0, sizeof key.keyWords);
    if (keyText == nullptr || keyText[0] == '\0')
        return 1;
    if (!parseHexWords(key.keyWords, keyBits, keyText))
        return twofishBadKeyText;
    buildKeySchedule(key);
    key.hasSchedule = true;
    return 1;
}

std::int32_t twofishInitCipher(TwofishCipher& cipher, std::uint8_t mode, const char* ivText)
{
    if (!validMode(mode)) {
        cipher.isSetUp = false;
        return twofishBadIvText;
    }
    if (mode != twofishEcb && ivText != nullptr) {
        if (!parseHexWords(cipher.ivWords, blockBits, ivText)) {
            cipher.isSetUp = false;
            cipher.hasIv = false;
            return twofishBadIvText;
        }
        for (int w = 0; w < 4; ++w)
            storeWord(cipher.ivWords[w], cipher.ivBytes + 4 * w);
        cipher.hasIv = true;
    }
    cipher.mode = mode;
    cipher.isSetUp = true;
    return 1;
}

std::int32_t twofishEncrypt(TwofishCipher& cipher, TwofishKey& key, const std::uint8_t* input,
                            std::int32_t inputBits, std::uint8_t* output)
{
    return runBlocks(cipher, key, input, inputBits, output, true);
}

std::int32_t twofishDecrypt(TwofishCipher& cipher, TwofishKey& key, const std::uint8_t* input,
                            std::int32_t inputBits, std::uint8_t* output)
{
    return runBlocks(cipher, key, input, inputBits, output, false);
}
