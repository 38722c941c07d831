#!/usr/bin/env python3
"""A scriptable RTSP server on 127.0.0.1 for the RTSP client's tests.

Serves one audio track (PCMU, payload type 0, control "track1") at any
path, one client connection at a time, and behaves as SCENARIO says:

  plain       answers every request; Public with PAUSE; UDP or interleaved
              as asked; after the PLAY reply sends 5 packets (seq 1000..)
  nopause     the same, Public without PAUSE
  udp461      refuses every UDP SETUP with 461
  oldcseq     answers OPTIONS first with a reply for CSeq 0, waits 0.5 s,
              then answers it properly
  announce    after the PLAY reply sends an ANNOUNCE request
  hold        interleaved: sends packets seq 100..104 before the PLAY reply,
              whose RTP-Info names seq=102
  steer       UDP: the SETUP reply names source= and destination= 10.1.2.3;
              after PLAY sends 5 packets from its server_port and 5 with
              another SSRC-free payload from another port
  redirect    DESCRIBE of any path but /moved answers 302 to /moved
  redirectall every DESCRIBE answers 302 (to a new path each time)
  silent      accepts connections and never answers
  bye         as plain, then an RTCP BYE of the sender (on the RTCP port
              or channel)
  end         as plain, the packets' times spread over the 10 s the
              session description names (the last at 9.6 s)
  badsession  the SETUP reply's Session holds a control character
  longline    the OPTIONS reply has a header line of 9000 bytes

Every request received (also the client's replies to the server's
requests) is logged to LOG as "=== " + its first line, then its head.
Packets carry their sequence number's low byte in every payload byte.
Writes its TCP port to READY once it listens. Quits after SECONDS.

  rtsp_fake.py SCENARIO READY LOG [SECONDS]
"""
import os
import socket
import struct
import sys
import threading
import time

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Fake\r\nt=0 0\r\na=control:*\r\na=range:npt=0-10\r\n"
       "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track1\r\n")
SSRC = 0x11223344
REDIRECTS = [0]  # made so far, over all connections


def packet(seq, ssrc=SSRC, fill=None, step=160):
    body = bytes([(seq if fill is None else fill) & 0xFF]) * 160
    return struct.pack(">BBHII", 0x80, 0, seq & 0xFFFF, seq * step & 0xFFFFFFFF, ssrc) + body


def bye(ssrc=SSRC):
    # An empty receiver report, then the BYE: a compound RTCP packet.
    return struct.pack(">BBHI", 0x80, 201, 1, ssrc) + struct.pack(">BBHI", 0x81, 203, 1, ssrc)


class Client:
    def __init__(self, scenario, conn, log, port):
        self.scenario, self.conn, self.log, self.port = scenario, conn, log, port
        self.buffer = b""
        self.interleaved = None
        self.udp_target = None
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind(("127.0.0.1", 0))
        self.rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtcp.bind(("127.0.0.1", 0))

    def read_message(self):
        while b"\r\n\r\n" not in self.buffer:
            data = self.conn.recv(65536)
            if not data:
                return None
            self.buffer += data
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        text = head.decode("latin-1")
        self.log.write("=== %s\n%s\r\n\r\n" % (text.split("\r\n")[0], text))
        self.log.flush()
        return text

    def send(self, data):
        self.conn.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def reply(self, cseq, lines="", body="", status="200 OK"):
        text = "RTSP/1.0 %s\r\nCSeq: %s\r\n%s" % (status, cseq, lines)
        if body:
            text += "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
        self.send(text + "\r\n" + body)

    def media(self, seqs, ssrc=SSRC, step=160):
        for seq in seqs:
            self.deliver(packet(seq, ssrc, step=step), 0)
            time.sleep(0.01)

    def deliver(self, data, channel):
        if self.interleaved is not None:
            self.send(b"$" + bytes([self.interleaved + channel]) + struct.pack(">H", len(data)) + data)
        elif self.udp_target:
            sock = self.rtcp if channel else self.rtp
            sock.sendto(data, (self.udp_target[0], self.udp_target[1] + channel))

    def run(self):
        s = self.scenario
        if s == "silent":
            while self.conn.recv(65536):
                pass
            return
        while True:
            text = self.read_message()
            if text is None:
                return
            first = text.split("\r\n")[0]
            headers = {}
            for line in text.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            if first.startswith("RTSP/1.0"):
                continue  # the client's answer to a request of ours
            method, url = first.split(" ")[:2]
            cseq = headers.get("cseq", "0")
            session = "Session: 4711abc;timeout=60\r\n"
            if method == "OPTIONS":
                if s == "oldcseq":
                    self.reply(0, "Public: DESCRIBE\r\n")
                    time.sleep(0.5)
                    self.log.write("--- proper reply\n")
                    self.log.flush()
                if s == "longline":
                    self.reply(cseq, "X-Long: " + "x" * 9000 + "\r\n")
                    continue
                public = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN" + ("" if s == "nopause" else ", PAUSE")
                self.reply(cseq, "Public: %s\r\n" % public)
            elif method == "DESCRIBE":
                path = url.split("/", 3)[3] if url.count("/") >= 3 else ""
                if (s == "redirect" and path != "moved") or s == "redirectall":
                    REDIRECTS[0] += 1
                    target = "moved" if s == "redirect" else "again%d" % REDIRECTS[0]
                    self.reply(cseq, "Location: rtsp://127.0.0.1:%d/%s\r\n" % (self.port, target),
                               status="302 Moved Temporarily")
                    return  # the client reconnects
                self.reply(cseq, "Content-Base: %s/\r\n" % url.rstrip("/"), SDP)
            elif method == "SETUP":
                transport = headers.get("transport", "")
                if "client_port=" in transport:
                    if s == "udp461":
                        self.reply(cseq, status="461 Unsupported Transport")
                        continue
                    ports = transport.split("client_port=")[1].split(";")[0]
                    rtp_port = int(ports.split("-")[0])
                    self.udp_target = ("127.0.0.1", rtp_port)
                    extra = ";source=10.1.2.3;destination=10.1.2.3" if s == "steer" else ""
                    self.reply(cseq, "Transport: RTP/AVP;unicast;client_port=%s;server_port=%d-%d%s\r\n%s"
                               % (ports, self.rtp.getsockname()[1], self.rtcp.getsockname()[1], extra,
                                  session.replace("abc", "a\x01bc") if s == "badsession" else session))
                else:
                    self.interleaved = 0
                    self.reply(cseq, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + session)
            elif method == "PLAY":
                if s == "hold":
                    self.media(range(100, 105))
                    self.reply(cseq, session + "RTP-Info: url=%s/track1;seq=102;rtptime=0\r\n" % url.rstrip("/"))
                    continue
                self.reply(cseq, session + "Range: %s\r\n" % headers.get("range", "npt=0.000-"))
                if s == "announce":
                    self.send("ANNOUNCE %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url)
                    continue
                self.media(range(1000, 1005), step=19200 if s == "end" else 160)
                if s == "bye":
                    self.deliver(bye(), 1)
                if s == "steer":
                    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    other.bind(("127.0.0.1", 0))
                    for seq in range(1005, 1010):
                        other.sendto(packet(seq, fill=0xEE), self.udp_target)
                    other.close()
                    self.media(range(1005, 1010))
            elif method in ("PAUSE", "TEARDOWN"):
                self.reply(cseq, session)
            else:
                self.reply(cseq, status="405 Method Not Allowed")


def main():
    scenario, ready, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]
    log = open(log_path, "w")
    with open(ready + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(ready + ".tmp", ready)
    deadline = time.time() + seconds
    listener.settimeout(0.2)
    while time.time() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(max(0.1, deadline - time.time()))
        client = Client(scenario, conn, log, port)
        thread = threading.Thread(target=lambda: _guarded(client), daemon=True)
        thread.start()


def _guarded(client):
    try:
        client.run()
    except (OSError, ValueError):
        pass
    finally:
        client.conn.close()


if __name__ == "__main__":
    main()
