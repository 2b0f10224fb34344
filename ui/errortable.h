// The titles and messages of the result codes that the application shows in a box.
#pragma once

#include <wx/string.h>

namespace ErrorTable {

// What fills a "%s" of a message.
enum class Fill { MemberId, MemberHost, Product, TemporaryFolder };

struct Row
{
    int code;
    const char* title;
    const char* message;
    int fillCount;
    Fill fill[2];
};

// The product name that the messages name.
extern const char* const productName;

// The row of a code, or null for every code that shows nothing (below 300, above 327).
const Row* find(int code);

// The box of a code: caption "Title (code)" and the message with its "%s" places filled in
// order. False, with both texts left alone, when the code has no row.
bool format(int code, const wxString& memberId, const wxString& memberHost,
            wxString& caption, wxString& message);

} // namespace ErrorTable
