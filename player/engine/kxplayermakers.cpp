/*
 * Builds the engine's plug-in objects through a table of function pointers, so a replacement table
 * can stand in for the built-in one. A KXPlayerMake call loads the current table, calls the row
 * for its kind if that row is set, and sends the result through logIfMissing. The table pointer is
 * the one piece of shared mutable state, and it is swapped atomically. Built-in rows that choose a
 * class by code return null for a code they don't list, so an unknown code and an empty row look
 * the same to the caller.
 */
#include "player/engine/kxplayermakers.h"

#include <atomic>

#include "player/audio/kxplayeraudiopostprocess.h"
#include "player/codec/kxplayerdemuxmp4.h"
#include "player/codec/kxplayerdemuxmpegts.h"
#include "player/codec/kxplayerdemuxrtp.h"
#include "player/codec/kxplayerdemuxes.h"
#include "player/codec/kxplayerdemuxg711.h"
#include "player/codec/kxplayerdemuxmp3.h"
#include "player/codec/kxplayerencodepipeline.h"
#include "player/codec/kxplayermuxmp4.h"
#include "player/codec/kxplayermuxmpegts.h"
#include "player/codec/kxplayermuxrtp.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/engine/kxplayerstreamcache.h"
#include "player/io/kxplayerdataoutfile.h"
#include "player/io/kxplayerdataouthttpclient.h"
#include "player/io/kxplayerdataoutrtsp.h"
#include "player/io/kxplayersourcereader.h"
#include "player/render/kxvideostitcher.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;

// The demultiplexer of a container code; the codec is used by the elementary-stream one.
KXPlayerDemux* newDemux(int32_t container, int32_t codec) {
    // Codes 1 and 9 share the MPEG-TS class. Only code 3 reads codec; a code without a case, such
    // as 7, gives null, which KXPlayerMakeDemux logs.
    switch (container) {
        case 1:
        case 9:
            return new KXPlayerDemuxMPEGTS();
        case 2:
            return new KXPlayerDemuxMP4();
        case 3:
            return new KXPlayerDemuxES(codec);
        case 4:
            return new KXPlayerDemuxG711(210);
        case 5:
            return new KXPlayerDemuxRTP();
        case 6:
            return new KXPlayerDemuxMP3(221);
        default:
            return nullptr;
    }
}

// The muxer of an output format; the option word is not read by the built-in muxers.
KXPlayerMux* newMux(int32_t format, int32_t /*option*/) {
    switch (format) {
        case 1:
            return new KXPlayerMuxMPEGTS();
        case 2:
            return new KXPlayerMuxMP4();
        case 5:
            return new KXPlayerMuxRTP();
        default:
            return nullptr;
    }
}

// The output of a URL scheme, made with the URL.
KXPlayerDataOut* newDataOut(int32_t scheme, const char* url) {
    // Scheme 2 has no case, so it ends in the default and comes back as null.
    switch (scheme) {
        case 0:
            return new KXPlayerDataOutFile(url);
        case 1:
            return new KXPlayerDataOutHTTPClient(url);
        case 3:
            return new KXPlayerDataOutRTSP(url);
        default:
            return nullptr;
    }
}

KXPlayerStreamCache* newStreamCache() {
    return new KXPlayerStreamCache();
}

KXPlayerEncodePipeline* newEncodePipeline() {
    return new KXPlayerEncodePipeline();
}

// Rows are filled as the objects' classes land.
constexpr KXPlayerMakers kBuiltInMakers = {
    /* sourceReader */ KXPlayerNewSourceReader,
    /* demux */ newDemux,
    /* mux */ newMux,
    /* dataOut */ newDataOut,
    /* renderEngine */ KXPlayerNewRenderEngine,
    /* encodePipeline */ newEncodePipeline,
    /* streamCache */ newStreamCache,
    /* postProcess */ KXPlayerNewAudioPostProcess,
    /* videoStitcher */ KXVideoStitcherCreate,
};

// Initialised from a constant address, so the built-in table is already in place when constructors
// of other static objects run.
std::atomic<const KXPlayerMakers*> g_makers{&kBuiltInMakers};

// Passes the pointer through unchanged, so callers can wrap it around the maker call. A null may
// come from an empty row or from a maker that returned null; the log line doesn't tell them apart.
template <typename T>
T* logIfMissing(T* object, const char* name) {
    if (object == nullptr) {
        KXWLogPrint(kLogModule, 2, "PlayerMakers: no maker for the %s, step skipped\n", name);
    }
    return object;
}

}  // namespace

// The reference stays bound to the table loaded here, even if KXPlayerSetMakers installs another
// one meanwhile. A caller that uses a row directly has to test it for null first, as the functions
// below do.
const KXPlayerMakers& KXPlayerGetMakers() {
    return *g_makers.load();
}

void KXPlayerSetMakers(const KXPlayerMakers* makers) {
    g_makers.store(makers != nullptr ? makers : &kBuiltInMakers);
}

KXPlayerSourceReader* KXPlayerMakeSourceReader() {
    // The table is fetched once, so the null test and the call read the same row even when the
    // table is replaced in between.
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    return logIfMissing(makers.sourceReader != nullptr ? makers.sourceReader() : nullptr,
                        "source reader");
}

KXPlayerDemux* KXPlayerMakeDemux(int32_t container, int32_t codec) {
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    return logIfMissing(makers.demux != nullptr ? makers.demux(container, codec) : nullptr,
                        "demultiplexer");
}

KXPlayerMux* KXPlayerMakeMux(int32_t format, int32_t option) {
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    KXPlayerMux* mux =
        logIfMissing(makers.mux != nullptr ? makers.mux(format, option) : nullptr, "muxer");
    // Every muxer the engine makes reports what it has written: recordings and exports show it.
    if (mux != nullptr) {
        // Set here and not in newMux, so that muxers from a replacement table report progress too.
        mux->SetReportProgress(1);
    }
    return mux;
}

KXPlayerDataOut* KXPlayerMakeDataOut(int32_t scheme, const char* url) {
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    // The URL goes to the maker unchecked; a null or malformed one is left to the output class.
    return logIfMissing(makers.dataOut != nullptr ? makers.dataOut(scheme, url) : nullptr,
                        "data out");
}

KXPlayerRenderEngine* KXPlayerMakeRenderEngine() {
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    return logIfMissing(makers.renderEngine != nullptr ? makers.renderEngine() : nullptr,
                        "render engine");
}

KXPlayerEncodePipeline* KXPlayerMakeEncodePipeline() {
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    return logIfMissing(makers.encodePipeline != nullptr ? makers.encodePipeline() : nullptr,
                        "encoder pipeline");
}

KXPlayerStreamCache* KXPlayerMakeStreamCache() {
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    return logIfMissing(makers.streamCache != nullptr ? makers.streamCache() : nullptr,
                        "stream cache");
}
