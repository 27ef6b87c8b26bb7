// SPDX-License-Identifier: MIT
#include "language/libxml2_translation_reader.h"

#include <cstring>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace tolvane {
namespace testing {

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

// Some of libxml2's messages (encoding errors, validity errors) ignore XML_PARSE_NOERROR.
void IgnoreMessage(void*, const char*, ...) {}

void KeepFirstError(void* first, xmlErrorPtr error) {
    int& code = *static_cast<int*>(first);
    if (code == 0 && error != nullptr) code = error->code;
}

bool Read(const std::string& document, TranslationTexts& texts) {
    // No base URL: nothing in the document can be resolved against the file's folder. The
    // encoding is the one the document declares (or its byte-order mark).
    Document doc(xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr,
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
        if (ParseMessageId(idText, id)) texts.emplace(id, value);  // an earlier one stays
    }
    return true;
}

}  // namespace

bool ReadTranslationWithLibxml2(const std::string& document, TranslationTexts& texts,
                                int* firstError) {
    xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
    int first = 0;
    xmlSetStructuredErrorFunc(&first, KeepFirstError);
    const bool usable = Read(document, texts);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (firstError != nullptr) *firstError = first;
    return usable;
}

}  // namespace testing
}  // namespace tolvane
