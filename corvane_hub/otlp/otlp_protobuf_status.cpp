// Encoding the status of a refused protobuf OTLP request.
#include "corvane_hub/otlp/otlp_protobuf_status.h"

#include "rpc_status.pb.h"

namespace corvane {

std::string otlpProtobufRefusalBody(std::string_view message) {
    otlp::Status status;
    status.set_code(3);  // INVALID_ARGUMENT: the request itself cannot be read
    status.set_message(std::string(message));
    return status.SerializeAsString();
}

}  // namespace corvane
