#!/usr/bin/env python3
"""Writes the bundled sample of Konami Gungage XA ADPCM and seed files of it
for the decoder fuzzer.

The sample is one 32768-byte block of a synthesised stereo tone (no game
data): 1024 left-channel frames, then 1024 right-channel frames, each a
16-byte PlayStation-style ADPCM frame of 28 samples, encoded by the small
search below. Run from anywhere: the sample goes to samples/ and the seeds to
fuzz/core/seeds/, beside tools/.
"""
import math
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SAMPLES = os.path.join(ROOT, "samples")
SEEDS = os.path.join(ROOT, "fuzz", "core", "seeds")

RATE = 44100
FRAMES_PER_BLOCK = 1024
SAMPLES_PER_FRAME = 28
FLAG = 2  # what the probe looks for in the first four frames
FILTERS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]


def tone(frames, freq, amplitude=12000):
    return [int(round(amplitude * math.sin(2 * math.pi * freq * n / RATE))) for n in range(frames)]


def encode_frame(samples, s1, s2):
    """The frame (filter, shift, codes) whose decoding lands nearest to the
    28 samples, and the history after it. The decoder keeps the unclamped
    value and shifts the prediction right by 6."""
    best = None
    for number, (k0, k1) in enumerate(FILTERS):
        for shift in range(13):
            step = 1 << (12 - shift)
            a, b, codes, error = s1, s2, [], 0
            for target in samples:
                predicted = (k0 * a + k1 * b) >> 6
                code = max(-8, min(7, int(round((target - predicted) / step))))
                value = ((code << 12) >> shift) + predicted
                error += (value - target) ** 2
                codes.append(code & 15)
                a, b = value, a
            if best is None or error < best[0]:
                best = (error, number, shift, codes, a, b)
    _, number, shift, codes, s1, s2 = best
    data = bytes([(number << 4) | shift, FLAG])
    data += bytes(codes[i] | (codes[i + 1] << 4) for i in range(0, SAMPLES_PER_FRAME, 2))
    return data, s1, s2


def channel_frames(samples):
    out, s1, s2 = b"", 0, 0
    for first in range(0, len(samples), SAMPLES_PER_FRAME):
        frame, s1, s2 = encode_frame(samples[first:first + SAMPLES_PER_FRAME], s1, s2)
        out += frame
    return out


def xa(left, right):
    """Whole blocks of the two channels, each half 1024 frames long."""
    per_block = FRAMES_PER_BLOCK * SAMPLES_PER_FRAME
    assert len(left) == len(right) and len(left) % per_block == 0
    coded_left, coded_right = channel_frames(left), channel_frames(right)
    half = FRAMES_PER_BLOCK * 16
    out = b""
    for at in range(0, len(coded_left), half):
        out += coded_left[at:at + half] + coded_right[at:at + half]
    return out


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    frames = FRAMES_PER_BLOCK * SAMPLES_PER_FRAME
    # A fifth apart, as the other samples.
    write(SAMPLES, "tone.8", xa(tone(frames, 440), tone(frames, 660)))

    # The smallest input that decodes is one block; the short one reaches
    # the probe and the loop lookup but holds no whole block.
    block = xa(tone(frames, 880, 6000), tone(frames, 1320, 6000))
    write(SEEDS, "xa_block", block + block[:48])
    write(SEEDS, "xa_short", block[:128])


if __name__ == "__main__":
    main()
