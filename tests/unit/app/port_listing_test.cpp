// --list-ports over a sysfs tree of the test's own: a USB adapter with its
// identity, a link to it, a path that is not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/CommandLine.h"
#include "cli/PortListing.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since std::ofstream does not create missing ones.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(PortListingTest, namesEachComWithItsDevice_andAUsbAdapterWithVendorProductAndSerial) {
  // The process id keeps parallel test runs apart, and remove_all clears anything an earlier run
  // left behind.
  const fs::path root = fs::temp_directory_path() / ("mu-listing-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // /sys/devices/.../1-1 is the USB device, 1-1:1.0 its interface, ttyUSB0 the port.
  const fs::path usb = root / "sys/devices/pci0/usb1/1-1";
  Write(usb / "idVendor", "0403\n");
  Write(usb / "idProduct", "6001\n");
  Write(usb / "manufacturer", "FTDI\n");
  Write(usb / "product", "FT232R USB UART\n");
  Write(usb / "serial", "A10K1234\n");
  // The tty sits in the USB interface folder, so the identity files that are listed lie two levels
  // above the tty's device folder. The "driver" link's target folder name is what the listing
  // shows in parentheses.
  fs::create_directories(usb / "1-1:1.0/ttyUSB0");
  fs::create_directories(root / "sys/bus/usb-serial/drivers/ftdi_sio");
  fs::create_directory_symlink(root / "sys/bus/usb-serial/drivers/ftdi_sio",
                               usb / "1-1:1.0/ttyUSB0/driver");
  fs::create_directories(root / "sys/class/tty/ttyUSB0");
  fs::create_directory_symlink(usb / "1-1:1.0/ttyUSB0", root / "sys/class/tty/ttyUSB0/device");
  // A UART without USB: no identity, no driver shown.
  fs::create_directories(root / "sys/devices/platform/serial8250/tty/ttyS0");
  fs::create_directories(root / "sys/class/tty/ttyS0");
  fs::create_directory_symlink(root / "sys/devices/platform/serial8250/tty/ttyS0",
                               root / "sys/class/tty/ttyS0/device");
  Write(root / "dev/ttyUSB0", "");
  Write(root / "dev/ttyS0", "");
  // "meter" is a link to the USB port. The listing shows it with "->" and its target, followed by
  // the target's USB line.
  fs::create_symlink(root / "dev/ttyUSB0", root / "meter");

  const std::string dev = (root / "dev").string();
  // COM5 points at a path that does not exist, so its line says so instead of failing the listing.
  const PortMap map = PortMap::FromList({{1, dev + "/ttyUSB0"},
                                         {2, (root / "meter").string()},
                                         {3, dev + "/ttyS0"},
                                         {5, "/nonexistent/ttyUSB9"}});
  const std::string usbText = "  USB 0403:6001 FTDI FT232R USB UART, serial A10K1234  (ftdi_sio)\n";
  EXPECT_EQ(PortListing(map, root / "sys/class/tty"),
            "COM1  " + dev + "/ttyUSB0" + usbText + "COM2  " + (root / "meter").string() + " -> " +
                dev + "/ttyUSB0" + usbText + "COM3  " + dev +
                "/ttyS0\n"
                "COM5  /nonexistent/ttyUSB9  - does not exist\n");
  // An empty port map gives the single line saying no serial port was found.
  EXPECT_EQ(PortListing(PortMap{}, root / "sys/class/tty"), "No serial port found.\n");
  fs::remove_all(root);
}

// "--list-ports" sets ListPorts and also selects the console, and "--port 2=path" fills the form's
// port map.
TEST(PortListingTest, listPortsOption_runsOnTheConsole_withTheGivenPorts) {
  std::string error;
  auto cl = ParseCommandLine({"--port", "2=/dev/ttyACM0", "--list-ports"}, error);
  ASSERT_TRUE(cl) << error;
  EXPECT_TRUE(cl->ListPorts);
  EXPECT_TRUE(cl->Cli) << "no window opens for a listing";
  EXPECT_EQ(cl->Form.Ports, (std::map<int, std::string>{{2, "/dev/ttyACM0"}}));
}

}  // namespace
}  // namespace mu
