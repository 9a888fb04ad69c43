#!/usr/bin/env python3
"""Writes the program's own default skins from one table of windows and objects.

    python3 scripts/skingen/skingen.py [--out DIR]   write the skins (default: app/)
    python3 scripts/skingen/skingen.py --check DIR   compare DIR (e.g. app/) with a fresh run

Outputs (all committed; a test regenerates them and compares byte for byte):
  skins/dozezu.xml          the default skin, designed for 1280 x 800 and up
  skins/dozezu_small.xml    the small-screen skin, designed for 1024 x 600
  skins/dozezu/atlas.png    the one picture of the skins' image elements (LED, handles, disc, list icons)
  skins/dozezu/layout.txt   every object with a name: window, instance position, rectangle (tests and xdotool use it)
  skins/dozezu/texts.txt    every text object with its longest expected text (the legibility test measures it)
  skins/dozezu/startup.vlxscript  the skins' start-up script (the deck pair after a restart)
  settings/genrecolors.xml  colours of the browser rows by genre
  support/mainmenu.lst, support/playermenu.lst   the two menu files
  support/autoplay.lst      the auto-mix switch's right-click menu
  support/file_rightclick.lst, support/folder_rightclick.lst   the song and folder lists' right-click menus
  support/tageditor.xml     the tag editor window (a window of its own, used with any skin)
  support/optionswindow.xml the options window "_options" (settings keys of value 21)
  support/shoutcast.xml     the broadcast panel window
  support/purchasewindow.xml  the store purchase form window
  support/countries.lst     the purchase form's country menu

Everything is drawn from the format's generated looks (buttons of drawtypes 5 to 8 and
101, colour-bar sliders, line knobs); pictures only where the format needs one.
Colours are 0x00BBGGRR words in the engine, written here as (r, g, b).
"""
import argparse
import os
import struct
import sys
import tempfile
import zlib
import filecmp

SKIN = "dozezu"
SMALL = "dozezu_small"

# ---- palette -----------------------------------------------------------------
PAL = {
    "bg": (24, 28, 34),        # window background
    "panel": (36, 42, 52),     # panels behind groups of controls
    "well": (14, 16, 20),      # behind waveforms and meters
    "text": (226, 230, 236),
    "dim": (150, 160, 172),
    "accent": (64, 196, 232),
    "deck": (64, 196, 232),
    "play": (80, 216, 112),
    "cue": (244, 176, 56),
    "warn": (236, 80, 72),
    "track": (58, 66, 80),     # slider tracks
    "knob": (240, 244, 248),
}


def esc(text):
    """Text content of an XML element: "&", "<" and ">" as entities."""
    return str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def verbatim(text):
    """A text the skin engine reads as it stands (object and menu texts): it
    must be the same escaped, else the engine would show the entities."""
    if esc(text) != str(text):
        raise ValueError("a skin or menu text needs no escaping: %r" % (text,))
    return esc(text)


def rgb(c):
    r, g, b = PAL[c] if isinstance(c, str) else c
    return "<r>%d</r><g>%d</g><b>%d</b>" % (r, g, b)


# ---- PNG writer (RGBA, 8 bits) ---------------------------------------------------
def png_bytes(w, h, pixels):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixels[y * w + x])

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# The atlas: name -> (x, y, w, h). LEDs hold the lit LED at their region and the
# unlit one two region widths to the right (the LED bar drawing's rule).
ATLAS_W, ATLAS_H = 128, 128
ATLAS = {
    "disc": (0, 0, 96, 96),
    "led": (96, 0, 10, 4),
    "ledmaster": (96, 4, 10, 4),
    "xfhandle": (96, 16, 16, 34),
    "pitchhandle": (96, 52, 28, 8),
    "icon-file": (0, 96, 16, 16),
    "icon-file-played": (16, 96, 16, 16),
    "icon-folder-closed": (32, 96, 16, 16),
    "icon-folder-open": (48, 96, 16, 16),
    "icon-playlist-closed": (64, 96, 16, 16),
    "icon-file-new": (80, 96, 16, 16),
}


def atlas_png():
    px = [(0, 0, 0, 0)] * (ATLAS_W * ATLAS_H)

    def put(x, y, c):
        if 0 <= x < ATLAS_W and 0 <= y < ATLAS_H:
            px[y * ATLAS_W + x] = c

    def rect(x, y, w, h, c):
        for j in range(y, y + h):
            for i in range(x, x + w):
                put(i, j, c)

    # Disc: a dark platter with a rim and a bright marker pointing up.
    dx, dy, dw, _ = ATLAS["disc"]
    r0 = dw / 2.0
    for j in range(dw):
        for i in range(dw):
            d = ((i + 0.5 - r0) ** 2 + (j + 0.5 - r0) ** 2) ** 0.5
            if d <= r0 - 0.5:
                shade = 40 if d < r0 - 5 else 90
                if d < 10:
                    shade = 120
                put(dx + i, dy + j, (shade, shade + 4, shade + 10, 255))
    rect(dx + int(r0) - 2, dy + 4, 4, int(r0) - 12, PAL["accent"] + (255,))
    # LEDs: 3 lit rows and a clear gap row; unlit two widths to the right.
    for name, lit in (("led", PAL["play"]), ("ledmaster", PAL["cue"])):
        x, y, w, h = ATLAS[name]
        rect(x, y, w, h - 1, lit + (255,))
        rect(x + 2 * w, y, w, h - 1, (48, 54, 64, 255))
    # Crossfader handle: a light cap with a dark centre line.
    x, y, w, h = ATLAS["xfhandle"]
    rect(x, y, w, h, (200, 206, 214, 255))
    rect(x + w // 2 - 1, y + 2, 2, h - 4, (24, 28, 34, 255))
    # Pitch handle: a light bar with a dark line across its middle.
    x, y, w, h = ATLAS["pitchhandle"]
    rect(x, y, w, h, (200, 206, 214, 255))
    rect(x + 2, y + h // 2 - 1, w - 4, 2, (24, 28, 34, 255))
    # List icons: a note sheet, a played one, folders and a list.
    icons = {
        "icon-file": PAL["text"], "icon-file-played": PAL["dim"], "icon-file-new": PAL["play"],
        "icon-folder-closed": PAL["cue"], "icon-folder-open": PAL["cue"], "icon-playlist-closed": PAL["accent"],
    }
    for name, col in icons.items():
        x, y, w, h = ATLAS[name]
        if name.startswith("icon-file"):
            rect(x + 3, y + 2, 10, 12, col + (255,))
            rect(x + 5, y + 5, 6, 1, PAL["bg"] + (255,))
            rect(x + 5, y + 8, 6, 1, PAL["bg"] + (255,))
        elif name.startswith("icon-folder"):
            rect(x + 1, y + 3, 6, 2, col + (255,))
            rect(x + 1, y + 5, 14, 9 if name.endswith("closed") else 7, col + (255,))
        else:
            for k in range(3):
                rect(x + 2, y + 3 + 4 * k, 12, 2, col + (255,))
    return png_bytes(ATLAS_W, ATLAS_H, px)


# ---- fonts -------------------------------------------------------------------
FONTS = [
    # name, size element and bold in the default skin, the same in the small-screen skin
    ("default", 14, False, 13, False),
    ("small", 13, False, 12, False),
    ("label", 13, True, 12, False),
    ("title", 16, True, 14, True),
    ("big", 22, True, 19, True),
]


# ---- objects -----------------------------------------------------------------
class Obj:
    def __init__(self, type_, value=None, x=0, y=0, w=0, h=0, **kw):
        self.type = type_
        self.value = value
        self.x, self.y, self.w, self.h = x, y, w, h
        self.kw = kw

    def xml(self, scale):
        k = self.kw
        s = lambda v: str(int(round(v * scale)))
        parts = ["<object>"]
        if "name" in k:
            parts.append("<name>%s</name>" % verbatim(k["name"]))
        parts.append("<type>%s</type>" % self.type)
        if self.value:
            parts.append("<value>%s</value>" % verbatim(self.value))
        if "spec" in k:
            parts.append("<valuespecifier>%s</valuespecifier>" % verbatim(k["spec"]))
        if k.get("invert"):
            parts.append("<invert>yes</invert>")
        if "player" in k:
            parts.append("<player>%s</player>" % k["player"])
        for act in ("left", "center", "right", "doubleclick"):
            if k.get(act):
                parts.append("<%s-action>%s</%s-action>" % (act, k[act], act))
        if "dt" in k:
            parts.append("<drawtype>%d</drawtype>" % k["dt"])
        pos = "<x>%s</x><y>%s</y><width>%s</width><height>%s</height>" % (s(self.x), s(self.y), s(self.w), s(self.h))
        if "pos" in k:
            pos = k["pos"](s)
        if "dir" in k:
            pos += "<direction>%s</direction>" % k["dir"]
        parts.append("<position>%s</position>" % pos)
        for i, cname in enumerate(("color", "color2", "color3", "color4")):
            if cname in k:
                parts.append("<%s>%s</%s>" % (cname, rgb(k[cname]), cname))
        if "tip" in k:
            parts.append("<tooltip>%s</tooltip>" % verbatim(k["tip"]))
        for i, pic in enumerate(k.get("pics", []), 1):
            parts.append("<additionalpic_%d>%s</additionalpic_%d>" % (i, pic, i))
        if "font" in k:
            parts.append("<font>%s</font>" % k["font"])
        parts.append("</object>")
        return "".join(parts)


def panel(x, y, w, h, c="panel"):
    return Obj("button", None, x, y, w, h, dt=101, color=c)


# Controls answer a left click with the "default" action: an object without
# an action for a mouse button ignores that button.
def button(value, x, y, w, h, caption, **kw):
    kw.setdefault("dt", 5)
    kw.setdefault("left", "default")
    return Obj("button", value, x, y, w, h, tip="*-*" + caption, font=kw.pop("font", "label"), **kw)


def text(value, x, y, w, h, sample, font="default", dt=0, color="text", **kw):
    o = Obj("text", value, x, y, w, h, dt=dt, color=color, font=font, **kw)
    o.sample = sample
    return o


def label(x, y, w, h, caption, font="small", dt=0):
    o = Obj("text", "constant", x, y, w, h, spec=caption, dt=dt, color="dim", font=font)
    o.sample = caption
    return o


def knob(value, spec, x, y, size, color="knob", **kw):
    # A panel square behind the pointer, then the line knob itself.
    return [Obj("button", None, x, y, size, size, dt=101, color="well"),
            Obj("knob", value, x, y, size, size, spec=spec, dt=0, color=color, **dict({"left": "default"}, **kw))]


def fader(value, x, y, w, h, spec=None, dt=0, color="accent", **kw):
    if spec is not None:
        kw["spec"] = spec
    kw.setdefault("left", "default")
    return Obj("slider", value, x, y, w, h, dt=dt, color=color, color2="track", **kw)


# The special objects that take clicks.
CLICKED_SPECIALS = ("crossfadertype", "waveformcomplete", "waveformcomplete_sampler", "touchpad")


def special(value, x, y, w, h, **kw):
    if value in CLICKED_SPECIALS:
        kw.setdefault("left", "default")
    return Obj("special", value, x, y, w, h, **kw)


# ---- windows -----------------------------------------------------------------
def deck_objects():
    """The deck window, one instance per deck (player "auto")."""
    # Special objects are redrawn by the application on its own rules; no panel
    # lies under one, so redrawing a special never redraws the panel and every
    # control on it (the window background colour shows around them instead).
    o = [panel(4, 4, 382, 60)]
    o += [
        text("trackinfotitle", 10, 8, 290, 22, "A Rather Long Song Title (Extended", font="title", dt=3,
             name="title", doubleclick="showtagedit"),
        text("trackinfoartist", 10, 30, 200, 18, "Some Artist Name", name="artist", left="dragtrack"),
        text("musicalkey", 212, 31, 88, 16, "C#m - 12A", font="small", color="cue", name="key"),
        text("bpm", 302, 8, 86, 26, "128.00", font="big", dt=4, name="bpm"),
        text("bpmdetection", 302, 36, 86, 14, "128.0 (100%)", font="small", color="dim", dt=4, name="bpmdetected"),
        special("songpicture", 390, 8, 42, 42, name="cover", left="dragtrack"),
        text("trackinfo", 10, 48, 300, 14, "Artist - Title", font="small", color="dim", dt=3, name="trackinfo"),
    ]
    # Times, the waveform zoom and the waveforms. The left time shows what
    # the "Elapsed / remaining" switch chooses, the middle one the other.
    o += [
        text("timeelapsedremaining", 8, 70, 80, 16, "-00:00:00", font="small", name="elapsed"),
        text("timeelapsedremaining", 98, 70, 80, 16, "-00:00:00", font="small", spec="opposite", dt=1, color="cue",
             name="remaining"),
        fader("waveformzoom", 266, 73, 80, 10, dir="horizontal", name="zoom"),
        text("tracklength", 352, 70, 80, 16, "00:00:00", font="small", dt=4, name="length"),
        special("waveformlocal", 6, 88, 428, 50, color="accent", color2="cue", color3="text", name="waveform"),
        special("waveformcomplete", 6, 142, 428, 24, color="dim", color2="accent", color3="cue", name="overview"),
    ]
    # Disc, transport and cue points.
    o += [special("disc", 8, 176, 96, 96, dt=2, pics=["disc"], left="bend", name="disc"),
          # Four beat LEDs under the overview, one lit on each beat of the bar.
          Obj("slider", "beatleds", 112, 169, 40, 4, dt=11, pics=["led"], dir="horizontal", name="beatleds")]
    o += [
        button("cue", 112, 246, 52, 30, "CUE", name="cue"),
        button("play", 168, 246, 60, 30, "PLAY", name="play"),
        button("pause", 232, 246, 52, 30, "PAUSE", name="pause"),
        # The row selected in the browser goes onto this deck.
        button("keyboard", 8, 276, 52, 20, "LOAD", spec="pl_active_load", font="small", name="load"),
        # Held bends (a nudge on a stopped deck).
        button("pitchbend_down", 62, 276, 20, 20, "-", font="small", name="benddown"),
        button("pitchbend_up", 84, 276, 20, 20, "+", font="small", name="bendup"),
    ]
    for i in range(4):
        o.append(button("cuepoint", 112 + 44 * i, 176, 40, 20, "H%d" % (i + 1), spec=str(i + 1),
                        name="hotcue%d" % (i + 1)))
    # SET and DEL make the next hot cue press store or delete its point; the
    # box shows the main cue point's time.
    o += [
        button("cuerec", 112, 200, 40, 20, "SET", name="cueset"),
        button("cuedel", 156, 200, 40, 20, "DEL", name="cuedelete"),
        text("cuepointactive", 200, 200, 84, 20, "00:00:00.0", font="small", dt=1, color2="cue", name="cueactive"),
    ]
    # Loops.
    for i, beats in enumerate(("1", "4", "8", "16")):
        o.append(button("loop", 112 + 44 * i, 222, 40, 20, beats, spec=beats, name="loop%s" % beats))
    o += [
        button("loop_setin", 288, 176, 34, 20, "IN", name="loopin"),
        button("loop_setout", 326, 176, 38, 20, "OUT", name="loopout"),
        button("reloop", 288, 200, 76, 20, "RELOOP", name="reloop"),
        button("looplength_multiply", 288, 222, 36, 20, "/2", spec="0.5", name="loophalf"),
        button("looplength_multiply", 328, 222, 36, 20, "x2", spec="2", name="loopdouble"),
    ]
    # Pitch: a track with a mark at 0 %, the deviation as a bar from the mark,
    # and the handle that takes the mouse (a right click resets).
    o += [
        panel(366, 172, 70, 124),
        panel(412, 176, 20, 96, "well"),
        Obj("slider", "pitch", 412, 176, 20, 96, dt=4, dir="vertical", color="accent", name="pitchbar"),
        panel(408, 223, 28, 2, "dim"),
        Obj("slider", "pitch", 412, 176, 20, 96, dt=1, dir="vertical", pics=["pitchhandle"], left="default",
            right="pitchtoreset", name="pitch"),
        text("pitch", 368, 274, 66, 18, "-100.00%", font="small", dt=1, name="pitchtext"),
        button("pitchrange", 368, 176, 40, 18, "RNG", right="reversepitchrange", font="small", name="pitchrange"),
        button("matchbpm", 368, 198, 40, 18, "SYNC", right="pitchtoequal", font="small", name="sync"),
        button("tapbpm", 368, 220, 40, 18, "TAP", right="setnextbeat", font="small", name="tap"),
        button("pitchreset", 368, 242, 40, 18, "0%", font="small", name="pitchzero"),
    ]
    # Deck buttons across the bottom right; KEY is the keylock (tempo
    # control), A / THRU / B the deck's side of the crossfader.
    o += [
        button("playermenu", 288, 246, 36, 30, "...", name="menu"),
        button("button_showfxonedeck", 328, 246, 36, 30, "FX", font="small", name="fx"),
        button("pitch_reverse", 112, 278, 36, 20, "REV", font="small", name="reverse"),
        button("dump", 150, 278, 42, 20, "DUMP", font="small", name="dump"),
        button("discmode", 194, 278, 36, 20, "SCR", font="small", name="discmode"),
        button("effectonoff", 232, 278, 36, 20, "KEY", spec="tempocontrol", font="small", name="keylock"),
        button("crossfaderselection", 270, 278, 22, 20, "A", spec="left", font="small", name="xfleft"),
        button("crossfaderselection", 294, 278, 44, 20, "THRU", spec="none", font="small", name="xfnone"),
        button("crossfaderselection", 340, 278, 22, 20, "B", spec="right", font="small", name="xfright"),
    ]
    return o


def mixer_channel(p, x):
    """One channel strip of the mixer for deck p."""
    o = [panel(x, 4, 92, 292)]
    o.append(label(x + 4, 6, 84, 14, "DECK %d" % (p + 1), font="label", dt=1))
    for i, (spec, cap) in enumerate((("eq_high", "HI"), ("eq_mid", "MID"), ("eq_low", "LOW"))):
        y = 24 + 46 * i
        o += knob("effect", spec, x + 8, y, 32, player=str(p), name="eq%s%d" % (cap.lower(), p))
        o.append(button("effect", x + 46, y + 6, 40, 20, cap, spec=spec + "_kill", font="small", player=str(p),
                        name="kill%s%d" % (cap.lower(), p)))
    # Away from its centre the knob filters (low-pass to the left, high-pass
    # to the right); at the centre the sound passes untouched.
    o += knob("effect", "filter_position", x + 8, 162, 32, color="cue", player=str(p), name="filter%d" % p)
    o.append(label(x + 44, 170, 46, 14, "FILTER"))
    o.append(Obj("slider", "vu_player", x + 72, 196, 12, 96, dt=10, pics=["led"], player=str(p), name="vu%d" % p))
    o.append(fader("volume_player", x + 10, 196, 52, 72, player=str(p), dir="vertical", name="volume%d" % p))
    o.append(button("volume_cue", x + 10, 272, 52, 20, "CUE", player=str(p), name="pfl%d" % p))
    return o


# The mixer's channel strips: decks 1 and 2, or 3 and 4 (tabs of the mixer).
MIXER_TABS = (("Decks12", 0), ("Decks34", 2))


def mixer_tabs():
    # Each pair's tab holds its two channel strips and the two-deck waveform of
    # its decks (with their beat marks).
    return [(name, mixer_channel(first, 4) + mixer_channel(first + 1, 304) +
             [special("bothwaveforms", 118, 264, 178, 28, spec="%d|%d" % (first, first + 1), color="accent",
                      color2="cue", name="bothwaves")])
            for name, first in MIXER_TABS]


# Switching the deck pair: the two deck windows of the pair take the place
# of the other two, and the mixer shows their channel strips. A script (one
# line per command, lit while the pair is shown): decks of the pair that
# are hidden are shown, the others' hidden, the mixer's tab chosen.
def deck_pair_lines(first):
    show, hide = (first, first + 1), (2 - first, 3 - first)
    lines = ["ifnot showdeck,%d click showdeck,%d" % (d, d) for d in show]
    lines += ["if showdeck,%d click showdeck,%d" % (d, d) for d in hide]
    return lines + ["click tabselect,main:%s" % MIXER_TABS[first // 2][0]]


def deck_pair_script(first):
    return "script:" + "\\n".join(deck_pair_lines(first) + ["status showdeck,%d" % first])


def startup_script():
    """The skin's start-up script (run when the skin is loaded). A restart
    brings the mixer's channel-strip tab back as it was, but shows decks 1 and
    2: a trigger watches the strips' tab and, when it comes back as decks 3
    and 4 (or at the first switch to them), shows those decks too, so that
    the strips, the deck windows and the 1-2 / 3-4 lights agree. It runs once."""
    return "addtrigger deckpair 1 bool tabselect,main:%s %s\n" % (MIXER_TABS[1][0], "\\n".join(deck_pair_lines(2)))


def main_objects():
    """The mixer: master section and crossfader (the channel strips are its tabs)."""
    o = []
    # Master column in the middle.
    o += [
        panel(100, 4, 200, 132),
        button("mainmenu", 104, 8, 64, 20, "MENU", dt=8, color="text", color2="panel", name="mainmenu"),
        button("button_showpl", 172, 8, 40, 20, "LIST", font="small", name="showlist"),
        button("showwindow", 216, 8, 34, 20, "OPT", font="small", spec="_options", name="options"),
        button("quit", 254, 8, 42, 20, "QUIT", font="small", name="quit"),
        text("cpuusage", 104, 32, 92, 16, "100%", font="small", color="dim", name="cpu"),
        text("limiter_current", 200, 32, 96, 16, "-20.0", font="small", color="dim", dt=4, name="limiter"),
    ]
    o += knob("volume_master", None, 112, 56, 40, name="master")
    o.append(label(104, 98, 56, 14, "MASTER", dt=1))
    o += knob("volume_cuemaster", None, 176, 56, 40, name="cuemaster")
    o.append(label(168, 98, 56, 14, "PHONES", dt=1))
    o += knob("crossfadercurve", None, 240, 56, 40, name="xfcurve")
    o.append(label(232, 98, 56, 14, "CURVE", dt=1))
    o += [
        Obj("slider", "vu_master", 284, 56, 12, 60, dt=10, pics=["ledmaster"], name="vumaster"),
        # Lit while the output clips (a reading, not a switch).
        button("clipping", 272, 116, 24, 20, "CL", font="small", left=None, name="clip"),
        # The headphone level that every deck's cue takes.
        label(104, 119, 30, 14, "CUE"),
        fader("volume_cueallchannels", 134, 120, 50, 12, dir="horizontal", name="cueall"),
        button("record_record", 188, 116, 80, 20, "REC", font="small", name="record"),
        special("spectrum", 168, 140, 128, 40, color="accent", name="spectrum"),
        *knob("crossfaderspeed", None, 104, 186, 28, name="xfspeed"),
        button("crossfaderto", 136, 190, 30, 20, "\u2190A", spec="0", font="small", name="xftoa"),
        button("crossfaderto", 168, 190, 30, 20, "B\u2192", spec="1", font="small", name="xftob"),
        button("executescript", 200, 190, 30, 20, "1-2", spec=deck_pair_script(0), font="small", name="decks12"),
        button("executescript", 232, 190, 30, 20, "3-4", spec=deck_pair_script(2), font="small", name="decks34"),
        button("showwindow", 264, 190, 34, 20, "SMP", spec="_sampler", font="small", name="showsampler"),
        # The beat phase of decks 1 and 2: a bar from the middle.
        Obj("slider", "beatsync", 108, 213, 184, 5, dt=4, color="cue", color2="well", dir="horizontal",
            name="beatphase"),
        # The crossfader: a groove with its middle marked, and the handle.
        panel(108, 238, 184, 4, "track"),
        panel(199, 226, 2, 28, "dim"),
        Obj("slider", "crossfader", 108, 220, 184, 40, dt=1, pics=["xfhandle"], dir="horizontal", left="default",
            name="crossfader"),
        Obj("slider", "bothwaveformszoom", 104, 264, 10, 28, dt=0, color="dim", color2="well", dir="vertical",
            left="default", name="bothzoom"),
    ]
    # The crossfader curves: a click picks one (framed while in use).
    for t in range(4):
        o.append(special("crossfadertype", 104 + 30 * (t % 2), 140 + 20 * (t // 2), 30, 20, spec=str(t),
                         color="dim", color2="accent", color3="cue", name="xftype%d" % t))
    return o


def fx_objects():
    """Effects of one deck: five switches, their knobs, the echo's length in beats."""
    o = [panel(4, 4, 432, 92)]
    cols = [("echo", "ECHO"), ("flanger", "FLANGER"), ("filter", "FILTER"), ("gapper", "GAPPER"),
            ("bitcrusher", "CRUSH")]
    for i, (fx, cap) in enumerate(cols):
        o.append(button("effectonoff", 8 + 68 * i, 8, 64, 20, cap, spec=fx, font="small", name="fx%s" % fx))
    params = [("effect", "echo_echo", "ECHO"), ("effect", "echo_length", "TIME"),
              ("effectbpmaligned", "echo_length", "BEATS"), ("effect", "flanger_strength", "FLNG"),
              ("effect", "filter_bandwidth", "RES"), ("effect", "gapper_strength", "GAP"),
              ("effect", "bitcrusher_bits", "BITS")]
    for i, (value, spec, cap) in enumerate(params):
        o += knob(value, spec, 12 + 50 * i, 34, 30, name="fxp%s%s" % (spec, "beats" if value != "effect" else ""))
        o.append(label(6 + 50 * i, 68, 42, 14, cap, dt=1))
    o += [
        # The echo's length in beats at the played tempo.
        text("effectbpm", 352, 8, 80, 20, "16.0", spec="echo_length", font="small", dt=1, name="fxbeats"),
        button("cueprefx", 350, 32, 40, 18, "PFX", font="small", name="prefx"),
        # Closes this deck's effects window (the one-deck switch of its own
        # deck: the all-decks switch looks at deck 1's window only, and from
        # deck 3's or 4's window it opened every deck's instead).
        button("button_showfxonedeck", 392, 32, 40, 18, "HIDE", font="small", name="hidefx"),
        button("lineinput", 350, 52, 40, 18, "LINE", font="small", name="lineinput"),
        button("automaticgaincontrol", 392, 52, 40, 18, "AGC", font="small", name="agc"),
        # The song repeats from its start at its end.
        button("looptrack", 350, 72, 82, 18, "REPEAT", font="small", name="repeat"),
    ]
    return o


FX_TABS = ("Effects", "Video", "Pad", "LFO", "Deck")


def fx_tabs():
    """The effects window's tab group: the effects, then video, the touchpad,
    the deck's LFO and timecode vinyl, chosen by the tab buttons along the
    bottom. (No plug-in slot: no plug-in host runs here, so its controls would
    do nothing.)"""
    video = [
        special("playervideo", 4, 4, 150, 92, name="video"),
        special("videomix", 158, 4, 150, 92, name="videomix"),
        fader("videocrossfader", 316, 10, 116, 16, dir="horizontal", name="videoxf"),
        label(316, 28, 116, 14, "VIDEO XF", dt=1),
        *knob("videoeffectstrength", None, 400, 48, 30, name="videostrength"),
        button("videocrossfaderselection", 316, 50, 22, 20, "A", spec="left", font="small", name="videoleft"),
        button("videocrossfaderselection", 340, 50, 30, 20, "-", spec="none", font="small", name="videonone"),
        button("videocrossfaderselection", 372, 50, 22, 20, "B", spec="right", font="small", name="videoright"),
        label(316, 74, 78, 14, "VIDEO SIDE", dt=1),
    ]
    pad = [
        special("touchpad", 4, 4, 92, 92, color="accent", name="touchpad"),
        fader("touchpadx", 104, 10, 100, 14, dir="horizontal", name="touchx"),
        label(104, 26, 100, 14, "PAD X", dt=1),
        fader("touchpady", 104, 48, 100, 14, dir="horizontal", name="touchy"),
        label(104, 64, 100, 14, "PAD Y", dt=1),
        special("playerspectrum", 212, 4, 140, 92, color="accent", name="playerspectrum"),
        special("equalizerresponse", 356, 4, 80, 92, color="accent", name="eqresponse"),
    ]
    # The LFO moves a value of the deck: ON, the value and its specifier
    # (menus), then shape, speed (beats) and its range.
    lfo = [
        panel(4, 4, 432, 92),
        button("lfo_enabled", 8, 8, 48, 20, "ON", font="small", name="lfoon"),
        button("lfo_controlvalue", 60, 8, 180, 20, "VALUE", dt=7, color="text", color2="panel", font="small",
               name="lfovalue"),
        button("lfo_controlvaluespecifier", 244, 8, 188, 20, "SPECIFIER", dt=7, color="text", color2="panel",
               font="small", name="lfospec"),
    ]
    for i, (value, cap) in enumerate((("lfo_shape", "SHAPE"), ("lfo_speed", "SPEED"), ("lfo_minvalue", "MIN"),
                                      ("lfo_maxvalue", "MAX"))):
        lfo += knob(value, None, 20 + 60 * i, 34, 30, name=value)
        lfo.append(label(10 + 60 * i, 68, 50, 14, cap, dt=1))
    lfo += [text("lfo_shape", 260, 40, 80, 18, "Triangle", font="small", name="lfoshape"),
            text("lfo_speed", 260, 60, 80, 18, "16.0", font="small", name="lfospeed")]
    # The deck: timecode vinyl, the brake and start-up times of PAUSE and
    # PLAY, pan and front/rear balance.
    vinyl = [
        panel(4, 4, 432, 92),
        button("vinylcontrol", 8, 8, 60, 20, "VINYL", font="small", name="vinylon"),
        button("vinyl_mode", 72, 8, 60, 20, "MODE", font="small", name="vinylmode"),
        button("vinylcontrol_superrelativemode", 136, 8, 60, 20, "REL+", font="small", name="vinylsuper"),
        button("vinylcontrol_callibrate", 200, 8, 120, 20, "", font="small", name="vinylcalibrate"),
        text("vinylcontrol_callibrate", 204, 10, 112, 16, "Callibrating...", font="small", dt=1, name="vinylcalibtext"),
        label(8, 38, 80, 14, "QUALITY"),
        text("vinylcontrol_quality", 92, 36, 100, 18, "-Enable VC-", font="small", name="vinylquality"),
        label(8, 62, 80, 14, "SPEED"),
        button("vinylcontrol_speedmultiplier", 92, 60, 40, 20, "x1", spec="1", font="small", name="vinylx1"),
        button("vinylcontrol_speedmultiplier", 136, 60, 40, 20, "x2", spec="2", font="small", name="vinylx2"),
    ]
    for i, (value, cap) in enumerate((("pitchbrakespeed", "BRAKE"), ("pitchstartupspeed", "START"),
                                      ("pan_lr", "PAN"), ("pan_fr", "REAR"))):
        vinyl += knob(value, None, 210 + 56 * i, 34, 30, name=value)
        vinyl.append(label(202 + 56 * i, 68, 46, 14, cap, dt=1))
    return list(zip(FX_TABS, (fx_objects(), video, pad, lfo, vinyl)))


def fx_tab_buttons():
    captions = ("FX", "VIDEO", "PAD", "LFO", "DECK")
    tabs = [button("tabselect", 4 + 68 * i, 104, 66, 22, captions[i], spec=name, font="small", dt=6, color="text",
                   name="fxtab" + name)
            for i, name in enumerate(FX_TABS)]
    # The tab menu: the tabs in their order, the one shown first bold; a
    # middle click does the same through the "select" action.
    return tabs + [button("taborderselect", 414, 104, 22, 22, "\u25be", spec="1|1", font="small", center="select",
                          name="fxtabmenu")]


def main_all():
    return flat(main_objects()) + flat([o for _, objs in mixer_tabs() for o in objs])


def fx_all():
    return flat([o for _, objs in fx_tabs() for o in objs]) + fx_tab_buttons()


def playlist_objects(big):
    """The browser: folders and cases on the left, songs on the right, search and menus.

    The lists end where the next thing starts (links to the window's sides and to
    the playlist list), so that their boxes are as large as they are drawn and stay
    clear of the bottom tool bar. Objects without plain coordinates carry `place`:
    their rectangle in a window of a given size, for the layout table."""
    bar = 26  # the bottom tool bar below the lists
    left_w = 300 if big else 240
    o = [
        Obj("titlebar", "titlebar", 0, 0, 0, 20, pos=lambda s: "<x>0</x><y>0</y><widthprcnt>100</widthprcnt><height>%s</height>" % s(20)),
        text("productname", 6, 2, 200, 16, "Vellmix", font="label", color="dim"),
        text("backgroundworker", 220, 2, 300, 16, "Analysing 9999 of 9999", font="small", color="dim",
             name="worker"),
        Obj("textbox", "searchfield", 0, 0, 0, 0, color="text", color2="well", font="default", name="search",
            pos=lambda s: "<x>0</x><y>%s</y><width>%s</width><height>%s</height><linkleft>rightside</linkleft>" % (
                s(2), s(220), s(18)),
            place=lambda W, H, s: (W - s(220), s(2), s(220), s(18))),
    ]
    menus = [("playlistmenu", "Playlist"), ("cases", "Case"), ("modemenu", "Mode"), ("selectdrive", "Drive"),
             ("favouritedirectories", "Favs"), ("sortmenu", "Sort")]
    for i, (value, cap) in enumerate(menus):
        o.append(Obj("playlist", value, 6 + 104 * i, 22, 100, 20, font="small", name="menu%s" % value))
    # "Add" puts the songs selected in a list into the browser's playlist.
    o.append(button("keyboard", 6 + 104 * len(menus), 22, 100, 20, "Add", spec="pl_playlist_add", font="small",
                    name="menuadd"))
    o.append(Obj("playlist", "autoadvance", 6 + 104 * (len(menus) + 1), 22, 100, 20, font="small", name="autoadvance"))
    o += [
        Obj("playlist", "foldersandcases", 0, 0, 0, 0, name="folders", pos=lambda s: (
            "<x>0</x><y>%s</y><width>%s</width><height>%s</height><linkbottom>side</linkbottom>" % (
                s(46), s(left_w), s(bar))),
            place=lambda W, H, s: (0, s(46), s(left_w), H - s(46) - s(bar))),
        # Before the file list, whose bottom is linked to its top.
        Obj("playlist", "playlist", 0, 0, 0, 0, name="playlist", pos=lambda s: (
            "<x>%s</x><yprcnt>60</yprcnt><y>0</y><width>0</width><linkright>side</linkright>"
            "<height>%s</height><linkbottom>side</linkbottom>" % (s(left_w + 4), s(bar))),
            place=lambda W, H, s: (s(left_w + 4), int(0.6 * H), W - s(left_w + 4), H - int(0.6 * H) - s(bar))),
        Obj("playlist", "files", 0, 0, 0, 0, name="files", pos=lambda s: (
            "<x>%s</x><y>%s</y><width>0</width><linkright>side</linkright><height>0</height>"
            "<linkbottom>playlist</linkbottom>" % (s(left_w + 4), s(46))),
            place=lambda W, H, s: (s(left_w + 4), s(46), W - s(left_w + 4), int(0.6 * H) - s(46))),
    ]
    return o


def tool_row(x, items):
    """Buttons left to right from x with 4 pixels between them: (value, width, caption, extra keywords)."""
    out = []
    for value, w, caption, kw in items:
        kw = dict(kw)
        if value == "dropbox":
            out.append(Obj("button", value, x, 0, w, 20, dt=101, color="well", name="dropbox"))
        else:
            out.append(button(value, x, 0, w, 20, caption, font="small", **kw))
        x += w + 4
    return out


def playlist_tools(big):
    """The second tab group of the browser: the bottom bar, tabs Files / Auto / Lists."""
    menu = {"dt": 7, "color": "text", "color2": "panel"}
    column = {"spec": "Artist"}
    files = tool_row(210, [
        ("analyse", 70, "ANALYSE", {}), ("buildtagcache", 70, "SCAN", {}), ("copyfile", 50, "COPY", {}),
        ("movefile", 50, "MOVE", {}), ("deletefile", 50, "DEL", {}), ("addfavouritefolder", 50, "+FAV", {}),
        ("removefavouritefolder", 50, "-FAV", {}), ("filetypefilter", 72, "TYPES", menu)])
    auto = tool_row(210, [
        ("autoplay_mode", 70, "AUTO", {}), ("autoplay_shuffle", 70, "SHUFFLE", {}),
        ("autoplay_repeat", 70, "REPEAT", {}), ("autoplay_folder", 70, "FOLDER", {}),
        ("autoplay_startposition", 70, "START", {}), ("dropbox", 108, "", {})])
    lists = tool_row(210, [
        ("loadplaylist", 60, "OPEN", {}), ("saveplaylist", 60, "SAVE", {}), ("changefolder", 60, "CD", {}),
        ("createcase", 60, "CASE", {}), ("createsmartlist", 60, "SMART", {}),
        ("togglebrowsercolumn", 76, "COLUMNS", column), ("toggleplaylistcolumn", 76, "PL COLS", column)])
    return [("Files", files), ("Auto", auto), ("Lists", lists)]


# The sampler's window on the screen: over the right end of the browser's
# song lists, below the effects windows and right of the browser's bottom
# buttons, so that it covers no control of the decks, the mixer or the
# effects, and the songs' names stay in view to be dragged onto its slots
# (also in the small-screen skin, at 0.8).
SAMPLER_PLACE = (734, 440)


def sampler_objects():
    """Eight sampler slots; every object names its slot explicitly (players 0 to 7).
    A row: play (a drag on the name takes the sample along), the name and
    tempo over a drop box (songs dropped there load the slot), the slot's
    waveform, D1 and D2 (the loop, else the song, of deck 1 or 2 into the
    slot), MATCH (the tempo menu) and the volume. A slot's volume starts at 0:
    VOL (a reading) is lit only while the slot's volume is up, so an unlit VOL
    says why a loaded slot plays nothing."""
    o = [Obj("titlebar", "titlebar", 0, 0, 540, 20),
         label(6, 3, 200, 14, "SAMPLER", font="label"),
         button("sampler", 376, 2, 76, 16, "SETS", spec="loadsampleset", dt=7, color="text", color2="panel",
                font="small", player="0", name="samplesets"),
         button("sampler", 456, 2, 78, 16, "SAVE SET", spec="savesampleset", font="small", player="0",
                name="samplesave")]
    for i in range(8):
        y = 24 + 32 * i
        p = str(i)
        o += [
            button("sampler", 6, y, 40, 28, "S%d" % (i + 1), spec="play", player=p, name="sampler%d" % i),
            Obj("button", "dropbox", 50, y, 140, 28, dt=101, color="well", spec="sampler", player=p,
                name="sampledrop%d" % i),
            text("samplertext", 54, y + 1, 132, 14, "Sample Name Here", font="small", player=p, spec="title", dt=3,
                 left="dragsampler", name="samplertext%d" % i),
            text("samplertext", 54, y + 14, 132, 14, "000.00", font="small", player=p, spec="bpm", color="dim",
                 name="samplerbpm%d" % i),
            special("waveformcomplete_sampler", 194, y + 2, 140, 24, player=p, color="dim", color2="accent"),
            button("sampler", 338, y + 4, 26, 20, "D1", spec="createfromloopordeck:%d" % i, player="0",
                   font="small", name="samplefrom1_%d" % i),
            button("sampler", 366, y + 4, 26, 20, "D2", spec="createfromloopordeck:%d" % i, player="1",
                   font="small", name="samplefrom2_%d" % i),
            button("sampler", 394, y + 4, 50, 20, "MATCH", spec="match", player=p, font="small",
                   name="samplematch%d" % i),
            button("samplercc", 448, y + 4, 30, 20, "VOL", spec="volume", player=p, font="small", left=None,
                   name="samplervolon%d" % i),
            fader("samplercc", 482, y + 8, 52, 12, spec="volume", player=p, dir="horizontal", name="samplervol%d" % i),
        ]
    return o


def tageditor_objects():
    """The tag editor: one text box per frame, the genre menu, the rating, file texts and the cover."""
    o = [Obj("titlebar", "titlebar", 0, 0, 420, 20),
         label(8, 3, 200, 14, "TAG EDITOR", font="label"),
         button("showwindow", 384, 2, 30, 16, "X", spec="_tageditor", font="small", name="close"),
         text("tageditfield", 8, 24, 334, 18, "A Rather Long File Name.mp3", font="label", spec="FileNameOnly",
              dt=3, name="filenameonly"),
         text("tageditfield", 8, 42, 334, 14, "/home/someone/Music/Some Folder/", font="small", color="dim",
              spec="PathOnly", dt=3, name="pathonly"),
         special("songpicture", 350, 24, 64, 64, spec="tageditor", name="cover")]
    fields = [("TITLE", "TIT2", 250), ("ARTIST", "TPE1", 250), ("ALBUM", "TALB", 250), ("GENRE", "TCON", 220),
              ("YEAR", "TYER", 80), ("TRACK", "TRCK", 80), ("COMMENT", "COMM", 250), ("BPM", "TBPM", 80),
              ("KEY", "TKEY", 80)]
    y = 62
    for caption, frame, w in fields:
        o.append(label(8, y + 3, 80, 14, caption))
        o.append(Obj("textbox", "tageditfield", 92, y, w, 20, spec=frame, color="text", color2="well",
                     font="default", left="default", name="field" + frame))
        if frame == "TCON":
            o.append(button("tageditfield", 316, y, 26, 20, "...", spec="TCON", font="small", name="genremenu"))
        y += 24
    o += [label(8, y + 3, 80, 14, "RATING"),
          fader("tageditfield", 92, y + 4, 180, 12, spec="POPM", dir="horizontal", name="rating"),
          text("tageditfield", 280, y + 1, 62, 18, "No Rating", font="small", spec="POPM", name="ratingtext")]
    y += 24
    o += [label(8, y + 3, 80, 14, "KBPS"),
          text("tageditfield", 92, y + 1, 60, 18, "320", font="small", spec="kbps", name="kbps"),
          text("tageditfield", 8, y + 22, 406, 14, "/home/someone/Music/Some Folder/A Rather Long File Name.mp3",
               font="small", color="dim", spec="FileName", dt=3, name="filename")]
    return o, y + 42


# The list boxes' colours of a window (the browser's, and the options window's
# controller lists).
def list_colours():
    return "".join("<%s>%s</%s>" % (k, rgb(c), k) for k, c in (
        ("playlist-background-color", "well"), ("playlist-background-color2", (20, 23, 28)),
        ("playlist-side-color", "panel"), ("playlist-font-color", "text"),
        ("playlist-selected-font-color", (255, 255, 255)), ("playlist-selected-back-color", (30, 96, 140)),
        ("playlist-header-back-color", "panel"), ("playlist-scrollbar-color", "track"),
        ("playlist-scrollbar-pressed-color", "accent")))


# A list box takes every click: a row, the header, the right button.
LIST_ACTIONS = {"left": "default", "right": "default", "doubleclick": "default"}


def support_window(content):
    """A window file of the support folder: the window's content under one
    root element, so that the file is a well-formed document (the skin
    engine looks its elements up by name and passes over the root)."""
    return "<supportwindow>%s</supportwindow>\n" % content.rstrip("\n")


def tageditor_window():
    objs, h = tageditor_objects()
    return support_window("<startposition_1><x>200</x><y>120</y><width>420</width><height>%d</height></startposition_1>"
            "<window-background-color>%s</window-background-color>%s\n" % (h, rgb("bg"), objects_xml(objs, 1.0)))


# The options window fits a 1280-pixel screen: the settings take the left
# 960 pixels, the controller panel the column right of them.
OPTIONS_WIDTH, OPTIONS_SETTINGS_WIDTH = 1270, 960


def options_objects():
    """The options window: sound devices, channels and buffer on the left; deck,
    mixing and controller settings on the right. Every object names value 21
    ("option") with its settings key; slot rows carry the slot as player."""
    def opt_text(key, x, y, w, sample, player=None, font="small", dt=0, **kw):
        if player is not None:
            kw["player"] = str(player)
        return text("option", x, y, w, 18, sample, font=font, spec=key, dt=dt, **kw)

    def opt_button(key, x, y, w, caption, player=None, **kw):
        if player is not None:
            kw["player"] = str(player)
        return button("option", x, y, w, 18, caption, spec=key, font="small", **kw)

    o = [Obj("titlebar", "titlebar", 0, 0, OPTIONS_WIDTH, 20),
         label(8, 3, 200, 14, "OPTIONS", font="label"),
         button("showwindow", OPTIONS_WIDTH - 36, 2, 30, 16, "X", spec="_options", font="small", name="close"),
         label(8, 26, 200, 14, "SOUND", font="label")]
    y = 46
    for direction, caption in (("Output", "OUTPUT"), ("Input", "INPUT")):
        for slot in range(4):
            tag = "%s%d" % (direction.lower(), slot + 1)
            o += [label(8, y + 3, 70, 14, "%s %d" % (caption, slot + 1)),
                  opt_text(direction + "Device", 80, y, 188, "JACK - Default Output Device", slot, dt=3,
                           name=tag + "device"),
                  opt_button(direction + "Device", 270, y, 24, "...", slot, name=tag + "devicemenu"),
                  opt_text(direction + "Channels", 298, y, 44, "15/16", slot, name=tag + "channels"),
                  opt_button(direction + "Channels", 344, y, 24, "...", slot, name=tag + "channelsmenu"),
                  opt_text(direction + "DeviceInfo", 372, y, 128, "2 chans, 48000Hz, 32 bits", slot, color="dim",
                           dt=3, name=tag + "info")]
            y += 22
        y += 6
    o += [opt_button("ExternalMixer", 8, y, 70, "MIXER", name="mixermode"),
          opt_text("ExternalMixer", 80, y, 100, "Internal Mixer", name="mixertext"),
          label(190, y + 3, 50, 14, "BUFFER"),
          opt_text("buffersize", 242, y, 44, "8192", name="buffertext"),
          opt_button("buffersize", 288, y, 24, "...", name="buffermenu"),
          opt_button("applyaudiosettings", 400, y, 100, "APPLY", name="apply")]
    sound_bottom = y + 26

    x = 520
    o.append(label(x, 26, 200, 14, "DECKS AND MIXING", font="label"))
    y = 46
    for caption, key, sample, menu in (("CUE MODE", "cuemode", "Qelm B", True),
                                       ("EQUALISER", "eqtype", "Full Spectrum", False),
                                       ("STREAMING", "streamingmode", "Smart", False),
                                       ("MATCHING", "defaultmatchmode", "Sync Beats", False),
                                       ("SEEKING", "defaultseekmode", "Continuous Beats", False)):
        o += [label(x, y + 3, 90, 14, caption),
              opt_text(key, x + 92, y, 120, sample, name=key),
              opt_button(key, x + 214, y, 24, "..." if menu else "\u25b8", name=key + "button")]
        y += 22
    y += 6
    switches = (("AUTO MATCH BPM", "automatchbpm", True), ("AUTO CUE", "autocue", False),
                ("LOOP SETS START", "loopsetsstartofloop", True),
                ("TEMPO CONTROL ON START", "tempocontrol_enableonstartup", True),
                ("DYNAMIC TEMPO QUALITY", "tempocontrol_dynamicquality", False),
                ("CROSSFADER OFF", "disablecrossfader", True),
                ("LOAD FIRST CUE POINT", "loadfirstcuepointonload", True),
                ("WARN ON LOAD", "Warn When Loading New Track", True),
                ("DELETE FROM WAIT LIST", "deletefromwaitlistonload", True),
                ("JOG BACKSPIN", "jogbackspindetection", True),
                ("JOG FORWARD SPIN", "jogforwardspindetection", True),
                ("RELATIVE PITCH SLIDER", "midipitchsliderrelative", True))
    for i, (caption, key, shown) in enumerate(switches):
        col, row = i % 2, i // 2
        bx, by = x + col * 220, y + row * 22
        name = key.replace(" ", "").lower()
        o.append(opt_button(key, bx, by, 170, caption, name=name))
        if shown:
            o.append(opt_text(key, bx + 174, by, 36, "Yes", name=name + "text"))
    # Loops of all decks start on a common beat grid (a switch of its own value).
    o += [button("synchronizedloop", x, y + 6 * 22, 170, 18, "SYNCHRONISED LOOPS", font="small", name="syncloops"),
          text("synchronizedloop", x + 174, y + 6 * 22, 36, 18, "Yes", font="small", name="syncloopstext")]
    y += 7 * 22 + 6
    for i, (caption, key) in enumerate((("SCRATCH", "jogscratchsensitivity"), ("BEND", "jogbendsensitivity"))):
        kx = x + i * 150
        o += [label(kx, y + 9, 60, 14, caption)]
        o += knob("option", key, kx + 62, y, 32, name=key)
        o.append(opt_text(key, kx + 98, y + 7, 40, "10.00", name=key + "text"))
    o.append(opt_button("MidiReconnect", x + 310, y + 7, 120, "RECONNECT", name="reconnect"))
    vinyl, vinyl_bottom = vinyl_option_objects(opt_text, opt_button, 8, sound_bottom + 8)
    o += vinyl
    browser, bottom = browser_skin_options(max(vinyl_bottom, y + 40))
    return o + browser, bottom


def browser_skin_options(top):
    """The options window's browser, tag, waveform and skin settings, from `top`
    down across the whole width: the double-click action, the skin with its
    menu, the skin zoom, the settings folder, then the switches."""
    def opt_text(key, x, y, w, sample, **kw):
        return text("option", x, y, w, 18, sample, font="small", spec=key, **kw)

    def opt_button(key, x, y, w, caption, **kw):
        return button("option", x, y, w, 18, caption, spec=key, font="small", **kw)

    o = [label(8, top + 6, 200, 14, "BROWSER AND SKIN", font="label")]
    y = top + 26
    o += [label(8, y + 3, 100, 14, "DOUBLE CLICK"),
          opt_text("pldoubleclickaction", 110, y, 160, "Load Song to free deck", name="pldoubleclickaction"),
          opt_button("pldoubleclickaction", 272, y, 24, "\u25b8", name="pldoubleclickactionbutton"),
          label(304, y + 3, 40, 14, "SKIN"),
          opt_text("Skin", 346, y, 110, "dozezu_small", name="skinname"),
          opt_button("Skin", 458, y, 24, "...", name="skinmenu"),
          label(492, y + 3, 44, 14, "ZOOM"),
          opt_text("skinresize", 538, y, 140, "100% - Original Size", name="skinresize")]
    o += knob("option", "skinresize", 682, y - 1, 20, name="skinresizeknob")
    o.append(opt_button("opensettingsfolder", 800, y, 150, "SETTINGS FOLDER", name="opensettingsfolder"))
    y += 26
    switches = (("COLUMN MODE", "column mode", True), ("SIDE PICTURES", "sidepicturemode", True),
                ("READ LENGTHS", "readlengthwhilebrowsing", True), ("ACCURATE MP3 TIME", "accuratemp3time", True),
                ("WRITE TAGS", "writetags", True), ("OVERWRITE READ-ONLY", "overwritereadonlyfiles", True),
                ("COLOURED WAVEFORM", "multicoloredwaveform", True),
                ("COLOURED OVERVIEW", "multicoloredwaveformoverview", True),
                ("FOLDERS OPEN/CLOSE", "folderopenclosemode", False),
                ("NOW PLAYING STATUS", "msnstatusupdates", False))
    for i, (caption, key, shown) in enumerate(switches):
        col, row = i % 4, i // 4
        bx, by = 8 + col * 238, y + row * 22
        name = key.replace(" ", "").lower()
        o.append(opt_button(key, bx, by, 170, caption, name=name))
        if shown:
            o.append(opt_text(key, bx + 174, by, 36, "Yes", name=name + "text"))
    return o, y + 3 * 22 + 8


def vinyl_option_objects(opt_text, opt_button, x, y):
    """The timecode vinyl block of the options window, below the sound devices:
    per deck its timecode type (with the menu of installed tables), mode,
    calibration and signal strength, then gain, pitch variance and speed
    multiplier sliders; below them the shared super-relative mode, the loop
    behaviour and the table download. Returns the objects and the bottom."""
    o = [label(x, y, 200, 14, "TIMECODE VINYL", font="label")]
    y += 20
    # Number rows: caption, key, sample text, and the x of label, slider and text.
    numbers = (("GAIN", "vc_gain", "-20.0 dB", 52, 36, 40, 58),
               ("VARIANCE", "vc_pitchvariance", "10.000%", 196, 70, 40, 60),
               ("SPEED", "vc_speedmultiplier", "3.000", 376, 46, 30, 40))
    for deck in range(4):
        tag = "vc%d" % (deck + 1)
        o += [label(x, y + 3, 50, 14, "DECK %d" % (deck + 1)),
              opt_text("DefaultVinylType", x + 52, y, 150, "Serato Scratch Live CD", deck, dt=3, name=tag + "type"),
              opt_button("DefaultVinylType", x + 204, y, 24, "...", deck, name=tag + "typemenu"),
              opt_button("vc_relativemode", x + 232, y, 44, "MODE", deck, name=tag + "mode"),
              opt_text("vc_relativemode", x + 278, y, 102, "Absolute mode", deck, name=tag + "modetext"),
              opt_button("Callibrate", x + 382, y, 36, "CAL", deck, name=tag + "calibrate"),
              opt_text("vc_signalstrength", x + 422, y, 74, "40000 - Too High!", deck, dt=3, name=tag + "signal")]
        y += 22
        for caption, key, sample, lx, lw, fw, tw in numbers:
            short = key[3:]
            o += [label(x + lx, y + 3, lw, 14, caption),
                  fader("option", x + lx + lw + 2, y + 3, fw, 12, spec=key, player=str(deck), dir="horizontal",
                        name=tag + short),
                  opt_text(key, x + lx + lw + fw + 4, y, tw, sample, deck, name=tag + short + "text")]
        y += 24
    o += [opt_button("vc_superrelativemode", x, y, 112, "SUPER RELATIVE", name="vcsuperrelative"),
          opt_text("vc_superrelativemode", x + 114, y, 30, "Yes", name="vcsuperrelativetext"),
          opt_button("vc_loopbehavior", x + 148, y, 48, "LOOPS", name="vcloops"),
          opt_text("vc_loopbehavior", x + 198, y, 160, "Switch to relative mode", dt=3, name="vcloopstext"),
          opt_button("DownloadVinylPlugins", x + 392, y, 100, "DOWNLOAD", name="vcdownload")]
    return o, y + 30
def controller_learn_objects(x0, top, width):
    """The controller panel, a column of its own right of the settings: the
    controllers with their mappings (click: mapping menu, right click: deck
    offset), the mapped controls of the controller being edited, and the learn
    fields of one control (value 188 "hidlearn"); pattern fields are text boxes
    that learn a typed key on keyboard controllers."""
    def learn_text(spec, x, y, w, sample, name):
        return text("hidlearn", x, y, w, 18, sample, font="small", spec=spec, dt=3, name=name)

    def learn_button(spec, x, y, w, caption, name):
        return button("hidlearn", x, y, w, 18, caption, spec=spec, font="small", name=name)

    y = top
    o = [label(x0, y, 200, 14, "CONTROLLERS", font="label"),
         Obj("listbox", "mididevices", x0, y + 20, width, 110, font="small", name="controllers", **LIST_ACTIONS),
         Obj("listbox", "hidobjects", x0, y + 136, width, 170, font="small", name="controlobjects", **LIST_ACTIONS)]
    row = y + 314
    field = width - 72 - 28
    for caption, spec, sample in (("TYPE", "type", "slider"), ("VALUE", "value", "volume_player"),
                                  ("SPECIFIER", "valuespecifier", "jog_scratch"), ("DECK", "player", "Active"),
                                  ("TAB", "tab", "pitch_relative")):
        o += [label(x0, row + 3, 70, 14, caption),
              learn_text(spec, x0 + 72, row, field, sample, "learn" + spec),
              learn_button(spec, x0 + width - 24, row, 24, "...", "learn" + spec + "menu")]
        row += 22
    for caption, spec in (("BYTES", "bytes"), ("DOWN", "bytes_down"), ("UP", "bytes_up")):
        o += [label(x0, row + 3, 70, 14, caption),
              Obj("textbox", "hidlearn", x0 + 72, row, field, 18, spec=spec, color="text", color2="well",
                  font="small", name="learn" + spec),
              learn_button(spec, x0 + width - 24, row, 24, "...", "learn" + spec + "menu")]
        row += 22
    o += [label(x0, row + 3, 70, 14, "LAST"),
          learn_text("lastmessage", x0 + 72, row, field, "b0 07 7f", "learnlastmessage"),
          learn_button("lastmessage", x0 + width - 24, row, 24, "...", "learnlastmessagemenu")]
    row += 28
    step = (width + 4) // 4
    for i, (caption, spec) in enumerate((("LEARN", "learn"), ("ADD", "addnew"), ("DELETE", "delete"),
                                         ("SAVE", "save"))):
        o.append(learn_button(spec, x0 + i * step, row, step - 4, caption, "learn" + spec + "button"))
    return o, row + 30


def options_window():
    objs, h = options_objects()
    learn, learn_bottom = controller_learn_objects(OPTIONS_SETTINGS_WIDTH + 4, 26, OPTIONS_WIDTH - OPTIONS_SETTINGS_WIDTH - 12)
    objs = objs + learn
    h = max(h, learn_bottom)
    return support_window("<startposition_1><x>5</x><y>60</y><width>%d</width><height>%d</height></startposition_1>"
            "<window-background-color>%s</window-background-color>%s%s\n" % (
                OPTIONS_WIDTH, h, rgb("bg"), list_colours(), objects_xml(flat(objs), 1.0)))
# ---- broadcast panel and store purchase form (support windows) ----------------
def shoutcast_objects():
    """The broadcast panel: server settings, type and bit rate, status, level and connect."""
    o = [Obj("titlebar", "titlebar", 0, 0, 360, 20),
         label(8, 3, 200, 14, "BROADCAST", font="label"),
         button("showwindow", 324, 2, 30, 16, "X", spec="_shoutcast", font="small", name="close")]
    y = 26
    for caption, spec in (("SERVER", "server"), ("PORT", "port"), ("PASSWORD", "password"),
                          ("DESCRIPTION", "description")):
        o.append(label(8, y + 3, 90, 14, caption))
        o.append(Obj("textbox", "shoutcast", 100, y, 252, 20, spec=spec, color="text", color2="well",
                     font="default", left="default", name=spec))
        y += 24
    o += [label(8, y + 3, 90, 14, "SERVER TYPE"),
          text("shoutcast", 100, y + 1, 120, 18, "Shoutcast", font="small", spec="type", name="typetext"),
          button("shoutcast", 226, y, 60, 20, "Type", spec="type", font="small", name="type")]
    y += 24
    o += [label(8, y + 3, 90, 14, "BIT RATE"),
          text("shoutcast", 100, y + 1, 120, 18, "256 kbps", font="small", spec="bitrate", name="bitratetext"),
          button("shoutcast", 226, y, 60, 20, "...", spec="bitrate", font="small", name="bitrate")]
    y += 26
    o += [text("shoutcast", 8, y, 344, 18, "Broadcasting 00:00:00", font="small", spec="status", dt=3,
               name="status")]
    y += 22
    o += [Obj("slider", "shoutcast", 8, y + 4, 240, 12, spec="vu", dir="horizontal", dt=0, color="accent",
              color2="track", name="level"),
          button("shoutcast", 256, y, 96, 20, "", spec="connect", font="small", name="connect"),
          text("shoutcast", 260, y + 2, 88, 16, "Disconnect", font="small", spec="connect", name="connecttext")]
    return o, y + 28


def shoutcast_window():
    objs, h = shoutcast_objects()
    return support_window("<startposition_1><x>220</x><y>140</y><width>360</width><height>%d</height></startposition_1>"
            "<window-background-color>%s</window-background-color>%s\n" % (h, rgb("bg"), objects_xml(objs, 1.0)))


def purchase_objects():
    """The store purchase form: buyer, address, contact, card, output folder, buy and cancel."""
    o = [Obj("titlebar", "titlebar", 0, 0, 380, 20),
         label(8, 3, 200, 14, "PURCHASE", font="label"),
         button("showwindow", 344, 2, 30, 16, "X", spec="_purchasewindow", font="small", name="close")]
    fields = [("FIRST NAME", "firstname", 240), ("LAST NAME", "lastname", 240), ("ADDRESS", "address1", 240),
              ("", "address2", 240), ("CITY", "city", 240), ("STATE", "state", 120), ("POSTAL CODE", "zipcode", 120),
              ("COUNTRY", None, 0), ("PHONE", "phonenumber", 160), ("E-MAIL", "email", 240),
              ("CARD NUMBER", "CreditCardNumber", 240), ("EXPIRES", None, 0), ("SECURITY CODE", "ccv", 60)]
    y = 26
    for caption, spec, w in fields:
        if caption:
            o.append(label(8, y + 3, 110, 14, caption))
        if caption == "COUNTRY":
            o += [text("purchasesongdetails", 124, y + 1, 208, 18, "United Kingdom", font="small", spec="country",
                       name="countrytext"),
                  button("purchasesongdetails", 340, y, 32, 20, "...", spec="country", font="small", name="country")]
        elif caption == "EXPIRES":
            for spec2, x in (("creditexpiremonth", 124), ("creditexpireyear", 176)):
                o.append(Obj("textbox", "purchasesongdetails", x, y, 44, 20, spec=spec2, color="text",
                             color2="well", font="default", left="default", name=spec2))
        else:
            o.append(Obj("textbox", "purchasesongdetails", 124, y, w, 20, spec=spec, color="text", color2="well",
                         font="default", left="default", name=spec.lower()))
        y += 24
    o += [label(8, y + 3, 110, 14, "SAVE TO"),
          text("purchasesongdetails", 124, y + 1, 208, 18, "/home/someone/Music/Purchased", font="small",
               spec="outputdir", dt=3, name="outputdirtext"),
          button("purchasesongdetails", 340, y, 32, 20, "...", spec="outputdir", font="small", name="outputdir")]
    y += 28
    o += [button("downloadsong", 200, y, 80, 22, "Buy", spec="buy", font="small", name="buy"),
          button("showwindow", 292, y, 80, 22, "Cancel", spec="_purchasewindow", font="small", name="cancel")]
    return o, y + 30


def purchase_window():
    objs, h = purchase_objects()
    return support_window("<startposition_1><x>200</x><y>80</y><width>380</width><height>%d</height></startposition_1>"
            "<window-background-color>%s</window-background-color>%s\n" % (h, rgb("bg"), objects_xml(objs, 1.0)))


# The purchase form's country menu: one country a line, its two-letter code
# after one blank.
COUNTRIES = [
    ("Afghanistan", "AF"), ("Albania", "AL"), ("Algeria", "DZ"), ("Andorra", "AD"), ("Angola", "AO"),
    ("Anguilla", "AI"), ("Antarctica", "AQ"), ("Antigua & Barbuda", "AG"), ("Argentina", "AR"), ("Armenia", "AM"),
    ("Aruba", "AW"), ("Australia", "AU"), ("Austria", "AT"), ("Azerbaijan", "AZ"), ("Bahamas", "BS"),
    ("Bahrain", "BH"), ("Bangladesh", "BD"), ("Barbados", "BB"), ("Belarus", "BY"), ("Belgium", "BE"),
    ("Belize", "BZ"), ("Benin", "BJ"), ("Bermuda", "BM"), ("Bhutan", "BT"), ("Bolivia", "BO"),
    ("Bosnia & Herzegovina", "BA"), ("Botswana", "BW"), ("Bouvet Island", "BV"), ("Brazil", "BR"),
    ("Britain (UK)", "GB"), ("British Indian Ocean Territory", "IO"), ("Brunei", "BN"), ("Bulgaria", "BG"),
    ("Burkina Faso", "BF"), ("Burundi", "BI"), ("Cambodia", "KH"), ("Cameroon", "CM"), ("Canada", "CA"),
    ("Cape Verde", "CV"), ("Caribbean NL", "BQ"), ("Cayman Islands", "KY"), ("Central African Rep.", "CF"),
    ("Chad", "TD"), ("Chile", "CL"), ("China", "CN"), ("Christmas Island", "CX"), ("Cocos (Keeling) Islands", "CC"),
    ("Colombia", "CO"), ("Comoros", "KM"), ("Congo (Dem. Rep.)", "CD"), ("Congo (Rep.)", "CG"),
    ("Cook Islands", "CK"), ("Costa Rica", "CR"), ("Croatia", "HR"), ("Cuba", "CU"), ("Curaçao", "CW"),
    ("Cyprus", "CY"), ("Czech Republic", "CZ"), ("Côte d'Ivoire", "CI"), ("Denmark", "DK"), ("Djibouti", "DJ"),
    ("Dominica", "DM"), ("Dominican Republic", "DO"), ("East Timor", "TL"), ("Ecuador", "EC"), ("Egypt", "EG"),
    ("El Salvador", "SV"), ("Equatorial Guinea", "GQ"), ("Eritrea", "ER"), ("Estonia", "EE"),
    ("Eswatini (Swaziland)", "SZ"), ("Ethiopia", "ET"), ("Falkland Islands", "FK"), ("Faroe Islands", "FO"),
    ("Fiji", "FJ"), ("Finland", "FI"), ("France", "FR"), ("French Guiana", "GF"), ("French Polynesia", "PF"),
    ("French S. Terr.", "TF"), ("Gabon", "GA"), ("Gambia", "GM"), ("Georgia", "GE"), ("Germany", "DE"),
    ("Ghana", "GH"), ("Gibraltar", "GI"), ("Greece", "GR"), ("Greenland", "GL"), ("Grenada", "GD"),
    ("Guadeloupe", "GP"), ("Guam", "GU"), ("Guatemala", "GT"), ("Guernsey", "GG"), ("Guinea", "GN"),
    ("Guinea-Bissau", "GW"), ("Guyana", "GY"), ("Haiti", "HT"), ("Heard Island & McDonald Islands", "HM"),
    ("Honduras", "HN"), ("Hong Kong", "HK"), ("Hungary", "HU"), ("Iceland", "IS"), ("India", "IN"),
    ("Indonesia", "ID"), ("Iran", "IR"), ("Iraq", "IQ"), ("Ireland", "IE"), ("Isle of Man", "IM"), ("Israel", "IL"),
    ("Italy", "IT"), ("Jamaica", "JM"), ("Japan", "JP"), ("Jersey", "JE"), ("Jordan", "JO"), ("Kazakhstan", "KZ"),
    ("Kenya", "KE"), ("Kiribati", "KI"), ("Korea (North)", "KP"), ("Korea (South)", "KR"), ("Kuwait", "KW"),
    ("Kyrgyzstan", "KG"), ("Laos", "LA"), ("Latvia", "LV"), ("Lebanon", "LB"), ("Lesotho", "LS"), ("Liberia", "LR"),
    ("Libya", "LY"), ("Liechtenstein", "LI"), ("Lithuania", "LT"), ("Luxembourg", "LU"), ("Macau", "MO"),
    ("Madagascar", "MG"), ("Malawi", "MW"), ("Malaysia", "MY"), ("Maldives", "MV"), ("Mali", "ML"), ("Malta", "MT"),
    ("Marshall Islands", "MH"), ("Martinique", "MQ"), ("Mauritania", "MR"), ("Mauritius", "MU"), ("Mayotte", "YT"),
    ("Mexico", "MX"), ("Micronesia", "FM"), ("Moldova", "MD"), ("Monaco", "MC"), ("Mongolia", "MN"),
    ("Montenegro", "ME"), ("Montserrat", "MS"), ("Morocco", "MA"), ("Mozambique", "MZ"), ("Myanmar (Burma)", "MM"),
    ("Namibia", "NA"), ("Nauru", "NR"), ("Nepal", "NP"), ("Netherlands", "NL"), ("New Caledonia", "NC"),
    ("New Zealand", "NZ"), ("Nicaragua", "NI"), ("Niger", "NE"), ("Nigeria", "NG"), ("Niue", "NU"),
    ("Norfolk Island", "NF"), ("North Macedonia", "MK"), ("Northern Mariana Islands", "MP"), ("Norway", "NO"),
    ("Oman", "OM"), ("Pakistan", "PK"), ("Palau", "PW"), ("Palestine", "PS"), ("Panama", "PA"),
    ("Papua New Guinea", "PG"), ("Paraguay", "PY"), ("Peru", "PE"), ("Philippines", "PH"), ("Pitcairn", "PN"),
    ("Poland", "PL"), ("Portugal", "PT"), ("Puerto Rico", "PR"), ("Qatar", "QA"), ("Romania", "RO"),
    ("Russia", "RU"), ("Rwanda", "RW"), ("Réunion", "RE"), ("Samoa (American)", "AS"), ("Samoa (western)", "WS"),
    ("San Marino", "SM"), ("Sao Tome & Principe", "ST"), ("Saudi Arabia", "SA"), ("Senegal", "SN"), ("Serbia", "RS"),
    ("Seychelles", "SC"), ("Sierra Leone", "SL"), ("Singapore", "SG"), ("Slovakia", "SK"), ("Slovenia", "SI"),
    ("Solomon Islands", "SB"), ("Somalia", "SO"), ("South Africa", "ZA"),
    ("South Georgia & the South Sandwich Islands", "GS"), ("South Sudan", "SS"), ("Spain", "ES"),
    ("Sri Lanka", "LK"), ("St Barthelemy", "BL"), ("St Helena", "SH"), ("St Kitts & Nevis", "KN"),
    ("St Lucia", "LC"), ("St Maarten (Dutch)", "SX"), ("St Martin (French)", "MF"), ("St Pierre & Miquelon", "PM"),
    ("St Vincent", "VC"), ("Sudan", "SD"), ("Suriname", "SR"), ("Svalbard & Jan Mayen", "SJ"), ("Sweden", "SE"),
    ("Switzerland", "CH"), ("Syria", "SY"), ("Taiwan", "TW"), ("Tajikistan", "TJ"), ("Tanzania", "TZ"),
    ("Thailand", "TH"), ("Togo", "TG"), ("Tokelau", "TK"), ("Tonga", "TO"), ("Trinidad & Tobago", "TT"),
    ("Tunisia", "TN"), ("Turkey", "TR"), ("Turkmenistan", "TM"), ("Turks & Caicos Is", "TC"), ("Tuvalu", "TV"),
    ("US minor outlying islands", "UM"), ("Uganda", "UG"), ("Ukraine", "UA"), ("United Arab Emirates", "AE"),
    ("United States", "US"), ("Uruguay", "UY"), ("Uzbekistan", "UZ"), ("Vanuatu", "VU"), ("Vatican City", "VA"),
    ("Venezuela", "VE"), ("Vietnam", "VN"), ("Virgin Islands (UK)", "VG"), ("Virgin Islands (US)", "VI"),
    ("Wallis & Futuna", "WF"), ("Western Sahara", "EH"), ("Yemen", "YE"), ("Zambia", "ZM"), ("Zimbabwe", "ZW"),
    ("Åland Islands", "AX"),
]


def countries_list():
    return "".join("%s %s\n" % (name, code) for name, code in COUNTRIES)


# ---- skin assembly ------------------------------------------------------------------
def startpositions(states, w, h, scale):
    out = []
    for i, (x, y) in enumerate(states, 1):
        if x is None:
            continue
        out.append("<startposition_%d><x>%d</x><y>%d</y><width>%d</width><height>%d</height></startposition_%d>" % (
            i, round(x * scale), round(y * scale), round(w * scale), round(h * scale), i))
    return "".join(out)


def objects_xml(objs, scale):
    return "".join(o.xml(scale) for o in objs)


def flat(objs):
    out = []
    for o in objs:
        if isinstance(o, list):
            out.extend(o)
        else:
            out.append(o)
    return out


def layout(big):
    """Window placement in the main view, in design pixels before the skin's scale:
    (states, width, height). Decks 1 and 2 flank the mixer; the browser fills the
    bottom. Decks 3 and 4 take the places of decks 1 and 2 when the mixer's 3-4
    button switches the pair (1-2 switches back). The effects of a deck (FX)
    open over the browser's left or right end, drawn over it (and taking its
    clicks there)."""
    return {
        "player": ([(0, 0), (840, 0), (0, 0), (840, 0)], 440, 300),
        "main": ([(440, 0)], 400, 300),
        "fx": ([(0, 300), (840, 300), (0, 300), (840, 300)], 440, 130),
        # The small-screen skin is this layout at 0.8 with a shorter browser: 1024 x 600.
        "playlist": ([(0, 300)], 1280, 500 if big else 450),
    }


def build_skin(big):
    scale = 1.0 if big else 0.8
    L = layout(big)
    name = "Vellmix Default" if big else "Vellmix Compact"
    out = ["<skin>",
           "<info><name>%s</name><minimalbuild>2000</minimalbuild></info>" % name,
           "<general><players>2</players><show-background>no</show-background><show-effects>no</show-effects>"
           "<resolution-width>%d</resolution-width><resolution-height>%d</resolution-height></general>" % (
               (1280, 800) if big else (1024, 600))]
    if not big:
        out.insert(1, "<folder>%s</folder>" % SKIN)
    out.append("<elements><picture>atlas</picture>")
    for ename, (x, y, w, h) in ATLAS.items():
        out.append("<element><name>%s</name><position><x>%d</x><y>%d</y><width>%d</width><height>%d</height>"
                   "</position></element>" % (ename, x, y, w, h))
    out.append("</elements><fonts>")
    for fname, size, bold, small_size, small_bold in FONTS:
        if not big:
            size, bold = small_size, small_bold
        out.append("<font><name>%s</name><face>DejaVu Sans</face><size>%d</size>%s</font>" % (
            fname, size, "<bold>yes</bold>" if bold else ""))
    out.append("</fonts><colors>")
    for cname in PAL:
        out.append("<color><name>%s</name>%s</color>" % (cname, rgb(cname)))
    out.append("</colors><songcolors>")
    for cname, c in SONG_COLORS:
        out.append("<songcolor><name>%s</name>%s</songcolor>" % (cname, rgb(c)))
    out.append("</songcolors>")

    def win(tag, wname, objs, extra=""):
        states, w, h = L[wname]
        return "<%s>%s%s<window-background-color>%s</window-background-color>%s</%s>" % (
            tag, startpositions(states, w, h, scale), extra, rgb("bg"), objects_xml(flat(objs), scale), tag)

    out.append(win("playerwindow", "player", deck_objects()))
    strips = "<tabs>%s</tabs>" % "".join(
        "<tab><name>%s</name>%s%s</tab>" % (tname, "<default>yes</default>" if tname == MIXER_TABS[0][0] else "",
                                            objects_xml(flat(objs), scale)) for tname, objs in mixer_tabs())
    out.append(win("main", "main", main_objects(), strips))
    # The sampler: a window of its own, shown by the mixer's SMP button.
    out.append("<window><name>_sampler</name>%s<showinseparatewindow>yes</showinseparatewindow>"
               "<window-background-color>%s</window-background-color>%s</window>" % (
                   startpositions([SAMPLER_PLACE], 540, 280, scale), rgb("bg"), objects_xml(sampler_objects(), scale)))
    # The browser with its list colours, fonts, icons and the bottom tool bar.
    states, w, h = L["playlist"]
    lists = list_colours()
    lists += "<playlist-font>default</playlist-font><playlist-font-selected>label</playlist-font-selected>"
    icons = "".join("<%s>%s</%s>" % (n, n, n) for n in ATLAS if n.startswith("icon-"))
    tools = []
    for tname, objs in playlist_tools(big):
        tools.append("<tab><name>%s</name>%s%s</tab>" % (
            tname, "<default>yes</default>" if tname == "Files" else "", "".join(o.xml(scale).replace("<position>", "<position><linktop>bottomside</linktop>", 1)
                           .replace("<y>0</y>", "<y>%d</y>" % round(2 * scale), 1) for o in objs)))
    # The tab buttons sit left of every tab's row, in the group's own tab.
    out.append("<playlist>%s<window-background-color>%s</window-background-color>%s%s<tabs>%s</tabs>%s%s</playlist>" % (
        startpositions(states, w, h, scale), rgb("bg"), lists, icons, "".join(tools),
        objects_xml(playlist_objects(big), scale), tab_buttons(scale)))
    # The effects of each deck (the skin loader lists them after the browser,
    # so that they are drawn over it when shown).
    fx_group = "<tabs>%s</tabs>" % "".join(
        "<tab><name>%s</name>%s%s</tab>" % (tname, "<default>yes</default>" if tname == FX_TABS[0] else "",
                                            objects_xml(flat(objs), scale)) for tname, objs in fx_tabs())
    out.append(win("fxwindow", "fx", fx_tab_buttons(), fx_group))
    out.append("</skin>")
    return "\n".join(out) + "\n"


def tab_buttons(scale):
    """The three tab buttons of the bottom bar, in the window's own tab."""
    objs = [button("tabselect", 4 + 68 * i, 0, 64, 20, cap.upper(), spec=cap, font="small", dt=6, color="text",
                   name="tab" + cap)
            for i, cap in enumerate(("Files", "Auto", "Lists"))]
    return "".join(o.xml(scale).replace("<position>", "<position><linktop>bottomside</linktop>", 1)
                   .replace("<y>0</y>", "<y>%d</y>" % round(2 * scale), 1) for o in objs)


SONG_COLORS = [("red", (230, 80, 72)), ("orange", (240, 160, 56)), ("yellow", (232, 216, 72)),
               ("green", (96, 208, 112)), ("blue", (72, 150, 240)), ("purple", (176, 112, 232)),
               ("grey", (150, 160, 172))]
GENRE_COLORS = [("House", (96, 200, 232)), ("Techno", (176, 112, 232)), ("Trance", (72, 150, 240)),
                ("Drum & Bass", (240, 160, 56)), ("Hip-Hop", (232, 216, 72)), ("Rock", (230, 80, 72)),
                ("Pop", (240, 128, 200)), ("Jazz", (200, 176, 120)), ("Classical", (200, 200, 210)),
                ("Reggae", (96, 208, 112)), ("Disco", (250, 190, 90)), ("Ambient", (130, 190, 170))]


def genre_colors():
    return "<genrecolors>\n%s</genrecolors>\n" % "".join(
        "<genre><name>%s</name>%s</genre>\n" % (esc(n), rgb(c)) for n, c in GENRE_COLORS)


# Menu files: element form, every row names a value (and a player for the
# deck menu). Every row acts when picked (a press and a release): values
# that act only while held (bends, loop moves, seeking modes 0, 1 and 3) and
# values that take no press have no row here.
MAIN_MENU = [
    ("Options...", "showwindow", "_options"), ("Broadcast...", "showwindow", "_shoutcast"),
    ("Record", "record_record", ""), ("Record the input of deck 1", "recordinput", ""),
    ("Show browser", "button_showpl", ""), ("Show sampler", "showwindow", "_sampler"),
    ("Karaoke mode", "karaokemode", ""), ("Karaoke: singer of the selected song...", "setsinger", "br"), ("Slide show folder...", "pictureslideshow_folder", ""),
    ("Video: crossfader lock", "crossfaderslock", ""), ("Video: transition", "videotransition", ""),
    ("Video: effect", "videoeffect", ""), ("Video: aspect ratio", "videooutputaspectratio", ""),
    ("Hyperdrive", "hyperdrive", ""), ("Minimize", "minimize", ""), ("Quit", "quit", ""),
]
PLAYER_MENU = [
    ("Load selected song", "keyboard", "pl_active_load"), ("Edit tags...", "opentageditor", ""),
    ("BPM +1", "bpm_up", "1"), ("BPM -1", "bpm_down", "1"),
    ("Set beat here", "beatgrid_setbeat", ""), ("Remove beat", "beatgrid_removebeat", ""),
    ("Pitch up 0.1 %", "pitch_up", "0.1"), ("Pitch down 0.1 %", "pitch_down", "0.1"),
    ("Pitch to 0 %", "pitchreset", ""),
    ("Jump forward 30 s", "seekfwd", "2|30"), ("Jump back 10 s", "seekbck", "2|10"),
    ("Elapsed / remaining", "timeelapsedremaining", ""),
    ("Loop: 1 beat longer", "looplength_movebeats", "1"), ("Loop: 1 beat shorter", "looplength_movebeats", "-1"),
    ("Store loop 1", "loop_store", "1"), ("Recall loop 1", "loop_retrieve", "1"),
]


# The auto-mix switch's right-click menu: the modes, shuffle, repeat, where
# songs start, and auto-play from the browser's own lists again.
AUTOPLAY_MENU = [
    ("Basic", "autoplay_mode", "basic"), ("One deck", "autoplay_mode", "onedeck"),
    ("Beatmatching", "autoplay_mode", "beatmatching"), ("Fully automatic", "autoplay_mode", "fullyautomatic"),
    ("Shuffle", "autoplay_shuffle", ""), ("Repeat", "autoplay_repeat", ""),
    ("Start at the beginning", "autoplay_startposition", "0"), ("Start at a quarter", "autoplay_startposition", "0.25"),
    ("Play the browser's lists", "autoplay_folder", ""),
]


# The song lists' right-click menu (the song's path stands for %value%; the
# program appends the rows that depend on the list and the song) and the
# folder lists' right-click menu (the folder's path).
FILE_RIGHTCLICK_MENU = [
    ("Load on deck 1", "loadsong", "%value%", "0"), ("Load on deck 2", "loadsong", "%value%", "1"),
    ("Edit tags...", "opentageditor", "%value%", None), ("Move file...", "movefile", "%value%", None),
    ("Delete file...", "deletefile", "%value%", None),
]
FOLDER_RIGHTCLICK_MENU = [
    ("Open", "changefolder", "%value%", None), ("Read all tags", "buildtagcache", "%value%", None),
]


def rightclick_menu_file(rows):
    out = ["<popupmenu>"]
    for cap, value, spec, player in rows:
        item = "<item><name>%s</name><value>%s</value><valuespecifier>%s</valuespecifier>" % (
            verbatim(cap), verbatim(value), verbatim(spec))
        if player is not None:
            item += "<player>%s</player>" % player
        out.append(item + "</item>")
    out.append("</popupmenu>")
    return "\n".join(out) + "\n"


def menu_file(rows, with_player):
    out = ["<popupmenu>"]
    for cap, value, spec in rows:
        item = "<item><name>%s</name><value>%s</value>" % (verbatim(cap), verbatim(value))
        if spec:
            item += "<valuespecifier>%s</valuespecifier>" % verbatim(spec)
        if with_player:
            item += "<player>%player%</player>"
        out.append(item + "</item>")
    out.append("</popupmenu>")
    return "\n".join(out) + "\n"


def texts_table(big):
    """window<TAB>index<TAB>sample for every text object with a sample."""
    rows = []
    for wname, objs in (("player", deck_objects()), ("main", main_all()), ("fx", fx_all()),
                        ("_sampler", sampler_objects()), ("playlist", playlist_objects(big))):
        for i, o in enumerate(flat(objs)):
            if getattr(o, "sample", ""):
                rows.append("%s\t%s\t%s\n" % (wname, o.kw.get("name", "#%d" % i), o.sample))
    return "".join(rows)


def layout_table(big):
    scale = 1.0 if big else 0.8
    rows = []
    L = layout(big)
    L["_sampler"] = ([SAMPLER_PLACE], 540, 280)
    for wname, objs in (("player", deck_objects()), ("main", main_all()), ("fx", fx_all()),
                        ("_sampler", sampler_objects())):
        states, _, _ = L[wname]
        for o in flat(objs):
            if "name" in o.kw and "pos" not in o.kw:
                for inst, (sx, sy) in enumerate(states):
                    rows.append("%s\t%d\t%s\t%d\t%d\t%d\t%d\n" % (
                        wname, inst, o.kw["name"], round((sx + o.x) * scale), round((sy + o.y) * scale),
                        round(o.w * scale), round(o.h * scale)))
    # The browser at its start size: its objects, the bottom bar's tab buttons.
    states, w, h = L["playlist"]
    sx, sy = round(states[0][0] * scale), round(states[0][1] * scale)
    W, H = round(w * scale), round(h * scale)
    s = lambda v: int(round(v * scale))
    for o in playlist_objects(big):
        if "name" not in o.kw:
            continue
        x, y, ow, oh = o.kw["place"](W, H, s) if "place" in o.kw else (s(o.x), s(o.y), s(o.w), s(o.h))
        rows.append("playlist\t0\t%s\t%d\t%d\t%d\t%d\n" % (o.kw["name"], sx + x, sy + y, ow, oh))
    for i, cap in enumerate(("Files", "Auto", "Lists")):
        rows.append("playlist\t0\ttab%s\t%d\t%d\t%d\t%d\n" % (
            cap, sx + s(4 + 68 * i), sy + H - s(20) - s(2), s(64), s(20)))
    return "".join(rows)


def outputs():
    files = {
        "skins/%s.xml" % SKIN: build_skin(True).encode(),
        "skins/%s.xml" % SMALL: build_skin(False).encode(),
        "skins/%s/atlas.png" % SKIN: atlas_png(),
        "skins/%s/layout.txt" % SKIN: (layout_table(True) + layout_table(False).replace("\n", "\tsmall\n")).encode(),
        "skins/%s/texts.txt" % SKIN: texts_table(True).encode(),
        "skins/%s/startup.vlxscript" % SKIN: startup_script().encode(),
        "settings/genrecolors.xml": genre_colors().encode(),
        "support/mainmenu.lst": menu_file(MAIN_MENU, False).encode(),
        "support/playermenu.lst": menu_file(PLAYER_MENU, True).encode(),
        "support/autoplay.lst": menu_file(AUTOPLAY_MENU, False).encode(),
        "support/file_rightclick.lst": rightclick_menu_file(FILE_RIGHTCLICK_MENU).encode(),
        "support/folder_rightclick.lst": rightclick_menu_file(FOLDER_RIGHTCLICK_MENU).encode(),
        "support/tageditor.xml": tageditor_window().encode(),
        "support/optionswindow.xml": options_window().encode(),
        "support/shoutcast.xml": shoutcast_window().encode(),
        "support/purchasewindow.xml": purchase_window().encode(),
        "support/countries.lst": countries_list().encode(),
    }
    return files


def write(root):
    for rel, data in outputs().items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app"))
    ap.add_argument("--check")
    a = ap.parse_args()
    if a.check:
        bad = []
        for rel, data in outputs().items():
            path = os.path.join(a.check, rel)
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        bad.append(rel + " differs")
            except OSError:
                bad.append(rel + " missing")
        for b in bad:
            print(b)
        if bad:
            print("run python3 scripts/skingen/skingen.py to regenerate")
            return 1
        print("%d generated files match" % len(outputs()))
        return 0
    write(a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
