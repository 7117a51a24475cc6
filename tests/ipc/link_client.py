#!/usr/bin/env python3
"""A peer of the TCP message link written from the frame, scrambler and login rules alone.

link_client.py <scenario> <port> <secret> [source address]
Prints one line per thing it saw; the C++ test reads them."""
import base64
import hashlib
import hmac
import os
import socket
import struct
import sys
import time

KEY = base64.b64encode(b"58213749")[:24]  # the key text: base64 of the pipe key


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def scramble(p, k=KEY):
    n, kl, c = len(p), len(k), crc16(p)
    o = bytearray(n + 4)
    o[0] = 1
    o[1] = os.urandom(1)[0] ^ k[0]
    o[2] = o[1] ^ k[1] ^ (c & 0xFF)
    o[3] = (c >> 8) ^ o[2] ^ k[2]
    for i in range(n):
        o[4 + i] = k[(n % kl + i) % kl] ^ p[i] ^ o[3 + i]
    return bytes(o)


def unscramble(b, k=KEY):
    if len(b) <= 4 or b[0] != 1:
        return None
    n, kl = len(b) - 4, len(k)
    lo, hi = b[1] ^ b[2] ^ k[1], b[3] ^ b[2] ^ k[2]
    p = bytes(k[(n % kl + i) % kl] ^ b[4 + i] ^ b[3 + i] for i in range(n))
    return p if crc16(p) == hi * 256 + lo else None


def frame(payload, dest=0, sender=0, scrambled=True):
    if scrambled:
        payload = scramble(payload)
    return struct.pack(">ihhI", len(payload), dest, sender, len(payload)) + payload


class Peer:
    def __init__(self, port, source=None):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=5,
                                          source_address=(source, 0) if source else None)
        self.buf = b""

    def send(self, payload, **kw):
        self.s.sendall(frame(payload, **kw))

    def next(self, timeout=5):
        """The next payload (plain), or None when the connection ended."""
        end = time.time() + timeout
        while True:
            if len(self.buf) >= 12:
                length, dest, sender, count = struct.unpack(">ihhI", self.buf[:12])
                if len(self.buf) >= 12 + length:
                    p = self.buf[12:12 + length]
                    self.buf = self.buf[12 + length:]
                    plain = unscramble(p)
                    return (plain if plain is not None else p), sender
            left = end - time.time()
            if left <= 0:
                raise TimeoutError
            self.s.settimeout(left)
            try:
                d = self.s.recv(65536)
            except (ConnectionResetError, BrokenPipeError):
                return None
            if not d:
                return None
            self.buf += d

    def closed(self, timeout=5):
        try:
            while True:
                if self.next(timeout) is None:
                    return True
        except TimeoutError:
            return False
        except OSError:
            return True

    def server_end(self):
        host, port = self.s.getpeername()[:2]
        return ("%s:%d" % (host, port)).encode()

    def login(self, secret):
        """The server proves itself first; the client answers after that (here: always, so
        that the test sees what the server does with a wrong answer)."""
        got = {}
        while "_challenge" not in got or "_passid" not in got:
            m = self.next()
            if m is None:
                return None
            word, _, rest = m[0].partition(b"=")
            got[word.decode()] = rest
        mine = os.urandom(16).hex().encode()
        self.send(b"_challenge=" + mine)
        m = self.next()
        if m is None:
            return None
        theirs, end = got["_challenge"], self.server_end()
        want = hmac.new(secret, b"S:" + mine + b":" + theirs + b":" + end, hashlib.sha256).hexdigest().encode()
        print("server proved", m[0] == b"_auth=" + want, flush=True)
        self.send(b"_auth=" + hmac.new(secret, b"C:" + mine + b":" + theirs + b":" + end,
                                       hashlib.sha256).hexdigest().encode())
        return int(got["_passid"])


def relay(server_port):
    """Poses as a server to the one client that connects, logs in to the real server with what
    it relays between the two, then speaks for itself."""
    lst = socket.socket()
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    lst.settimeout(15)
    print("listening", lst.getsockname()[1], flush=True)
    conn, _ = lst.accept()
    victim = Peer.__new__(Peer)
    victim.s, victim.buf = conn, b""
    real = Peer(server_port)
    victim.send(b"_passid=1")
    answered = False
    end = time.time() + 6
    while time.time() < end:
        for src, dst, name in ((real, victim, "server"), (victim, real, "client")):
            try:
                m = src.next(0.1)
            except TimeoutError:
                continue
            if m is None:
                print(name, "closed", flush=True)
                end = 0
                break
            if m[0].startswith(b"_passid"):
                continue
            if name == "client" and m[0].startswith(b"_auth="):
                answered = True
            dst.send(m[0])
    print("client answered", answered, flush=True)
    # Whatever the login came to, the relay now speaks for itself.
    try:
        real.send(b"MASTERrelay")
        print("after", "closed" if real.closed(2) else "open", flush=True)
    except OSError:
        print("after closed", flush=True)


def main():
    scenario, port, secret = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
    if scenario == "relay":
        relay(port)
        return 0
    source = sys.argv[4] if len(sys.argv) > 4 else None
    try:
        p = Peer(port, source)
    except OSError as e:
        print("connect failed", e, flush=True)
        return 0
    if scenario == "login":
        ident = p.login(secret)
        print("id", ident, flush=True)
        # A forged sender id: the server knows the peer by its connection.
        p.send(b"hello", sender=42)
        p.send(b"plain text", scrambled=False)
        for _ in range(2):
            m = p.next()
            print("reply", m[0].decode() if m else None, flush=True)
    elif scenario == "refused":
        try:
            m = p.next()
            print("first", None if m is None else m[0][:7].decode(errors="replace"), flush=True)
        except (TimeoutError, OSError):
            print("first timeout", flush=True)
    elif scenario == "wrongsecret":
        p.login(secret + b"x")
        print("closed", p.closed(), flush=True)
    elif scenario == "nologin":
        p.next()
        p.send(b"MASTERsneaky")
        print("closed", p.closed(), flush=True)
    elif scenario == "huge":
        p.login(secret)
        declared = 100 * 1024 * 1024
        sent = 0
        try:
            p.s.sendall(struct.pack(">ihhI", declared, 0, 1, declared))
            chunk = b"\0" * 65536
            while sent < 20 * 1024 * 1024:
                p.s.sendall(chunk)
                sent += len(chunk)
        except OSError:
            pass
        print("stopped after", sent, "closed", p.closed(), flush=True)
    elif scenario == "mixer":
        print("id", p.login(secret), flush=True)
        p.send(b"MASTERmixer-host")
        print("got", p.next()[0].decode(errors="replace"), flush=True)
        p.send(b"STATE")
        print("got", p.next()[0].decode(errors="replace"), flush=True)
        # Record on, as a RemoteParameterMessage.
        p.send(struct.pack(">iiiI", 0x10500, 1, 0, 0))
        time.sleep(0.5)
        print("done", flush=True)
    elif scenario == "mixerstays":
        # Takes the instance and stays until it is let go.
        print("id", p.login(secret), flush=True)
        p.send(b"MASTERmixer-host")
        print("got", p.next()[0].decode(errors="replace"), flush=True)
        try:
            print("got", p.next(15)[0].decode(errors="replace"), flush=True)
        except TimeoutError:
            print("not let go", flush=True)
    elif scenario == "bystander":
        print("id", p.login(secret), flush=True)
        p.send(b"STATE")
        try:
            print("got", p.next(1.5)[0].decode(errors="replace"), flush=True)
        except TimeoutError:
            print("no answer", flush=True)
    elif scenario == "midframe":
        ident = p.login(secret)
        print("id", ident, flush=True)
        whole = frame(b"never finished" * 100)
        p.s.sendall(whole[: len(whole) // 2])
        time.sleep(0.2)
        os._exit(0)  # as if killed: the half frame stays behind
    return 0


if __name__ == "__main__":
    sys.exit(main())
