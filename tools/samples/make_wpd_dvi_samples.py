#!/usr/bin/env python3
"""Writes the bundled samples of BasiL WPD (RL-DPCM) and of the "DVI."
container, and tiny seed files of both for the decoder fuzzer.

Each file holds a short synthesised tone (no game data): the WPD one through a
lossless run-length delta encoder, the DVI one through a greedy ADPCM encoder,
with a loop of whole periods so that it joins without a click. Run from
anywhere: the samples go to samples/ and the seeds to fuzz/core/seeds/,
beside tools/.
"""
import math
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SAMPLES = os.path.join(ROOT, "samples")
SEEDS = os.path.join(ROOT, "fuzz", "core", "seeds")


def tone(rate, frames, freq, channels=1, amplitude=12000):
    """Interleaved samples: a sine per channel, a fifth apart."""
    out = []
    for n in range(frames):
        for c in range(channels):
            f = freq * (1.5 ** c)
            out.append(int(round(amplitude * math.sin(2 * math.pi * f * n / rate))))
    return out


# BasiL WPD: a 68-byte header, then four start offsets and four streams.

def wpd(rate, channels, samples):
    """Each sample becomes the smallest code that reaches it from the running
    value; repeats of the value become runs of code 7."""
    codes, nibbles, data_bytes, words = [], [], [], []
    value, i = 0, 0
    while i < len(samples):
        s = samples[i] & 0xFFFF
        d = (s - value) & 0xFFFF
        d = d - 0x10000 if d >= 0x8000 else d
        if d == 0:
            run = 1
            while run < 255 and i + run < len(samples) and samples[i + run] & 0xFFFF == value:
                run += 1
            codes.append(7)
            data_bytes.append(run)
            i += run
            continue
        if 0 < abs(d) <= 15:
            codes.append(1 if d > 0 else 2)
            nibbles.append(abs(d))
        elif abs(d) <= 255:
            codes.append(3 if d > 0 else 4)
            data_bytes.append(abs(d))
        elif abs(d) <= 0xFFF:
            codes.append(5 if d > 0 else 6)
            nibbles.append(abs(d) >> 8)
            data_bytes.append(abs(d) & 0xFF)
        else:
            codes.append(0)
            words.append(s)
        value = s
        i += 1

    bits, count, code_stream = 0, 0, bytearray()
    for c in codes:
        bits |= c << count
        count += 3
        while count >= 8:
            code_stream.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        code_stream.append(bits)
    if len(nibbles) % 2:
        nibbles.append(0)
    nibble_stream = bytes(nibbles[k] | (nibbles[k + 1] << 4) for k in range(0, len(nibbles), 2))
    word_stream = struct.pack("<%dH" % len(words), *words)
    streams = [bytes(code_stream), nibble_stream, bytes(data_bytes), word_stream]
    starts, at = [], 16
    for s in streams:
        starts.append(at)
        at += len(s)
    payload = struct.pack("<4I", *starts) + b"".join(streams)
    head = b" DPW" + struct.pack("<IIIIII", 1, 2, channels, 16, rate, 2 * len(samples))
    head += bytes(16) + struct.pack("<H", 2 * channels) + bytes(22)
    assert len(head) == 68
    return head + payload


# "DVI.": big-endian header, 44100 Hz stereo, codes in 8-byte groups.

DVI_STEPS = [
    12, 16, 18, 20, 21, 24, 25, 27, 32, 34, 37, 41, 44, 50, 56, 60, 68, 73, 82, 89, 100, 108, 120, 132,
    146, 160, 176, 194, 213, 235, 260, 284, 313, 345, 379, 418, 459, 505, 556, 613, 674, 741, 816, 898,
    987, 1088, 1195, 1316, 1448, 1592, 1752, 1925, 2120, 2331, 2564, 2821, 3104, 3413, 3755, 4132, 4544,
    4997, 5497, 6048, 6652, 7320, 8052, 8856, 9740, 10715, 11787, 12968, 14264, 15689, 17259, 18985,
    20884, 22972, 25269, 27797, 30578, 33636, 37000, 40699, 44770, 49244, 54171, 59588, 65532]
INDEX_ADJUST = [-1, -1, -1, -1, 2, 4, 6, 8]
DVI_HEADER = 64


def dvi(samples, loop_start=None):
    """samples: interleaved stereo, a multiple of 8 frames. Returns the file
    and the step indexes the encoder had at the loop start."""
    frames = len(samples) // 2
    value, index, codes = [0, 0], [0, 0], [[], []]
    loop_index = [0, 0]
    for f in range(frames):
        if f == loop_start:
            loop_index = list(index)
        for c in range(2):
            target = samples[2 * f + c]
            best = None
            for code in range(16):
                m = code & 7
                diff = (DVI_STEPS[index[c]] * (2 * m + 1)) >> 4
                v = max(-32768, min(32767, value[c] - diff if code & 8 else value[c] + diff))
                if best is None or abs(v - target) < abs(best[1] - target):
                    best = (code, v)
            code, value[c] = best
            index[c] = max(0, min(88, index[c] + INDEX_ADJUST[code & 7]))
            codes[c].append(code)
    data = bytearray()
    for g in range(0, frames, 8):
        for c in range(2):
            group = codes[c][g:g + 8]
            data += bytes((group[k] << 4) | group[k + 1] for k in range(0, 8, 2))
    head = bytearray(DVI_HEADER)
    head[0:4] = b"DVI."
    head[4:16] = struct.pack(">III", DVI_HEADER, frames, 0xFFFFFFFF if loop_start is None else loop_start)
    head[0x17] = loop_index[0]
    head[0x27] = loop_index[1]
    return bytes(head) + bytes(data)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    # A tone with a quiet stretch at the end, where the runs are.
    voice = tone(22050, 6615, 392) + [0] * 1000
    write(SAMPLES, "tone.wpd", wpd(22050, 1, voice))
    # 441 Hz and its fifth repeat every 200 frames: a loop of 8800 frames from
    # frame 4400 joins where the tone left off.
    write(SAMPLES, "loop.dvi", dvi(tone(44100, 13200, 441, channels=2), loop_start=4400))

    write(SEEDS, "wpd_stereo", wpd(22050, 2, tone(22050, 200, 880, channels=2, amplitude=300) + [5] * 40))
    write(SEEDS, "dvi_loop", dvi(tone(44100, 2000, 882, channels=2), loop_start=1000))


if __name__ == "__main__":
    main()
