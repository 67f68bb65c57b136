#!/usr/bin/env python3
"""Small files whose lists cost far more than their bytes, for the fuzzers.

    hostile_seeds.py OUT          seeds that fit make fuzz-smoke's -max_len (64 KiB),
                                  in OUT/map3_read and OUT/kxe_read
    hostile_seeds.py --full OUT   the same files at full size (up to 1 MiB), for
                                  measuring kxtool info and render by hand

Each is a valid file: an empty model name repeated, placements of a model
that is not there, one effect named again and again, effect layers of type
"model" without keys or models.
"""
import os
import struct
import sys


def i32(v):
    return struct.pack("<i", v)


def string(s=b""):
    return i32(len(s)) + s


def map3(models=0, placements=0, effects=0):
    # Version 2020000: models as (folder, file), placements as 41 bytes,
    # the named records (none) before the effects.
    b = b"MP3" + i32(2020000) + struct.pack("<6f", -100, 0, -100, 100, 100, 100)
    b += i32(0) + i32(0) + string() + i32(0)
    b += i32(models) + (string() + string()) * models
    b += i32(placements) + (i32(0) + b"\x01" + struct.pack("<9f", 0, 0, 0, 0, 0, 0, 1, 1, 1)) * placements
    b += i32(0)
    entry = b"\x01" + struct.pack("<9f", 0, 0, 0, 0, 0, 0, 1, 1, 1) + string(b"fx") + string(b"e.kxe")
    b += i32(effects) + entry * effects
    return b


def kxe(layers):
    # Version 2009110, one model entry naming a file that is not there, and
    # layers of type 4 (model) with no keys: 32 bytes each.
    b = b"KXE " + i32(2009110) + i32(60) + i32(0) + i32(1) + string(b"m") + string(b"m.kxp")
    layer = string() + i32(4) + string() + string() + i32(0) + struct.pack("<3f", 0, 0, 0)
    return b + i32(layers) + layer * layers


def main():
    args = sys.argv[1:]
    full = "--full" in args
    args = [a for a in args if a != "--full"]
    if len(args) != 1:
        sys.exit(__doc__)
    out = args[0]
    files = {
        "map3_read/hostile_empty_models": map3(models=100000 if full else 7990),
        "map3_read/hostile_placements": map3(models=1, placements=25000 if full else 1550),
        "map3_read/hostile_same_effect": map3(effects=10000 if full else 1000),
        "kxe_read/hostile_model_layers": kxe(20000 if full else 1990),
    }
    for name, data in files.items():
        path = os.path.join(out, name + (".map3" if name.startswith("map3") else ".kxe"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
