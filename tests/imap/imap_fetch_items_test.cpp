// The session-free pieces of FETCH, STORE and APPEND: item recognition, INTERNALDATE, the
// envelope, header selections, message sets, flag changes and the wire form of appended text.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "services/imap/imap_fetch_items.h"
#include "services/imap/imap_message_commands.h"
#include "store/imap_views.h"
#include "scoped_time_zone.h"

// The answer names in the order asked, and whether the request marks the messages seen.
TEST(FetchItems, ItemsInTheOrderAsked) {
    // Each case gives the request text, the names expected in the reply, and whether the request
    // marks the messages seen.
    struct Case {
        std::string text;
        std::vector<std::string> names;
        bool marksSeen;
    } cases[] = {
        {"FLAGS UID", {"FLAGS", "UID"}, false},
        {"uid rfc822.size body.peek[]", {"UID", "RFC822.SIZE", "BODY[]"}, false},
        {"BODY[]", {"BODY[]"}, true},
        {"RFC822", {"RFC822"}, true},
        {"RFC822.PEEK RFC822.HEADER", {"RFC822", "RFC822.HEADER"}, false},
        {"RFC822.TEXT", {"RFC822.TEXT"}, true},
        {"BODY.PEEK[1.2.MIME] BODY[2.HEADER.FIELDS.NOT (From \"To\")]",
         {"BODY[1.2.MIME]", "BODY[2.HEADER.FIELDS.NOT (From \"To\")]"},
         true},
        {"BODY.PEEK[]<0.100> BODY.PEEK[TEXT]<7.3>", {"BODY[]<0>", "BODY[TEXT]<7>"}, false},
        {"BODY BODYSTRUCTURE ENVELOPE", {"BODY", "BODYSTRUCTURE", "ENVELOPE"}, false},
        {"FAST", {"FLAGS", "INTERNALDATE", "RFC822.SIZE"}, false},
        {"ALL", {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE"}, false},
        {"FULL", {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODY"}, false},
        {"UID BODY.PEEK[HEADER.FIELDS (References X-Ref X-Priority X-MSMail-Priority X-MSOESRec Newsgroups)]",
         {"UID", "BODY[HEADER.FIELDS (References X-Ref X-Priority X-MSMail-Priority X-MSOESRec Newsgroups)]"},
         false},
        {"BODY[HEADER.FIELDS (Date To)]", {"BODY[HEADER.FIELDS (Date To)]"}, true},
    };
    for (const Case& c : cases) {
        ImapFetchItems items = ParseFetchItems(c.text);
        ASSERT_TRUE(items.valid) << c.text;
        std::vector<std::string> names;
        // AnswerName drops ".PEEK" and keeps only the start of a partial range, so
        // "BODY.PEEK[]<0.100>" answers as "BODY[]<0>".
        for (const ImapFetchItem& item : items.list) names.push_back(item.AnswerName());
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(items.marksSeen, c.marksSeen) << c.text;
    }
    // A part path, a header-field list with a quoted name, and a partial range all in one item, to
    // check the parsed parts and not just the name.
    ImapFetchItems fields = ParseFetchItems("BODY.PEEK[3.1.HEADER.FIELDS (From \"Subject\")]<5.10>");
    ASSERT_TRUE(fields.valid);
    const ImapFetchItem& item = fields.list[0];
    EXPECT_EQ(item.section.part, (std::vector<int>{3, 1}));
    EXPECT_EQ(item.section.kind, ImapSection::HeaderFields);
    EXPECT_EQ(item.section.fields, (std::vector<std::string>{"From", "Subject"}));
    // Taken from "<5.10>": partial is set, start is 5 and count is 10.
    EXPECT_TRUE(item.partial && item.start == 5 && item.count == 10);

    // Refused: empty or unknown items, part number 0, a trailing dot, MIME without a part,
    // HEADER.FIELDS with a missing or empty list, a range without a count, a zero count,
    // non-digits, and an unclosed bracket.
    for (const char* bad :
         {"", "FROB", "FLAGS FROB", "BODY[0]", "BODY[1.]", "BODY[MIME]", "BODY[X]", "BODY[HEADER.FIELDS]",
          "BODY[HEADER.FIELDS ()]", "BODY[]<5>", "BODY[]<1.0>", "BODY[]<a.b>", "BODY.PEEK[1"})
        EXPECT_FALSE(ParseFetchItems(bad).valid) << bad;
}

TEST(ImapInternalDate, DateTimeOfTheGrammarBothWays) {
    const time_t t = 1781519400;  // Mon, 15 Jun 2026 10:30:00 UTC
    // The same instant in three zones, two of them with half-hour offsets, so both the sign and
    // the minutes of the offset are tested.
    for (const auto& [tz, expected] : {std::pair<const char*, const char*>{"UTC0", "15-Jun-2026 10:30:00 +0000"},
                                       {"IST-5:30", "15-Jun-2026 16:00:00 +0530"},
                                       {"NST+3:30", "15-Jun-2026 07:00:00 -0330"}}) {
        ScopedTimeZone zone(tz);
        EXPECT_EQ(ImapInternalDate(t, t), expected) << tz;
        time_t back = 0;
        // Parsing the printed text must give back the same moment, so printing and parsing agree
        // in every zone.
        ASSERT_TRUE(ParseImapDateTime(expected, back)) << expected;
        EXPECT_EQ(back, t) << expected;
    }
    ScopedTimeZone zone("UTC0");
    // 1580548272 is printed as 09:11:12 on 1 February 2020 in UTC. The first four cases below name
    // that same instant with other offsets.
    EXPECT_EQ(ImapInternalDate(1580548272, 1580548272), "01-Feb-2020 09:11:12 +0000");
    struct Case {
        const char* text;
        time_t moment;  // 0: no date-time
    } cases[] = {
        {"01-Feb-2020 10:11:12 +0100", 1580548272},
        {" 1-Feb-2020 10:11:12 +0100", 1580548272},
        {"1-feb-2020 10:11:12 +0100", 1580548272},
        {"01-Feb-2020 04:11:12 -0500", 1580548272},
        {"31-Feb-2020 10:11:12 +0100", 0},
        {"01-Foo-2020 10:11:12 +0100", 0},
        {"01-Feb-2020 24:11:12 +0100", 0},
        {"01-Feb-2020 10:11:12 0100", 0},
        {"01-Feb-2020 10:11 +0100", 0},
        {"Sat, 01 Feb 2020 10:11:12 +0100", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        time_t moment = 0;
        EXPECT_EQ(ParseImapDateTime(c.text, moment), c.moment != 0) << c.text;
        // The moment is checked only when a date-time was expected, because 0 stands for none.
        if (c.moment) {
            EXPECT_EQ(moment, c.moment) << c.text;
        }
    }
}

TEST(HeaderViews, TextSummaryAndSelectedFields) {
    const ImapHeaderLines header = {"From: Ann <ann@x.test>", "Subject: Hello", "\tworld",       "X-Priority: 3",
                                    "Received: one",          "Received: two",  "to: bob@y.test"};
    EXPECT_EQ(HeaderText(header, false),
              "From: Ann <ann@x.test>\r\nSubject: Hello\r\n\tworld\r\nX-Priority: 3\r\n"
              "Received: one\r\nReceived: two\r\nto: bob@y.test\r\n");
    // Passing true adds only the blank line that ends the header.
    EXPECT_EQ(HeaderText(header, true).substr(HeaderText(header, false).size()), "\r\n");

    std::map<std::string, std::string> map;
    BuildHeaderMap(header, map);
    // Keys are lower-cased. The later duplicate wins, and the value is only the field's first
    // line, without its continuation.
    EXPECT_EQ(map["received"], "Received: two");
    EXPECT_EQ(map["subject"], "Subject: Hello");

    // Names match in any case. Every matching field comes out in header order with its
    // continuation lines, an absent name adds nothing, and the result always ends with a blank
    // line.
    EXPECT_EQ(SelectHeaderFields(header, {"SUBJECT", "received", "Cc"}),
              "Subject: Hello\r\n\tworld\r\nReceived: one\r\nReceived: two\r\n\r\n");
    EXPECT_EQ(SelectHeaderFields(header, {"Newsgroups"}), "\r\n");
    // With true the list is excluded instead of selected, and the rest comes out in order.
    EXPECT_EQ(SelectHeaderFields(header, {"subject", "RECEIVED"}, true),
              "From: Ann <ann@x.test>\r\nX-Priority: 3\r\nto: bob@y.test\r\n\r\n");
}

TEST(ImapEnvelope, EntriesQuotingAndMissingFields) {
    // No Date, Sender, Reply-to or Message-Id: NIL date, the From entry three times, NIL.
    EXPECT_EQ(ImapEnvelope({"From: Ann <ann@x.test>", "To: bob@y.test", "Subject: hi"}),
              "(NIL \"hi\" "
              "((\"Ann\" NIL \"ann\" \"x.test\")) ((\"Ann\" NIL \"ann\" \"x.test\")) "
              "((\"Ann\" NIL \"ann\" \"x.test\")) ((NIL NIL \"bob\" \"y.test\")) "
              "NIL NIL NIL NIL)");
    // Quotes and backslashes are escaped; 8-bit text goes as a literal.
    EXPECT_EQ(ImapEnvelope({"Subject: say \"a\\b\"", "Message-Id: <1@x>", "Reply-To: r@x"}),
              "(NIL \"say \\\"a\\\\b\\\"\" NIL NIL ((NIL NIL \"r\" \"x\")) NIL NIL "
              "NIL NIL \"<1@x>\")");
    // The five bytes are "caf" and the two bytes of the UTF-8 character, which sets the literal's
    // count.
    EXPECT_EQ(ImapEnvelope({"Subject: caf\xc3\xa9"}), "(NIL {5}\r\ncaf\xc3\xa9 NIL NIL NIL NIL NIL NIL NIL NIL)");
    // A missing subject is NIL; an address without "@" has an empty host (a NIL host would
    // start a group).
    EXPECT_EQ(ImapEnvelope({"From: nobody"}),
              "(NIL NIL ((NIL NIL \"nobody\" \"\")) ((NIL NIL \"nobody\" \"\")) "
              "((NIL NIL \"nobody\" \"\")) NIL NIL NIL NIL NIL)");
    // Folded values are unfolded and not decoded; a list gives one entry per address.
    EXPECT_EQ(ImapEnvelope({"Date: Tue, 1 Dec 2026 08:00:00 +0100", "Subject: =?UTF-8?Q?Gr=C3=BC?=",
                            " =?UTF-8?Q?=C3=9Fe?=", "To: \"B, C\" <b@y>,", "\tc@z", "In-Reply-To: <0@x>"}),
              "(\"Tue, 1 Dec 2026 08:00:00 +0100\" \"=?UTF-8?Q?Gr=C3=BC?= =?UTF-8?Q?=C3=9Fe?=\" NIL "
              "NIL NIL ((\"B, C\" NIL \"b\" \"y\")(NIL NIL \"c\" \"z\")) NIL NIL \"<0@x>\" NIL)");
    // An empty header gives NIL in all ten envelope fields.
    EXPECT_EQ(ImapEnvelope({}), "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)");
}

// Each case places one To value in an otherwise empty envelope, where it fills the sixth field.
TEST(ImapEnvelope, AddressListsByTheirGrammar) {
    struct Case {
        const char* to;
        const char* entries;
    } cases[] = {
        {"user@domain (Real Name)", "((\"Real Name\" NIL \"user\" \"domain\"))"},
        {"Ann <ann@x.test> (work)", "((\"Ann\" NIL \"ann\" \"x.test\"))"},
        {"\"Doe, John\" <j@x.test>, k@y.test", "((\"Doe, John\" NIL \"j\" \"x.test\")(NIL NIL \"k\" \"y.test\"))"},
        {"\"A \\\"B\\\"\" <a@b.test>", "((\"A \\\"B\\\"\" NIL \"a\" \"b.test\"))"},
        {"John Q. Public <jqp@x.test>", "((\"John Q. Public\" NIL \"jqp\" \"x.test\"))"},
        {"group: g1@d1.org, g2@d2.org;",
         "((NIL NIL \"group\" NIL)(NIL NIL \"g1\" \"d1.org\")(NIL NIL \"g2\" \"d2.org\")(NIL NIL NIL NIL))"},
        {"undisclosed-recipients:;", "((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL NIL NIL))"},
        {"a@x.test, team: b@y.test;, c@z.test",
         "((NIL NIL \"a\" \"x.test\")(NIL NIL \"team\" NIL)(NIL NIL \"b\" \"y.test\")(NIL NIL NIL NIL)"
         "(NIL NIL \"c\" \"z.test\"))"},
        {"<@route:user@domain>", "((NIL \"@route\" \"user\" \"domain\"))"},
        {"Box <@a.test,@b.test:u@h.test>", "((\"Box\" \"@a.test,@b.test\" \"u\" \"h.test\"))"},
        {"=?UTF-8?Q?J=C3=B6rg?= <j@x.test>", "((\"=?UTF-8?Q?J=C3=B6rg?=\" NIL \"j\" \"x.test\"))"},
        {"\"first last\"@x.test", "((NIL NIL \"\\\"first last\\\"\" \"x.test\"))"},
        {"user@[127.0.0.1]", "((NIL NIL \"user\" \"[127.0.0.1]\"))"},
        {"a(comment)@(more)x.test", "((\"more\" NIL \"a\" \"x.test\"))"},
        {"\"\" <a@x.test>", "((NIL NIL \"a\" \"x.test\"))"},
        {"Broken <a@x.test", "((\"Broken\" NIL \"a\" \"x.test\"))"},
        {" , ,", "NIL"},
    };
    for (const Case& c : cases) {
        const std::string envelope = ImapEnvelope({std::string("To: ") + c.to});
        EXPECT_EQ(envelope, std::string("(NIL NIL NIL NIL NIL ") + c.entries + " NIL NIL NIL NIL)") << c.to;
    }
}

// A long folded list: every address, in order, in pieces that together make the one text.
TEST(ImapEnvelope, LongListComesInPiecesWithEveryAddress) {
    const int count = 200000;
    ImapHeaderLines header = {"From: Ann <ann@x.test>", "To: first@x.test,"};
    // 200000 continuation lines in a single To field. The last address has no trailing comma.
    for (int i = 0; i < count; ++i) header.Add("\tu" + std::to_string(i) + "@y.test,");
    header.Add("\tlast@z.test");
    header.Add("Subject: long");
    std::string joined;
    size_t pieces = 0, largest = 0;
    // The callback form delivers the envelope in pieces. Joined, the pieces must equal the
    // single-string form.
    ImapEnvelope(header, [&](std::string_view piece) {
        joined += piece;
        ++pieces;
        largest = std::max(largest, piece.size());
    });
    EXPECT_EQ(joined, ImapEnvelope(header));
    // More pieces than addresses, and none reaching 100 bytes, show that the list is delivered a
    // few entries at a time instead of as one large string.
    EXPECT_GT(pieces, static_cast<size_t>(count));
    EXPECT_LT(largest, 100u);
    const std::string to = "((NIL NIL \"first\" \"x.test\")(NIL NIL \"u0\" \"y.test\")";
    ASSERT_NE(joined.find(to), std::string::npos);
    EXPECT_NE(joined.find("(NIL NIL \"u199999\" \"y.test\")(NIL NIL \"last\" \"z.test\")) NIL NIL NIL NIL)"),
              std::string::npos);
    size_t entries = 0;
    // Counting starts at the To list, so the From copies that come before it are excluded: first,
    // 200000 numbered addresses and last give count + 2.
    for (size_t at = joined.find(to); (at = joined.find("(NIL NIL \"", at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(entries, static_cast<size_t>(count) + 2);
}

// Each case gives the title markers before the change, the STORE operation, the flags, and the
// title expected afterwards.
TEST(StoreFlags, TitlesAfterEachOperation) {
    struct Case {
        const char* title;
        const char* operation;
        const char* flags;
        const char* expected;
    } cases[] = {
        {"5", "+FLAGS", "(\\Seen)", "5+S"},
        {"5+S", "+FLAGS", "(\\Seen)", "5+S"},
        {"5+S", "+FLAGS", "(\\Answered \\Flagged)", "5+S+F+A"},
        {"5", "+FLAGS.SILENT", "(\\Deleted)", "5+D"},
        {"5", "+FLAGS", "(\\Draft)", "5+d"},
        {"5+A+S", "-FLAGS", "(\\Seen)", "5+A"},
        {"5+d+D", "-FLAGS", "(\\Deleted)", "5+d"},
        {"5+A+S", "FLAGS", "(\\Seen \\Flagged)", "5+S+F"},
        {"5+A+S", "FLAGS.SILENT", "()", "5"},
        // Flag names in any letter case, answered in the usual spelling; several without
        // parentheses.
        {"5", "+flags", "(\\seen)", "5+S"},
        {"5", "+FLAGS", "(\\FLAGGED)", "5+F"},
        {"5", "+FLAGS", "(\\DELETED)", "5+D"},
        {"5+A+S", "FLAGS", "(\\seen \\answered \\Flagged)", "5+A+S+F"},
        {"5+A+S", "-FLAGS", "(\\answered)", "5+S"},
        {"5", "+FLAGS", "\\Answered \\Draft", "5+A+d"},
        {"5+A+S", "-FLAGS.SILENT", "\\SEEN", "5+A"},
        // A flag that merely begins like a system flag is none of them.
        {"5", "+FLAGS", "(\\Delete \\Seenx Seen)", "5"},
    };
    // The .SILENT forms change the title exactly as the plain forms do.
    for (const Case& c : cases)
        EXPECT_EQ(StoreFlagsOnMarkers(c.title, c.operation, c.flags), c.expected)
            << c.title << " " << c.operation << " " << c.flags;
    // The markers map as A Answered, F Flagged, D Deleted, S Seen and d Draft, always listed in
    // this order whatever the title's order.
    EXPECT_EQ(ImapFlagList("5+S+F+A+D+d", false), "\\Answered \\Flagged \\Deleted \\Seen \\Draft");
    EXPECT_EQ(ImapFlagList("5", false), "");
    // With true, a title without markers still yields \Draft.
    EXPECT_EQ(ImapFlagList("5", true), "\\Draft");
}

// Bare LF becomes CRLF, a line starting with a dot gets a second dot, and a last line without an
// ending, or a lone CR, is kept as it is.
TEST(AppendWireForm, LineEndsDotsAndTheLastLine) {
    struct Case {
        std::string literal, stored;
    } cases[] = {
        {"A: b\r\n\r\n.x\r\n", "A: b\r\n\r\n..x\r\n"},
        {"A: b\n\nbody\n", "A: b\r\n\r\nbody\r\n"},
        {"A: b\r\n\r\nno end", "A: b\r\n\r\nno end"},
        {".\r\n..\r\n", "..\r\n...\r\n"},
        {"", ""},
        {"x\r", "x\r"},
    };
    for (const Case& c : cases) {
        // Splitting the literal at every point into two Feed calls checks that the writer carries
        // its state across the calls, for example a CR at the end of one piece and the LF at the
        // start of the next.
        for (size_t cut = 0; cut <= c.literal.size(); ++cut) {
            CAppendWireWriter w;
            std::string out;
            w.Feed(c.literal.data(), cut, out);
            w.Feed(c.literal.data() + cut, c.literal.size() - cut, out);
            EXPECT_EQ(out, c.stored) << "cut " << cut << " of " << c.literal;
        }
    }
}

TEST(AppendCommand, AnnouncedSize) {
    int64_t size = -1;
    // Returns 1 and sets size from the braces that end the arguments, after any flags and date.
    EXPECT_EQ(AnnouncedLiteralSize(" (\\Seen) \"15-Dec-2025 10:30:00 +0000\" {310}", size), 1);
    EXPECT_EQ(size, 310);
    EXPECT_EQ(AnnouncedLiteralSize(" {0}", size), 1);
    EXPECT_EQ(size, 0);
    // Refused with 0: no braces, empty braces, an unclosed or non-numeric count, the "+" form, and
    // an eleven-digit count.
    for (const char* bad : {"", " (\\Seen)", " {}", " {12", " {1x}", " {310+}", " {99999999999}"})
        EXPECT_EQ(AnnouncedLiteralSize(bad, size), 0) << bad;
}
