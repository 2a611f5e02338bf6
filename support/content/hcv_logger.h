// The logger object that a host hands to a content object.
#pragma once

#include "hc_log.h"
#include "hccom_types.h"

namespace Halcyra {

// A reference-counted log writer: IUnknown first, HCIOLogWriterInf second.
// Content objects hold it through its IUnknown side (AddRef and Release
// only) and log through its writer side. The host implements it.
class HCvLogger : public IUnknown, public HCIOLogWriterInf {
protected:
    HCvLogger() = default;
    ~HCvLogger() override = default;
};

// The writer side of a logger; null for a null logger.
inline HCIOLogWriterInf* logWriterOf(HCvLogger* logger)
{
    return logger;
}

} // namespace Halcyra
