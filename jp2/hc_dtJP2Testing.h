// Test helper (header-only): the JPEG 2000 decoder over a file, by path or
// as a stream the test's source hands out, with a logger that keeps its
// lines. Not for production code.
#pragma once

#include "hc_dtJP2.h"
#include "hc_dtTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyra {
namespace testing {

struct JP2DecoderOver {
    JP2DecoderOver(const std::string& path, bool asStream, const std::string& query = "")
        : source("file://" + path + query, path, asStream)
    {
        decoder = new HCDtJPEG2000Reader();
        decoder->SetLogger(&logger);
        decoder->SetDataSource(source.unknown());
    }
    ~JP2DecoderOver() { static_cast<IHCContentImp*>(decoder)->Release(); }
    JP2DecoderOver(const JP2DecoderOver&) = delete;
    JP2DecoderOver& operator=(const JP2DecoderOver&) = delete;

    // The whole image as 8-bit grey samples.
    HRESULT decode(std::string& samples)
    {
        HCvRasterProps props;
        EXPECT_EQ(decoder->GetRasterProps(&props), S_OK);
        HCvDecodeBufConfig buffer;
        HCvDecodeBufConfig::init(buffer, HCvScene{0, 0, double(props.width), double(props.height), 1.0}, props,
                                 false);
        EXPECT_GT(HCvDecodeBufConfig::alloc(buffer, nullptr), 0u);
        const HRESULT hr = decoder->Decode(&buffer, HCV_BEST_QUALITY, nullptr);
        samples.clear();
        const uint8_t* bits = static_cast<const uint8_t*>(buffer.pBits);
        for (uint32_t y = 0; y < props.height; ++y)
            samples.append(reinterpret_cast<const char*>(bits + size_t(y) * buffer.layout.rowBytes), props.width);
        return hr;
    }

    // The x of the geotransform's origin.
    double upperLeftX()
    {
        double gt[6] = {};
        EXPECT_EQ(decoder->GetGeoTransform(gt), S_OK);
        return gt[0];
    }

    CapturingLogger logger{3};
    FileSource source;
    HCDtJPEG2000Reader* decoder = nullptr;
};

} // namespace testing
} // namespace Halcyra
