#!/usr/bin/python3
"""An independent HiSLIP server for the built-in VISA's tests, written from the protocol's message table
(header: "HS", type, control code, 32-bit parameter, 64-bit payload length, big-endian).

Prints "PORT <n>" once it listens on 127.0.0.1. It offers overlapped mode, or synchronized mode with
--synchronized, and grants the mode a client asks for in DeviceClearComplete.

It checks the message id of every AsyncStatusQuery: in synchronized mode the id of the last message
the client sent, in overlapped mode the id of the last response the client was given whole (each
0xFFFFFEFE after Initialize and after a device clear, before there is one). A wrong id is answered
with Error instead of the status, and named on standard error. The status byte holds MAV when the
client has not had the last response (overlapped: a response newer than the id it names;
synchronized: the last message was answered and the query does not carry RMT-delivered), the event
summary bit from *ESE and the event status register, and the request bit from *SRE.

Commands it understands (ending a DataEND message; a message may hold several, split at ";", whose
answers come in one DataEND joined by ";"):
  *CLS, *ESE n, *SRE n, *ESR?, *OPC?, SYST:ERR?   the IEEE 488.2 status reporting
  OP n        -> an operation that takes n ms; *OPC after it sets the operation-complete event bit
                 when it ends (and sends AsyncServiceRequest when that raises the request bit)
  NUM?        -> "42\\n"
  *IDN?       -> "PEER,HISLIP,0,1\\n" in one DataEND
  PART?       -> Data "AB", then DataEND "CD\\n"
  NOEND?      -> Data "xyz\\n" without an END
  SILENT?     -> nothing
  HALF?       -> a header announcing 10 bytes, 3 of them, then both channels close
  STALLHALF?  -> a header announcing 10 bytes, 3 of them, then nothing
  FATAL       -> FatalError, then both channels close
  ERROR       -> Error (unrecognized message type)
  SRQ         -> AsyncServiceRequest with status byte 0x50 on the asynchronous channel, 20 ms later
  STB n       -> bits the status byte holds from now on; answers "OK\n", as the
                 asynchronous channel is not ordered with this one
  RMT?        -> the RMT-delivered bits of the last message and the last status query, "m,s"
  CLEARS?     -> how many device clears were completed
  FLOOD?      -> Interrupted messages for 5 s, then DataEND "late\n"
  SRQFLOOD    -> the next AsyncStatusQuery is answered only after 5 s of AsyncServiceRequest messages;
                 answers "OK\n"
  BLOCKS keys -> their answers (blocks, and a "#" that opens none) in one DataEND
  LONGBLOCK?  -> announces a block of 10 bytes and sends 3 of them in Data; the rest of the message
                 (still short, with END) comes only 600 ms later
  BIGBLOCK?   -> a block of 100 bytes, ten line feeds among them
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
# The id before a client's first message, 0xFFFFFF00.
NO_MESSAGE = 0xFFFFFEFE

BLOCKS = {
    b"BLOCKLF?": b"#18AB\n7.5\nC\n",
    b"TWOBLOCKS?": b"#13A\nB,#12\n\n\n",
    b"QUOTEDHASH?": b'"a,#12"\n',
    b"HEXNUMBER?": b"#H1F,7\n",
    b"INDEFINITE?": b"#0#19\n",
    b"INDEFINITELF?": b"#0AB\nCD\n",
    b"BIGBLOCK?": b"#3100" + b"123456789\n" * 10 + b"\n",
}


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
        self.overlapped = OVERLAP == 1
        self.stb = 0
        self.rmt_message = 0
        self.rmt_status = 0
        self.clears = 0
        self.lock = threading.Condition()
        self.pending = b""
        self.srq_flood = False
        self.ese = 0
        self.sre = 0
        self.esr = 0
        self.busy_until = 0.0
        self.restart_ids()

    def restart_ids(self):
        self.last_received = NO_MESSAGE   # the id of the last message from the client
        self.answered = None              # the id of the last message answered whole
        self.responses = {NO_MESSAGE}     # the ids of the responses sent whole

    def status_byte(self, control, param):
        """The status byte for an AsyncStatusQuery, or the reason its message id is wrong."""
        if self.overlapped:
            if param not in self.responses:
                return None, "overlapped mode: 0x%08X is no response sent whole" % param
            mav = self.answered is not None and self.answered != param
        else:
            # The query may overtake its message on the other channel: wait for it, boundedly.
            self.lock.wait_for(lambda: self.last_received == param, timeout=1.0)
            if self.last_received != param:
                return None, "synchronized mode: 0x%08X is not the last message 0x%08X" % (
                    param, self.last_received)
            mav = self.answered == self.last_received and not control & 1
        stb = self.stb & ~0x70
        stb |= 0x10 if mav else 0
        stb |= 0x20 if self.esr & self.ese else 0
        if stb & self.sre & ~0x40:
            stb |= 0x40
        return stb | (self.stb & 0x70), None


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


def respond(session, msgid, payload, before=b""):
    """Sends a response whole (before: Data messages ahead of its DataEND), noting its id first, as
    the client may name it in a status query the moment it has it."""
    with session.lock:
        session.responses.add(msgid)
        session.answered = msgid
    session.sync.sendall(before + pack(7, 0, msgid, payload))


def complete_later(session):
    """*OPC: the operation-complete event once the operations under way have ended."""
    def later():
        time.sleep(max(0.0, session.busy_until - time.time()))
        with session.lock:
            before = session.esr & session.ese
            session.esr |= 1
            request = not before and session.esr & session.ese and session.sre & 0x20
        if request:
            try:
                session.asyn.sendall(pack(20, 0x60, 0))
            except OSError:
                pass
    threading.Thread(target=later, daemon=True).start()


STATUS_COMMANDS = (b"*CLS", b"*ESE ", b"*SRE ", b"*ESR?", b"*OPC", b"SYST:ERR?", b"OP ", b"NUM?")


def run_commands(session, text, msgid):
    answers = []
    for part in text.split(b";"):
        part = part.strip()
        with session.lock:
            if part == b"*CLS":
                session.esr = 0
            elif part.startswith(b"*ESE "):
                session.ese = int(part[5:])
            elif part.startswith(b"*SRE "):
                session.sre = int(part[5:])
            elif part == b"*ESR?":
                answers.append(b"%d" % session.esr)
                session.esr = 0
            elif part.startswith(b"OP "):
                session.busy_until = max(session.busy_until, time.time() + int(part[3:]) / 1000.0)
            elif part == b"*OPC":
                complete_later(session)
            elif part == b"*OPC?":
                answers.append(b"1")
            elif part == b"SYST:ERR?":
                answers.append(b'0,"No error"')
            elif part == b"NUM?":
                answers.append(b"42")
    if answers:
        respond(session, msgid, b";".join(answers) + b"\n")


def answer(session, text, msgid):
    s = session.sync
    if b";" in text or text.startswith(STATUS_COMMANDS):
        run_commands(session, text, msgid)
    elif text == b"*IDN?":
        respond(session, msgid, b"PEER,HISLIP,0,1\n")
    elif text == b"PART?":
        respond(session, msgid, b"CD\n", before=pack(6, 0, msgid, b"AB"))
    elif text == b"NOEND?":
        s.sendall(pack(6, 0, msgid, b"xyz\n"))
    elif text == b"SILENT?":
        pass
    elif text in BLOCKS:
        respond(session, msgid, BLOCKS[text])
    elif text == b"LONGBLOCK?":
        s.sendall(pack(6, 0, msgid, b"#210abc"))
        # Later than the client waits: what comes now belongs to an answer it gave up on.
        time.sleep(0.6)
        respond(session, msgid, b"de\n")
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
        respond(session, msgid, b"OK\n")
    elif text == b"RMT?":
        respond(session, msgid, b"%d,%d\n" % (session.rmt_message, session.rmt_status))
    elif text == b"FLOOD?":
        flood(s, pack(13, 0, msgid))
        respond(session, msgid, b"late\n")
    elif text == b"SRQFLOOD":
        session.srq_flood = True
        respond(session, msgid, b"OK\n")
    elif text == b"CLEARS?":
        respond(session, msgid, b"%d\n" % session.clears)
    elif text.endswith(b"?"):
        respond(session, msgid, text + b"\n")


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
                with session.lock:
                    session.last_received = param
                    session.lock.notify_all()
                session.rmt_message = control & 1
                session.pending += payload
                if mtype == 7:
                    text = session.pending.rstrip(b"\n")
                    session.pending = b""
                    answer(session, text, param)
            elif mtype == 8:  # DeviceClearComplete: message ids start again, in the mode asked for
                with session.lock:
                    session.clears += 1
                    session.overlapped = control & 1 == 1
                    session.restart_ids()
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
                with session.lock:
                    stb, wrong = session.status_byte(control, param)
                if wrong is not None:
                    print("AsyncStatusQuery with a wrong message id: " + wrong, file=sys.stderr, flush=True)
                    conn.sendall(pack(3, 0, 0, wrong.encode()))
                else:
                    conn.sendall(pack(22, stb, 0))
            elif mtype == 19:
                session.pending = b""
                conn.sendall(pack(23, OVERLAP, 0))  # the mode this server prefers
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
