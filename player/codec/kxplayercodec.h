#pragma once

#include <cstdint>

struct AVFrame;
struct KXWFile;

// The engine's own codec, picture-format and sample-format numbers, their FFmpeg counterparts,
// and the stateless picture and sound helpers that several stages share (snapshots,
// thumbnails, stitched pictures, software display fallbacks). No function here logs.

// Engine codec ids.
enum KXPlayerCodecId : int32_t {
    KX_PLAYER_CODEC_H264 = 100,
    KX_PLAYER_CODEC_H265 = 101,
    KX_PLAYER_CODEC_MJPEG = 102,
    KX_PLAYER_CODEC_AAC = 200,
    KX_PLAYER_CODEC_AAC_1 = 201,
    KX_PLAYER_CODEC_AAC_2 = 202,
    KX_PLAYER_CODEC_G711A = 210,
    KX_PLAYER_CODEC_G711U = 211,
    KX_PLAYER_CODEC_PCM_S8 = 212,
    KX_PLAYER_CODEC_PCM_U8 = 213,
    KX_PLAYER_CODEC_PCM_S16LE = 214,
    KX_PLAYER_CODEC_PCM_S16BE = 215,
    KX_PLAYER_CODEC_PCM_S24LE = 216,
    KX_PLAYER_CODEC_PCM_S24BE = 217,
    KX_PLAYER_CODEC_PCM_S32LE = 218,
    KX_PLAYER_CODEC_PCM_S32BE = 219,
    KX_PLAYER_CODEC_WAV_FRAMES = 220,
    KX_PLAYER_CODEC_MP3 = 221,
    KX_PLAYER_CODEC_G722 = 230,
    KX_PLAYER_CODEC_G726 = 231,
    KX_PLAYER_CODEC_G726LE = 232,
    KX_PLAYER_CODEC_ADPCM_IMA_WAV = 233,
    KX_PLAYER_CODEC_MP2 = 240,
};

// Engine picture formats.
enum KXPlayerPixelFormat : int32_t {
    KX_PLAYER_PIXFMT_YUV420P = 10,
    KX_PLAYER_PIXFMT_NV12 = 11,
    KX_PLAYER_PIXFMT_ARGB = 12,
    KX_PLAYER_PIXFMT_RGB24 = 13,
    KX_PLAYER_PIXFMT_RGB565LE = 14,
};

// Engine sample formats.
enum KXPlayerSampleFormat : int32_t {
    KX_PLAYER_SAMPLEFMT_S16 = 20,
    KX_PLAYER_SAMPLEFMT_FLTP = 21,
};

// FFmpeg codec id (AVCodecID) of an engine codec; 0 (AV_CODEC_ID_NONE) when there is none.
int kx_player_codec_to_av(int32_t codec);
// Format maps; -1 when there is no match (and for -1).
int kx_player_pixfmt_to_av(int32_t format);
int kx_player_pixfmt_from_av(int format);
int kx_player_samplefmt_to_av(int32_t format);
int kx_player_samplefmt_from_av(int format);
// The full-range (JPEG) form of a planar YUV picture format, or -1 when it has none.
int kx_player_full_range_format(int format);

// Whether a picture of this format and colour range (FFmpeg AVColorRange) holds full-range
// samples: the JPEG formats always do, any other YUV format when its range says so.
int kx_player_picture_full_range(int format, int colorRange);
// Scales and converts a picture into caller-given planes with swscale, reading the source's
// samples at their own range (sourceFullRange) and writing the destination at the range of its
// format: studio range for YUV formats other than the JPEG ones, full range for RGB. 0; -1 when
// swscale has no conversion between the two formats; -2 when scaling fails.
int kx_player_picture_scale(int sourceWidth, int sourceHeight, int sourceFormat,
                            int sourceFullRange, const uint8_t* const* sourcePlanes,
                            const int* sourceStrides, int width, int height, int format,
                            uint8_t* const* planes, const int* strides, int flags);
// The same for a whole frame, whose range comes from its format and colour-range field, and whose
// matrix (the colour-space field) a conversion to RGB takes.
int kx_player_frame_scale_into(const AVFrame* s, int width, int height, int format,
                               uint8_t* const* planes, const int* strides, int flags);

// Converts s into d. d's format (-1: s's) is kept; its size is s's unless keepSize is set and d
// already has a positive size. Same format, size and range: d becomes a reference to s. 0; -1 for a
// destination format that cannot be laid out; -2 when scaling fails (d's buffers released).
int kx_player_frame_convert(const AVFrame* s, AVFrame* d, int keepSize);
// Rescales in place (bilinear, same format, rows without padding); 0, or -2 (frame unchanged).
int kx_player_frame_scale(AVFrame* frame, int width, int height);
// Stacks bottom under top into out (bottom scaled to top's width first); YUV420P, YUVJ420P
// and NV12 only. 0 or -2.
int kx_player_frame_stack(AVFrame* top, AVFrame* bottom, AVFrame* out);

// Converts one audio frame to another sample format (FFmpeg AVSampleFormat values); same
// channel layout and rate. 0, or -2.
int kx_player_audio_convert(int sourceFormat, const AVFrame* source, int targetFormat,
                            AVFrame* target);
// out := first's samples followed by second's (16-bit interleaved, same channels). 0; -1 for
// missing or unsuitable input; -2 when the buffer cannot be allocated.
int kx_player_audio_merge(AVFrame* out, const AVFrame* first, const AVFrame* second);
// Moves the first n samples per channel of a 16-bit interleaved source into a new out frame
// and shifts the rest down. 0; -1 for a bad source or n; -2 when memory cannot be had.
int kx_player_audio_split(AVFrame* out, AVFrame* source, int n);
// Writes the samples interleaved: S16 in one write, planar float sample by sample. 0; -1 for
// other formats, null arguments or a failed write.
int kx_player_write_audio_samples(KXWFile* file, const AVFrame* frame);

// Encodes one picture as a JPEG into a malloc'ed buffer the caller frees. 0, an FFmpeg error,
// or -2 when no encoder or context exists or the frame is refused.
int kx_player_frame_encode_jpeg(const AVFrame* frame, uint8_t** data, int* length);
// Encodes and writes a JPEG file: 0, the encoder's error, or -3 when the file cannot be
// opened or written.
int kx_player_frame_save_jpeg(const AVFrame* frame, const char* path);
// Decodes a JPEG file into frame: 0; -3 when the file cannot be opened or read; -2 when
// decoding fails.
int kx_player_decode_jpeg_file(const char* path, AVFrame* frame);
// Decodes two JPEG files, stacks them and saves the result as a JPEG: 0 or -2.
int kx_player_jpeg_stack_files(const char* topPath, const char* bottomPath, const char* outputPath);
// Encodes the JPEG pictures into an MPEG-TS video, one picture every msPerPicture (whole
// seconds). 0; -3 for no picture, no path or an output that cannot be created; -2 when the
// encoder or the output cannot be set up; else the last FFmpeg result.
int kx_player_images_to_ts(const char* const* paths, int count, int32_t codec,
                           const char* outputPath, int width, int height, int msPerPicture);
