// SPDX-License-Identifier: MIT
// Names for the catalogue's texts as the module delivers them under the C locale (UTF-8), so
// that recorded message lines read "error IDS_PARSE_FAILED" instead of the Chinese text.
#ifndef TOLVANE_TESTS_CATALOGUE_NAMES_H
#define TOLVANE_TESTS_CATALOGUE_NAMES_H

#include <map>
#include <string>

namespace tolvane {
namespace testing {

// The name of message id 1 to 16.
inline const char* CatalogueIdName(int id) {
    static const char* const kNames[] = {
        nullptr,
        "IDS_LARGE_SRECORD_UNSUPPORTED", "IDS_PARTIAL_LOAD_UNSUPPORTED", "IDS_OPEN_LARGE_FILE_FAILED",
        "IDS_ALLOC_FAILED", "IDS_INVALID_SRECORD", "IDS_FORMAT_ERROR", "IDS_CHECKSUM_ERROR",
        "IDS_INIT_BUFFER", "IDS_INIT_BUFFER_FAILED", "IDS_RECORD_COUNT_MISMATCH",
        "IDS_INIT_BUFFER_DONE", "IDS_PARSING_FILE", "IDS_PARSE_DONE", "IDS_PARSE_FAILED",
        "IDS_WRITE_BUFFER_FAILED", "IDS_NO_VALID_RECORD",
    };
    return kNames[id];
}

inline std::map<std::string, std::string> CatalogueNames() {
    // The texts as written out here, independently of the module's own table.
    static const char* const kTexts[] = {
        nullptr,
        "不支持大容量的S-Record文件",
        "只支持全部加载，若要求导入部分数据，请转化成BIN，再选择部分导入选项。",
        "Failed to Open large capacity file",
        "Failed to Allocate Memory",
        "Invalid S-Record",
        "S-record文件格式错误!",
        "校验和错误",
        "正在初始化缓冲区...",
        "初始化缓冲区失败",
        "读取出的数据记录条数与记录的中描述的条数不符",
        "初始化缓冲区成功",
        "正在解析文件...",
        "解析文件成功",
        "解析文件失败",
        "写数据到缓冲区出错",
        "没有找到有效记录",
    };
    std::map<std::string, std::string> names;
    for (int id = 1; id <= 16; ++id) names[kTexts[id]] = CatalogueIdName(id);
    return names;
}

}  // namespace testing
}  // namespace tolvane

#endif
