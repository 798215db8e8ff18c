// Address lists of header fields: what each entry holds, and broken input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/mime_address.h"

namespace {

// "kind|name|route|mailbox|host" per entry, kinds M, S (group start) and E (group end).
std::vector<std::string> Entries(const std::string& value) {
    std::vector<std::string> out;
    for (const MimeAddress& a : ParseAddressList(value)) {
        const char* kind = a.kind == MimeAddress::Mailbox ? "M" : a.kind == MimeAddress::GroupStart ? "S" : "E";
        out.push_back(std::string(kind) + "|" + a.name + "|" + a.route + "|" + a.mailbox + "|" + a.host);
    }
    return out;
}

TEST(MimeAddress, EntriesOfAList) {
    struct Case {
        const char* value;
        std::vector<std::string> entries;
    } cases[] = {
        {"Ann <ann@x.test>", {"M|Ann||ann|x.test"}},
        {"ann@x.test (Ann (the first))", {"M|Ann (the first)||ann|x.test"}},
        {"\"Doe, J.\"\r\n <j@x.test>,\r\n\tk@y.test", {"M|Doe, J.||j|x.test", "M|||k|y.test"}},
        {"john.q.public@x.test", {"M|||john.q.public|x.test"}},
        {"<@a.test,,@b.test:u@h.test>", {"M||@a.test,@b.test|u|h.test"}},
        {"g: a@x.test; h:;", {"S|||g|", "M|||a|x.test", "E||||", "S|||h|", "E||||"}},
        {"open: a@x.test", {"S|||open|", "M|||a|x.test", "E||||"}},
        {"nobody", {"M|||nobody|"}},
        {"<>", {}},
        {"", {}},
        // An open quote runs to the end: one name, no address.
        {"\"unterminated <a@x.test>", {"M|||\"unterminated <a@x.test>\"|"}},
        {"(unterminated a@x.test", {}},
        {">>> a@x.test, b@y.test", {"M|||b|y.test"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Entries(c.value), c.entries) << c.value;
}

TEST(MimeAddress, DeepAndLongInputStaysBounded) {
    // Deeply nested comments and a long run of separators are read in one pass.
    const std::string nested = std::string(99999, '(') + "x" + std::string(99999, ')');
    EXPECT_EQ(Entries("(" + nested + ") a@x.test"), std::vector<std::string>{"M|" + nested + "||a|x.test"});
    std::string many(200000, ',');
    many += "b@y.test";
    EXPECT_EQ(Entries(many), std::vector<std::string>{"M|||b|y.test"});
}

TEST(MimeAddress, ReadingStopsWhenAskedTo) {
    std::vector<std::string> seen;
    ForEachAddress("a@x.test, g: b@y.test; c@z.test", [&seen](const MimeAddress& a) {
        seen.push_back(a.mailbox);
        return a.mailbox != "g";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "g"}));
}

}  // namespace
