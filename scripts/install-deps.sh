#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the project needs.
# Idempotent: when nothing is missing it only asks dpkg and returns.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build ccache pkg-config
    # LLVM's linker links the test programs in half the time of the default one
    lld
    # the fuzz build (scripts/fuzz.sh): clang 14 with libFuzzer and its sanitizer runtimes
    clang-14 libclang-rt-14-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # peers of the tests (python3 -m http.server and small socket scripts)
    python3
    # libraries
    libssl-dev libsqlite3-dev libcjson-dev
    # tests and benchmarks compare our CRC-32 with zlib's
    zlib1g-dev
    # the public root certificates of the TLS trust entries
    ca-certificates
    # peers of the crypto tests
    openssl
    # the sqlite3 shell inspects the key/value files we write
    sqlite3
    # the installer tests run in PID and mount namespaces of their own (unshare), and start the
    # installer as another user (setpriv)
    util-linux
    # the HTTP benchmark's comparison with curl
    curl
    # peer of the streaming tests: tshark decodes the RTCP packets we write
    tshark
    # media engine: decoders, scaling and sample conversion
    libavcodec-dev libavutil-dev libswresample-dev libswscale-dev libavformat-dev
    # peers of the media tests: make the H.264/H.265/audio fixtures and check what we write;
    # ffmpeg also sends RTP to the descriptions we write, and ffprobe reads them
    ffmpeg
    # peer of the cloud event grid's benchmark: libvips makes the same thumbnails in its process
    libvips-dev
    # the hardware-decoder tests put decoded pictures on the Vulkan device of Mesa's software
    # rasteriser, so the device-picture path runs on a machine without a GPU
    mesa-vulkan-drivers
    # the soak's players, and the client of the end-to-end tests' sound desktop, play their
    # sound into a sound server's null sink, whose clock runs at real time as a sound card's
    # does; those tests read the sink's streams with pactl
    pulseaudio pulseaudio-utils
    # peer of the media sources' HTTP tests: nginx serves the fixtures over HTTP and HTTPS,
    # run as the test user from a configuration of its own
    nginx
    # peer of the cloud-storage parser tests: the data-unit generator cross-checks its CRCs
    python3-crcmod
    # the FEC benchmark runs ISA-L's erasure code beside ours on the same blocks
    libisal-dev
    # peer of the RTSP client tests: GStreamer's RTSP server driven from python, with the test
    # sources, encoders and payloaders of the base, good, bad and ugly plugin sets
    python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-tools
    # the simulated site's cameras draw their clocks with the Pango overlays (clockoverlay,
    # timeoverlay)
    gstreamer1.0-x
    # sound classifier: libsvm trains its models
    libsvm-dev
    # peers of the sound classifier tests: libsvm's own svm-train and svm-predict, numpy's FFT,
    # and localedef with its locale definitions for the writer's locale test
    libsvm-tools python3-numpy locales
    # peer of the built-in sound models: libsvm's python binding evaluates a saved model
    python3-libsvm
    # the sound-feature benchmark runs FFTW's real transform beside ours
    libfftw3-dev
    # the audio processing chain: the WebRTC audio-processing library's C modules (echo control,
    # noise suppression, voice detection, gain control, complex FFT)
    libwebrtc-audio-processing-dev
    # peers of the audio chain tests and benchmark: sox makes and measures test signals,
    # espeak-ng speaks the voice-detection fixtures; GStreamer's webrtcdsp (plugins-bad) runs
    # the same library beside our chain in the benchmark
    sox espeak-ng
    # peer of the QUIC packet tests: an independent computation of the Initial keys
    python3-cryptography
    # the network namespaces of the RTSP server tests: loopback, veth pair and address
    iproute2
    # the zone database: the device search tests convert dates under named zones, which a
    # machine without it would silently treat as UTC
    tzdata
    # the device client's float tests run under a decimal-comma locale (de_DE.UTF-8)
    locales-all
    # the P2P middleware: libevent loops and buffered sockets, the UDT library
    libevent-dev libudt-dev
    # peers of the P2P tests: coturn as a STUN server, nftables for the masquerading namespace;
    # socat beside openssl s_client in the relay benchmark
    coturn nftables socat
    # UPnP port mapping of the P2P connection; upnpc reads the tests' gateway
    libminiupnpc-dev miniupnpc
    # the two programs' Qt 5.15 widgets, and the CJK face that stands in for the Windows one
    qtbase5-dev fonts-noto-cjk
    # the OpenGL video surface reads the OpenGL versions the machine offers through QGLFormat;
    # its tests compare the driver it names with glxinfo, and its benchmark draws beside mpv
    libqt5opengl5-dev mesa-utils mpv
    # lrelease compiles the client's translation source at build time; lconvert reads the
    # compiled file back in the tests
    qttools5-dev-tools
    # the TV-wall page of a private server runs in an embedded web view and reaches the client
    # through a web channel
    qtwebengine5-dev libqt5webchannel5-dev
    # UI tests: a private X server per test process, a window manager for the tests that need
    # one, and the X tools that inspect it (xprop, xwininfo, xdotool); a tray host for the
    # window's tray icon
    xvfb xauth openbox xdotool x11-utils trayer
    # OpenGL under Xvfb: Mesa's software rasteriser compiles and draws the video shaders
    libgl1-mesa-dri
    # a compositing manager for the screen tests of translucent dialogs (it runs under Xvfb)
    xcompmgr
    # the installer's whole-program tests read the windows and pixels of their X server (Xlib)
    libx11-dev
    # screenshots of whole programs and the placeholder pictures (PNG, ICO, animated GIF)
    imagemagick gifsicle
    # peers of the desktop-entry tests: desktop-file-validate, and gio launch
    desktop-file-utils libglib2.0-bin
    # the installer unpacks its payload with libarchive; the packaging packs it with 7z (p7zip-full:
    # the 7zip package installs only 7zz), and the extraction tests compare with 7z and bsdtar
    libarchive-dev p7zip-full libarchive-tools
    # peer of the URL-protocol tests: xdg-mime reads which entry handles the installer's scheme
    xdg-utils
    # the downloads popup's folder button: a private session bus for the file manager's peer
    dbus-daemon
    # LAN discovery: raw-Ethernet frames through libpcap, WS-Discovery and ONVIF bindings that
    # wsdl2h and soapcpp2 generate from gSOAP's imports and our WSDL subset, linked with its
    # runtime (gsoap also installs the WS-Security plugin sources the build compiles)
    libpcap-dev gsoap libgsoap-dev
    # peer of the discovery tests: scapy plays the device that answers layer-2 frames
    python3-scapy
    # the software display and sound of the media player: X11 windows (MIT-SHM through libXext)
    # and SDL2 sound; sox makes and measures the sound tests' sample files; XCB puts back a wall
    # window that a slow window manager took away
    libsdl2-dev libx11-dev libxext-dev libxcb1-dev sox
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    run=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    run=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ] && [ -t 2 ]; then
    # A user at a terminal whose sudo wants a password is asked for it; without a terminal
    # (CI, scripts) the script never waits for input.
    echo "install-deps: installing them with sudo (it may ask for your password)" >&2
    run=(sudo)
else
    echo "install-deps: these packages must be installed, which needs root." >&2
    echo "install-deps: run this script as root or as a user with sudo rights:" >&2
    echo "    sudo apt-get install ${missing[*]}" >&2
    exit 1
fi

# sudo starts apt-get with a clean environment: the setting goes on its command line.
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
