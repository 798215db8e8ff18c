// RFC 2047 encoded words and the header-field coders built on them.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "mime/mime_encoded_word.h"
#include "mime/mime_field_code.h"
#include "mime/mime_registry.h"
#include "mime_test_util.h"

namespace {

// Runs a fresh decoder (the false argument to RunCoder selects decoding) and, when asked, reports
// the charset the decoder recorded. A null charset pointer skips that report.
std::string DecodeWords(const std::string& text, std::string* charset = nullptr) {
    CMimeEncodedWord word;
    std::string out = RunCoder(word, text, false);
    if (charset) *charset = word.GetCharset();
    return out;
}

// Whitespace between two adjacent encoded words is dropped, including two blanks and a CR LF fold.
// An underscore inside Q text decodes to a blank. The last case joins two B words whose charsets
// differ.
TEST(EncodedWord, Rfc2047Examples) {
    const std::pair<const char*, const char*> cases[] = {
        {"(=?ISO-8859-1?Q?a?=)", "(a)"},
        {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
        {"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>", "Andr\xe9 Pirard <PIRARD@vm1.ulg.ac.be>"},
        {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
         "If you can read this you understand the example."},
    };
    // Each case prints its encoded input on failure, so a broken case can be told apart from the
    // others.
    for (auto [encoded, plain] : cases) EXPECT_EQ(DecodeWords(encoded), plain) << encoded;
}

TEST(EncodedWord, PlainBlanksKeptBlankBetweenWordsDropped) {
    std::string charset;
    // Blanks in plain text survive as given: the two before "hello" and the two before "world"
    // stay. Only the single blank between the two encoded words vanishes.
    EXPECT_EQ(DecodeWords("Re:  hello =?UTF-8?B?w6k=?= =?gb2312?B?w6k=?=  world", &charset),
              "Re:  hello \xc3\xa9\xc3\xa9  world");
    EXPECT_EQ(charset, "UTF-8");  // the first word's charset is kept
}

// In Q text an underscore decodes to a blank, while the escape =5F yields a literal underscore and
// =3D yields '='.
TEST(EncodedWord, QUnderscoreAndEscapes) {
    EXPECT_EQ(DecodeWords("=?utf-8?q?a_b=5Fc?="), "a b_c");
    EXPECT_EQ(DecodeWords("=?utf-8?Q?a=3Db?="), "a=b");
}

TEST(EncodedWord, IncompleteOrStrayMarkersAreText) {
    // Each string has an opening "=?" but lacks a full charset?letter?text form, or uses a letter
    // other than B or Q. The decoder copies such text unchanged.
    const char* cases[] = {"=?", "a =? b", "=?utf-8?", "=?utf-8?Q", "=?utf-8?Q?", "=?utf-8?x?abc?=", "x=?=?=?y"};
    for (const char* text : cases) {
        // The charset is preset to a non-empty value so the check below proves the decoder clears
        // it when no word was decoded.
        std::string charset = "unset";
        EXPECT_EQ(DecodeWords(text, &charset), text) << text;
        EXPECT_EQ(charset, "") << text;
    }
    // A word without its closing "?=" runs to the end of the input.
    EXPECT_EQ(DecodeWords("=?utf-8?Q?abc"), "abc");
}

TEST(EncodedWord, DecodeToUtf8ConvertsEachWordFromItsCharset) {
    // "中文" in GB2312 (D6 D0 CE C4) and "é" in ISO-8859-1, beside plain UTF-8 text.
    std::string text = "\xe4\xbd\xa0 =?gb2312?B?1tDOxA==?= =?iso-8859-1?q?=E9?= x =?unknown-cs?q?=FF?=";
    CMimeEncodedWord word;
    word.SetInput(text.data(), static_cast<int>(text.size()), false);
    // With room to spare, the gb2312 and iso-8859-1 words are converted to UTF-8 and joined, since
    // the blank between them is dropped. The unknown charset's byte FF passes through unchanged.
    EXPECT_EQ(word.DecodeToUtf8(4095), "\xe4\xbd\xa0 \xe4\xb8\xad\xe6\x96\x87\xc3\xa9 x \xff");
    // The recorded charset is the first encoded word's, not the last one's.
    EXPECT_EQ(word.GetCharset(), "gb2312");
    // SetInput is repeated before each call so every decode starts again at the beginning of the
    // text.
    word.SetInput(text.data(), static_cast<int>(text.size()), false);
    // A limit of 4 fits the 3-byte "你" plus the blank, and nothing more.
    EXPECT_EQ(word.DecodeToUtf8(4), "\xe4\xbd\xa0 ");
    word.SetInput(text.data(), static_cast<int>(text.size()), false);
    EXPECT_EQ(word.DecodeToUtf8(2), "");  // never half a character
}

TEST(EncodedWord, EncodeFormsAndRoundTrip) {
    CMimeEncodedWord b;
    b.SetEncoding('B', "utf-8");
    // B encodes the raw UTF-8 bytes in base64.
    EXPECT_EQ(RunCoder(b, "\xc3\xa9t\xc3\xa9", true), "=?utf-8?B?w6l0w6k=?=");
    CMimeEncodedWord q;
    q.SetEncoding('Q', "iso-8859-1");
    // Q here escapes the blank as =20, and escapes '_', '=', '?' and the byte E9 as =XX.
    EXPECT_EQ(RunCoder(q, "a b_c=\xe9?", true), "=?iso-8859-1?Q?a=20b=5Fc=3D=E9=3F?=");
    CMimeEncodedWord none;
    // Without SetEncoding the coder copies its input unchanged.
    EXPECT_EQ(RunCoder(none, "as is", true), "as is");

    // The fixed seed makes every run repeat the same 300 inputs. Inputs are 1 to 300 random bytes.
    // The charset name is 1 to 20 characters long, or 1 to 80 on every tenth round.
    std::mt19937 gen(2047);
    for (int round = 0; round < 300; ++round) {
        std::string input(gen() % 300 + 1, '\0');
        for (char& c : input) c = static_cast<char>(gen());
        std::string charset(1 + gen() % (round % 10 == 0 ? 80 : 20), 'c');
        for (int letter : {'B', 'Q'}) {
            CMimeEncodedWord enc;
            enc.SetEncoding(letter, charset);
            int bound = 0;
            // RunCoder also returns the coder's own size bound, and the output must stay within
            // it.
            std::string encoded = RunCoder(enc, input, true, &bound);
            ASSERT_LE(static_cast<int>(encoded.size()), bound) << "letter " << char(letter) << " cs " << charset.size();
            // Only charsets of up to 60 characters get this check. For them, each blank-separated
            // piece of output must be at most 75 characters, RFC 2047's limit for an encoded word.
            // The loop walks from one blank to the next and stops after the piece that ends the
            // string.
            if (charset.size() <= 60) {
                size_t start = 0;
                for (size_t sp = encoded.find(' '); start <= encoded.size();
                     start = sp + 1, sp = encoded.find(' ', start)) {
                    size_t end = sp == std::string::npos ? encoded.size() : sp;
                    ASSERT_LE(end - start, 75u);
                    if (sp == std::string::npos) break;
                }
            }
            // Decoding the encoded output must return the exact input bytes, however it was split
            // into words.
            ASSERT_EQ(DecodeWords(encoded), input) << "letter " << char(letter);
        }
    }
}

// The registry picks a coder by field name. Subject becomes one Q word. In To, only the non-ASCII
// display name becomes a B word, and a CR LF tab fold follows the comma. In Content-Type, only the
// quoted name value is encoded, and the fold follows the semicolon. X-Other stays as given.
TEST(FieldCoders, EncodeNonAsciiWordsAndDecodeBack) {
    struct Case {
        const char* field;
        std::string value;
        std::string encoded;
    } cases[] = {
        {"Subject", "caf\xc3\xa9 ok", "=?utf-8?Q?caf=C3=A9=20ok?="},
        {"To", "\xe5\xbc\xa0\xe4\xb8\x89 <a@b.c>, x@y.z", "=?utf-8?B?5byg5LiJ?= <a@b.c>,\r\n\tx@y.z"},
        {"Content-Type", "text/plain; name=\"r\xc3\xa9sum\xc3\xa9.txt\"",
         "text/plain;\r\n\tname=\"=?utf-8?B?csOpc3Vtw6kudHh0?=\""},
        {"X-Other", "plain ascii", "plain ascii"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CFieldCodeBase> coder(CMimeRegistry::CreateFieldCoder(c.field));
        coder->SetCharset("utf-8");
        int bound = 0;
        std::string encoded = RunCoder(*coder, c.value, true, &bound);
        EXPECT_EQ(encoded, c.encoded) << c.field;
        EXPECT_LE(static_cast<int>(encoded.size()), bound) << c.field;
        std::unique_ptr<CFieldCodeBase> decoder(CMimeRegistry::CreateFieldCoder(c.field));
        std::string decoded = RunCoder(*decoder, encoded, false);
        // Only Subject and X-Other are compared with the original value. The encoded To and
        // Content-Type values carry the inserted folds.
        if (std::string(c.field) == "Subject" || std::string(c.field) == "X-Other") {
            EXPECT_EQ(decoded, c.value);
        }
        // Whenever encoding changed the value, the decoder must report the charset of the words it
        // found.
        if (encoded != c.value) {
            EXPECT_EQ(decoder->GetCharset(), "utf-8") << c.field;
        }
    }
    // Without a charset the value is written unchanged.
    std::unique_ptr<CFieldCodeBase> plain(CMimeRegistry::CreateFieldCoder("Subject"));
    EXPECT_EQ(RunCoder(*plain, "caf\xc3\xa9", true), "caf\xc3\xa9");
}

}  // namespace
