// What tells one serial adapter from another on a production line: beside the
// COMn name and the device, the stable /dev/serial/by-id name and the USB
// identity (vendor:product, serial number, the adapter's own strings), where the
// system has them. twr52flash --list shows them in words or as JSON.
#pragma once

#include <string>
#include <vector>

struct TTwPortDetails {
  std::string Port;         // "COM3"
  std::string Listed;       // the port list's entry, "COM3 (ttyUSB0)"
  std::string Device;       // the device COM3 opens, "/dev/ttyUSB0"; empty: none
  std::string ById;         // "/dev/serial/by-id/usb-FTDI_..."; empty: none
  std::string UsbId;        // "0403:6001"; empty: not a USB device
  std::string Serial;       // the USB serial number
  std::string Manufacturer; // the USB device's own strings
  std::string Product;
};

// Where the system keeps what the details come from; tests give folders of their own.
struct TTwPortDetailSources {
  std::string SysClassTty = "/sys/class/tty";
  std::string ById = "/dev/serial/by-id";
};

// Every port of the port list, in its order.
std::vector<TTwPortDetails> ListPortDetails();
// The details of one device (Device set by the caller). Linux: its tty in
// SysClassTty and the by-id link that points at it; elsewhere nothing.
void FillPortDetails(TTwPortDetails& Details, const TTwPortDetailSources& Sources = {});

// "COM3 (ttyUSB0)" and an indented line per detail the port has.
std::string PortDetailsText(const TTwPortDetails& Details);
// One JSON object on one line: port, device, by_id, usb_id, serial,
// manufacturer, product (null where there is none).
std::string PortDetailsJson(const TTwPortDetails& Details);
