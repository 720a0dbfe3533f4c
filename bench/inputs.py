"""Benchmark inputs: the same synthesised signal in every container the core
reads, and in the peers' own formats where a peer decodes the same codec.

The signal is pink noise from ffmpeg. Codecs with a standard encoder (ffmpeg's
Microsoft ADPCM, G.711 mu-law, sox's OKI ADPCM) carry that signal; the others
carry random codes behind a valid header, which cost a decoder the same work.
"""
import os
import random
import struct
import subprocess

RATE = 44100


def pink_pcm(seconds, rate=RATE, channels=2):
    """Interleaved signed 16-bit little-endian PCM."""
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anoisesrc=c=pink:r=%d:a=0.3:d=%s:s=1" % (rate, seconds),
         "-ac", str(channels), "-f", "s16le", "-"], check=True, stdout=subprocess.PIPE).stdout


def wave(pcm, rate=RATE, channels=2, bits=16):
    """The canonical 44-byte RIFF WAVE layout."""
    align = channels * bits // 8
    return (b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * align, align, bits) +
            b"data" + struct.pack("<I", len(pcm)) + pcm)


def riff_chunks(data):
    chunks, pos = {}, 12
    while pos + 8 <= len(data):
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks[data[pos:pos + 4]] = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return chunks


def ffmpeg_wave(pcm, codec, extra=(), rate=RATE, channels=2):
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "s16le", "-ar", str(rate), "-ac", str(channels), "-i", "-",
         "-c:a", codec, *extra, "-f", "wav", "-"], input=pcm, check=True, stdout=subprocess.PIPE).stdout


def waf_from_ms_wave(ms_wave):
    """KID WAF around the blocks of a Microsoft ADPCM WAVE."""
    chunks = riff_chunks(ms_wave)
    fmt, data = chunks[b"fmt "], chunks[b"data"]
    _, channels, rate, _, block, _, _, per_block, pairs = struct.unpack("<HHIIHHHHH", fmt[:22])
    head = b"WAF\0" + struct.pack("<HHII", 0, channels, rate, 0)
    head += struct.pack("<HHHH", block, 0, per_block, pairs)
    return head + fmt[22:22 + 4 * pairs] + struct.pack("<I", len(data)) + data


def mpf_ulaw(ulaw_bytes, rate=RATE, channels=2):
    """TamaSoft MPF, version 2: mu-law bytes, N of them."""
    head = b"MPF " + struct.pack("<HHIIHHI", 2, channels, rate, 0, 0, 0, len(ulaw_bytes))
    return head + ulaw_bytes


def ulaw_bytes(pcm, rate=RATE, channels=2):
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "s16le", "-ar", str(rate), "-ac", str(channels), "-i", "-",
         "-f", "mulaw", "-"], input=pcm, check=True, stdout=subprocess.PIPE).stdout


def vox(pcm, rate=RATE, channels=2):
    """sox's OKI (Dialogic) ADPCM of the signal, mono at 15625 Hz, high nibble first."""
    return subprocess.run(
        ["sox", "-t", "raw", "-e", "signed", "-b", "16", "-r", str(rate), "-c", str(channels), "-",
         "-t", "vox", "-r", "15625", "-c", "1", "-"], input=pcm, check=True, stdout=subprocess.PIPE).stdout


def headerless_oki(vox_bytes):
    """The same codes in the core's order, low nibble first."""
    return bytes(((b & 0x0F) << 4) | (b >> 4) for b in vox_bytes)


def ima(seconds, channels=2, rate=44100, seed=1):
    steps = [min(65535, int(7 * 1.1 ** i) + i) for i in range(89)]
    frames = int(seconds * rate)
    head = struct.pack("<IHH", rate, channels, 1) + struct.pack("<89H", *steps) + b"\0\0"
    head += struct.pack("<II", frames, 196)
    return head + random.Random(seed).randbytes(frames * channels // 2)


def nwa(seconds, channels=2, rate=RATE, level=2, samples_per_block=1024 * 2 * 2, seed=2):
    """Compressed NWA, random codes; each block holds room for its widest codes."""
    rng = random.Random(seed)
    samples = int(seconds * rate) * channels
    count = (samples + samples_per_block - 1) // samples_per_block
    last = samples - (count - 1) * samples_per_block
    blocks = []
    for i in range(count):
        n = samples_per_block if i < count - 1 else last
        widest = 12 if level >= 3 else 3 + 1 + 7 - level + 1
        blocks.append(rng.randbytes(2 * channels + (n * widest + 7) // 8))
    offsets, at = [], 44 + 4 * count
    for b in blocks:
        offsets.append(at)
        at += len(b)
    head = struct.pack("<HHIiI", channels, 16, rate, level, 0)
    head += struct.pack("<IIIIIII", count, 2 * samples, at, samples, samples_per_block, last, 0)
    return head + struct.pack("<%dI" % count, *offsets) + b"".join(blocks)


def bw(seconds, channels=2, rate=RATE, seed=3):
    """CLOVER "bw": random codes, two per byte, both channels at the smallest step."""
    codes = random.Random(seed).randbytes(int(seconds * rate) * channels // 2)
    head = struct.pack("<I4sIIIIIIIIII", 48, b"bw  ", len(codes), 0, rate, channels, 0, 0, 0, 127, 0, 127)
    return head + codes


def px(seconds, channels=2, rate=RATE, seed=4):
    """jANIS fPX with PX ADPCM: random 16-byte blocks of 28 codes."""
    blocks = (int(seconds * rate) * channels + 27) // 28
    data = random.Random(seed).randbytes(16 * blocks)
    head = b"fPX " + struct.pack("<I", 0) + b"cTRK" + struct.pack("<IIII", 32 + len(data), 0, 32, 0)
    head += struct.pack("<IHHHBB", rate, 0, channels, 16, 2, 0)
    return head + data


def wpd(seconds, channels=2, rate=RATE, seed=5):
    """BasiL WPD (RL-DPCM): random operation codes, and the nibbles, bytes and
    words they take, so that no stream runs out before the sound is complete."""
    rng = random.Random(seed)
    samples = int(seconds * rate) * channels
    codes, nibbles, byte_count, words, produced = [], 0, 0, 0, 0
    runs = rng.randbytes(samples)
    while produced < samples:
        code = rng.getrandbits(3)
        codes.append(code)
        if code == 0:
            words += 1
            produced += 1
        elif code in (1, 2):
            nibbles += 1
            produced += 1
        elif code in (3, 4):
            byte_count += 1
            produced += 1
        elif code in (5, 6):
            nibbles += 1
            byte_count += 1
            produced += 1
        else:
            produced += max(1, runs[byte_count])
            byte_count += 1
    packed = bytearray((3 * len(codes) + 7) // 8)
    for i, code in enumerate(codes):
        bit = 3 * i
        value = code << (bit & 7)
        packed[bit >> 3] |= value & 0xFF
        if value > 0xFF:
            packed[(bit >> 3) + 1] |= value >> 8
    # The bytes of the run lengths are the ones the codes take from the byte stream.
    nibble_stream = rng.randbytes((nibbles + 1) // 2)
    byte_stream = runs[:byte_count] if byte_count <= len(runs) else runs + rng.randbytes(byte_count - len(runs))
    word_stream = rng.randbytes(2 * words)
    starts, at = [], 16
    for stream in (packed, nibble_stream, byte_stream, word_stream):
        starts.append(at)
        at += len(stream)
    head = b" DPW" + struct.pack("<IIIIII", 1, 2, channels, 16, rate, 2 * samples) + bytes(16)
    head += struct.pack("<H", 2 * channels) + bytes(22)
    return (head + struct.pack("<IIII", *starts) + bytes(packed) + nibble_stream + byte_stream + word_stream)


def dvi(seconds, seed=6):
    """"DVI." stereo 44.1 kHz: one random code byte per frame, no loop."""
    frames = int(seconds * 44100) // 8 * 8
    head = b"DVI." + struct.pack(">III", 40, frames, 0xFFFFFFFF) + bytes(24)
    return head + random.Random(seed).randbytes(frames)


def xpcm(seconds, kind, channels=2, rate=RATE, seed=7):
    """Circus XPCM of kind 1 (VC-XPCM) or 2 (AD-XPCM): random data behind the
    header. Random VC-XPCM data are an LZ stream that makes at least a byte of
    a frame per byte, so the sound runs its full length."""
    samples = int(seconds * rate) * channels
    size = 8192 * ((samples + 4063) // 4064) if kind == 1 else samples
    head = b"XPCM" + struct.pack("<IBBHHHIIHH", 2 * samples, kind, 0, 0, 1, channels, rate, 0, 2 * channels, 16)
    if kind == 1:
        head += bytes(4)
    return head + random.Random(seed + kind).randbytes(size)


XA_HALF = 16384  # one channel's half of a 32768-byte block


def xa_blocks(seconds, seed=8):
    """Konami Gungage XA: stereo blocks of 16-byte PlayStation ADPCM frames,
    random codes behind plausible frame headers (filter 0-4, shift 0-12)."""
    rng = random.Random(seed)
    blocks = max(1, int(seconds * RATE) // (XA_HALF // 16 * 28))
    out = bytearray(rng.randbytes(blocks * 2 * XA_HALF))
    for f in range(0, len(out), 16):
        out[f] = (rng.randrange(5) << 4) | rng.randrange(13)
        out[f + 1] = 2
    return bytes(out)


def genh_xa(blocks):
    """The same frames for ffmpeg's PlayStation ADPCM decoder: a GENH header
    whose interleave is the half-block."""
    head = b"GENH" + struct.pack("<IIIIIIII", 2, XA_HALF, RATE, 0, len(blocks) // 32 * 28, 0, 64, 64)
    return head + b"\0" * (64 - len(head)) + blocks


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def make(folder, seconds):
    """Every input for `seconds` of sound; returns {name: (our file, peers' file or None)}."""
    os.makedirs(folder, exist_ok=True)
    tag = "%ss" % seconds
    pcm = pink_pcm(seconds)
    files = {}
    ms = ffmpeg_wave(pcm, "adpcm_ms", ["-block_size", "2048"])
    files["MS-ADPCM"] = (write(folder, "pink_%s.waf" % tag, waf_from_ms_wave(ms)),
                         write(folder, "pink_%s_ms.wav" % tag, ms))
    law = ulaw_bytes(pcm)
    files["Ulaw-PCM"] = (write(folder, "pink_%s.mpf" % tag, mpf_ulaw(law)),
                         write(folder, "pink_%s_ulaw.wav" % tag, ffmpeg_wave(pcm, "pcm_mulaw")))
    codes = vox(pcm)
    files["OKI-ADPCM"] = (write(folder, "pink_%s.adp" % tag, headerless_oki(codes)),
                          write(folder, "pink_%s.vox" % tag, codes))
    files["IMA-ADPCM"] = (write(folder, "random_%s.ima" % tag, ima(seconds)),
                          write(folder, "pink_%s_ima.wav" % tag, ffmpeg_wave(pcm, "adpcm_ima_wav")))
    files["Raw-PCM"] = (write(folder, "pink_%s.wav" % tag, wave(pcm)), None)
    files["NWA-DPCM"] = (write(folder, "random_%s.nwa" % tag, nwa(seconds)), None)
    files["NWA-DPCM 5"] = (write(folder, "random_%s_level5.nwa" % tag, nwa(seconds, level=5)), None)
    files["BW-ADPCM"] = (write(folder, "random_%s.bw" % tag, bw(seconds)), None)
    files["PX-ADPCM"] = (write(folder, "random_%s.px" % tag, px(seconds)), None)
    files["RL-DPCM"] = (write(folder, "random_%s.wpd" % tag, wpd(seconds)), None)
    files["DVI-ADPCM"] = (write(folder, "random_%s.dvi" % tag, dvi(seconds)), None)
    files["VC-XPCM"] = (write(folder, "random_%s_vc.xpcm" % tag, xpcm(seconds, 1)), None)
    files["AD-XPCM"] = (write(folder, "random_%s_ad.xpcm" % tag, xpcm(seconds, 2)), None)
    xa = xa_blocks(seconds)
    files["XA-ADPCM"] = (write(folder, "random_%s.xa" % tag, xa), write(folder, "random_%s.genh" % tag, genh_xa(xa)))
    return files
