#!/usr/bin/env python3
"""The launcher window against Chromium showing the same page, measured the same way.

For each program: the time from starting the process to the page's first paint, and the peak
memory (PSS, summed over every process the program starts) until the page is painted and a
settle time after. Both run on a private Xvfb without a window manager (so both windows sit at
0,0), each run with fresh profile, data and cache folders and, where the system allows, in a
network namespace of its own: nothing can leave the machine, and the page's feeds fail alike
for both. Runs are interleaved (launcher, Chromium, launcher, ...) with the order rotated each
round, so load from elsewhere on the machine falls on both alike; the figures are medians.

"Painted" is an outside signal, the same for both programs: a handful of pixels of the page
(the logo image, the background picture, the install button, the title bar's emblem and a
panel) read back from the X server's root window until all of them show the page's colours.

    window_bench.py --launcher BUILD/app/main/orvandale-launcher --page ui/index.html
                    [--runs N] [--settle SECONDS] [--variant NAME:VAR=VALUE[,VAR=VALUE...]]
                    [--screenshots DIR]

A --variant runs the launcher once more per round with those environment variables (and, for
an item launcher=PATH, another build of it), so the effect of a renderer setting is measured in
the same run as the reference.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

WIDTH, HEIGHT = 1100, 680

# Page pixels (x, y in the page) and their colours once painted, with a tolerance per channel
# for the small differences between the two engines' image scaling and gradients.
PROBES = [
    ((551, 120), (250, 140, 15)),  # the logo's diamond (img/logo_lockup.png)
    ((817, 110), (122, 125, 130)),  # the moon in the background picture (img/bg.jpg)
    ((790, 590), (253, 159, 43)),  # the install button's face (theme.css)
    ((25, 17), (250, 140, 15)),  # the title bar's emblem (theme.css)
    ((160, 300), (17, 26, 35)),  # the patch notes panel (theme.css)
]
TOLERANCE = 12
PAINT_TIMEOUT = 60.0
POLL_INTERVAL = 0.01
MEMORY_INTERVAL = 0.1


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte))]


class Screen:
    """Reads single pixels of the root window, which on Xvfb holds what every window shows."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x11.XDefaultRootWindow(self.dpy)

    def pixel(self, x, y):
        image = self.x11.XGetImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return (0, 0, 0)
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def page_painted(self):
        for (x, y), want in PROBES:
            got = self.pixel(x, y)
            if any(abs(g - w) > TOLERANCE for g, w in zip(got, want)):
                return False
        return True

    def clear(self):
        # Nothing of the previous run may count as this run's paint.
        return all(self.pixel(x, y) == (0, 0, 0) for (x, y), _ in PROBES)


def process_tree(root, leave_out):
    """`root` and its descendants, without `leave_out` and the descendants of that."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields start after the last ')'.
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = set(), [root]
    while todo:
        pid = todo.pop()
        if pid == leave_out or pid in tree:
            continue
        tree.add(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Sampler(threading.Thread):
    """Samples the summed PSS of a process tree until stopped and keeps the peak."""

    def __init__(self, roots):
        super().__init__(daemon=True)
        self.roots = roots
        self.peak_kib = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            total = sum(pss_kib(pid) for pid in self.roots())
            self.peak_kib = max(self.peak_kib, total)
            self.stop.wait(MEMORY_INTERVAL)


def set_child_subreaper():
    # A process that daemonizes (Chromium's crash handler does) is then re-parented to us
    # instead of init, so its memory is still counted and it is still ended after the run.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return xvfb, ":" + number.decode().strip()


def network_namespace_prefix():
    try:
        ok = subprocess.run(["unshare", "--net", "true"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        ok = False
    if ok:
        return ["unshare", "--net", "--"]
    # Without one, both programs rely on their own settings below to reach nothing.
    print("note: no network namespace available; relying on the programs' own settings",
          file=sys.stderr)
    return []


class Program:
    def __init__(self, name, command, env=None):
        self.name = name
        self.command = command  # a function of the run's temporary folder
        self.env = env or {}
        self.starts = []
        self.peaks_kib = []
        self.failures = 0


def launcher_program(name, binary, env):
    def command(tmp):
        # Settings of the run's own: the website and every server on a loopback port nobody
        # listens on, so the page's feeds and the update checks fail at once; a game folder
        # of the run's own, so nothing lands beside the binary.
        settings = os.path.join(tmp, "settings.json")
        with open(settings, "w") as f:
            json.dump({"website": "https://127.0.0.1:9",
                       "update_base_urls": ["http://127.0.0.1:9/updates/v2/"],
                       "launcher_update_fallback": "http://127.0.0.1:9"}, f)
        return [binary, "--config", settings, "--game", os.path.join(tmp, "game")]
    return Program(name, command, env)


def chromium_program(page):
    url = "file://" + os.path.abspath(page)

    def command(tmp):
        args = ["chromium", f"--user-data-dir={tmp}/chromium-profile", "--no-first-run",
                "--no-default-browser-check", "--password-store=basic",
                f"--window-size={WIDTH},{HEIGHT}", "--window-position=0,0",
                # Nothing may leave the machine even without a network namespace.
                "--disable-background-networking", "--host-resolver-rules=MAP * ~NOTFOUND",
                # The warning bar about --no-sandbox would push the page down.
                "--test-type", f"--app={url}"]
        if os.geteuid() == 0:
            # Chromium refuses to start as root with its sandbox.
            args.insert(1, "--no-sandbox")
        return args
    return Program("chromium --app", command)


def end_tree(process, tree_pids):
    pids = tree_pids()
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            reap_orphans()
            if process.poll() is not None and not any(os.path.exists(f"/proc/{p}") and
                                                      not is_zombie(p) for p in pids):
                return
            time.sleep(0.05)
        pids = tree_pids() | pids


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return stat[stat.rfind(")") + 2] == "Z"
    except OSError:
        return True


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def one_run(program, screen, display, netns, settle, xvfb_pid, screenshot=None):
    tmp = tempfile.mkdtemp(prefix="orv-window-bench-")
    try:
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("LD_PRELOAD", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        env.update({"DISPLAY": display, "HOME": os.path.join(tmp, "home"),
                    "XDG_RUNTIME_DIR": runtime, "XDG_DATA_HOME": os.path.join(tmp, "data"),
                    "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
                    "XDG_CONFIG_HOME": os.path.join(tmp, "config"), "GTK_A11Y": "none"})
        env.update(program.env)
        os.mkdir(env["HOME"])

        if not screen.clear():
            raise RuntimeError("the screen still shows the previous run")
        log = open(os.path.join(tmp, "log"), "wb")
        own_pid = os.getpid()

        start = time.monotonic()
        process = subprocess.Popen(netns + program.command(tmp), env=env, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)

        def tree():
            # The program's descendants and whatever it left re-parented to us: everything
            # below this script but the X server.
            return process_tree(own_pid, xvfb_pid) - {own_pid}

        sampler = Sampler(tree)
        sampler.start()
        painted_after = None
        while time.monotonic() - start < PAINT_TIMEOUT:
            if screen.page_painted():
                painted_after = time.monotonic() - start
                break
            if process.poll() is not None:
                break
            time.sleep(POLL_INTERVAL)
        if painted_after is not None:
            time.sleep(settle)
        sampler.stop.set()
        sampler.join()
        if screenshot:
            subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                            f"{WIDTH}x{HEIGHT}+0+0", screenshot], check=False)
        end_tree(process, tree)
        log.close()
        if painted_after is None:
            program.failures += 1
            kept = os.path.join(tempfile.gettempdir(), f"orv-window-bench-failed-{time.time():.0f}.log")
            shutil.copy(os.path.join(tmp, "log"), kept)
            print(f"  {program.name}: the page was not painted (log: {kept})", file=sys.stderr)
            return
        program.starts.append(painted_after)
        program.peaks_kib.append(sampler.peak_kib)
        print(f"  {program.name}: painted after {painted_after * 1000:.0f} ms, "
              f"peak {sampler.peak_kib / 1024:.0f} MB PSS", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        # The window is gone once its processes are; wait until the screen is black again.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not screen.clear():
            time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--variant", action="append", default=[])
    parser.add_argument("--screenshots")
    args = parser.parse_args()

    for tool in ("Xvfb", "chromium", "import"):
        if shutil.which(tool) is None:
            sys.exit(f"window bench: {tool} is missing (scripts/setup.sh, ui/build.sh)")

    set_child_subreaper()
    xvfb, display = start_xvfb()
    try:
        screen = Screen(display)
        netns = network_namespace_prefix()
        launcher = launcher_program("orvandale-launcher", args.launcher, {})
        chromium = chromium_program(args.page)
        programs = [launcher, chromium]
        for spec in args.variant:
            name, _, assignments = spec.partition(":")
            env = dict(a.split("=", 1) for a in assignments.split(",") if a)
            binary = env.pop("launcher", args.launcher)
            programs.append(launcher_program(f"launcher {name}", binary, env))

        print(f"window bench: {args.runs} rounds on Xvfb {display}, settle {args.settle:.1f} s, "
              f"{'own network namespace' if netns else 'shared network'}")
        # One round first to fill the page cache for both; it is not counted.
        for program in programs:
            saved = (list(program.starts), list(program.peaks_kib))
            one_run(program, screen, display, netns, args.settle, xvfb.pid)
            program.starts, program.peaks_kib = saved
        for round_number in range(args.runs):
            print(f"round {round_number + 1}")
            offset = round_number % len(programs)
            for program in programs[offset:] + programs[:offset]:
                shot = None
                if args.screenshots and round_number == args.runs - 1:
                    os.makedirs(args.screenshots, exist_ok=True)
                    shot = os.path.join(args.screenshots,
                                        program.name.replace(" ", "_").replace("/", "_") + ".png")
                one_run(program, screen, display, netns, args.settle, xvfb.pid, shot)
    finally:
        xvfb.terminate()
        xvfb.wait()

    def figure(values, scale):
        if not values:
            return None
        return statistics.median(values) * scale

    print()
    print(f"{'program':32} {'start ms':>9} {'(min-max)':>13} {'peak MB':>8} {'(min-max)':>11} "
          f"{'start x':>8} {'memory x':>9}")
    ref_start = figure(chromium.starts, 1000)
    ref_peak = figure(chromium.peaks_kib, 1 / 1024)
    failed = False
    for program in programs:
        start = figure(program.starts, 1000)
        peak = figure(program.peaks_kib, 1 / 1024)
        if start is None:
            print(f"{program.name:32} not painted in any run")
            failed = True
            continue
        span_s = f"{min(program.starts) * 1000:.0f}-{max(program.starts) * 1000:.0f}"
        span_m = f"{min(program.peaks_kib) / 1024:.0f}-{max(program.peaks_kib) / 1024:.0f}"
        ratio_s = f"{start / ref_start:.2f}" if ref_start else "-"
        ratio_m = f"{peak / ref_peak:.2f}" if ref_peak else "-"
        note = f"  ({program.failures} runs not painted)" if program.failures else ""
        print(f"{program.name:32} {start:9.0f} {span_s:>13} {peak:8.0f} {span_m:>11} "
              f"{ratio_s:>8} {ratio_m:>9}{note}")
        failed = failed or program.failures > 0
    print("start: process start to the page's first paint; memory: peak PSS of all the "
          "program's processes; x: against chromium --app (aim: start <= 1x, memory <= 0.75x)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
