"""Tarn door library for Python (standard library only).

The board starts a door with TARN_SOCKET naming its door socket. Connect,
then serve: every caller handed over runs your function on a thread of its
own with a Session; when the function returns the caller goes back to the
board's prompt.

    import tarndoor

    def play(caller):
        caller.send_string("Hello, %s!\\n" % caller.user_name)
        caller.get_char()

    tarndoor.Door().run(play)
"""

import array
import os
import socket
import struct
import threading

MAX_FIELDS = 32
MAX_NAME = 64
MAX_STRING = 64 * 1024
MAX_FLAT = 3 + 4 + 1 + MAX_FIELDS * (2 + MAX_NAME + 4) + 2 * MAX_STRING

_STRING, _INT16, _INT32, _INT64, _BOOL = 1, 2, 3, 4, 5


def code(text):
    """The four-character code of a message: code("gcha")."""
    return struct.unpack(">I", text.encode("ascii"))[0]


NONE = code("NONE")
QUIT = code("_QRQ")
START_DOOR = code("sdoo")
THREAD_ENDED = code("tend")
GET_CHAR = code("gcha")
SEND_STRING = code("sstr")
GET_ENDPOINT = code("gend")


class Message:
    """A code and named, typed fields: (type, value) by name, in order."""

    def __init__(self, what, **fields):
        self.what = what
        self.fields = {}
        for name, value in fields.items():
            self.set(name, value)

    def set(self, name, value, kind=None):
        if kind is None:
            if isinstance(value, bool):
                kind = _BOOL
            elif isinstance(value, int):
                kind = _INT32
            else:
                kind = _STRING
        self.fields[name] = (kind, value)

    def get(self, name, default=None):
        field = self.fields.get(name)
        return default if field is None else field[1]


def flatten(message):
    """The message as the board's flat bytes (version 1)."""
    body = b""
    count = 0
    for name, (kind, value) in message.fields.items():
        raw = name.encode("utf-8")
        if count == MAX_FIELDS or not 0 < len(raw) <= MAX_NAME:
            continue
        if kind == _STRING:
            data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
            if len(data) > MAX_STRING:
                continue
            encoded = struct.pack("<I", len(data)) + data
        elif kind == _INT16:
            encoded = struct.pack("<h", value)
        elif kind == _INT32:
            encoded = struct.pack("<i", value)
        elif kind == _INT64:
            encoded = struct.pack("<q", value)
        else:
            encoded = b"\x01" if value else b"\x00"
        body += bytes([kind, len(raw)]) + raw + encoded
        count += 1
    return b"TF\x01" + struct.pack("<IB", message.what, count) + body


def unflatten(data):
    """The message in data, or None for anything malformed."""
    if len(data) < 8 or data[:3] != b"TF\x01":
        return None
    what, count = struct.unpack_from("<IB", data, 3)
    if count > MAX_FIELDS:
        return None
    message = Message(what)
    at = 8
    sizes = {_INT16: ("<h", 2), _INT32: ("<i", 4), _INT64: ("<q", 8)}
    for _ in range(count):
        if at + 2 > len(data):
            return None
        kind, length = data[at], data[at + 1]
        at += 2
        if not 0 < length <= MAX_NAME or at + length > len(data):
            return None
        name = data[at:at + length].decode("utf-8", "replace")
        at += length
        if name in message.fields:
            return None
        if kind == _STRING:
            if at + 4 > len(data):
                return None
            (size,) = struct.unpack_from("<I", data, at)
            at += 4
            if size > MAX_STRING or at + size > len(data):
                return None
            value = data[at:at + size].decode("utf-8", "surrogateescape")
            at += size
        elif kind in sizes:
            form, size = sizes[kind]
            if at + size > len(data):
                return None
            (value,) = struct.unpack_from(form, data, at)
            at += size
        elif kind == _BOOL:
            if at + 1 > len(data) or data[at] > 1:
                return None
            value = data[at] == 1
            at += 1
        else:
            return None
        message.set(name, value, kind)
    return message if at == len(data) else None


class Session:
    """One caller inside the door; use it from the thread serving it."""

    def __init__(self, door, user_name):
        self._door = door
        self.user_name = user_name
        self.gone = False

    def _ask(self, message):
        if self.gone:
            return Message(0), -1
        message.set("UserName", self.user_name)
        reply, fd = self._door._ask(message)
        if reply.what != NONE:
            self.gone = True
        return reply, fd

    def get_char(self):
        """The next key ("\\n" for Enter), or "" when none came or the caller is gone."""
        reply, _ = self._ask(Message(GET_CHAR))
        key = reply.get("Char", 0)
        return chr(key) if key else ""

    def send_string(self, text):
        """Writes text to the caller; False when the caller is gone."""
        self._ask(Message(SEND_STRING, String=text))
        return not self.gone

    def get_endpoint(self):
        """(socket descriptor or -1, bytes typed before): the door reads the socket itself from now on."""
        reply, fd = self._ask(Message(GET_ENDPOINT))
        return fd, reply.get("Pending", "")


class Door:
    def __init__(self, path=None):
        path = path or os.environ.get("TARN_SOCKET")
        if not path:
            raise RuntimeError("TARN_SOCKET is not set: the board starts doors")
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.connect(path)
        self._write = threading.Lock()
        self._lock = threading.Condition()
        self._pending = {}
        self._serial = 0
        self._threads = 0
        self._closed = False
        self._workers = []

    def _send(self, message):
        flat = flatten(message)
        with self._write:
            self._sock.sendall(struct.pack("<I", len(flat)) + flat)

    def _ask(self, message):
        with self._lock:
            if self._closed:
                return Message(0), -1
            self._serial += 1
            serial = self._serial
            self._pending[serial] = None
        message.set("Serial", serial)
        try:
            self._send(message)
        except OSError:
            self._sock.shutdown(socket.SHUT_RDWR)
        with self._lock:
            while self._pending[serial] is None and not self._closed:
                self._lock.wait()
            answer = self._pending.pop(serial)
        return answer if answer is not None else (Message(0), -1)

    def _receive(self, size, fds):
        data = b""
        while len(data) < size:
            chunk, ancillary, _, _ = self._sock.recvmsg(
                size - len(data), socket.CMSG_SPACE(4 * array.array("i").itemsize))
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    got = array.array("i")
                    got.frombytes(payload[:len(payload) - len(payload) % got.itemsize])
                    fds.extend(got)
            if not chunk:
                return None
            data += chunk
        return data

    def _frame(self):
        fds = []
        header = self._receive(4, fds)
        if header is None:
            return None, -1
        (length,) = struct.unpack("<I", header)
        body = self._receive(length, fds) if 0 < length <= MAX_FLAT else None
        message = unflatten(body) if body is not None else None
        if message is None or len(fds) > 1:
            for fd in fds:
                os.close(fd)
            return None, -1
        return message, (fds[0] if fds else -1)

    def _start(self, request, serve):
        with self._lock:
            self._threads += 1
            name = "door-%d-%d-py" % (os.getpid(), self._threads)
        session = Session(self, request.get("UserName", ""))
        self._send(Message(NONE, Serial=request.get("Serial", 0), theThreadName=name))

        def body():
            try:
                serve(session)
            finally:
                try:
                    self._send(Message(THREAD_ENDED, theThreadName=name))
                except OSError:
                    pass

        worker = threading.Thread(target=body, name=name, daemon=True)
        self._workers.append(worker)
        worker.start()

    def run(self, serve):
        """Serves callers until the board closes the connection."""
        while True:
            message, fd = self._frame()
            if message is None:
                break
            if message.what == START_DOOR:
                if fd >= 0:
                    os.close(fd)
                self._start(message, serve)
                continue
            with self._lock:
                serial = message.get("Serial", 0)
                if serial in self._pending and self._pending[serial] is None:
                    self._pending[serial] = (message, fd)
                    self._lock.notify_all()
                elif fd >= 0:
                    os.close(fd)
        with self._lock:
            self._closed = True
            self._lock.notify_all()
        for worker in self._workers:
            worker.join()
        return 0
