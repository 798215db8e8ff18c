// The registry's lookups, the media-type table and the character classes.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "mime/mime_body.h"
#include "mime/mime_chars.h"
#include "mime/mime_code.h"
#include "mime/mime_field_code.h"
#include "mime/mime_registry.h"

namespace {

template <typename T>
bool CoderIs(const char* name) {
    // The coder comes from the registry by name. Its dynamic type must equal T exactly, so a
    // subclass of T does not count.
    std::unique_ptr<CMimeCodeBase> c(CMimeRegistry::CreateCoder(name));
    return typeid(*c) == typeid(T);
}

template <typename T>
bool FieldCoderIs(const char* name) {
    std::unique_ptr<CFieldCodeBase> c(CMimeRegistry::CreateFieldCoder(name));
    return typeid(*c) == typeid(T);
}

TEST(Registry, TransferEncodingLookup) {
    EXPECT_TRUE(CoderIs<CMimeCodeBase64>("BASE64"));
    EXPECT_TRUE(CoderIs<CMimeCodeQP>("Quoted-Printable"));
    EXPECT_TRUE(CoderIs<CMimeCodeUUEncode>("uuencode"));
    // With auto folding off, 7bit, a null name and an unknown name all give the base coder.
    EXPECT_TRUE(CoderIs<CMimeCodeBase>("7bit"));
    EXPECT_TRUE(CoderIs<CMimeCodeBase>(nullptr));
    EXPECT_TRUE(CoderIs<CMimeCodeBase>("x-unknown"));

    // Auto folding is a registry-wide setting, switched off again below. While it is on, 7bit,
    // 8BIT and an empty name give the 7bit coder.
    CMimeRegistry::SetAutoFolding(true);
    EXPECT_TRUE(CMimeRegistry::GetAutoFolding());
    EXPECT_TRUE(CoderIs<CMimeCode7bit>("7bit"));
    EXPECT_TRUE(CoderIs<CMimeCode7bit>("8BIT"));
    EXPECT_TRUE(CoderIs<CMimeCode7bit>(""));
    CMimeRegistry::SetAutoFolding(false);
    EXPECT_TRUE(CoderIs<CMimeCodeBase>("7bit"));
    EXPECT_FALSE(CMimeRegistry::GetAutoFolding());
}

TEST(Registry, FieldCoderLookupAndUnregister) {
    EXPECT_TRUE(FieldCoderIs<CFieldCodeText>("subject"));
    EXPECT_TRUE(FieldCoderIs<CFieldCodeAddress>("RESENT-REPLY-TO"));
    EXPECT_TRUE(FieldCoderIs<CFieldCodeParameter>("content-disposition"));
    EXPECT_TRUE(FieldCoderIs<CFieldCodeBase>("Received"));

    // Registering a null factory leaves lookups with the base field coder, and registering a
    // factory makes the name resolve to it. COMMENTS, Comments and comments all reach the same
    // entry, so names match without regard to case.
    CMimeRegistry::RegisterFieldCoder("COMMENTS", nullptr);
    EXPECT_TRUE(FieldCoderIs<CFieldCodeBase>("Comments"));
    CMimeRegistry::RegisterFieldCoder("Comments", [] { return static_cast<CFieldCodeBase*>(new CFieldCodeText); });
    EXPECT_TRUE(FieldCoderIs<CFieldCodeText>("comments"));
}

TEST(Registry, BodyPartsAndMediaTypes) {
    std::unique_ptr<CMimeBody> part(CMimeRegistry::CreateBodyPart(nullptr));
    EXPECT_TRUE(part != nullptr);
    // Matching ignores case, the subtype and any parameters, as Multipart/Mixed with a boundary
    // shows. A bare uuencode has its own index, and an empty value is unknown.
    const std::pair<const char*, int> types[] = {
        {"Multipart/Mixed; boundary=x", MEDIA_MULTIPART},
        {"video/mp4", MEDIA_VIDEO},
        {"TEXT/plain", MEDIA_TEXT},
        {"x-foo/bar", MEDIA_UNKNOWN},
        {"message/rfc822", MEDIA_MESSAGE},
        {"uuencode", MEDIA_UUENCODE},
        {"", MEDIA_UNKNOWN},
    };
    for (auto [value, index] : types) EXPECT_EQ(MimeMediaTypeOf(value), index) << value;
    // A null value counts as text, unlike the empty string.
    EXPECT_EQ(MimeMediaTypeOf(nullptr), MEDIA_TEXT);
}

TEST(CharClasses, SevenBitTableAndHighBytes) {
    EXPECT_TRUE(MimeIsSpace('\v') && MimeIsSpace(' ') && !MimeIsSpace('a'));
    EXPECT_TRUE(MimeIsSpecial('"') && MimeIsSpecial('.') && MimeIsSpecial('\\') && !MimeIsSpecial('/'));
    // Hex digits are upper case only here: f is not one.
    EXPECT_TRUE(MimeIsHexDigit('F') && !MimeIsHexDigit('f'));
    EXPECT_TRUE(MimeIsControl(127) && MimeIsPunct('~') && !MimeIsPunct(' '));
    // Every byte from 128 up has no class bits, yet each counts as a token character, while space
    // and semicolon do not.
    for (int c = 128; c < 256; ++c) {
        ASSERT_EQ(MimeCharClassOf(static_cast<unsigned char>(c)), 0) << c;
        ASSERT_TRUE(MimeIsToken(static_cast<unsigned char>(c)));
    }
    EXPECT_FALSE(MimeIsToken(' ') || MimeIsToken(';'));
}

}  // namespace
