#!/usr/bin/python3
"""The tray for real: the hub binary runs without --headless on an Xvfb screen,
with a private session bus and xfce4-panel as the StatusNotifier host. The test
drives the menu over com.canonical.dbusmenu as a host does, watches a WebSocket
screen for each change, and saves screenshots of the icon and the open menu.
Then: SIGTERM, a session bus that answers late (the item waits and registers),
and no display at all.

Usage: tray_desktop_test.py HUB SCREENSHOT_TOOL OUTPUT_FOLDER
Exit status 0 on success, 77 when a desktop tool is missing, 1 on failure.
"""

import asyncio
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import urllib.request

from desktop_harness import (CHANGE_TIMEOUT, START_TIMEOUT, Failure, check, healthy, leak_options,
                             run_inside_a_bus, wait_until)
from late_bus import LateBus

TOKEN = "tray-test-token"
STAGE_VARIABLE = "CORVANE_TRAY_TEST_STAGE"
TOOLS = ["Xvfb", "dbus-run-session", "gdbus", "xfce4-panel", "xdotool"]
ITEM_PATH = "/org/ayatana/NotificationItem/corvane_hub"
# One panel at the top left holding only the notification area, so the item's
# icon sits at a known place.
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""
ICON_SPOT = (12, 16)  # the first item of the notification area
# What a busy machine may make the hub say on its way to a registered item:
# the indicator library missing its own bus connection (a GIO critical, now a
# line of the hub's log) and the hub registering the item itself. Nothing else.
RECOVERY_LINES = ("warn  tray: GLib-GIO: g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed",
                  "warn  tray: the tray host has not taken the item within ")


# --- Outside the bus: folders, screen, then this script again inside a bus ----------


def write_panel_settings(root, folders):
    panel = os.path.join(folders["config"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(panel)
    with open(os.path.join(panel, "xfce4-panel.xml"), "w") as file:
        file.write(PANEL_CONFIG)


def run_outside(hub, shot_tool, output):
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return 77
    os.makedirs(output, exist_ok=True)
    return run_inside_a_bus(__file__, [hub, shot_tool, output], write_panel_settings,
                            {"CC_TOKEN": TOKEN, STAGE_VARIABLE: "inside"}, timeout=540)


# --- Inside the bus: the host, the hub and the checks -------------------------------


def gdbus(*arguments):
    result = subprocess.run(["gdbus", "call", "--session", *arguments], capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        raise Failure(f"gdbus {' '.join(arguments)}: {result.stderr.strip()}")
    return result.stdout


def has_bus_name(name):
    return "true" in gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.NameHasOwner", name)


def registered_item():
    """The bus name of the hub's StatusNotifier item once the host knows it."""
    items = gdbus("--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
                  "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
    found = re.search(r"'([^'/]+)" + re.escape(ITEM_PATH) + "'", items)
    return found.group(1) if found else None


class Tray:
    """The hub's item and menu as a host sees them over D-Bus."""

    def __init__(self, bus):
        self.bus = bus

    def item_property(self, name):
        text = gdbus("--dest", self.bus, "--object-path", ITEM_PATH, "--method",
                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)
        found = re.search(r"\(<'(.*)'>,\)", text)
        return found.group(1) if found else None

    def entries(self):
        """Label -> (id, checked, enabled) for every entry with a label."""
        text = gdbus("--dest", self.bus, "--object-path", ITEM_PATH + "/Menu", "--method",
                     "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
        entries = {}
        for item in re.finditer(r"\((\d+), \{([^{}]*)\}", text):
            properties = item.group(2)
            label = re.search(r"'label': <'([^']*)'>", properties)
            if label:
                checked = "'toggle-state': <1>" in properties
                enabled = "'enabled': <false>" not in properties
                entries[label.group(1)] = (int(item.group(1)), checked, enabled)
        return entries

    def marks(self, *labels):
        entries = self.entries()
        return {label: entries[label][1] for label in labels}

    def event(self, label, name):
        entry = self.entries()[label][0]
        gdbus("--dest", self.bus, "--object-path", ITEM_PATH + "/Menu", "--method",
              "com.canonical.dbusmenu.Event", "--", str(entry), name, "<0>", "0")

    def click(self, label):
        self.event(label, "clicked")

    def hover(self, label):
        """What a host sends when the pointer opens an entry's submenu."""
        entry = self.entries()[label][0]
        gdbus("--dest", self.bus, "--object-path", ITEM_PATH + "/Menu", "--method",
              "com.canonical.dbusmenu.AboutToShow", str(entry))
        self.event(label, "opened")


def post_hook(port, session_id):
    body = json.dumps({"session_id": session_id, "hook_event_name": "SessionStart", "cwd": "/tmp/tray"}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/webhooks/claude", data=body, method="POST",
                                     headers={"Content-Type": "application/json", "x-cc-token": TOKEN})
    with urllib.request.urlopen(request, timeout=10) as reply:
        check(reply.status == 200, f"hook answered {reply.status}")


def screenshot(shot_tool, file, *area):
    # GTK keeps its caches to the end: the leak checker has nothing to say about a helper.
    environment = {**os.environ, "ASAN_OPTIONS": "detect_leaks=0"}
    shot = subprocess.run([shot_tool, file, *map(str, area)], env=environment, timeout=20)
    check(shot.returncode == 0, f"no screenshot {os.path.basename(file)}")


def session_ids(snapshot):
    return [session.get("id") or session.get("session_id") for session in snapshot.get("sessions", [])]


async def next_snapshot(screen, timeout=CHANGE_TIMEOUT):
    return json.loads(await asyncio.wait_for(screen.recv(), timeout))


async def drain(screen):
    """Drops snapshots already on their way, so the next one follows our action."""
    while True:
        try:
            await asyncio.wait_for(screen.recv(), 0.5)
        except asyncio.TimeoutError:
            return


async def in_thread(function, *arguments):
    return await asyncio.to_thread(function, *arguments)


async def wait_marks(tray, expected, what):
    await in_thread(wait_until, lambda: tray.marks(*expected) == expected, CHANGE_TIMEOUT, what)


async def drive(tray, hub, port, shot_tool, output):
    import websockets  # Debian's python3-websockets

    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None) as screen:
        await next_snapshot(screen)
        # One refresh (5 s) later the tray counts the screen.
        title = await in_thread(wait_until, lambda: (lambda t: t if t and "1 screen " in t else None)(
            tray.item_property("Title")), CHANGE_TIMEOUT, "the tray to count one screen")
        check(title == "0 sessions · 1 screen · healthy", f"title {title!r}")
        check(tray.item_property("IconName") == "corvane-hub-healthy", "green icon")
        await in_thread(screenshot, shot_tool, os.path.join(output, "icon-healthy.png"), 0, 0, 160, 32)

        # Detail view: every screen moves, the model switch is cleared and disabled.
        await drain(screen)
        await in_thread(tray.hover, "Live board")
        await in_thread(tray.click, "Detail view")
        snapshot = await next_snapshot(screen)
        check(snapshot.get("display", {}).get("boardView") == "detail", f"display {snapshot.get('display')}")
        await wait_marks(tray, {"Glance view": False, "Detail view": True, "LLM verdict (local model)": False},
                         "the detail view's check marks")
        check(not tray.entries()["LLM verdict (local model)"][2], "the model switch is disabled in the detail view")

        # A demo starts; while it runs, live hooks still feed the live board behind it.
        await drain(screen)
        await in_thread(tray.click, "alert")
        snapshot = await next_snapshot(screen)
        check(snapshot.get("sessions"), "the alert demo shows its sessions")
        await wait_marks(tray, {"Live board": False, "alert": True}, "the running demo's check mark")
        await in_thread(post_hook, port, "tray-live-during-demo")

        # Opening the view submenu must not end it; choosing it again does.
        await in_thread(tray.hover, "Live board")
        await drain(screen)
        await in_thread(tray.click, "alert")
        snapshot = await next_snapshot(screen)
        check("tray-live-during-demo" in session_ids(snapshot), f"a hook during the demo is kept: {session_ids(snapshot)}")
        await wait_marks(tray, {"Live board": True, "alert": False}, "the live board's check mark")
        await in_thread(post_hook, port, "tray-live-after-demo")
        snapshot = await next_snapshot(screen)
        check("tray-live-after-demo" in session_ids(snapshot), f"live hooks apply again: {session_ids(snapshot)}")

        # The browser opens the page of the current view.
        opened = os.environ["CORVANE_TEST_OPENED"]
        await in_thread(tray.click, f"Open in browser (localhost:{port})")
        await in_thread(wait_until, lambda: os.path.exists(opened) and os.path.getsize(opened) > 0,
                        CHANGE_TIMEOUT, "the browser to be opened")
        with open(opened) as file:
            check(file.read() == f"http://localhost:{port}/classic", "the detail page's address")

        # "Pair a screen or phone…" opens the pairing page, which this machine may read.
        os.remove(opened)
        await in_thread(tray.click, "Pair a screen or phone…")
        await in_thread(wait_until, lambda: os.path.exists(opened) and os.path.getsize(opened) > 0,
                        CHANGE_TIMEOUT, "the pairing page to be opened")
        with open(opened) as file:
            address = file.read()
        check(address == f"http://localhost:{port}/pair", f"the pairing page's address ({address})")
        with urllib.request.urlopen(address, timeout=10) as page:
            check(page.status == 200 and b"Pair a screen" in page.read(), "the pairing page answers")

        # Pause: the screens get one paused snapshot, the letter turns gray.
        await drain(screen)
        await in_thread(tray.click, "Pause serving")
        snapshot = await next_snapshot(screen)
        check(snapshot.get("paused") is True, "a paused snapshot")
        await wait_marks(tray, {"Pause serving": True}, "the pause check mark")
        await in_thread(wait_until, lambda: tray.item_property("IconName") == "corvane-hub-paused", CHANGE_TIMEOUT,
                        "gray icon")
        await asyncio.sleep(1)  # the host repaints
        await in_thread(screenshot, shot_tool, os.path.join(output, "icon-paused.png"), 0, 0, 160, 32)

        # The menu as a user opens it, with the view submenu out.
        await in_thread(subprocess.run, ["xdotool", "mousemove", *map(str, ICON_SPOT), "click", "1"])
        await asyncio.sleep(1)
        await in_thread(subprocess.run, ["xdotool", "mousemove", "40", "48"])
        await asyncio.sleep(1.5)
        await in_thread(screenshot, shot_tool, os.path.join(output, "menu-open.png"), 0, 0, 560, 240)
        await in_thread(subprocess.run, ["xdotool", "key", "Escape", "Escape"])

        # Quit: the server stops gracefully, screens are told, the process ends with 0.
        await in_thread(tray.click, "Quit Corvane Hub")
        try:
            while True:
                await asyncio.wait_for(screen.recv(), CHANGE_TIMEOUT)
        except websockets.ConnectionClosed as closed:
            check(closed.code == 1001, f"screens are told the hub goes away ({closed.code})")
    code = await in_thread(hub.wait, CHANGE_TIMEOUT)
    check(code == 0, f"the hub ended with {code}")


def icon_folders():
    runtime = os.environ["XDG_RUNTIME_DIR"]
    return [name for name in os.listdir(runtime) if name.startswith("corvane-hub-")]


def check_log_says(path, *lines):
    with open(path) as log:
        said = log.read()
    for line in lines:
        check(line in said, f"{os.path.basename(path)} says {line!r}: {said}")


def check_log(path, allowed=RECOVERY_LINES):
    """No complaint in the hub's log but the `allowed` ones; GTK's and GLib's
    own messages are lines of that log too."""
    with open(path) as log:
        complaints = [line for line in log
                      if ("CRITICAL" in line or "WARNING" in line or " error " in line or " warn " in line)
                      and not any(fragment in line for fragment in allowed)]
    check(not complaints, f"{os.path.basename(path)}: " + "".join(complaints))


def log_text(path):
    with open(path) as log:
        return log.read()


def wait_until_shown(hub, log, panel, what):
    """The item registered with the host, and only then the log saying so."""
    def registered_then_said():
        said = "info  tray: shown" in log_text(log)
        item = registered_item()
        check(item or not said, f"the log says the tray is shown before its item registered: {log_text(log)}")
        return item if said else None
    return wait_until(registered_then_said, START_TIMEOUT, what, alive=[hub, panel])


class Hubs:
    """Hub processes started by the test, each with its own log, ended at the end."""

    def __init__(self, binary, output):
        self.binary = binary
        self.output = output
        self.processes = []

    def start(self, name, **environment):
        log = os.path.join(self.output, name + ".log")
        with open(log, "w") as file:
            hub = subprocess.Popen([self.binary], stdout=file, stderr=subprocess.STDOUT,
                                   env={**os.environ, "LSAN_OPTIONS": leak_options(), **environment})
        self.processes.append(hub)
        port = int(os.environ["CC_PORT"])
        wait_until(lambda: healthy(port), START_TIMEOUT, f"the hub to serve (see {log})", alive=[hub])
        return hub, log

    def end_all(self):
        for hub in self.processes:
            end(hub)


def end(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def stop_with_signal(hub):
    hub.send_signal(signal.SIGTERM)
    try:
        return hub.wait(CHANGE_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("the hub did not end on SIGTERM")


def run_inside(hub_binary, shot_tool, output):
    port = int(os.environ["CC_PORT"])
    with open(os.path.join(output, "panel.log"), "w") as panel_log:
        panel = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], stdout=panel_log, stderr=subprocess.STDOUT)
    hubs = Hubs(hub_binary, output)
    try:
        wait_until(lambda: has_bus_name("org.kde.StatusNotifierWatcher"), START_TIMEOUT, "the StatusNotifier host",
                   alive=[panel])

        # The menu, driven as a host does, until "Quit Corvane Hub".
        hub, log = hubs.start("hub")
        tray = Tray(wait_until_shown(hub, log, panel, "the tray item to register"))
        check(icon_folders(), "icons in the runtime folder")
        asyncio.run(drive(tray, hub, port, shot_tool, output))
        check_log(log)
        check_log_says(log, "info  tray: starting", "info  shutting down: quit from the tray")
        check(not icon_folders(), "the icons are removed when the hub quits")
        wait_until(lambda: registered_item() is None, CHANGE_TIMEOUT, "the item to leave the host")

        # SIGTERM stops the server gracefully, and the tray goes with it.
        hub, log = hubs.start("hub-signal")
        wait_until_shown(hub, log, panel, "the tray item to register again")
        check(stop_with_signal(hub) == 0, "SIGTERM ends the hub with status 0")
        check_log(log)
        check_log_says(log, "info  shutting down on SIGTERM")
        check(not icon_folders(), "the icons are removed after SIGTERM")
        wait_until(lambda: registered_item() is None, CHANGE_TIMEOUT, "the item to leave the host")

        # A session bus that is not there at first and then answers late, as
        # at a busy login: the hub serves meanwhile, and the item waits for
        # the bus and registers; "tray: shown" comes only then.
        with LateBus(os.environ["XDG_RUNTIME_DIR"], absent_for=3, silent_for=4) as late_bus:
            hub, log = hubs.start("hub-late-bus", DBUS_SESSION_BUS_ADDRESS=late_bus.address)
            wait_until_shown(hub, log, panel, "the tray item to register over a late bus")
            check(late_bus.connections > 0, "the hub reached the bus through the late one")
            check(stop_with_signal(hub) == 0, "SIGTERM ends the hub with status 0")
        check_log(log, RECOVERY_LINES + ("warn  tray: no session bus yet (",))
        check_log_says(log, "warn  tray: no session bus yet (", "info  tray: the session bus answers now")

        # No display to reach: the hub serves exactly as headless.
        hub, log = hubs.start("hub-no-display", DISPLAY=":31999", WAYLAND_DISPLAY="no-such-display")
        # The hub decides on the tray before it serves: once it answers, the decision is made.
        check(registered_item() is None and not icon_folders(), "no tray without a display")
        check(stop_with_signal(hub) == 0, "SIGTERM ends the display-less hub with status 0")
        with open(log) as file:
            said = file.read()
        check("tray: none (no desktop display)" in said, "a display-less hub says why it shows no tray: " + said)
        check(" warn " not in said and " error " not in said, "a display-less hub has nothing to complain about: " + said)

        print("tray test passed; screenshots in " + output)
        return 0
    except Failure as failure:
        print("FAILED: " + str(failure))
        return 1
    finally:
        hubs.end_all()
        end(panel)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    hub, shot_tool, output = sys.argv[1:]
    if os.environ.get(STAGE_VARIABLE) == "inside":
        return run_inside(hub, shot_tool, output)
    try:
        return run_outside(hub, shot_tool, output)
    except Failure as failure:
        print("FAILED: " + str(failure))
        return 1


if __name__ == "__main__":
    sys.exit(main())
