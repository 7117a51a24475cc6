// A stand-in for Intel's media run-time, for machines without an Intel GPU: the Media SDK's
// dispatcher loads it by the run-time's name from the loader's path, and it decodes with
// libavcodec into the surfaces the program hands it, as the hardware decodes into system
// memory. It answers the calls the Intel decoder makes; the dispatcher's other entries are in
// fake_mfx_stubs.cpp.
//
// Its counts, for the tests (read through dlsym on the loaded run-time): sessions opened and
// pictures decoded.

#include <mfxvideo.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
__attribute__((visibility("default"))) std::atomic<int> fake_mfx_sessions { 0 };
__attribute__((visibility("default"))) std::atomic<int> fake_mfx_pictures { 0 };
}

namespace
{

struct Session {
    AVCodecContext* codec = nullptr; // while the decoder is initialised
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    mfxFrameInfo info {}; // of the stream, as the headers gave it

    ~Session()
    {
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

Session* of(mfxSession s)
{
    return reinterpret_cast<Session*>(s);
}

AVCodecContext* openCodec()
{
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = c ? avcodec_alloc_context3(c) : nullptr;
    if (!ctx)
        return nullptr;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, c, nullptr) < 0)
        avcodec_free_context(&ctx);
    return ctx;
}

// Hands the bitstream's unread bytes to codec; a picture when one comes out.
bool decode(Session& s, AVCodecContext* codec, mfxBitstream& bs)
{
    std::vector<uint8_t> data(bs.Data + bs.DataOffset, bs.Data + bs.DataOffset + bs.DataLength);
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    s.packet->data = data.data();
    s.packet->size = int(bs.DataLength);
    s.packet->pts = int64_t(bs.TimeStamp);
    const bool sent = avcodec_send_packet(codec, s.packet) == 0;
    av_packet_unref(s.packet);
    return sent && avcodec_receive_frame(codec, s.frame) == 0;
}

mfxStatus open(mfxSession* session)
{
    if (!session)
        return MFX_ERR_NULL_PTR;
    *session = reinterpret_cast<mfxSession>(new Session);
    fake_mfx_sessions.fetch_add(1);
    return MFX_ERR_NONE;
}

} // namespace

extern "C" {

mfxStatus MFXInit(mfxIMPL, mfxVersion*, mfxSession* session)
{
    return open(session);
}

mfxStatus MFXInitEx(mfxInitParam, mfxSession* session)
{
    return open(session);
}

mfxStatus MFXClose(mfxSession session)
{
    delete of(session);
    return MFX_ERR_NONE;
}

mfxStatus MFXQueryIMPL(mfxSession, mfxIMPL* impl)
{
    *impl = MFX_IMPL_SOFTWARE; // no VA display wanted
    return MFX_ERR_NONE;
}

mfxStatus MFXQueryVersion(mfxSession, mfxVersion* version)
{
    version->Major = 1;
    version->Minor = 35;
    return MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_SetHandle(mfxSession, mfxHandleType, mfxHDL)
{
    return MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_SyncOperation(mfxSession, mfxSyncPoint, mfxU32)
{
    return MFX_ERR_NONE; // decoded before DecodeFrameAsync returned
}

// The stream's size and rate from its first decodable picture; the bitstream is left as it is.
mfxStatus MFXVideoDECODE_DecodeHeader(mfxSession session, mfxBitstream* bs, mfxVideoParam* par)
{
    Session& s = *of(session);
    AVCodecContext* probe = openCodec();
    const bool got = probe && decode(s, probe, *bs);
    if (got) {
        mfxFrameInfo& i = par->mfx.FrameInfo;
        i = {};
        i.FourCC = MFX_FOURCC_NV12;
        i.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
        i.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
        i.Width = mfxU16((s.frame->width + 15) & ~15);
        i.Height = mfxU16((s.frame->height + 15) & ~15);
        i.CropW = mfxU16(s.frame->width);
        i.CropH = mfxU16(s.frame->height);
        i.FrameRateExtN = mfxU32(std::max(probe->framerate.num, 0));
        i.FrameRateExtD = mfxU32(std::max(probe->framerate.den, 0));
        s.info = i;
        av_frame_unref(s.frame);
    }
    avcodec_free_context(&probe);
    return got ? MFX_ERR_NONE : MFX_ERR_MORE_DATA;
}

mfxStatus MFXVideoDECODE_QueryIOSurf(mfxSession, mfxVideoParam* par, mfxFrameAllocRequest* request)
{
    if (par->IOPattern != MFX_IOPATTERN_OUT_SYSTEM_MEMORY)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    *request = {};
    request->Info = par->mfx.FrameInfo;
    request->NumFrameMin = 3;
    request->NumFrameSuggested = 4;
    request->Type = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE;
    return MFX_ERR_NONE;
}

mfxStatus MFXVideoDECODE_Init(mfxSession session, mfxVideoParam* par)
{
    Session& s = *of(session);
    if (par->IOPattern != MFX_IOPATTERN_OUT_SYSTEM_MEMORY || par->mfx.CodecId != MFX_CODEC_AVC)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    if (s.codec)
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    s.codec = openCodec();
    return s.codec ? MFX_ERR_NONE : MFX_ERR_MEMORY_ALLOC;
}

mfxStatus MFXVideoDECODE_Close(mfxSession session)
{
    avcodec_free_context(&of(session)->codec);
    return MFX_ERR_NONE;
}

// Decodes the whole bitstream into work, which becomes the output: NV12 at the surface's pitch.
mfxStatus MFXVideoDECODE_DecodeFrameAsync(
    mfxSession session, mfxBitstream* bs, mfxFrameSurface1* work, mfxFrameSurface1** out, mfxSyncPoint* sync)
{
    Session& s = *of(session);
    if (!s.codec)
        return MFX_ERR_NOT_INITIALIZED;
    if (!bs || bs->DataLength == 0)
        return MFX_ERR_MORE_DATA;
    if (!work || !out || !sync)
        return MFX_ERR_NULL_PTR;
    if (work->Data.Locked != 0)
        return MFX_ERR_MORE_SURFACE;
    const bool got = decode(s, s.codec, *bs);
    if (!got) {
        bs->DataOffset += bs->DataLength;
        bs->DataLength = 0;
        return MFX_ERR_MORE_DATA;
    }
    const AVFrame* f = s.frame;
    const int pitch = int(work->Data.PitchHigh) << 16 | int(work->Data.PitchLow);
    if (f->format != AV_PIX_FMT_YUV420P || f->width > work->Info.Width || f->height > work->Info.Height
        || f->width > pitch) {
        // As the hardware does: the picture that brought the new size stays in the bitstream.
        av_frame_unref(s.frame);
        return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    }
    bs->DataOffset += bs->DataLength;
    bs->DataLength = 0;
    for (int r = 0; r < f->height; ++r)
        std::memcpy(work->Data.Y + size_t(r) * size_t(pitch), f->data[0] + r * f->linesize[0], size_t(f->width));
    for (int r = 0; r < f->height / 2; ++r) {
        uint8_t* uv = work->Data.UV + size_t(r) * size_t(pitch);
        for (int c = 0; c < f->width / 2; ++c) {
            uv[2 * c] = f->data[1][r * f->linesize[1] + c];
            uv[2 * c + 1] = f->data[2][r * f->linesize[2] + c];
        }
    }
    work->Info = s.info;
    work->Info.CropW = mfxU16(f->width);
    work->Info.CropH = mfxU16(f->height);
    work->Data.TimeStamp = mfxU64(f->pts);
    av_frame_unref(s.frame);
    *out = work;
    *sync = reinterpret_cast<mfxSyncPoint>(work);
    fake_mfx_pictures.fetch_add(1);
    return MFX_ERR_NONE;
}

} // extern "C"
