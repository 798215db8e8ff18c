#pragma once
// The pure steps of STORE and APPEND, testable without a session.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// A message's markers (store/message_file.h) after a STORE: "+FLAGS" adds the markers of the
// named flags in the order \Deleted, \Flagged, \Seen, \Answered, \Draft; "-FLAGS" removes them;
// "FLAGS" sets exactly the named ones. Flag names match in any letter case; the list may stand
// without parentheses. The ".SILENT" suffix changes nothing here.
std::string StoreFlagsOnMarkers(const std::string& markers, const std::string& operation, const std::string& flagText);

// The largest message APPEND takes.
constexpr int64_t kMaxAppendLiteral = INT32_MAX;

// The size of the literal "{n}" that ends the APPEND arguments (after the mailbox name); 0 when
// there is none or it is too large.
int AnnouncedLiteralSize(const std::string& rest, int64_t& size);
