// The operating system's side of a serial port: open with settings, non-blocking
// reads, writes that wait for the device, purges, and the waits of the port's two
// threads. TSpComm (SpComm.cpp) holds everything else. One implementation per
// system: SpCommDevice_linux.cpp (termios, eventfd), SpCommDevice_win32.cpp; and
// one for ports on other machines (SpNetPortName.h).
#pragma once

#include "SpComm.h"

#include <memory>
#include <string>

struct TSpCommDeviceSettings {
  TSpBaudRate Baudrate = br9600;
  TSpDataBits Databits = db8;
  TSpParity Parity = paNone;
  TSpStopBits Stopbits = sb1;
  TSpFlowControl FlowControl;
  TSpBuffers Buffers;
  TSpCommEvents MonitorEvents = 0;
  int ConnectTimeoutMs = 5000; // a network port's connect and line set-up
};

// What ended a WaitEvent; a bit mask.
enum TSpDeviceWaitResult : unsigned {
  dwWoken = 1u << 0,     // WakeEvents was called
  dwInput = 1u << 1,     // bytes are waiting
  dwLineLost = 1u << 2,  // the device or the other end has gone
  dwLineError = 1u << 3, // the driver saw framing, parity or overrun errors, or a break
};

class TSpCommDevice {
public:
  virtual ~TSpCommDevice() = default;

  // Name is the port's full device name (\\.\COM3, or a device path). Raises
  // ESpCommError with the port's fixed messages; the device is closed then.
  virtual void Open(const std::string& Name, const TSpCommDeviceSettings& Settings) = 0;
  virtual void Close() = 0;

  // Event thread: waits until input is waiting (only when WatchInput), the line is
  // lost, a line error was seen (where the system reports them and ceError is
  // watched), or WakeEvents. Never returns an empty mask.
  virtual unsigned WaitEvent(bool WatchInput) = 0;
  // Any thread: ends the current or the next WaitEvent.
  virtual void WakeEvents() = 0;

  // Takes up to Count waiting bytes without waiting. Returns the number taken;
  // -1 when the line is lost.
  virtual int Read(void* Buf, int Count) = 0;
  // Writes some of the bytes, waiting until the device takes some, WakeTransmit
  // is called or TimeoutMs (negative: no limit) have passed. Returns the number
  // written (0: woken or timed out), -1 when the line is lost.
  virtual int Write(const void* Buf, int Count, int TimeoutMs) = 0;
  // Any thread: ends the current or the next Write's wait.
  virtual void WakeTransmit() = 0;

  // Discard what the driver holds in either direction.
  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;
  // Bytes the driver holds that are not on the line yet; 0 when it cannot tell.
  virtual int OutputWaiting() = 0;
};

// The line rate in bits per second.
int SpBaudrateValue(TSpBaudRate Rate);
// Bits one byte takes on the line: start, data, parity and stop bits.
int SpBitsPerByte(const TSpCommDeviceSettings& Settings);

std::unique_ptr<TSpCommDevice> CreateSpCommDevice();
// A port on another machine, for rfc2217:// and socket:// names
// (SpNetCommDevice.h).
std::unique_ptr<TSpCommDevice> CreateSpNetCommDevice();

// The system's text for an error number, without trailing blanks and full stops.
std::string SpSystemErrorText(int Error);
