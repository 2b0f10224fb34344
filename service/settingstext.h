// The settings file as the bytes it holds: read line by line in the encoding each line is
// in, and changed only in the lines of the entries that the program writes, so that every
// other byte of the file stays as the member left it.
#pragma once

#include <string>
#include <vector>

class SettingsText
{
public:
    // The largest settings file that is read; a real one is a few hundred bytes.
    static const size_t maxSize = 1024 * 1024;

    // bytes: the file's bytes; cut: they are only the first part of a longer file, so
    // the last line, which may be incomplete, is left out.
    SettingsText(const std::string& bytes, bool cut);

    // Every byte of the file went into the text read: false when the file was cut, holds
    // a NUL byte or is in UTF-16 or UTF-32. Such a file is never written.
    bool whole() const { return wholeRead; }

    // The text read, in UTF-8 with "\n" line ends: a UTF-16 or UTF-32 file (by its
    // byte-order mark) is decoded as such; otherwise each line is taken as UTF-8 when it
    // is valid UTF-8 and as Latin-1 otherwise, and a NUL byte ends a line.
    std::string readable() const;

    // Gives the entry key of the group (its path below the root, one name per level) the
    // value text valueText (UTF-8, as the store writes it after "key="): every line of
    // that entry gets it after its "=", and when there is none, a line is added at the
    // end of the group's last section, or a new section at the end of the file. Group
    // and key names compare as the store compares them, ASCII letters in either case.
    void set(const std::vector<std::string>& group, const std::string& key, const std::string& valueText);

    // The file's bytes with the changes made by set.
    std::string bytes() const;

private:
    struct Line
    {
        std::string text;  // the line's bytes without its line end
        std::string end;   // "\n", "\r\n", "\r", or empty for a last line without one
    };

    std::string byteOrderMark;  // a UTF-8 mark at the start, kept as it is
    std::vector<Line> lines;
    bool wide = false;          // a UTF-16 or UTF-32 file, read into decoded
    std::string decoded;
    bool wholeRead = true;
};
