"""Reads a recording with Python's wave and chunk modules and checks it against the test ramp.

Usage: check_recording.py PATH CHANNELS RATE BITS FINISHED
Prints key=value lines; exits 1 with a reason on the first problem.
"""
import os
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import chunk
import wave


def fail(why):
    print("FAIL " + why)
    sys.exit(1)


def ramp_sample(idx, bits):
    """The 32-bit sample the test fed (see recordingtestutil.h)."""
    rng = 1 << bits
    stored = (idx * 37 + 11) % rng - rng // 2
    low = (idx * 13) & ((1 << (32 - bits)) - 1)
    value = ((stored << (32 - bits)) | low) & 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def main():
    path, channels, rate, bits, finished = sys.argv[1], *map(int, sys.argv[2:6])
    size = os.path.getsize(path)

    # Every chunk, walked with the chunk module (which honours RIFF pad bytes).
    chunks = {}
    order = []
    with open(path, "rb") as f:
        riff = chunk.Chunk(f, bigendian=False)
        if riff.getname() != b"RIFF" or riff.read(4) != b"WAVE":
            fail("no RIFF/WAVE")
        if riff.getsize() + 8 != size:
            fail("RIFF size %d for a file of %d bytes" % (riff.getsize(), size))
        while True:
            try:
                c = chunk.Chunk(riff, bigendian=False)
            except EOFError:
                break
            name = c.getname().decode("latin-1")
            chunks[name] = c.read()
            if len(chunks[name]) != c.getsize():
                fail("chunk %s is cut short" % name)
            order.append("%s:%d" % (name, c.getsize()))
            c.skip()
    print("chunks=" + ",".join(order))
    expected = ["bext", "fmt ", "data"] + (["levl"] if finished else [])
    if [o.split(":")[0] for o in order] != expected:
        fail("chunk order %s" % order)

    bext = chunks["bext"]
    print("origination_date=" + bext[320:330].decode("ascii"))
    print("origination_time=" + bext[330:338].decode("ascii"))
    print("time_reference=%d" % int.from_bytes(bext[338:346], "little"))

    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getframerate(), w.getsampwidth() * 8) != (channels, rate, bits):
            fail("format %s" % (w.getparams(),))
        frames = w.getnframes()
        data = w.readframes(frames)
    print("frames=%d" % frames)
    width = bits // 8
    count = len(data) // width
    if count != frames * channels:
        fail("%d samples for %d frames" % (count, frames))
    for i in range(count):
        got = int.from_bytes(data[i * width:(i + 1) * width], "little", signed=True)
        want = ramp_sample(i, bits) >> (32 - bits)
        if got != want:
            fail("sample %d is %d, not %d" % (i, got, want))

    if finished:
        levl = chunks["levl"]
        fields = [int.from_bytes(levl[i:i + 4], "little") for i in range(0, 32, 4)]
        version, fmt, points, block, peak_channels, peak_frames, pos, offset = fields
        if (version, fmt, points, block, peak_channels, offset) != (0, 1, 1, 256, channels, 128):
            fail("levl head %s" % fields)
        if peak_frames != frames // 256:
            fail("levl has %d peak frames for %d frames" % (peak_frames, frames))
        peaks = levl[120:]
        want = bytearray()
        for run in range(frames // 256):
            for c in range(channels):
                m = 0
                for fr in range(run * 256, run * 256 + 256):
                    v = ramp_sample(fr * channels + c, bits)
                    if v != -(1 << 31):
                        m = max(m, abs(v))
                want.append(m >> 23)
        if bytes(want) != peaks:
            fail("peaks differ")
        print("levl_timestamp=" + levl[32:55].decode("ascii"))
        print("peak_of_peaks=%d" % pos)
    print("OK")


main()
