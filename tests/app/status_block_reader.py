#!/usr/bin/env python3
"""Reads an instance status block as a manager would, with struct, and prints it as JSON.

The layout is written out here on its own, from the record's definition, so that a fault in the
program's offsets shows up as a difference."""
import json
import struct
import sys

INTS = {
    "format": 0, "rx_codec": 4, "rx_kbps": 8, "rx_channels": 12, "minus1_a": 16, "status": 20,
    "minus1_b": 24, "window": 92, "tx_codec": 160, "tx_rate": 164, "tx_bps": 168,
    "tx_channels": 172, "rx_rate": 176, "zero_304": 304, "zero_432": 432, "zero_500": 500,
    "zero_568": 568, "zero_828": 828, "sip_state": 832, "major": 836, "minor": 840, "patch": 844,
    "jitter": 848, "one": 852, "zero_916": 916, "ember_port": 920, "live_jitter": 924,
    "level0": 928, "level1": 932, "zero_1060": 1060, "group": 1064, "record_state": 1068,
    "dropped": 1216, "sequence": 1220, "underruns": 1224, "buffer": 1228, "jitter_in": 1232,
    "jitter_out": 1236, "zove": 1264, "play_state": 1268, "station_routing": 1352,
    "duplicates": 1420, "input_db": 1424, "output_db": 1428, "quality": 1432, "zero_1560": 1560,
}
TEXTS = {
    "name": (28, 64), "detail": (96, 64), "input": (180, 128), "output": (308, 128),
    "station": (436, 64), "sip_user": (504, 64), "destination": (572, 256), "driver": (856, 63),
    "warning": (936, 128), "record_file": (1072, 64), "record_time": (1136, 16),
    "connection_time": (1152, 64), "play_file": (1272, 64), "play_time": (1336, 16),
    "sip_response": (1356, 64), "message": (1436, 128),
}


def text(block, offset, width):
    raw = block[offset:offset + width]
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def main():
    block = open(sys.argv[1], "rb").read()
    if len(block) != 1564 or block[0] <= 6:
        print(json.dumps({"error": "not a status block", "size": len(block)}))
        return 1
    out = {k: struct.unpack_from("<i", block, o)[0] for k, o in INTS.items()}
    out.update({k: text(block, o, w) for k, (o, w) in TEXTS.items()})
    out["mic_levels"] = list(struct.unpack_from("<9B", block, 1240))
    out["net_levels"] = list(struct.unpack_from("<9B", block, 1252))
    out["level_bytes"] = list(struct.unpack_from("<8B", block, 928))
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
