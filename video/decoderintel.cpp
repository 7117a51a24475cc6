#include "video/decoderintel.h"

#include "logging/log.h"

#include <mfxvideo.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A picture that the GPU has not finished in this time is given up, so that a hung device
// cannot hold the decode thread (and the receiver's teardown) for ever.
constexpr mfxU32 kSyncWaitMs = 2000;
// Calls on one picture: busy device, more surfaces, a new sequence header. Never many.
constexpr int kCallsPerPicture = 64;

} // namespace

struct DecoderIntel::Session {
    mfxSession session = nullptr;
    int drmFd = -1;
    VADisplay display = nullptr;
    bool setUp = false; // the decoder is initialised and its surfaces exist
    int rateNumerator = 0, rateDenominator = 0;
    std::vector<mfxFrameSurface1> surfaces;
    std::vector<uint8_t> memory; // one NV12 picture per surface

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        tearDown();
        if (session)
            MFXClose(session);
        if (display)
            vaTerminate(display);
        if (drmFd >= 0)
            ::close(drmFd);
    }

    // The implementation number, 0 when there is no usable session.
    int open()
    {
        mfxVersion version {};
        version.Major = 1;
        version.Minor = 0;
        mfxStatus status = MFXInit(MFX_IMPL_AUTO_ANY, &version, &session);
        if (status != MFX_ERR_NONE) {
            log_printf(3, "MFXInit error: %d", int(status));
            session = nullptr;
            return 0;
        }
        mfxIMPL impl = 0;
        status = MFXQueryIMPL(session, &impl);
        if (status != MFX_ERR_NONE) {
            log_printf(3, "MFXQueryIMPL error: %d", int(status));
            impl = 0;
        }
        log_printf(3, "Intel decoder implementation: %d", int(impl));
        // On Linux the hardware run-time works on a VA display that the program hands it.
        if (impl != 0 && MFX_IMPL_BASETYPE(impl) != MFX_IMPL_SOFTWARE && !attachDisplay())
            impl = 0;
        return int(impl);
    }

    // The first render node whose VA driver is Intel's.
    bool attachDisplay()
    {
        for (int node = 128; node < 136; ++node) {
            const std::string path = "/dev/dri/renderD" + std::to_string(node);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                continue;
            VADisplay d = vaGetDisplayDRM(fd);
            int major = 0, minor = 0;
            if (d && vaInitialize(d, &major, &minor) == VA_STATUS_SUCCESS) {
                const char* vendor = vaQueryVendorString(d);
                if (vendor && std::strstr(vendor, "Intel")) {
                    const mfxStatus status = MFXVideoCORE_SetHandle(session, MFX_HANDLE_VA_DISPLAY, d);
                    if (status == MFX_ERR_NONE) {
                        drmFd = fd;
                        display = d;
                        return true;
                    }
                    log_printf(3, "MFXVideoCORE_SetHandle error: %d", int(status));
                }
                vaTerminate(d);
            }
            ::close(fd);
        }
        log_printf(3, "Intel decoder: no Intel VA display");
        return false;
    }

    // Reads the stream's parameters from the sequence and picture headers in bitstream and
    // initialises the decoder on surfaces of system memory. False while they are not there.
    bool setUpDecoder(mfxBitstream& bitstream)
    {
        mfxVideoParam param {};
        param.mfx.CodecId = MFX_CODEC_AVC;
        mfxStatus status = MFXVideoDECODE_DecodeHeader(session, &bitstream, &param);
        if (status < MFX_ERR_NONE)
            return false; // no headers yet: units are dropped until a key frame brings them
        param.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
        param.AsyncDepth = 1; // a picture out as soon as it is decoded
        mfxFrameAllocRequest request {};
        status = MFXVideoDECODE_QueryIOSurf(session, &param, &request);
        if (status < MFX_ERR_NONE) {
            log_printf(3, "MFXVideoDECODE_QueryIOSurf error: %d", int(status));
            return false;
        }
        const mfxU32 fourcc = param.mfx.FrameInfo.FourCC;
        log_printf(3, "Frames suggested: %d", int(request.NumFrameSuggested));
        log_printf(3, "pixel format received: %d,%c%c%c%c", int(param.mfx.FrameInfo.ChromaFormat), char(fourcc & 0xFF),
            char((fourcc >> 8) & 0xFF), char((fourcc >> 16) & 0xFF), char(fourcc >> 24));
        const int width = request.Info.Width, height = request.Info.Height;
        log_printf(3, "Info.Width: %d %d", width, height);
        if (fourcc != MFX_FOURCC_NV12 || request.NumFrameSuggested == 0 || width <= 0 || height <= 0
            || ((width | height) & 1) != 0) {
            log_printf(3, "Intel decoder: stream not decodable to NV12");
            return false;
        }
        const size_t frameBytes = size_t(width) * size_t(height) * 3 / 2;
        memory.assign(frameBytes * request.NumFrameSuggested, 0);
        surfaces.assign(request.NumFrameSuggested, mfxFrameSurface1 {});
        for (size_t i = 0; i < surfaces.size(); ++i) {
            mfxFrameSurface1& s = surfaces[i];
            s.Info = request.Info;
            s.Data.Pitch = mfxU16(width);
            s.Data.Y = memory.data() + i * frameBytes;
            s.Data.UV = s.Data.Y + size_t(width) * size_t(height);
            s.Data.V = s.Data.UV + 1;
        }
        status = MFXVideoDECODE_Init(session, &param);
        if (status < MFX_ERR_NONE) {
            log_printf(3, "MFXVideoDECODE_Init error: %d", int(status));
            surfaces.clear();
            memory.clear();
            return false;
        }
        rateNumerator = int(param.mfx.FrameInfo.FrameRateExtN);
        rateDenominator = int(param.mfx.FrameInfo.FrameRateExtD);
        setUp = true;
        return true;
    }

    void tearDown()
    {
        if (setUp)
            MFXVideoDECODE_Close(session);
        setUp = false;
        surfaces.clear();
        memory.clear();
    }

    // A surface that the decoder holds no more (neither decoding into it nor keeping it as a
    // reference), null when all are held.
    mfxFrameSurface1* freeSurface()
    {
        for (mfxFrameSurface1& s : surfaces)
            if (s.Data.Locked == 0)
                return &s;
        return nullptr;
    }
};

DecoderIntel::DecoderIntel()
    : m_session(std::make_unique<Session>())
{
    log_printf(3, "Start DecoderIntel");
    m_implementation = m_session->open();
    if (m_implementation == 0) {
        m_session.reset();
        return;
    }
    m_queue.start([this](uint8_t* data, int length, uint32_t timestamp) { decodePicture(data, length, timestamp); });
}

DecoderIntel::~DecoderIntel()
{
    m_queue.stop();
    m_session.reset();
    log_printf(3, "end deleting DecoderIntel");
}

void DecoderIntel::decodePicture(uint8_t* data, int length, uint32_t timestamp)
{
    Session& s = *m_session;
    mfxBitstream bitstream {};
    bitstream.Data = data;
    bitstream.DataLength = mfxU32(length);
    bitstream.MaxLength = mfxU32(length);
    bitstream.TimeStamp = timestamp;
    bitstream.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME; // one whole access unit
    if (!s.setUp && !s.setUpDecoder(bitstream))
        return;
    // What the decoder leaves unread of the picture is dropped with it.
    for (int call = 0; call < kCallsPerPicture; ++call) {
        mfxFrameSurface1* work = s.freeSurface();
        if (!work) {
            log_printf(4, "Intel decoder: no free surface, picture dropped");
            return;
        }
        mfxFrameSurface1* out = nullptr;
        mfxSyncPoint sync = nullptr;
        mfxStatus status = MFXVideoDECODE_DecodeFrameAsync(s.session, &bitstream, work, &out, &sync);
        if (status == MFX_ERR_MORE_SURFACE)
            continue; // the same picture again, on another surface
        if (status == MFX_ERR_MORE_DATA)
            return; // taken in; its picture comes out with a later one
        if (status == MFX_ERR_INCOMPATIBLE_VIDEO_PARAM) {
            // A new size or profile: set up again on this picture's headers.
            log_printf(3, "Intel decoder: stream parameters changed");
            s.tearDown();
            if (!s.setUpDecoder(bitstream))
                return;
            continue;
        }
        if (status < MFX_ERR_NONE) {
            log_printf(4, "MFXVideoDECODE_DecodeFrameAsync error: %d", int(status));
            return;
        }
        if (!sync) {
            // A busy device, or a new sequence header read (3): the call is to be repeated.
            if (status == MFX_WRN_DEVICE_BUSY)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else if (status == MFX_ERR_NONE) {
                log_printf(4, "no decoded frame");
                return;
            }
            continue;
        }
        status = MFXVideoCORE_SyncOperation(s.session, sync, kSyncWaitMs);
        if (status != MFX_ERR_NONE) {
            log_printf(3, "MFXVideoCORE_SyncOperation error: %d", int(status));
            return;
        }
        const mfxFrameInfo& info = out->Info;
        const mfxFrameData& d = out->Data;
        const int pitch = int(d.PitchHigh) << 16 | int(d.PitchLow);
        const int width = info.CropW > 0 ? info.CropW : info.Width;
        const int height = info.CropH > 0 ? info.CropH : info.Height;
        const uint8_t* y = d.Y + size_t(info.CropY) * size_t(pitch) + info.CropX;
        const uint8_t* uv = d.UV + size_t(info.CropY / 2) * size_t(pitch) + (info.CropX & ~1);
        noteFrameRate(s.rateNumerator, s.rateDenominator);
        m_pictures.fetch_add(1);
        m_outlets.deliver(
            y, uv, pitch, width, height, s.rateNumerator, s.rateDenominator, int64_t(uint32_t(d.TimeStamp)));
        if (bitstream.DataLength == 0)
            return;
    }
}
