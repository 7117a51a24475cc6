/*
 * Finds CP210x USB serial adapters by walking sysfs, claims the chosen one's tty exclusively and
 * reads its GPIO lines through the kernel's GPIO character device. open() comes first: it turns
 * the 1-based number into a tty and remembers the path of the GPIO chip that belongs to the same
 * USB interface. partNumber() and readLatch() both depend on that path and share one line handle,
 * which openLines() requests on first need. The tty and the line handle then stay open until the
 * object is destroyed.
 */
#include "platform/cp210x/cp210xbox.h"

#include "logging/log.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace brenva
{

namespace
{

namespace fs = std::filesystem;

constexpr const char* kVendor = "10c4"; // Silicon Labs
constexpr const char* kProducts[] = { "ea60", "ea61", "ea63", "ea70", "ea71", "ea80" };
constexpr int kCp2104Part = 4; // CP2104: four GPIO lines
constexpr int kLines = 4;

// A missing or unreadable file yields an empty string, which matches no vendor or product, so such
// a device is skipped. getline also drops the newline that ends a sysfs attribute; the exact
// comparisons rely on that.
std::string readLine(const fs::path& p)
{
    std::ifstream f(p);
    std::string s;
    std::getline(f, s);
    return s;
}

class Cp210xBox final : public ContactBoxDevice
{
public:
    Cp210xBox(std::string sys, std::string dev)
        : sys_(std::move(sys))
        , dev_(std::move(dev))
    {
    }
    ~Cp210xBox() override
    {
        if (lines_ >= 0)
            ::close(lines_);
        if (tty_ >= 0)
            ::close(tty_);
    }

    bool open(int comPort) override
    {
        // The list is rebuilt on each call, so the number is a position among the adapters present
        // now: with ttyUSB0 and ttyUSB3, comPort 2 opens ttyUSB3.
        const std::vector<std::pair<int, fs::path>> boxes = findBoxes();
        if (comPort < 1 || size_t(comPort) > boxes.size())
            return false;
        const fs::path& usbInterface = boxes[size_t(comPort - 1)].second;
        const std::string tty = dev_ + "/ttyUSB" + std::to_string(boxes[size_t(comPort - 1)].first);
        // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the tty
        // from becoming the process's controlling terminal.
        tty_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (tty_ < 0)
            return false;
        // No sharing: a second opener gets EBUSY.
        if (ioctl(tty_, TIOCEXCL) != 0) {
            ::close(tty_);
            tty_ = -1;
            return false;
        }
        // An empty result does not fail open(); partNumber() and readLatch() return false later
        // instead.
        chip_ = gpioChip(usbInterface);
        return true;
    }

    bool partNumber(uint8_t& part) override
    {
        // The driver shows its GPIO chip only for parts that have GPIO lines; four of them is
        // a CP2104.
        if (tty_ < 0 || chip_.empty() || !openLines())
            return false;
        part = kCp2104Part;
        return true;
    }

    bool readLatch(uint16_t& latch) override
    {
        if (lines_ < 0 && !openLines())
            return false;
        gpiohandle_data d {};
        if (ioctl(lines_, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &d) != 0)
            return false;
        latch = 0;
        // Line i becomes bit i: values 1, 0, 1, 1 give 1 + 4 + 8 = 13. Bits 4 to 15 stay zero.
        for (int i = 0; i < kLines; ++i)
            latch |= uint16_t((d.values[i] ? 1 : 0) << i);
        return true;
    }

private:
    // (ttyUSB number, USB interface folder) of every CP210x, by ttyUSB number.
    std::vector<std::pair<int, fs::path>> findBoxes() const
    {
        std::vector<std::pair<int, fs::path>> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(sys_ + "/class/tty", ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("ttyUSB", 0) != 0)
                continue;
            // ttyUSBn/device is the usb-serial port; its parent the interface, then the device.
            const fs::path port = fs::canonical(e.path() / "device", ec);
            if (ec)
                continue;
            // parent_path() only trims text, so these steps need the real path that canonical()
            // made from the "device" symlink.
            const fs::path usbInterface = port.parent_path();
            const fs::path usbDevice = usbInterface.parent_path();
            const std::string vendor = readLine(usbDevice / "idVendor");
            const std::string product = readLine(usbDevice / "idProduct");
            if (vendor != kVendor
                || std::find(std::begin(kProducts), std::end(kProducts), product) == std::end(kProducts))
                continue;
            try {
                found.emplace_back(std::stoi(name.substr(6)), usbInterface);
            } catch (...) {
            }
        }
        // Sorts by the parsed integer, so ttyUSB9 precedes ttyUSB10; sorting names would reverse
        // them.
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string gpioChip(const fs::path& usbInterface) const
    {
        std::error_code ec;
        // Starting at the adapter's own interface keeps another device's chip from being picked. A
        // gpiochip name without a node under dev_ is passed over.
        for (const auto& e : fs::recursive_directory_iterator(usbInterface, ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("gpiochip", 0) == 0 && fs::exists(dev_ + "/" + n))
                return dev_ + "/" + n;
        }
        return {};
    }

    bool openLines()
    {
        if (lines_ >= 0)
            return true;
        if (chip_.empty())
            return false;
        const int chip = ::open(chip_.c_str(), O_RDONLY | O_CLOEXEC);
        if (chip < 0)
            return false;
        gpiohandle_request req {};
        for (int i = 0; i < kLines; ++i)
            req.lineoffsets[i] = unsigned(i);
        req.lines = kLines;
        req.flags = GPIOHANDLE_REQUEST_INPUT;
        std::strncpy(req.consumer_label, "brenva contact box", sizeof req.consumer_label - 1);
        // The kernel returns a separate descriptor for the lines in req.fd, so the chip itself can
        // be closed straight away.
        const int rc = ioctl(chip, GPIO_GET_LINEHANDLE_IOCTL, &req);
        ::close(chip);
        if (rc != 0)
            return false;
        lines_ = req.fd;
        return true;
    }

    std::string sys_, dev_;
    int tty_ = -1;
    std::string chip_;
    // Stays -1 after a failed request, so the next call tries again.
    int lines_ = -1;
};

} // namespace

std::unique_ptr<ContactBoxDevice> openCp210xBox(const std::string& sysfsRoot, const std::string& devRoot)
{
    return std::make_unique<Cp210xBox>(sysfsRoot, devRoot);
}

} // namespace brenva
