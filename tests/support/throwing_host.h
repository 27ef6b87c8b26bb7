// SPDX-License-Identifier: MIT
// A host that throws out of one of its callbacks: on its n-th call, or on every call. Its
// other callbacks succeed: writes are accepted and dropped, ListBuffers appends `listed`
// (before any throw, so the module must free what was appended) and returns listResult.
// Includes only the host SDK, for in-process tests and tests through the module alike.
#ifndef TOLVANE_TESTS_THROWING_HOST_H
#define TOLVANE_TESTS_THROWING_HOST_H

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tolvane/tolvane.h"

namespace tolvane {
namespace testing {

enum class Callback { Message, Progress, Write, List };

// What a host may throw: a standard exception, a plain value, a type of the host's own
// that the module cannot know.
enum class Thrown { StdException, Integer, HostType };

struct HostFailure {
    int code;
};

class ThrowingHost final : public IBufferTarget, public IProgressSink {
public:
    // `raise` throws; it runs on call `nth` (1-based) of `where`, or on every call when nth
    // is 0.
    ThrowingHost(Callback where, std::function<void()> raise, int nth = 0)
        : where_(where), raise_(std::move(raise)), nth_(nth) {}
    ThrowingHost(Callback where, Thrown what, int nth = 0) : ThrowingHost(where, Raise(what), nth) {}

    static std::function<void()> Raise(Thrown what) {
        switch (what) {
            case Thrown::StdException: return [] { throw std::runtime_error("host failure"); };
            case Thrown::Integer: return [] { throw 42; };
            case Thrown::HostType: break;
        }
        return [] { throw HostFailure{7}; };
    }

    std::vector<BufferDescriptor> listed;
    int32_t listResult = 1;
    // Calls of `where` so far, the throwing one included.
    int calls = 0;

    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t*, const int32_t*, const uint64_t*, const uint64_t*) override {
        Maybe(Callback::Write);
        return 1;
    }
    int32_t ListBuffers(BufferList* list) override {
        for (const BufferDescriptor& d : listed) list->push_back(d);
        Maybe(Callback::List);
        return listResult;
    }
    int32_t OnProgress(const uint32_t*, const uint32_t*) override {
        Maybe(Callback::Progress);
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char*, const int32_t*) override {
        Maybe(Callback::Message);
        return 1;
    }

private:
    void Maybe(Callback callback) {
        if (callback != where_) return;
        ++calls;
        if (nth_ == 0 || calls == nth_) raise_();
    }
    Callback where_;
    std::function<void()> raise_;
    int nth_;
};

}  // namespace testing
}  // namespace tolvane

#endif
