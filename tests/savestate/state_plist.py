#!/usr/bin/env python3
"""Independent reader and writer of save-state property lists, built on plistlib.

  check FILE [EXPECTED_JSON]   every key and value type of the format; with a
                               JSON file (shared fixture form) every value too
  roundtrip FILE OUT           check, then write what plistlib read as binary
  from-json JSON OUT [xml]     write the JSON fixture as a property list
Exit status 0 on success; problems are printed one per line.
"""
import base64
import datetime
import json
import math
import plistlib
import struct
import sys

REFERENCE_DATE = datetime.datetime(2001, 1, 1)

U8 = ("int", 0, 2**8 - 1)
U16 = ("int", 0, 2**16 - 1)
U32 = ("int", 0, 2**32 - 1)
U64 = ("int", 0, 2**64 - 1)
I16 = ("int", -(2**15), 2**15 - 1)
INT = ("int", -(2**63), 2**63 - 1)
BOOL = ("bool",)
FLOAT = ("float",)


def array(element):
    return ("array", element)


PULSE = {k: BOOL for k in ["enabled", "lengthEnabled", "sweepReload", "sweepEnabled", "sweepNegate",
                           "envelopeEnabled", "envelopeLoop", "envelopeStart"]}
PULSE.update({k: U8 for k in ["lengthValue", "dutyMode", "dutyValue", "sweepShift", "sweepPeriod", "sweepValue",
                              "envelopePeriod", "envelopeValue", "envelopeVolume", "constantVolume"]})
PULSE.update({"timerPeriod": U16, "timerValue": U16})

TRIANGLE = {"enabled": BOOL, "lengthEnabled": BOOL, "lengthValue": U8, "timerPeriod": U16, "timerValue": U16,
            "dutyValue": U8, "counterPeriod": U8, "counterValue": U8, "counterReload": BOOL}

NOISE = {"enabled": BOOL, "mode": BOOL, "shiftRegister": U16, "lengthEnabled": BOOL, "lengthValue": U8,
         "timerPeriod": U16, "timerValue": U16, "envelopeEnabled": BOOL, "envelopeLoop": BOOL,
         "envelopeStart": BOOL, "envelopePeriod": U8, "envelopeValue": U8, "envelopeVolume": U8,
         "constantVolume": U8}

DMC = {"enabled": BOOL, "value": U8, "sampleAddress": U16, "sampleLength": U16, "currentAddress": U16,
       "currentLength": U16, "shiftRegister": U8, "bitCount": U8, "tickPeriod": U8, "tickValue": U8,
       "loop": BOOL, "irq": BOOL}

APU = {"cycle": U64, "framePeriod": U8, "frameValue": U8, "frameIRQ": BOOL, "audioBuffer": array(FLOAT),
       "audioBufferIndex": U32, "pulse1": PULSE, "pulse2": PULSE, "triangle": TRIANGLE, "noise": NOISE,
       "dmc": DMC}

CPU = {"ram": array(U8), "a": U8, "x": U8, "y": U8, "pc": U16, "sp": U8, "cycles": U64, "flags": U8,
       "interrupt": U8, "stall": U64}

PPU = {"cycle": U16, "scanline": U16, "frame": U64, "paletteData": array(U8), "nameTableData": array(U8),
       "oamData": array(U8), "v": U16, "t": U16, "x": U8, "w": BOOL, "f": BOOL, "register": U8,
       "nmiOccurred": BOOL, "nmiOutput": BOOL, "nmiPrevious": BOOL, "nmiDelay": U8, "nameTableByte": U8,
       "attributeTableByte": U8, "lowTileByte": U8, "highTileByte": U8, "tileData": U64, "spriteCount": U8,
       "spritePatterns": array(U32), "spritePositions": array(U8), "spritePriorities": array(U8),
       "spriteIndexes": array(U8), "flagNameTable": U8}
PPU.update({k: BOOL for k in ["flagIncrement", "flagSpriteTable", "flagBackgroundTable", "flagSpriteSize",
                              "flagMasterSlave", "flagGrayscale", "flagShowLeftBackground", "flagShowLeftSprites",
                              "flagShowBackground", "flagShowSprites", "flagRedTint", "flagGreenTint",
                              "flagBlueTint"]})
PPU.update({"flagSpriteZeroHit": U8, "flagSpriteOverflow": U8, "oamAddress": U8, "bufferedData": U8,
            "frontBuffer": array(U32)})

MAPPER = {"mirroringMode": U8, "ints": array(INT), "bools": array(BOOL), "uint8s": array(U8), "chr": array(U8)}

CONSOLE = {"isAutoSave": BOOL, "date": ("date",), "md5": ("str",), "cpuState": CPU, "apuState": APU,
           "ppuState": PPU, "mapperState": MAPPER, "slotIndex": I16}
CONSOLE_OPTIONAL = {"name": ("str",), "thumbnail": ("data",), "romMD5Hash": ("str",)}


def check(value, shape, path, problems):
    if isinstance(shape, dict):
        check_record(value, shape, {}, path, problems)
        return
    kind = shape[0]
    if kind == "bool":
        ok = type(value) is bool
    elif kind == "int":
        ok = type(value) is int and shape[1] <= value <= shape[2]
    elif kind == "float":
        # Float fields are single precision: the stored real must be one.
        ok = type(value) is float and (math.isnan(value) or single(value) == value)
    elif kind == "date":
        ok = isinstance(value, datetime.datetime)
    elif kind == "str":
        ok = type(value) is str
    elif kind == "data":
        ok = type(value) is bytes
    elif kind == "array":
        ok = type(value) is list
        if ok:
            for index, item in enumerate(value):
                check(item, shape[1], f"{path}[{index}]", problems)
                if len(problems) > 20:
                    return
    else:
        raise ValueError(kind)
    if not ok:
        problems.append(f"{path}: {type(value).__name__} {str(value)[:40]} is not {kind} {shape[1:]}")


def check_record(value, required, optional, path, problems):
    if type(value) is not dict:
        problems.append(f"{path}: {type(value).__name__} is not a dictionary")
        return
    for key in value:
        if key not in required and key not in optional:
            problems.append(f"{path}.{key}: unknown key")
    for key, shape in required.items():
        if key not in value:
            problems.append(f"{path}.{key}: missing")
        else:
            check(value[key], shape, f"{path}.{key}", problems)
    for key, shape in optional.items():
        if key in value:
            check(value[key], shape, f"{path}.{key}", problems)


def single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def from_json(value):
    if isinstance(value, dict):
        if set(value) == {"date_seconds_since_2001"}:
            return REFERENCE_DATE + datetime.timedelta(seconds=value["date_seconds_since_2001"])
        if set(value) == {"data_base64"}:
            return base64.b64decode(value["data_base64"])
        return {key: from_json(item) for key, item in value.items()}
    if isinstance(value, list):
        return [from_json(item) for item in value]
    return value


def compare(actual, expected, path, problems):
    if isinstance(expected, dict):
        if type(actual) is not dict or set(actual) != set(expected):
            problems.append(f"{path}: keys differ")
            return
        for key in expected:
            compare(actual[key], expected[key], f"{path}.{key}", problems)
    elif isinstance(expected, list):
        if type(actual) is not list or len(actual) != len(expected):
            problems.append(f"{path}: array differs in length")
            return
        for index, (a, e) in enumerate(zip(actual, expected)):
            compare(a, e, f"{path}[{index}]", problems)
            if len(problems) > 20:
                return
    elif type(expected) is float and type(actual) is float:
        # Float fields hold single precision: compare what both denote as a Float.
        if single(actual) != single(expected):
            problems.append(f"{path}: {actual!r} != {expected!r}")
    elif type(actual) is not type(expected) or actual != expected:
        problems.append(f"{path}: {actual!r} != {expected!r}")


def load(path):
    with open(path, "rb") as file:
        return plistlib.load(file)


def main(argv):
    mode = argv[1]
    if mode == "check" or mode == "roundtrip":
        state = load(argv[2])
        problems = []
        check_record(state, CONSOLE, CONSOLE_OPTIONAL, "state", problems)
        if mode == "check" and len(argv) > 3:
            with open(argv[3]) as file:
                compare(state, from_json(json.load(file)), "state", problems)
        for problem in problems:
            print(problem)
        if problems:
            return 1
        if mode == "roundtrip":
            with open(argv[3], "wb") as file:
                plistlib.dump(state, file, fmt=plistlib.FMT_BINARY)
        return 0
    if mode == "from-json":
        with open(argv[2]) as file:
            state = from_json(json.load(file))
        fmt = plistlib.FMT_XML if len(argv) > 4 and argv[4] == "xml" else plistlib.FMT_BINARY
        with open(argv[3], "wb") as file:
            plistlib.dump(state, file, fmt=fmt)
        return 0
    print(f"unknown mode {mode}")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
