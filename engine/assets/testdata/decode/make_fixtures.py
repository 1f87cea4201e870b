#!/usr/bin/env python3
"""Writes the decoder's fixtures into this folder: make_fixtures.py [FOLDER].

Not run by the build: the files it made are committed beside it. It needs ffmpeg, sox, lame and
flac (apt-get install ffmpeg sox lame flac). Every file comes from source.wav, which this script
writes itself: stereo 16-bit at 44.1 kHz, a tone on each channel over a sweep. The lossless and
ADPCM files hold its first SHORT_FRAMES frames, the lossy ones all of it (their codecs need a few
thousand frames to settle).
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

RATE = 44100
FRAMES = 11025  # 0.25 s
SHORT_FRAMES = 2205  # 0.05 s, one whole sweep
SWEEP_FROM, SWEEP_TO = 100.0, 10000.0
TONES = (440.0, 1250.0)  # left, right

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else here


def sample(n, channel):
    t = n / RATE
    # An exponential sweep that starts again every SHORT_FRAMES frames, its phase the integral of
    # its frequency, so that it has no jumps within a period.
    period = SHORT_FRAMES / RATE
    u = (n % SHORT_FRAMES) / RATE
    k = math.log(SWEEP_TO / SWEEP_FROM) / period
    sweep = math.sin(2 * math.pi * SWEEP_FROM * (math.exp(k * u) - 1) / k + channel * math.pi / 2)
    return 0.45 * math.sin(2 * math.pi * TONES[channel] * t) + 0.2 * sweep


def write_source(path, frames):
    data = bytearray()
    for n in range(frames):
        for c in range(2):
            data += struct.pack("<h", max(-32768, min(32767, round(sample(n, c) * 32767))))
    fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * 4, 4, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def run(*args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL)


def ffmpeg(src, dst, *codec):
    # Bit-exact: no encoder versions, dates or random stream serials in the files.
    run("ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", src, "-map_metadata", "-1",
        "-fflags", "+bitexact", "-flags:a", "+bitexact", *codec, os.path.join(out, dst))


def main():
    for tool in ("ffmpeg", "sox", "lame", "flac"):
        if shutil.which(tool) is None:
            sys.exit(f"make_fixtures.py: no {tool} (apt-get install ffmpeg sox lame flac)")
    os.makedirs(out, exist_ok=True)
    source = os.path.join(out, "source.wav")
    write_source(source, FRAMES)
    with tempfile.TemporaryDirectory() as tmp:
        short = os.path.join(tmp, "short.wav")
        write_source(short, SHORT_FRAMES)
        # PCM of every width and both byte orders, in each container that holds it.
        ffmpeg(short, "pcm_u8.wav", "-c:a", "pcm_u8")
        ffmpeg(short, "pcm_s16le.wav", "-c:a", "pcm_s16le")
        ffmpeg(short, "pcm_s24le.wav", "-c:a", "pcm_s24le")
        ffmpeg(short, "pcm_s32le.wav", "-c:a", "pcm_s32le")
        ffmpeg(short, "pcm_f32le.wav", "-c:a", "pcm_f32le")
        run("sox", "-q", short, "--comment", "", os.path.join(out, "pcm_s16be.aiff"))  # no dated comment
        ffmpeg(short, "pcm_s24be.aiff", "-c:a", "pcm_s24be")
        # 8 bits keep the top byte of each sample (ffmpeg truncates; sox would dither).
        ffmpeg(short, "pcm_s8.aiff", "-c:a", "pcm_s8")
        ffmpeg(short, "pcm_f64be.caf", "-c:a", "pcm_f64be")
        ffmpeg(short, "pcm_s16le.mkv", "-c:a", "pcm_s16le")
        ffmpeg(short, "pcm_s24be.mov", "-c:a", "pcm_s24be")
        # Lossless compression.
        run("flac", "-s", "-f", "--no-padding", "-8", "-o", os.path.join(out, "flac.flac"), short)
        ffmpeg(short, "flac_s24.flac", "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24")
        ffmpeg(short, "flac.ogg", "-c:a", "flac")
        ffmpeg(short, "flac.mkv", "-c:a", "flac")
        ffmpeg(short, "alac.m4a", "-c:a", "alac")
        ffmpeg(short, "alac.caf", "-c:a", "alac")
        # ADPCM, lossy by a bounded step.
        ffmpeg(short, "adpcm_ima_wav.wav", "-c:a", "adpcm_ima_wav")
        ffmpeg(short, "adpcm_ms.wav", "-c:a", "adpcm_ms")
        ffmpeg(short, "adpcm_yamaha.wav", "-c:a", "adpcm_yamaha")
        ffmpeg(short, "adpcm_ima_qt.aiff", "-c:a", "adpcm_ima_qt")
        ffmpeg(short, "adpcm_ima_qt.caf", "-c:a", "adpcm_ima_qt")
    # Lossy, at low rates: the files stay small and their codecs' delays and frames are the same.
    run("lame", "--quiet", "-b", "64", "--resample", "44.1", source, os.path.join(out, "mp3.mp3"))
    ffmpeg(source, "mp3.mkv", "-c:a", "libmp3lame", "-b:a", "64k")
    ffmpeg(source, "vorbis.ogg", "-c:a", "libvorbis", "-q:a", "0")
    ffmpeg(source, "vorbis.webm", "-c:a", "libvorbis", "-q:a", "0")
    ffmpeg(source, "aac.m4a", "-c:a", "aac", "-b:a", "64k")
    ffmpeg(source, "aac.mkv", "-c:a", "aac", "-b:a", "64k")


main()
