"""A session bus that answers late, as one does during a busy login: a proxy
in front of the test's real bus that is not there at all for a while
(connecting fails), then accepts connections but holds back everything the
bus says for a while more, and from then on relays both ways.

Use it as a context manager and give a program `address` as its
DBUS_SESSION_BUS_ADDRESS; it then shares the real bus with everything else.
"""

import os
import socket
import threading
import time


def real_bus_socket():
    """A socket connected to the bus that DBUS_SESSION_BUS_ADDRESS names."""
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"].split(";")[0]
    transport, _, options = address.partition(":")
    if transport != "unix":
        raise RuntimeError("the late bus relays only a unix socket bus: " + address)
    keys = dict(option.split("=", 1) for option in options.split(","))
    target = keys["path"] if "path" in keys else "\0" + keys["abstract"]
    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    upstream.connect(target)
    return upstream


class LateBus:
    def __init__(self, folder, absent_for, silent_for):
        self.path = os.path.join(folder, "late-session-bus")
        self.address = "unix:path=" + self.path
        self.absent_for = absent_for
        self.silent_for = silent_for
        self.connections = 0
        self._stop = threading.Event()
        self._sockets = []
        self._lock = threading.Lock()
        self._threads = []

    def __enter__(self):
        self._answers_from = time.monotonic() + self.absent_for + self.silent_for
        self._start(self._serve)
        return self

    def __exit__(self, *_):
        self._stop.set()
        with self._lock:
            for sock in self._sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()
        for thread in self._threads:
            thread.join(10)
        if os.path.exists(self.path):
            os.unlink(self.path)

    def _start(self, target, *arguments):
        thread = threading.Thread(target=target, args=arguments, daemon=True)
        self._threads.append(thread)
        thread.start()

    def _keep(self, sock):
        with self._lock:
            self._sockets.append(sock)
        return sock

    def _serve(self):
        if self._stop.wait(self.absent_for):
            return
        listener = self._keep(socket.socket(socket.AF_UNIX, socket.SOCK_STREAM))
        listener.bind(self.path)
        listener.listen(16)
        while not self._stop.is_set():
            try:
                client, _ = listener.accept()
            except OSError:
                return
            self.connections += 1
            upstream = self._keep(real_bus_socket())
            self._keep(client)
            self._start(self._relay, client, upstream, False)
            self._start(self._relay, upstream, client, True)

    def _relay(self, source, sink, late):
        """Copies bytes from `source` to `sink`; the bus's side waits until
        the bus is meant to answer."""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if late:
                    wait = self._answers_from - time.monotonic()
                    if wait > 0 and self._stop.wait(wait):
                        break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass
