// Which tray actions go to the hub.
#include "corvane_hub/tray/tray_action.h"

namespace corvane {

bool changesHub(const TrayAction& action) {
    return action.kind != TrayAction::Kind::openBoard && action.kind != TrayAction::Kind::pairScreen &&
           action.kind != TrayAction::Kind::quit;
}

}  // namespace corvane
