"""build/quillmere's Yes/No questions answered with real key presses on a virtual display (run
under xvfb-run) with a real window manager (openbox): Esc, Enter and the question's close button
answer No to "Are you sure to delete?", to "Are you sure to exit?" and to the exit question that
"-uninstall" raises; a question answered from the keyboard does not come back. Then, in English
and in Chinese, a port typed out of range in the external-account dialog: the message names the
field, the dialog stays open with the typed text and nothing is stored, and folded it offers no
Tab stop that cannot be seen (screenshots
build/bad-port-<en|zh>.png with the message, build/bad-port-kept-<en|zh>.png after it), and in
the Options dialog "abc", "0" and "65536" typed as the POP3 port: each is named, the text stays
selected in its field and nothing is stored or moved, until a port is typed, which OK stores and
moves POP3 to (build/options-bad-port-<en|zh>.png with the message)."""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

from polling import wait_for
from ports import free_port
import console_tray_test as desk
from console_tray_test import check, xdotool

BUILD = desk.BUILD


def external_accounts(program):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(program.home, "db.mdb"), uri=True)
    try:
        return sorted(row[0] for row in db.execute("select EmailAddress from ExternalAccount"))
    finally:
        db.close()


def active_window():
    return desk.active_window()


def main_window(pid):
    """The program's main window: its title ends with "Quillmere" (in Chinese a title stands
    before it), and it is the one the window manager lists."""
    listed = desk.client_list()
    for w in desk.run("xdotool", "search", "--pid", str(pid), "--name", "Quillmere$").split():
        title = desk.run("xprop", "-id", w, "_NET_WM_NAME")
        if int(w) in listed and title.rstrip().endswith('Quillmere"'):
            return int(w)
    return 0


def questions(pid, frame):
    return [w for w in desk.top_windows(pid) if w != frame]


def height(window):
    found = re.search(r"Height: (\d+)", desk.run("xwininfo", "-id", str(window)))
    return int(found.group(1)) if found else 0


def press(window, keys):
    """Keys to a window as the user gives them: the window is brought to the front first."""
    xdotool("windowactivate", "--sync", window, "key", "--clearmodifiers", *keys.split())


def answer(question, how):
    """Answers an open question: a key, or "close" for its window's close button (the window
    manager's close, Alt+F4 in openbox)."""
    press(question, "alt+F4" if how == "close" else how)


def asked_once(pid, frame):
    """The question has gone and does not come back (a key passed on would bring it back)."""
    if not wait_for(lambda: not questions(pid, frame)):
        return False
    time.sleep(1.5)
    return not questions(pid, frame)


def open_from_toolbar(program, pid, icon, button):
    """Waits for the console's status lines, clicks the toolbar button with the icon and returns
    (main window, dialog), or None after a failed check."""
    # The status lines are in the console's language: the SMTP line comes last.
    if not check(wait_for(lambda: "SMTP " in program.stderr()), "the console did not start: %r"
                 % program.stderr()):
        return None
    frame = wait_for(lambda: main_window(pid))
    if not check(frame, "no main window") or not desk.click_tool_button(frame, icon):
        return None
    dialog = wait_for(lambda: active_window() not in (0, frame) and active_window())
    if not check(dialog, "the %s button opened no dialog" % button):
        return None
    return frame, dialog


def test_questions(root):
    program = desk.Program(root, "keys")
    subprocess.run([desk.SEED, program.home, "--external", "EmailAddress=keep@provider.test",
                    "--external", "EmailAddress=zz@provider.test"], check=True, capture_output=True)
    proc = program.start()
    pid = proc.pid
    try:
        if not check(program.started(), "the console did not start: %r" % program.stderr()):
            return
        check(desk.wait_state(pid, "shown") == "shown", "the window is %s" % desk.frame_state(pid))
        frame = (desk.top_windows(pid) or [0])[0]
        accounts = external_accounts(program)
        # The focus goes from the tree to the list; Down selects a row (focused and selected).
        press(frame, "Tab Down")
        for how in ("Escape", "Return", "close"):
            press(frame, "Delete")
            asked = wait_for(lambda: questions(pid, frame))
            if not check(asked, "Delete asked nothing (answer %s)" % how):
                continue
            answer(asked[0], how)
            check(asked_once(pid, frame), "after %s the delete question came again" % how)
            check(external_accounts(program) == accounts, "%s on the delete question deleted: %r"
                  % (how, external_accounts(program)))

        # The exit question: asked by Esc, Enter and the window's close button, and answered No
        # by each of them.
        for ask, how in (("Escape", "Escape"), ("Return", "Return"), ("alt+F4", "close"), ("Escape", "Return")):
            press(frame, ask)
            asked = wait_for(lambda: questions(pid, frame))
            if not check(asked, "%s on the window asked nothing" % ask):
                continue
            answer(asked[0], how)
            check(asked_once(pid, frame), "after %s the exit question came again" % how)
            check(proc.poll() is None, "%s on the exit question ended the program" % how)

        # "-uninstall" raises the same question in the running copy; No keeps it running.
        for how in ("Escape", "close"):
            uninstall = program.start(["-uninstall"], name="uninstall")
            asked = wait_for(lambda: questions(pid, frame))
            if check(asked, "-uninstall raised no question"):
                answer(asked[0], how)
                check(asked_once(pid, frame), "the -uninstall question came again after %s" % how)
            check(desk.wait_exit(uninstall) == 0, "-uninstall did not end: %r" % program.stderr("uninstall"))
            check(proc.poll() is None, "%s on the -uninstall question ended the program" % how)

        check(external_accounts(program) == accounts, "an account went: %r" % external_accounts(program))
        if desk.answer_exit_yes(proc, frame):
            code = desk.wait_exit(proc)
            check(code == 0, "the program ended with %r after Yes: %s" % (code, program.stderr()))
    finally:
        program.stop()


def test_bad_port(root, language):
    program = desk.Program(root, "port-" + language, language)
    proc = program.start()
    pid = proc.pid
    try:
        opened = open_from_toolbar(program, pid, "icon_182_32.png", "External")
        if not opened:
            return
        frame, dialog = opened
        # From the Enabled box: the address, then four fields on, the POP3 port (a field the
        # focus enters has its text selected, so typing replaces it).
        press(dialog, "Tab")
        xdotool("type", "--delay", "20", "port@provider.test")
        press(dialog, "Tab Tab Tab Tab")
        xdotool("type", "--delay", "20", "85536")
        press(dialog, "Return")
        message = wait_for(lambda: questions(pid, frame))
        if check(message, "OK with port 85536 said nothing"):
            time.sleep(0.5)
            subprocess.run(["import", "-window", "root", os.path.join(BUILD, "bad-port-%s.png" % language)])
            press(message[0], "Return")
            check(wait_for(lambda: not questions(pid, frame)), "the message stayed")
        check(wait_for(lambda: active_window() == dialog), "the dialog did not stay open")
        time.sleep(0.5)
        subprocess.run(["import", "-window", str(dialog), os.path.join(BUILD, "bad-port-kept-%s.png" % language)])
        # Folded, the related list takes no Tab stop: from the POP3 port, nine Tabs pass the SSL
        # box, the SMTP fields, Test, OK and Cancel and reach ">>", which Space unfolds.
        folded = height(dialog)
        press(dialog, " ".join(["Tab"] * 9) + " space")
        check(wait_for(lambda: height(dialog) > folded), "nine Tabs from the POP3 port did not reach >>")
        press(dialog, "space")
        check(wait_for(lambda: height(dialog) == folded), "<< did not fold the dialog again")
        press(dialog, "Escape")
        check(wait_for(lambda: active_window() == frame), "Esc did not close the dialog")
        check(external_accounts(program) == [], "port 85536 was stored: %r" % external_accounts(program))
        proc.terminate()  # the orderly stop without the question, whatever its buttons say
        check(desk.wait_exit(proc) == 0, "the program did not end: %s" % program.stderr())
    finally:
        program.stop()


def config(program, name):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(program.home, "db.mdb"), uri=True)
    try:
        return db.execute("select ParamValue from Config where ParamName=?", (name,)).fetchone()[0]
    finally:
        db.close()


def listens(port):
    return subprocess.run(["python3", "-c", "import socket,sys; socket.create_connection(('127.0.0.1', %d), 1)"
                           % port], capture_output=True).returncode == 0


def test_options_port(root, language):
    program = desk.Program(root, "options-" + language, language)
    before = {name: config(program, name) for name in ("PortSMTP", "PortPOP3", "PortIMAP")}
    proc = program.start()
    pid = proc.pid
    try:
        opened = open_from_toolbar(program, pid, "icon_148_32.png", "Options")
        if not opened:
            return
        frame, dialog = opened
        # From OK: Cancel, the SMTP port, the POP3 port (its text selected, so typing replaces it).
        press(dialog, "Tab Tab Tab")
        for typed in ("abc", "0", "65536"):
            # After a message the focus is back in the POP3 field with the text selected.
            xdotool("type", "--delay", "20", typed)
            press(dialog, "Return")
            message = wait_for(lambda: questions(pid, frame) and active_window() not in (dialog, frame))
            if not check(message, "OK with POP3 port %r said nothing" % typed):
                return
            if typed == "abc":
                subprocess.run(["import", "-window", "root", os.path.join(BUILD, "options-bad-port-%s.png" % language)])
            press(active_window(), "Return")
            check(wait_for(lambda: active_window() == dialog), "after %r the dialog did not stay open" % typed)
            now = {name: config(program, name) for name in before}
            check(now == before, "POP3 port %r stored something: %r" % (typed, now))
            check(listens(int(before["PortPOP3"])), "POP3 port %r moved the server" % typed)
        good = free_port()
        xdotool("type", "--delay", "20", str(good))
        press(dialog, "Return")
        check(wait_for(lambda: active_window() == frame), "OK with a port did not close the dialog")
        check(wait_for(lambda: config(program, "PortPOP3") == str(good)), "the port was not stored: %r"
              % config(program, "PortPOP3"))
        check(wait_for(lambda: listens(good)), "POP3 does not listen on %d" % good)
        proc.terminate()
        check(desk.wait_exit(proc) == 0, "the program did not end: %s" % program.stderr())
    finally:
        program.stop()


def main():
    root = tempfile.mkdtemp(prefix="quill-keys-")
    helpers = desk.Helpers(root)
    try:
        if not check(helpers.start_wm(), "openbox did not start"):
            return 1
        test_questions(root)
        for language in ("en", "zh"):
            test_bad_port(root, language)
            test_options_port(root, language)
    finally:
        helpers.stop_all()
        shutil.rmtree(root, ignore_errors=True)
    if not desk.failures:
        print("console keys: Esc, Enter and the close button answer No, once; a bad port is named")
    return 1 if desk.failures else 0


if __name__ == "__main__":
    sys.exit(main())
