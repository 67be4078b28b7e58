#!/usr/bin/env python3
"""Draws the program's pictures as XPM text: ./make_pictures.py (writes beside itself).

window_icon.xpm  32 x 32  the window icon: a record dot and a play triangle on a dark tile
level_scale.xpm  19 x 74  the level-scale wedge beside the volume sliders (loud at the top)
info_sign.xpm    32 x 32  bitmap 364: a white "i" on a blue disc with a grey rim
hand_cursor.xpm  32 x 32  cursor 101: a white hand with the index finger raised, blue cuff;
                          hot spot (12, 1), the tip of the finger
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write_xpm(name, width, height, pixel, colors):
    """pixel(x, y) returns a key of colors; colors maps keys to '#RRGGBB' or 'None'."""
    keys = sorted(colors)
    code = {key: chr(ord('a') + i) for i, key in enumerate(keys)}
    lines = [f'"{width} {height} {len(keys)} 1",']
    lines += [f'"{code[k]} c {colors[k]}",' for k in keys]
    rows = [''.join(code[pixel(x, y)] for x in range(width)) for y in range(height)]
    lines += [f'"{row}",' for row in rows[:-1]] + [f'"{rows[-1]}"']
    ident = name.replace('.', '_')
    text = '/* XPM */\n/* made by make_pictures.py */\nstatic const char *' + ident + '[] = {\n'
    text += '\n'.join(lines) + '\n};\n'
    with open(os.path.join(HERE, name), 'w') as f:
        f.write(text)


def level_scale(x, y):
    if y == 4 and 4 <= x <= 14:
        return 'white'
    if x == 4 and 4 <= y <= 69:
        return 'white'
    if 5 <= y <= 65 and x == max(5, 14 - (y - 5) // 6):
        return 'grey'
    return 'ground'


def info_sign(x, y):
    d = math.hypot(x - 15.5, y - 15.5)
    if d > 15.5:
        return 'none'
    if d > 13.5:
        return 'rim'
    if math.hypot(x - 15.5, y - 8.5) <= 2.2:  # the dot
        return 'white'
    if 14 <= x <= 17 and 12 <= y <= 23:  # the stem
        return 'white'
    if 12 <= x <= 19 and 23 <= y <= 24:  # its foot
        return 'white'
    if 12 <= x <= 13 and y == 12:  # its head
        return 'white'
    return 'blue'


def in_rounded(x, y, left, top, right, bottom, r):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return math.hypot(x - cx, y - cy) <= r + 0.01


def hand_part(x, y):
    if in_rounded(x, y, 7, 25, 22, 30, 0):
        return 'cuff'
    shapes = [
        (11, 1, 14, 16, 1.5),   # the raised index finger
        (15, 10, 17, 17, 1.5),  # middle finger, folded
        (18, 11, 20, 18, 1.5),  # ring finger, folded
        (21, 12, 23, 19, 1.5),  # little finger, folded
        (8, 14, 23, 24, 2.0),   # palm
        (5, 15, 9, 20, 1.5),    # thumb
    ]
    if any(in_rounded(x, y, *s) for s in shapes):
        return 'white'
    return None


def hand_cursor(x, y):
    part = hand_part(x, y)
    if part:
        return part
    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        if 0 <= x + dx < 32 and 0 <= y + dy < 32 and hand_part(x + dx, y + dy):
            return 'black'
    # The lines between the folded fingers.
    return 'none'


def hand_cursor_with_creases(x, y):
    if y in range(12, 18) and x in (15, 18, 21) and hand_part(x, y) and hand_part(x - 1, y):
        return 'black'
    return hand_cursor(x, y)


def window_icon(x, y):
    if not in_rounded(x, y, 1, 1, 30, 30, 4):
        return 'none'
    if not in_rounded(x, y, 2, 2, 29, 29, 3):
        return 'edge'
    if math.hypot(x - 10.5, y - 15.5) <= 6:
        return 'red'
    if 19 <= x <= 27 and abs(y - 15.5) <= (27 - x) * 0.75 + 0.5:
        return 'white'
    return 'tile'


if __name__ == '__main__':
    write_xpm('level_scale.xpm', 19, 74, level_scale,
              {'ground': '#D6D3CE', 'white': '#FFFFFF', 'grey': '#808080'})
    write_xpm('info_sign.xpm', 32, 32, info_sign,
              {'none': 'None', 'rim': '#A0A0A0', 'blue': '#1E50C8', 'white': '#FFFFFF'})
    write_xpm('hand_cursor.xpm', 32, 32, hand_cursor_with_creases,
              {'none': 'None', 'black': '#000000', 'white': '#FFFFFF', 'cuff': '#2040C0'})
    write_xpm('window_icon.xpm', 32, 32, window_icon,
              {'none': 'None', 'edge': '#1A2230', 'tile': '#34465E', 'red': '#E03028', 'white': '#F4F4F4'})
