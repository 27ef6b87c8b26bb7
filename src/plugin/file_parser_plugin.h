// SPDX-License-Identifier: MIT
// The plug-in object the host drives: identity texts, language selection, and the three
// format operations forwarded to the parser it owns.
#ifndef TOLVANE_PLUGIN_FILE_PARSER_PLUGIN_H
#define TOLVANE_PLUGIN_FILE_PARSER_PLUGIN_H

#include <boost/shared_ptr.hpp>

#include "srecord/srecord_parser.h"
#include "tolvane/file_parser.h"

namespace tolvane {

class CFileParserPlugin final : public IFileParser {
public:
    // Holds a new parser, or none (as if closed) when it cannot be allocated.
    CFileParserPlugin();
    ~CFileParserPlugin() override = default;
    CFileParserPlugin(const CFileParserPlugin&) = delete;
    CFileParserPlugin& operator=(const CFileParserPlugin&) = delete;

    int32_t GetVersion(char* text) override;
    int32_t GetAuthor(char* text) override;
    int32_t GetDescription(char* text) override;
    int32_t Initialize(const char* language) override;
    int32_t GetFilter(char* filter, char* formatName) override;
    int32_t LoadFile(const char* path, IBufferTarget* target, const LoadRequest* request,
                     IProgressSink* sink) override;
    int32_t GetDataSum(uint64_t* sum, int32_t second) override;
    int32_t Close() override;
    int32_t Reserved(int32_t a, int32_t b, int32_t c, int32_t d) override;

private:
    // The only owner; empty once closed. Never copied.
    boost::shared_ptr<CSRecordParser> parser_;
};

}  // namespace tolvane

#endif
