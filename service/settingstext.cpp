/*
 * Holds the settings file as lines, each with its own line end, so that set can rewrite one
 * entry's value and bytes can give back every other byte unchanged. The constructor recognises
 * UTF-16 and UTF-32 byte-order marks and decodes such files only for reading. It keeps a UTF-8
 * mark aside and splits the rest at CR, LF or CR LF. readable builds a UTF-8 view, choosing UTF-8
 * or Latin-1 for each piece of a line. set finds headers and entries with parseLine, as the store
 * reads them, and changes nothing in a file that was not read whole.
 */
#include "service/settingstext.h"

#include <cstdint>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Encodes code as 1 to 4 UTF-8 bytes; for example 0xE9 gives C3 A9. The callers pass values below
// 256, or values already checked against 0x10FFFF.
void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Whether text is UTF-8 as the standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t more;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The lead byte needs `more` bytes after it; fewer remaining means the sequence is cut
        // off.
        if (text.size() - i <= more)
            return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, code points above U+10FFFF and surrogates fail; for example E0 80 80
        // decodes to 0, which is below 0x800.
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF))
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

std::string latin1ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text)
        appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// Text in UTF-16 or UTF-32 (units of unitSize bytes, in the given byte order, after the
// byte-order mark) into UTF-8, with every line end as "\n" and a NUL as a line end.
// Units that do not decode are left out.
std::string decodeWide(const std::string& bytes, size_t unitSize, bool bigEndian)
{
    std::vector<uint32_t> units;
    // Trailing bytes too few for a whole unit are dropped.
    for (size_t at = 0; at + unitSize <= bytes.size(); at += unitSize) {
        uint32_t unit = 0;
        for (size_t k = 0; k < unitSize; ++k) {
            // Builds the unit with the most significant byte first, so a little-endian unit is
            // read from its last byte backwards.
            const uint32_t byte = static_cast<unsigned char>(bytes[at + (bigEndian ? k : unitSize - 1 - k)]);
            unit = (unit << 8) | byte;
        }
        units.push_back(unit);
    }
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t code = units[i];
        // A high surrogate followed by a low one combines into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unitSize == 2 && code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size()
            && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            continue;
        // CR LF counts as one line end.
        if (code == '\r') {
            if (i + 1 < units.size() && units[i + 1] == '\n')
                ++i;
            code = '\n';
        }
        appendUtf8(out, code == 0 ? '\n' : code);
    }
    return out;
}

bool startsWith(const std::string& bytes, const char* mark, size_t length)
{
    return bytes.size() >= length && bytes.compare(0, length, mark, length) == 0;
}

// A name as the store reads it: a backslash takes the next character as it is.
std::string unescapeName(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash as the last character is dropped; elsewhere "a\=b" gives "a=b".
        if (text[i] == '\\' && ++i == text.size())
            break;
        out += text[i];
    }
    return out;
}

// A group path as the store resolves it: empty names and "." are skipped, ".." goes up.
std::vector<std::string> splitGroupPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        // Example: "a//./b/../c" gives {"a", "c"}; a ".." at the root is ignored.
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// ASCII letters compare without case; every other byte, including those of UTF-8 sequences, must
// match exactly.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool sameGroup(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameName(a[i], b[i]))
            return false;
    return true;
}

// What one line of the settings file is to the store. The structure of a line is made of
// ASCII bytes, which read the same in UTF-8 and Latin-1, so the line's bytes are read
// directly.
struct ParsedLine
{
    enum Kind { Other, Group, Entry } kind = Other;
    std::vector<std::string> group;  // Group: its path
    std::string key;                 // Entry: its name
    size_t valueAt = 0;              // Entry: where its value starts
};

ParsedLine parseLine(const std::string& text)
{
    ParsedLine line;
    size_t start = 0;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    // Blank lines and lines whose first non-space is ';' or '#' stay Other.
    if (start == text.size() || text[start] == ';' || text[start] == '#')
        return line;
    if (text[start] == '[') {
        size_t end = start + 1;
        // A backslash skips the next byte, so in "[a\]b]" the first ']' belongs to the name, which
        // unescapes to "a]b". Anything after the closing ']' is ignored.
        while (end < text.size() && text[end] != ']') {
            if (text[end] == '\\')
                ++end;
            ++end;
        }
        if (end >= text.size())
            return line;  // the store skips a header without its "]"
        line.kind = ParsedLine::Group;
        line.group = splitGroupPath(unescapeName(text.substr(start + 1, end - start - 1)));
        return line;
    }
    size_t end = start;
    // An escaped '=' belongs to the key; a backslash as the very last byte ends the search, so no
    // '=' is found after it.
    while (end < text.size() && text[end] != '=') {
        if (text[end] == '\\' && end + 1 == text.size())
            break;
        end += text[end] == '\\' ? 2 : 1;
    }
    if (end >= text.size())
        return line;  // no "=": the store skips the line
    // Spaces before '=' are not part of the key. valueAt points past the spaces after it, so set
    // keeps "key = " as written.
    size_t keyEnd = end;
    while (keyEnd > start && isSpace(text[keyEnd - 1]))
        --keyEnd;
    line.kind = ParsedLine::Entry;
    line.key = unescapeName(text.substr(start, keyEnd - start));
    size_t value = end + 1;
    while (value < text.size() && isSpace(text[value]))
        ++value;
    line.valueAt = value;
    return line;
}

} // namespace

SettingsText::SettingsText(const std::string& bytes, bool cut)
    : wholeRead(!cut)
{
    struct Wide { const char* mark; size_t markSize; size_t unitSize; bool bigEndian; };
    // The UTF-32 LE mark FF FE 00 00 must be tested before the UTF-16 LE mark FF FE, which is its
    // prefix.
    const Wide wideForms[] = {
        {"\xFF\xFE\0\0", 4, 4, false},
        {"\0\0\xFE\xFF", 4, 4, true},
        {"\xFF\xFE", 2, 2, false},
        {"\xFE\xFF", 2, 2, true},
    };
    for (const Wide& w : wideForms) {
        if (startsWith(bytes, w.mark, w.markSize)) {
            wholeRead = false;
            wide = true;
            decoded = decodeWide(bytes.substr(w.markSize), w.unitSize, w.bigEndian);
            // The whole file is kept as one line without an end, so bytes() returns it unchanged;
            // wholeRead being false keeps set from changing it.
            lines.push_back({bytes, ""});
            return;
        }
    }

    size_t at = 0;
    if (startsWith(bytes, "\xEF\xBB\xBF", 3)) {
        byteOrderMark = bytes.substr(0, 3);
        at = 3;
    }
    while (at < bytes.size()) {
        const size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos) {
            // A final line without an end is kept only when the bytes are the whole file.
            if (!cut)
                lines.push_back({bytes.substr(at), ""});
            break;
        }
        const size_t endSize = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1;
        lines.push_back({bytes.substr(at, end - at), bytes.substr(end, endSize)});
        at = end + endSize;
    }
    // A NUL anywhere makes the file not whole, because readable splits lines at it.
    if (bytes.find('\0') != std::string::npos)
        wholeRead = false;
}

std::string SettingsText::readable() const
{
    if (wide)
        return decoded;
    std::string out;
    for (const Line& line : lines) {
        size_t start = 0;
        for (;;) {
            // Each NUL ends a piece of the line; every piece is checked for UTF-8 on its own and
            // gets its own "\n".
            const size_t nul = line.text.find('\0', start);
            const std::string piece = line.text.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
            out += isUtf8(piece) ? piece : latin1ToUtf8(piece);
            out += '\n';
            if (nul == std::string::npos)
                break;
            start = nul + 1;
        }
    }
    return out;
}

void SettingsText::set(const std::vector<std::string>& group, const std::string& key,
                       const std::string& valueText)
{
    if (!wholeRead)
        return;
    // New lines take the first line end found in the file, or "\n" when the file has none.
    std::string lineEnd = "\n";
    for (const Line& line : lines) {
        if (!line.end.empty()) {
            lineEnd = line.end;
            break;
        }
    }

    bool inGroup = group.empty();  // the entries before the first header are the root's
    bool found = false;
    long insertAfter = -1;  // the group's last entry, or its header, in its last section
    bool groupSeen = group.empty();
    // Every matching entry in every section of the group is changed. insertAfter ends on the last
    // entry, or the header, of the group's last section. A header whose path resolves to nothing,
    // like "[]" or "[a/..]", counts as the root.
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = parseLine(lines[i].text);
        if (parsed.kind == ParsedLine::Group) {
            inGroup = sameGroup(parsed.group, group);
            if (inGroup) {
                insertAfter = long(i);
                groupSeen = true;
            }
        } else if (parsed.kind == ParsedLine::Entry && inGroup) {
            insertAfter = long(i);
            if (sameName(parsed.key, key)) {
                // Keeps the key, the '=' and the spaces after it, and replaces the rest of the
                // line.
                lines[i].text = lines[i].text.substr(0, parsed.valueAt) + valueText;
                found = true;
            }
        }
    }
    if (found)
        return;

    std::vector<Line> added;
    // A group never seen gets a new header at the end of the file, with its names joined by '/'.
    if (!groupSeen) {
        std::string header = "[";
        for (size_t i = 0; i < group.size(); ++i)
            header += (i ? "/" : "") + group[i];
        added.push_back({header + "]", lineEnd});
        insertAfter = long(lines.size()) - 1;
    }
    added.push_back({key + "=" + valueText, lineEnd});
    // A last line without an end gets one, so the added lines start on lines of their own.
    if (insertAfter >= 0 && lines[size_t(insertAfter)].end.empty())
        lines[size_t(insertAfter)].end = lineEnd;
    // With insertAfter at -1, for a root with no entries before the first header and no root
    // header, the lines go at the start.
    lines.insert(lines.begin() + (insertAfter + 1), added.begin(), added.end());
}

std::string SettingsText::bytes() const
{
    // The UTF-8 mark comes first, then each line with its own end; a wide file comes back as the
    // one line holding all its bytes.
    std::string out = byteOrderMark;
    for (const Line& line : lines)
        out += line.text + line.end;
    return out;
}
