#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_rtp_receiver: streams of well-formed and damaged datagrams
for each payload kind the receiver recognises. Run from this folder; the files are kept."""
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)


def rtp(pt, seq, payload, ssrc=0x11223344, ext=None, pad=0, csrc=0):
    b0 = 0x80 | (0x10 if ext else 0) | (0x20 if pad else 0) | csrc
    h = struct.pack(">BBHI", b0, pt, seq & 0xFFFF, seq * 960) + struct.pack("<I", ssrc)
    h += b"\0" * (4 * csrc)
    if ext:
        ident, data = ext
        h += ident + struct.pack(">H", len(data) // 4) + data
    if pt == 14:
        h += b"\0\0\0\0"
    body = h + payload
    if pad:
        body += b"\0" * (pad - 1) + bytes([pad])
    return body


def mpeg_part(seq, frame, start, end):
    """A part of an MPEG frame with its offset in the frame's MPEG audio header."""
    d = bytearray(rtp(14, seq, frame[start:end]))
    d[14:16] = struct.pack(">H", start)
    return bytes(d)


def dgram(d):
    return b"\0" + struct.pack(">H", len(d)) + d


def pull():
    return b"\x01"


def clock(ms):
    return b"\x03" + struct.pack(">H", ms)


def stream(cfg, packets, every=1):
    s = bytes([cfg, 0, 0, 0])
    for i, p in enumerate(packets):
        s += dgram(p) + clock(20)
        if i % every == 0:
            s += pull()
    return s


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


l16 = bytes([0xC9]) + bytes(range(256)) * 3
write("l16_stereo", stream(0x04, [rtp(22, i, l16) for i in range(12)]))
write("l16_reordered", stream(0x04, [rtp(22, i ^ 1, l16) for i in range(12)]))
write("l16_loss", stream(0x00, [rtp(22, i, l16) for i in range(30) if i % 7 != 3]))
write("l16_wrap", stream(0x08, [rtp(22, 65530 + i, l16) for i in range(12)]))
write("zive", stream(0x04, [rtp(22, i, bytes([0x08]) + bytes(21 * 10)) for i in range(10)]))
write("zive_s", stream(0x04, [rtp(22, i, bytes([0x0A]) + bytes(64 * 10)) for i in range(10)]))
write("zive24_surr", stream(0x0C, [rtp(22, i, bytes([0x4C]) + bytes(136 * 4)) for i in range(10)]))
write("zive24_3ch", stream(0x0C, [rtp(22, i, bytes([0x4A]) + bytes(23 * 3 * 2)) for i in range(10)]))
write("pcmu", stream(0x04, [rtp(0, i, bytes(160)) for i in range(12)]))
write("g722", stream(0x14, [rtp(9, i, bytes(range(160))) for i in range(12)]))
mpeg = bytes([0xFF, 0xFD, 0x80, 0x00]) + bytes(413)
write("mpeg", stream(0x04, [rtp(14, i, mpeg * 2) for i in range(10)]))
big = bytes([0xFF, 0xFD, 0xE8, 0x00]) + bytes(1148)  # 384 kbit/s, 48 kHz: 1152 bytes
write("mpeg_parts", stream(0x04, [mpeg_part(i, big, 0, 700) if i % 2 == 0 else mpeg_part(i, big, 700, 1152)
                                  for i in range(12)] + [mpeg_part(12, big, 300, 1152)]))
write("mpeg_free_format", stream(0x04, [rtp(14, i, mpeg if i % 3 else bytes([0xFF, 0xFF, 0x01, 0xFF]) + bytes(400))
                                        for i in range(12)]))
layer3 = bytes([0xFF, 0xFB, 0x90, 0x00]) + bytes(413)  # 128 kbit/s, 44.1 kHz
write("mpeg_layer3", stream(0x04, [rtp(14, i, layer3) for i in range(10)]))
write("aac_sections_sip", bytes([0x85, 212, 120, 2]) + b"".join(
    dgram(rtp(116, i, bytes([0x00, 0x30]) + struct.pack(">HHH", 4 << 3, 4 << 3, 4 << 3) + bytes(12))) + pull()
    for i in range(6)))
adts = bytes([0xFF, 0xF1, 0x4C, 0x80, 0x02, 0x1F, 0xFC]) + bytes(9)
write("adts", stream(0x04, [rtp(97, i, adts * 3) for i in range(10)]))
write("adts_zero_length", stream(0x04, [rtp(97, i, bytes([0xFF, 0xF1, 0x4C, 0x80, 0, 0x1F, 0xFC]) * 3) for i in range(6)]))
write("loas", stream(0x04, [rtp(97, i, bytes([0x56, 0xE0, 0x10]) + bytes(40)) for i in range(6)]))
write("opus_byte", stream(0x04, [rtp(21, i, bytes([16, 0xFC, 0xFF, 0xFE])) for i in range(6)]))
ext = (b"BR", struct.pack(">HH", 3, 500))
write("extensions", stream(0x04, [rtp(22, i, l16, ext=ext if i % 2 else (b"LF", bytes(range(20)))) for i in range(8)]))
write("padding", stream(0x04, [rtp(22, i, l16, pad=4, csrc=i % 3) for i in range(8)]))
bad = [rtp(22, 1, l16)[:13], bytes(11), b"\x00" + rtp(22, 2, l16)[1:],
       rtp(22, 3, l16, ext=(b"BR", bytes(8)))[:18], rtp(22, 4, l16, pad=1)[:-1] + b"\xff"]
write("malformed", stream(0x04, [rtp(22, i, l16) for i in range(6)] + bad + [rtp(22, 6 + i, l16) for i in range(6)]))
write("ssrc_change_sip", stream(0x05, [rtp(22, i, l16, ssrc=1 if i < 6 else 2) for i in range(14)]))
write("sip_rtpmap_l16", bytes([0x81, 0x00, 120, 2]) + b"".join(dgram(rtp(97, i, bytes(480))) + pull() for i in range(8)))
write("sip_rtpmap_pcma", bytes([0x81, 12, 20, 1]) + b"".join(dgram(rtp(97, i, bytes(160))) + pull() for i in range(8)))
write("plain_no_rtp", stream(0x03, [bytes(range(200)) for _ in range(8)]))
write("jitter_words", bytes([0x04, 0, 0, 0]) + b"".join(dgram(rtp(22, i, l16)) + b"\x02" + struct.pack("<I", 0x0064 + i * 40) + pull() for i in range(12)))
