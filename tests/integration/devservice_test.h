#pragma once
// The development service as a GoogleTest fixture.

#include <gtest/gtest.h>

#include <memory>

#include "integration/devservice_process.h"

namespace zarvik::testing {

// A test fixture whose tests share one development service for the whole
// test binary; each test starts with the service reset.
class DevServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!service_) service_ = std::make_unique<DevServiceProcess>();
    }
    void SetUp() override { service_->reset(); }
    // Suites share it; it stops when the test binary exits.
    inline static std::unique_ptr<DevServiceProcess> service_;
};

}  // namespace zarvik::testing
