// Collects the module's message boxes in process, for the lifetime of the object.
#ifndef TOLVANE_TESTS_BOX_CATCHER_H
#define TOLVANE_TESTS_BOX_CATCHER_H

#include <string>
#include <vector>

#include "platform/message_box.h"

namespace tolvane {
namespace testing {

class BoxCatcher {
public:
    BoxCatcher() { platform::SetMessageBoxHandler(&Catch, this); }
    ~BoxCatcher() { platform::SetMessageBoxHandler(nullptr, nullptr); }
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;

    std::vector<std::string> boxes;

private:
    static void Catch(void* self, const char* text) {
        static_cast<BoxCatcher*>(self)->boxes.push_back(text);
    }
};

}  // namespace testing
}  // namespace tolvane

#endif
