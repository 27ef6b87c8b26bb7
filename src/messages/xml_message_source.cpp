// SPDX-License-Identifier: MIT
#include "messages/xml_message_source.h"

#include "platform/input_file.h"

namespace tolvane {

CXmlMessageSource::CXmlMessageSource(const std::string& path) {
    valid = 0;
    if (Load(path)) {
        valid = 1;
    } else {
        texts_.clear();
    }
}

bool CXmlMessageSource::Load(const std::string& path) {
    // Read through the platform file layer: only a regular file is opened (a FIFO or device
    // cannot stall start-up), shared with other readers, and parsed from memory so that the
    // parser itself opens nothing.
    std::string content;
    {
        platform::InputFile file;
        if (!file.Open(path.c_str(), false)) return false;
        if (file.Size() > kMaxFileSize) return false;
        content.resize(static_cast<size_t>(file.Size()));
        if (!file.ReadAll(&content[0], file.Size())) return false;
    }
    return ReadTranslation(content, texts_);
}

int32_t CXmlMessageSource::LoadUtf8Text(std::string& text, uint32_t messageId) {
    if (valid == 0) return LoadCatalogueText(text, messageId);
    const auto found = texts_.find(messageId);
    if (found == texts_.end()) return LoadCatalogueText(text, messageId);
    text = found->second;
    return 1;
}

}  // namespace tolvane
