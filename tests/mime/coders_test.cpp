// Transfer-encoding coders: base64, quoted-printable, uuencode, 7bit folding.
#include <gtest/gtest.h>

#include <random>

#include "base64_vectors.h"
#include "mime/mime_code.h"
#include "mime_test_util.h"

namespace {

// When textLike is set, a draw from 1 to 3 out of 0 to 3 picks from kText, so about three in four
// bytes are blanks, CR, LF, '=' or other bytes the coders treat specially.
std::string RandomBytes(std::mt19937& gen, size_t n, bool textLike) {
    static const char kText[] = "ab =.\r\n\t?_\"";
    // sizeof counts the terminating NUL, so pick ranges over the 11 visible characters and never
    // returns the NUL.
    std::uniform_int_distribution<int> byte(0, 255), pick(0, sizeof kText - 2), coin(0, 3);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(textLike && coin(gen) ? kText[pick(gen)] : byte(gen));
    return s;
}

TEST(Base64, Rfc4648Vectors) {
    for (auto [plain, encoded] : kRfc4648Base64Vectors) {
        CMimeCodeBase64 enc;
        enc.SetAddLineBreak(false);
        EXPECT_EQ(RunCoder(enc, plain, true), encoded) << plain;
        EXPECT_EQ(DecodeWith<CMimeCodeBase64>(encoded), plain) << encoded;
    }
}

// 57 bytes encode to exactly 76 characters (57 / 3 × 4), so the break falls at the very end. One
// more byte starts a second line with "eA==".
TEST(Base64, LineBreaksAfterEvery76Characters) {
    std::string e57 = EncodeWith<CMimeCodeBase64>(std::string(57, 'x'));
    ASSERT_EQ(e57.size(), 78u);
    EXPECT_EQ(e57.substr(76), "\r\n");
    EXPECT_EQ(e57.find('\r'), 76u);

    std::string e58 = EncodeWith<CMimeCodeBase64>(std::string(58, 'x'));
    EXPECT_EQ(e58.substr(0, 78), e57);
    EXPECT_EQ(e58.substr(78), "eA==\r\n");
    EXPECT_EQ(EncodeWith<CMimeCodeBase64>(""), "");
}

TEST(Base64, DecodeSkipsLineEndsAndStopsAtForeignByte) {
    EXPECT_EQ(DecodeWith<CMimeCodeBase64>("Zm9v\r\nYmFy"), "foobar");
    // The blank is not a base64 character, so decoding ends there and "YmFy" is dropped.
    EXPECT_EQ(DecodeWith<CMimeCodeBase64>("Zm9v YmFy"), "foo");
    EXPECT_EQ(DecodeWith<CMimeCodeBase64>("Zm9vYg"), "foob");  // partial group without padding
    // One character holds only 6 bits, which is less than a byte, so nothing is produced.
    EXPECT_EQ(DecodeWith<CMimeCodeBase64>("Z"), "");
    std::string high = "Zm9v\xff\x80YmFy";
    EXPECT_EQ(DecodeWith<CMimeCodeBase64>(high), "foo");
}

TEST(QuotedPrintable, EncodeRules) {
    // 100 letters: 75 of them, a soft break, the remaining 25.
    EXPECT_EQ(EncodeWith<CMimeCodeQP>(std::string(100, 'a')), std::string(75, 'a') + "=\r\n" + std::string(25, 'a'));
    // Cases cover a trailing blank or tab, a literal '=', a high byte, and a '.' alone on a line.
    // A '.' followed by more text stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"a b ", "a b=20"},        // a blank as the last byte
        {"a \r\nb", "a=20\r\nb"},  // a blank before CR
        {"x\t\r\n", "x=09\r\n"},    {"1=2", "1=3D2"},
        {"caf\xe9", "caf=E9"},      {"a\r\n.\r\nb", "a\r\n=2E\r\nb"},  // a full stop alone on a line
        {"a.b\r\n.x", "a.b\r\n.x"},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(EncodeWith<CMimeCodeQP>(plain), encoded) << plain;
}

TEST(QuotedPrintable, SoftBreakAfterLastBlank) {
    std::string text = std::string(70, 'a') + " bbbbbbbbbb";
    std::string out = EncodeWith<CMimeCodeQP>(text);
    // 70 letters, a blank and 10 more letters would pass the line limit. The soft break goes right
    // after the last blank, so the blank does not end the line.
    EXPECT_EQ(out, std::string(70, 'a') + " =\r\nbbbbbbbbbb");
    EXPECT_EQ(DecodeWith<CMimeCodeQP>(out), text);
}

TEST(QuotedPrintable, DecodeRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"=3D", "="},
        {"=3d", "="},
        {"=a0", "a0"},
        {"soft=\r\nbreak", "softbreak"},
        {"end=", "end"},
        {"end=4", "end"},
        {"=E9t=E9", "\xe9t\xe9"},
        {"=\tx", "\tx"},
    };
    // An incomplete escape such as "end=" or "end=4" drops the '=' and any lone digit.
    for (const auto& [encoded, plain] : cases) EXPECT_EQ(DecodeWith<CMimeCodeQP>(encoded), plain) << encoded;
}

TEST(QuotedPrintable, LinesStayWithin76Characters) {
    std::mt19937 gen(7);
    for (int round = 0; round < 200; ++round) {
        // Input lengths are 1, 8, 15, … 1394 bytes, all text-like so soft breaks and escapes mix.
        std::string out = EncodeWith<CMimeCodeQP>(RandomBytes(gen, 1 + round * 7, true));
        size_t start = 0;
        for (size_t i = 0; i <= out.size(); ++i)
            if (i == out.size() || out[i] == '\r' || out[i] == '\n') {
                // Characters between line ends are counted, including a soft-break '='. The CR and
                // LF of a pair give an empty segment of length 0.
                ASSERT_LE(i - start, 76u) << "round " << round;
                start = i + 1;
            }
    }
}

// Decoding what was encoded gives the input, and no output exceeds the announced length.
TEST(Coders, RoundTripsAndLengthBounds) {
    std::mt19937 gen(2045);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 699, and even rounds are text-like.
        std::string input = RandomBytes(gen, gen() % 700, round % 2 == 0);
        // Kind 0 is base64 with line breaks, kind 1 is base64 without them, and kind 2 is
        // quoted-printable.
        for (int kind = 0; kind < 3; ++kind) {
            CMimeCodeBase64 b64;
            CMimeCodeQP qp;
            CMimeCodeBase* coder = &qp;
            if (kind < 2) {
                b64.SetAddLineBreak(kind == 0);
                coder = &b64;
            }
            int bound = 0;
            std::string encoded = RunCoder(*coder, input, true, &bound);
            ASSERT_LE(static_cast<int>(encoded.size()), bound) << "kind " << kind << " round " << round;
            std::string decoded = RunCoder(*coder, encoded, false, &bound);
            ASSERT_LE(static_cast<int>(decoded.size()), bound);
            ASSERT_EQ(decoded, input) << "kind " << kind << " round " << round;
        }
        // The 7bit folder is only checked against its bound, not decoded back.
        CMimeCode7bit fold;
        int bound = 0;
        std::string folded = RunCoder(fold, input, true, &bound);
        ASSERT_LE(static_cast<int>(folded.size()), bound);
    }
}

// For output sizes 0 to 19, the buffer carries 8 '#' guard bytes past the size given, and any
// write beyond it alters them. Each '\xe9' grows to "=E9" in quoted-printable.
TEST(Coders, SmallBufferIsNeverOverrun) {
    std::string input(300, '\xe9');
    for (int size = 0; size < 20; ++size) {
        CMimeCodeQP qp;
        CMimeCodeBase64 b64;
        for (CMimeCodeBase* c : {static_cast<CMimeCodeBase*>(&qp), static_cast<CMimeCodeBase*>(&b64)}) {
            c->SetInput(input.data(), static_cast<int>(input.size()), true);
            std::string buf(size + 8, '#');
            int n = c->GetOutput(buf.data(), size);
            EXPECT_LE(n, size);
            EXPECT_EQ(buf.substr(size), std::string(8, '#'));
        }
    }
}

TEST(Uuencode, DecodesDataLinesUpToEndMarker) {
    // The '#' count byte announces 3 bytes, and the line holding only '`' has length zero and ends
    // the data.
    EXPECT_EQ(DecodeWith<CMimeCodeUUEncode>("#86)C\r\n`\r\nend\r\n"), "abc");
    // Two lines; the count of each line limits its bytes; a grave accent is a zero value.
    EXPECT_EQ(DecodeWith<CMimeCodeUUEncode>("$86)C9```\r\n\"86(`\r\n`\r\nend\r\n"), std::string("abcd", 4) + "ab");
    EXPECT_EQ(DecodeWith<CMimeCodeUUEncode>(""), "");
    // Text after the "end" line is never read.
    EXPECT_EQ(DecodeWith<CMimeCodeUUEncode>("\r\n`\r\nend\r\n#86)C"), "");
}

TEST(SevenBit, FoldsLongLinesAtBlank) {
    std::string line = std::string(50, 'a') + " " + std::string(40, 'b');
    // The fold inserts CRLF before the blank, which then starts the continuation line. A line with
    // no blank is left whole.
    EXPECT_EQ(EncodeWith<CMimeCode7bit>(line), std::string(50, 'a') + "\r\n " + std::string(40, 'b'));
    std::string noBlank(100, 'c');
    EXPECT_EQ(EncodeWith<CMimeCode7bit>(noBlank), noBlank);
    EXPECT_EQ(DecodeWith<CMimeCode7bit>(line), line);
}

}  // namespace
