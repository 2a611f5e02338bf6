// A test fixture for code that uses the registry (header-only; tests only).
#pragma once

#include "hcreg.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hcreg {
namespace testhooks {

// Every test starts from an empty in-memory registry with no failure hook,
// and leaves the same behind for the next one.
class EmptyRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HC_REGISTRY_FILE", "", 1);
        testhooks::reset();
    }
    void TearDown() override
    {
        testhooks::setFailureHook(nullptr);
        setenv("HC_REGISTRY_FILE", "", 1);
        testhooks::reset();
    }
};

} // namespace testhooks
} // namespace hcreg
