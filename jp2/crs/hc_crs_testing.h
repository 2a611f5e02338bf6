// Test helpers of the CRS model (header-only).
#pragma once

#include "hc_xmlPlatform.h"

#include "hc_log_testing.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyra::testing {

// The XML platform is up for the whole test program.
class CRSPlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(startXMLPlatform(nullptr), 0); }
    void TearDown() override { stopXMLPlatform(nullptr); }
};

// True when some line holds part.
inline bool logged(const RecordingLogWriter& log, const std::string& part)
{
    for (const auto& line : log.lines()) {
        if (line.second.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace Halcyra::testing
