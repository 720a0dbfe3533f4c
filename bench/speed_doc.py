#!/usr/bin/env python3
"""Writes docs/speed.md from the results of bench/run: the method, the date
and machine of the run, its tables and the targets met or missed.

    bench/speed_doc.py RESULTS.json DOC.md   (bench/run --doc DOC.md does the same after a run)
"""
import datetime
import glob
import json
import os
import platform
import re
import sys
import textwrap

# Codecs whose decode is a copy of stored or already decoded bytes: their
# per-call cost has no decode to be a share of.
COPIES = ("Raw-PCM", "RL-DPCM")
HOSTS = [("KbMedia", "KbMedia (1024 frames)"), ("foobar2000", "foobar2000 (4096 frames)"),
         ("Winamp 3", "Winamp 3 (4096 bytes)")]


def machine(build):
    """The machine and build of a run, as the document names them."""
    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            found = re.search(r"^model name\s*:\s*(.+)$", f.read(), re.M)
            if found:
                cpu = found.group(1).strip()
    except OSError:
        pass
    system = platform.system()
    try:
        with open("/etc/os-release") as f:
            found = re.search(r'^PRETTY_NAME="?([^"\n]+)"?$', f.read(), re.M)
            if found:
                system = found.group(1)
    except OSError:
        pass
    compiler = "unknown compiler"
    for path in glob.glob(os.path.join(build, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        with open(path) as f:
            text = f.read()
        name = re.search(r'CMAKE_CXX_COMPILER_ID "([^"]*)"', text)
        version = re.search(r'CMAKE_CXX_COMPILER_VERSION "([^"]*)"', text)
        if name and version:
            compiler = "%s %s" % ({"GNU": "g++", "Clang": "clang++"}.get(name.group(1), name.group(1)),
                                  version.group(1))
    return {"cpu": cpu, "cores": os.cpu_count(), "os": "%s, Linux %s" % (system, platform.release()),
            "compiler": compiler, "load_start": os.getloadavg()[0]}


def ratio(row):
    return "%.2f (%.2f-%.2f)" % (row["peer_over_ours"], row["lowest"], row["highest"])


def seconds(value):
    return "%.3f" % value if value >= 0.01 else "%.4f" % value


def codec_table(codecs):
    lines = ["| codec | frames/s | × real time | instr/sample | heap calls | per call: " +
             " | ".join(label for _, label in HOSTS) + " |",
             "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for codec, row in codecs.items():
        overhead = row.get("call_overhead_percent")
        if codec in COPIES:
            calls = ["(a copy)", "", ""]
        elif overhead:
            calls = ["%.2f %%" % overhead[host] for host, _ in HOSTS]
        else:
            calls = ["-", "-", "-"]
        instructions = row.get("instructions_per_sample")
        lines.append("| %s | %.0f M | %.0f | %s | %s | %s |" % (
            codec, row.get("frames_per_second", 0) / 1e6, row.get("times_real_time", 0),
            "%.1f" % instructions if instructions is not None else "-", row.get("heap_calls_rendering", "-"),
            " | ".join(calls)))
    return lines


def peer_table(peers):
    lines = ["| codec | peer | ours (s) | peer (s) | peer / ours, median (lowest-highest) | peak KiB |",
             "| --- | --- | ---: | ---: | ---: | ---: |"]
    for row in peers:
        if "peer" in row:
            lines.append("| %s | %s | %s | %s | %s | %d |" % (row["codec"], row["peer"], seconds(row["ours_s"]),
                                                             seconds(row["peer_s"]), ratio(row), row["ours_peak_kib"]))
        else:
            lines.append("| %s | - | %s | | | %d |" % (row["codec"], seconds(row["ours_s"]), row["ours_peak_kib"]))
    return lines


def archive_table(archives):
    lines = ["| archive method | ours (s) | MB/s | peak KiB | peer | peer (s) | peer / ours, median (lowest-highest) "
             "| instructions, peer / ours |",
             "| --- | ---: | ---: | ---: | --- | ---: | ---: | ---: |"]
    for row in archives:
        line = "| %s | %s | %.0f | %d |" % (row["method"], seconds(row["ours_s"]), row["output_mb_per_s"],
                                            row["ours_peak_kib"])
        if "peer" in row:
            counted = "-"
            if row.get("peer_instructions_1mb") and row.get("instructions_1mb"):
                counted = "%.2f" % (row["peer_instructions_1mb"] / row["instructions_1mb"])
            line += " %s | %s | %s | %s |" % (row["peer"], seconds(row["peer_s"]), ratio(row), counted)
        else:
            line += " - | | | |"
        lines.append(line)
    return lines


def many_files_table(rows):
    lines = ["| job | peer | ours (s) | peer (s) | peer / ours, median (lowest-highest) |",
             "| --- | --- | ---: | ---: | ---: |"]
    for row in rows:
        if "peer" in row:
            lines.append("| %s | %s | %s | %s | %s |" % (row["job"], row["peer"], seconds(row["ours_s"]),
                                                        seconds(row["peer_s"]), ratio(row)))
        else:
            lines.append("| %s | - | %s | | |" % (row["job"], seconds(row["ours_s"])))
    return lines


def windows_table(rows, long_seconds):
    lines = ["| codec, %g s | native plug-in (s) | under Wine (s) | Wine / native |" % long_seconds,
             "| --- | ---: | ---: | ---: |"]
    for row in rows:
        if row["codec"] == "start only":
            lines.append("| (start and open of a 4 KiB file) | %s | %s | |" % (seconds(row["ours_s"]),
                                                                             seconds(row["peer_s"])))
        else:
            lines.append("| %s | %s | %s | %.2f |" % (row["codec"], seconds(row["ours_s"]), seconds(row["peer_s"]),
                                                      row["peer_over_ours"]))
    return lines


def memory_text(memory):
    baseline = memory.get("baseline_kib")
    above = [m["above_baseline_kib"] for codec, m in memory.items()
             if isinstance(m, dict) and codec != "RL-DPCM" and "above_baseline_kib" in m]
    if baseline is None or not above:
        return []
    return ["The peak resident memory of `quorvane info` on a small file, the baseline,",
            "was %d KiB; every streaming decode stays within %d KiB of it. RL-DPCM" % (baseline, max(above)),
            "decodes the whole sound at open and holds it."]


def verdict(met):
    return "met" if met else "missed"


def targets(results):
    """The targets, each with the figures of this run and whether it is met."""
    fastest = {}
    for row in results["peers"]:
        if "peer" in row and row["codec"] not in COPIES and not row["codec"].startswith("Raw-PCM"):
            best = fastest.get(row["codec"])
            if best is None or row["peer_over_ours"] < best["peer_over_ours"]:
                fastest[row["codec"]] = row
    lines = []
    others = {codec: row for codec, row in fastest.items() if codec != "VC-XPCM"}
    if others:
        lines.append("- Every codec at least 2× its fastest peer: %s; %s." % (
            ", ".join("%s %.2f× (%s)" % (c, r["peer_over_ours"], r["peer"]) for c, r in others.items()),
            verdict(all(r["peer_over_ours"] >= 2 for r in others.values()))))
    if "VC-XPCM" in fastest:
        row = fastest["VC-XPCM"]
        lines.append("- VC-XPCM at least 3× vgmstream-cli: %.2f×; %s." % (
            row["peer_over_ours"], verdict(row["peer_over_ours"] >= 3)))
    archives = {row["method"]: row for row in results["archives"] if "peer" in row}
    if "PAK deflate" in archives:
        row = archives["PAK deflate"]
        lines.append("- PAK deflate at least 1.5× zlib's own inflate: %.2f×; %s." % (
            row["peer_over_ours"], verdict(row["peer_over_ours"] >= 1.5)))
    stored = [(label, archives[method]) for method, label in (("stored", "NSA"), ("PCK stored", "PCK"))
              if method in archives]
    if stored:
        lines.append("- Stored entries within 1.1× of `cp`'s time: %s; %s." % (
            " and ".join("%.2f× (%s)" % (1 / row["peer_over_ours"], label) for label, row in stored),
            verdict(all(1 / row["peer_over_ours"] <= 1.1 for _, row in stored))))
    calls = [row["call_overhead_percent"]["KbMedia"] for codec, row in results["codecs"].items()
             if codec not in COPIES and row.get("call_overhead_percent")]
    if calls:
        lines.append("- The cost per call at 1024 frames under 2 %% of the decode: %.2f to %.2f %% for every "
                     "codec that decodes; %s." % (min(calls), max(calls), verdict(max(calls) < 2)))
    stored_many = [row for row in results.get("many_files", []) if row.get("peer") == "cp -r"]
    if stored_many:
        lines.append("- A stored archive of many entries within 1.25× of `cp -r` of its tree: %s; %s." % (
            ", ".join("%.2f× (%s)" % (1 / row["peer_over_ours"], row["job"]) for row in stored_many),
            verdict(all(1 / row["peer_over_ours"] <= 1.25 for row in stored_many))))
    raw = [row for row in results["peers"] if row["codec"] == "Raw-PCM" and row.get("peer") == "cp"]
    if raw:
        lines.append("- Raw PCM within 1.1× of `cp`'s time: %.2f× (%.2f); %s." % (
            1 / raw[0]["peer_over_ours"], raw[0]["peer_over_ours"], verdict(1 / raw[0]["peer_over_ours"] <= 1.1)))
    if "NBZ" in archives:
        row = archives["NBZ"]
        counted = ""
        if row.get("peer_instructions_1mb") and row.get("instructions_1mb"):
            counted = "the instructions of `bzip2 -dc` %.2f× ours, " % (
                row["peer_instructions_1mb"] / row["instructions_1mb"])
        lines.append("- NBZ as fast as `bzip2 -dc` (both run libbz2): %sin pairs %.2f×." % (
            counted, row["peer_over_ours"]))
    return lines


METHOD = """\
`bench/run` measures the decoders and the archive methods against the
programs that read the same data: ffmpeg, sox, vgmstream-cli, `bzip2 -dc`,
zlib's own inflate and `cp`, in one run on one machine, and prints the tables
below (also written as JSON to `build-bench/bench-results.json`). It needs
ffmpeg, sox, valgrind, GNU time and Google Benchmark (`tools/install-deps.sh
--tests` installs them); the vgmstream-cli rows (NWA, WAF, Circus XPCM, DVI)
run when `VGMSTREAM_CLI` names that program and are left out, with a line
saying so, otherwise. This page is written by the run itself
(`bench/speed_doc.py` writes it again from a run's JSON):

```sh
VGMSTREAM_CLI=/path/to/vgmstream-cli bench/run --doc docs/speed.md   # the full run below: a few minutes
bench/run --seconds 10 --long 30 --pairs 3 --archive-mb 8 --voices 300 --entries 1000   # a quick look
```

Every comparison is paired: ours and the peer run alternately, A B A B ...,
seven times each after one unmeasured run of each, and the ratio of their CPU
times (user + system of the whole process, to the microsecond) is taken pair
by pair. The tables give the median of those ratios and the lowest and the
highest (peer over ours: above 1 means we are faster), so that a machine
busy with other work weighs on both sides alike; single times on a shared
machine move by 10-20 % from run to run, the paired medians much less.

Per codec: `RenderFrames` in 1024-frame calls on 60 s of sound, the heap
calls made while rendering (every one of the process counted), instructions
per output sample under callgrind, and the cost of each call at the sizes the
player hosts ask for (KbMedia Player 1024 frames, foobar2000 4096 frames,
Winamp 3 4096 bytes): the instructions beyond those of calls of 65536 frames,
as a share of the decode in 1024-frame calls (the C library's copies left
out, which callgrind counts by the byte once they become `rep movsb`). Whole
process: `quorvane decode` of 300 s of 44.1 kHz stereo to a WAVE file against
each peer decoding the same audio (Microsoft ADPCM from ffmpeg's encoder,
wrapped as WAF for us and vgmstream-cli; mu-law; sox's OKI codes; IMA against
ffmpeg's IMA-WAV; XA against ffmpeg's PlayStation ADPCM of the same frames
through GENH); codecs without a standard encoder get random codes behind a
valid header (`bench/inputs.py`). Archives: 32 MB entries extracted to a file
through the Susie exports, instructions counted on 1 MB entries.
"""

MANY_FILES = """\
### Many small files, blocks side by side, the Windows plug-ins

`bench/run` also times what a user waits for, in wall seconds, paired as
above: a voice folder of `--voices` copies of a 13 KB NWA (3,000 by default)
decoded in one call (`quorvane decode -i -o 'out/?f.wav' *.nwa`, with `-j 1`
and with the default jobs) against `vgmstream-cli -i -o 'out/?f.wav' *.nwa` on
the same names; a stored NSA of `--entries` entries of about 31 KB (10,000 by
default) extracted with `-j 1` and the default jobs against `cp -r` of the
extracted tree (nsadec too where it is on the PATH, otherwise left out with a
line saying so); and, with `--windows DIR`, `quorvane.kpi` under Wine
rendering the long files in its own units through the stand-in KbMedia host
beside the native plug-in.
"""

# What the figures come from in the code; true of every run of this tree.
NOTES = """\
## What makes these numbers

No output bit changed; each fast path is held against a plain transcription
of its definition in the tests. (The figures "before" are of the tree before
each change, measured on 18 December 2026.)

- VC-XPCM (272.8 instructions per sample before, 51.7 after): the transform's
  radix-2 stages run over twiddles laid out per stage, eight butterflies at a
  time in AVX2 where the processor has it (chosen at run time; the products
  are the same 64-bit ones, each shifted on its own), the last three stages
  and the bit reversal in one pass over blocks of eight; the LZ stage moves
  copies in pieces instead of a byte at a time; the low-pass keeps its
  values in registers.
- MS-ADPCM (34.1 to 15.1): stereo blocks decode both channels in the lanes
  of one SSE2 register, one multiply-add forming both predictions and a
  saturating pack doing the clamp. IMA (33.0 to 26.5): each step's
  difference is tabled at open from the file's step table. XA: a frame of
  the left channel and its right frame side by side, four samples clamped
  by one pack, and a call that ends inside a frame takes the rest from the
  frame decoded whole (its per-call cost was 4.9 %). NWA: each code's length
  from a register rather than a table load, its magnitude by one shift and
  mask (60 s: 28.9 to 15.5 ms).
- `quorvane decode` writes WAVE and bare PCM in pieces that end on 64 KiB
  boundaries of the file (the page cache takes writes that begin and end on
  its pages in about two thirds of the time), and copies stored PCM that
  plays once through instead of decoding it.
- Stored entries go to a file in batches of 1 MiB, inside the kernel where
  their bytes keep their place within a page: from another place in a page
  `copy_file_range` costs more than reads and writes (0.017 against 0.013 s
  for 32 MB), which shift the bytes in passing.
- PAK deflate entries of up to 64 MiB inflate whole through libdeflate when
  it is found at configure time; a stream that is not one clean zlib stream
  of exactly the entry's size goes to zlib's streaming inflate, which the
  format is defined by.

LZSS and SPB have no peer; before they were made to decode from a 64-bit
bit buffer in locals they extracted at 44 MB/s and 17 MB/s, with 4.3 and
3.7 times the instructions they take now.

vgmstream-cli decodes NWA, WAF and AD-XPCM sample for sample as we do, which
a test checks; its VC-XPCM and DVI differ from ours, so those rows compare
speed only. Raw-PCM and RL-DPCM only copy stored or already decoded bytes:
without the copies nothing of the decode is left to compare their per-call
cost with (their calls cost about 105 instructions each, less than a 4 KiB
copy takes).

Why Raw PCM trails `cp` (measured on 18 December 2026): the copy is the one
`cp` makes, `copy_file_range` (after our header, the two files' bytes at the
same place within their pages); what `cp` does not pay is the start of the
program: on a 4 KiB file `quorvane decode` took 3.4 ms more CPU than `cp`,
over half of the 6 ms between them on 53 MB (1.15× without it; a bare
`copy_file_range` of the same bytes in the same pieces timed at 0.96 to 1.07×
of `cp` in pairs, within that machine's noise). Callgrind put 77 % of the
instructions of that 4 KiB decode in the dynamic loader binding about 2,400
symbols across 16 shared libraries (libstdc++, and libsndfile with the codec
libraries it brings, which only FLAC output uses), most of the rest in
building the command line. The "Raw-PCM, 4 KiB" row measures that start.

Many small files, blocks side by side, the Windows plug-ins:

- Per file, `quorvane decode` reads a sound of up to 4 MiB whole in one call
  into a buffer its thread keeps for the next file, and the probe and the
  codecs read it from memory; it looks for `Gameexe.ini` and `NWAINFO.INI`
  once per folder; an output that replaces nothing is an unnamed file
  (`O_TMPFILE`) linked under its name once complete, where the file system
  has them, one directory entry made instead of a temporary name and a
  rename; header and samples go out in two writes. A small NWA now costs 18
  system calls (it was 45): 12 to open, read, decode and write it, the rest
  the command's checks of every name before it starts (`stat`). With `-j 1`
  the folder took 0.28 s before these changes, paired with vgmstream-cli's
  0.23 s.
- Microsoft ADPCM blocks restart from their own headers, so stereo blocks
  decode up to four side by side, four independent chains in one loop, each
  the same lane arithmetic as a block alone (mono blocks likewise, in the
  plain step: a fifth less time on a 600 s mono WAF); without a fade `quorvane decode`
  renders in calls of 65536 frames, which change no sample. The IMA
  container is one stream without blocks: there the next step index comes
  from one constant table by index and code instead of an add and two
  comparisons (26.6 to 16.1 instructions per sample). NWA was left as it
  was. On 4 January 2027, whole-process decodes of 300 s stereo (CPU s):
  WAF 0.035 s against vgmstream-cli's 0.103 (2.96×; ffmpeg 4.10×, sox
  3.56×), NWA 0.071 against 0.268 (3.77×), IMA 0.041 against ffmpeg's 0.168
  (4.07×), VC-XPCM 4.31× vgmstream-cli, XA 3.67× ffmpeg. Before these changes
  WAF was 1.8× vgmstream-cli and IMA 2.8× ffmpeg.
- The 32-bit Windows plug-ins choose the SSE2 and AVX2 kernels (MS-ADPCM,
  XA, VC-XPCM) by CPUID at run time; each kernel realigns its stack on entry,
  since a Windows host may call with 4-byte alignment only. A comparison
  under Wine calls the plug-in with its stack 4, 8 and 12 bytes off and
  requires the native plug-in's bytes.
- The stored archive misses its target (within 1.25× of `cp -r`): each
  entry goes through the Susie export, which reopens the temporary file by
  name and rereads the index, and the entry costs nine `stat` calls; `cp -r`
  makes two opens and one copy.
"""


def fill(text):
    """Wrapped at 78 columns, never inside a `code span`."""
    kept = re.sub(r"`[^`]*`", lambda m: m.group(0).replace(" ", "\0"), text)
    return textwrap.fill(kept, 78, break_on_hyphens=False).replace("\0", " ")


def render(results):
    m = results.get("machine", {})
    when = results.get("date")
    if when:
        stamp = datetime.datetime.strptime(when, "%Y-%m-%dT%H:%MZ")
        when = "%d %s at %s UTC" % (stamp.day, stamp.strftime("%B %Y"), stamp.strftime("%H:%M"))
    else:
        when = "an unrecorded date"
    load = ""
    if "load_start" in m:
        load = "; load average %.1f at the start" % m["load_start"]
        if "load_end" in m:
            load += " and %.1f at the end" % m["load_end"]
    options = results.get("options", {})
    settings = ""
    if options:
        settings = " Settings: %s." % ", ".join("`--%s %g`" % (k.replace("_", "-"), v) for k, v in options.items())
    out = ["# Speed", "", "<!-- Written by bench/run --doc (bench/speed_doc.py); a new run replaces it. -->", "",
           METHOD, "## The run", "",
           fill("Made on %s from a Release build (%s, `-O3`), on %s, %s cores, %s%s; other work may "
                         "have shared the machine.%s" % (
                             when, m.get("compiler", "unknown compiler"), m.get("cpu", "an unrecorded processor"),
                             m.get("cores", "?"), m.get("os", "an unrecorded system"), load, settings)),
           ""]
    out += codec_table(results["codecs"]) + [""]
    out += peer_table(results["peers"]) + [""]
    memory = memory_text(results.get("memory", {}))
    if memory:
        out += memory + [""]
    out += archive_table(results["archives"]) + [""]
    if results.get("many_files") or results.get("windows"):
        out.append(MANY_FILES)
        if results.get("note"):
            out += [fill(results["note"]), ""]
        if results.get("many_files"):
            out += many_files_table(results["many_files"]) + [""]
        if results.get("windows"):
            out += windows_table(results["windows"], options.get("long", 300)) + [""]
    goals = targets(results)
    if goals:
        out += ["Against the targets, as paired medians:", ""] + goals + [""]
    out.append(NOTES.rstrip("\n"))
    return "\n".join(out) + "\n"


def write(path, results):
    with open(path, "w") as f:
        f.write(render(results))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    with open(sys.argv[1]) as f:
        write(sys.argv[2], json.load(f))
    print("written to %s" % sys.argv[2])
