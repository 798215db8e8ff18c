// The BODYSTRUCTURE and BODY texts of a stored message, from its MIME model.

#include <cstring>

#include "mime/mime_message.h"
#include "platform/imap_string.h"
#include "platform/text.h"
#include "store/data_mail.h"
#include "store/imap_envelope.h"
#include "store/imap_sections.h"
#include "store/imap_views.h"

namespace {

std::string FieldOrNil(const CMimeBody& body, const char* name) {
    const char* value = body.GetFieldValue(name);
    return value && *value ? ImapQuoted(TrimSpace(value)) : std::string("NIL");
}

// Text lines: every line end, and a last line without one.
int CountLines(const char* content, int length) {
    if (!content || length <= 0) return 0;
    int lines = 0;
    for (int i = 0; i < length; ++i)
        if (content[i] == '\n') ++lines;
    return content[length - 1] == '\n' ? lines : lines + 1;
}

// The parameters of a field as "("NAME" "value" ...)", names in capitals; NIL without any. A
// text part without a charset shows the default one.
std::string ParameterList(const CMimeBody& body, const char* fieldName, bool text = false) {
    const CMimeField* field = body.GetField(fieldName);
    std::string out;
    bool charset = false;
    if (field) {
        for (const auto& [name, value] : field->GetParameters()) {
            const std::string upper = UpperAscii(name);
            charset = charset || upper == "CHARSET";
            out += (out.empty() ? "" : " ") + ImapQuoted(upper) + " " + ImapQuoted(value);
        }
    }
    if (text && !charset) out = "\"CHARSET\" \"US-ASCII\"" + std::string(out.empty() ? "" : " ") + out;
    return out.empty() ? "NIL" : "(" + out + ")";
}

// The Content-Disposition type with its parameters; NIL without the field.
std::string Disposition(const CMimeBody& body) {
    const CMimeField* field = body.GetField("Content-Disposition");
    if (!field || TrimSpace(field->GetValue()).empty()) return "NIL";
    std::string type;
    field->GetValueWithoutParameters(type);
    return "(" + ImapQuoted(TrimSpace(type)) + " " + ParameterList(body, "Content-Disposition") + ")";
}

}  // namespace

std::string CDataMail::GetBodyStructure(const std::string& filePath, bool extensible) {
    std::string text;
    if (!ReadImapMessage(filePath, text)) return std::string();
    return GetBodyStructureOfText(text, extensible);
}

std::string CDataMail::GetBodyStructureOfText(const std::string& text, bool extensible) {
    CMimeMessage message;
    if (!LoadImapText(text, message)) return std::string();
    return BuildBodyStructure(message, 0, extensible);
}

std::string CDataMail::BuildBodyStructure(CMimeBody& body, int depth, bool extensible) {
    if (++depth > kMimeMaxNesting) return std::string();
    // A multipart body without parts, or at the deepest level kept, shows as one part.
    if (!body.IsMultiPart() || body.GetParts().empty() || depth >= kMimeMaxNesting)
        return BuildPartStructure(body, depth, extensible);
    std::string out = "(";
    for (CMimeBody* part : body.GetParts()) out += BuildBodyStructure(*part, depth, extensible);
    out += " " + ImapQuoted(UpperAscii(body.GetSubType()));
    if (extensible) out += " " + ParameterList(body, "Content-Type") + " " + Disposition(body) + " NIL";
    return out + ")";
}

std::string CDataMail::BuildPartStructure(CMimeBody& body, int depth, bool extensible) {
    const std::string mainType = UpperAscii(body.GetMainType());
    const std::string subType = UpperAscii(body.GetSubType());
    const char* content = body.GetContent();
    const int length = content ? body.GetContentLength() : 0;
    std::string out = "(" + ImapQuoted(mainType) + " " + ImapQuoted(subType) + " " +
                      ParameterList(body, "Content-Type", mainType == "TEXT") + " " + FieldOrNil(body, "Content-ID") +
                      " " + FieldOrNil(body, "Content-Description") + " ";
    const char* encoding = body.GetTransferEncoding();
    out += encoding && *encoding ? ImapQuoted(TrimSpace(encoding)) : std::string("\"7BIT\"");
    out += " " + std::to_string(length);
    const int lines = CountLines(content, length);
    if (mainType == "MESSAGE" && subType == "RFC822") {
        // The message inside, loaded from the part's content; the part's copy is let go then.
        CMimeMessage inner;
        if (content) inner.Load(content, length);
        std::string envelope =
            ImapEnvelope(SplitHeaderLines(content ? std::string_view(content, length) : std::string_view()));
        body.FreeBuffer();
        std::string innerStructure = BuildBodyStructure(inner, depth, extensible);
        if (innerStructure.empty())  // nesting too deep: an empty text part stands for it
            innerStructure = "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 0)";
        out += " " + envelope + " " + innerStructure + " " + std::to_string(lines);
    } else if (mainType == "TEXT") {
        out += " " + std::to_string(lines);
    }
    if (extensible) out += " NIL " + Disposition(body) + " NIL";
    return out + ")";
}
