#!/usr/bin/env python3
"""Writes the application's own drawings as SVG files next to this script.

One style for every button: a light glyph of round-capped strokes on a dark translucent rounded
plate, so it reads on live video and on the light lists alike; a state that is on is a coloured
plate (blue for on and selected, green for control on, red for recording). Full-screen pictures
(logo, flight background, help pages) are drawn for their layout and paint their background past
the edges, so a page of another shape is filled and its content stays centred and unstretched.
The text in the pictures uses the stroke letters defined here (SDL2_image draws no SVG text).

Run it after changing a drawing: python3 make-artwork.py
"""
import math
import os

WHITE = "#ffffff"
INK = "#0b1220"          # dark outline and plate colour
PLATE_OPACITY = 0.58
BLUE = "#1f8fff"          # on / selected / pressed
GREEN = "#22b36b"         # control on
RED = "#e8383d"           # recording, emergency stop
AMBER = "#ffb42e"
SKY_TOP = "#0c2744"
SKY_BOTTOM = "#2b7fbf"

OUT = os.path.dirname(os.path.abspath(__file__))


def svg(width, height, body, view=None, aspect=None):
    vb = view or f"0 0 {width} {height}"
    pa = f' preserveAspectRatio="{aspect}"' if aspect else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="{vb}"{pa}>\n{body}</svg>\n')


def write(name, text):
    with open(os.path.join(OUT, name + ".svg"), "w") as f:
        f.write(text)


def fmt(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return s if s != "-0" else "0"


# ---------------------------------------------------------------- stroke letters
# Each glyph: (advance width, path data in a box 6 units high, y down, baseline at 6, dots).
GLYPHS = {
    "A": (4.4, "M0 6 L2.2 0 L4.4 6 M0.75 4 H3.65", []),
    "B": (4.0, "M0 6 V0 H2.3 A1.45 1.45 0 0 1 2.3 2.9 H0 M2.3 2.9 H2.45 A1.55 1.55 0 0 1 2.45 6 H0", []),
    "C": (4.2, "M4.1 1.1 A2.6 3 0 1 0 4.1 4.9", []),
    "D": (4.2, "M0 0 V6 H1.6 A2.6 3 0 0 0 1.6 0 Z", []),
    "E": (3.7, "M3.7 0 H0 V6 H3.7 M0 2.9 H3", []),
    "F": (3.6, "M3.6 0 H0 V6 M0 2.9 H3", []),
    "G": (4.4, "M4.1 1.1 A2.6 3 0 1 0 4.4 3.6 V3.3 H2.5", []),
    "H": (4.2, "M0 0 V6 M4.2 0 V6 M0 2.9 H4.2", []),
    "I": (0.0, "M0 0 V6", []),
    "J": (3.2, "M3.2 0 V4.4 A1.6 1.6 0 0 1 0 4.4", []),
    "K": (4.0, "M0 0 V6 M4 0 L0 3.8 M1.45 2.45 L4 6", []),
    "L": (3.5, "M0 0 V6 H3.5", []),
    "M": (5.2, "M0 6 V0 L2.6 4.2 L5.2 0 V6", []),
    "N": (4.2, "M0 6 V0 L4.2 6 V0", []),
    "O": (4.8, "M2.4 0 A2.4 3 0 1 0 2.4 6 A2.4 3 0 1 0 2.4 0 Z", []),
    "P": (3.9, "M0 6 V0 H2.3 A1.6 1.6 0 0 1 2.3 3.2 H0", []),
    "Q": (4.8, "M2.4 0 A2.4 3 0 1 0 2.4 6 A2.4 3 0 1 0 2.4 0 Z M2.9 4.3 L4.8 6.3", []),
    "R": (4.0, "M0 6 V0 H2.3 A1.6 1.6 0 0 1 2.3 3.2 H0 M2.1 3.2 L4 6", []),
    "S": (3.9, "M3.7 0.8 Q3.1 0 1.95 0 Q0.2 0 0.2 1.55 Q0.2 2.65 1.95 2.95 Q3.9 3.3 3.9 4.5 Q3.9 6 1.95 6 "
               "Q0.6 6 0 5.1", []),
    "T": (4.2, "M0 0 H4.2 M2.1 0 V6", []),
    "U": (4.2, "M0 0 V3.9 A2.1 2.1 0 0 0 4.2 3.9 V0", []),
    "V": (4.4, "M0 0 L2.2 6 L4.4 0", []),
    "W": (6.0, "M0 0 L1.5 6 L3 1.4 L4.5 6 L6 0", []),
    "X": (4.2, "M0 0 L4.2 6 M4.2 0 L0 6", []),
    "Y": (4.4, "M0 0 L2.2 3.1 L4.4 0 M2.2 3.1 V6", []),
    "Z": (4.0, "M0 0 H4 L0 6 H4", []),
    "0": (3.8, "M1.9 0 A1.9 3 0 1 0 1.9 6 A1.9 3 0 1 0 1.9 0 Z", []),
    "1": (2.0, "M0 1.2 L1.6 0 V6", []),
    "2": (3.9, "M0.2 1.3 Q0.7 0 1.95 0 Q3.8 0 3.8 1.7 Q3.8 2.7 2.6 3.7 L0 6 H3.9", []),
    "3": (3.9, "M0.3 0 H3.6 L1.7 2.4 Q3.9 2.4 3.9 4.2 Q3.9 6 1.9 6 Q0.6 6 0 5.1", []),
    "4": (4.2, "M3.1 6 V0 L0 4.2 H4.2", []),
    "5": (3.9, "M3.7 0 H0.6 L0.3 2.7 Q1 2.3 1.95 2.3 Q3.9 2.3 3.9 4.15 Q3.9 6 1.95 6 Q0.6 6 0 5.1", []),
    "6": (3.9, "M3.5 0.4 Q3 0 2.2 0 Q0.1 0 0.1 3.6 V4.1 A1.9 1.9 0 1 0 1.95 2.25 Q0.9 2.25 0.1 3.2", []),
    "7": (3.9, "M0 0 H3.9 L1.4 6", []),
    "8": (3.9, "M1.95 2.8 A1.5 1.4 0 1 1 1.95 0 A1.5 1.4 0 1 1 1.95 2.8 A1.85 1.6 0 1 1 1.95 6 "
               "A1.85 1.6 0 1 1 1.95 2.8 Z", []),
    "9": (3.9, "M0.4 5.6 Q0.9 6 1.7 6 Q3.8 6 3.8 2.4 V1.9 A1.9 1.9 0 1 0 1.95 3.75 Q3 3.75 3.8 2.8", []),
    "-": (2.4, "M0 3.3 H2.4", []),
    "+": (3.6, "M0 3.2 H3.6 M1.8 1.4 V5", []),
    "/": (3.0, "M0 6.3 L3 -0.3", []),
    ":": (0.0, "", [(0, 1.9), (0, 5.6)]),
    ".": (0.0, "", [(0, 5.6)]),
    ",": (0.6, "M0.6 5.4 L0 6.9", []),
    "'": (0.0, "M0 0 V1.8", []),
    "?": (3.7, "M0 1.4 Q0.3 0 1.9 0 Q3.7 0 3.7 1.6 Q3.7 2.6 2.6 3.1 Q1.9 3.5 1.9 4.3", [(1.9, 5.7)]),
    "!": (0.0, "M0 0 V4.1", [(0, 5.7)]),
    "(": (1.4, "M1.4 -0.4 Q0 1.2 0 3 Q0 4.8 1.4 6.4", []),
    ")": (1.4, "M0 -0.4 Q1.4 1.2 1.4 3 Q1.4 4.8 0 6.4", []),
    " ": (2.2, "", []),
}
GAP = 1.35  # units between letters


def text_width(s, size, spacing=1.0):
    k = size / 6.0
    n = 0.0
    for i, ch in enumerate(s):
        w = GLYPHS[ch][0]
        n += w + (GAP * spacing if i + 1 < len(s) else 0)
    return n * k


def text(s, x, y, size, color=WHITE, anchor="middle", weight=0.95, spacing=1.0, opacity=1.0):
    """Stroke letters of cap height `size` with the baseline at y; weight is the stroke width in
    glyph units (6 units = cap height)."""
    k = size / 6.0
    w = text_width(s, size, spacing)
    x0 = x - w / 2 if anchor == "middle" else (x - w if anchor == "end" else x)
    paths, dots = [], []
    pen = 0.0
    for ch in s:
        adv, d, pts = GLYPHS[ch]
        if d:
            paths.append(f'<path transform="translate({fmt(pen)} 0)" d="{d}"/>')
        for (dx, dy) in pts:
            dots.append(f'<circle cx="{fmt(pen + dx)}" cy="{fmt(dy)}" r="{fmt(weight * 0.62)}"/>')
        pen += adv + GAP * spacing
    op = f' opacity="{opacity}"' if opacity != 1.0 else ""
    return (f'<g transform="translate({fmt(x0)} {fmt(y - size)}) scale({fmt(k)})"{op}>'
            f'<g fill="none" stroke="{color}" stroke-width="{weight}" stroke-linecap="round" '
            f'stroke-linejoin="round">{"".join(paths)}</g>'
            f'<g fill="{color}" stroke="none">{"".join(dots)}</g></g>\n')


# ---------------------------------------------------------------- glyphs (48 x 48 box)
SW = 2.7  # glyph stroke width


def stroke(d, width=SW, color=WHITE, extra=""):
    return (f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{width}" stroke-linecap="round" '
            f'stroke-linejoin="round"{extra}/>\n')


def fill(d, color=WHITE, extra=""):
    return f'<path d="{d}" fill="{color}"{extra}/>\n'


def circle(cx, cy, r, color=WHITE, width=None, extra=""):
    if width is None:
        return f'<circle cx="{fmt(cx)}" cy="{fmt(cy)}" r="{fmt(r)}" fill="{color}"{extra}/>\n'
    return (f'<circle cx="{fmt(cx)}" cy="{fmt(cy)}" r="{fmt(r)}" fill="none" stroke="{color}" '
            f'stroke-width="{width}"{extra}/>\n')


def rrect(x, y, w, h, r, color=None, stroke_color=None, width=SW, extra=""):
    f = color or "none"
    s = f' stroke="{stroke_color}" stroke-width="{width}" stroke-linejoin="round"' if stroke_color else ""
    return (f'<rect x="{fmt(x)}" y="{fmt(y)}" width="{fmt(w)}" height="{fmt(h)}" rx="{fmt(r)}" '
            f'fill="{f}"{s}{extra}/>\n')


def arrow_head(x, y, angle_deg, size=5.5, width=SW, color=WHITE):
    """An open arrow head with its tip at (x, y) pointing along angle (0 = right, 90 = down)."""
    a = math.radians(angle_deg)
    pts = []
    for side in (-1, 1):
        b = a + math.pi + side * math.radians(42)
        pts.append((x + size * math.cos(b), y + size * math.sin(b)))
    return stroke(f"M{fmt(pts[0][0])} {fmt(pts[0][1])} L{fmt(x)} {fmt(y)} L{fmt(pts[1][0])} {fmt(pts[1][1])}",
                  width, color)


def arc_path(cx, cy, r, a0, a1):
    """A circular arc from angle a0 to a1 (degrees, clockwise on screen)."""
    x0, y0 = cx + r * math.cos(math.radians(a0)), cy + r * math.sin(math.radians(a0))
    x1, y1 = cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1))
    large = 1 if (a1 - a0) % 360 > 180 else 0
    return f"M{fmt(x0)} {fmt(y0)} A{fmt(r)} {fmt(r)} 0 {large} 1 {fmt(x1)} {fmt(y1)}"


def quad_glyph(cx, cy, s, color=WHITE, width=SW):
    """A four-rotor aircraft seen from above, arms s from the centre."""
    out = ""
    for ang in (45, 135, 225, 315):
        a = math.radians(ang)
        ex, ey = cx + s * math.cos(a), cy + s * math.sin(a)
        ix, iy = cx + s * 0.3 * math.cos(a), cy + s * 0.3 * math.sin(a)
        out += stroke(f"M{fmt(ix)} {fmt(iy)} L{fmt(ex)} {fmt(ey)}", width, color)
        out += circle(ex, ey, s * 0.42, color, width * 0.8)
    out += rrect(cx - s * 0.3, cy - s * 0.36, s * 0.6, s * 0.72, s * 0.2, color)
    return out


def g_camera():
    return (rrect(10.5, 17, 27, 18.5, 3.5, stroke_color=WHITE)
            + stroke("M18 17 L20.5 12.8 H27.5 L30 17")
            + circle(24, 26.2, 5.2, WHITE, SW)
            + circle(33.2, 21.3, 1.4))


def g_video(dot=RED):
    return (rrect(9, 16.5, 21, 16, 3.5, stroke_color=WHITE)
            + stroke("M30 22.5 L38.5 18 V31 L30 26.5 Z")
            + circle(15.5, 24.5, 3.1, dot))


def g_gallery():
    return (stroke("M16 11.5 H35 A3 3 0 0 1 38 14.5 V29")
            + rrect(10, 16, 23.5, 20.5, 3, stroke_color=WHITE)
            + stroke("M12.5 33.5 L19 26 L23.5 30.5 L26.5 27.5 L31 33", 2.3)
            + circle(27.3, 21.6, 2.3))


def g_stick():
    return (stroke("M24 30 V19.5")
            + circle(24, 15.5, 5)
            + rrect(13, 29, 22, 7.5, 3.75, stroke_color=WHITE))


def g_stick_off():
    slash = stroke("M12 12 L36 36", 6.2, INK, ' stroke-opacity="0.9"') + stroke("M12 12 L36 36", 2.8)
    return f'<g opacity="0.7">{g_stick()}</g>\n' + slash


def g_speed(level):
    """A speed gauge of three segments, `level` of them lit, the needle on the last lit one."""
    cx, cy, r = 24, 30, 14
    out = ""
    for i in range(3):
        a0, a1 = 180 + i * 60 + 5, 180 + (i + 1) * 60 - 5
        lit = i < level
        out += stroke(arc_path(cx, cy, r, a0, a1), 4.2 if lit else 2.4,
                      extra="" if lit else ' stroke-opacity="0.45"')
    needle = math.radians(180 + (level - 0.5) * 60)
    out += stroke(f"M{cx} {cy} L{fmt(cx + 10 * math.cos(needle))} {fmt(cy + 10 * math.sin(needle))}", 2.6)
    out += circle(cx, cy, 3.2)
    return out


def g_tilt():
    phone = ('<g transform="rotate(-24 24 24)">' + rrect(18.5, 12.5, 11, 23, 2.6, stroke_color=WHITE)
             + circle(24, 31.8, 1.2) + '</g>\n')
    left = stroke(arc_path(24, 24, 15.5, 150, 212))
    right = stroke(arc_path(24, 24, 15.5, 330, 392))
    return (phone + left + arrow_head(24 + 15.5 * math.cos(math.radians(212)),
                                      24 + 15.5 * math.sin(math.radians(212)), 212 + 90, 4.2)
            + right + arrow_head(24 + 15.5 * math.cos(math.radians(392)),
                                 24 + 15.5 * math.sin(math.radians(392)), 392 + 90, 4.2))


def g_height_limit(on):
    ceiling = stroke("M12 13 H36", 3.2) if on else stroke("M12 13 H36", 2.2, extra=' stroke-dasharray="3 3.2"')
    return (ceiling + stroke("M24 36 V19") + arrow_head(24, 18.5, 270, 6.5)
            + stroke("M14.5 36 H33.5", 2.2, extra=' stroke-opacity="0.7"'))


def g_flip():
    return (fill("M24 10.5 L33.5 21 H14.5 Z")
            + stroke("M14.5 27 H33.5 L24 37.5 Z", 2.2)
            + stroke("M10 24 H38", 1.6, extra=' stroke-dasharray="2.5 2.5"'))


def g_split():
    return rrect(8.5, 15, 14.5, 18, 2.5, stroke_color=WHITE) + rrect(25, 15, 14.5, 18, 2.5, stroke_color=WHITE)


def g_home():
    return (stroke("M11 23.5 L24 12 L37 23.5")
            + stroke("M15 21 V35.5 H33 V21")
            + rrect(21, 27.5, 6, 8, 1.2, WHITE))


def g_back():
    return stroke("M36 24 H13.5") + stroke("M22.5 14.5 L13 24 L22.5 33.5")


def g_chevron(direction, size=9):
    """A chevron around the centre pointing left, right, up or down."""
    if direction == "left":
        d = f"M{24 + size * 0.5} {24 - size} L{24 - size * 0.5} 24 L{24 + size * 0.5} {24 + size}"
    elif direction == "right":
        d = f"M{24 - size * 0.5} {24 - size} L{24 + size * 0.5} 24 L{24 - size * 0.5} {24 + size}"
    elif direction == "up":
        d = f"M{24 - size} {24 + size * 0.5} L24 {24 - size * 0.5} L{24 + size} {24 + size * 0.5}"
    else:
        d = f"M{24 - size} {24 - size * 0.5} L24 {24 + size * 0.5} L{24 + size} {24 - size * 0.5}"
    return stroke(d, 3.4)


def g_headless():
    return (circle(24, 24, 13.5, WHITE, 2, ' stroke-dasharray="3.2 2.6"')
            + quad_glyph(24, 24, 6.2, WHITE, 2)
            + fill("M24 5.8 L28 11.5 H20 Z"))


def g_calibrate():
    return (circle(24, 24, 10, WHITE, SW)
            + stroke("M24 8.5 V14 M24 34 V39.5 M8.5 24 H14 M34 24 H39.5")
            + circle(24, 24, 2.6))


def g_track():
    return (stroke("M11.5 35 C 16 22, 24 38, 28 26 S 33 14, 36 13", 2.4, extra=' stroke-dasharray="3.4 3"')
            + circle(11.5, 35, 2.8)
            + arrow_head(36.5, 12.7, -28, 5.5))


def g_takeoff():
    return (stroke("M12 36.5 H36", 3)
            + stroke("M24 31.5 V12") + arrow_head(24, 11.5, 270, 7.5)
            + stroke("M15 29 H19 M29 29 H33", 2.2, extra=' stroke-opacity="0.75"'))


def g_landing():
    return (stroke("M12 36.5 H36", 3)
            + stroke("M24 11.5 V31") + arrow_head(24, 31.5, 90, 7.5)
            + stroke("M15 12 H19 M29 12 H33", 2.2, extra=' stroke-opacity="0.75"'))


def g_stop():
    pts = []
    for i in range(8):
        a = math.radians(22.5 + 45 * i)
        pts.append(f"{fmt(24 + 13.5 * math.cos(a))} {fmt(24 + 13.5 * math.sin(a))}")
    return stroke("M" + " L".join(pts) + " Z", 2.6) + rrect(16, 21.6, 16, 4.8, 1.6, WHITE)


def g_roll():
    r = 13
    return (stroke(arc_path(24, 24, r, -60, 230))
            + arrow_head(24 + r * math.cos(math.radians(230)), 24 + r * math.sin(math.radians(230)), 320, 5.5)
            + quad_glyph(24, 24, 4.6, WHITE, 1.8))


def g_corners(outward):
    out = ""
    for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
        cx, cy = 24 + sx * 12.5, 24 + sy * 10.5
        if outward:
            d = f"M{fmt(cx)} {fmt(cy - sy * 6.5)} V{fmt(cy)} H{fmt(cx - sx * 6.5)}"
        else:
            ix, iy = 24 + sx * 5, 24 + sy * 4
            d = f"M{fmt(ix + sx * 6.5)} {fmt(iy)} H{fmt(ix)} V{fmt(iy + sy * 6.5)}"
        out += stroke(d, 3)
    return out


def g_goggles():
    d = ("M9 22.5 Q9 16.5 15 16.5 H33 Q39 16.5 39 22.5 V27.5 Q39 33.5 33 33.5 H29.5 L26.8 29.6 "
         "Q24 27.8 21.2 29.6 L18.5 33.5 H15 Q9 33.5 9 27.5 Z")
    return stroke(d, 2.5) + circle(17, 24.5, 3.2) + circle(31, 24.5, 3.2)


def g_check():
    return stroke("M12.5 25 L20.5 33 L36 16", 3.6)


def g_pause():
    return rrect(15.5, 13.5, 6, 21, 1.8, WHITE) + rrect(26.5, 13.5, 6, 21, 1.8, WHITE)


def g_play(scale=1.0):
    s = scale
    return fill(f"M{fmt(24 - 6.5 * s)} {fmt(24 - 10.5 * s)} L{fmt(24 + 10 * s)} 24 L{fmt(24 - 6.5 * s)} "
                f"{fmt(24 + 10.5 * s)} Z", extra=' stroke="#ffffff" stroke-width="2" stroke-linejoin="round"')


def g_trash():
    return (stroke("M13 15.5 H35")
            + stroke("M20 15.5 V12 H28 V15.5", 2.4)
            + stroke("M16 15.5 L17.6 35.5 H30.4 L32 15.5")
            + stroke("M21 20.5 V30.5 M27 20.5 V30.5", 2.2))


def g_download():
    return (stroke("M24 10.5 V28") + stroke("M16.5 21 L24 28.5 L31.5 21")
            + stroke("M12.5 29.5 V35.5 H35.5 V29.5"))


def g_card(color=WHITE, width=SW):
    return stroke("M16 10.5 H29 L34 15.5 V37.5 H16 Z", width, color) + stroke("M20 11 V15.5 M24 11 V15.5 M28 11 V15.5",
                                                                          1.8, color)


def g_question():
    return (stroke("M17 17.5 Q17.5 11.5 24 11.5 Q31 11.5 31 17.5 Q31 21.5 26.5 23.5 Q24 24.8 24 28.5", 3.4)
            + circle(24, 35, 2.4))


def g_gear():
    outer, inner, teeth = 14.5, 10.5, 8
    pts = []
    for i in range(teeth):
        base = 360 / teeth * i
        for off, r in ((-13, inner), (-7, outer), (7, outer), (13, inner)):
            a = math.radians(base + off)
            pts.append(f"{fmt(24 + r * math.cos(a))} {fmt(24 + r * math.sin(a))}")
    d = "M" + " L".join(pts) + " Z"
    return stroke(d, 2.4) + circle(24, 24, 4.6, WHITE, 2.6)


# ---------------------------------------------------------------- plates and buttons
def plate(color=None, shape="round", box=(2, 2, 44, 44), radius=11):
    x, y, w, h = box
    if color:
        body = (f'fill="{color}" fill-opacity="0.92" stroke="{WHITE}" stroke-opacity="0.55" '
                f'stroke-width="1.2"')
    else:
        body = (f'fill="{INK}" fill-opacity="{PLATE_OPACITY}" stroke="{WHITE}" stroke-opacity="0.3" '
                f'stroke-width="1"')
    if shape == "circle":
        return f'<circle cx="{fmt(x + w / 2)}" cy="{fmt(y + h / 2)}" r="{fmt(min(w, h) / 2)}" {body}/>\n'
    return f'<rect x="{fmt(x)}" y="{fmt(y)}" width="{fmt(w)}" height="{fmt(h)}" rx="{radius}" {body}/>\n'


def button(name, glyph, color=None, size=(48, 48), shape="round"):
    write(name, svg(size[0], size[1], plate(color, shape) + glyph, view="0 0 48 48"))


def icon_at(glyph, x, y, side, color=None, shape="round"):
    """A button's drawing placed in a picture: its 48-unit box at (x, y), `side` wide."""
    return (f'<g transform="translate({fmt(x)} {fmt(y)}) scale({fmt(side / 48)})">' + plate(color, shape) + glyph
            + "</g>\n")


def write_buttons():
    # Top bar and its repeats in the VR overlay.
    button("topPhoto", g_camera())
    button("topPhoto_h", g_camera(), BLUE)
    button("topVideo", g_video())
    button("topVideo_h", g_video(WHITE), RED)
    button("topGallery", g_gallery())
    button("topGallery_h", g_gallery(), BLUE)
    button("topControlOff", g_stick_off())
    button("topControlOn", g_stick(), GREEN)
    button("topSpeedMin", g_speed(1))
    button("topSpeedMiddle", g_speed(2))
    button("topSpeedMax", g_speed(3))
    button("topGyroscope", g_tilt())
    button("topGyroscope_h", g_tilt(), BLUE)
    button("topLimited", g_height_limit(False))
    button("topLimited_h", g_height_limit(True), BLUE)
    button("flipscreen", g_flip())
    button("splitscreen", g_split())
    button("return_main_new", g_home())
    button("fullscreen1", g_corners(True))
    # Drop-down menu.
    button("topHeadless", g_headless())
    button("topHeadless_h", g_headless(), BLUE)
    button("topGyroCalibrate", g_calibrate())
    button("topGyroCalibrate_h", g_calibrate(), BLUE)
    button("topTrack", g_track())
    button("topTrack_h", g_track(), BLUE)
    # Flight screen.
    button("takeoff", g_takeoff())
    button("takeoff_h", g_takeoff(), BLUE)
    button("landing", g_landing())
    button("landing_h", g_landing(), BLUE)
    button("emergencyStop", g_stop(), RED)
    button("emergencyStop_h", g_stop(), "#a5161b")
    button("topRoll", g_roll())
    button("topRoll_h", g_roll(), BLUE)
    # Shared back button (settings, help, galleries, card screens) at its phone size.
    button("return", g_back(), size=(55, 52))
    # Card list rows.
    button("play_g-hd", g_play(0.85), size=(40, 38))
    button("play_gh-hd", g_play(0.85), BLUE, size=(40, 38))
    button("delete-hd", g_trash(), size=(40, 38))
    button("delete_h-hd", g_trash(), RED, size=(40, 38))
    button("download-hd", g_download(), size=(40, 38))
    button("download_h-hd", g_download(), BLUE, size=(40, 38))
    # Player.
    button("done", g_check(), size=(40, 30))
    button("stopPlay", g_pause(), size=(30, 30))
    button("startPlay_H", g_play(), size=(30, 30))
    button("3D", g_goggles(), size=(30, 30))
    button("3D_h", g_goggles(), BLUE, size=(30, 30))
    button("fullscreen", g_corners(True), size=(30, 30))
    button("fullscreen_exit", g_corners(False), size=(30, 30))
    # Trim buttons (round).
    for name, d in (("trimUp", "up"), ("trimDown", "down"), ("trimLeft", "left"), ("trimRight", "right")):
        button(name, g_chevron(d), size=(34, 34), shape="circle")
    # Logo screen buttons.
    button("logoSetup", g_gear(), size=(50, 50))
    button("logoHelp", g_question(), size=(40, 50))


def write_card_indicator():
    # The SD-card recording indicator blinks between these two (15 or 20 points square).
    card = "M3.5 1 H12.5 L16.5 5 V19 H3.5 Z"
    lit = (fill(card, RED, f' stroke="{WHITE}" stroke-width="1.4" stroke-linejoin="round"')
           + circle(10, 12, 3))
    dark = fill(card, "#4a0d10", f' fill-opacity="0.85" stroke="{WHITE}" stroke-opacity="0.55" '
                                 f'stroke-width="1.2" stroke-linejoin="round"')
    write("DevRecord_h", svg(20, 20, lit))
    write("DevRecord", svg(20, 20, dark))


def trim_rail(length, thick):
    body = rrect(1, thick / 2 - 5, length - 2, 10, 5, INK, WHITE, 1, f' fill-opacity="{PLATE_OPACITY}" '
                                                                     f'stroke-opacity="0.4"')
    ticks = ""
    n = 10
    for i in range(n + 1):
        x = 8 + (length - 16) * i / n
        h = 6 if i == n // 2 else 2.6
        op = 0.95 if i == n // 2 else 0.55
        ticks += stroke(f"M{fmt(x)} {fmt(thick / 2 - h / 2)} V{fmt(thick / 2 + h / 2)}", 1.3,
                        extra=f' stroke-opacity="{op}"')
    return body + ticks


def write_trims():
    # Rails (the knob slides along them) and knobs, horizontal and vertical.
    write("trimHBg", svg(147, 23, trim_rail(147, 23)))
    write("trimVBg", svg(23, 147, f'<g transform="translate(23 0) rotate(90)">{trim_rail(147, 23)}</g>\n'))
    knob = rrect(1, 1, 8, 28, 3.2, WHITE, BLUE, 1.6) + stroke("M5 9 V21", 1.4, BLUE)
    write("trimHFore", svg(10, 30, knob))
    write("trimVFore", svg(30, 10, f'<g transform="translate(30 0) rotate(90)">{knob}</g>\n'))


def write_aircraft():
    # The aircraft that follows a drawn path: dark outline under a light drawing, nose marked.
    body = ""
    for color, w in ((INK, 5.2), (WHITE, 2.4)):
        body += f'<g opacity="{0.7 if color == INK else 1}">' + quad_glyph(20, 20, 11, color, w) + "</g>\n"
    body += fill("M20 3 L24.5 9 H15.5 Z", AMBER, f' stroke="{INK}" stroke-width="1"')
    write("aircraft", svg(40, 40, body))


def write_plain():
    write("black", svg(16, 16, '<rect x="0" y="0" width="16" height="16" fill="#000000"/>\n', aspect="none"))


def gradient(ident, stops, x1=0, y1=0, x2=0, y2=1, units=None):
    u = f' gradientUnits="{units}"' if units else ""
    if not units:  # fractions of the shape's box, which the rasterizer reads as percentages only
        x1, y1, x2, y2 = (f"{fmt(v * 100)}%" for v in (x1, y1, x2, y2))
    else:
        x1, y1, x2, y2 = (fmt(v) for v in (x1, y1, x2, y2))
    st = "".join(f'<stop offset="{o}" stop-color="{c}"{"" if a == 1 else f" stop-opacity={chr(34)}{a}{chr(34)}"}/>'
                 for (o, c, a) in stops)
    return (f'<linearGradient id="{ident}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}"{u}>{st}'
            f'</linearGradient>\n')


def bleed_rect(w, h, fill_attr):
    """A rectangle well past the picture's edges, so any shape of page is covered."""
    return f'<rect x="{fmt(-w)}" y="{fmt(-h)}" width="{fmt(3 * w)}" height="{fmt(3 * h)}" {fill_attr}/>\n'


def hills(w, h, base, color, opacity, seed):
    """A ridge of soft hills across (and past) the width, its foot well below the picture."""
    pts = []
    n = 9
    for i in range(n + 1):
        x = -w * 0.6 + (w * 2.2) * i / n
        y = base - h * (0.05 + 0.04 * math.sin(i * 1.7 + seed) + 0.03 * math.cos(i * 2.9 + seed * 2))
        pts.append((x, y))
    d = f"M{fmt(pts[0][0])} {fmt(h * 2)} L{fmt(pts[0][0])} {fmt(pts[0][1])}"
    for i in range(1, len(pts)):
        (x0, y0), (x1, y1) = pts[i - 1], pts[i]
        d += f" Q{fmt((x0 + x1) / 2)} {fmt(min(y0, y1) - h * 0.03)} {fmt(x1)} {fmt(y1)}"
    d += f" L{fmt(pts[-1][0])} {fmt(h * 2)} Z"
    return f'<path d="{d}" fill="{color}" fill-opacity="{opacity}"/>\n'


def big_quad(cx, cy, s, width):
    """The aircraft emblem: four rotors with blur rings, seen from above."""
    out = ""
    for ang in (45, 135, 225, 315):
        a = math.radians(ang)
        ex, ey = cx + s * math.cos(a), cy + s * 0.62 * math.sin(a)
        out += stroke(f"M{fmt(cx)} {fmt(cy)} L{fmt(ex)} {fmt(ey)}", width)
        out += (f'<ellipse cx="{fmt(ex)}" cy="{fmt(ey)}" rx="{fmt(s * 0.46)}" ry="{fmt(s * 0.16)}" fill="{WHITE}" '
                f'fill-opacity="0.22" stroke="{WHITE}" stroke-width="{fmt(width * 0.55)}"/>\n')
        out += circle(ex, ey, width * 0.9)
    out += (f'<ellipse cx="{fmt(cx)}" cy="{fmt(cy)}" rx="{fmt(s * 0.34)}" ry="{fmt(s * 0.22)}" fill="{WHITE}"/>\n')
    out += circle(cx, cy + s * 0.05, s * 0.1, SKY_TOP)
    return out


def logo_picture(w, h):
    s = h / 320 if w / h > 1.4 else 2.2  # the phones' picture, larger on the tablet
    cx = w / 2
    defs = "<defs>" + gradient("sky", [(0, SKY_TOP, 1), (0.62, SKY_BOTTOM, 1), (1, "#6cb8e6", 1)], 0, 0, 0, h,
                               "userSpaceOnUse") + "</defs>\n"
    body = defs + bleed_rect(w, h, 'fill="url(#sky)"')
    for (x, y, rx, ry, op) in ((0.18, 0.2, 60, 10, 0.10), (0.8, 0.14, 80, 12, 0.08), (0.62, 0.33, 50, 8, 0.07)):
        body += (f'<ellipse cx="{fmt(w * x)}" cy="{fmt(h * y)}" rx="{fmt(rx * s)}" ry="{fmt(ry * s)}" '
                 f'fill="{WHITE}" fill-opacity="{op}"/>\n')
    body += hills(w, h, h * 0.93, "#173f66", 0.85, 0.3)
    body += hills(w, h, h * 1.02, "#0d2540", 0.95, 1.9)
    cy = h * 0.25 if s < 2 else h * 0.28
    body += big_quad(cx, cy, 44 * s, 3.2 * s)
    body += text("SKYHOP", cx, cy + 76 * s, 34 * s, WHITE, weight=1.05, spacing=1.7)
    body += text("LIVE VIDEO  -  FLIGHT CONTROL", cx, cy + 95 * s, 8 * s, WHITE, weight=0.9, spacing=1.3,
                 opacity=0.8)
    return svg(w, h, body)


def write_logo():
    write("Logo", logo_picture(480, 320))
    write("Logo-568h", logo_picture(568, 320))
    write("Logo-hd", logo_picture(1024, 768))
    pill = (f'<defs>{gradient("go", [(0, "#43a8ff", 1), (1, "#1170d6", 1)])}</defs>\n'
            f'<rect x="1" y="1" width="128" height="33" rx="16.5" fill="url(#go)" stroke="{WHITE}" '
            f'stroke-opacity="0.8" stroke-width="1.4"/>\n'
            + fill("M20 9.5 L31 17.5 L20 25.5 Z", WHITE, ' stroke="#ffffff" stroke-width="1.6" stroke-linejoin="round"')
            + text("START", 76, 23.5, 12, WHITE, weight=1.1, spacing=1.5))
    write("logoPlay", svg(130, 35, pill))


def flight_background(w, h):
    s = h / 320 if w / h > 1.4 else 2.4
    defs = "<defs>" + gradient("bg", [(0, "#1d2a38", 1), (0.58, "#0f161f", 1), (1, "#080b10", 1)], 0, 0, 0, h,
                               "userSpaceOnUse") + "</defs>\n"
    body = defs + bleed_rect(w, h, 'fill="url(#bg)"')
    horizon = h * 0.58
    grid = ""
    for i in range(-12, 13):
        x = w / 2 + i * w * 0.09
        grid += f"M{fmt(w / 2 + i * w * 0.012)} {fmt(horizon)} L{fmt(w / 2 + (x - w / 2) * 3.2)} {fmt(h * 1.6)} "
    y, step = horizon, h * 0.012
    while y < h * 1.6:
        grid += f"M{fmt(-w)} {fmt(y)} H{fmt(2 * w)} "
        step *= 1.45
        y += step
    body += stroke(grid, 1.0 * s, "#5d7a99", ' stroke-opacity="0.22"')
    body += stroke(f"M{fmt(-w)} {fmt(horizon)} H{fmt(2 * w)}", 1.2 * s, "#7fa3c7", ' stroke-opacity="0.35"')
    # The caption sits in the middle under the top bar, clear of the sticks and the trims: a
    # crossed-out camera and two words.
    cap_y, size = (150 if s > 2 else 68), 8 * s
    glyph = 22 * s
    words = text_width("NO VIDEO", size, 1.3)
    x0 = w / 2 - (glyph + 5 * s + words) / 2
    k = glyph / 48
    body += '<g opacity="0.55">'
    body += (f'<g transform="translate({fmt(x0)} {fmt(cap_y - size / 2 - glyph / 2)}) scale({fmt(k)})">'
             + g_video(WHITE) + stroke("M10 10 L38 38", SW) + "</g>\n")
    body += text("NO VIDEO", x0 + glyph + 5 * s, cap_y, size, WHITE, anchor="start", weight=0.95, spacing=1.3)
    body += "</g>\n"
    return svg(w, h, body)


def write_backgrounds():
    write("main_background", flight_background(480, 320))
    write("main_background-568h", flight_background(568, 320))
    write("main_background-hd", flight_background(1024, 768))
    w, h = 568, 320
    body = (f"<defs>{gradient('bg', [(0, '#1b232d', 1), (1, '#0b0f14', 1)], 0, 0, 0, h, 'userSpaceOnUse')}</defs>\n"
            + bleed_rect(w, h, 'fill="url(#bg)"')
            + f'<g opacity="0.45" transform="translate({w / 2 - 60} {h / 2 - 70}) scale(2.5)">'
            + circle(24, 24, 19, WHITE, 2.2) + g_play(0.7) + "</g>\n"
            + text("END OF VIDEO", w / 2, h / 2 + 72, 12, WHITE, weight=0.95, spacing=1.4, opacity=0.6))
    write("video_null", svg(w, h, body))


def tile(name, glyph, label, top, bottom):
    body = (f'<defs>{gradient("t", [(0, top, 1), (1, bottom, 1)])}</defs>\n'
            f'<rect x="3" y="3" width="94" height="94" rx="18" fill="url(#t)" stroke="{WHITE}" '
            f'stroke-opacity="0.5" stroke-width="1.5"/>\n'
            f'<g transform="translate(21 10) scale(1.22)">{glyph}</g>\n'
            + text(label, 50, 85, 10, WHITE, weight=1.05, spacing=1.3))
    return body


def write_gallery_tiles():
    write("pictures", svg(120, 120, tile("pictures", g_gallery(), "PHOTOS", "#23b3a6", "#11756e"),
                          view="0 0 100 100"))
    write("videos", svg(155, 155, tile("videos", g_video(WHITE), "VIDEOS", "#5b6cf0", "#3140b0"),
                        view="0 0 100 100"))
    write("videosCard", svg(155, 155, tile("videosCard", g_card() + g_play_small(25, 27.5), "SD CARD",
                                           "#f0a02a", "#b86c0c"), view="0 0 100 100"))


def write_photo_unreadable():
    # A gallery row's picture for a photo that cannot be shown: the photo glyph, struck through.
    body = (f'<rect x="3" y="3" width="94" height="94" rx="14" fill="{INK}" fill-opacity="0.82" '
            f'stroke="{WHITE}" stroke-opacity="0.4" stroke-width="1.5"/>\n'
            f'<g opacity="0.55" transform="translate(21 6) scale(1.22)">{g_gallery()}</g>\n'
            + stroke("M30 58 L70 14", 4.2, RED)
            + text("NO PICTURE", 50, 86, 9, WHITE, weight=1.0, spacing=1.2, opacity=0.85))
    write("photoUnreadable", svg(100, 100, body))


def g_play_small(cx, cy):
    return fill(f"M{cx - 3.5} {cy - 5.5} L{cx + 5} {cy} L{cx - 3.5} {cy + 5.5} Z")


def write_help_arrows():
    for name, d in (("helpLeft", "left"), ("helpRight", "right")):
        body = (plate(box=(1, 1, 27, 40), radius=8)
                + f'<g transform="translate(-9.5 -3) scale(1)">{g_chevron(d, 8)}</g>\n')
        write(name, svg(29, 42, body))


def write_icon():
    body = (f'<defs>{gradient("sky", [(0, SKY_TOP, 1), (0.7, SKY_BOTTOM, 1), (1, "#6cb8e6", 1)])}</defs>\n'
            f'<rect x="8" y="8" width="240" height="240" rx="52" fill="url(#sky)"/>\n'
            + big_quad(128, 118, 78, 9)
            + f'<path d="M8 200 Q70 168 128 192 Q190 214 248 184 V196 Q248 248 196 248 H60 Q8 248 8 196 Z" '
              f'fill="#0d2540" fill-opacity="0.9"/>\n')
    write("icon", svg(256, 256, body))


HELP_INK = "#1b2a3a"
HELP_PAGES = 5


def help_page(number, title, content):
    w, h = 480, 320
    body = (bleed_rect(w, h, 'fill="#eef3f8"')
            + f'<rect x="{-w}" y="{-2 * h}" width="{3 * w}" height="{2 * h + 40}" fill="{SKY_TOP}"/>\n'
            + text(title, w / 2, 26, 11, WHITE, weight=1.0, spacing=1.4))
    for i in range(HELP_PAGES):
        x = w / 2 + (i - (HELP_PAGES - 1) / 2) * 12
        body += circle(x, 306, 3, HELP_INK if i + 1 == number else "#9fb0c2")
    return svg(w, h, body + content)


def label(s, x, y, size=7, anchor="middle", color=HELP_INK, weight=1.0):
    return text(s, x, y, size, color, anchor=anchor, weight=weight, spacing=1.25)


def stick_diagram(cx, cy, r, arrows):
    out = circle(cx, cy, r, WHITE) + circle(cx, cy, r, HELP_INK, 2, ' stroke-opacity="0.35"')
    out += stroke(f"M{cx - r + 8} {cy} H{cx + r - 8} M{cx} {cy - r + 8} V{cy + r - 8}", 1.2, HELP_INK,
                  ' stroke-opacity="0.2"')
    out += circle(cx, cy, r * 0.26, HELP_INK, None, ' fill-opacity="0.85"')
    for kind in arrows:
        # "turn-left" and "turn-right" are the sideways moves of the throttle stick, in their own colour.
        color = AMBER if kind.startswith("turn") else BLUE
        ang = {"up": 270, "down": 90, "left": 180, "right": 0, "turn-left": 180, "turn-right": 0}[kind]
        a = math.radians(ang)
        x0, y0 = cx + r * 0.38 * math.cos(a), cy + r * 0.38 * math.sin(a)
        x1, y1 = cx + r * 0.8 * math.cos(a), cy + r * 0.8 * math.sin(a)
        out += stroke(f"M{fmt(x0)} {fmt(y0)} L{fmt(x1)} {fmt(y1)}", 3, color)
        out += arrow_head(x1, y1, ang, 6, 3, color)
    return out


def write_help():
    # 1: flying with the sticks.
    c = icon_at(g_stick(), 132, 48, 26, GREEN) + label("TURNS THE STICKS ON AND OFF", 166, 66, 7.5, "start")
    c += stick_diagram(140, 158, 50, ["up", "down", "turn-left", "turn-right"])
    c += label("UP AND DOWN, TURN", 140, 232, 8) + label("THE THROTTLE STICK", 140, 246, 7, color="#51647a")
    c += stick_diagram(340, 158, 50, ["up", "down", "left", "right"])
    c += label("FORWARD, BACK, SIDEWAYS", 340, 232, 8) + label("THE DIRECTION STICK", 340, 246, 7, color="#51647a")
    c += label("SETTINGS CAN PUT THE THROTTLE ON THE RIGHT STICK", 240, 280, 7, color="#51647a")
    write("help1", help_page(1, "FLYING WITH THE STICKS", c))

    # 2: the top bar.
    cells = [(g_camera(), None, ["PHOTO"]), (g_video(), None, ["VIDEO"]), (g_gallery(), None, ["GALLERY"]),
             (g_stick(), GREEN, ["CONTROL", "ON AND OFF"]), (g_speed(2), None, ["SPEED", "SLOW TO FAST"]),
             (g_tilt(), None, ["TILT", "CONTROL"]), (g_height_limit(True), BLUE, ["HEIGHT", "LIMIT"]),
             (g_flip(), None, ["FLIP THE", "PICTURE"]), (g_split(), None, ["SPLIT", "SCREEN"]),
             (g_home(), None, ["START", "SCREEN"])]
    c = ""
    for i, (glyph, color, words) in enumerate(cells):
        col, row = i % 5, i // 5
        x, y = 80 + col * 80, 52 + row * 96
        c += icon_at(glyph, x - 19, y, 38, color)
        for k, word in enumerate(words):
            c += label(word, x, y + 52 + k * 11, 7)
    c += icon_at(g_height_limit(True), 118, 252, 26, BLUE) + icon_at(g_video(WHITE), 148, 252, 26, RED)
    c += label("A BLUE BUTTON IS ON, A RED ONE RECORDS", 182, 270, 7.5, "start")
    write("help2", help_page(2, "THE TOP BAR", c))

    # 3: take-off, landing, trims and speed.
    c = icon_at(g_takeoff(), 64, 58, 38) + label("TAKE OFF", 112, 82, 8, "start")
    c += icon_at(g_landing(), 64, 108, 38) + label("LAND", 112, 132, 8, "start")
    c += icon_at(g_height_limit(True), 64, 158, 38, BLUE) + label("HEIGHT LIMIT:", 112, 174, 8, "start")
    c += label("THE THROTTLE STICK", 112, 187, 7, "start", "#51647a")
    c += label("SPRINGS TO THE MIDDLE", 112, 198, 7, "start", "#51647a")
    for k, lv in enumerate((1, 2, 3)):
        c += icon_at(g_speed(lv), 64 + k * 32, 220, 28)
    c += label("SPEED: SLOW, MEDIUM, FAST", 64, 264, 7.5, "start")
    # A trim bar with its two arrows and the knob off centre.
    tx, ty = 268, 96
    c += (f'<g transform="translate({tx} {ty})">'
          + icon_at(g_chevron("left"), 0, 0, 30, shape="circle")
          + f'<g transform="translate(32 3.5)">' + trim_rail(120, 23) + "</g>"
          + f'<rect x="{32 + 68}" y="0" width="9" height="30" rx="3" fill="{WHITE}" stroke="{BLUE}" '
            f'stroke-width="1.6"/>'
          + icon_at(g_chevron("right"), 154, 0, 30, shape="circle") + "</g>\n")
    c += label("TRIMS", 360, 152, 8)
    c += label("IF THE AIRCRAFT DRIFTS, TAP", 360, 168, 7, color="#51647a")
    c += label("THE ARROW (OR THAT SIDE OF", 360, 180, 7, color="#51647a")
    c += label("THE BAR) AGAINST THE DRIFT", 360, 192, 7, color="#51647a")
    c += label("UNTIL IT HOVERS STILL", 360, 204, 7, color="#51647a")
    write("help3", help_page(3, "TAKE OFF, LAND AND TRIM", c))

    # 4: photos, videos and the galleries.
    rows = [(g_camera(), None, "TAKES A PHOTO"), (g_video(WHITE), RED, "RECORDS, TAP AGAIN TO STOP"),
            (g_gallery(), None, "OPENS THE GALLERY")]
    c = ""
    for k, (glyph, color, words) in enumerate(rows):
        c += icon_at(glyph, 52, 52 + k * 40, 32, color) + label(words, 94, 73 + k * 40, 7.5, "start")
    card = ('<g transform="translate(52 174) scale(1.6)">'
            + fill("M5 1.5 H12.5 L16.5 5.5 V18.5 H5 Z", RED, f' stroke="{HELP_INK}" stroke-width="1"')
            + circle(10.75, 12, 2.6) + "</g>\n")
    c += card + label("BLINKS WHILE THE CAMERA", 94, 188, 7.5, "start")
    c += label("RECORDS TO ITS SD CARD", 94, 200, 7.5, "start")
    for k, (glyph, words, top, bottom) in enumerate(((g_gallery(), "PHOTOS", "#23b3a6", "#11756e"),
                                                     (g_video(WHITE), "VIDEOS", "#5b6cf0", "#3140b0"),
                                                     (g_card() + g_play_small(25, 27.5), "SD CARD", "#f0a02a",
                                                      "#b86c0c"))):
        c += f'<g transform="translate({300 + k * 46} 56) scale(0.42)">' + tile(words, glyph, words, top, bottom)
        c += "</g>\n"
    c += label("THE GALLERY", 368, 118, 7.5)
    for k, (glyph, words) in enumerate(((g_play(0.85), "PLAY"), (g_trash(), "DELETE"), (g_download(), "DOWNLOAD"))):
        c += icon_at(glyph, 300 + k * 52, 150, 32) + label(words, 316 + k * 52, 196, 6.5)
    c += label("A RECORDING ON THE CARD", 368, 218, 7.5)
    c += label("THE GALLERY KEEPS PHOTOS AND VIDEOS ON THIS COMPUTER", 240, 270, 7.5, color="#51647a")
    write("help4", help_page(4, "PHOTOS AND VIDEOS", c))

    # 5: split screen, tilt, settings.
    rows = [(g_split(), None, "SPLIT SCREEN: ONE PICTURE FOR EACH EYE"),
            (g_tilt(), BLUE, "TILT CONTROL: STEER BY TILTING (OR THE ARROW KEYS)"),
            (g_flip(), None, "FLIP: TURNS THE CAMERA PICTURE OVER"),
            (g_gear(), None, "START SCREEN SETTINGS: TRIMS, THROTTLE SIDE, PREVIEW"),
            (g_home(), None, "BACK TO THE START SCREEN")]
    c = ""
    for k, (glyph, color, words) in enumerate(rows):
        c += icon_at(glyph, 70, 50 + k * 42, 34, color) + label(words, 116, 72 + k * 42, 7.5, "start")
    c += label("FLY WHERE IT IS SAFE AND KEEP THE AIRCRAFT IN SIGHT", 240, 286, 7.5, color="#c0392b")
    write("help5", help_page(5, "SPLIT SCREEN AND SETTINGS", c))


if __name__ == "__main__":
    write_buttons()
    write_card_indicator()
    write_trims()
    write_aircraft()
    write_plain()
    write_logo()
    write_backgrounds()
    write_gallery_tiles()
    write_photo_unreadable()
    write_help_arrows()
    write_icon()
    write_help()
