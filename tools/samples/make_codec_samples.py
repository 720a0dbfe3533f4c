#!/usr/bin/env python3
"""Writes the bundled samples of IMA ADPCM (step table in the file), Microsoft
ADPCM in WAF and NWA DPCM, and tiny seed files of the same for the decoder
fuzzer.

Each file holds a short synthesised tone (no game data), encoded by the small
greedy encoders below. Run from anywhere: the samples go to samples/ and the
seeds to fuzz/core/seeds/, beside tools/.
"""
import math
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SAMPLES = os.path.join(ROOT, "samples")
SEEDS = os.path.join(ROOT, "fuzz", "core", "seeds")


def tone(rate, seconds, freq, channels=1, amplitude=12000):
    """Interleaved samples: a sine per channel, a fifth apart."""
    out = []
    for n in range(int(rate * seconds)):
        for c in range(channels):
            f = freq * (1.5 ** c)
            out.append(int(round(amplitude * math.sin(2 * math.pi * f * n / rate))))
    return out


def clamp16(v):
    return max(-32768, min(32767, v))


# IMA ADPCM whose step table is stored in the 196-byte header.

IMA_STEPS = [min(65535, int(7 * 1.1 ** i) + i) for i in range(89)]
IMA_INDEX = [-1, -1, -1, -1, 2, 4, 6, 8]


def ima(rate, channels, samples):
    """Header, then one nibble per sample, high nibble first, channels in turn."""
    value, index, nibbles = [0] * channels, [0] * channels, []
    for i, s in enumerate(samples):
        c = i % channels
        best = None
        for code in range(16):
            m = code & 7
            diff = (IMA_STEPS[index[c]] * (2 * m + 1)) >> 3  # one product, then the shift
            v = clamp16(value[c] - diff if code & 8 else value[c] + diff)
            if best is None or abs(v - s) < abs(best[1] - s):
                best = (code, v)
        code, value[c] = best
        index[c] = max(0, min(88, index[c] + IMA_INDEX[code & 7]))
        nibbles.append(code)
    if len(nibbles) % 2:
        nibbles.append(0)
    data = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))
    head = struct.pack("<IHH", rate, channels, 1) + struct.pack("<89H", *IMA_STEPS) + b"\0\0"
    head += struct.pack("<II", len(samples) // channels, 196)
    assert len(head) == 196
    return head + data


# Microsoft ADPCM in the KID WAF container.

MS_COEFS = [(256, 0), (512, -256), (0, 0), (192, 64), (240, 0), (460, -208), (392, -232)]
MS_ADAPT = [230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230]


def ms_block(channel_samples, block_bytes):
    """One block from per-channel lists of samples; tries every coefficient
    pair for each channel and keeps the closest."""
    channels = len(channel_samples)
    best = []
    for s in channel_samples:
        choice = None
        for index, (c1, c2) in enumerate(MS_COEFS):
            delta = max(16, abs(s[2] - s[1]) // 2)
            start = delta
            s1, s2, codes, error = s[1], s[0], [], 0
            for target in s[2:]:
                predicted = (c1 * s1 + c2 * s2) >> 8
                n = min(range(-8, 8), key=lambda k: abs(clamp16(predicted + delta * k) - target))
                v = clamp16(predicted + delta * n)
                error += abs(v - target)
                codes.append(n & 15)
                s2, s1 = s1, v
                delta = max(16, (MS_ADAPT[n & 15] * delta) >> 8)
            if choice is None or error < choice[0]:
                choice = (error, index, start, codes)
        best.append(choice)
    out = bytes(b[1] for b in best)
    out += b"".join(struct.pack("<h", b[2]) for b in best)
    out += b"".join(struct.pack("<h", s[1]) for s in channel_samples)
    out += b"".join(struct.pack("<h", s[0]) for s in channel_samples)
    nibbles = [best[c][3][i] for i in range(len(best[0][3])) for c in range(channels)]
    out += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))
    assert len(out) == block_bytes
    return out


def waf(rate, channels, samples, block_bytes):
    per_block = (block_bytes - 7 * channels) * 2 // channels + 2
    frames = len(samples) // channels
    frames += -frames % per_block
    samples = samples + [0] * (frames * channels - len(samples))
    data = b""
    for first in range(0, frames, per_block):
        chunk = samples[first * channels:(first + per_block) * channels]
        data += ms_block([chunk[c::channels] for c in range(channels)], block_bytes)
    head = b"WAF\0" + struct.pack("<HHII", 0, channels, rate, 0)
    head += struct.pack("<HHHH", block_bytes, 0, per_block, len(MS_COEFS))
    head += b"".join(struct.pack("<hh", *pair) for pair in MS_COEFS)
    return head + struct.pack("<I", len(data)) + data


# VisualArts NWA.

class Bits:
    """Values lowest bit first."""

    def __init__(self):
        self.out, self.count = bytearray(), 0

    def put(self, value, width):
        for i in range(width):
            if self.count % 8 == 0:
                self.out.append(0)
            self.out[-1] |= ((value >> i) & 1) << (self.count % 8)
            self.count += 1


def nwa_code(bits, level, value, target):
    """Writes the code that lands nearest to target; returns the new value."""
    error = target - value
    sign = 1 if error < 0 else 0
    options = [(value, lambda: bits.put(0, 3)), (0, lambda: (bits.put(7, 3), bits.put(1, 1)))]
    for code in range(1, 7):
        shift = code + level + 2
        m = min((1 << (4 - level)) - 1, (abs(error) + (1 << (shift - 1))) >> shift)
        options.append((value + (-1 if sign else 1) * (m << shift),
                        lambda code=code, m=m: (bits.put(code, 3), bits.put(m, 4 - level), bits.put(sign, 1))))
    shift = level + 9
    m = min((1 << (7 - level)) - 1, (abs(error) + (1 << (shift - 1))) >> shift)
    options.append((value + (-1 if sign else 1) * (m << shift),
                    lambda: (bits.put(7, 3), bits.put(0, 1), bits.put(m, 7 - level), bits.put(sign, 1))))
    new, write = min(options, key=lambda o: abs(o[0] - target))
    write()
    return new


def nwa(rate, channels, samples, level, samples_per_block):
    blocks = []
    for first in range(0, len(samples), samples_per_block):
        chunk = samples[first:first + samples_per_block]
        values = chunk[:channels]
        bits = Bits()
        for i, s in enumerate(chunk):
            values[i % channels] = nwa_code(bits, level, values[i % channels], s)
        blocks.append(struct.pack("<%dh" % channels, *chunk[:channels]) + bytes(bits.out))
    count = len(blocks)
    last = len(samples) - (count - 1) * samples_per_block
    offsets, at = [], 44 + 4 * count
    for b in blocks:
        offsets.append(at)
        at += len(b)
    head = struct.pack("<HHIiI", channels, 16, rate, level, 0)
    head += struct.pack("<IIIIIII", count, 2 * len(samples), at, len(samples), samples_per_block, last, 0)
    return head + struct.pack("<%dI" % count, *offsets) + b"".join(blocks)


def nwa_stored(rate, channels, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    head = struct.pack("<HHIiI", channels, 16, rate, -1, 0)
    head += struct.pack("<IIIIIII", 0, len(data), 0, len(samples), 0, 0, 0)
    return head + data


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    write(SAMPLES, "tone.ima", ima(22050, 1, tone(22050, 0.3, 440)))
    write(SAMPLES, "tone.waf", waf(22050, 1, tone(22050, 0.3, 523), 256))
    write(SAMPLES, "tone_stereo.nwa", nwa(22050, 2, tone(22050, 0.15, 330, channels=2), 2, 1024))

    write(SEEDS, "ima_stereo", ima(22050, 2, tone(22050, 0.01, 880, channels=2)))
    write(SEEDS, "waf_stereo", waf(22050, 2, tone(22050, 0.01, 880, channels=2), 64))
    write(SEEDS, "nwa_mono", nwa(22050, 1, tone(22050, 0.02, 880), 0, 128))
    write(SEEDS, "nwa_stored", nwa_stored(22050, 1, tone(22050, 0.005, 880)))


if __name__ == "__main__":
    main()
