#!/usr/bin/env python3
"""Writes the bundled samples of the two Circus XPCM codecs, VC-XPCM and
AD-XPCM, and tiny seed files of the same for the decoder fuzzer.

Each file holds a short synthesised tone (no game data). The VC-XPCM encoder
works in the coefficient domain: the tone sits on one FFT bin, its
coefficient is turned frame by frame to keep the phase running across the
overlapping frames, and is pre-scaled by the inverse of the decoder's
low-pass at that frequency, so the decoded sound is the tone itself. The
frames then go through a small greedy LZ encoder. Run from anywhere: the
samples go to samples/ and the seeds to fuzz/core/seeds/, beside tools/.
"""
import cmath
import math
import struct
import sys

sys.dont_write_bytecode = True  # the sibling writer is imported: leave no cache in tools/
from make_codec_samples import SAMPLES, SEEDS, tone, write  # noqa: E402

FFT_SIZE = 4096
OUTPUT_SAMPLES = 4064  # per frame: 4096 less the 32 that overlap the next
SHIFT_ROWS = [
    [11, 11, 12, 12, 13, 13, 14, 14],
    [11, 11, 11, 12, 12, 12, 13, 14],
    [11, 11, 11, 11, 11, 12, 12, 13],
    [10, 10, 10, 11, 11, 11, 11, 11],
]
LOW_PASS = 29696 / 65536


def xpcm_header(kind, row, channels, rate, pcm_bytes):
    head = b"XPCM" + struct.pack("<IBBHHHI", pcm_bytes, kind, row, 0, 1, channels, rate)
    head += struct.pack("<IHH", rate * 2 * channels, 2 * channels, 16)
    if kind == 1:
        head += b"\0" * 4
    return head


# VC-XPCM.

def zigzag(v):
    return 2 * v if v >= 0 else -2 * v - 1


def vc_frame(coefficients):
    """8192 bytes from 2048 (real, imaginary) pairs of quantised values."""
    words = []
    for re, im in coefficients:
        words += [zigzag(re), zigzag(im)]
    high = bytes(w >> 8 for w in words)
    plane_a, plane_b = bytearray(2048), bytearray(2048)
    for k in range(2048):
        lo_re, lo_im = words[2 * k] & 0xFF, words[2 * k + 1] & 0xFF
        plane_a[k] = (lo_re & 0xF0) | (lo_im >> 4)
        plane_b[k] = ((lo_re & 0x0F) << 4) | (lo_im & 0x0F)
    return high + bytes(plane_a) + bytes(plane_b)


def lz_token(length, distance):
    """The shortest token for a copy; length 2..65537, distance 1..65535."""
    if length <= 3 and distance <= 255:
        b = 0x80 | (0x20 if length == 3 else 0)
        return bytes([b | distance]) if distance < 32 else bytes([b, distance])
    if 4 <= length <= 19 and distance < 1024:
        return bytes([0xC0 | ((length - 4) << 2) | (distance >> 8), distance & 0xFF])
    if 4 <= length <= 130:
        return bytes([length - 4]) + struct.pack("<H", distance)
    return b"\x7F" + struct.pack("<HH", length - 2, distance)


def lz_encode(data):
    """Greedy LZ: flag bytes, lowest bit first, 1 for a literal."""
    items, chains, pos = [], {}, 0
    while pos < len(data):
        best_len, best_dist = 0, 0
        for cand in reversed(chains.get(data[pos:pos + 3], [])[-16:]):
            if pos - cand > 65535:
                break
            n = 0
            while pos + n < len(data) and n < 65537 and data[cand + n] == data[pos + n]:
                n += 1
            if n > best_len:
                best_len, best_dist = n, pos - cand
        if best_len >= 2:
            items.append((False, lz_token(best_len, best_dist)))
            step = best_len
        else:
            items.append((True, data[pos:pos + 1]))
            step = 1
        for p in range(pos, min(pos + step, len(data) - 2)):
            chains.setdefault(data[p:p + 3], []).append(p)
        pos += step
    out = bytearray()
    for first in range(0, len(items), 8):
        group = items[first:first + 8]
        out.append(sum(1 << i for i, (literal, _) in enumerate(group) if literal))
        for _, payload in group:
            out += payload
    return bytes(out)


def vc_tone(rate, frames, bin_index, amplitude, row):
    """Mono: the tone amplitude * sin(2 pi bin n / 4096) over whole frames."""
    omega = 2 * math.pi * bin_index / FFT_SIZE
    response = LOW_PASS / (1 - (1 - LOW_PASS) * cmath.exp(-1j * omega))
    phasor = amplitude * -1j / response  # sin is cos a quarter turn late
    shift = SHIFT_ROWS[row][bin_index >> 8]
    stream = b""
    for m in range(frames):
        # A bin's time samples are Re(c e^(-i omega t)) / 1024 with c the
        # coefficient; frame m starts at sample 4064 m.
        c = (phasor * cmath.exp(1j * omega * OUTPUT_SAMPLES * m)).conjugate() * 1024 / (1 << shift)
        coefficients = [(0, 0)] * 2048
        coefficients[bin_index] = (round(c.real), round(c.imag))
        stream += vc_frame(coefficients)
    return lz_encode(stream)


def vc_seed():
    """Stereo, shift row 3, a few coefficients in several bands, one and a
    half frames: the input ends inside the second."""
    coefficients = [(0, 0)] * 2048
    for k, value in ((0, (900, 0)), (40, (-3000, 1200)), (700, (250, -250)), (1900, (-77, 31))):
        coefficients[k] = value
    data = lz_encode(vc_frame(coefficients) + vc_frame(coefficients[::-1])[:4100])
    return xpcm_header(1, 3, 2, 22050, 2 * 8128) + data


# AD-XPCM.

def ad_encode(channels, samples):
    """Greedy: per sample the byte whose step lands nearest."""
    value, shift, out = [0] * channels, [0] * channels, bytearray()
    for i, target in enumerate(samples):
        c = i % channels
        s = max(-128, min(127, round((target - value[c]) / (1 << shift[c]))))
        value[c] += s << shift[c]
        if s == 0 and shift[c] > 0:
            shift[c] -= 1
        if s in (127, -128) and shift[c] < 8:
            shift[c] += 1
        out.append(s & 0xFF)
    return bytes(out)


def ad(rate, channels, samples):
    return xpcm_header(2, 0, channels, rate, 2 * len(samples)) + ad_encode(channels, samples)


def main():
    # 6615 frames of a tone on bin 82 (441.43 Hz at 22050 Hz): two frames.
    write(SAMPLES, "tone_vc.xpcm", xpcm_header(1, 0, 1, 22050, 2 * 6615) + vc_tone(22050, 2, 82, 12000, 0))
    write(SAMPLES, "tone_ad_stereo.xpcm", ad(22050, 2, tone(22050, 0.3, 330, channels=2)))

    write(SEEDS, "vc_xpcm_stereo", vc_seed())
    write(SEEDS, "ad_xpcm_mono", ad(22050, 1, tone(22050, 0.01, 880)))


if __name__ == "__main__":
    main()
