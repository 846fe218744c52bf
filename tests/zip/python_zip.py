# Writes one entry "doc.cry" with Python's zipfile: python_zip.py SOURCE ARCHIVE METHOD [unseekable]
# An unseekable output makes zipfile put the sizes and CRC in a data descriptor.
import sys
import zipfile

source, archive, method = sys.argv[1:4]
unseekable = len(sys.argv) > 4 and sys.argv[4] == "unseekable"
methods = {"deflate": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}


class Unseekable:
    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


with open(archive, "wb") as f:
    out = Unseekable(f) if unseekable else f
    with zipfile.ZipFile(out, "w", compression=methods[method]) as z:
        z.write(source, "doc.cry")
