#include "ReceiverFuzz.h"

#include "FuzzSupport.h"
#include "SpEventLoop.h"
#include "SpProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The FIFO's room: a port never hands the engine more at once.
constexpr size_t KMaxLine = 4000;
const std::string KExisting = "existing.bin";
const std::string KExistingData = "firmware that was here before\n";
const std::string KOutside = "outside.bin";

[[noreturn]] void Finding(const std::string& What) {
  TwFuzzFinding("receiver", What);
}

std::string ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

void WriteAll(const fs::path& Path, const std::string& Data) {
  std::ofstream(Path, std::ios::binary) << Data;
}

uint16_t Crc16(const uint8_t* Data, size_t Count) {
  uint16_t Crc = 0;
  for (size_t I = 0; I < Count; ++I) {
    Crc ^= static_cast<uint16_t>(Data[I] << 8);
    for (int Bit = 0; Bit < 8; ++Bit) {
      Crc = static_cast<uint16_t>(Crc & 0x8000 ? (Crc << 1) ^ 0x1021 : Crc << 1);
    }
  }
  return Crc;
}

// What a well-formed sender of the frames in the bytes meant: the files of the
// batch, read from the frames with a valid CRC in order. Anything a receiver
// could read in more than one way (a start byte outside a valid frame, a block
// out of order, a second header inside a file) makes the reading uncertain, and
// then only the safety checks apply.
struct TMeant {
  struct TFile {
    std::string Name;
    bool SizeDeclared = false;
    uint64_t Size = 0;
    std::string Data;
  };
  std::vector<TFile> Files;
  bool Certain = true;
};

TMeant ReadAsSender(const uint8_t* B, size_t N) {
  TMeant M;
  enum { stHeader, stData, stDone } State = stHeader;
  int Next = 1;
  std::string HeaderPayload;
  size_t Pos = 0;
  while (Pos < N && State != stDone) {
    const uint8_t C = B[Pos];
    size_t Length = C == SOH ? 128 : C == STX ? 1024 : 0;
    const bool Valid =
        Length > 0 && Pos + 3 + Length + 2 <= N &&
        B[Pos + 2] == static_cast<uint8_t>(255 - B[Pos + 1]) &&
        Crc16(B + Pos + 3, Length) == (B[Pos + 3 + Length] << 8 | B[Pos + 4 + Length]);
    if (!Valid) {
      if (Length > 0) {
        M.Certain = false; // a receiver may take it for a frame's start
      }
      if (C == EOT && State == stData) {
        State = stHeader;
      } else if (C == EOT && M.Files.empty()) {
        // Where the batch's first header is due, the receiver takes an EOT for
        // the end of an empty batch; a sender would not send it there.
        M.Certain = false;
      }
      ++Pos;
      continue;
    }
    const int Number = B[Pos + 1];
    const std::string Payload(reinterpret_cast<const char*>(B + Pos + 3), Length);
    Pos += 3 + Length + 2;
    if (State == stHeader) {
      if (Number != 0) {
        M.Certain = false;
        continue;
      }
      const size_t Nul = Payload.find('\0');
      const std::string Name = Payload.substr(0, Nul);
      if (Name.empty()) {
        State = stDone;
        continue;
      }
      TMeant::TFile F;
      F.Name = Name;
      if (Nul != std::string::npos) {
        size_t I = Nul + 1;
        while (I < Payload.size() && Payload[I] >= '0' && Payload[I] <= '9' &&
               F.Size < (1ull << 40)) {
          F.Size = F.Size * 10 + static_cast<uint64_t>(Payload[I] - '0');
          F.SizeDeclared = true;
          ++I;
        }
      }
      M.Files.push_back(F);
      HeaderPayload = Payload;
      State = stData;
      Next = 1;
    } else if (Number == (Next & 0xFF)) {
      M.Files.back().Data += Payload;
      ++Next;
    } else if (Number == ((Next - 1) & 0xFF) && (Next > 1 || Payload == HeaderPayload)) {
      // The previous block again (its ACK was lost): nothing new.
    } else {
      M.Certain = false;
    }
  }
  if (State != stDone) {
    M.Certain = false; // the batch never ended: a success would be wrong anyway
  }
  return M;
}

std::set<std::string> Listing(const fs::path& Dir) {
  std::set<std::string> Names;
  std::error_code Ec;
  for (const auto& E : fs::directory_iterator(Dir, Ec)) {
    Names.insert(E.path().filename().string());
  }
  return Names;
}

// The name a sent name is stored under: its last part that names a file (not
// empty, not "." or ".."), the parts split at '/', '\\' and ':'; "unnamed"
// when none does.
std::string StoredNameFor(const std::string& Sent) {
  std::string Last, Part;
  for (const char C : Sent + "/") {
    if (C == '/' || C == '\\' || C == ':') {
      if (!Part.empty() && Part.find_first_not_of('.') != std::string::npos)
        Last = Part;
      Part.clear();
    } else {
      Part += C;
    }
  }
  return Last.empty() ? "unnamed" : Last;
}

// A received name may have been stored under the next free name (name-1.ext).
bool SameOrRenamed(const std::string& Stored, const std::string& Sent) {
  if (Stored == Sent) {
    return true;
  }
  const fs::path P(Sent);
  const std::string Stem = P.stem().string(), Ext = P.extension().string();
  if (Stored.size() <= Stem.size() + Ext.size() + 1 || Stored.rfind(Stem + "-", 0) != 0 ||
      Stored.compare(Stored.size() - Ext.size(), Ext.size(), Ext) != 0) {
    return false;
  }
  const std::string Number =
      Stored.substr(Stem.size() + 1, Stored.size() - Stem.size() - 1 - Ext.size());
  return !Number.empty() && std::all_of(Number.begin(), Number.end(), ::isdigit);
}

struct TFixture {
  TSpEventLoop Loop;
  TTwFuzzFolder Folder{"twr52fuzz"};
  const fs::path& Root = Folder.Path();
};

TFixture& Fixture() {
  static TFixture F;
  return F;
}

} // namespace

int TwFuzzReceiverOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  TFixture& Fx = Fixture();
  const uint8_t Options = Data[0];
  const uint8_t* Line = Data + 1;
  const size_t LineSize = std::min(Size - 1, KMaxLine);

  const fs::path Run = Fx.Root / "run";
  const fs::path Target = Run / "target";
  std::error_code Ec;
  fs::remove_all(Run, Ec);
  fs::create_directories(Target);
  WriteAll(Target / KExisting, KExistingData);
  WriteAll(Run / KOutside, KExistingData);

  int32_t ExitCode = 1;
  std::vector<std::string> Stored;
  {
    TSpYModem Modem;
    Modem.SetMode(tmDownload);
    Modem.SetTargetFolder(Target.string());
    Modem.SetStrict((Options & 1) != 0);
    Modem.SetRecovery((Options & 2) != 0);
    Modem.SetProtocol((Options & 4) ? YModemG : YModem);
    // Once the bytes are used up, the run ends soon by its time-outs.
    Modem.SetTimeout(5);
    Modem.SetMaxErrors(3);
    bool Ended = false;
    Modem.OnTransferEnd = [&](TObject*, int32_t Code) {
      ExitCode = Code;
      Ended = true;
    };
    Modem.Execute();
    if (LineSize > 0) {
      Modem.Dispatcher()->CommDataReceived(Line, static_cast<int>(LineSize));
    }
    if (!Fx.Loop.RunUntil([&] { return Ended; }, 60000)) {
      Finding("the receiver did not end within a minute of its bytes");
    }
    Stored = Modem.Files().Items();
  }

  // Nothing outside the target folder; the files that were there unchanged.
  if (Listing(Run) != std::set<std::string>{"target", KOutside}) {
    Finding("something was written beside the target folder");
  }
  if (ReadAll(Run / KOutside) != KExistingData || ReadAll(Target / KExisting) != KExistingData) {
    Finding("an existing file changed");
  }
  const fs::path CanonicalTarget = fs::canonical(Target);
  for (const std::string& Path : Stored) {
    std::error_code E;
    const fs::path Parent = fs::weakly_canonical(fs::path(Path), E).parent_path();
    if (E || Parent != CanonicalTarget) {
      Finding("a file was stored outside the target folder: " + Path);
    }
    if (fs::path(Path).filename() == KExisting) {
      Finding("a received file took an existing file's name");
    }
  }

  if (ExitCode == 0) {
    const TMeant Meant = ReadAsSender(Line, LineSize);
    if (Meant.Certain) {
      if (Stored.size() != Meant.Files.size()) {
        Finding("success with " + std::to_string(Stored.size()) + " files stored, " +
                std::to_string(Meant.Files.size()) + " sent");
      }
      for (size_t I = 0; I < Stored.size(); ++I) {
        const TMeant::TFile& F = Meant.Files[I];
        std::string Expected = F.Data;
        if (F.SizeDeclared && F.Size > 0) {
          if (F.Size > Expected.size()) {
            Finding("success with " + Stored[I] + " shorter than its declared size");
          }
          Expected.resize(static_cast<size_t>(F.Size));
        }
        const std::string SentName = StoredNameFor(F.Name);
        if (!SameOrRenamed(fs::path(Stored[I]).filename().string(), SentName)) {
          Finding("success with " + Stored[I] + " stored for the name " + F.Name);
        }
        // Without a declared size the padding of the last block may be kept.
        const std::string Got = ReadAll(Stored[I]);
        const bool Same = F.SizeDeclared && F.Size > 0
                              ? Got == Expected
                              : Expected.rfind(Got, 0) == 0 || Got.rfind(Expected, 0) == 0;
        if (!Same) {
          Finding("success with " + Stored[I] + " not what was sent");
        }
      }
    }
  }
  fs::remove_all(Run, Ec);
  return 0;
}
