// The load driver and the file scan: whole-file read, header-marker skip, the search for
// record marks, progress, the count check and the verdict.
#include <boost/numeric/conversion/cast.hpp>
#include <climits>
#include <cstdio>
#include <cstring>

#include "messages/catalogue.h"
#include "platform/input_file.h"
#include "platform/message_box.h"
#include "srecord/srecord_parser.h"

namespace tolvane {

namespace {

const char kFilter[] = "S-record File(*.s19;*.mot;*.srec;*.mhx)|*.s19;*.mot;*.srec;*.s*;*.mhx";
const char kFormatName[] = "Motorola S-Record";
static_assert(sizeof(kFilter) == 70 && sizeof(kFormatName) == 18, "host buffer sizes");

const char* FindByte(const char* from, const char* end, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

}  // namespace

int32_t CSRecordParser::GetFilter(char* filter, char* formatName) {
    if (filter != nullptr) std::memcpy(filter, kFilter, sizeof(kFilter));
    if (formatName != nullptr) std::memcpy(formatName, kFormatName, sizeof(kFormatName));
    return 1;
}

int32_t CSRecordParser::GetDataSum(uint64_t* sum) {
    if (sum == nullptr) return 0;
    *sum = dataSum;
    return 1;
}

int32_t CSRecordParser::Load(const char* path, IBufferTarget* target, const LoadRequest* request,
                             IProgressSink* sink) {
    dataSum = 0;
    if (request == nullptr) return 0;
    // Everything from the first call into the host on is guarded: no exception, the host's
    // own included, may leave the module.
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
    } catch (const boost::numeric::bad_numeric_cast& e) {
        platform::ShowMessageBox(e.what());
    } catch (...) {
        platform::ShowMessageBox("Open File Exception");
    }
    return 0;
}

int32_t CSRecordParser::ScanFile(const char* path, const LoadRequest* request,
                                 IBufferTarget* target, IProgressSink* sink) {
    if (request == nullptr || path == nullptr || target == nullptr) return 0;
    dataSum = 0;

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
    const bool read = file.ReadAll(text.data(), size);
    file.Close();
    if (!read) return 0;
    text.data()[size] = '\0';

    const uint32_t total = static_cast<uint32_t>(size);
    const char* const start = text.data();
    const char* const end = start + size;
    ReportProgress(sink, total, 0);

    // Text up to and including the first "$$]" is a header, never records. The search is a
    // text search and so ends at the first NUL byte.
    const char* marker = std::strstr(start, "$$]");
    const char* position = marker != nullptr ? marker + 3 : start;

    int32_t dataRecordCount = 0;
    int32_t expectedRecordCount = -1;
    int32_t lastResult = 0;
    int32_t acceptedCount = 0;
    bool success = true;
    ReportMessage(sink, IDS_PARSING_FILE, 1);

    // The invalid-record text is looked up once a load, at its first invalid record. It is
    // let go when the scan ends, also through an exception from the host.
    DeliveredText kept;
    struct LetGo {
        DeliveredText*& slot;
        ~LetGo() { slot = nullptr; }
    } letGo{keptText_};
    keptText_ = &kept;

    // Record marks: the first uppercase "S" ahead; only where none is left, the first
    // lowercase "s". Once no uppercase "S" lies ahead, none ever will, so the uppercase
    // search is not repeated and the scan stays one forward pass.
    bool upperAhead = true;
    while (position < end && lastResult > RECORD_WRITE_FAILED) {
        const char* mark = nullptr;
        if (upperAhead) {
            mark = FindByte(position, end, 'S');
            upperAhead = mark != nullptr;
        }
        if (mark == nullptr) mark = FindByte(position, end, 's');
        if (mark == nullptr) break;

        // A record is at most 514 characters long, so clamping changes no outcome and lets
        // files of 2 to 4 GiB load.
        const uint64_t left = static_cast<uint64_t>(end - mark);
        const int32_t remaining = left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
        const int32_t result = ParseRecord(mark, request, target, &dataRecordCount,
                                           &expectedRecordCount, remaining, sink);
        lastResult = result;
        if (result < 0) success = false;
        ReportProgress(sink, total, static_cast<uint32_t>(mark - start));
        position = result >= 1 ? mark + 2 * result : mark + 1;
        if (result <= RECORD_WRITE_FAILED) break;
        if (result >= 0) ++acceptedCount;
    }
    text.Reset();

    if (lastResult >= 0) ReportProgress(sink, total, total);
    if (success && expectedRecordCount != -1 && dataRecordCount != expectedRecordCount) {
        ReportMessage(sink, IDS_RECORD_COUNT_MISMATCH, 0);
        success = false;
    }
    if (acceptedCount == 0) {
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
