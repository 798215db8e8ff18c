/*
 * Checks the IMAP command-line split, the astring reader and reply quoting. SplitImapCommandLine
 * is tested on the tag, the upper-cased command and the raw rest of the line. CImapArgReader is
 * driven through ReadAstring until AtEnd, with a FakeClient standing in for the literal source.
 * FakeClient answers each literal with a queued (data, rest) pair and logs every size it was asked
 * for. A test can therefore assert which literals were requested, and that plain or malformed text
 * requested none.
 */
#include <gtest/gtest.h>

#include <deque>

#include "platform/imap_string.h"
#include "services/imap/imap_parse.h"

namespace {

// The command is upper-cased ("login" becomes "LOGIN") while the arguments keep their case and
// inner blanks. A line with no blank after its first word is refused. A line with no CRLF at all
// is still split.
TEST(ImapParse, SplitCommandLine) {
    struct {
        const char* line;
        int ok;
        const char* tag;
        const char* cmd;
        const char* args;
    } cases[] = {
        {"a1 login alice \"pw x\"\r\n", 1, "a1", "LOGIN", "alice \"pw x\""},
        {" CAPABILITY\r\n", 1, "", "CAPABILITY", ""},
        {"t NOOP\r\n", 1, "t", "NOOP", ""},
        {"t uid fetch 1:*  (FLAGS)\r\n", 1, "t", "UID", "fetch 1:*  (FLAGS)"},
        {"t \r\n", 1, "t", "", ""},
        {"NOOP\r\n", 0, "", "", ""},
        {"\r\n", 0, "", "", ""},
        {"partial without line end", 1, "partial", "WITHOUT", "line end"},
    };
    for (const auto& c : cases) {
        ImapCommandLine out;
        // ASSERT stops at a wrong verdict, because the fields of a refused line are not compared.
        ASSERT_EQ(SplitImapCommandLine(c.line, out), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(out.tag, c.tag) << c.line;
        EXPECT_EQ(out.cmd, c.cmd) << c.line;
        EXPECT_EQ(out.args, c.args) << c.line;
    }
}

// A literal source that plays a client: each literal gets the next (data, rest) pair.
struct FakeClient {
    // One pair per literal, used in order: data is cut to the requested count, and rest is the
    // line text after the literal, which the reader goes on parsing.
    std::deque<std::pair<std::string, std::string>> replies;
    std::vector<size_t> asked;
    // When set, every request fails, like a client that went away before sending the literal.
    bool lost = false;
    // The lambda captures this, so the FakeClient must outlive every reader built from its source.
    ImapLiteralSource Source() {
        return [this](size_t count, std::string& data, std::string& rest) {
            asked.push_back(count);
            // The size is recorded before the check, so a failed request still shows up in asked.
            if (lost || replies.empty()) return 0;
            data = replies.front().first.substr(0, count);
            rest = replies.front().second;
            replies.pop_front();
            return 1;
        };
    }
};

// On the first result other than kImapParseOk, ReadAll returns the values read so far and leaves
// that result in result. On a clean end (including empty text) it sets kImapParseOk.
std::vector<std::string> ReadAll(const std::string& text, FakeClient& client, int& result) {
    CImapArgReader reader(text, client.Source());
    std::vector<std::string> out;
    std::string s;
    while (!reader.AtEnd()) {
        result = reader.ReadAstring(s);
        if (result != kImapParseOk) return out;
        out.push_back(s);
    }
    result = kImapParseOk;
    return out;
}

// The expected results are written as 1 and 0: 1 where every argument is read, 0 where reading
// stops with the values listed so far.
TEST(ImapParse, Astrings) {
    struct {
        const char* text;
        int result;
        std::vector<std::string> values;
    } cases[] = {
        {"alice secret", 1, {"alice", "secret"}},
        {"\"Work\" \"Play\"", 1, {"Work", "Play"}},
        {"\"a \\\"q\\\" \\\\ b\" x", 1, {"a \"q\" \\ b", "x"}},
        {"\"\" \"*\"", 1, {"", "*"}},
        {"  spaced   out  ", 1, {"spaced", "out"}},
        {"\"a\\xb\"", 1, {"a\\xb"}},  // other escapes stay as they are
        {"\"unterminated", 0, {}},
        {"ok (paren", 0, {"ok"}},
        {"ab\"c", 0, {}},
        {"x {5}y", 0, {"x"}},  // a literal must end the text
        {"{}", 0, {}},
        {"{5+}", 0, {}},     // no non-synchronising literals
        {"{99999}", 0, {}},  // larger than names and logins need
        {"{1234567890123}", 0, {}},
    };
    for (const auto& c : cases) {
        FakeClient client;
        // -9 is a sentinel that shows up if ReadAll never sets the result.
        int result = -9;
        auto values = ReadAll(c.text, client, result);
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
        // None of these texts may reach the literal source. A malformed, non-synchronising or
        // oversized literal header, or one not at the end of the text, is refused before any
        // continuation would be asked for.
        EXPECT_TRUE(client.asked.empty()) << c.text;
    }
}

TEST(ImapParse, Literals) {
    FakeClient client;
    // "{5}" yields "alice", and its rest " {6}" is another literal header, so the source is asked
    // a second time, for 6 bytes. That literal's blank and quote are taken verbatim, unlike in a
    // quoted string.
    client.replies = {{"alice", " {6}"}, {"se cr\"", ""}};
    int result = -9;
    auto values = ReadAll("{5}", client, result);
    EXPECT_EQ(result, kImapParseOk);
    EXPECT_EQ(values, (std::vector<std::string>{"alice", "se cr\""}));
    EXPECT_EQ(client.asked, (std::vector<size_t>{5, 6}));

    // The rest of the line after a literal goes on with ordinary arguments.
    FakeClient mixed;
    mixed.replies = {{"My Box", " \"Other\" tail"}};
    values = ReadAll("{6}", mixed, result);
    EXPECT_EQ(values, (std::vector<std::string>{"My Box", "Other", "tail"}));

    FakeClient empty;
    empty.replies = {{"", ""}};
    values = ReadAll("{0}", empty, result);
    EXPECT_EQ(result, kImapParseOk);
    EXPECT_EQ(values, (std::vector<std::string>{""}));

    // A NUL byte inside a literal or an atom is read whole and told apart, so that the rest of
    // the line is still there (a password must not be cut short, nor the login left unanswered).
    FakeClient nul;
    // The reader reports kImapParseNul but still returns all 4 bytes and keeps its place, so the
    // following " pw" is read normally.
    nul.replies = {{std::string("ab\0c", 4), " pw"}};
    CImapArgReader nulReader("{4}", nul.Source());
    std::string value;
    EXPECT_EQ(nulReader.ReadAstring(value), kImapParseNul);
    EXPECT_EQ(value, std::string("ab\0c", 4));
    EXPECT_EQ(nulReader.ReadAstring(value), kImapParseOk);
    EXPECT_EQ(value, "pw");
    // A null literal source is enough here because no literal appears in the text.
    CImapArgReader nulAtom(std::string("user pw\0x", 9), nullptr);
    EXPECT_EQ(nulAtom.ReadAstring(value), kImapParseOk);
    EXPECT_EQ(nulAtom.ReadAstring(value), kImapParseNul);
    EXPECT_EQ(value, std::string("pw\0x", 4));
    EXPECT_TRUE(nulAtom.AtEnd());

    // The atom "a" is returned before the literal request fails, and the failure is reported as
    // kImapParseLost rather than a parse error.
    FakeClient lost;
    lost.lost = true;
    values = ReadAll("a {3}", lost, result);
    EXPECT_EQ(result, kImapParseLost);
    EXPECT_EQ(values, (std::vector<std::string>{"a"}));
}

// Atoms, including "/" and "&", pass unchanged. A blank, quote, backslash, "%", a parenthesis or
// an empty name forces quoting, with quote and backslash escaped by a backslash.
TEST(ImapParse, QuoteIfNeeded) {
    const std::pair<const char*, const char*> cases[] = {
        {"Inbox", "Inbox"},
        {"Archive/Inbox", "Archive/Inbox"},
        {"&g0l6Pw-", "&g0l6Pw-"},
        {"My Box", "\"My Box\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"", "\"\""},
        {"100%", "\"100%\""},
        {"(x)", "\"(x)\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ImapQuoteIfNeeded(in), out) << in;
}

}  // namespace
