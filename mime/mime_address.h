#pragma once
// Address lists of header fields (From, To, Cc, ...), read by the rules of RFC 5322: display
// names as words or quoted strings, comments, angle-bracket addresses with source routes, and
// groups. Encoded words are kept as they stand. Obsolete and broken forms are read leniently:
// nothing is refused, every address that can be made out is returned.
//
// The list is read in one pass over the value, one token ahead: besides the value itself the
// reader holds only the address it is making out, so a long list costs no more than its longest
// address.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct MimeAddress {
    enum Kind {
        Mailbox,     // name, route, mailbox and host of one address
        GroupStart,  // mailbox holds the group's name
        GroupEnd,    // the ";" that closes a group
    };
    Kind kind = Mailbox;
    // The display name, quoted strings unquoted and words joined by one blank; without one, the
    // text of a comment in the address ("user@host (Real Name)"); empty when neither is there.
    std::string name;
    std::string route;    // "@a.example,@b.example" of "<@a.example,@b.example:user@host>"
    std::string mailbox;  // the local part as written (a quoted local part keeps its quotes)
    std::string host;     // the domain; empty when the address has no "@"
};

// Calls `each` with the addresses of a field's value (unfolded or not), in order; an empty or
// blank value gives none. A group gives its start, its addresses and its end. `each` returns
// false to stop the reading.
void ForEachAddress(std::string_view value, const std::function<bool(const MimeAddress&)>& each);

// The same addresses in a list.
std::vector<MimeAddress> ParseAddressList(std::string_view value);
