#!/usr/bin/python3
"""An independent serial instrument on a pseudo-terminal for the built-in VISA's tests.

Prints "PORT <slave path>" once the terminal is open. Lines it understands (ending in LF):
  *IDN?       -> "PEER,SERIAL,0,1\\n"
  *STB?       -> the status byte set with STB n
  STB n       -> sets the status byte
  NOEND?      -> "xyz" without a line feed
  SILENT?     -> nothing
  HALF?       -> "abc" without a line feed, then the terminal closes
  SETTINGS?   -> the line settings the client put on the terminal: "baud,bits,parity,stop,flow"
  NUM?        -> "42\\n"
  *OPC?;*OPC? -> "1;1\\n"
  BLOCKS keys -> their answers (blocks, and a "#" that opens none) (LONGBLOCK? announces 10 bytes and sends 3)
  BIGBLOCK?   -> a block of 100 bytes, ten line feeds among them
  other ?     -> the text itself
Runs until it is ended, HALF? or 120 s have passed.
"""
import os
import pty
import select
import sys
import termios
import time
import tty

master, slave = pty.openpty()
tty.setraw(slave)
path = os.ttyname(slave)
print("PORT " + path, flush=True)

BLOCKS = {
    b"BLOCKLF?": b"#18AB\n7.5\nC\n",
    b"TWOBLOCKS?": b"#13A\nB,#12\n\n\n",
    b"QUOTEDHASH?": b'"a,#12"\n',
    b"HEXNUMBER?": b"#H1F,7\n",
    b"INDEFINITE?": b"#0#19\n",
    b"LONGBLOCK?": b"#210abc",
    b"BIGBLOCK?": b"#3100" + b"123456789\n" * 10 + b"\n",
}

SPEEDS = {getattr(termios, name): int(name[1:]) for name in dir(termios)
          if name.startswith("B") and name[1:].isdigit()}


def settings():
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(slave)
    bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    parity = "N" if not cflag & termios.PARENB else ("O" if cflag & termios.PARODD else "E")
    stop = 2 if cflag & termios.CSTOPB else 1
    flow = "RTS" if cflag & termios.CRTSCTS else ("XON" if iflag & termios.IXON else "NONE")
    return "%d,%d,%s,%d,%s" % (SPEEDS.get(ospeed, 0), bits, parity, stop, flow)


stb = 0
buffered = b""
deadline = time.time() + 120
while time.time() < deadline:
    ready, _, _ = select.select([master], [], [], 1.0)
    if master not in ready:
        continue
    buffered += os.read(master, 4096)
    while b"\n" in buffered:
        line, buffered = buffered.split(b"\n", 1)
        line = line.rstrip(b"\r")
        if line == b"*IDN?":
            os.write(master, b"PEER,SERIAL,0,1\n")
        elif line == b"*STB?":
            os.write(master, b"%d\n" % stb)
        elif line.startswith(b"STB "):
            stb = int(line[4:])
        elif line == b"NOEND?":
            os.write(master, b"xyz")
        elif line == b"SILENT?":
            pass
        elif line == b"HALF?":
            os.write(master, b"abc")
            time.sleep(0.05)
            os.close(slave)
            os.close(master)
            sys.exit(0)
        elif line == b"NUM?":
            os.write(master, b"42\n")
        elif line == b"*OPC?;*OPC?":
            os.write(master, b"1;1\n")
        elif line in BLOCKS:
            os.write(master, BLOCKS[line])
        elif line == b"SETTINGS?":
            os.write(master, settings().encode() + b"\n")
        elif line.endswith(b"?"):
            os.write(master, line + b"\n")
