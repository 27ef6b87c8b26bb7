// SPDX-License-Identifier: MIT
#include "plugin/file_parser_plugin.h"

#include <cstring>
#include <new>

#include "messages/language.h"
#include "platform/thread_exit.h"

namespace tolvane {

namespace {

void CopyText(char* destination, const char* text) {
    if (destination != nullptr) std::memcpy(destination, text, std::strlen(text) + 1);
}

}  // namespace

CFileParserPlugin::CFileParserPlugin() {
    // A failure to allocate the shared pointer's count record destroys the new parser and
    // passes std::bad_alloc on to the caller.
    if (CSRecordParser* parser = new (std::nothrow) CSRecordParser()) parser_.reset(parser);
}

int32_t CFileParserPlugin::GetVersion(char* text) {
    CopyText(text, "1.0.0.0");
    return 1;
}

int32_t CFileParserPlugin::GetAuthor(char* text) {
    CopyText(text, "Tolvane");
    return 1;
}

int32_t CFileParserPlugin::GetDescription(char* text) {
    CopyText(text, "Open File");
    return 1;
}

int32_t CFileParserPlugin::Initialize(const char* language) {
    // Out of memory while reading a translation leaves the source in force; nothing leaves
    // the module but the unwind of a thread that ends in the translation's read.
    try {
        if (language != nullptr) SelectLanguage(language);
    } catch (const platform::ThreadExit&) {
        throw;
    } catch (...) {
    }
    return 1;
}

int32_t CFileParserPlugin::GetFilter(char* filter, char* formatName) {
    if (!parser_) return 0;
    return parser_->GetFilter(filter, formatName);
}

int32_t CFileParserPlugin::LoadFile(const char* path, IBufferTarget* target,
                                    const LoadRequest* request, IProgressSink* sink) {
    if (!parser_) return 0;
    return parser_->Load(path, target, request, sink);
}

int32_t CFileParserPlugin::GetDataSum(uint64_t* sum, int32_t) {
    if (!parser_) return 0;
    return parser_->GetDataSum(sum);
}

int32_t CFileParserPlugin::Close() {
    parser_.reset();
    return 1;
}

int32_t CFileParserPlugin::Reserved(int32_t, int32_t, int32_t, int32_t) { return 0; }

}  // namespace tolvane
