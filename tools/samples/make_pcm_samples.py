#!/usr/bin/env python3
"""Writes the bundled samples of the PCM containers and of OKI ADPCM.

Every file holds a short synthesised tone (no game data), so the samples stay
a few kilobytes each. Run from anywhere: the files go to samples/ beside tools/.
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")


def tone(rate, seconds, freq, channels=1, amplitude=12000):
    """Interleaved 16-bit samples: a sine per channel, a fifth apart."""
    frames = int(rate * seconds)
    out = []
    for n in range(frames):
        for c in range(channels):
            f = freq * (1.5 ** c)
            out.append(int(round(amplitude * math.sin(2 * math.pi * f * n / rate))))
    return out


def pcm16(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def riff_wave(rate, channels, samples):
    data = pcm16(samples)
    block = 2 * channels
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * block, block, 16) +
            b"data" + struct.pack("<I", len(data)) + data)


def wdt1(rate, channels, intro, loop):
    block = 2 * channels
    head = b"wdt1" + struct.pack("<II", len(intro) * 2, len(loop) * 2) + b"\0\0"
    head += struct.pack("<HI", channels, rate) + b"\0" * 4 + struct.pack("<HH", block, 16)
    assert len(head) == 28
    return head + pcm16(intro) + pcm16(loop)


def kwf(rate, channels, samples):
    data = pcm16(samples)
    head = bytearray(64)
    head[0:4] = b"KWF0"
    struct.pack_into("<I", head, 12, len(data))
    struct.pack_into("<HI", head, 42, channels, rate)
    struct.pack_into("<HH", head, 52, 2 * channels, 16)
    return bytes(head) + data


def px(rate, channels, samples, loop_start):
    data = pcm16(samples)
    h = 40  # data at H + 8
    head = bytearray(h + 8)
    head[0:4] = b"fPX "
    head[8:12] = b"cTRK"
    struct.pack_into("<I", head, 12, h + len(data))  # the data ends at S + 8
    struct.pack_into("<I", head, 20, h)
    struct.pack_into("<I", head, 28, rate)
    struct.pack_into("<HH", head, 34, channels, 16)
    head[38] = 0  # 16-bit linear PCM track
    chunk = bytearray(24)
    chunk[0:4] = b"cSLP"
    struct.pack_into("<I", chunk, 12, loop_start)
    return bytes(head) + data + bytes(chunk)


def xpcm(rate, channels, samples):
    data = pcm16(samples)
    head = bytearray(28)
    head[0:4] = b"XPCM"
    struct.pack_into("<I", head, 4, len(data))
    head[8] = 0  # stored linear PCM
    struct.pack_into("<HHI", head, 12, 1, channels, rate)
    struct.pack_into("<HH", head, 24, 2 * channels, 16)
    return bytes(head) + data


def ulaw_encode(sample):
    """G.711 mu-law, the standard encoder."""
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(sample), clip) + bias
    exponent = 7
    for e in range(7, -1, -1):
        if magnitude & (0x80 << e):
            exponent = e
            break
    mantissa = (magnitude >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def mpf_ulaw(rate, samples):
    data = bytes(ulaw_encode(s) for s in samples)
    # 0x14(4): N, with pcmBytes = 2 x N: here one stored byte per sample.
    return b"MPF " + struct.pack("<HHI", 2, 1, rate) + b"\0" * 8 + struct.pack("<I", len(data)) + data


OKI_STEPS = [int(16 * 1.1 ** i) for i in range(49)]
OKI_INDEX = [-1, -1, -1, -1, 2, 4, 6, 8]


def oki_encode(samples):
    """Greedy encoder for the decoder's OKI variant (low nibble first)."""
    predictor, index, nibbles = 0, 0, []
    for s in samples:
        target = max(-2047, min(2047, s >> 4))
        best = None
        for nibble in range(16):
            step = OKI_STEPS[index]
            diff = step >> 3
            if nibble & 4:
                diff += step
            if nibble & 2:
                diff += step >> 1
            if nibble & 1:
                diff += step >> 2
            if nibble & 8:
                diff = -diff
            value = max(-2047, min(2047, predictor + diff))
            if best is None or abs(value - target) < abs(best[1] - target):
                best = (nibble, value)
        nibble, predictor = best
        index = max(0, min(48, index + OKI_INDEX[nibble & 7]))
        nibbles.append(nibble)
    if len(nibbles) % 2:
        nibbles.append(0)
    return bytes(nibbles[i] | (nibbles[i + 1] << 4) for i in range(0, len(nibbles), 2))


def main():
    os.makedirs(OUT, exist_ok=True)
    write("tone.wav", riff_wave(22050, 1, tone(22050, 0.1, 440)))
    stereo = tone(11025, 0.2, 330, channels=2)
    write("loop.wdt", wdt1(11025, 2, stereo[:len(stereo) // 2], stereo[len(stereo) // 2:]))
    write("tone.kwf", kwf(11025, 2, tone(11025, 0.1, 550, channels=2)))
    write("loop.px", px(22050, 1, tone(22050, 0.1, 660), 1102))
    write("tone.xpcm", xpcm(16000, 1, tone(16000, 0.1, 440)))
    write("voice.mpf", mpf_ulaw(8000, tone(8000, 0.2, 300, amplitude=20000)))
    adp = oki_encode(tone(15625, 0.2, 400, amplitude=20000))
    assert adp[:4] not in (b"XPCM", b"MPF ", b"wdt0", b"wdt1", b"KWF0", b"fPX ", b"DVI.", b"RIFF", b"WAF\0")
    write("tone.pcm", adp)


if __name__ == "__main__":
    main()
