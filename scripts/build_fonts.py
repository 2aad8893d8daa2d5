# Builds one of the on-screen display's fonts with FontForge; run as
#   fontforge -lang=py -script build_fonts.py merge OUT.ttf FAMILY IN.woff...
#
# merge: one TrueType file of the faces of a family that a web font package splits by script (the
# first file's glyphs win where two files hold the same code point).
import sys

import fontforge


def fail(message):
    sys.stderr.write("build_fonts.py: %s\n" % message)
    sys.exit(1)


def merge(out, family, inputs):
    font = fontforge.open(inputs[0])
    for other in inputs[1:]:
        font.mergeFonts(other)
    font.familyname = family
    font.generate(out)


def main(argv):
    if len(argv) >= 4 and argv[0] == "merge":
        merge(argv[1], argv[2], argv[3:])
    else:
        fail("usage: build_fonts.py merge OUT.ttf FAMILY IN...")


main(sys.argv[1:])
