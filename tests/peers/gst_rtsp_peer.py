"""GStreamer's RTSP server on loopback, serving a live test stream, for the RTSP client tests.

It listens on 127.0.0.1 on a port the system picks and prints "PORT <n>"; the stream is at
rtsp://127.0.0.1:<n>/live. With --clip it serves the video of an MP4 file without re-encoding,
paced, one media shared by every client (the RTSP server benchmark), or with --per-client a
media of its own for each. Video comes from videotestsrc through x264enc (--codec h264) or
x265enc (--codec h265), audio from audiotestsrc as PCMA at 8000 Hz (none with --no-audio); the payloaders repeat the
parameter sets in band (config-interval=-1). Each stream's control is "trackID=<n>" (video 1,
audio 2). With --auth basic or digest the server asks for --user and --password (RTSPAuth).
Every client gets a pipeline of its own unless --shared is given: with one shared media, a UDP
client joining beside a TCP one trips an assertion in GStreamer's RTSP server (rtsp-stream.c,
create_and_plug_queue_to_linked_stream_probe_cb) that ends the process.
With --close-at-end the server closes every client's connection once the clip's video has
ended, the only mark of the end a client gets (the server sends no wall-clock time), and prints
"CLOSED".
"""
import argparse
import sys

# The shared module is read from the source tree, which stays free of compiled caches.
sys.dont_write_bytecode = True
import peerlib  # noqa: E402

GLib, Gst, GstRtsp, GstRtspServer = peerlib.gst()


def pipeline(args):
    video = "%s ! %s" % (peerlib.test_video(args.pattern, args.width, args.height, args.fps),
                         peerlib.encoder(args.codec, args.bitrate, args.fps))
    audio = peerlib.alaw_audio()
    if args.no_audio:
        return "( %s )" % video
    return "( %s %s )" % (video, audio)


def clip_pipeline(args):
    # The clip's own video (H.264, or H.265 with --codec h265), payloaded without re-encoding;
    # the media's sinks keep its pace.
    codec = "h265" if args.codec == "h265" else "h264"
    return ("( filesrc location=%s ! qtdemux ! %sparse ! rtp%spay name=pay0 pt=96 "
            "config-interval=-1 )" % (args.clip, codec, codec))


def close_at_end(server, clients):
    """Closes the clients' connections when the media's video payloader sees the end."""
    server.connect("client-connected", lambda _server, client: clients.append(client))

    def closed():
        for client in clients:
            client.close()
        print("CLOSED", flush=True)
        return False

    def probe(_pad, info):
        event = info.get_event()
        if event is not None and event.type == Gst.EventType.EOS:
            # The close waits a moment so the last packets leave first.
            GLib.timeout_add(300, closed)
        return Gst.PadProbeReturn.OK

    def configure(_factory, media):
        pay = media.get_element().get_by_name("pay0")
        if pay is not None:
            pay.get_static_pad("src").add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, probe)

    return configure


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--codec", choices=["h264", "h265"], default="h264")
    ap.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--bitrate", type=int, default=500, help="video kbit/s")
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--pattern", default="ball")
    ap.add_argument("--lifetime", type=int, default=600)
    ap.add_argument("--no-audio", action="store_true", help="serve the video track alone")
    ap.add_argument("--clip", default="",
                    help="serve this MP4's H.264 as it is, one media shared by every client")
    ap.add_argument("--shared", action="store_true",
                    help="one live media for every client, so the peer encodes each stream once "
                         "(only for clients that all use one transport)")
    ap.add_argument("--close-at-end", action="store_true",
                    help="close the clients' connections when the clip has ended")
    ap.add_argument("--per-client", action="store_true",
                    help="with --clip, a media of its own for every client, so that no "
                         "client waits on another's")
    args = ap.parse_args()

    server = peerlib.rtsp_server(GstRtspServer)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(clip_pipeline(args) if args.clip else pipeline(args))
    factory.set_shared((bool(args.clip) and not args.per_client) or args.shared)
    factory.connect("media-configure", peerlib.track_ids)
    clients = []
    if args.close_at_end:
        factory.connect("media-configure", close_at_end(server, clients))

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.auth == "basic":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("user", "media.factory.access", True)
        permissions.add_permission_for_role("user", "media.factory.construct", True)
        factory.set_permissions(permissions)

    server.get_mount_points().add_factory("/live", factory)
    if server.attach(None) == 0:
        print("cannot attach the server", flush=True)
        return 1
    print("PORT %d" % server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(args.lifetime, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
