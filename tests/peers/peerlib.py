"""What the python peers share: HTTPS serving on loopback and GStreamer's RTSP server.

Used by zorva_server_peer.py, gst_rtsp_peer.py and the simulated site (tools/sim/site.py), so
that the management-server peers speak HTTPS the same way and every RTSP peer builds its
pipelines the same way. The GStreamer part is imported only by those that serve RTSP: a peer
that speaks HTTPS alone needs no python3-gi.
"""
import os
import ssl
import tempfile
from http.server import ThreadingHTTPServer


class HttpsServer(ThreadingHTTPServer):
    daemon_threads = True


def https_server(handler, cert, key, port=0):
    """A threading HTTP server on 127.0.0.1 speaking TLS with the certificate and key given.

    The handshake runs in the request's own thread (do_handshake_on_connect=False), so a client
    that stalls in it holds up no other connection."""
    server = HttpsServer(("127.0.0.1", port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    return server


def gst():
    """Imports and initialises GStreamer with its RTSP server; returns the gi modules
    (GLib, Gst, GstRtsp, GstRtspServer)."""
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtsp", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer

    # The tests give every run a fresh home, where GStreamer would scan all its plugins again
    # before it listens; one registry file per user in the temporary folder spares that.
    os.environ.setdefault("GST_REGISTRY", os.path.join(
        tempfile.gettempdir(), "zorva-gst-registry-%d.bin" % os.getuid()))
    Gst.init(None)
    return GLib, Gst, GstRtsp, GstRtspServer


def encoder(codec, bitrate, key_interval, pay="pay0"):
    """x264enc or x265enc and its payloader; the parameter sets are repeated in band."""
    if codec == "h265":
        return ("x265enc speed-preset=ultrafast tune=zerolatency option-string=info=0 bitrate=%d "
                "key-int-max=%d ! rtph265pay name=%s pt=96 config-interval=-1"
                % (bitrate, key_interval, pay))
    return ("x264enc speed-preset=ultrafast tune=zerolatency bitrate=%d "
            "key-int-max=%d ! rtph264pay name=%s pt=96 config-interval=-1"
            % (bitrate, key_interval, pay))


def test_video(pattern, width, height, fps, overlay=""):
    """A live videotestsrc of the given size and rate, with an optional overlay element."""
    # 4:2:0 as cameras send it: left open, x265enc takes videotestsrc's 4:4:4 12-bit pictures
    # and makes a range-extension stream that no camera sends.
    chain = ("videotestsrc is-live=true pattern=%s ! video/x-raw,format=I420,width=%d,height=%d,"
             "framerate=%d/1" % (pattern, width, height, fps))
    if overlay:
        chain += " ! %s" % overlay
    return chain


def alaw_audio(pay="pay1"):
    """A live sine as G.711 A-law at 8000 Hz, mono."""
    return ("audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=8000,channels=1 ! "
            "alawenc ! rtppcmapay name=%s pt=8" % pay)


def track_ids(_factory, media):
    """The "media-configure" handler that names each stream's control "trackID=<n>", n from 1:
    GStreamer's own "stream=<n>" is not what the clients expect."""
    for i in range(media.n_streams()):
        media.get_stream(i).set_control("trackID=%d" % (i + 1))


def rtsp_server(GstRtspServer, port=0):
    """GStreamer's RTSP server on 127.0.0.1; port 0 lets the system pick one."""
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(port))
    return server
