/*
 * Lists the serial ports with their details and renders each one as indented text or as a JSON
 * object. ListPortDetails works out name and device from each entry of the port list and leaves
 * the rest to FillPortDetails; the two renderers treat an empty string as a detail the port does
 * not have.
 */
#include "TwPortDetails.h"

#include "SpComPorts.h"
#include "SpToolArgs.h"
#include "TwFlashRecord.h"

std::vector<TTwPortDetails> ListPortDetails() {
  TStringList Ports;
  EnumComPorts(Ports);
  std::vector<TTwPortDetails> List;
  for (const std::string& Entry : Ports.Items()) {
    TTwPortDetails D;
    D.Listed = Entry;
    GetToken(Entry, 0, D.Port, ' ');
    int Number = 0;
    // "COM3 (ttyUSB0)" gives the port "COM3", whose fourth character on is "3", so Number is 3. A
    // name without a number after its first three characters leaves Device empty, yet the port is
    // still listed.
    if (D.Port.size() > 3 && SpParseInt(D.Port.substr(3), Number))
      D.Device = ResolveComPort(Number);
    FillPortDetails(D);
    List.push_back(D);
  }
  return List;
}

std::string PortDetailsText(const TTwPortDetails& D) {
  std::string Text = D.Listed + "\n";
  if (!D.Device.empty())
    Text += "  device " + D.Device + "\n";
  if (!D.ById.empty())
    Text += "  by-id  " + D.ById + "\n";
  if (!D.UsbId.empty()) {
    std::string Usb = "  USB    " + D.UsbId;
    // The space goes in only when both names are present, so a single one stands without a stray
    // blank.
    const std::string Names =
        D.Manufacturer + (D.Manufacturer.empty() || D.Product.empty() ? "" : " ") + D.Product;
    if (!Names.empty())
      Usb += " " + Names;
    if (!D.Serial.empty())
      Usb += ", serial number " + D.Serial;
    Text += Usb + "\n";
  }
  return Text;
}

std::string PortDetailsJson(const TTwPortDetails& D) {
  // An absent detail becomes a bare null, not an empty string; the port's name is written as a
  // string in any case.
  const auto Field = [](const std::string& Text) {
    return Text.empty() ? std::string("null") : SpJsonString(Text);
  };
  return "{\"port\":" + SpJsonString(D.Port) + ",\"device\":" + Field(D.Device) +
         ",\"by_id\":" + Field(D.ById) + ",\"usb_id\":" + Field(D.UsbId) +
         ",\"serial\":" + Field(D.Serial) + ",\"manufacturer\":" + Field(D.Manufacturer) +
         ",\"product\":" + Field(D.Product) + "}";
}
