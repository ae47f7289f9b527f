#!/usr/bin/python3
"""An independent HiSLIP server for the built-in VISA's tests, written from the protocol's message table
(header: "HS", type, control code, 32-bit parameter, 64-bit payload length, big-endian).

Prints "PORT <n>" once it listens on 127.0.0.1. Commands it understands (ending a DataEND message):
  *IDN?       -> "PEER,HISLIP,0,1\\n" in one DataEND
  PART?       -> Data "AB", then DataEND "CD\\n"
  NOEND?      -> Data "xyz\\n" without an END
  SILENT?     -> nothing
  HALF?       -> a header announcing 10 bytes, 3 of them, then both channels close
  STALLHALF?  -> a header announcing 10 bytes, 3 of them, then nothing
  FATAL       -> FatalError, then both channels close
  ERROR       -> Error (unrecognized message type)
  SRQ         -> AsyncServiceRequest with status byte 0x50 on the asynchronous channel, 20 ms later
  STB n       -> the status byte AsyncStatusQuery answers from now on; answers "OK\n", as the
                 asynchronous channel is not ordered with this one
  RMT?        -> the RMT-delivered bits of the last message and the last status query, "m,s"
  CLEARS?     -> how many device clears were completed
  FLOOD?      -> Interrupted messages for 5 s, then DataEND "late\n"
  SRQFLOOD    -> the next AsyncStatusQuery is answered only after 5 s of AsyncServiceRequest messages;
                 answers "OK\n"
  other ?     -> the text itself
Runs until it is ended or 120 s have passed.
"""
import socket
import struct
import sys
import threading
import time

SYNCHRONIZED = "--synchronized" in sys.argv
OVERLAP = 0 if SYNCHRONIZED else 1


def pack(mtype, control, param, payload=b""):
    return b"HS" + struct.pack(">BBIQ", mtype, control, param & 0xFFFFFFFF, len(payload)) + payload


def receive(conn):
    header = b""
    while len(header) < 16:
        chunk = conn.recv(16 - len(header))
        if not chunk:
            return None
        header += chunk
    if header[:2] != b"HS":
        return None
    mtype, control, param, length = struct.unpack(">BBIQ", header[2:])
    payload = b""
    while len(payload) < length:
        chunk = conn.recv(length - len(payload))
        if not chunk:
            return None
        payload += chunk
    return mtype, control, param, payload


class PeerSession:
    def __init__(self):
        self.sync = None
        self.asyn = None
        self.stb = 0
        self.rmt_message = 0
        self.rmt_status = 0
        self.clears = 0
        self.lock = threading.Lock()
        self.pending = b""
        self.srq_flood = False


sessions = {}
next_id = [100]


def close(session):
    for conn in (session.sync, session.asyn):
        try:
            conn.shutdown(socket.SHUT_RDWR)
            conn.close()
        except OSError:
            pass


def flood(conn, message):
    end = time.time() + 5
    try:
        while time.time() < end:
            conn.sendall(message * 1000)
    except OSError:
        pass


def answer(session, text, msgid):
    s = session.sync
    if text == b"*IDN?":
        s.sendall(pack(7, 0, msgid, b"PEER,HISLIP,0,1\n"))
    elif text == b"PART?":
        s.sendall(pack(6, 0, msgid, b"AB") + pack(7, 0, msgid, b"CD\n"))
    elif text == b"NOEND?":
        s.sendall(pack(6, 0, msgid, b"xyz\n"))
    elif text == b"SILENT?":
        pass
    elif text in (b"HALF?", b"STALLHALF?"):
        s.sendall(b"HS" + struct.pack(">BBIQ", 7, 0, msgid, 10) + b"abc")
        if text == b"HALF?":
            time.sleep(0.05)
            close(session)
    elif text == b"FATAL":
        s.sendall(pack(2, 0, 0, b"peer gave up"))
        time.sleep(0.05)
        close(session)
    elif text == b"ERROR":
        s.sendall(pack(3, 1, 0, b"not understood"))
    elif text == b"SRQ":
        def later():
            time.sleep(0.02)
            session.asyn.sendall(pack(20, 0x50, 0))
        threading.Thread(target=later, daemon=True).start()
    elif text.startswith(b"STB "):
        session.stb = int(text[4:])
        s.sendall(pack(7, 0, msgid, b"OK\n"))
    elif text == b"RMT?":
        s.sendall(pack(7, 0, msgid, b"%d,%d\n" % (session.rmt_message, session.rmt_status)))
    elif text == b"FLOOD?":
        flood(s, pack(13, 0, msgid))
        s.sendall(pack(7, 0, msgid, b"late\n"))
    elif text == b"SRQFLOOD":
        session.srq_flood = True
        s.sendall(pack(7, 0, msgid, b"OK\n"))
    elif text == b"CLEARS?":
        s.sendall(pack(7, 0, msgid, b"%d\n" % session.clears))
    elif text.endswith(b"?"):
        s.sendall(pack(7, 0, msgid, text + b"\n"))


def serve(conn):
    first = receive(conn)
    if first is None:
        return
    mtype, control, param, payload = first
    if mtype == 0:  # Initialize
        if param >> 24 < 1:
            conn.sendall(pack(2, 3, 0, b"version"))
            return
        session = PeerSession()
        session.sync = conn
        sid = next_id[0]
        next_id[0] += 1
        sessions[sid] = session
        conn.sendall(pack(1, OVERLAP, (0x0100 << 16) | sid))
        while True:
            message = receive(conn)
            if message is None:
                return
            mtype, control, param, payload = message
            if mtype in (6, 7):
                session.rmt_message = control & 1
                session.pending += payload
                if mtype == 7:
                    text = session.pending.rstrip(b"\n")
                    session.pending = b""
                    answer(session, text, param)
            elif mtype == 8:  # DeviceClearComplete
                session.clears += 1
                conn.sendall(pack(9, control & 1, 0))
            else:
                conn.sendall(pack(3, 1, 0, b"unexpected on the synchronous channel"))
    elif mtype == 17:  # AsyncInitialize
        session = sessions.get(param & 0xFFFF)
        if session is None:
            conn.sendall(pack(2, 3, 0, b"no such session"))
            return
        session.asyn = conn
        conn.sendall(pack(18, 0, 0x5045))
        while True:
            message = receive(conn)
            if message is None:
                return
            mtype, control, param, payload = message
            if mtype == 15:
                conn.sendall(pack(16, 0, 0, struct.pack(">Q", 1024)))
            elif mtype == 21:
                session.rmt_status = control & 1
                if session.srq_flood:
                    session.srq_flood = False
                    flood(conn, pack(20, 0x40, 0))
                conn.sendall(pack(22, session.stb, 0))
            elif mtype == 19:
                session.pending = b""
                conn.sendall(pack(23, OVERLAP, 0))
            elif mtype == 4:
                conn.sendall(pack(5, 1, 0))
            elif mtype == 10:
                conn.sendall(pack(11, 0, 0))
            else:
                conn.sendall(pack(3, 1, 0, b"unexpected on the asynchronous channel"))
    else:
        conn.sendall(pack(2, 3, 0, b"initialize first"))


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    listener.settimeout(1.0)
    deadline = time.time() + 120
    while time.time() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
