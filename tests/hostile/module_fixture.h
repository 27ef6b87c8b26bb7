// The module reached as a host reaches it: dlopen, the two exported functions, and message
// boxes captured through the exported handler.
#ifndef TOLVANE_TESTS_HOSTILE_MODULE_FIXTURE_H
#define TOLVANE_TESTS_HOSTILE_MODULE_FIXTURE_H

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvane/tolvane.h"

namespace tolvane {
namespace testing {

class ModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle_ = dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        create_ = reinterpret_cast<CreateFileParserFunction>(dlsym(handle_, "CreateFileParser"));
        setBoxHandler_ =
            reinterpret_cast<SetMessageBoxHandlerFunction>(dlsym(handle_, "SetMessageBoxHandler"));
        ASSERT_NE(create_, nullptr);
        ASSERT_NE(setBoxHandler_, nullptr);
    }
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
    }
    void SetUp() override { setBoxHandler_(&ModuleTest::CaptureBox, &boxes_); }
    void TearDown() override { setBoxHandler_(nullptr, nullptr); }

    IFileParser* Create() { return create_(); }

    // The texts of the message boxes shown since the test began.
    std::vector<std::string> boxes_;

private:
    static void CaptureBox(void* context, const char* text) {
        static_cast<std::vector<std::string>*>(context)->push_back(text);
    }
    static void* handle_;
    static CreateFileParserFunction create_;
    static SetMessageBoxHandlerFunction setBoxHandler_;
};

inline void* ModuleTest::handle_ = nullptr;
inline CreateFileParserFunction ModuleTest::create_ = nullptr;
inline SetMessageBoxHandlerFunction ModuleTest::setBoxHandler_ = nullptr;

}  // namespace testing
}  // namespace tolvane

#endif
