#!/usr/bin/env python3
"""An RTSP proxy on 127.0.0.1 for the RTSP client's tests (standard library only).

A client connects here and sends its requests as to the server (RTSP requests
name the whole URL); the proxy connects to the server of the first request's
URL, which must be on 127.0.0.1, and relays the bytes both ways: requests,
replies and interleaved packets. Media over UDP go between the client and
the server directly. As MODE says:

  relay    relays as above
  silent   accepts connections and never answers

The first line of every request the client sends is logged to LOG as
"=== " + the line. Writes its TCP port to READY once it listens. Quits after
SECONDS.

  rtsp_proxy.py MODE READY LOG [SECONDS]
"""
import os
import socket
import sys
import threading
import time
import urllib.parse


def pump(source, target, on_bytes=None):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if on_bytes:
                on_bytes(data)
            target.sendall(data)
    except OSError:
        pass
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(mode, client, log, lock):
    if mode == "silent":
        time.sleep(30)
        client.close()
        return
    head = b""
    while b"\r\n" not in head:
        piece = client.recv(4096)
        if not piece:
            client.close()
            return
        head += piece
    parts = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
    url = urllib.parse.urlsplit(parts[1]) if len(parts) == 3 else None
    if not url or url.scheme != "rtsp" or url.hostname != "127.0.0.1":
        client.sendall(b"RTSP/1.0 400 Bad Request\r\n\r\n")
        client.close()
        return
    server = socket.create_connection(("127.0.0.1", url.port or 554))
    pending = [b""]

    def requests(data):
        # Lines ending in " RTSP/1.0" start the client's requests.
        pending[0] += data
        lines = pending[0].split(b"\r\n")
        pending[0] = lines.pop()
        with lock, open(log, "ab") as out:
            for line in lines:
                if line.endswith(b" RTSP/1.0"):
                    out.write(b"=== " + line + b"\n")

    requests(head)
    server.sendall(head)
    threading.Thread(target=pump, args=(server, client), daemon=True).start()
    pump(client, server, requests)


def main():
    mode, ready, log = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 60
    open(log, "wb").close()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(ready + ".tmp", "w") as out:
        out.write("%d\n" % listener.getsockname()[1])
    os.rename(ready + ".tmp", ready)
    lock = threading.Lock()
    listener.settimeout(0.5)
    end = time.time() + seconds
    while time.time() < end:
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(mode, client, log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
