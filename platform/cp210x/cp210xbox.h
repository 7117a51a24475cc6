#pragma once
// The contact box's bridge as the module needs it: open the n-th CP210x, read its part
// number and its GPIO latch. On Linux the cp210x driver gives the serial device (opened
// exclusively) and, on kernels that expose it, a GPIO chip; tests put a fake in its place.

#include <cstdint>
#include <memory>
#include <string>

namespace brenva
{

class ContactBoxDevice
{
public:
    virtual ~ContactBoxDevice() = default;
    // "COM n" of the stored settings: the n-th CP210x (1-based) in the order of its ttyUSB
    // number. False when there is none or it cannot be opened exclusively.
    virtual bool open(int comPort) = 0;
    // False on a read error.
    virtual bool partNumber(uint8_t& part) = 0;
    virtual bool readLatch(uint16_t& latch) = 0;
};

// The serial devices and GPIO chips under sysfsRoot ("/sys" in use) and devRoot ("/dev").
std::unique_ptr<ContactBoxDevice> openCp210xBox(
    const std::string& sysfsRoot = "/sys", const std::string& devRoot = "/dev");

} // namespace brenva
