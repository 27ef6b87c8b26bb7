// SPDX-License-Identifier: MIT
// Collects the module's message boxes for the lifetime of the object, through whichever door
// the test uses: the module's internal function in process, or the exported
// SetMessageBoxHandler found with dlsym. The default handler comes back afterwards.
#ifndef TOLVANE_TESTS_BOX_CATCHER_H
#define TOLVANE_TESTS_BOX_CATCHER_H

#include <string>
#include <vector>

namespace tolvane {
namespace testing {

class BoxCatcher {
public:
    using Installer = void (*)(void (*handler)(void* context, const char* text), void* context);

    explicit BoxCatcher(Installer install) : install_(install) { install_(&Catch, this); }
    ~BoxCatcher() { install_(nullptr, nullptr); }
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;

    std::vector<std::string> boxes;

private:
    static void Catch(void* self, const char* text) {
        static_cast<BoxCatcher*>(self)->boxes.push_back(text);
    }
    Installer install_;
};

}  // namespace testing
}  // namespace tolvane

#endif
