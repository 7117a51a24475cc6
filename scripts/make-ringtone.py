#!/usr/bin/env python3
"""Writes the program's own ring tone: two short bursts of a two-tone chime, then a pause, so
that a looped play gives the usual ring cadence. Mono, 16 kHz, 16 bit."""
import math
import struct
import sys
import wave

RATE = 16000


def burst(seconds, freqs, level=0.32):
    n = int(RATE * seconds)
    fade = int(RATE * 0.01)
    out = []
    for i in range(n):
        v = sum(math.sin(2 * math.pi * f * i / RATE) for f in freqs) / len(freqs)
        env = min(1.0, i / fade, (n - 1 - i) / fade)
        out.append(int(round(v * env * level * 32767)))
    return out


def silence(seconds):
    return [0] * int(RATE * seconds)


def main(path):
    samples = burst(0.4, (660, 880)) + silence(0.2) + burst(0.4, (660, 880)) + silence(1.0)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/sounds/ringtone.wav")
