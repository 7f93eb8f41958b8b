// The refusal of an OTLP request sent in protobuf: OTLP asks the answer to be
// in the request's own encoding, so exporters can decode it and log why.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// A google.rpc.Status with code 3 (invalid argument) and `message`, in protobuf.
std::string otlpProtobufRefusalBody(std::string_view message);

}  // namespace corvane
