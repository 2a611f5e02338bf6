// A minimal cartridge for host tests: one class with only IUnknown.
#pragma once

#include "hccom_types.h"

// {5EC0A1E5-7E57-4C0A-9B1D-3A2B1C0D9E8F}
inline constexpr CLSID CLSID_HCTestThing = {
    0x5EC0A1E5, 0x7E57, 0x4C0A, {0x9B, 0x1D, 0x3A, 0x2B, 0x1C, 0x0D, 0x9E, 0x8F}};
