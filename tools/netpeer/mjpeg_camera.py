#!/usr/bin/env python3
"""A network camera on 127.0.0.1 for the web motion-JPEG tests.

Serves the JPEG pictures of a motion-JPEG AVI file as one
multipart/x-mixed-replace document (a boundary line and part headers before
each picture) to the first client, then closes. Prints its port on the first
line of its output. Every wait is bounded.
  mjpeg_camera.py FILE.avi
"""
import socket
import struct
import sys


def pictures(data):
    """The '..dc' chunks of the RIFF file, in order."""
    found = []

    def walk(start, end):
        i = start
        while i + 8 <= end:
            tag = data[i:i + 4]
            size = struct.unpack('<I', data[i + 4:i + 8])[0]
            if tag in (b'RIFF', b'LIST'):
                walk(i + 12, min(i + 8 + size, end))
            elif tag[2:] == b'dc':
                found.append(data[i + 8:i + 8 + size])
            i += 8 + size + (size & 1)

    walk(0, len(data))
    return found


def main():
    frames = pictures(open(sys.argv[1], 'rb').read())
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
    server.listen(1)
    print(server.getsockname()[1], flush=True)
    server.settimeout(30)
    conn, _ = server.accept()
    conn.settimeout(10)
    request = b''
    while b'\r\n\r\n' not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return
        request += chunk
    conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=velmora\r\n\r\n')
    for frame in frames:
        conn.sendall(b'--velmora\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n' % len(frame))
        conn.sendall(frame + b'\r\n')
    conn.close()


if __name__ == '__main__':
    main()
