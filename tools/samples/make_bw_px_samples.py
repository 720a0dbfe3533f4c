#!/usr/bin/env python3
"""Writes the bundled samples of CLOVER BW ADPCM and jANIS PX ADPCM, and tiny
seed files of the same (and of a RIFF WAVE file in ffmpeg's layout) for the
decoder fuzzer.

Each file holds a short synthesised tone (no game data), encoded by the small
greedy encoders below. Run from anywhere: the samples go to samples/ and the
seeds to fuzz/core/seeds/, beside tools/.
"""
import struct
import sys

# The tone, the clamp, the folders and the file writer of the other codecs'
# samples, without leaving a bytecode cache in the tree.
sys.dont_write_bytecode = True
from make_codec_samples import SAMPLES, SEEDS, clamp16, tone, write


# CLOVER BW: low nibble first; the running value is not clamped, the output is.

BW_MULTIPLIER = [57, 57, 57, 57, 77, 102, 128, 153]


def bw_step(value, step, code):
    diff = ((2 * (code & 7) + 1) * step) >> 3
    value += -diff if code & 8 else diff
    step = max(127, min(24576, (step * BW_MULTIPLIER[code & 7]) >> 6))
    return value, step


def bw(rate, channels, samples, start_steps):
    value, step, nibbles = [0, 0], list(start_steps), []
    for i, s in enumerate(samples):
        c = i % channels
        code = min(range(16), key=lambda k: abs(clamp16(bw_step(value[c], step[c], k)[0]) - s))
        value[c], step[c] = bw_step(value[c], step[c], code)
        nibbles.append(code)
    if len(nibbles) % 2:
        nibbles.append(0)
    data = bytes(nibbles[i] | (nibbles[i + 1] << 4) for i in range(0, len(nibbles), 2))
    head = bytearray(0x40)
    struct.pack_into("<I4sII", head, 0, len(head), b"bw  ", len(data), 0)
    struct.pack_into("<II", head, 0x10, rate, channels)
    struct.pack_into("<I", head, 0x24, start_steps[0])
    struct.pack_into("<I", head, 0x2C, start_steps[1])
    return bytes(head) + data


# jANIS PX: 16-byte blocks of a two-byte header and 28 codes, high nibble
# first; a block's header moves the channel that opens it.

def px_code(value, shift, code):
    m = code & 7
    return clamp16(value - ((8 - m) << shift) if code & 8 else value + (m << shift))


def px_block(value, shift, targets, channels, first):
    """Nearest codes for one block; returns (error, codes, values)."""
    value, error, codes = list(value), 0, []
    for i, s in enumerate(targets):
        c = (first + i) % channels
        code = min(range(16), key=lambda k: abs(px_code(value[c], shift[c], k) - s))
        value[c] = px_code(value[c], shift[c], code)
        error += abs(value[c] - s)
        codes.append(code)
    return error, codes, value


def px(rate, channels, samples):
    """The header of each block only sets the shift (A = 0); the shift is
    the one of 0..15 that follows the block best."""
    value, shift, data = [0] * channels, [0] * channels, b""
    samples = samples + [0] * (-len(samples) % 28)
    for first in range(0, len(samples), 28):
        opener = first % channels
        best = None
        for s in range(16):
            trial = list(shift)
            trial[opener] = s
            result = px_block(value, trial, samples[first:first + 28], channels, first)
            if best is None or result[0] < best[0][0]:
                best = (result, s)
        (_, codes, value), shift[opener] = best
        data += bytes([0, shift[opener] << 4]) + bytes((codes[i] << 4) | codes[i + 1] for i in range(0, 28, 2))
    head = bytearray(0x30)
    struct.pack_into("<4sI4sII", head, 0, b"fPX ", 0, b"cTRK", len(head) - 8 + len(data), 0)
    struct.pack_into("<III", head, 0x14, len(head) - 8, 0, rate)
    struct.pack_into("<HHHBB", head, 0x20, 0, channels, 4, 2, 0)
    return bytes(head) + data


def riff_with_list(rate, channels, samples):
    """PCM as ffmpeg writes it: a "LIST" chunk between "fmt " and "data"."""
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * 2 * channels, 2 * channels, 16)
    info = b"INFOISFT" + struct.pack("<I", 14) + b"Lavf59.27.100\0"
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"LIST" + struct.pack("<I", len(info)) + info + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    write(SAMPLES, "tone_stereo.bw", bw(22050, 2, tone(22050, 0.3, 392, channels=2), (127, 2048)))
    write(SAMPLES, "tone.px", px(22050, 1, tone(22050, 0.3, 494)))

    write(SEEDS, "bw_stereo", bw(22050, 2, tone(22050, 0.01, 880, channels=2), (127, 127)))
    write(SEEDS, "bw_mono", bw(11025, 1, tone(11025, 0.02, 440), (500, 0)))
    write(SEEDS, "px_mono", px(22050, 1, tone(22050, 0.01, 880)))
    write(SEEDS, "px_stereo", px(22050, 2, tone(22050, 0.01, 880, channels=2)))
    write(SEEDS, "riff_list", riff_with_list(22050, 2, tone(22050, 0.005, 880, channels=2)))


if __name__ == "__main__":
    main()
