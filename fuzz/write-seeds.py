#!/usr/bin/env python3
"""Writes the binary seeds of the MIDI packet and standard MIDI file fuzz targets, so that what
each seed holds can be read here: python3 fuzz/write-seeds.py (from anywhere; it rewrites the
files in fuzz/midi/corpus and fuzz/smf/corpus, and leaves the hand-made ones alone)."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def chunk(tag, body, length=None):
    return tag + struct.pack(">I", len(body) if length is None else length) + body


def header(fmt, tracks, division=96, extra=b""):
    return chunk(b"MThd", struct.pack(">HHH", fmt, tracks, division) + extra)


def track(*events, end=True):
    body = b"".join(vlq(delta) + bytes(data) for delta, data in events)
    if end:
        body += b"\x00\xff\x2f\x00"
    return chunk(b"MTrk", body)


def tempo(microseconds_per_quarter):
    return [0xFF, 0x51, 0x03, *microseconds_per_quarter.to_bytes(3, "big")]


ONE_NOTE = header(0, 1) + track((0, [0x90, 60, 100]), (96, [0x80, 60, 0]))

SMF = {
    "one-note.mid": ONE_NOTE,
    # A chord on and off with one status byte each: note-on velocity 0 is a note-off.
    "running-status.mid": header(0, 1) + track(
        (0, [0x90, 60, 100]), (0, [64, 100]), (0, [67, 100]),
        (0, [0xB0, 7, 90]), (0, [10, 64]),
        (96, [0x90, 60, 0]), (0, [64, 0]), (0, [67, 0])),
    # The tempo track changes tempo on beat 2 and again on beat 3.
    "tempo-change.mid": header(1, 2) + track(
        (0, tempo(500000)), (0, [0xFF, 0x58, 0x04, 4, 2, 24, 8]),
        (96, tempo(250000)), (96, tempo(1000000))) + track(
        (0, [0x90, 60, 100]), (96, [0x90, 62, 100]), (96, [0x90, 64, 100]), (96, [0x80, 64, 0])),
    # Independent sequences, an unknown chunk between them that is skipped.
    "format2-unknown-chunk.mid": header(2, 2) + track((0, [0xC0, 5]), (10, [0x90, 40, 80]))
    + chunk(b"XFIH", b"\x01\x02\x03") + track((0, [0xE0, 0x00, 0x40]), (0, [0xD0, 0x30])),
    # A longer header than six bytes (the rest is skipped), the largest delta time (four bytes),
    # a sysex in two parts (F0 ... then an F7 continuation) and an F7 escape.
    "long-header-sysex.mid": header(0, 1, extra=b"\x00\x00") + track(
        (0x0FFFFFFF, [0x90, 60, 1]),
        (0, [0xF0, 0x03, 0x43, 0x12, 0x00]), (1, [0xF7, 0x02, 0x10, 0xF7]),
        (0, [0xF7, 0x03, 0x90, 0x3C, 0x40]),
        (0, [0xFF, 0x01, 0x05, *b"hello"])),
    # Every event reaches the end of the chunk without an end-of-track event.
    "no-end-of-track.mid": header(0, 1) + track((0, [0x90, 60, 100]), (48, [0x80, 60, 0]), end=False),
    # Cut off in the middle of the track: the chunk says more than the file holds.
    "truncated-chunk.mid": ONE_NOTE[:-5],
    # Data bytes where a status is needed: refused.
    "running-status-without-status.mid": header(0, 1) + chunk(b"MTrk", b"\x00\x3c\x40\x00\xff\x2f\x00"),
}


def packets(*lists):
    """The MIDI fuzz target's input: each packet is a length byte and that many bytes."""
    return b"".join(bytes([len(p)]) + bytes(p) for p in lists)


MIDI = {
    "chord.bin": packets([0x90, 60, 100, 0x90, 64, 100, 0x90, 67, 100], [0x80, 60, 0, 0x80, 64, 0, 0x80, 67, 0]),
    # Every channel message kind once, then system common messages with their data bytes.
    "all-kinds.bin": packets(
        [0x81, 60, 0, 0x92, 60, 100, 0xA3, 60, 50, 0xB4, 7, 100, 0xC5, 12, 0xD6, 40, 0xE7, 0x00, 0x40],
        [0xF1, 0x10, 0xF2, 0x00, 0x08, 0xF3, 0x02, 0xF6]),
    # Running status inside one packet: the parser does not take it up (packets hold whole
    # messages), so the data bytes after the first note are skipped.
    "running-status.bin": packets([0x90, 60, 100, 62, 100, 64, 100]),
    # A sysex alone, a sysex before a note, and one split across packets whose middle looks
    # like a note.
    "sysex.bin": packets([0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7], [0xF0, 0x43, 0x10, 0xF7, 0x90, 60, 100],
                         [0xF0, 0x43, 0x10, 0x4C], [0x00, 0x00, 0x7E, 0x00, 0xF7]),
    # Clock and active sensing in the middle of a note message.
    "realtime-inside.bin": packets([0x90, 0xF8, 60, 100], [0xFE], [0x90, 60, 0xFA, 0]),
    # Messages cut off by the end of their packet, and empty packets.
    "truncated.bin": packets([0x90, 60], [], [0xC0], [0xE0, 0x00], []),
    # The longest packet the layout allows: 85 notes.
    "long-packet.bin": packets([b for n in range(85) for b in (0x90 | (n % 16), n, 1 + n)]),
}


def main():
    for folder, seeds in (("smf", SMF), ("midi", MIDI)):
        corpus = HERE / folder / "corpus"
        corpus.mkdir(exist_ok=True)
        for name, data in seeds.items():
            (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
