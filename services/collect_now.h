#pragma once
// The collect-now request of a local user's login: the POP3 and IMAP servers ask after every
// successful login, and the program hands the request to the collector, whose handler it sets at
// start-up before the servers start. Without a handler a request does nothing.

#include <string>

// Called with the address of the local account that logged in.
using CollectNowHandler = void (*)(const std::string& address);

void SetCollectNowHandler(CollectNowHandler handler);
void RequestCollectNow(const std::string& address);
