#!/usr/bin/env python3
"""The frame tick of the real program while it connects to a broadcast
server that never answers the login, for a whole minute.

The server is a private icecast2, stopped with SIGSTOP once it runs: the
kernel still completes the connections to its listening socket (until its
backlog is full; later ones wait for the connect's own 5 s), but nothing ever
answers. Attempts follow each other until a minute was spent connecting. The program (the release build by default) plays a song on a
private Xvfb and serves the lighting link ("-lumatrix"); this script is the
link's client: the program sends it one message per frame tick while the
deck plays, so the gaps between messages are the gaps of the frame tick.
"Connect" is pressed through the link (the command a mapping would send);
each attempt ends about 5 s later with the box "Broadcast not started",
which the script answers (a box open on screen holds the tick, and the frame
after it redraws the whole window, so the box and one second after it are
left out) before pressing again. At the end icecast2 goes on (SIGCONT) and
one more connect must go live, so the same set-up is shown to broadcast.

Prints every attempt and the figures: ticks, longest gap, the 95th and 99th
percentiles and the gaps over 100 ms while connecting, the same for 20 s
before the first connect (the machine's own share), and the load.

usage: bench/recorder/broadcast_frame_tick.py [--program build/release/vellmix] [--seconds 60]
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def free_display():
    for n in range(140, 400):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return n
    raise RuntimeError("no free X display")


def wait_for(condition, seconds, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


class Link:
    """The lighting link's client: keeps the arrival time of every piece of
    data holding the end of a deck message."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.times = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            if b"</SPEC>" in data:
                with self.lock:
                    self.times.append(time.monotonic())

    def command(self, script):
        self.sock.sendall(("<cmd>%s</cmd>" % script).encode())

    def arrivals(self, start, end):
        with self.lock:
            return [t for t in self.times if start <= t < end]


def gaps(times, start, end):
    points = [start] + times + [end]
    return [(b - a) * 1000.0 for a, b in zip(points, points[1:])]


def figures(sorted_gaps):
    def percentile(p):
        return sorted_gaps[int(p * (len(sorted_gaps) - 1))]
    over = sum(1 for g in sorted_gaps if g > 100.0)
    return ("longest gap %.1f ms, 95th percentile %.1f ms, 99th percentile %.1f ms, %d gaps over 100 ms"
            % (sorted_gaps[-1], percentile(0.95), percentile(0.99), over))


def window_named(title):
    out = subprocess.run(["xdotool", "search", "--class", ""], capture_output=True, text=True).stdout
    for wid in out.split():
        name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
        if name == title:
            return wid
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", ".."))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(root, "build", "release", "vellmix"))
    parser.add_argument("--seconds", type=float, default=60.0, help="time spent connecting, at least")
    args = parser.parse_args()
    for tool in ("icecast2", "Xvfb", "xdotool", "sox", "curl"):
        if not shutil.which(tool):
            sys.exit("missing tool: " + tool)

    work = tempfile.mkdtemp(prefix="vx-broadcast-tick-")
    os.chmod(work, 0o777)
    processes = []
    try:
        # icecast2 with a configuration of its own (it refuses to run as
        # root unless it changes to another user).
        port = free_port()
        owner = "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" if os.getuid() == 0 else ""
        with open(os.path.join(work, "icecast.xml"), "w") as f:
            f.write("<icecast><limits><clients>20</clients><sources>4</sources></limits>"
                    "<authentication><source-password>pw</source-password><admin-user>admin</admin-user>"
                    "<admin-password>admin-pw</admin-password></authentication><hostname>127.0.0.1</hostname>"
                    "<listen-socket><port>%d</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                    "<paths><basedir>/usr/share/icecast2</basedir><logdir>%s</logdir>"
                    "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
                    "</paths><logging><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>"
                    "<security><chroot>0</chroot>%s</security></icecast>" % (port, work, owner))
        icecast = subprocess.Popen(["icecast2", "-c", os.path.join(work, "icecast.xml")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(icecast)
        status = "http://127.0.0.1:%d/status-json.xsl" % port
        if not wait_for(lambda: subprocess.run(["curl", "-s", "--max-time", "1", status],
                                               capture_output=True).returncode == 0, 10):
            sys.exit("icecast2 did not start")
        os.kill(icecast.pid, signal.SIGSTOP)   # from now on: connections accepted, never answered

        display = free_display()
        xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X%d" % display), 10)

        home, data = os.path.join(work, "home"), os.path.join(work, "data")
        support = os.path.join(data, "Qelm Oru")
        os.makedirs(os.path.join(home, "Music"))
        os.makedirs(support)
        tone = os.path.join(home, "Music", "tone.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", str(args.seconds + 120),
                        "sine", "440", "vol", "0.5"], check=True)
        with open(os.path.join(support, "config.xml"), "w") as f:
            f.write("<VELLMIXCONFIG>\n<SHOUTCASTSERVER>127.0.0.1</SHOUTCASTSERVER>\n"
                    "<SHOUTCASTSERVERPORT>%d</SHOUTCASTSERVERPORT>\n<SHOUTCASTTYPE>1</SHOUTCASTTYPE>\n"
                    # An older file's password: the program moves it into its credential store.
                    "<SHOUTCASTPASSWORD>pw</SHOUTCASTPASSWORD>\n</VELLMIXCONFIG>\n" % port)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=data, DISPLAY=":%d" % display)
        os.environ["DISPLAY"] = ":%d" % display
        program = subprocess.Popen([args.program, "-lumatrix", tone], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        processes.append(program)
        log_path = os.path.join(support, "log_oq.txt")

        link = None
        end = time.monotonic() + 60
        while link is None and time.monotonic() < end:
            try:
                link = Link(8001)
            except OSError:
                time.sleep(0.2)
        if link is None:
            sys.exit("the program's link did not listen")
        if not wait_for(lambda: link.arrivals(0, 1e18), 5):
            link.command("click play")
        if not wait_for(lambda: len(link.arrivals(time.monotonic() - 1, 1e18)) > 5, 30):
            sys.exit("the deck does not play (no deck messages)")
        # The same machine without a connect, for comparison (the load of
        # other work shows here too).
        quiet_start = time.monotonic()
        time.sleep(20)
        quiet_end = time.monotonic()
        quiet = sorted(gaps(link.arrivals(quiet_start, quiet_end), quiet_start, quiet_end))
        print("before connecting: %d ticks in 20 s, %s" % (len(quiet) - 1, figures(quiet)))

        def logged_failures():
            try:
                with open(log_path, errors="replace") as f:
                    return [l.strip() for l in f if l.startswith("Broadcast not started: ")]
            except OSError:
                return []

        connecting = []     # gaps (ms) while a connect ran
        attempts = 0
        total = 0.0
        while total < args.seconds:     # seconds spent connecting, boxes left out
            before = len(logged_failures())
            pressed = time.monotonic()
            link.command("click shoutcast,connect")
            if not wait_for(lambda: len(logged_failures()) > before, 30, 0.01):
                sys.exit("no outcome of the connect within 30 s")
            told = time.monotonic()
            attempts += 1
            total += told - pressed
            ticks = link.arrivals(pressed, told)
            g = gaps(ticks, pressed, told)
            connecting += g
            worst = g.index(max(g))
            at = ((ticks[worst - 1] if worst > 0 else pressed) - pressed) * 1000.0
            print("attempt %d: told after %.2f s, %d ticks, longest gap %.1f ms (from %.0f ms after the press): %s"
                  % (attempts, told - pressed, len(g) - 1, max(g), at, logged_failures()[-1]))
            wid = None
            wait_for(lambda: window_named("Broadcast not started") is not None, 10)
            wid = window_named("Broadcast not started")
            if wid:
                subprocess.run(["xdotool", "windowfocus", "--sync", wid])
                subprocess.run(["xdotool", "key", "Return"])
                wait_for(lambda: window_named("Broadcast not started") is None, 10)
            time.sleep(1)   # the frame after the box redraws the whole window

        connecting.sort()
        print("connecting for %.1f s over %d attempts: %d ticks, %s"
              % (total, attempts, len(connecting) - attempts, figures(connecting)))

        # The server answers again: one more connect goes live.
        os.kill(icecast.pid, signal.SIGCONT)
        # Connections made while it was stopped are answered now and dropped.
        time.sleep(2)
        link.command("click shoutcast,connect")
        live = wait_for(lambda: b"/vellmix" in subprocess.run(["curl", "-s", "--max-time", "1", status],
                                                               capture_output=True).stdout, 20, 0.5)
        print("after SIGCONT the broadcast went live on the server: %s" % ("yes" if live else "no"))
        with open("/proc/loadavg") as f:
            print("load: " + f.read().strip())
        link.command("click shoutcast,connect")
        time.sleep(1)
    finally:
        for p in reversed(processes):
            try:
                p.send_signal(signal.SIGCONT)
                p.terminate()
                p.wait(20)
            except Exception:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
