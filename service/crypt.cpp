#include "service/crypt.h"
#include "service/codes.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int okCode = ResultCode::Success;
constexpr int noMemoryCode = ResultCode::OutOfMemory;
constexpr int cipherFailedCode = ResultCode::BadRequest;
constexpr size_t blockBytes = 16;

bool isHexDigit(wxUniChar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Cipher input lengths are counted in bits in a signed 32-bit number.
bool fitsBitCount(size_t bytes) { return bytes <= size_t(INT32_MAX) / 8; }

// Plain text from decrypted bytes: the bytes up to the first zero byte, without the
// trailing spaces that padded them to whole blocks. Passwords are stored as UTF-8; bytes
// that are not UTF-8 are kept one character per byte rather than dropped.
wxString plainFromBytes(const unsigned char* bytes, size_t count)
{
    size_t length = 0;
    while (length < count && bytes[length] != 0)
        ++length;
    while (length > 0 && bytes[length - 1] == ' ')
        --length;
    const char* text = reinterpret_cast<const char*>(bytes);
    wxString plain = wxString::FromUTF8(text, length);
    if (plain.empty() && length > 0)
        plain = wxString(text, wxConvISO8859_1, length);
    return plain;
}

// Both buffers of one call: the input of count bytes filled with inputFill, and the output
// of count + 1 zero bytes (a terminated text after decryption). False when memory runs out.
bool allocate(std::vector<unsigned char>& input, std::vector<unsigned char>& output, size_t count,
              unsigned char inputFill)
{
    try {
        input.assign(count, inputFill);
        output.assign(count + 1, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// One call of the cipher over count bytes (whole blocks), chained from the configured IV.
int runCipher(TwofishCipher& cipher, TwofishKey& key, const wxString& ivText, bool encrypting,
              const unsigned char* input, size_t count, unsigned char* output)
{
    if (twofishInitCipher(cipher, twofishCbc, ivText.ToAscii()) != 1)
        return cipherFailedCode;
    const std::int32_t bits = static_cast<std::int32_t>(8 * count);
    const std::int32_t done = encrypting ? twofishEncrypt(cipher, key, input, bits, output)
                                         : twofishDecrypt(cipher, key, input, bits, output);
    return done == bits ? okCode : cipherFailedCode;
}

} // namespace

Crypt::Crypt(const wxString& keyText, const wxString& ivText)
    : ivText(ivText)
{
    // A key that is not exactly 32 hex digits leaves the key record without a schedule, so
    // nothing is ever encrypted with part of a key.
    if (isKeyText(keyText))
        twofishInitKey(key, twofishForEncryption, 128, keyText.ToAscii());
}

bool Crypt::isKeyText(const wxString& text)
{
    if (text.length() != 32)
        return false;
    for (wxUniChar c : text)
        if (!isHexDigit(c))
            return false;
    return true;
}

int Crypt::hexToBytes(const wxString& hex, unsigned char* out)
{
    const int count = static_cast<int>(hex.length() / 2);
    for (int i = 0; i < count; ++i) {
        // Read the pair the way the C library reads base-16 text: leading white space and a
        // sign are accepted, and the value is that of the leading digits (0 without any).
        char pair[3] = {'?', '?', '\0'};
        for (int j = 0; j < 2; ++j) {
            const wxUniChar c = hex[2 * i + j];
            if (c.IsAscii() && c != '\0')
                pair[j] = static_cast<char>(c.GetValue());
        }
        out[i] = static_cast<unsigned char>(std::strtol(pair, nullptr, 16) & 0xFF);
    }
    return count;
}

wxString Crypt::bytesToHex(const unsigned char* bytes, int count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    return wxString::FromAscii(hex.c_str());
}

int Crypt::encrypt(const wxString& plain, wxString* hex)
{
    if (hex == nullptr || !key.hasSchedule || !isKeyText(ivText))
        return cipherFailedCode;
    const wxScopedCharBuffer utf8 = plain.utf8_str();
    const size_t length = utf8.length();
    if (length == 0 && !plain.empty())
        return cipherFailedCode;  // not representable as UTF-8
    const size_t padded = (length + blockBytes - 1) / blockBytes * blockBytes;
    if (!fitsBitCount(padded))
        return cipherFailedCode;

    std::vector<unsigned char> work, output;
    if (!allocate(work, output, padded, ' '))
        return noMemoryCode;
    std::copy(utf8.data(), utf8.data() + length, work.begin());

    const int result = runCipher(cipher, key, ivText, true, work.data(), padded, output.data());
    if (result == okCode)
        *hex = bytesToHex(output.data(), static_cast<int>(padded));
    return result;
}

int Crypt::decrypt(const wxString& hex, wxString* plain)
{
    if (plain == nullptr)
        return cipherFailedCode;
    plain->clear();
    if (!key.hasSchedule || !isKeyText(ivText))
        return cipherFailedCode;
    if (hex.length() % (2 * blockBytes) != 0)
        return cipherFailedCode;
    const size_t count = hex.length() / 2;
    if (!fitsBitCount(count))
        return cipherFailedCode;

    std::vector<unsigned char> input, output;
    if (!allocate(input, output, count, 0))
        return noMemoryCode;
    hexToBytes(hex, input.data());

    const int result = runCipher(cipher, key, ivText, false, input.data(), count, output.data());
    if (result == okCode)
        *plain = plainFromBytes(output.data(), count);
    return result;
}
