"""What the desktop tests share: a private home with a stand-in browser, an
Xvfb screen, the environment that runs a test again inside a private session
bus, and waits that poll for their condition.

Each test runs in two stages: outside, it makes the folders and the screen and
starts itself again under dbus-run-session with the stage variable set to
"inside"; inside, it starts the hub and checks what it does.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

# Waits poll for their condition and end as soon as it holds. On a busy machine
# a start-up (a panel, the hub, a bus service) can take far longer than usual,
# so they get a long deadline, cut short when the process that should get there
# has ended. Changes on a running hub are quick.
START_TIMEOUT = 180
CHANGE_TIMEOUT = 30


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(probe, timeout, what, alive=()):
    """Polls `probe` until it returns something true; fails after `timeout`
    seconds, or at once when one of the `alive` processes has ended."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        for process in alive:
            if process.poll() is not None:
                raise Failure(f"{what}: {os.path.basename(process.args[0])} ended with {process.returncode}")
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.2)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def healthy(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=2) as reply:
            return reply.status == 200
    except OSError:
        return False


def make_home(root, browser_name):
    """Fresh home, config, data, cache and runtime folders under `root`, with a
    stand-in browser as the desktop's handler of http addresses; it writes the
    address it is given to a file. Returns (folders, that file's path)."""
    folders = {name: os.path.join(root, name) for name in ("home", "config", "data", "cache", "runtime")}
    for folder in folders.values():
        os.makedirs(folder, mode=0o700)

    opened = os.path.join(root, "opened-address")
    browser = os.path.join(root, "browser.sh")
    with open(browser, "w") as file:
        file.write(f'#!/bin/sh\nprintf "%s" "$1" > {opened}\n')
    os.chmod(browser, 0o755)
    applications = os.path.join(folders["data"], "applications")
    os.makedirs(applications)
    entry = browser_name.lower().replace(" ", "-") + ".desktop"
    with open(os.path.join(applications, entry), "w") as file:
        file.write(f"[Desktop Entry]\nType=Application\nName={browser_name}\n"
                   f"Exec={browser} %u\nMimeType=x-scheme-handler/http;\n")
    with open(os.path.join(folders["config"], "mimeapps.list"), "w") as file:
        file.write(f"[Default Applications]\nx-scheme-handler/http={entry}\n")
    return folders, opened


def start_screen():
    """Xvfb on the first free display number; returns (process, ":N")."""
    reader, writer = os.pipe()
    screen = subprocess.Popen(
        ["Xvfb", "-displayfd", str(writer), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
        pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    with os.fdopen(reader) as numbers:
        number = numbers.readline().strip()
    if not number:
        screen.kill()
        raise Failure("Xvfb did not start")
    return screen, ":" + number


def run_inside_a_bus(script, arguments, prepare, environment, timeout):
    """Runs `script` again under dbus-run-session on a fresh screen and home.
    `prepare(root, folders)` writes what the test needs into the home first
    (services the bus starts inherit the environment, so the folders must be
    in place). `environment` adds to the one made here. Returns the inner
    run's exit status."""
    root = tempfile.mkdtemp(prefix="corvane-desktop-test-")
    screen = None
    try:
        folders, opened = make_home(root, "Desktop test browser")
        prepare(root, folders)
        screen, display = start_screen()
        inner = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": folders["home"],
            "XDG_CONFIG_HOME": folders["config"],
            "XDG_DATA_HOME": folders["data"],
            "XDG_CACHE_HOME": folders["cache"],
            "XDG_RUNTIME_DIR": folders["runtime"],
            "DISPLAY": display,
            "NO_AT_BRIDGE": "1",  # no accessibility bus to start and clean up
            "CC_PORT": str(free_port()),
            "CORVANE_TEST_OPENED": opened,
            **environment,
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                inner[name] = os.environ[name]
        inside = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(script), *arguments],
                                env=inner, timeout=timeout)
        return inside.returncode
    finally:
        if screen:
            screen.terminate()
            screen.wait()
        shutil.rmtree(root, ignore_errors=True)


def leak_options():
    """LSAN_OPTIONS for a hub that loads GTK: its one-time allocations are
    not the hub's leaks."""
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "leak_suppressions.txt")
    return (os.environ.get("LSAN_OPTIONS", "") + ":print_suppressions=0:suppressions=" + suppressions).lstrip(":")
