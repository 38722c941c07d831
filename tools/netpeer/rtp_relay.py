#!/usr/bin/env python3
"""A lossy RTP relay on loopback, for tests of the RTP receiver.

Receives RTP datagrams on 127.0.0.1:LISTEN and forwards them to
127.0.0.1:TO from a socket of its own, dropping, reordering and
duplicating some (chosen by a seeded random generator, so a run can be
repeated) and shifting every sequence number by WRAP (modulo 65536) so that
the numbers wrap. The last TAIL datagrams go through unharmed, so that a
receiver's reorder queue can drain. Every datagram sent is logged to LOG as
one line: its sequence number, then its payload's first four bytes as a
big-endian number. Ends after COUNT datagrams received, or when none came
for IDLE seconds after the first one (at most 60 s in all). Prints its port
on stdout first.

  rtp_relay.py --to PORT --count N --log FILE [--listen PORT] [--seed S]
               [--drop P] [--reorder P] [--dup P] [--wrap W] [--tail N]
"""
import argparse
import random
import socket
import struct
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--listen", type=int, default=0)
    ap.add_argument("--to", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--drop", type=float, default=0.02)
    ap.add_argument("--reorder", type=float, default=0.05)
    ap.add_argument("--dup", type=float, default=0.02)
    ap.add_argument("--wrap", type=int, default=0)
    ap.add_argument("--tail", type=int, default=70)
    ap.add_argument("--idle", type=float, default=5.0)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    inbound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    inbound.bind(("127.0.0.1", args.listen))
    outbound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    outbound.bind(("127.0.0.1", 0))
    target = ("127.0.0.1", args.to)
    print(inbound.getsockname()[1], flush=True)

    log = open(args.log, "w")
    held = []  # (datagrams still to pass before it goes, datagram)

    def send(datagram):
        outbound.sendto(datagram, target)
        seq = struct.unpack(">H", datagram[2:4])[0]
        index = struct.unpack(">I", datagram[12:16])[0] if len(datagram) >= 16 else -1
        log.write("%d %d\n" % (seq, index))

    def release(all_of_them=False):
        keep = []
        for wait, datagram in held:
            if all_of_them or wait <= 0:
                send(datagram)
            else:
                keep.append((wait - 1, datagram))
        held[:] = keep

    received = 0
    deadline = time.time() + 60
    while received < args.count and time.time() < deadline:
        # A slow sender may take a while to start: the idle rule counts
        # from the first datagram.
        inbound.settimeout(args.idle if received else max(0.1, deadline - time.time()))
        try:
            datagram = inbound.recv(65536)
        except socket.timeout:
            break
        received += 1
        if len(datagram) >= 12:
            seq = (struct.unpack(">H", datagram[2:4])[0] + args.wrap) & 0xFFFF
            datagram = datagram[:2] + struct.pack(">H", seq) + datagram[4:]
        harmless = received > args.count - args.tail
        roll = rng.random()
        if not harmless and roll < args.drop:
            release()
            continue
        if not harmless and roll < args.drop + args.reorder:
            held.append((rng.randint(1, 3), datagram))
            continue
        send(datagram)
        if not harmless and roll < args.drop + args.reorder + args.dup:
            send(datagram)
        release()
    release(True)
    log.close()


if __name__ == "__main__":
    sys.exit(main())
