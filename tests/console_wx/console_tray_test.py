"""build/quillmere's notification icon, hiding and minimising on a virtual display (run under
xvfb-run) with a real window manager (openbox) and a real system-tray host (trayer): "-mini" starts
in the tray only, the icon is one icon however many ticks pass, a left click on it brings the
window to the front, minimising and the Hide button hide the window completely, and the exit
takes the icon away. Without a tray host the same actions iconify the window instead."""

import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from polling import wait_for
from ports import free_port

BIN = os.environ["QUILLMERE_BIN"]
BUILD = os.environ["QUILL_BUILD_DIR"]
SEED = os.path.join(BUILD, "quill_seed")
ART = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "console", "art")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True).stdout


# --- the X server, through the standard tools (xprop, xwininfo, xdotool, import) ---------------

def tray_owner():
    """The window that owns the system tray selection of screen 0, or 0."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return 0
    owner = x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
    x11.XCloseDisplay(display)
    return owner


def wm_running():
    return "window id #" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")


def tray_icons():
    """Ids of our windows embedded in trayer's panel (one per notification icon)."""
    lines = run("xwininfo", "-root", "-tree").splitlines()
    icons = []
    panel_indent = None
    for line in lines:
        indent = len(line) - len(line.lstrip())
        if panel_indent is not None and indent <= panel_indent and line.strip():
            panel_indent = None
        if '("panel" "trayer")' in line:
            panel_indent = indent
        elif panel_indent is not None and '"Quillmere")' in line:
            icons.append(line.split()[0])
    return icons


def client_list():
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", run("xprop", "-root", "_NET_CLIENT_LIST"))]


def active_window():
    found = re.search(r"0x[0-9a-f]+", run("xprop", "-root", "_NET_ACTIVE_WINDOW"))
    return int(found.group(0), 16) if found else 0


def map_state(window):
    found = re.search(r"Map State: (\w+)", run("xwininfo", "-id", str(window)))
    return found.group(1) if found else "gone"


def wm_state(window):
    """The ICCCM state the window manager gives the window: Normal, Iconic or Withdrawn."""
    found = re.search(r"window state: (\w+)", run("xprop", "-id", str(window), "WM_STATE"))
    return found.group(1) if found else "Withdrawn"


def top_windows(pid):
    """The program's managed windows titled "Quillmere" (the frame, and a question when open)."""
    found = []
    for w in run("xdotool", "search", "--pid", str(pid), "--name", "^Quillmere$").split():
        if re.search(r'^WM_NAME\(\w+\) = "Quillmere"$', run("xprop", "-id", w, "WM_NAME"), re.M):
            found.append(int(w))
    return sorted(found)


def frame_state(pid):
    """What the user has of the main window: shown, iconified (a taskbar entry) or hidden (nothing;
    a window never shown has no X window yet)."""
    found = top_windows(pid)
    if not found:
        return "hidden"
    window = found[0]
    mapped, state, listed = map_state(window), wm_state(window), window in client_list()
    if mapped == "IsViewable" and state == "Normal" and listed:
        return "shown"
    if state == "Iconic" and listed:
        return "iconified"
    if mapped == "IsUnMapped" and state == "Withdrawn" and not listed:
        return "hidden"
    return "map %s, state %s, listed %s" % (mapped, state, listed)


def wait_state(pid, state):
    """The window's state once two readings in a row agree: the search walks the window tree while
    the window manager may be reparenting the window, and can miss it for a moment."""
    last = [None]

    def settled():
        now = frame_state(pid)
        agreed = now == last[0]
        last[0] = now
        return agreed and now == state

    wait_for(settled)
    return last[0]


def best_match(image, template_png, background):
    """Where template_png (drawn over the background colour) best matches inside image: (x, y, rmse)."""
    tmp = tempfile.mkdtemp(prefix="quill-match-")
    try:
        flat = os.path.join(tmp, "template.png")
        subprocess.run(["convert", template_png, "-background", background, "-flatten", flat], check=True)
        out = subprocess.run(["compare", "-metric", "RMSE", "-dissimilarity-threshold", "1", "-subimage-search",
                              image, flat, "null:"],
                             capture_output=True, text=True).stderr
        found = re.search(r"\(([\d.e-]+)\) @ (\d+),(\d+)", out)
        if not found:
            return None
        return int(found.group(2)), int(found.group(3)), float(found.group(1))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def click_at(window, x, y):
    # No --sync: xdotool waits in vain when the pointer is already there.
    xdotool("mousemove", "--window", window, x, y, "click", 1)


def click_tray_icon():
    icons = tray_icons()
    if icons:
        click_at(icons[0], 8, 10)
    return bool(icons)


def find_tool_button(frame, tmp, art):
    """Where a toolbar button's artwork (a file under console/art) is in the window's upper part,
    once the window is painted."""
    shot = os.path.join(tmp, "frame.png")
    strip = os.path.join(tmp, "strip.png")
    if subprocess.run(["import", "-window", str(frame), shot], capture_output=True).returncode != 0:
        return None
    subprocess.run(["convert", shot, "-crop", "60%x25%+0+0", "+repage", strip], check=True)
    background = subprocess.run(["convert", strip, "-format", "%[pixel:p{2,60}]", "info:"],
                                capture_output=True, text=True).stdout.strip() or "#f6f5f4"
    match = best_match(strip, os.path.join(ART, art), background)
    return match if match and match[2] < 0.2 else None


def click_tool_button(frame, art):
    tmp = tempfile.mkdtemp(prefix="quill-shot-")
    try:
        match = wait_for(lambda: find_tool_button(frame, tmp, art), step=0.5)
        if not check(match, "the artwork %s is not in the toolbar" % art):
            return False
        click_at(frame, match[0] + 16, match[1] + 16)
        return True
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def click_hide_button(frame):
    return click_tool_button(frame, "icon_174_32.png")


# --- the desktop pieces and the program --------------------------------------------------------

class Helpers:
    """The window manager and the tray host this test starts; only these are ended."""

    def __init__(self, root):
        self.root = root
        self.wm = None
        self.tray = None

    def _start(self, args, name):
        log = open(os.path.join(self.root, name + ".log"), "wb")
        # Their own empty configuration folder: the system's defaults, whatever the user keeps.
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.root, "desktop-config"))
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env)
        log.close()
        return proc

    def start_wm(self):
        self.wm = self._start(["openbox", "--sm-disable"], "openbox")
        return wait_for(wm_running)

    def start_tray(self):
        self.tray = self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--heighttype", "pixel", "--height", "24", "--transparent", "false"], "trayer")
        return wait_for(lambda: tray_owner() != 0)

    def stop_tray(self):
        stop(self.tray)
        self.tray = None
        return wait_for(lambda: tray_owner() == 0)

    def stop_all(self):
        stop(self.tray)
        stop(self.wm)


def stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Program:
    """build/quillmere in a program folder of its own, its console in English or, with language
    "zh", in Chinese."""

    def __init__(self, root, name, language="en"):
        self.dir = os.path.join(root, name)
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700)
        smtp, pop3, imap = (free_port() for _ in range(3))
        subprocess.run([SEED, self.home, "--param", "PortSMTP=%d" % smtp, "--param", "PortPOP3=%d" % pop3,
                        "--param", "PortIMAP=%d" % imap], check=True, capture_output=True)
        self.env = dict(os.environ, QUILLMERE_HOME=self.home, XDG_RUNTIME_DIR=os.path.join(self.dir, "run"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"), LANG="C.UTF-8")
        for var in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.env.pop(var, None)
        if language == "zh":
            self.env["LANGUAGE"] = "zh_CN"
        self.procs = []

    def start(self, args=(), name="main", binary=None):
        err = open(os.path.join(self.dir, name + ".err"), "wb")
        proc = subprocess.Popen([binary or BIN] + list(args), env=self.env, stdin=subprocess.DEVNULL, stdout=err,
                                stderr=err, cwd=self.home)
        err.close()
        self.procs.append(proc)
        return proc

    def stderr(self, name="main"):
        with open(os.path.join(self.dir, name + ".err"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def started(self):
        return wait_for(lambda: "SMTP startup" in self.stderr())

    def stop(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def answer_exit_yes(proc, frame):
    """Closes the window through the window manager (its Alt+F4) and answers the question Yes."""
    xdotool("windowactivate", "--sync", frame, "key", "--clearmodifiers", "alt+F4")
    questions = wait_for(lambda: [w for w in top_windows(proc.pid) if w != frame])
    if not check(questions, "no exit question appeared"):
        return False
    xdotool("windowactivate", "--sync", questions[0], "key", "--clearmodifiers", "alt+y")
    return True


def wait_exit(proc, timeout=20):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


# --- the tests -------------------------------------------------------------------------------

def test_with_tray_host(root, helpers):
    check(helpers.start_tray(), "trayer does not own _NET_SYSTEM_TRAY_S0")
    program = Program(root, "tray")
    proc = program.start(["-mini"])
    pid = proc.pid
    try:
        if not check(program.started(), "the -mini copy did not start: %r" % program.stderr()):
            return
        # "-mini": the window is hidden from the start; the icon comes with the first tick.
        check(wait_for(tray_icons), "no notification icon appeared")
        check(frame_state(pid) == "hidden", "-mini left the window %s" % frame_state(pid))
        # The icon is made sure every tick and never added twice.
        counts = set()
        for _ in range(8):
            counts.add(len(tray_icons()))
            time.sleep(0.5)
        check(counts == {1}, "the tray held %r icons over several ticks" % sorted(counts))

        subprocess.run(["import", "-window", "root", os.path.join(BUILD, "console-tray.png")])
        icons = tray_icons()
        if icons:
            icon_shot = os.path.join(root, "icon.png")
            subprocess.run(["import", "-window", icons[0], icon_shot], check=True)
            match = best_match(icon_shot, os.path.join(ART, "icon_128_16.png"), "#d6d6d6")
            check(match is not None and match[2] < 0.1, "the tray icon is not the program's artwork: %r" % (match,))

        # A left click on the icon shows the window in front.
        check(click_tray_icon(), "no icon to click")
        check(wait_state(pid, "shown") == "shown", "a click on the icon left the window %s" % frame_state(pid))
        frame = (top_windows(pid) or [0])[0]
        check(wait_for(lambda: active_window() == frame), "the shown window is not in front")

        # Minimising hides the window completely; the icon brings it back.
        xdotool("windowminimize", "--sync", frame)
        check(wait_state(pid, "hidden") == "hidden", "minimising left the window %s" % frame_state(pid))
        check(len(tray_icons()) == 1, "the icon is not there after minimising")
        click_tray_icon()
        check(wait_state(pid, "shown") == "shown", "the icon did not bring back the minimised window: %s"
              % frame_state(pid))
        check(wait_for(lambda: active_window() == frame), "the restored window is not in front")

        # The Hide button does the same; a second start brings the hidden window forward too.
        check(click_hide_button(frame) and wait_state(pid, "hidden") == "hidden",
              "Hide left the window %s" % frame_state(pid))
        second = program.start(name="second")
        check(wait_exit(second) == 0, "the second start did not end: %r" % program.stderr("second"))
        check(wait_state(pid, "shown") == "shown", "a second start left the hidden window %s" % frame_state(pid))
        check(click_hide_button(frame) and wait_state(pid, "hidden") == "hidden", "Hide did not hide it again")
        click_tray_icon()
        check(wait_state(pid, "shown") == "shown", "the icon left the hidden window %s" % frame_state(pid))
        check(len(tray_icons()) == 1, "the tray holds %d icons" % len(tray_icons()))

        # The exit question, then a clean end that takes the icon with it.
        if answer_exit_yes(proc, frame):
            code = wait_exit(proc)
            check(code == 0, "the program ended with %r: %s" % (code, program.stderr()))
            check("Quillmere stopped" in program.stderr(), "no orderly stop: %r" % program.stderr())
            check(wait_for(lambda: not tray_icons()), "the icon stayed in the tray after the exit")
    finally:
        program.stop()


def test_without_tray_host(root, helpers):
    check(helpers.stop_tray(), "the tray host did not go away")
    program = Program(root, "plain")
    proc = program.start(["-mini"])
    pid = proc.pid
    try:
        if not check(program.started(), "the -mini copy did not start: %r" % program.stderr()):
            return
        # No notification area: "-mini" leaves an iconified window with its taskbar entry, also
        # after a few ticks.
        check(wait_state(pid, "iconified") == "iconified", "-mini without a tray left the window %s"
              % frame_state(pid))
        time.sleep(2)
        check(frame_state(pid) == "iconified", "the window became %s without a tray" % frame_state(pid))
        frame = (top_windows(pid) or [0])[0]
        xdotool("windowactivate", "--sync", frame)
        check(wait_state(pid, "shown") == "shown", "the iconified window did not open")

        # Minimising and Hide iconify: the window keeps its taskbar entry.
        xdotool("windowminimize", "--sync", frame)
        check(wait_state(pid, "iconified") == "iconified", "minimising without a tray left the window %s"
              % frame_state(pid))
        xdotool("windowactivate", "--sync", frame)
        check(wait_state(pid, "shown") == "shown", "the minimised window did not open")
        check(click_hide_button(frame) and wait_state(pid, "iconified") == "iconified",
              "Hide without a tray left the window %s" % frame_state(pid))
        xdotool("windowactivate", "--sync", frame)
        check(wait_state(pid, "shown") == "shown", "the window did not open after Hide")

        # A tray host that comes later gets the icon; when it goes away, the hidden window comes
        # back iconified, and a tray host that returns gets the one icon again.
        check(helpers.start_tray(), "trayer did not start again")
        check(wait_for(lambda: len(tray_icons()) == 1), "the icon did not come to the new tray host")
        check(click_hide_button(frame) and wait_state(pid, "hidden") == "hidden",
              "Hide with the new tray host left the window %s" % frame_state(pid))
        check(helpers.stop_tray(), "the tray host did not go away")
        check(wait_state(pid, "iconified") == "iconified", "the hidden window stayed %s without a tray"
              % frame_state(pid))
        check(helpers.start_tray(), "trayer did not start a third time")
        check(wait_for(lambda: len(tray_icons()) == 1), "the icon did not come back with the tray host")

        if answer_exit_yes(proc, frame):
            code = wait_exit(proc)
            check(code == 0, "the program ended with %r: %s" % (code, program.stderr()))
    finally:
        program.stop()


def main():
    root = tempfile.mkdtemp(prefix="quill-tray-")
    helpers = Helpers(root)
    try:
        if not check(helpers.start_wm(), "openbox did not start"):
            return 1
        test_with_tray_host(root, helpers)
        test_without_tray_host(root, helpers)
    finally:
        helpers.stop_all()
        shutil.rmtree(root, ignore_errors=True)
    if not failures:
        print("console tray: the icon, -mini, minimising, Hide and the exit behave with and without a tray")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
