# Builds two of the on-screen display's fonts with FontForge; run as
#   fontforge -lang=py -script build_fonts.py prompts OUT.otf DRAWINGS_DIR
#   fontforge -lang=py -script build_fonts.py merge OUT.ttf FAMILY IN.woff...
#
# prompts: the button and key prompt font from the project's drawings, one SVG file per code point
# named "<hex code point>-<what it shows>.svg". A drawing is a 100 x 100 view box of flat shapes
# (path, rect, circle, ellipse, line, polyline, polygon; no groups, transforms or text), painted in
# order: a shape in white cuts away what was painted before it, any other colour adds. The box
# spans the em, so the glyph's baseline lies at y = 80 and every glyph advances by one em.
#
# merge: one TrueType file of the faces of a family that a web font package splits by script (the
# first file's glyphs win where two files hold the same code point).
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ET

import fontforge

SVG_NS = "http://www.w3.org/2000/svg"
SHAPES = {"path", "rect", "circle", "ellipse", "line", "polyline", "polygon"}
CUT_COLOURS = {"#fff", "#ffffff", "white"}
EM = 1000
ASCENT = 800


def fail(message):
    sys.stderr.write("build_fonts.py: %s\n" % message)
    sys.exit(1)


def paint_of(element):
    for attribute in ("fill", "stroke"):
        value = element.get(attribute)
        if value and value != "none":
            return value.lower()
    # SVG's default fill is black.
    return "#000"


class Drawing:
    """Imports a drawing shape by shape into contours of the glyph's em."""

    def __init__(self, font, path):
        self.font = font
        self.path = path
        self.root = ET.parse(path).getroot()
        if self.root.tag != "{%s}svg" % SVG_NS or self.root.get("viewBox") != "0 0 100 100":
            fail("%s: not an SVG drawing with the view box 0 0 100 100" % path)

    def shapes(self):
        for element in self.root:
            if not isinstance(element.tag, str):
                continue  # a comment
            tag = element.tag.split("}")[-1]
            if tag not in SHAPES or element.get("transform"):
                fail("%s: <%s%s> is not a flat shape" % (self.path, tag, " transform" if element.get("transform") else ""))
            yield element

    def import_shape(self, element, workdir):
        # FontForge reads a whole file, so each shape is imported from a file of its own, in black.
        single = ET.Element("{%s}svg" % SVG_NS, {"viewBox": "0 0 100 100", "width": "100", "height": "100"})
        copy = ET.SubElement(single, element.tag, dict(element.attrib))
        for attribute in ("fill", "stroke"):
            if copy.get(attribute) not in (None, "none"):
                copy.set(attribute, "#000")
        name = os.path.join(workdir, "shape.svg")
        ET.ElementTree(single).write(name)
        scratch = self.font.createChar(-1, "scratch")
        scratch.clear()
        scratch.importOutlines(name, ("removeoverlap", "correctdir"))
        layer = scratch.foreground.dup()
        self.font.removeGlyph(scratch)
        layer.correctDirection()
        return layer

    def layer(self):
        painted = fontforge.layer()
        with tempfile.TemporaryDirectory() as workdir:
            for element in self.shapes():
                shape = self.import_shape(element, workdir)
                if shape.isEmpty():
                    fail("%s: a <%s> draws nothing" % (self.path, element.tag.split("}")[-1]))
                if paint_of(element) in CUT_COLOURS:
                    # Only the part of the cut that lies on paint is taken away: the two are
                    # intersected, and the intersection added with its contours reversed.
                    both = painted.dup()
                    for contour in shape:
                        both += contour
                    both.intersect()
                    both.reverseDirection()
                    for contour in both:
                        painted += contour
                else:
                    for contour in shape:
                        painted += contour
                painted.removeOverlap()
                painted.correctDirection()
        return painted


def build_prompts(out, folder):
    font = fontforge.font()
    font.encoding = "UnicodeFull"
    font.em = EM
    font.ascent = ASCENT
    font.descent = EM - ASCENT
    font.fontname = "KvexPrompts"
    font.familyname = "Kvex Prompts"
    font.fullname = "Kvex Prompts"
    font.weight = "Regular"
    font.copyright = "Drawn for kvex-gs"
    names = sorted(name for name in os.listdir(folder) if name.endswith(".svg"))
    if not names:
        fail("%s holds no drawings" % folder)
    seen = set()
    for name in names:
        match = re.fullmatch(r"([0-9A-F]{4,5})-[a-z0-9-]+\.svg", name)
        if not match:
            fail("%s: the name is not <hex code point>-<what it shows>.svg" % name)
        codepoint = int(match.group(1), 16)
        if codepoint in seen:
            fail("%s: a second drawing of U+%04X" % (name, codepoint))
        seen.add(codepoint)
        painted = Drawing(font, os.path.join(folder, name)).layer()
        if painted.isEmpty():
            fail("%s: the cuts leave nothing" % name)
        glyph = font.createChar(codepoint, "u%04X" % codepoint)
        glyph.foreground = painted
        glyph.width = EM
    font.selection.all()
    font.round()
    font.autoHint()
    font.generate(out)


def merge(out, family, inputs):
    font = fontforge.open(inputs[0])
    for other in inputs[1:]:
        font.mergeFonts(other)
    font.familyname = family
    font.generate(out)


def main(argv):
    if len(argv) == 3 and argv[0] == "prompts":
        build_prompts(argv[1], argv[2])
    elif len(argv) >= 4 and argv[0] == "merge":
        merge(argv[1], argv[2], argv[3:])
    else:
        fail("usage: build_fonts.py prompts OUT.otf DRAWINGS_DIR | merge OUT.ttf FAMILY IN...")


main(sys.argv[1:])
