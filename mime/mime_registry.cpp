/*
 * Holds process-wide tables, keyed by name, that turn a transfer encoding, a header field name or
 * a media main type into a new coder, field coder or body part. Names match without case. Each
 * table keeps at most one entry per name, because registering first removes every entry of that
 * name. The tables are filled with the default coders and field coders on the first call into the
 * registry, and each Create function falls back to a new base-class object when no entry matches.
 */
#include "mime/mime_registry.h"

#include <vector>

#include "mime/mime_body.h"
#include "mime/mime_chars.h"
#include "mime/mime_code.h"
#include "mime/mime_field_code.h"

namespace {

// The name is copied, so a registration does not depend on the caller's string staying alive.
template <typename Factory>
struct Entry {
    std::string name;
    Factory factory;
};

template <typename Factory>
void Register(std::vector<Entry<Factory>>& table, const char* name, Factory factory) {
    if (!name) return;
    // Erasing before adding keeps one entry per name; a null factory therefore only unregisters
    // the name.
    std::erase_if(table, [name](const Entry<Factory>& e) { return MimeEqualNoCase(e.name.c_str(), name); });
    if (factory) table.push_back({name, factory});
}

// Returns the first match or null; each caller substitutes a default object for null.
template <typename Factory>
Factory Find(const std::vector<Entry<Factory>>& table, const char* name) {
    for (const auto& e : table)
        if (MimeEqualNoCase(e.name.c_str(), name)) return e.factory;
    return nullptr;
}

// Each instantiation is a plain function matching the factory pointer types and returns a new
// object owned by the caller.
template <typename T, typename Base>
Base* Make() {
    return new T;
}

struct Registry {
    std::vector<Entry<CMimeRegistry::CoderFactory>> coders;
    std::vector<Entry<CMimeRegistry::FieldCoderFactory>> fieldCoders;
    std::vector<Entry<CMimeRegistry::BodyPartFactory>> mediaTypes;
    std::string defaultCharset;
    bool autoFolding = false;

    // "7bit" and "8bit" get no coder here, so by default CreateCoder falls back to CMimeCodeBase
    // for them; no media types are registered, so every body part is a CMimeBody until one is.
    Registry() {
        Register(coders, "quoted-printable", &Make<CMimeCodeQP, CMimeCodeBase>);
        Register(coders, "base64", &Make<CMimeCodeBase64, CMimeCodeBase>);
        Register(coders, "uuencode", &Make<CMimeCodeUUEncode, CMimeCodeBase>);
        for (const char* n : {"Subject", "Comments", "Content-Description"})
            Register(fieldCoders, n, &Make<CFieldCodeText, CFieldCodeBase>);
        for (const char* n :
             {"From", "To", "Resent-To", "Cc", "Resent-Cc", "Bcc", "Resent-Bcc", "Reply-To", "Resent-Reply-To"})
            Register(fieldCoders, n, &Make<CFieldCodeAddress, CFieldCodeBase>);
        for (const char* n : {"Content-Type", "Content-Disposition"})
            Register(fieldCoders, n, &Make<CFieldCodeParameter, CFieldCodeBase>);
    }
};

// Built on first use, so the defaults exist whichever static object asks first.
Registry& TheRegistry() {
    static Registry theRegistry;
    return theRegistry;
}

}  // namespace

void CMimeRegistry::RegisterCoder(const char* name, CoderFactory factory) {
    Register(TheRegistry().coders, name, factory);
}

void CMimeRegistry::RegisterFieldCoder(const char* name, FieldCoderFactory factory) {
    Register(TheRegistry().fieldCoders, name, factory);
}

void CMimeRegistry::RegisterMediaType(const char* name, BodyPartFactory factory) {
    Register(TheRegistry().mediaTypes, name, factory);
}

CMimeCodeBase* CMimeRegistry::CreateCoder(const char* transferEncoding) {
    // A null or empty encoding counts as 7bit, which has no entry unless auto-folding is on and
    // then yields CMimeCodeBase.
    if (!transferEncoding || !*transferEncoding) transferEncoding = "7bit";
    CoderFactory f = Find(TheRegistry().coders, transferEncoding);
    return f ? f() : new CMimeCodeBase;
}

CFieldCodeBase* CMimeRegistry::CreateFieldCoder(const char* fieldName) {
    // A field name without a registered coder, or a null name, gets the base field coder.
    FieldCoderFactory f = fieldName ? Find(TheRegistry().fieldCoders, fieldName) : nullptr;
    return f ? f() : new CFieldCodeBase;
}

CMimeBody* CMimeRegistry::CreateBodyPart(const char* mainType) {
    // Same fallback as CreateCoder: a null or empty main type is treated as text.
    if (!mainType || !*mainType) mainType = "text";
    BodyPartFactory f = Find(TheRegistry().mediaTypes, mainType);
    return f ? f() : new CMimeBody;
}

// Turning folding on routes 7bit, 8bit and an absent encoding through CMimeCode7bit. Turning it
// off unregisters both names, so they fall back to CMimeCodeBase. Either way, any coder registered
// earlier under those names is replaced.
void CMimeRegistry::SetAutoFolding(bool flag) {
    Registry& r = TheRegistry();
    r.autoFolding = flag;
    CoderFactory f = flag ? &Make<CMimeCode7bit, CMimeCodeBase> : nullptr;
    Register(r.coders, "7bit", f);
    Register(r.coders, "8bit", f);
}

bool CMimeRegistry::GetAutoFolding() { return TheRegistry().autoFolding; }

std::string CMimeRegistry::GetDefaultCharset() { return TheRegistry().defaultCharset; }
