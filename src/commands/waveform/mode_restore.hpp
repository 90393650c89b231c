#pragma once
// Once the instrument has accepted the sampling mode, the mode it was in goes back on every
// way out of the acquisition: success, failure or an exception.

#include "commands/settings/settings.hpp"
#include "link/link.hpp"

namespace orvex::waveform {

class ModeRestore {
public:
    ModeRestore(Link& link, int mode) : link_(link), mode_(mode) {}
    ModeRestore(const ModeRestore&) = delete;
    ModeRestore& operator=(const ModeRestore&) = delete;
    ~ModeRestore() { settings::SetMeasureMode(link_, mode_); }

private:
    Link& link_;
    int mode_;
};

}  // namespace orvex::waveform
