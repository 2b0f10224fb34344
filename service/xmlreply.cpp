#include "service/xmlreply.h"

#include <wx/strconv.h>
#include <wx/xml/xml.h>

// The library is built with DTD support; this declares its entity-expansion guard.
#define XML_DTD
#include <expat.h>

#include <climits>
#include <new>
#include <string>

namespace {

// Expat's guard against entity expansion, tightened: beyond 1 MiB of expanded text the
// document may not grow to more than twice its own size.
const unsigned long long expansionThreshold = 1024 * 1024;
const float expansionFactor = 2.0f;

bool whiteOnly(const char* s, int len)
{
    for (int i = 0; i < len; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
            return false;
    return true;
}

wxString text(const char* s)
{
    return wxString::FromUTF8(s);
}

// Builds the node tree while expat reads. Children are linked in place (no walk to the
// last child), and a run of text is collected in one byte buffer and becomes one node.
class Builder
{
public:
    explicit Builder(XML_Parser parser)
        : parser(parser), document(new wxXmlNode(wxXML_DOCUMENT_NODE, wxString())), current(document)
    {
    }
    ~Builder() { delete document; }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    wxXmlNode* release()
    {
        wxXmlNode* done = document;
        document = nullptr;
        return done;
    }

    bool failed = false;
    wxString version, encoding;

    static void XMLCALL start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        guarded(self, [&](Builder& b) { b.startElement(name, attributes); });
    }
    static void XMLCALL end(void* self, const XML_Char*)
    {
        guarded(self, [](Builder& b) {
            b.flushText();
            b.lastChild = b.current;
            b.current = b.current->GetParent();
            --b.depth;
        });
    }
    static void XMLCALL characters(void* self, const XML_Char* s, int len)
    {
        guarded(self, [&](Builder& b) { b.addText(s, len); });
    }
    static void XMLCALL startCdata(void* self)
    {
        guarded(self, [](Builder& b) {
            b.flushText();
            b.inCdata = true;
            b.textLine = b.line();
        });
    }
    static void XMLCALL endCdata(void* self)
    {
        guarded(self, [](Builder& b) {
            b.inCdata = false;
            b.appendNode(wxXML_CDATA_SECTION_NODE, "cdata", b.takeText(), b.textLine);
        });
    }
    static void XMLCALL comment(void* self, const XML_Char* data)
    {
        guarded(self, [&](Builder& b) {
            b.flushText();
            b.appendNode(wxXML_COMMENT_NODE, "comment", text(data), b.line());
        });
    }
    static void XMLCALL instruction(void* self, const XML_Char* target, const XML_Char* data)
    {
        guarded(self, [&](Builder& b) {
            b.flushText();
            b.appendNode(wxXML_PI_NODE, text(target), text(data), b.line());
        });
    }
    static void XMLCALL declaration(void* self, const XML_Char* version, const XML_Char* encoding, int)
    {
        guarded(self, [&](Builder& b) {
            if (version)
                b.version = text(version);
            if (encoding)
                b.encoding = text(encoding);
        });
    }
    // Whatever has no handler of its own. Installing it keeps references to entities of
    // the document's own type declaration out of the text, as the toolkit's loader does.
    static void XMLCALL other(void*, const XML_Char*, int) {}

private:
    // Runs a step; a failure (memory) stops the parser, since nothing may unwind through it.
    template <typename Step>
    static void guarded(void* self, Step step)
    {
        Builder& b = *static_cast<Builder*>(self);
        if (b.failed)
            return;  // expat may still report an event after being stopped
        try {
            step(b);
        } catch (const std::bad_alloc&) {
            b.stop();
        }
    }

    void stop()
    {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }

    int line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser)); }

    void startElement(const XML_Char* name, const XML_Char** attributes)
    {
        flushText();
        if (++depth > xmlreply::maxDepth) {
            stop();
            return;
        }
        long attributeCount = 0;
        for (int i = 0; attributes[i]; i += 2)
            ++attributeCount;
        if (!admit(attributeCount))
            return;
        wxXmlNode* element = appendNode(wxXML_ELEMENT_NODE, text(name), wxString(), line());
        if (!element)
            return;
        wxXmlAttribute* last = nullptr;
        for (int i = 0; attributes[i]; i += 2) {
            auto* attribute = new wxXmlAttribute(text(attributes[i]), text(attributes[i + 1]));
            if (last)
                last->SetNext(attribute);
            else
                element->SetAttributes(attribute);
            last = attribute;
        }
        current = element;
        lastChild = nullptr;
    }

    // A text node begins with the first piece that is not only white space; the pieces
    // after it join it, white or not.
    void addText(const char* s, int len)
    {
        if (!inCdata && !textStarted) {
            if (whiteOnly(s, len))
                return;
            textStarted = true;
            textLine = line();
        }
        pending.append(s, static_cast<size_t>(len));
    }

    void flushText()
    {
        if (textStarted) {
            textStarted = false;
            appendNode(wxXML_TEXT_NODE, "text", takeText(), textLine);
        }
    }

    wxString takeText()
    {
        const wxString content = wxString::FromUTF8(pending.data(), pending.size());
        pending.clear();
        return content;
    }

    // Counts nodes about to be made; false, with the parser stopped, past the bound.
    bool admit(long count)
    {
        nodes += count;
        if (nodes <= xmlreply::maxNodes)
            return true;
        stop();
        return false;
    }

    // The new node, or null past the bound on nodes.
    wxXmlNode* appendNode(wxXmlNodeType type, const wxString& name, const wxString& content, int lineNo)
    {
        if (!admit(1))
            return nullptr;
        auto* node = new wxXmlNode(type, name, content, lineNo);
        node->SetParent(current);
        if (lastChild)
            lastChild->SetNext(node);
        else
            current->SetChildren(node);
        lastChild = node;
        return node;
    }

    XML_Parser parser;
    wxXmlNode* document;             // owned until released
    wxXmlNode* current;              // the node that receives the next child
    wxXmlNode* lastChild = nullptr;  // current's last child so far
    int depth = 0;
    long nodes = 0;       // made so far, attributes included
    std::string pending;  // the text run or CDATA section being read, UTF-8
    bool textStarted = false;
    bool inCdata = false;
    int textLine = -1;
};

// Single-byte encodings that expat does not know itself, through the toolkit's converters.
// An encoding whose units are wider than a byte (UCS-2, UTF-16, UTF-32, wchar_t in any
// spelling) cannot be given as a byte map, and the document is refused.
int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    wxCSConv conv(text(name));
    if (conv.IsOk() && conv.GetMBNulLen() != 1)
        return XML_STATUS_ERROR;
    // A byte that the encoding cannot convert is ASCII when below 128, else invalid.
    info->map[0] = 0;
    for (int i = 1; i < 256; ++i) {
        const char byte = static_cast<char>(i);
        wchar_t wide[4] = {0};
        // The source is this one byte, its length given: nothing beyond it is read.
        const bool converted = conv.IsOk() && conv.ToWChar(wide, 4, &byte, 1) == 1;
        info->map[i] = converted ? static_cast<int>(wide[0]) : i < 0x80 ? i : -1;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

} // namespace

bool xmlreply::load(const char* data, std::size_t size, wxXmlDocument& doc)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return false;
    bool ok = false;
    try {
        Builder builder(parser);
        XML_SetUserData(parser, &builder);
        XML_SetElementHandler(parser, &Builder::start, &Builder::end);
        XML_SetCharacterDataHandler(parser, &Builder::characters);
        XML_SetCdataSectionHandler(parser, &Builder::startCdata, &Builder::endCdata);
        XML_SetCommentHandler(parser, &Builder::comment);
        XML_SetProcessingInstructionHandler(parser, &Builder::instruction);
        XML_SetXmlDeclHandler(parser, &Builder::declaration);
        XML_SetDefaultHandler(parser, &Builder::other);
        XML_SetUnknownEncodingHandler(parser, &unknownEncoding, nullptr);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, expansionThreshold);
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, expansionFactor);
        // The whole body in one final call: expat then never scans an unfinished token twice.
        ok = XML_Parse(parser, data, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK && !builder.failed;
        if (ok) {
            if (!builder.version.empty())
                doc.SetVersion(builder.version);
            if (!builder.encoding.empty())
                doc.SetFileEncoding(builder.encoding);
            doc.SetDocumentNode(builder.release());
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    XML_ParserFree(parser);
    return ok && doc.GetRoot();
}
