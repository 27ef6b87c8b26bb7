// SPDX-License-Identifier: MIT
// Cleanup on a thread whose cancellation is pending: objects that close a descriptor when
// they go (close is a cancellation point) must not act on the cancellation inside their
// destructor, which no unwind may leave (the process would end). The thread goes on to its
// next cancellation point and ends there, and a temporary image file is removed whole.
// The module's file reader and the host library's file text, image file and spooled input.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image_file.h"
#include "image/standard_io.h"
#include "platform/input_file.h"
#include "records/file_text.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

struct Cleanup {
    const char* what;
    // Makes the object, then has the thread's own cancellation requested, then lets the
    // object go; `reached` tells that the object was made.
    std::function<void(const std::string& file, bool* reached)> run;
};

struct Thread {
    const Cleanup* cleanup;
    std::string file;
    bool reached = false;
    bool pastDestructor = false;
};

void* RunThread(void* argument) {
    Thread& thread = *static_cast<Thread*>(argument);
    thread.cleanup->run(thread.file, &thread.reached);
    thread.pastDestructor = true;
    pthread_testcancel();  // where the cancellation takes effect
    return nullptr;
}

void CancelSelf() { ASSERT_EQ(pthread_cancel(pthread_self()), 0); }

TEST(CancelCleanup, ADestructorLeavesAPendingCancellationToTheNextPoint) {
    testing::TempDir dir;
    const std::string file = dir.Write("data.s19", "S9030000FC\n");
    const std::string image = dir.File("image.bin");
    const Cleanup cleanups[] = {
        {"the module's file reader",
         [](const std::string& path, bool* reached) {
             platform::InputFile input;
             *reached = input.Open(path.c_str());
             CancelSelf();
         }},
        {"the host library's file text",
         [](const std::string& path, bool* reached) {
             tolvane::host::FileText text;
             std::string error;
             *reached = text.Open(path, &error);
             CancelSelf();
         }},
        {"an image that is not committed",
         [&image](const std::string&, bool* reached) {
             tolvane::host::ImageFile out;
             std::string error;
             *reached = out.Create(image, &error);
             CancelSelf();
         }},
        {"standard input spooled",
         [](const std::string& path, bool* reached) {
             const int saved = dup(STDIN_FILENO);
             const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
             if (saved < 0 || input < 0 || dup2(input, STDIN_FILENO) < 0) return;
             close(input);
             {
                 tolvane::host::SpooledInput spooled;
                 std::string error;
                 bool outOfMemory = false;
                 *reached = spooled.Spool(&error, &outOfMemory);
                 dup2(saved, STDIN_FILENO);
                 close(saved);
                 CancelSelf();
             }
         }},
    };
    for (const Cleanup& cleanup : cleanups) {
        SCOPED_TRACE(cleanup.what);
        Thread thread{&cleanup, file};
        pthread_t id;
        ASSERT_EQ(pthread_create(&id, nullptr, &RunThread, &thread), 0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(id, &result), 0);
        EXPECT_TRUE(thread.reached);
        EXPECT_TRUE(thread.pastDestructor);
        EXPECT_EQ(result, PTHREAD_CANCELED);
    }
    // The image's temporary file went with it: the folder holds the input alone.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"data.s19"});
}

}  // namespace
}  // namespace tolvane
