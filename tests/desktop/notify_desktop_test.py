#!/usr/bin/python3
"""Desktop notifications for real: the hub runs with its tray on an Xvfb
screen and a private session bus, where this script plays the desktop's
notification service (org.freedesktop.Notifications). A session that blocks
past the grace must arrive as one Notify call with its title, body and a
default action; invoking that action must open the detail page in the
desktop's browser (a stand-in that writes down the address it was given).

Usage: notify_desktop_test.py HUB
Exit status 0 on success, 77 when a desktop tool is missing, 1 on failure.
"""

import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import urllib.request

from desktop_harness import (START_TIMEOUT, CHANGE_TIMEOUT, Failure, check, healthy, leak_options,
                             run_inside_a_bus, wait_until)

TOKEN = "notify-test-token"
STAGE_VARIABLE = "CORVANE_NOTIFY_TEST_STAGE"
TOOLS = ["Xvfb", "dbus-run-session"]


# --- Outside the bus: folders, screen, then this script again inside a bus ----------


def write_hub_settings(root, folders):
    """A grace of one second, so the test need not wait out the default."""
    hub_folder = os.path.join(folders["data"], "CorvaneHub")
    os.makedirs(hub_folder, mode=0o700)
    with open(os.path.join(hub_folder, "config.json"), "w") as file:
        json.dump({"notify": {"grace": 1}}, file)


def run_outside(hub):
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    try:
        import dbus  # noqa: F401  (Debian's python3-dbus)
        from gi.repository import GLib  # noqa: F401  (python3-gi)
    except ImportError as error:
        missing.append(str(error))
    if missing:
        print("skipped: missing " + " ".join(missing))
        return 77
    return run_inside_a_bus(__file__, [hub], write_hub_settings, {"CC_TOKEN": TOKEN, STAGE_VARIABLE: "inside"},
                            timeout=540)


# --- Inside the bus: the stand-in service, the hub and the checks ----------------------


class StandInService:
    """org.freedesktop.Notifications on the session bus, run by a GLib loop in
    a thread of its own; every Notify call lands in `calls`."""

    def __init__(self):
        self.calls = queue.Queue()
        self.ready = threading.Event()
        self.loop = None
        self.service = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        if not self.ready.wait(START_TIMEOUT):
            raise Failure("the stand-in notification service did not start")

    def _run(self):
        import dbus
        import dbus.service
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib

        interface = "org.freedesktop.Notifications"
        calls = self.calls

        class Service(dbus.service.Object):
            next_id = 0

            @dbus.service.method(interface, in_signature="susssasa{sv}i", out_signature="u")
            def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
                Service.next_id += 1
                calls.put({"id": Service.next_id, "app": str(app), "summary": str(summary), "body": str(body),
                           "actions": [str(a) for a in actions],
                           "hints": {str(k): (int(v) if isinstance(v, (dbus.Byte, int)) else str(v))
                                     for k, v in hints.items()}})
                return dbus.UInt32(Service.next_id)

            @dbus.service.method(interface, out_signature="as")
            def GetCapabilities(self):
                return ["actions", "body"]

            @dbus.service.method(interface, out_signature="ssss")
            def GetServerInformation(self):
                return ("stand-in", "corvane-test", "1", "1.2")

            @dbus.service.method(interface, in_signature="u")
            def CloseNotification(self, id):
                self.NotificationClosed(id, 3)

            @dbus.service.signal(interface, signature="us")
            def ActionInvoked(self, id, action):
                pass

            @dbus.service.signal(interface, signature="uu")
            def NotificationClosed(self, id, reason):
                pass

        DBusGMainLoop(set_as_default=True)
        bus = dbus.SessionBus()
        self.name = dbus.service.BusName(interface, bus)
        self.service = Service(bus, "/org/freedesktop/Notifications")
        self.loop = GLib.MainLoop()
        self.ready.set()
        self.loop.run()

    def invoke(self, id, action):
        """Emits ActionInvoked as a user's click on the notification would."""
        from gi.repository import GLib
        GLib.idle_add(lambda: self.service.ActionInvoked(id, action) and False)

    def next_call(self, timeout):
        try:
            return self.calls.get(timeout=timeout)
        except queue.Empty:
            raise Failure("no Notify call arrived")

    def stop(self):
        from gi.repository import GLib
        GLib.idle_add(self.loop.quit)


def post_hook(port, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/webhooks/claude", data=json.dumps(body).encode(),
                                     method="POST",
                                     headers={"Content-Type": "application/json", "x-cc-token": TOKEN})
    with urllib.request.urlopen(request, timeout=10) as reply:
        check(reply.status == 200, f"hook answered {reply.status}")


def run_inside(hub_binary):
    port = int(os.environ["CC_PORT"])
    service = StandInService()
    log_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "hub.log")
    log = open(log_path, "w")
    hub = subprocess.Popen([hub_binary], stdout=log, stderr=subprocess.STDOUT,
                           env={**os.environ, "LSAN_OPTIONS": leak_options()})
    try:
        wait_until(lambda: healthy(port), START_TIMEOUT, "the hub to serve", alive=[hub])
        with open(log_path) as file:
            said = file.read()
        # No tray host here: the tray runs (its main loop shows the notes) and waits for one.
        check("tray: starting" in said, "the hub starts its tray: " + said)
        check("desktop on" in said, "the banner says desktop notifications are on: " + said)

        post_hook(port, {"session_id": "s1", "cwd": "/work/api", "hook_event_name": "PreToolUse"})
        post_hook(port, {"session_id": "s1", "cwd": "/work/api", "hook_event_name": "Notification",
                         "message": "Claude needs your permission to use Bash", "pending_tool": "Bash: rm -rf <build>"})
        call = service.next_call(CHANGE_TIMEOUT)
        check(call["app"] == "Corvane Hub", f"app name {call['app']!r}")
        check(call["summary"] == "api s1 needs you", f"title {call['summary']!r}")
        check(call["body"] == "Bash: rm -rf &lt;build&gt;", f"body, escaped for markup: {call['body']!r}")
        check(call["actions"][:1] == ["default"], f"a default action: {call['actions']}")
        check(call["hints"].get("urgency") == 1, f"normal urgency for a session that waits: {call['hints']}")

        service.invoke(call["id"], "default")
        opened = os.environ["CORVANE_TEST_OPENED"]
        wait_until(lambda: os.path.exists(opened) and os.path.getsize(opened) > 0, CHANGE_TIMEOUT,
                   "the browser to be opened")
        with open(opened) as file:
            address = file.read()
        check(address == f"http://localhost:{port}/classic#session=s1", f"the session's timeline: {address!r}")

        try:
            extra = service.calls.get(timeout=1.5)
            raise Failure(f"one block, one notification; also got {extra}")
        except queue.Empty:
            pass

        hub.send_signal(signal.SIGTERM)
        check(hub.wait(15) == 0, "SIGTERM ends the hub with status 0")
        with open(log_path) as file:
            said = file.read()
        check("notify:" not in said, "no notification problem was logged: " + said)
        print("desktop notification test passed")
        return 0
    except Failure as failure:
        with open(log_path) as file:
            print("hub log:\n" + file.read())
        print("FAILED: " + str(failure))
        return 1
    finally:
        if hub.poll() is None:
            hub.kill()
            hub.wait()
        log.close()
        service.stop()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    hub = sys.argv[1]
    if os.environ.get(STAGE_VARIABLE) == "inside":
        return run_inside(hub)
    try:
        return run_outside(hub)
    except Failure as failure:
        print("FAILED: " + str(failure))
        return 1


if __name__ == "__main__":
    sys.exit(main())
