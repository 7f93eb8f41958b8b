// Shared reading of OTLP/HTTP JSON.
#include "core/board/otlp_json.h"

#include "core/text/numbers.h"

namespace corvane {
namespace {

const Json kEmptyArray = Json::array();

bool allObjects(const Json& array) {
    for (const auto& element : array) {
        if (!element.is_object()) return false;
    }
    return true;
}

// The "value" object of the entry named `key`, in list order; null when none.
template <class Visit>
void forEachAttributeValue(const Json& attributes, const char* key, Visit visit) {
    for (const auto& entry : attributes) {
        const Json* name = otlpMember(entry, "key");
        const Json* value = otlpMember(entry, "value");
        if (!name || !name->is_string() || *name != key || !value || !value->is_object()) continue;
        if (visit(*value)) return;
    }
}

}  // namespace

const Json* otlpMember(const Json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    auto it = parent.find(key);
    return it == parent.end() ? nullptr : &*it;
}

const Json& otlpObjectList(const Json& parent, const char* key) {
    const Json* list = otlpMember(parent, key);
    if (!list || !list->is_array() || !allObjects(*list)) return kEmptyArray;
    return *list;
}

bool isOtlpRequestList(const Json& root, const char* key) {
    const Json* list = otlpMember(root, key);
    if (!list || list->is_null()) return true;
    return list->is_array() && allObjects(*list);
}

std::optional<double> otlpNumber(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return numberFromText(value->get_ref<const std::string&>());
    return readNumber(*value);
}

std::optional<std::string> otlpTextAttribute(const Json& attributes, const char* key) {
    std::optional<std::string> result;
    forEachAttributeValue(attributes, key, [&](const Json& value) {
        const Json* text = otlpMember(value, "stringValue");
        if (text && text->is_string()) {
            result = text->get<std::string>();
            return true;
        }
        if (auto number = otlpNumber(otlpMember(value, "intValue"))) {
            if (auto whole = truncToInt64(*number)) {
                result = std::to_string(*whole);
                return true;
            }
        }
        return false;
    });
    return result;
}

std::optional<double> otlpNumberAttribute(const Json& attributes, const char* key) {
    std::optional<double> result;
    forEachAttributeValue(attributes, key, [&](const Json& value) {
        for (const char* field : {"intValue", "doubleValue", "stringValue"}) {
            if ((result = otlpNumber(otlpMember(value, field)))) return true;
        }
        return false;
    });
    return result;
}

}  // namespace corvane
