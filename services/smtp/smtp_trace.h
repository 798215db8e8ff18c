#pragma once
// The trace lines that the SMTP server puts in front of every message it takes (RFC 5321 4.4).

#include <string>

// The name this server gives itself in its EHLO reply and its Received lines: the host name.
const std::string& SmtpHostName();

// "Return-Path: <sender>" and "Received: from <helo> ([<address>]) by <host> with ESMTPA; <date>",
// each ended by CR LF, for a message from the client connected on `socket`.
std::string SmtpTraceLines(const std::string& returnPath, const std::string& heloName, int socket);
