"""Waiting for a condition in the end-to-end tests: generous bounds, never a timing assertion."""

import time


def wait_for(predicate, timeout=20, step=0.1):
    """Polls until predicate() is true; returns its last value."""
    deadline = time.monotonic() + timeout
    value = predicate()
    while not value and time.monotonic() < deadline:
        time.sleep(step)
        value = predicate()
    return value
