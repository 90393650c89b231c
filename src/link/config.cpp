#include <cstdio>

#include "link/device.hpp"

namespace orvex {
namespace {

constexpr int kModeTimeout = 1;

}  // namespace

bool tkOrvex::SetMeasureMode(int mode) {
    char cmd[17];
    std::snprintf(cmd, sizeof cmd, "MDS,%d\r", mode);
    if (!CommandOk(cmd, kModeTimeout)) return false;
    measureMode = mode;
    return true;
}

}  // namespace orvex
