// The tray item's icons: the brand letter "C" in each tint, drawn with cairo
// into PNG files in a private folder of the user's runtime directory. The files
// go when this object does.
#pragma once

#include <string>

#include "corvane_hub/tray/tray_reading.h"

namespace corvane {

class TrayIcons {
public:
    // Makes a fresh folder (mode 0700) under $XDG_RUNTIME_DIR, or under the
    // temporary directory when that is unset or not an absolute directory, and
    // draws one icon per tint into it. On failure `folder()` is empty and the
    // item goes without icons; the menu works all the same.
    TrayIcons();
    ~TrayIcons();
    TrayIcons(const TrayIcons&) = delete;
    TrayIcons& operator=(const TrayIcons&) = delete;

    // Where the icons are, for the item's icon theme path; empty when none.
    const std::string& folder() const { return folder_; }
    // The icon's name within the folder ("corvane-hub-watch").
    static std::string iconName(const TrayTint& tint);

private:
    // Removes the icons and the folder; the folder is empty afterwards.
    void removeFolder();

    std::string folder_;
};

}  // namespace corvane
