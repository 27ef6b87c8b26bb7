// SPDX-License-Identifier: MIT
#include "messages/message_source.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "messages/catalogue.h"
#include "platform/codeset.h"

namespace tolvane {

namespace {

// Built with the module, before any call into it can look a text up.
CMessageSource g_builtIn;

// The source in force, read by every lookup without a lock.
std::atomic<CMessageSource*> g_current{&g_builtIn};

// Lookups in flight, counted in two slots. A lookup counts itself in the slot that g_phase
// names. A replacement swaps the source, moves g_phase to the other slot and waits until the
// slot it left is empty: a lookup that may still hold the replaced source is counted there,
// and lookups that begin after the move count in the other slot, so the wait ends.
std::atomic<uint32_t> g_lookups[2] = {{0}, {0}};
std::atomic<uint32_t> g_phase{0};

// Replacements take turns: each waits only for the slot its own move left.
std::mutex g_replacing;

// The source in force, held for one lookup: it is not destroyed before the hold ends.
class HeldSource {
public:
    HeldSource() {
        // The built-in source is never destroyed: nothing to count.
        source_ = g_current.load();
        if (source_ == &g_builtIn) return;
        counted_ = true;
        for (;;) {
            slot_ = g_phase.load() & 1;
            g_lookups[slot_].fetch_add(1);
            // Counted in the slot still current: a replacement that moves on from here
            // waits for this lookup.
            if ((g_phase.load() & 1) == slot_) break;
            g_lookups[slot_].fetch_sub(1);
        }
        source_ = g_current.load();
    }
    ~HeldSource() {
        if (counted_) g_lookups[slot_].fetch_sub(1);
    }
    HeldSource(const HeldSource&) = delete;
    HeldSource& operator=(const HeldSource&) = delete;

    CMessageSource* operator->() const { return source_; }

private:
    bool counted_ = false;
    uint32_t slot_ = 0;
    CMessageSource* source_ = nullptr;
};

// Waits until every lookup counted in `slot` is done. A lookup holds its source only for
// the table search and a copy, never across a host call, so this is short.
void WaitForLookups(uint32_t slot) {
    for (int round = 0; g_lookups[slot].load() != 0; ++round) {
        if (round < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// The source in force is released when the module is unloaded (or the process ends). A
// thread that still loads then (a daemon thread of a host that is exiting) may be inside a
// lookup of it: the source is deleted once that lookup is done, and left to the end of the
// process if the lookup does not end within a second (its thread may be stopped for good).
struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
        std::lock_guard<std::mutex> turn(g_replacing);
        CMessageSource* source = g_current.exchange(&g_builtIn);
        if (source == &g_builtIn) return;
        const uint32_t slot = g_phase.fetch_add(1) & 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (g_lookups[slot].load() != 0) {
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        delete source;
    }
} g_releaseAtUnload;

}  // namespace

int32_t CMessageSource::LoadCatalogueText(std::string& text, uint32_t messageId) {
    const char* utf8 = CatalogueText(messageId);
    if (utf8 == nullptr || utf8[0] == '\0') return 0;  // an empty entry counts as absent
    text = utf8;
    return 1;
}

int32_t CMessageSource::LoadUtf8Text(std::string& text, uint32_t messageId) {
    return LoadCatalogueText(text, messageId);
}

int32_t CMessageSource::LoadText(std::string& text, uint32_t messageId) {
    std::string utf8;
    if (LoadUtf8Text(utf8, messageId) == 0) return 0;
    text = platform::ToProcessCodeset(std::move(utf8));
    return 1;
}

CMessageSource* BuiltInMessageSource() { return &g_builtIn; }

int32_t SetMessageSource(CMessageSource* source) {
    if (source == nullptr) return 0;
    if (source->valid == 0) {
        if (source != &g_builtIn) delete source;
        return 0;
    }
    CMessageSource* replaced = nullptr;
    {
        std::lock_guard<std::mutex> turn(g_replacing);
        replaced = g_current.exchange(source);
        if (replaced == &g_builtIn || replaced == source) return 1;
        WaitForLookups(g_phase.fetch_add(1) & 1);
    }
    delete replaced;
    return 1;
}

int32_t LoadMessageText(uint32_t messageId, char* buffer, int32_t capacity) {
    // A negative capacity cannot describe a buffer; it is refused like a zero one.
    if (buffer == nullptr || capacity <= 0) return 0;
    buffer[0] = '\0';
    std::string utf8;
    {
        HeldSource source;
        if (source->LoadUtf8Text(utf8, messageId) == 0) return 0;
    }
    const std::string text =
        platform::ToProcessCodeset(std::move(utf8), static_cast<size_t>(capacity) - 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<int32_t>(text.size() + 1);
}

}  // namespace tolvane
