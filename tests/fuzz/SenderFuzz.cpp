#include "SenderFuzz.h"

#include "FuzzSupport.h"
#include "SpComm.h"
#include "SpEventLoop.h"
#include "SpProtocol.h"
#include "SpTestPty.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Finding(const std::string& What) {
  TwFuzzFinding("sender", What);
}

// The receiver's CRC-16/XMODEM, bit by bit: written apart from the engine's table.
uint16_t Crc16(const uint8_t* Data, size_t Count) {
  uint16_t Crc = 0;
  for (size_t I = 0; I < Count; ++I) {
    Crc ^= static_cast<uint16_t>(Data[I] << 8);
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = static_cast<uint16_t>(Crc & 0x8000 ? (Crc << 1) ^ 0x1021 : Crc << 1);
  }
  return Crc;
}

// What the receiver's replies do, from the low three bits of a script byte.
enum TReply {
  rpRight,   // ACK (and 'C' after a header or an EOT)
  rpDoubled, // the right reply twice, in one write, as a line fault doubles bytes
  rpLost,    // nothing; with bit 3, the reply was sent and lost on the line
             // (what it answered is taken, as the receiver saw it)
  rpNak,
  rpStray,   // a byte that is no reply (never an ACK)
  rpDelayed, // the right reply, a few milliseconds late
  rpStart,   // 'C' alone
  rpCancel   // CAN CAN
};

// An honest receiver: it stores what it acknowledges, and cancels where a real
// one would (a block out of order).
class TScriptedReceiver {
public:
  TScriptedReceiver(TSpTestPty& Line, const uint8_t* Script, size_t Count,
                    const std::atomic<bool>& SenderDone)
      : FLine(Line), FScript(Script), FCount(Count), FSenderDone(SenderDone) {}

  void Run();

  std::string Stored;
  int64_t AnnouncedSize = -1;
  bool FileEnded = false;
  bool BatchEnded = false;
  bool Cancelled = false;

private:
  enum TState { stHeader, stData } FState = stHeader;

  int NextScriptByte() { return FPos < FCount ? FScript[FPos++] : -1; }
  void Reply(int Action, const TBytes& Right, bool& Accepted);
  void Cancel() {
    FLine.Write(TBytes{0x18, 0x18});
    Cancelled = true;
  }
  // One frame or byte from the sender: handles it. False once the run is over.
  bool Step();

  TSpTestPty& FLine;
  const uint8_t* FScript;
  size_t FCount;
  size_t FPos = 0;
  const std::atomic<bool>& FSenderDone;
  int FExpected = 1;
};

void TScriptedReceiver::Reply(int Action, const TBytes& Right, bool& Accepted) {
  Accepted = false;
  switch (static_cast<TReply>(Action & 7)) {
  case rpRight:
    FLine.Write(Right);
    Accepted = true;
    break;
  case rpDoubled: {
    TBytes Twice = Right;
    Twice.insert(Twice.end(), Right.begin(), Right.end());
    FLine.Write(Twice);
    Accepted = true;
    break;
  }
  case rpLost:
    Accepted = (Action & 8) != 0;
    break;
  case rpNak:
    FLine.Write(0x15);
    break;
  case rpStray:
    FLine.Write(static_cast<uint8_t>((Action >> 3) == 0x06 ? 0x55 : 0x20 + (Action >> 3)));
    break;
  case rpDelayed:
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + (Action >> 3)));
    FLine.Write(Right);
    Accepted = true;
    break;
  case rpStart:
    FLine.Write('C');
    break;
  case rpCancel:
    Cancel();
    break;
  }
}

bool TScriptedReceiver::Step() {
  const int First = FLine.ReadByte(40);
  if (First < 0) {
    if (FSenderDone)
      return false;
    // Silence: a receiver asks again, as the script says.
    const int Action = NextScriptByte();
    if (Action >= 0 && (Action & 1) == 0)
      FLine.Write(FState == stData && FExpected > 1 ? 0x15 : 'C');
    return true;
  }
  const uint8_t ACK = 0x06;
  const TBytes Ack{ACK}, AckAndStart{ACK, 'C'};
  if (First == 0x04) { // EOT
    const int Action = NextScriptByte();
    bool Accepted;
    Reply(Action < 0 ? rpLost : Action, AckAndStart, Accepted);
    if (Accepted && FState == stData) {
      FState = stHeader;
      FileEnded = true;
    }
    return !Cancelled;
  }
  if (First != 0x01 && First != 0x02)
    return true; // not a frame: skipped
  const size_t Length = First == 0x01 ? 128 : 1024;
  const TBytes Rest = FLine.Read(2 + Length + 2, 500);
  if (Rest.size() != 2 + Length + 2 || Rest[1] != static_cast<uint8_t>(255 - Rest[0]) ||
      Crc16(Rest.data() + 2, Length) != (Rest[2 + Length] << 8 | Rest[3 + Length]))
    return true; // the line from the sender is clean: a frame cut by the run's end
  const int Number = Rest[0];
  const std::string Data(reinterpret_cast<const char*>(Rest.data() + 2), Length);
  const int Action = NextScriptByte();
  if (Number == 0 && Data[0] != 0) { // a header
    bool Accepted;
    Reply(Action < 0 ? rpLost : Action, AckAndStart, Accepted);
    if (!Accepted)
      return !Cancelled;
    if (FState == stHeader && AnnouncedSize < 0) {
      const size_t Nul = Data.find('\0');
      AnnouncedSize = std::atoll(Data.c_str() + Nul + 1);
      FState = stData;
      FExpected = 1;
    } else if (FState != stData || FExpected != 1) {
      Cancel(); // a header in the middle of a file, or a second file
    }
    return !Cancelled;
  }
  if (Number == 0) { // the end of the batch
    bool Accepted;
    Reply(Action < 0 ? rpLost : Action, Ack, Accepted);
    if (Accepted) {
      if (FState != stHeader || !FileEnded)
        Cancel();
      else
        BatchEnded = true;
    }
    return !Cancelled;
  }
  bool Accepted;
  Reply(Action < 0 ? rpLost : Action, Ack, Accepted);
  if (!Accepted)
    return !Cancelled;
  if (FState == stData && Number == (FExpected & 0xFF)) {
    Stored += Data;
    ++FExpected;
  } else if (!(FState == stData && Number == ((FExpected - 1) & 0xFF))) {
    Cancel();
  }
  return !Cancelled;
}

void TScriptedReceiver::Run() {
  FLine.Write('C');
  while (Step()) {
  }
}

std::string Image(size_t Size) {
  std::string Data(Size, '\0');
  for (size_t I = 0; I < Size; ++I)
    Data[I] = static_cast<char>((I * 131 + 7) >> 3);
  return Data;
}

struct TFixture {
  TSpEventLoop Loop;
  TTwFuzzFolder Folder{"twr52fuzz-send"};
  const fs::path& Root = Folder.Path();
};

TFixture& Fixture() {
  static TFixture F;
  return F;
}

} // namespace

int TwFuzzSenderOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2)
    return 0;
  TFixture& Fx = Fixture();
  const uint8_t Options = Data[0];
  const std::string Content = Image(static_cast<size_t>(Data[1]) * 29);
  const fs::path File = Fx.Root / "fw.bin";
  std::ofstream(File, std::ios::binary | std::ios::trunc) << Content;

  TSpTestPty Line;
  std::atomic<bool> SenderDone{false};
  TScriptedReceiver Receiver(Line, Data + 2, Size - 2, SenderDone);
  int32_t ExitCode = 1;
  {
    TSpComm Comm;
    Comm.DeviceName = Line.SlavePath();
    Comm.Baudrate = br115200;
    Comm.CloseDelayMs = 0;
    Comm.Open();
    TSpYModem Modem;
    Modem.SetComm(&Comm);
    Modem.SetMode(tmUpload);
    Modem.Files().Add(File.string());
    Modem.SetStrict((Options & 1) != 0);
    Modem.SetRecovery((Options & 2) != 0);
    Modem.SetAcceptUnacknowledgedEnd((Options & 4) != 0);
    // Once the script is used up, the run ends soon by its time-outs.
    Modem.SetTimeout(20);
    Modem.SetMaxErrors(3);
    bool Ended = false;
    Modem.OnTransferEnd = [&](TObject*, int32_t Code) {
      ExitCode = Code;
      Ended = true;
    };
    Modem.Execute();
    std::thread Peer([&] { Receiver.Run(); });
    const bool InTime = Fx.Loop.RunUntil([&] { return Ended; }, 60000);
    SenderDone = true;
    Peer.join();
    if (!InTime)
      Finding("the sender did not end within a minute");
    Comm.Close();
  }

  if (ExitCode == 0) {
    if (Receiver.Cancelled)
      Finding("success although the receiver cancelled");
    if (Receiver.AnnouncedSize != static_cast<int64_t>(Content.size()))
      Finding("success with " + std::to_string(Receiver.AnnouncedSize) + " announced for " +
              std::to_string(Content.size()) + " bytes");
    if (Receiver.Stored.size() < Content.size() ||
        Receiver.Stored.compare(0, Content.size(), Content) != 0)
      Finding("success with " + std::to_string(Receiver.Stored.size()) + " bytes stored of " +
              std::to_string(Content.size()));
    if (!Receiver.FileEnded)
      Finding("success without the receiver's ACK of the EOT");
    if ((Options & 4) == 0 && !Receiver.BatchEnded)
      Finding("success without the receiver's ACK of the end of the batch");
  }
  return 0;
}
