/*
 * Tests the GUID text conversions, the HRESULT values and their Win32 mapping, and modulePath. A
 * fixed sample GUID is checked for its in-memory byte order and for a text round trip in both
 * letter cases, with and without braces. Malformed inputs must fail and leave the output
 * untouched.
 */
#include "hccom_guid.h"
#include "hccom_module.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

const GUID kSample = {0x06C4B31C, 0x0A0D, 0x4C31, {0xA9, 0xC4, 0x50, 0x91, 0x81, 0x52, 0xF4, 0xB8}};

TEST(Guid, MemoryLayoutPutsFirstFieldsLittleEndian)
{
    // Data1, Data2 and Data3 are stored low byte first, so 0x06C4B31C becomes 1C B3 C4 06. Data4
    // keeps its byte order.
    const uint8_t expected[16] = {0x1C, 0xB3, 0xC4, 0x06, 0x0D, 0x0A, 0x31, 0x4C,
                                  0xA9, 0xC4, 0x50, 0x91, 0x81, 0x52, 0xF4, 0xB8};
    EXPECT_EQ(0, std::memcmp(&kSample, expected, 16));
}

TEST(Guid, TextRoundTrip)
{
    EXPECT_EQ("{06C4B31C-0A0D-4C31-A9C4-50918152F4B8}", hccom::guidToString(kSample));
    GUID parsed{};
    ASSERT_TRUE(hccom::guidFromString("{06c4b31c-0a0d-4c31-a9c4-50918152f4b8}", &parsed));
    EXPECT_EQ(kSample, parsed);
    ASSERT_TRUE(hccom::guidFromString("06C4B31C-0A0D-4C31-A9C4-50918152F4B8", &parsed));
    EXPECT_EQ(kSample, parsed);
    EXPECT_EQ("{00000000-0000-0000-C000-000000000046}", hccom::guidToString(IID_IUnknown));
}

TEST(Guid, MalformedTextIsRefused)
{
    const char* bad[] = {
        "",
        "{06C4B31C-0A0D-4C31-A9C4-50918152F4B8",   // no closing brace
        "06C4B31C-0A0D-4C31-A9C4-50918152F4B8}",   // no opening brace
        "{06C4B31C-0A0D-4C31-A9C4-50918152F4B}",   // one digit short
        "{06C4B31C-0A0D-4C31-A9C4-50918152F4B8}x", // trailing text
        "{06C4B31C+0A0D-4C31-A9C4-50918152F4B8}",  // wrong separator
        "{06C4B31G-0A0D-4C31-A9C4-50918152F4B8}",  // not hexadecimal
        "{06C4B31C-0A0D-4C31-A9C4-50918152F4 8}",
    };
    for (const char* text : bad) {
        // Preloading out with the sample shows that a failed parse writes nothing.
        GUID out = kSample;
        EXPECT_FALSE(hccom::guidFromString(text, &out)) << text;
        EXPECT_EQ(kSample, out) << text;
    }
    // Null text and output are refused before any access.
    EXPECT_FALSE(hccom::guidFromString(nullptr, nullptr));
}

TEST(HResult, StandardValuesAndWin32Mapping)
{
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_EQ(0x80004005u, static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(0x80040111u, static_cast<uint32_t>(CLASS_E_CLASSNOTAVAILABLE));
    EXPECT_EQ(S_OK, hresultFromWin32(0));
    // A Win32 code goes into the low bits under 0x8007: 5 gives 0x80070005 and 234 gives
    // 0x800700EA, while 0 maps to S_OK.
    EXPECT_EQ(0x80070005u, static_cast<uint32_t>(hresultFromWin32(5)));
    EXPECT_EQ(0x800700EAu, static_cast<uint32_t>(hresultFromWin32(234)));
}

TEST(Module, PathOfAnAddressIsTheRealFilePath)
{
    char exe[PATH_MAX];
    // realpath resolves the executable's link to its canonical path, which modulePath must match.
    ASSERT_NE(nullptr, realpath("/proc/self/exe", exe));
    static int anchor = 0;
    // Both a function and a static variable of the test binary resolve to the executable, while
    // null gives an empty path.
    EXPECT_EQ(std::string(exe), hccom::modulePath(reinterpret_cast<const void*>(&hccom::guidToString)));
    EXPECT_EQ(std::string(exe), hccom::modulePath(&anchor));
    EXPECT_EQ("", hccom::modulePath(nullptr));
}

} // namespace
