#!/usr/bin/python3
"""Writes a scanned-looking text page: 2000 x 2000 pixels, 1 bit (PBM).

The text (a licence text that every Debian system carries) is set in a
10-point serif at 200 dots per inch with the margins of a letter page, then
treated as a scanner would: turned by a third of a degree, blurred by the
optics, given sensor noise, and thresholded. The result has the ragged
edges, specks and broken strokes of a real scan, which is what a bilevel
decoder meets; the noise is seeded, so every run makes the same page.

usage: make_page.py TEXT_FILE OUT.pbm
"""
import sys
import textwrap

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

SIDE = 2000
DPI = 200
MARGIN = 180
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"


def main():
    text_path, out_path = sys.argv[1], sys.argv[2]
    font = ImageFont.truetype(FONT, round(10 * DPI / 72))
    line_height = round(font.size * 1.35)
    column = SIDE - 2 * MARGIN
    average = font.getlength("abcdefghijklmnopqrstuvwxyz ") / 27
    wrap = int(column / average)

    page = Image.new("L", (SIDE, SIDE), 255)
    draw = ImageDraw.Draw(page)
    y = MARGIN
    with open(text_path, encoding="utf-8") as f:
        paragraphs = f.read().split("\n\n")
    for paragraph in paragraphs:
        words = " ".join(paragraph.split())
        for line in textwrap.wrap(words, wrap) or [""]:
            if y + line_height > SIDE - MARGIN:
                break
            draw.text((MARGIN, y), line, font=font, fill=0)
            y += line_height
        y += line_height // 2
        if y + line_height > SIDE - MARGIN:
            break

    page = page.rotate(0.35, resample=Image.BICUBIC, fillcolor=255)
    page = page.filter(ImageFilter.GaussianBlur(0.9))
    pixels = np.asarray(page, dtype=np.float32)
    rng = np.random.default_rng(20261224)
    pixels = pixels + rng.normal(0.0, 22.0, pixels.shape)
    black = pixels < 128
    Image.fromarray(np.where(black, 0, 255).astype(np.uint8)).convert("1").save(out_path)


if __name__ == "__main__":
    main()
