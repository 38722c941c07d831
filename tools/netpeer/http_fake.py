#!/usr/bin/env python3
"""A scriptable HTTP/1.1 peer for the network tests (Python standard library only).

Listens on 127.0.0.1 on free ports, writes "PORT1 PORT2 ..." to the ready file
once it accepts connections, and appends every request head verbatim to the
log file, each preceded by a line "=== <port>". What it answers depends on the
path and the query of the request target:

  /data?n=N       N bytes of a fixed pattern (byte i = (i + 3 * (i >> 8)) % 251)
                  ranges=yes|ignore|416|none  how a Range header is treated (yes)
                  close=K     the first answer to this target ends after K body bytes
                  stall=K     the first answer to this target sends K body bytes (0: only
                              the header), then nothing for 30 s; every=1: every answer;
                              pause=MS: nothing for MS ms, then the rest
                  chunked=1   chunked transfer (chunks of 1000, 7, 4096, ... bytes)
                  enc=gzip|zlib|raw  compressed body (zlib and raw as "deflate") for a
                              client that accepts an encoding; ranges then do not apply
                  length=T    this Content-Length text instead of the real one; none: no
                              Content-Length (the body ends with the connection)
                  delay=MS    every answer waits MS ms before its first byte
                  etag=, lastmod=, expires=, date=, age=, cc=  those headers
                  etags=A,B,...  the k-th request to this target has ETag "k-th of the
                              list" (the last one repeats) and its body is the pattern
                              from 1000 x (index of that ETag) on
                  fill=zero   zero bytes instead of the pattern
                  trickle=B:MS  the body is sent B bytes at a time, MS ms apart
                  type=T      Content-Type (application/octet-stream)
                  icy=N       to a client that asks for ICY metadata: icy-metaint N and
                              an empty metadata block after every N body bytes
  /status?code=C  that status with a short body
  /silent         accepts and answers nothing for 30 s
  /basic          Basic authentication (user=alice, pass=s3cret); then 200, or a
                  302 to to=PORT when given
  /digest         Digest authentication (algorithm=MD5 or MD5-sess, qop=auth or
                  none; user and pass as above): the response is checked
  /redirect?n=K   302 to /redirect?n=K-1 until 0 (then 200 "landed"); to=PORT sends
                  the last hop to that port; loc=TEXT answers that Location as is
  /self           302 whose Location is the URL of the request itself
  /icy            "ICY 200 OK", icy-metaint 8192, blocks of length 0 and titles
  /page?kind=listing|asx|pls  an HTML page (links) or a playlist served as HTML
  /asf            two Pragma headers and "$H"/"$D" framed bytes
  /asffile?name=F an ASF file of the root folder in "$H"/"$D" frames; twostep=1: a
                  request without "xPlayStrm=1" gets the "$H" frames only
  /flvfile?name=F&begin=MS  an FLV file of the root folder from the first key frame at MS
  /files/F        a file of the root folder, with ranges and the options of /data;
                  auth=basic: only with Basic authentication (as /basic)
  /echo           the request head as the body
  /garbage        an answer that is no HTTP response
  /bighead?line=N|count=N  a header line of N bytes, or N header lines of 100 bytes
  /chunkline?n=N  a chunk-size line of N characters
  anything with an absolute target (a proxy request): 200 "proxied"
"""
import argparse
import gzip
import hashlib
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse
import zlib

USER = "alice"
PASSWORD = "s3cret"
REALM = "fake realm"
NONCE = "5ac3d1f07a1b4c2e"
OPAQUE = "0pq"

log_lock = threading.Lock()
count_lock = threading.Lock()
counts = {}
log_path = None
root = "."


def pattern(first, last):
    return bytes((i + 3 * (i >> 8)) % 251 for i in range(first, last))


def count(key):
    with count_lock:
        counts[key] = counts.get(key, 0) + 1
        return counts[key]


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_auth(value):
    """name=value pairs of a Digest Authorization header."""
    fields = {}
    text = value[len("Digest "):] if value.startswith("Digest ") else value
    i = 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name = text[i:eq].strip()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            end = i + 1
            out = ""
            while end < len(text) and text[end] != '"':
                if text[end] == "\\" and end + 1 < len(text):
                    end += 1
                out += text[end]
                end += 1
            fields[name] = out
            i = end + 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            fields[name] = text[i:end].strip()
            i = end
    return fields


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(10)
        self.port = self.server.server_address[1]

    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = self.request.recv(4096)
            if not piece:
                return None
            data += piece
            if len(data) > 1 << 20:
                return None
        return data[: data.index(b"\r\n\r\n") + 4]

    def send(self, data):
        try:
            self.request.sendall(data)
        except OSError:
            pass

    def answer(self, status, headers, body=b"", reason="OK", line=None):
        head = (line or "HTTP/1.1 %d %s" % (status, reason)) + "\r\n"
        for name, value in headers:
            head += "%s: %s\r\n" % (name, value)
        self.send(head.encode("latin-1") + b"\r\n" + body)

    def handle(self):
        head = self.read_head()
        if head is None:
            return
        with log_lock, open(log_path, "ab") as log:
            log.write(b"=== %d\n" % self.port + head)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            return
        target = parts[1]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if not target.startswith("/"):
            return self.answer(200, [("Content-Length", "7")], b"proxied")
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        route = getattr(self, "do_" + url.path.strip("/").split("/")[0], None)
        if route is None:
            return self.answer(404, [("Content-Length", "9")], b"not found", "Not Found")
        route(target, query, headers, head)

    # --- routes -----------------------------------------------------------------

    def do_data(self, target, q, h, head):
        n = int(q.get("n", "1000"))
        shift = 0
        extra = []
        if "etags" in q:
            tags = q["etags"].split(",")
            k = min(count("etags " + target), len(tags)) - 1
            shift = 1000 * tags.index(tags[k])
            extra.append(("ETag", '"%s"' % tags[k]))
        body = bytes(n) if q.get("fill") == "zero" else pattern(shift, n + shift)
        self.serve(body, target, q, h, extra)

    def serve(self, data, target, q, h, extra):
        """Answers with data as the query asks (the options of /data)."""
        n = len(data)
        ranges = q.get("ranges", "yes")
        first = 0
        status = 200
        extra = list(extra)
        rng = h.get("range", "")
        enc = q.get("enc")
        if enc and "gzip" not in h.get("accept-encoding", "") and "deflate" not in h.get("accept-encoding", ""):
            enc = None  # the client takes no encoding: the bytes as they are
        if ranges == "yes":
            extra.append(("Accept-Ranges", "bytes"))
        if rng.startswith("bytes=") and ranges in ("yes", "416") and not enc:
            first = int(rng[6:].split("-")[0])
            if ranges == "416" or first >= n:
                return self.answer(416, [("Content-Range", "bytes */%d" % n), ("Content-Length", "0")],
                                   reason="Range Not Satisfiable")
            status = 206
            extra.append(("Content-Range", "bytes %d-%d/%d" % (first, n - 1, n)))
        body = data[first:]
        if enc == "gzip":
            body = gzip.compress(body)
            extra.append(("Content-Encoding", "gzip"))
        elif enc == "zlib":
            body = zlib.compress(body)
            extra.append(("Content-Encoding", "deflate"))
        elif enc == "raw":
            c = zlib.compressobj(wbits=-15)
            body = c.compress(body) + c.flush()
            extra.append(("Content-Encoding", "deflate"))
        for key, name in (("etag", "ETag"), ("lastmod", "Last-Modified"), ("expires", "Expires"),
                          ("date", "Date"), ("age", "Age"), ("cc", "Cache-Control")):
            if key in q:
                extra.append((name, q[key]))
        extra.append(("Content-Type", q.get("type", "application/octet-stream")))
        icy = int(q["icy"]) if "icy" in q and h.get("icy-metadata") == "1" else 0
        if icy:
            extra.append(("icy-metaint", str(icy)))
            body = b"".join(body[i:i + icy] + b"\x00" for i in range(0, len(body), icy))
        chunked = q.get("chunked") == "1"
        if chunked:
            extra.append(("Transfer-Encoding", "chunked"))
        elif q.get("length") != "none":
            extra.append(("Content-Length", q.get("length", str(len(body)))))
        close = int(q["close"]) if "close" in q and count("close " + target) == 1 else None
        # stall=K: after K bytes of the body (0: after the header) nothing more
        # comes for 30 s, on the first answer to this target (every=1: on each).
        stall = None
        if "stall" in q and (q.get("every") == "1" or count("stall " + target) == 1):
            stall = int(q["stall"])
        if "delay" in q:
            time.sleep(int(q["delay"]) / 1000.0)
        self.answer(status, extra, reason="Partial Content" if status == 206 else "OK")
        if chunked:
            sizes = [1000, 7, 4096, 1, 65536]
            out = b""
            i = 0
            k = 0
            while i < len(body):
                size = sizes[k % len(sizes)]
                piece = body[i:i + size]
                out += b"%x\r\n" % len(piece) + piece + b"\r\n"
                i += size
                k += 1
            out += b"0\r\n\r\n"
            body = out
        if close is not None:
            body = body[:close]
        if stall is not None:
            self.send(body[:stall])
            if "pause" not in q:
                time.sleep(30)
                return
            time.sleep(int(q["pause"]) / 1000.0)
            self.send(body[stall:])
            return
        if "trickle" in q:
            piece, ms = (int(v) for v in q["trickle"].split(":"))
            for i in range(0, len(body), piece):
                if i:
                    time.sleep(ms / 1000.0)
                self.send(body[i:i + piece])
            return
        self.send(body)

    def do_status(self, target, q, h, head):
        code = int(q.get("code", "500"))
        self.answer(code, [("Content-Length", "6")], b"status", "Status")

    def do_silent(self, target, q, h, head):
        time.sleep(30)

    def authorized_basic(self, h):
        import base64
        value = h.get("authorization", "")
        if not value.startswith("Basic "):
            return False
        return base64.b64decode(value[6:]).decode("utf-8", "replace") == "%s:%s" % (USER, PASSWORD)

    def do_basic(self, target, q, h, head):
        if not self.authorized_basic(h):
            return self.answer(401, [("WWW-Authenticate", 'Basic realm="%s"' % REALM), ("Content-Length", "4")],
                               b"nope", "Unauthorized")
        if "to" in q:
            location = "http://127.0.0.1:%s/echo" % q["to"]
            return self.answer(302, [("Location", location), ("Content-Length", "0")], reason="Found")
        self.answer(200, [("Content-Length", "11")], b"secret body")

    def do_digest(self, target, q, h, head):
        algorithm = q.get("algorithm", "MD5")
        qop = q.get("qop", "auth")
        fields = parse_auth(h.get("authorization", ""))
        ok = False
        if fields.get("username") == USER and fields.get("nonce") == NONCE and fields.get("uri") == target:
            ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
            if algorithm == "MD5-sess":
                ha1 = md5("%s:%s:%s" % (ha1, NONCE, fields.get("cnonce", "")))
            ha2 = md5("GET:%s" % target)
            if qop:
                expected = md5("%s:%s:%s:%s:%s:%s" % (ha1, NONCE, fields.get("nc", ""), fields.get("cnonce", ""),
                                                       fields.get("qop", ""), ha2))
            else:
                expected = md5("%s:%s:%s" % (ha1, NONCE, ha2))
            ok = fields.get("response") == expected and (not qop or fields.get("qop") == "auth")
        if not ok:
            challenge = 'Digest realm="%s", nonce="%s", algorithm=%s, opaque="%s"' % (REALM, NONCE, algorithm, OPAQUE)
            if qop:
                challenge += ', qop="%s"' % qop
            return self.answer(401, [("WWW-Authenticate", challenge), ("Content-Length", "4")], b"nope",
                               "Unauthorized")
        self.answer(200, [("Content-Length", "13")], b"digest passed")

    def do_redirect(self, target, q, h, head):
        n = int(q.get("n", "0"))
        if n <= 0:
            return self.answer(200, [("Content-Length", "6")], b"landed")
        if "loc" in q:
            location = q["loc"]
        elif n == 1 and "to" in q:
            location = "http://127.0.0.1:%s/redirect?n=0" % q["to"]
        else:
            rest = "&".join("%s=%s" % (k, urllib.parse.quote(v)) for k, v in q.items() if k != "n")
            location = "/redirect?n=%d" % (n - 1) + ("&" + rest if rest else "")
        self.answer(302, [("Location", location), ("Content-Length", "0")], reason="Found")

    def do_self(self, target, q, h, head):
        location = "http://%s%s" % (h.get("host", ""), target)
        self.answer(302, [("Location", location), ("Content-Length", "9")], b"self body", "Found")

    def do_icy(self, target, q, h, head):
        interval = 8192
        self.answer(0, [("icy-name", "Fake Radio"), ("icy-genre", "Test"), ("icy-metaint", str(interval)),
                        ("Content-Type", "audio/mpeg")], line="ICY 200 OK")
        position = 0
        titles = [None, "First Song", None, "Don't Stop", None]
        for title in titles:
            self.send(pattern(position, position + interval))
            position += interval
            if title is None:
                self.send(b"\x00")
            else:
                meta = ("StreamTitle='%s';StreamUrl='';" % title).encode("utf-8")
                blocks = (len(meta) + 15) // 16
                self.send(bytes([blocks]) + meta + b"\x00" * (blocks * 16 - len(meta)))
        self.send(pattern(position, position + 100))

    def do_page(self, target, q, h, head):
        kind = q.get("kind", "listing")
        if kind == "asx":
            body = b'  <ASX version="3.0"><Entry><Ref href="http://127.0.0.1/a.asf"/></Entry></ASX>'
        elif kind == "pls":
            body = b"[playlist]\nFile1=http://127.0.0.1/a.mp3\n"
        else:
            body = (
                '<html><head><title>Index</title></head><body>\n'
                '<a href="?C=N;O=D">Name</a> <a href="../">Parent</a> <a href="./">Here</a>\n'
                '<a HREF="song%20one.mp3">song one</a>\n'
                '<a href="clip.mp4?x=1">clip</a>\n'
                '<a href="sub/">sub</a>\n'
                '<a href="more.php">more</a>\n'
                '<a href="notes.txt">notes</a>\n'
                '<a href="http://other.example">other site</a>\n'
                '<a href="file:///etc/passwd">local</a>\n'
                '<a href="mailto:someone@example.com">mail</a>\n'
                '<a href="caf%C3%A9.mp3">cafe</a>\n'
                '<area shape="rect" href="/top/map.mp3">\n'
                '<embed src="movie.mp4" width="1">\n'
                '<img src="pic.mp3">\n'
                '</body></html>\n'
            ).encode("utf-8")
        self.answer(200, [("Content-Type", "text/html; charset=utf-8"), ("Content-Length", str(len(body)))], body)

    def asf_frame(self, kind, data, sequence):
        """A frame of ASF over HTTP: '$', the type letter, the length of what
        follows (8 + data), then the location, incarnation, flags and the length again."""
        n = len(data) + 8
        return (b"$" + kind + n.to_bytes(2, "little") + sequence.to_bytes(4, "little") + b"\0\0"
                + n.to_bytes(2, "little") + data)

    def asf_answer(self, frames):
        body = b"".join(frames)
        self.answer(200, [("Pragma", "no-cache,client-id=1234567"), ("Pragma", 'features="seekable"'),
                          ("Content-Type", "application/vnd.ms.wms-hdr.asfv1"),
                          ("Content-Length", str(len(body)))], body)

    def do_asf(self, target, q, h, head):
        self.asf_answer([self.asf_frame(b"H", b"HEADERXX", 0), self.asf_frame(b"D", b"DATA", 1)])

    def do_asffile(self, target, q, h, head):
        """An ASF file of the root folder framed as a Windows Media server sends it:
        the header object and the data object's own 50-byte header in "$H"
        frames, then each data packet in a "$D" frame."""
        data = open(os.path.join(root, os.path.basename(q["name"])), "rb").read()
        header_size = int.from_bytes(data[16:24], "little")
        props = data.find(bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365"))
        packet = int.from_bytes(data[props + 92:props + 96], "little")
        position = header_size + 50  # after the data object's own header
        frames = [self.asf_frame(b"H", data[i:min(i + 16000, position)], 0) for i in range(0, position, 16000)]
        if q.get("twostep") == "1" and "xPlayStrm=1" not in head.decode("latin-1"):
            return self.asf_answer(frames)  # the describe answer: the header only
        sequence = 1
        while position + packet <= len(data) and packet > 0:
            frames.append(self.asf_frame(b"D", data[position:position + packet], sequence))
            position += packet
            sequence += 1
        self.asf_answer(frames)

    def do_flvfile(self, target, q, h, head):
        """An FLV file of the root folder from the first key frame at or after
        begin (milliseconds), as a video service answers a time seek."""
        data = open(os.path.join(root, os.path.basename(q["name"])), "rb").read()
        begin = int(q.get("begin", "0"))
        first = int.from_bytes(data[5:9], "big") + 4
        start = first
        position = first
        if begin > 0:
            start = len(data)
            while position + 11 <= len(data):
                kind = data[position]
                size = int.from_bytes(data[position + 1:position + 4], "big")
                time_ms = int.from_bytes(data[position + 4:position + 7], "big") | (data[position + 7] << 24)
                if kind == 9 and (data[position + 11] >> 4) == 1 and time_ms >= begin:
                    start = position
                    break
                position += 11 + size + 4
        body = data[:first] + data[start:]
        self.answer(200, [("Content-Type", "video/x-flv"), ("Content-Length", str(len(body)))], body)

    def do_files(self, target, q, h, head):
        """A file of the root folder, with ranges (and the options of /data)."""
        path = urllib.parse.urlsplit(target).path
        if q.get("auth") == "basic" and not self.authorized_basic(h):
            return self.answer(401, [("WWW-Authenticate", 'Basic realm="%s"' % REALM), ("Content-Length", "4")],
                               b"nope", "Unauthorized")
        data = open(os.path.join(root, os.path.basename(path)), "rb").read()
        self.serve(data, target, q, h, [])

    def do_garbage(self, target, q, h, head):
        self.send(b"SSH-2.0-NotAWebServer\r\nProtocol mismatch.\r\n\r\n")

    def do_echo(self, target, q, h, head):
        self.answer(200, [("Content-Type", "text/plain"), ("Content-Length", str(len(head)))], head)

    def do_bighead(self, target, q, h, head):
        extra = []
        if "line" in q:
            extra.append(("X-Long", "a" * int(q["line"])))
        for i in range(int(q.get("count", "0"))):
            extra.append(("X-Many-%d" % i, "b" * 90))
        extra.append(("Content-Length", "2"))
        self.answer(200, extra, b"ok")

    def do_chunkline(self, target, q, h, head):
        n = int(q.get("n", "70"))
        self.answer(200, [("Transfer-Encoding", "chunked")])
        self.send(b"0" * (n - 1) + b"4\r\nbody\r\n0\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ready", required=True, help="file that receives the ports once listening")
    parser.add_argument("--log", required=True, help="file that receives every request head")
    parser.add_argument("--ports", type=int, default=1, help="number of ports to listen on")
    parser.add_argument("--root", default=".", help="folder of /files, /asffile and /flvfile")
    args = parser.parse_args()
    global log_path, root
    log_path = args.log
    root = args.root
    open(log_path, "wb").close()
    servers = [Server(("127.0.0.1", 0), Handler) for _ in range(args.ports)]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = " ".join(str(s.server_address[1]) for s in servers)
    with open(args.ready + ".tmp", "w") as ready:
        ready.write(ports + "\n")
    os.rename(args.ready + ".tmp", args.ready)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
