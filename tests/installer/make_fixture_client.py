"""Writes the client files of the installer tests' fixture payload into the folder named by the
first argument: nested folders, an empty file, blanks and non-ASCII names, and 3 MiB of
compressible data that packs to a few KiB (more than the 1 MiB volume of the full-disk test
can hold, in an archive that fits on it)."""
import os
import shutil
import sys

root = sys.argv[1]
shutil.rmtree(root, ignore_errors=True)
files = {
    "plugins/platforms/libqxcb.txt": b"platform plug-in stand-in\n",
    "翻译/说明 文件.txt": "说明\n".encode("utf-8"),
    "empty.dat": b"",
    "data/compressible.bin": b"".join(
        b"compressible line %08d of the fixture payload\n" % i for i in range(70000)),
}
for name, data in files.items():
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
