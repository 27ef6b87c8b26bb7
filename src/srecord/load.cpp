// SPDX-License-Identifier: MIT
// The load driver and the file scan: whole-file read, header-marker skip, the search for
// record marks, progress, the count check and the verdict.
#include <boost/numeric/conversion/cast.hpp>
#include <cstdio>
#include <cstring>
#include <exception>

#include "messages/catalogue.h"
#include "platform/input_file.h"
#include "platform/message_box.h"
#include "platform/thread_exit.h"
#include "srecord/reporting.h"
#include "srecord/srecord_parser.h"

namespace tolvane {

namespace {

const char kFilter[] = "S-record File(*.s19;*.mot;*.srec;*.mhx)|*.s19;*.mot;*.srec;*.s*;*.mhx";
const char kFormatName[] = "Motorola S-Record";
static_assert(sizeof(kFilter) == 70 && sizeof(kFormatName) == 18, "host buffer sizes");

// The file is read in steps of this many bytes, each small enough to stay in the cache
// while the header search goes over it.
constexpr uint64_t kReadStep = uint64_t{256} << 10;

// The search for the first "$$]" before the first NUL byte (where std::strstr over the whole
// text would find it), fed with the text as it is read.
class HeaderSearch {
public:
    explicit HeaderSearch(char* text) : next_(text) {}

    static void AfterStep(void* self, char* end) { static_cast<HeaderSearch*>(self)->Search(end); }

    // Searches what is read up to `end`. The byte at `end` is not read yet: a NUL is put
    // there to end the search, and the next step overwrites it.
    void Search(char* end) {
        if (done_) return;
        *end = '\0';
        const char* at = next_;
        for (;;) {
            at = strchrnul(at, '$');
            if (*at == '\0') {
                // A NUL in the text ends the search; the one put at `end` only this step.
                if (at != end) done_ = true;
                break;
            }
            // The two characters after a "$" are needed to tell; before `end` they are read.
            if (end - at < 3) break;
            if (at[1] == '$' && at[2] == ']') {
                marker_ = at;
                done_ = true;
                break;
            }
            ++at;
        }
        next_ = at;
    }
    // After the last step: the first marker, or null. A "$" still waiting for what follows
    // it when the text ends starts none.
    const char* Marker() const { return marker_; }

private:
    const char* next_;  // where the search goes on
    const char* marker_ = nullptr;
    bool done_ = false;
};

}  // namespace

int32_t CSRecordParser::GetFilter(char* filter, char* formatName) {
    if (filter != nullptr) std::memcpy(filter, kFilter, sizeof(kFilter));
    if (formatName != nullptr) std::memcpy(formatName, kFormatName, sizeof(kFormatName));
    return 1;
}

int32_t CSRecordParser::GetDataSum(uint64_t* sum) {
    if (sum == nullptr) return 0;
    *sum = dataSum_;
    return 1;
}

int32_t CSRecordParser::Load(const char* path, IBufferTarget* target, const LoadRequest* request,
                             IProgressSink* sink) {
    dataSum_ = 0;
    if (request == nullptr) return 0;
    // Everything from the first call into the host on is guarded: no exception, the host's
    // own included, may leave the module; only the unwind of a thread that ends here passes.
    // The box is shown once the handler is left, as a thread may end inside the box too,
    // and its unwind cannot pass a handler that is still running. `failure` keeps the
    // exception, and so its text, alive until then.
    std::exception_ptr failure;
    const char* box = "Open File Exception";
    try {
        if (request->partialLoad != 0) {
            ReportMessage(sink, IDS_PARTIAL_LOAD_UNSUPPORTED, 0);
            return 0;
        }
        if (sink != nullptr) {
            char text[260] = {};
            std::snprintf(text, sizeof(text), "Buffer No : %d", request->bufferNumber);
            const int32_t isError = 0;
            sink->OnMessage(text, &isError);
        }
        if (request->fillBeforeLoad != 0) PreFillBuffer(target, request, sink);
        return ScanFile(path, request, target, sink);
    } catch (const platform::ThreadExit&) {
        throw;
    } catch (const boost::numeric::bad_numeric_cast& e) {
        // A failed numeric conversion shows its own text: a host's; the module's cannot fail.
        failure = std::current_exception();
        box = e.what();
    } catch (...) {
    }
    platform::ShowMessageBox(box);
    return 0;
}

int32_t CSRecordParser::ScanFile(const char* path, const LoadRequest* request,
                                 IBufferTarget* target, IProgressSink* sink) {
    if (request == nullptr || path == nullptr || target == nullptr) return 0;
    dataSum_ = 0;

    platform::InputFile file;
    if (!file.Open(path)) return 0;
    const uint64_t size = file.Size();
    if (size >> 32 != 0) {
        ReportMessage(sink, IDS_OPEN_LARGE_FILE_FAILED, 0);
        return 0;
    }
    platform::FileBuffer text(size);
    if (text.data() == nullptr) {
        ReportMessage(sink, IDS_ALLOC_FAILED, 0);
        return 0;
    }
    // Text up to and including the first "$$]" is a header, never records. The search is a
    // text search and so ends at the first NUL byte. It goes along with the read, a step at
    // a time, so that it does not take a pass of its own over the whole text.
    HeaderSearch header(text.data());
    const bool read = file.ReadAll(text.data(), size, kReadStep, &HeaderSearch::AfterStep, &header);
    file.Close();
    if (!read) return 0;
    text.data()[size] = '\0';

    const uint32_t total = static_cast<uint32_t>(size);
    const char* const start = text.data();
    const char* const end = start + size;
    ReportProgress(sink, total, 0);

    const char* marker = header.Marker();
    const char* position = marker != nullptr ? marker + 3 : start;

    ReportMessage(sink, IDS_PARSING_FILE, 1);

    // The invalid-record text is looked up once a load, at its first invalid record. It is
    // let go when the scan ends, also through an exception from the host.
    DeliveredText kept;
    struct LetGo {
        DeliveredText*& slot;
        ~LetGo() { slot = nullptr; }
    } letGo{keptText_};
    keptText_ = &kept;

    const ScanTally tally = ScanRecords(start, position, end, request, target, sink, &text);
    const int32_t lastResult = tally.lastResult;
    bool success = tally.success;
    text.Reset();

    if (lastResult >= 0) ReportProgress(sink, total, total);
    if (success && tally.expectedRecordCount != -1 &&
        tally.dataRecordCount != tally.expectedRecordCount) {
        ReportMessage(sink, IDS_RECORD_COUNT_MISMATCH, 0);
        success = false;
    }
    if (tally.acceptedCount == 0) {
        success = false;
        ReportMessage(sink, IDS_NO_VALID_RECORD, 0);
    }
    if (success) {
        ReportMessage(sink, IDS_PARSE_DONE, 1);
        return 1;
    }
    ReportMessage(sink, IDS_PARSE_FAILED, 0);
    return 0;
}

}  // namespace tolvane
