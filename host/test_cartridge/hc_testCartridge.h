// A minimal cartridge for host tests: one class with only IUnknown, a member
// of one test category. Built under several class ids (HC_TEST_CARTRIDGE_VARIANT
// 0, 1, ... changes the last byte), so that tests can register several
// cartridges at once. With HC_TEST_CARTRIDGE_BARE its DllRegisterServer and
// DllUnregisterServer open no registry section around their steps.
#pragma once

#include "hccom_types.h"

#ifndef HC_TEST_CARTRIDGE_VARIANT
#define HC_TEST_CARTRIDGE_VARIANT 0
#endif

// {5EC0A1E5-7E57-4C0A-9B1D-3A2B1C0D9E8F} for variant 0.
inline constexpr CLSID CLSID_HCTestThing = {
    0x5EC0A1E5, 0x7E57, 0x4C0A, {0x9B, 0x1D, 0x3A, 0x2B, 0x1C, 0x0D, 0x9E, 0x8F + HC_TEST_CARTRIDGE_VARIANT}};

// {5EC0CA75-7E57-4C0A-9B1D-3A2B1C0D9E00}
inline constexpr CATID CATID_HCTestThings = {
    0x5EC0CA75, 0x7E57, 0x4C0A, {0x9B, 0x1D, 0x3A, 0x2B, 0x1C, 0x0D, 0x9E, 0x00}};
