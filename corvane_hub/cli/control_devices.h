// The control verb's answering devices: `control pair --answer [--name NAME]`
// pairs one (its address and QR code, shown once), `control devices` lists
// them, `control unpair NAME` revokes one.
#pragma once

#include <string>

#include "corvane_hub/cli/client/hub_client.h"

namespace corvane {

int pairAnsweringDevice(const HubTarget& hub, const std::string& name);
int listAnsweringDevices(const HubTarget& hub);
int unpairAnsweringDevice(const HubTarget& hub, const std::string& name);

}  // namespace corvane
