#!/usr/bin/python3
"""An RTSP server on 127.0.0.1 for the RTSP client's tests (GStreamer's).

Serves FILE (MP4 with H.264 video and AAC audio) at rtsp://127.0.0.1:PORT/av:
the video as rtph264pay (payload type 96), the audio as rtpmp4gpay (97),
over UDP or interleaved, as the client asks. A FILE ending in ".mp3" is
served as MPEG audio by rtpmpapay instead. Quits by itself after SECONDS.
Run by Debian's own python3, which has the GObject bindings (python3-gi,
gir1.2-gst-rtsp-server-1.0). Prints "ready" once it listens.

  rtsp_server.py FILE PORT SECONDS
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    path, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(port))
    factory = GstRtspServer.RTSPMediaFactory()
    location = path.replace("\\", "\\\\").replace('"', '\\"')
    if path.endswith(".mp3"):
        factory.set_launch('( filesrc location="%s" ! mpegaudioparse ! rtpmpapay name=pay0 )' % location)
    else:
        factory.set_launch(
            '( filesrc location="%s" ! qtdemux name=d '
            "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
            "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % location)
    factory.set_shared(False)
    server.get_mount_points().add_factory("/av", factory)
    if server.attach(None) == 0:
        sys.exit("cannot listen on 127.0.0.1:%d" % port)
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
