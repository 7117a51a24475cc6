#pragma once
// An NDIbase on the fake NDI run-time (tests/platform/ndi), for the video play-out tests, and
// the MD5 of the last picture sent, as ffmpeg's framemd5 hashes yuv420p.

#include "audio/ndibase.h"
#include "capturesink.h"
#include "platform/ndi/fakendi.h"

#include <QByteArray>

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
        return nv12Md5(bytes.data(), bytes.data() + size_t(v.stride) * size_t(v.yres), v.stride, v.xres, v.yres);
    }

    FakeNdiControls fake {};
    std::unique_ptr<brenva::NdiBinding> binding;
    std::unique_ptr<NDIbase> ndi;
};
