#!/usr/bin/python3
"""Draws the launcher's default skin into assets/: skin.xml, the background, every button state,
the progress bar and the window icon.

The PNGs are committed, so a build never runs this; run it again after changing a colour or a
place here (needs python3-pil and fonts-dejavu-core):

    scripts/make-skin.py [assets-folder]

How the window uses these files decides a few rules kept throughout:
- Pure black (0, 0, 0) in main.png is outside the window (the frame's shape is made from it), so
  the outline is drawn without anti-aliasing, a dark rim sits just inside it, and nothing inside
  the window may come out as pure black.
- Every button state and the progress bar are drawn over their own piece of the background and
  saved opaque: the pressed state and the bar are painted without a mask, and an opaque image
  looks the same however it is blended.
- Texts are drawn by the launcher at run time straight onto the background, so the places where
  texts sit are flat dark areas they read well against.
"""

import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

W, H = 820, 540  # window size: the bounding box of the non-black part
BODY_TOP = 26  # the crest rises above the body from here to the top edge
CREST = [(22, BODY_TOP), (46, 0), (290, 0), (314, BODY_TOP)]
RADIUS = 16
SS = 4  # supersampling for everything inside the outline

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
SANS = os.path.join(FONT_DIR, "DejaVuSans.ttf")
SANS_BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")

# Palette: slate blues with an amber call to action and a teal accent.
RIM = (12, 17, 23)
BEVEL = (52, 70, 88)
TOP_FILL = (30, 42, 56)
BOTTOM_FILL = (17, 24, 33)
HEADER = (24, 34, 46)
PANEL_LINE = (48, 66, 84)
NEWS_FILL = (19, 28, 38)  # the news page's own background (demo/server/*.html) matches it
BAR_FILL = (14, 20, 28)
GROOVE = (10, 15, 21)
TEXT = (230, 237, 243)
TEXT_DIM = (150, 168, 186)
TEAL = (63, 196, 210)
AMBER = (245, 176, 56)

# Controls, in the order of skin.xml: (id, type, x, y, w, h, extra attributes).
NEWS = (26, 98, 516, 328)
GAUGE = (24, 472, 560, 18)
START = (600, 450, 196, 60)
OPTION = (564, 394, 232, 38)
REGISTER = (564, 360, 232, 28)
MINIMIZE = (742, 38, 32, 28)
QUIT = (778, 38, 32, 28)
ART = (564, 96, 232, 254)

CONTROLS = [
    ("IFRAME_MAIN", "iframe", NEWS, {"link_url": "LAUNCHER_IFRAME"}),
    ("TEXT_VERSION", "text", (318, 52, 0, 0),
     {"text": "TEXT_PATCHER_VER", "color": TEXT_DIM, "font": "DejaVu Sans", "fontsize": "10"}),
    ("TEXT_MAIN", "text", (24, 448, 0, 0),
     {"text": "OSTREL_INIT", "color": TEXT, "font": "DejaVu Sans", "fontsize": "10",
      "bold": "true"}),
    ("TEXT_DNSPEED", "text", (432, 450, 0, 0),
     {"text": "TORRENT_DOWNLOAD_SPEED", "color": TEAL, "font": "DejaVu Sans", "fontsize": "9"}),
    ("PROGRESS_MAIN", "gauge", GAUGE, {"image": "progress"}),
    ("TEXT_SUB", "text", (24, 500, 0, 0),
     {"text": "CONFIG_LOADING", "color": TEXT_DIM, "font": "DejaVu Sans", "fontsize": "9"}),
    ("REGISTER", "button", REGISTER, {"image": "btn_register", "link_url": "URL_REGISTER"}),
    ("OPTION", "button", OPTION,
     {"image": "btn_option", "exec_path": "game/skyward", "exec_args": "--options",
      "enable_on_complete": "true"}),
    ("START", "button", START, {"image": "btn_start", "sec_key": "skyward-demo-key",
                                 "enable_on_complete": "true"}),
    ("MINIMIZE", "button", MINIMIZE, {"image": "btn_minimize"}),
    ("QUIT", "button", QUIT, {"image": "btn_quit"}),
]

# File suffixes of the four button states.
STATES = ("up", "on", "dn", "ds")


def font(path, px):
    return ImageFont.truetype(path, px)


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def vertical_gradient(size, top, bottom):
    w, h = size
    column = Image.new("RGB", (1, h))
    for y in range(h):
        column.putpixel((0, y), lerp(top, bottom, y / max(1, h - 1)))
    return column.resize((w, h), Image.NEAREST)


def shrink(img, size):
    # Box filtering only averages: no ringing, so no dark colour can undershoot to black.
    return img.resize(size, Image.BOX)


def rounded_mask(size, box, radius, scale=SS):
    """An anti-aliased mask of a rounded rectangle, drawn at scale and reduced to size."""
    w, h = size
    big = Image.new("L", (w * scale, h * scale), 0)
    x0, y0, x1, y1 = box
    ImageDraw.Draw(big).rounded_rectangle(
        (x0 * scale, y0 * scale, x1 * scale - 1, y1 * scale - 1), radius * scale, fill=255)
    return shrink(big, size)


def text_size(draw, text, fnt, spacing=0):
    box = draw.textbbox((0, 0), text, font=fnt)
    return box[2] - box[0] + spacing * max(0, len(text) - 1), box[3] - box[1], box


def draw_spaced(draw, xy, text, fnt, fill, spacing=0):
    x, y = xy
    for ch in text:
        draw.text((x, y), ch, font=fnt, fill=fill)
        x += draw.textlength(ch, font=fnt) + spacing


def centered_text(img, rect, text, fnt, fill, dy=0, spacing=0, shadow=None):
    d = ImageDraw.Draw(img)
    tw, th, box = text_size(d, text, fnt, spacing)
    x0, y0, x1, y1 = rect
    x = x0 + (x1 - x0 - tw) / 2 - box[0]
    y = y0 + (y1 - y0 - th) / 2 - box[1] + dy
    if shadow:
        draw_spaced(d, (x, y + 1), text, fnt, shadow, spacing)
    draw_spaced(d, (x, y), text, fnt, fill, spacing)


# ---------------------------------------------------------------------------------------------
# Background


def outline_mask():
    """The window's shape, one bit per pixel, without anti-aliasing."""
    m = Image.new("1", (W, H), 0)
    d = ImageDraw.Draw(m)
    d.rounded_rectangle((0, BODY_TOP, W - 1, H - 1), RADIUS, fill=1)
    d.polygon(CREST, fill=1)
    return m.convert("L")


def erode(mask, n):
    for _ in range(n):
        mask = mask.filter(ImageFilter.MinFilter(3))
    return mask


def draw_emblem(img, cx, cy, s, colour, hole, scale=SS):
    """The Ostrel mark: two rising chevrons, drawn at scale with the holes in the given colour."""
    d = ImageDraw.Draw(img)
    k = s * scale
    cx, cy = cx * scale, cy * scale
    for apex, size in ((cy - k, 1.0), (cy - 0.2 * k, 0.78)):
        half, height, thick = 1.0 * k * size, 0.95 * k * size, 0.46 * k * size
        d.polygon([(cx - half, apex + height), (cx, apex), (cx + half, apex + height)], fill=colour)
        d.polygon([(cx - half + thick * 1.05, apex + height + 1), (cx, apex + thick),
                   (cx + half - thick * 1.05, apex + height + 1)], fill=hole)


def draw_art(size):
    """The picture in the right column: mountains under an evening sky."""
    w, h = size
    big = vertical_gradient((w * SS, h * SS), (22, 44, 66), (74, 112, 138))
    sky = ImageDraw.Draw(big)
    # warm glow above the horizon
    glow = Image.new("L", (w * SS, h * SS), 0)
    ImageDraw.Draw(glow).ellipse((w * SS * 0.15, h * SS * 0.35, w * SS * 0.95, h * SS * 1.05),
                                 fill=150)
    glow = glow.filter(ImageFilter.GaussianBlur(36 * SS))
    big = Image.composite(Image.new("RGB", big.size, (226, 150, 84)), big, glow)
    sky = ImageDraw.Draw(big)
    sun = (w * 0.62 * SS, h * 0.56 * SS, 22 * SS)
    sky.ellipse((sun[0] - sun[2], sun[1] - sun[2], sun[0] + sun[2], sun[1] + sun[2]),
                fill=(255, 214, 140))
    for i, (sx, sy) in enumerate([(20, 18), (64, 34), (118, 14), (170, 40), (206, 22), (92, 58),
                                  (40, 70), (150, 76), (214, 64)]):
        r = (1.2 if i % 3 else 1.8) * SS
        sky.ellipse((sx * SS - r, sy * SS - r, sx * SS + r, sy * SS + r), fill=(214, 228, 240))

    def ridge(points, colour):
        pts = [(x * SS, y * SS) for x, y in points] + [(w * SS, h * SS), (0, h * SS)]
        sky.polygon(pts, fill=colour)

    ridge([(0, 170), (30, 150), (62, 162), (104, 118), (130, 134), (168, 104), (202, 130),
           (232, 120)], (88, 102, 128))
    ridge([(0, 196), (40, 168), (70, 182), (112, 150), (150, 178), (188, 156), (232, 176)],
          (52, 64, 86))
    # snow caps on the far peaks
    sky.polygon([(104 * SS, 118 * SS), (96 * SS, 128 * SS), (106 * SS, 126 * SS),
                 (114 * SS, 130 * SS)], fill=(196, 206, 222))
    sky.polygon([(168 * SS, 104 * SS), (159 * SS, 115 * SS), (170 * SS, 112 * SS),
                 (180 * SS, 117 * SS)], fill=(196, 206, 222))
    ridge([(0, 222), (36, 204), (84, 216), (128, 194), (176, 214), (232, 200)], (30, 40, 56))
    # a bird, riding the wind
    bx, by = 70 * SS, 92 * SS
    for side in (-1, 1):
        sky.arc((bx + (side - 1) * 8 * SS, by - 4 * SS, bx + (side + 1) * 8 * SS, by + 6 * SS),
                200, 340, fill=(30, 40, 56), width=2 * SS)
    return shrink(big, (w, h))


def make_background():
    shape = outline_mask()
    big = vertical_gradient((W * SS, H * SS), TOP_FILL, BOTTOM_FILL)
    d = ImageDraw.Draw(big)

    def rect(box, fill=None, outline=None, radius=0, width=1):
        x0, y0, x1, y1 = box
        d.rounded_rectangle((x0 * SS, y0 * SS, x1 * SS - 1, y1 * SS - 1), radius * SS, fill=fill,
                            outline=outline, width=width * SS)

    # header band and the crest with the mark and the name
    d.rectangle((0, 0, W * SS, 86 * SS), fill=HEADER)
    d.polygon([(x * SS, y * SS) for x, y in CREST], fill=HEADER)
    d.line([(46 * SS, 3 * SS), (290 * SS, 3 * SS)], fill=AMBER, width=2 * SS)
    d.rectangle((0, 86 * SS, W * SS, 87 * SS - 1), fill=PANEL_LINE)
    draw_emblem(big, 58, 48, 22, AMBER, HEADER)
    d.text((94 * SS, 26 * SS), "OSTREL", font=font(SANS_BOLD, 28 * SS), fill=TEXT)
    d.text((96 * SS, 62 * SS), "GAME LAUNCHER", font=font(SANS, 9 * SS), fill=TEXT_DIM)

    # the news frame (the page fills the inside)
    nx, ny, nw, nh = NEWS
    rect((nx - 2, ny - 2, nx + nw + 2, ny + nh + 2), fill=NEWS_FILL, outline=PANEL_LINE)

    # bottom bar with the progress groove
    d.rectangle((0, 438 * SS, W * SS, H * SS), fill=BAR_FILL)
    d.rectangle((0, 438 * SS, W * SS, 439 * SS - 1), fill=PANEL_LINE)
    gx, gy, gw, gh = GAUGE
    rect((gx, gy, gx + gw, gy + gh), fill=GROOVE, outline=(40, 54, 70), radius=gh // 2)

    img = shrink(big, (W, H))

    # the picture, framed
    ax, ay, aw, ah = ART
    art = draw_art((aw, ah))
    art_mask = rounded_mask((aw, ah), (0, 0, aw, ah), 8)
    img.paste(art, (ax, ay), art_mask)
    frame = Image.new("L", (W * SS, H * SS), 0)
    ImageDraw.Draw(frame).rounded_rectangle(
        (ax * SS, ay * SS, (ax + aw) * SS - 1, (ay + ah) * SS - 1), 8 * SS, outline=255,
        width=SS)
    img = Image.composite(Image.new("RGB", (W, H), PANEL_LINE), img, shrink(frame, (W, H)))

    # the rim: a dark line just inside the outline, then a faint bevel
    inner1 = erode(shape, 1)
    inner2 = erode(inner1, 1)
    img.paste(BEVEL, (0, 0), ImageChops.subtract(inner1, inner2))
    img.paste(RIM, (0, 0), ImageChops.subtract(shape, inner1))
    img = lift_blacks(img)
    img.paste((0, 0, 0), (0, 0), ImageChops.invert(shape))
    return img


def lift_blacks(img):
    """Nothing inside the window may be pure black, or the window would get a hole there."""
    px = img.load()
    for y in range(img.height):
        for x in range(img.width):
            if px[x, y] == (0, 0, 0):
                px[x, y] = (1, 1, 1)
    return img


# ---------------------------------------------------------------------------------------------
# Buttons: each state is drawn over the piece of background under the button.


def piece(bg, rect):
    x, y, w, h = rect
    return bg.crop((x, y, x + w, y + h))


def overlay(base, colour_img, mask):
    return Image.composite(colour_img, base, mask)


def ink_layer(size):
    """A mask drawn at supersampled size for the glyphs and icons of a button."""
    w, h = size
    mask = Image.new("L", (w * SS, h * SS), 0)
    return mask, ImageDraw.Draw(mask)


def apply_ink(base, mask, ink):
    return overlay(base, Image.new("RGB", base.size, ink), shrink(mask, base.size))


def start_button(bg, state):
    w, h = START[2], START[3]
    base = piece(bg, START)
    fills = {
        "up": ((250, 190, 78), (222, 140, 30), (58, 32, 6)),
        "on": ((255, 212, 116), (242, 162, 48), (58, 32, 6)),
        "dn": ((210, 136, 32), (184, 110, 20), (50, 28, 4)),
        "ds": ((74, 86, 98), (58, 68, 80), (132, 144, 156)),
    }
    top, bottom, ink = fills[state]
    inset = 4
    if state == "on":  # a soft amber glow around the hovered button
        glow = rounded_mask((w, h), (1, 1, w - 1, h - 1), 13).filter(ImageFilter.GaussianBlur(2))
        base = overlay(base, Image.new("RGB", (w, h), (150, 96, 24)), glow)
    body = rounded_mask((w, h), (inset, inset, w - inset, h - inset), 10)
    base = overlay(base, vertical_gradient((w, h), top, bottom), body)
    edge = ImageChops.subtract(
        body, rounded_mask((w, h), (inset + 1, inset + 1, w - inset - 1, h - inset - 1), 9))
    base = overlay(base, Image.new("RGB", (w, h), lerp(bottom, (40, 24, 4), 0.5)), edge)
    if state in ("up", "on"):  # glossy top edge
        hl = ImageChops.subtract(
            rounded_mask((w, h), (inset + 1, inset + 1, w - inset - 1, h // 2), 9),
            rounded_mask((w, h), (inset + 1, inset + 3, w - inset - 1, h // 2 + 2), 9))
        base = overlay(base, Image.new("RGB", (w, h), lerp(top, (255, 255, 255), 0.45)), hl)
    mask, d = ink_layer((w, h))
    fnt = font(SANS_BOLD, 24 * SS)
    tw, th, box = text_size(d, "PLAY", fnt, 3 * SS)
    x = (w * SS - tw) / 2 - box[0]
    y = (h * SS - th) / 2 - box[1] + (SS if state == "dn" else 0)
    draw_spaced(d, (x, y), "PLAY", fnt, 255, 3 * SS)
    return apply_ink(base, mask, ink)


def gear(draw, cx, cy, r):
    import math
    teeth = 8
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * (i + 0.5) / (teeth * 4)
        rr = r if (i % 4) in (0, 1) else r * 0.72
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    draw.polygon(pts, fill=255)
    draw.ellipse((cx - r * 0.34, cy - r * 0.34, cx + r * 0.34, cy + r * 0.34), fill=0)


def option_button(bg, state):
    w, h = OPTION[2], OPTION[3]
    base = piece(bg, OPTION)
    styles = {
        "up": ((40, 56, 74), (30, 42, 56), (70, 94, 118), TEXT, TEAL),
        "on": ((50, 70, 92), (38, 54, 72), TEAL, (255, 255, 255), (130, 228, 238)),
        "dn": ((26, 37, 50), (22, 31, 42), (40, 150, 164), TEXT, TEAL),
        "ds": ((32, 40, 50), (28, 35, 44), (46, 58, 70), (92, 106, 120), (80, 94, 108)),
    }
    top, bottom, border, ink, icon = styles[state]
    base = overlay(base, Image.new("RGB", (w, h), border), rounded_mask((w, h), (0, 0, w, h), 8))
    inner = rounded_mask((w, h), (1, 1, w - 1, h - 1), 7)
    base = overlay(base, vertical_gradient((w, h), top, bottom), inner)
    dy = SS if state == "dn" else 0
    label = "Options"
    fnt = font(SANS_BOLD, 13 * SS)
    text_mask, d = ink_layer((w, h))
    tw, th, box = text_size(d, label, fnt)
    x0 = (w * SS - (16 * SS + 9 * SS + tw)) / 2
    d.text((x0 + 25 * SS - box[0], (h * SS - th) / 2 - box[1] + dy), label, font=fnt, fill=255)
    icon_mask, d = ink_layer((w, h))
    gear(d, x0 + 8 * SS, h * SS / 2 + dy, 8 * SS)
    return apply_ink(apply_ink(base, icon_mask, icon), text_mask, ink)


def register_button(bg, state):
    w, h = REGISTER[2], REGISTER[3]
    base = piece(bg, REGISTER)
    ink = {"up": TEAL, "on": (140, 232, 240), "dn": (40, 150, 164), "ds": (84, 98, 112)}[state]
    mask, d = ink_layer((w, h))
    label = "Create an account  \u203a"
    fnt = font(SANS, 12 * SS)
    tw, th, box = text_size(d, label, fnt)
    x = (w * SS - tw) / 2 - box[0]
    y = (h * SS - th) / 2 - box[1] + (SS if state == "dn" else 0)
    d.text((x, y), label, font=fnt, fill=255)
    if state == "on":
        uy = y + box[3] + 2 * SS
        d.rectangle((x + box[0], uy, x + box[0] + tw, uy + SS - 1), fill=255)
    return apply_ink(base, mask, ink)


def window_button(bg, rect, state, quit_button):
    w, h = rect[2], rect[3]
    base = piece(bg, rect)
    if quit_button:
        fill = {"on": (196, 64, 56), "dn": (150, 44, 40)}.get(state)
    else:
        fill = {"on": (52, 70, 90), "dn": (36, 50, 66)}.get(state)
    ink = {"up": (176, 192, 208), "on": (255, 255, 255), "dn": (220, 228, 236),
           "ds": (70, 84, 98)}[state]
    if fill:
        base = overlay(base, Image.new("RGB", (w, h), fill),
                       rounded_mask((w, h), (0, 0, w, h), 6))
    mask, d = ink_layer((w, h))
    cx, cy = w * SS / 2, h * SS / 2
    k = 5.5 * SS
    if quit_button:
        d.line([(cx - k, cy - k), (cx + k, cy + k)], fill=255, width=2 * SS)
        d.line([(cx - k, cy + k), (cx + k, cy - k)], fill=255, width=2 * SS)
    else:
        d.rectangle((cx - k, cy + 3 * SS, cx + k, cy + 5 * SS), fill=255)
    return apply_ink(base, mask, ink)


def progress_bar(bg):
    x, y, w, h = GAUGE
    base = piece(bg, GAUGE)
    body = rounded_mask((w, h), (2, 2, w - 2, h - 2), (h - 4) // 2)
    base = overlay(base, vertical_gradient((w, h), (86, 214, 226), (28, 138, 156)), body)
    shine = ImageChops.subtract(
        rounded_mask((w, h), (4, 3, w - 4, h // 2), 4),
        rounded_mask((w, h), (4, 5, w - 4, h // 2 + 2), 4))
    return overlay(base, Image.new("RGB", (w, h), (170, 238, 244)), shine)


# ---------------------------------------------------------------------------------------------
# Icon: the mark on a rounded square, as a classic ICO (32-bit images with an AND mask), which
# every icon reader decodes.


def icon_image(size):
    s = size * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((0, 0, s - 1, s - 1), s * 0.22, fill=(32, 45, 60, 255))
    d.rounded_rectangle((0, 0, s - 1, s - 1), s * 0.22, outline=(245, 176, 56, 255),
                        width=max(SS, s // 24))
    rgb = Image.new("RGB", (s, s))
    draw_emblem(rgb, size / 2, size * 0.54, size * 0.36, AMBER, (0, 0, 0))
    mark = ImageChops.difference(rgb, Image.new("RGB", (s, s))).convert("L").point(
        lambda v: 255 if v else 0)
    img.paste(Image.new("RGBA", (s, s), AMBER + (255,)), (0, 0), mark)
    return img.resize((size, size), Image.LANCZOS)


def write_ico(path, sizes):
    import struct
    entries, blobs = [], []
    for size in sizes:
        img = icon_image(size)
        px = img.load()
        xor = bytearray()
        for row in range(size - 1, -1, -1):
            for col in range(size):
                r, g, b, a = px[col, row]
                xor += bytes((b, g, r, a))
        stride = ((size + 31) // 32) * 4
        andmask = bytearray()
        for row in range(size - 1, -1, -1):
            bits = bytearray(stride)
            for col in range(size):
                if px[col, row][3] == 0:
                    bits[col // 8] |= 0x80 >> (col % 8)
            andmask += bits
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                             len(xor) + len(andmask), 0, 0, 0, 0)
        blobs.append(header + bytes(xor) + bytes(andmask))
    offset = 6 + 16 * len(sizes)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    for size, blob in zip(sizes, blobs):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(out + b"".join(blobs))


# ---------------------------------------------------------------------------------------------


def hex_colour(c):
    return "#%02x%02x%02x" % c


def skin_xml():
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- The launcher's default skin, written by scripts/make-skin.py: edit the script",
             "     and run it again rather than editing this file. -->",
             '<skin background_image="main">']
    for cid, ctype, (x, y, w, h), extra in CONTROLS:
        attrs = [("type", ctype), ("id", cid), ("x", x), ("y", y)]
        if w and h:
            attrs += [("width", w), ("height", h)]
        for key, value in extra.items():
            attrs.append((key, hex_colour(value) if isinstance(value, tuple) else value))
        lines.append("  <control " + " ".join('%s="%s"' % (k, v) for k, v in attrs) + "/>")
    lines.append("</skin>")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "assets")
    bg = make_background()
    bg.save(os.path.join(out, "main.png"), optimize=True)
    for state in STATES:
        start_button(bg, state).save(os.path.join(out, "btn_start_%s.png" % state), optimize=True)
        option_button(bg, state).save(os.path.join(out, "btn_option_%s.png" % state),
                                      optimize=True)
        register_button(bg, state).save(os.path.join(out, "btn_register_%s.png" % state),
                                        optimize=True)
        window_button(bg, MINIMIZE, state, False).save(
            os.path.join(out, "btn_minimize_%s.png" % state), optimize=True)
        window_button(bg, QUIT, state, True).save(os.path.join(out, "btn_quit_%s.png" % state),
                                                  optimize=True)
    progress_bar(bg).save(os.path.join(out, "progress.png"), optimize=True)
    write_ico(os.path.join(out, "Ostrel.ico"), (16, 32, 48, 64))
    with open(os.path.join(out, "skin.xml"), "w", encoding="utf-8") as f:
        f.write(skin_xml())


if __name__ == "__main__":
    main()
