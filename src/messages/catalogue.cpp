// SPDX-License-Identifier: MIT
#include "messages/catalogue.h"

namespace tolvane {

namespace {

// Index = message id; slot 0 is empty, since no message has id 0.
const char* const kTexts[] = {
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

}  // namespace

const char* CatalogueText(uint32_t messageId) {
    if (messageId >= sizeof(kTexts) / sizeof(kTexts[0])) return nullptr;
    return kTexts[messageId];
}

}  // namespace tolvane
