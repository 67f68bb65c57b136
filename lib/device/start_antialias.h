// LibInit asks for the device to be made with the anti-aliasing its switch
// will want a moment later, so that the back buffer is made once at start
// instead of made and then reset.
#pragma once

namespace kx_device {
// Before Device_Start: make the device with 4-sample anti-aliasing when the
// adapter's hardware level wants it and the windowed settings allow it.
void StartWithAntiAlias(bool on);
}  // namespace kx_device
