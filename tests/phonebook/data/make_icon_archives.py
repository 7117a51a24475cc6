"""Builds the icon archives the phonebook tests read: a good one and a hostile one.

usage: make_icon_archives.py <out folder> <png file>
"""
import stat
import struct
import sys
import zipfile

out, png_path = sys.argv[1], sys.argv[2]
png = open(png_path, "rb").read()

with zipfile.ZipFile(f"{out}/good.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("icons/"), b"")
    z.writestr("icons/a.png", png)
    z.writestr("b.png", png)


def link(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3  # Unix, so the mode bits count
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    return info, target


with zipfile.ZipFile(f"{out}/hostile.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("../../evil.png", png)
    z.writestr("/abs.png", png)
    z.writestr("..\\back.png", png)
    z.writestr("C:/drive.png", png)
    z.writestr(*link("link.png", b"/etc/passwd"))
    z.writestr(zipfile.ZipInfo("big.png"), png)  # stored; its size is made to lie below
    z.writestr("huge.png", b"\0" * (3 << 20))
    z.writestr("ok.png", png)

# Declare big.png as 1 GiB in its local header and in the central directory.
data = bytearray(open(f"{out}/hostile.zip", "rb").read())
pos = data.find(b"PK\x01\x02")
while pos >= 0:
    name_len = struct.unpack_from("<H", data, pos + 28)[0]
    if bytes(data[pos + 46:pos + 46 + name_len]) == b"big.png":
        struct.pack_into("<I", data, pos + 24, 1 << 30)
        local = struct.unpack_from("<I", data, pos + 42)[0]
        struct.pack_into("<I", data, local + 22, 1 << 30)
    pos = data.find(b"PK\x01\x02", pos + 4)
open(f"{out}/hostile.zip", "wb").write(bytes(data))

with zipfile.ZipFile(f"{out}/many.zip", "w", zipfile.ZIP_STORED) as z:
    for i in range(2000):
        z.writestr(f"i{i}.png", png)
