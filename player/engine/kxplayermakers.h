#pragma once

#include <cstdint>

class KXPlayerSourceReader;
class KXPlayerDemux;
class KXPlayerMux;
class KXPlayerDataOut;
class KXPlayerRenderEngine;
class KXPlayerEncodePipeline;
class KXPlayerStreamCache;
class KXPlayerPostProcess;
class KXVideoStitcher;

// The one place the engine makes its plug-in objects from: a constant table of maker functions,
// one row per kind of object. A row left null makes nothing; the caller skips the step and logs
// the object's name at level 2.
struct KXPlayerMakers {
    KXPlayerSourceReader* (*sourceReader)();
    // By container code: 1 MPEG-TS, 2 MP4, 3 elementary stream, 4 G.711, 5 RTP, 6 MP3; `codec`
    // is the stream's codec for the containers that do not say it themselves.
    KXPlayerDemux* (*demux)(int32_t container, int32_t codec);
    // By output format: 1 MPEG-TS, 2 MP4, 5 RTP, with the caller's mux option.
    KXPlayerMux* (*mux)(int32_t format, int32_t option);
    // By URL scheme: 0 file, 1 HTTP upload, 3 RTSP server; made with the URL.
    KXPlayerDataOut* (*dataOut)(int32_t scheme, const char* url);
    // The render engine, for display and for transcoding alike.
    KXPlayerRenderEngine* (*renderEngine)();
    KXPlayerEncodePipeline* (*encodePipeline)();
    KXPlayerStreamCache* (*streamCache)();
    // A program's sound post-processing, made on the first audio option switched on.
    KXPlayerPostProcess* (*postProcess)();
    // The transcode render engine's picture composer for that many inputs.
    KXVideoStitcher* (*videoStitcher)(int32_t inputs);
};

// The table in use: the built-in one unless a test replaced it.
const KXPlayerMakers& KXPlayerGetMakers();
// Replaces the table (tests); null restores the built-in one. The table must outlive its use.
void KXPlayerSetMakers(const KXPlayerMakers* makers);

// Each makes its object through its row: the object, or null (logged) when the row is empty or
// the maker failed.
KXPlayerSourceReader* KXPlayerMakeSourceReader();
KXPlayerDemux* KXPlayerMakeDemux(int32_t container, int32_t codec);
// The muxer reports its progress.
KXPlayerMux* KXPlayerMakeMux(int32_t format, int32_t option);
KXPlayerDataOut* KXPlayerMakeDataOut(int32_t scheme, const char* url);
KXPlayerRenderEngine* KXPlayerMakeRenderEngine();
KXPlayerEncodePipeline* KXPlayerMakeEncodePipeline();
KXPlayerStreamCache* KXPlayerMakeStreamCache();
