#!/usr/bin/env python3
"""Renders what a program shows in an 80x25 terminal as an SVG picture.

The program runs in a private tmux server (TERM=screen); after the keys given
are sent and the screen has settled, the screen is captured with its
attributes (capture-pane -e) and drawn cell by cell: colours, bold as the
bright colour, reverse video, and the line-drawing characters.

    scripts/screen-picture.py OUT.svg [--keys K1,K2,...] -- COMMAND [ARGS...]
"""
import argparse
import html
import os
import shlex
import subprocess
import sys
import tempfile
import time

COLS, ROWS = 80, 25
CELL_W, CELL_H = 9, 18
# The PC console's palette: normal and bright.
PALETTE = ["#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa"]
BRIGHT = ["#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff"]
DEFAULT_FG, DEFAULT_BG = 7, 0
# The terminal's alternate character set, as box-drawing characters.
ACS = {"l": "┌", "m": "└", "k": "┐", "j": "┘", "q": "─", "x": "│", "t": "├", "u": "┤",
       "w": "┬", "v": "┴", "n": "┼", "a": "▒", "~": "·"}


def tmux(server, *args, check=True):
    return subprocess.run(["tmux", "-L", server, "-f", "/dev/null", *args], check=check,
                          capture_output=True, text=True).stdout


def capture(command, keys):
    server = "picture-%d" % os.getpid()
    inner = "TERM=screen " + " ".join(shlex.quote(w) for w in command)
    tmux(server, "new-session", "-d", "-x", str(COLS), "-y", str(ROWS), inner)
    try:
        screen, last, stable = "", None, 0
        for key in [""] + keys:
            if key:
                tmux(server, "send-keys", key)
            deadline = time.time() + 10
            while time.time() < deadline:
                time.sleep(0.1)
                screen = tmux(server, "capture-pane", "-e", "-p")
                stable = stable + 1 if screen == last else 0
                last = screen
                if stable >= 3:
                    break
        return screen
    finally:
        tmux(server, "kill-server", check=False)


def parse(screen):
    """Cells of the captured screen: (char, fg, bg, bold, reverse) per column."""
    rows = []
    # tmux writes each attribute and the character set once; they carry on
    # across the ends of rows until changed.
    fg, bg, bold, reverse, alt = DEFAULT_FG, DEFAULT_BG, False, False, False
    for line in screen.split("\n")[:ROWS]:
        cells, i = [], 0
        while i < len(line):
            c = line[i]
            if c == "\x1b" and i + 1 < len(line) and line[i + 1] == "[":
                j = i + 2
                while j < len(line) and not line[j].isalpha():
                    j += 1
                if j < len(line) and line[j] == "m":
                    params = [int(p) if p else 0 for p in line[i + 2:j].split(";")]
                    k = 0
                    while k < len(params):
                        p = params[k]
                        if p == 0:
                            fg, bg, bold, reverse = DEFAULT_FG, DEFAULT_BG, False, False
                        elif p == 1:
                            bold = True
                        elif p == 7:
                            reverse = True
                        elif 30 <= p <= 37:
                            fg = p - 30
                        elif 40 <= p <= 47:
                            bg = p - 40
                        elif p == 39:
                            fg = DEFAULT_FG
                        elif p == 49:
                            bg = DEFAULT_BG
                        elif p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                            if p == 38:
                                fg = params[k + 2] % 8
                            else:
                                bg = params[k + 2] % 8
                            k += 2
                        k += 1
                i = j + 1
                continue
            if c == "\x0e":
                alt = True
            elif c == "\x0f":
                alt = False
            elif c == "\x1b":
                pass
            else:
                cells.append((ACS.get(c, c) if alt else c, fg, bg, bold, reverse))
            i += 1
        cells += [(" ", DEFAULT_FG, DEFAULT_BG, False, False)] * (COLS - len(cells))
        rows.append(cells[:COLS])
    while len(rows) < ROWS:
        rows.append([(" ", DEFAULT_FG, DEFAULT_BG, False, False)] * COLS)
    return rows


def svg(rows):
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (COLS * CELL_W, ROWS * CELL_H, COLS * CELL_W, ROWS * CELL_H),
           '<rect width="100%" height="100%" fill="#000000"/>',
           '<g font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" font-size="15">']
    for y, cells in enumerate(rows):
        # One rectangle and one text per run of cells that look alike.
        x = 0
        while x < COLS:
            ch, fg, bg, bold, reverse = cells[x]
            look = cells[x][1:]
            end = x
            while end < COLS and cells[end][1:] == look:
                end += 1
            fore = BRIGHT[fg] if bold else PALETTE[fg]
            back = PALETTE[bg]
            if reverse:
                fore, back = back, fore
            if back != "#000000":
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                           % (x * CELL_W, y * CELL_H, (end - x) * CELL_W, CELL_H, back))
            text = "".join(c[0] for c in cells[x:end])
            if text.strip():
                out.append('<text x="%d" y="%d" fill="%s" textLength="%d" xml:space="preserve">%s</text>'
                           % (x * CELL_W, y * CELL_H + 14, fore, (end - x) * CELL_W, html.escape(text)))
            x = end
    out.append("</g></svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("output")
    ap.add_argument("--keys", default="")
    ap.add_argument("command", nargs="+")
    a = ap.parse_args()
    screen = capture(a.command, [k for k in a.keys.split(",") if k])
    with open(a.output, "w", encoding="utf-8") as f:
        f.write(svg(parse(screen)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
