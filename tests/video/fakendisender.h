#pragma once
// An NDIbase on the fake NDI run-time (tests/platform/ndi), for the video play-out tests, and
// the MD5 of a sent NV12 picture in the order ffmpeg's framemd5 hashes yuv420p.

#include "audio/ndibase.h"
#include "platform/ndi/fakendi.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class FakeNdiSender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string path = brenva::ndi::Runtime::libraryPath(FAKE_NDI_DIR);
        ASSERT_TRUE(load_fake_ndi_controls(path.c_str(), fake));
        fake.reset();
        std::string why;
        auto runtime = brenva::ndi::Runtime::open(path, why);
        ASSERT_TRUE(runtime) << why;
        binding = std::make_unique<brenva::NdiBinding>(std::move(runtime));
        ASSERT_TRUE(binding->present());
        ndi = std::make_unique<NDIbase>(binding.get());
    }
    void TearDown() override
    {
        ndi.reset();
        if (fake.sender) {
            EXPECT_EQ(fake.sender().misuse, 0) << "a call on a sender that was gone";
        }
    }

    // The last picture the fake sender got, hashed; empty when it is not a whole NV12 picture.
    QByteArray lastPictureMd5()
    {
        const FakeNdiVideo v = fake.video();
        if (v.fourCC != brenva::ndi::kFourccNV12 || v.xres <= 0 || v.yres <= 0 || v.stride < v.xres)
            return {};
        std::vector<uint8_t> bytes(size_t(v.stride) * size_t(v.yres + (v.yres + 1) / 2));
        if (fake.videoBytes(bytes.data(), int(bytes.size())) != int(bytes.size()))
            return {};
        const uint8_t* y = bytes.data();
        const uint8_t* uv = y + size_t(v.stride) * size_t(v.yres);
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (int r = 0; r < v.yres; ++r)
            md5.addData(QByteArrayView(y + r * v.stride, v.xres));
        QByteArray plane(v.xres / 2, 0);
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < v.yres / 2; ++r) {
                for (int i = 0; i < v.xres / 2; ++i)
                    plane[i] = char(uv[r * v.stride + 2 * i + c]);
                md5.addData(plane);
            }
        return md5.result().toHex();
    }

    FakeNdiControls fake {};
    std::unique_ptr<brenva::NdiBinding> binding;
    std::unique_ptr<NDIbase> ndi;
};
