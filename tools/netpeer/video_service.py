#!/usr/bin/env python3
"""A local stand-in for the online video service (Python standard library only).

Listens on 127.0.0.1 on a free port, writes the port to the ready file once it
accepts connections, and appends every request head verbatim to the log file,
each preceded by a line "=== <port>" (the same log as http_fake.py). One port
serves both the feed API base (/feeds/api/) and the web host (/):

  /feeds/api/standardfeeds/<name>?...     an Atom feed page
  /feeds/api/users/<user>/uploads|favorites?...
  /feeds/api/videos?vq=<text>&...         a search (the same catalogue)
      pages follow start-index (from 1) and max-results; openSearch:totalResults
      is the size of the catalogue, 30 for standardfeeds/top_rated
  /feeds/api/videos/<id>                  one entry (root element "entry")
  /get_video_info?&video_id=<id>          "status=ok&token=T<id>&x=1", no token
                                          for the id "notoken"
  /get_video?video_id=<id>&t=<token>&fmt=<code>
      the media file of that code in the per-video table, or 404; Range is
      honoured, "&begin=<ms>" starts an FLV at the first key frame at or after
      that time, "&start=<bytes>" sends the 13-byte FLV header and then the file
      from that byte

Media files are read from the --media folders; a name ending in "*N" is that
file N times over (a body long enough for seeks that reopen the request). The feeds use the element names
with their literal prefixes (media:, yt:, gd:, openSearch:), fields left out,
non-ASCII titles and mixed format lists.
"""
import argparse
import os
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape, quoteattr

import http_fake  # the request reading of the scriptable peer beside this one

log_lock = threading.Lock()
log_path = None
media = ["."]
port = 0
rtsp_url = "rtsp://127.0.0.1:9/none"

# Per video: the media of each service code (file names in the media folder).
MEDIA = {
    "v18": {18: "av.mp4"},
    "vflv": {5: "h264_aac.flv", 1: "h264_aac.flv"},
    "notoken": {18: "av.mp4"},
    "vlong": {1: "h264_aac.flv*3"},
}


def entry(ident, title, formats, author="Ann", rating=None, seconds=None, thumb=None, extra=""):
    """One entry: formats is a list of (yt:format, url) pairs."""
    parts = ["<entry>"]
    if ident is not None:
        parts.append("<id>http://127.0.0.1:%d/feeds/api/videos/%s</id>" % (port, escape(ident)))
    parts.append("<published>2008-03-04T05:06:07.000Z</published>")
    parts.append("<author><name>%s</name><uri>x</uri></author>" % escape(author))
    parts.append("<media:group>")
    parts.append("<media:title type='plain'>%s</media:title>" % escape(title))
    parts.append("<media:description type='plain'>About %s</media:description>" % escape(title))
    parts.append("<media:keywords>one, two</media:keywords>")
    parts.append("<media:category label='Music'>Music</media:category>")
    for fmt, url in formats:
        parts.append("<media:content url=%s type='video/x' yt:format='%d' isDefault='false'/>" % (quoteattr(url), fmt))
    if thumb:
        for url in thumb:
            parts.append("<media:thumbnail url=%s height='90' width='120'/>" % quoteattr(url))
    if seconds is not None:
        parts.append("<yt:duration seconds='%d'/>" % seconds)
    parts.append("</media:group>")
    if rating:
        parts.append("<gd:rating min='%s' max='%s' numRaters='9' average='%s'/>" % rating)
    parts.append("<yt:statistics viewCount='1234' favoriteCount='5'/>")
    parts.append(extra)
    parts.append("</entry>")
    return "".join(parts)


def watch(ident):
    return "http://127.0.0.1:%d/v/%s" % (port, ident)


def catalogue():
    """The entries every feed pages through, in order."""
    thumb = "http://127.0.0.1:%d/thumb/%%s.jpg" % port
    return [
        entry("v18", "Caf\u00e9 \u00fcber \u65e5\u672c", [(18, watch("v18"))], rating=("1", "5", "4.5"), seconds=61,
              thumb=[thumb % "v18", "http://127.0.0.1:%d/second.jpg" % port]),
        entry("mixed", "Mixed list", [(1, rtsp_url), (5, watch("mixed")), (6, rtsp_url)], rating=("1", "5", "4.55")),
        entry(None, "No id", [(18, watch("x"))]),
        entry("nourl", "No media", []),
        entry("fileurl", "Local file", [(18, "file:///etc/passwd")], thumb=["file:///etc/passwd"]),
        entry("tcpurl", "Raw socket", [(18, "tcpserver://127.0.0.1:9")]),
        entry("vflv", "FLV clip", [(5, watch("vflv"))], rating=("1", "5", "4.05"), seconds=2,
              thumb=["file:///x.jpg", thumb % "vflv"]),
        entry("only13", "Unknown format", [(13, watch("only13"))]),
        entry("r4", "Whole rating", [(18, watch("r4"))], rating=("1", "5", "4")),
        entry("flat", "Flat scale", [(18, watch("flat"))], rating=("3", "3", "3.0")),
        entry("v18b", "Second", [(18, watch("v18b")), (21, watch("v18b"))]),
        entry("notoken", "No token", [(18, watch("notoken"))]),
    ]


def feed(entries, total, start):
    return ("<?xml version='1.0' encoding='UTF-8'?>"
            "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:media='urn:fake:media'"
            " xmlns:openSearch='urn:fake:opensearch' xmlns:gd='urn:fake:gd' xmlns:yt='urn:fake:video'>"
            "<id>feed</id><title type='text'>Videos</title>"
            "<openSearch:totalResults>%d</openSearch:totalResults>"
            "<openSearch:startIndex>%d</openSearch:startIndex>%s</feed>" % (total, start, "".join(entries)))


class Handler(http_fake.Handler):
    """Reads requests as http_fake's handler does (setup, read_head, send)."""

    def reply(self, status, headers, body=b"", reason="OK"):
        self.answer(status, headers + [("Content-Length", str(len(body))), ("Connection", "close")], body, reason)

    def not_found(self):
        self.reply(404, [], b"not found", "Not Found")

    def handle(self):
        head = self.read_head()
        if head is None:
            return
        with log_lock, open(log_path, "ab") as log:
            log.write(b"=== %d\n" % port + head)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            return
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        url = urllib.parse.urlsplit(parts[1])
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = urllib.parse.unquote(url.path)
        if path.startswith("/feeds/api/videos/"):
            return self.one_entry(path[len("/feeds/api/videos/"):])
        if path.startswith("/feeds/api/"):
            return self.page(path, query)
        if path == "/get_video_info":
            return self.token(query)
        if path == "/get_video":
            return self.media(query, headers)
        self.not_found()

    def page(self, path, q):
        entries = catalogue()
        # The top-rated feed is a long one: only its first entries exist.
        if path.endswith("/top_rated"):
            q.setdefault("total", "30")
        first = max(int(q.get("start-index", "1")), 1) - 1
        count = max(int(q.get("max-results", "25")), 0)
        total = int(q.get("total", str(len(entries))))
        body = feed(entries[first:first + count], total, first + 1).encode("utf-8")
        self.reply(200, [("Content-Type", "application/atom+xml; charset=UTF-8")], body)

    def one_entry(self, ident):
        # Entries that no feed lists, reachable by their id only.
        hidden = [entry("vlong", "Long FLV", [(5, watch("vlong"))])]
        for text in catalogue() + hidden:
            if "/videos/%s</id>" % ident in text:
                body = ("<?xml version='1.0' encoding='UTF-8'?>" + text.replace(
                    "<entry>", "<entry xmlns='http://www.w3.org/2005/Atom'>", 1)).encode("utf-8")
                return self.reply(200, [("Content-Type", "application/atom+xml")], body)
        self.not_found()

    def token(self, q):
        ident = q.get("video_id", "")
        line = "status=ok&x=1" if ident == "notoken" else "status=ok&token=T%s&x=1" % ident
        self.reply(200, [("Content-Type", "text/plain")], (line + "\n").encode("latin-1"))

    def media(self, q, h):
        table = MEDIA.get(q.get("video_id", ""), {})
        code = int(q["fmt"]) if q.get("fmt", "").isdigit() else 1
        name = table.get(code)
        if not name or q.get("t", "") != "T" + q.get("video_id", ""):
            return self.not_found()
        name, _, times = name.partition("*")
        found = [os.path.join(d, name) for d in media if os.path.exists(os.path.join(d, name))]
        if not found:
            return self.not_found()
        data = open(found[0], "rb").read() * int(times or "1")
        if "begin" in q and data[:3] == b"FLV":
            data = self.flv_from(data, int(q["begin"]))
        if "start" in q and data[:3] == b"FLV":
            data = data[:13] + data[int(q["start"]):]
        rng = h.get("range", "")
        if rng.startswith("bytes=") and int(rng[6:].split("-")[0]) < len(data):
            first = int(rng[6:].split("-")[0])
            return self.reply(206, [("Accept-Ranges", "bytes"),
                                     ("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data)))],
                               data[first:], "Partial Content")
        self.reply(200, [("Accept-Ranges", "bytes"), ("Content-Type", "video/x-flv" if data[:3] == b"FLV"
                                                                        else "video/mp4")], data)

    @staticmethod
    def flv_from(data, begin):
        """The FLV from the first video key frame at or after begin (ms)."""
        first = int.from_bytes(data[5:9], "big") + 4
        if begin <= 0:
            return data
        position = first
        while position + 11 <= len(data):
            kind = data[position]
            size = int.from_bytes(data[position + 1:position + 4], "big")
            time_ms = int.from_bytes(data[position + 4:position + 7], "big") | (data[position + 7] << 24)
            if kind == 9 and (data[position + 11] >> 4) == 1 and time_ms >= begin:
                return data[:first] + data[position:]
            position += 11 + size + 4
        return data[:first]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ready", required=True, help="file that receives the port once listening")
    parser.add_argument("--log", required=True, help="file that receives every request head")
    parser.add_argument("--media", action="append", default=[], help="a folder of the media files (repeatable)")
    parser.add_argument("--rtsp", default=None, help="the RTSP URL the feeds name")
    args = parser.parse_args()
    global log_path, media, port, rtsp_url
    log_path = args.log
    media = args.media or ["."]
    if args.rtsp:
        rtsp_url = args.rtsp
    open(log_path, "wb").close()
    server = http_fake.Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(args.ready + ".tmp", "w") as ready:
        ready.write("%d\n" % port)
    os.rename(args.ready + ".tmp", args.ready)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
