// Reading OTLP/HTTP JSON requests, metrics and logs alike: lists, members,
// numbers that may come as text, and attribute lists. Lenient below the top
// level, as OTLP's JSON encoding asks: what does not fit counts as absent.
#pragma once

#include <optional>
#include <string>

#include "core/text/json_values.h"

namespace corvane {

// The member `key` of an object; null when `parent` is no object or lacks it.
const Json* otlpMember(const Json& parent, const char* key);
// The array `key` when every element is an object; an empty array otherwise.
const Json& otlpObjectList(const Json& parent, const char* key);
// True when the request's own list `key` is absent, null (an empty request,
// as protobuf's JSON mapping reads it) or an array of objects.
bool isOtlpRequestList(const Json& root, const char* key);

// A JSON number, or text that reads whole as one (OTLP writes 64-bit integers
// as text); none otherwise.
std::optional<double> otlpNumber(const Json* value);

// The value of attribute `key` in a list of {"key", "value"} objects: its
// "stringValue", else its "intValue" cut to a whole number in decimal.
// Entries that give neither are passed over.
std::optional<std::string> otlpTextAttribute(const Json& attributes, const char* key);
// The value of attribute `key` as a number: "intValue", "doubleValue", or a
// "stringValue" that reads as a number.
std::optional<double> otlpNumberAttribute(const Json& attributes, const char* key);

}  // namespace corvane
