#include "messages/xml_message_source.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "platform/input_file.h"

namespace tolvane {

namespace {

struct DocumentDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

// No network, no DTD loading or validation, no entity substitution (no XML_PARSE_NOENT),
// no defaulting of attributes from an external subset; nothing written to stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

bool IsNamed(const xmlNode* node, const char* name) {
    // The qualified name: a prefixed element is another element.
    return node->type == XML_ELEMENT_NODE &&
           (node->ns == nullptr || node->ns->prefix == nullptr) &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlAttr* FindAttribute(const xmlNode* element, const char* name) {
    for (const xmlAttr* attribute = element->properties; attribute != nullptr;
         attribute = attribute->next) {
        if (attribute->ns == nullptr &&
            std::strcmp(reinterpret_cast<const char*>(attribute->name), name) == 0)
            return attribute;
    }
    return nullptr;
}

// The attribute's value from its text nodes, without going through the entity expansion of
// xmlGetProp. False when the value refers to an entity, which would need substitution.
bool AttributeText(const xmlAttr* attribute, std::string& text) {
    text.clear();
    for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
        if (part->type == XML_ENTITY_REF_NODE) return false;
        if (part->type == XML_TEXT_NODE && part->content != nullptr)
            text += reinterpret_cast<const char*>(part->content);
    }
    return true;
}

// The id an `id` text stands for, when it is the decimal form of one: digits only, no sign,
// no leading zero, no blanks, at most 2^32 - 1. Any other text matches no message id.
bool ParseId(const std::string& text, uint32_t& id) {
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1)) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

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

    // No base URL: nothing in the document can be resolved against the file's folder. The
    // encoding is the one the document declares (or its byte-order mark).
    Document doc(xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr,
                               nullptr, kParseOptions));
    if (!doc) return false;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !IsNamed(root, "resource")) return false;

    std::string idText;
    std::string value;
    for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (!IsNamed(child, "string")) continue;
        const xmlAttr* idAttribute = FindAttribute(child, "id");
        if (idAttribute == nullptr) continue;
        if (!AttributeText(idAttribute, idText)) return false;
        const xmlAttr* valueAttribute = FindAttribute(child, "value");
        value.clear();
        if (valueAttribute != nullptr && !AttributeText(valueAttribute, value)) return false;
        uint32_t id;
        if (ParseId(idText, id)) texts_.emplace(id, value);  // an earlier one of the id stays
    }
    return true;
}

int32_t CXmlMessageSource::LoadUtf8Text(std::string& text, uint32_t messageId) {
    if (valid == 0) return LoadCatalogueText(text, messageId);
    const auto found = texts_.find(messageId);
    if (found == texts_.end()) return LoadCatalogueText(text, messageId);
    text = found->second;
    return 1;
}

}  // namespace tolvane
