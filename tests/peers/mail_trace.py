"""The trace lines that Quillmere's SMTP server puts in front of every message it takes:

    Return-Path: <sender>
    Received: from <helo name> ([<client address>])
    <TAB>by <host name> with ESMTPA; <date>

untraced(data, sender) checks them and returns the message behind them."""

import re
import socket

_TRACE = re.compile(rb"Return-Path: <([^>]*)>\r\n"
                    rb"Received: from (\S*) \(\[([^\]]*)\]\)\r\n"
                    rb"\tby (\S+) with ESMTPA; "
                    rb"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
                    rb" \d{4} \d\d:\d\d:\d\d [+-]\d{4}\r\n")


def untraced(data, sender, helo=None):
    """The message without its trace lines; AssertionError when they are missing or name another
    sender, host or client address than expected."""
    m = _TRACE.match(data)
    if not m:
        raise AssertionError("no trace lines in front of %r" % data[:200])
    if m.group(1).decode() != sender:
        raise AssertionError("Return-Path names %r, not %r" % (m.group(1), sender))
    if helo is not None and m.group(2).decode() != helo:
        raise AssertionError("Received names the client %r, not %r" % (m.group(2), helo))
    if m.group(3) != b"127.0.0.1":
        raise AssertionError("Received names the address %r" % m.group(3))
    if m.group(4).decode() != socket.gethostname():
        raise AssertionError("Received names the host %r" % m.group(4))
    return data[m.end():]
