#!/usr/bin/env python3
"""Remote control of a ZEP executor (zep-cli serve) over its local socket, standard library only.

As a module:

    from zep_remote_client import Executor
    with Executor("/run/user/1000/zep-remote.sock") as zep:
        zep.command("SELGROUP::Transmitter path")
        zep.command("SELTESTFILE::GeneratorLevel")
        zep.command("VERBOSE::ON")
        replies = zep.command("EXECUTE::Measure level")   # every reply, the report echo included
        print(zep.variable("Sensor"), zep.report()[:40])

As a script:

    zep_remote_client.py [--socket PATH] GROUP TESTFILE BLOCK [VARIABLE]

selects the test, runs the block with the echo on, prints the echo, the variable and the report's
size. Frames are those of the window message the protocol was made for: 4-byte little-endian
dwData, 4-byte little-endian cbData, then the text and one NUL.

Only an executor of this user (or root) is talked to: a listener of another user raises
ForeignListener (exit 2 as a script). The executor answers one controller at a time, the one the
latest MSGTARGET named: when another controller takes over, TakenOver is raised (exit 1).
"""
import argparse
import os
import socket
import struct
import sys

HANDLE = 0
TARGET_MOVED = 1   # the replies go to another connection now (text: its handle)
FOREIGN_REPLY = 2  # the next text answers another connection's command (text: its handle)
TEXT = 3
MAX_REPLY = 256 * 1024 * 1024  # the report can be large; beyond this no executor answers


class ForeignListener(ConnectionError):
    """The socket is served by another user, whose replies could be forged."""


class TakenOver(RuntimeError):
    """Another controller took over the executor's replies."""


def default_socket():
    if os.environ.get("ZEP_REMOTE_SOCKET"):
        return os.environ["ZEP_REMOTE_SOCKET"]
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/"):
        return os.path.join(runtime, "zep-remote.sock")
    # A private folder (mode 0700) that zep-cli serve makes: a name in /tmp itself could be taken.
    return "/tmp/zep-%d/zep-remote.sock" % os.geteuid()


def _listener_uid(sock, path):
    if hasattr(socket, "SO_PEERCRED"):
        credentials = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        return struct.unpack("3i", credentials)[1]
    return os.stat(path).st_uid  # no peer credentials here: the socket file's owner


class Executor:
    def __init__(self, path=None, timeout=60.0):
        path = path or default_socket()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.settimeout(timeout)
            self.sock.connect(path)
            uid = _listener_uid(self.sock, path)
            if uid not in (os.geteuid(), 0):
                raise ForeignListener("the listener on %s runs as another user (uid %d), not as this user: "
                                      "nothing sent to it" % (path, uid))
        except BaseException:
            self.sock.close()
            raise
        self.pending = bytearray()
        data, handle = self._frame()
        while data != HANDLE:
            data, handle = self._frame()
        self.handle = handle
        self.command("MSGTARGET::" + handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    def _frame(self):
        while True:
            if len(self.pending) >= 8:
                data, size = struct.unpack("<II", self.pending[:8])
                if size > MAX_REPLY:
                    raise ConnectionError("reply larger than %d bytes" % MAX_REPLY)
                if len(self.pending) >= 8 + size:
                    text = bytes(self.pending[8:8 + size])
                    del self.pending[:8 + size]
                    if text.endswith(b"\0"):
                        text = text[:-1]
                    return data, text.decode("utf-8", "replace")
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("the executor closed the connection")
            self.pending += chunk

    def command(self, text):
        """Sends COMMAND::ARGUMENT and returns every reply up to COMMAND::FINISHED."""
        body = text.encode("utf-8") + b"\0"
        self.sock.sendall(struct.pack("<II", TEXT, len(body)) + body)
        name = text.strip().split("::", 1)[0]
        if "::" not in text:
            return []  # no command: the executor ignores it
        replies = []
        while True:
            data, reply = self._frame()
            if data == TARGET_MOVED:
                raise TakenOver("another controller (connection %s) took over the executor with MSGTARGET: "
                                "it answers one controller at a time" % reply)
            if data == FOREIGN_REPLY:
                raise TakenOver("replies to a command of another controller (connection %s) arrived here: "
                                "the executor answers one controller at a time" % reply)
            if data != TEXT:
                continue
            # A command's replies carry its name; errors and the echo of a run come as EXECUTION::.
            if reply.split("::", 1)[0] not in (name, "EXECUTION"):
                raise TakenOver("a reply to another controller's %s command arrived here: the executor "
                                "answers one controller at a time" % reply.split("::", 1)[0])
            replies.append(reply)
            if reply == name + "::FINISHED":
                return replies

    def variable(self, name):
        for reply in self.command("GETVARRAW::" + name):
            if reply.startswith("GETVARRAW::VARRAW::"):
                return reply[len("GETVARRAW::VARRAW::"):]
        return None

    def report(self):
        for reply in self.command("GETREPORT::"):
            if reply.startswith("GETREPORT::REPORT::"):
                return reply[len("GETREPORT::REPORT::"):]
        return ""


def run(zep, args):
    for text in ("SELGROUP::" + args.group, "SELTESTFILE::" + args.testfile, "CONNECT::", "VERBOSE::ON"):
        replies = zep.command(text)
        errors = [r for r in replies if "::ERROR" in r]
        if errors:
            print(errors[0], file=sys.stderr)
            return 1
    for reply in zep.command("EXECUTE::" + args.block):
        if reply.startswith("EXECUTION::"):
            print(reply.split("::", 2)[2])
    if args.variable:
        print("%s = %s" % (args.variable, zep.variable(args.variable)))
    print("report: %d bytes of RTF" % len(zep.report()))
    zep.command("RELEASE::")
    return 0


def main():
    parser = argparse.ArgumentParser(description="Select a test, run a block, fetch a variable and the report.")
    parser.add_argument("--socket", default=None)
    parser.add_argument("group")
    parser.add_argument("testfile")
    parser.add_argument("block")
    parser.add_argument("variable", nargs="?")
    args = parser.parse_args()
    try:
        zep = Executor(args.socket)
    except OSError as error:  # nothing listens, or a listener of another user
        print("zep_remote_client: cannot reach the executor: %s" % error, file=sys.stderr)
        return 2
    except TakenOver as error:
        print("zep_remote_client: %s" % error, file=sys.stderr)
        return 1
    try:
        return run(zep, args)
    except (TakenOver, OSError) as error:
        print("zep_remote_client: %s" % error, file=sys.stderr)
        return 1
    finally:
        zep.close()


if __name__ == "__main__":
    sys.exit(main())
