// SPDX-License-Identifier: MIT
// A GoogleTest fixture for tests through the built module: one dlopen per test suite, and
// the message boxes of each test caught through the exported handler.
#ifndef TOLVANE_TESTS_MODULE_FIXTURE_H
#define TOLVANE_TESTS_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/box_catcher.h"
#include "support/loaded_module.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace testing {

class ModuleTest : public ::testing::Test {
protected:
    // The suite's module, loaded by its first test (a module that does not load fails that
    // test with the reason) and closed after its last.
    static LoadedModule& Module() {
        if (!module_) module_.reset(new LoadedModule());
        return *module_;
    }
    static void TearDownTestSuite() { module_.reset(); }

    // A new plug-in object; the caller deletes it.
    IFileParser* Create() { return Module().create(); }

    // The texts of the message boxes shown since the test began.
    BoxCatcher catcher_{Module().setMessageBoxHandler};
    std::vector<std::string>& boxes_ = catcher_.boxes;

private:
    static inline std::unique_ptr<LoadedModule> module_;
};

}  // namespace testing
}  // namespace tolvane

#endif
