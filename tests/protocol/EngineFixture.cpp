/*
 * Runs a transfer on the slave side of a pseudo-terminal while a test script plays the far end on
 * its own thread. The component's callbacks append to Events, which is the shared record: the wait
 * scans it for an End, and the query methods filter it once the transfer is over. A test adds
 * files or sets options after SetUp, calls RunTransfer with a script, then checks the record. The
 * free functions below are the building blocks of such scripts: some answer as a receiver, the
 * others send as a sender.
 */
#include "EngineFixture.h"

void TEngineTest::SetUp() {
  Loop = std::make_unique<TSpEventLoop>();
  Peer = std::make_unique<TSpTestPty>();
  Dir = MakeTempDir();
  Comm = std::make_unique<TSpComm>();
  Comm->DeviceName = Peer->SlavePath();
  Comm->Baudrate = br115200;
  Comm->Open();
  Modem = std::make_unique<TSpYModem>();
  Modem->SetComm(Comm.get());
  Modem->SetTimeout(3000);
  Modem->OnTransferStart = [this](TObject*) {
    Events.push_back({TRecordedEvent::Start, 0, 0, {}});
  };
  // The End event is recorded and the component's state copied before OnEnd runs, so extra work
  // done there can already rely on both. OnEnd is tested first because calling an empty
  // std::function throws.
  Modem->OnTransferEnd = [this](TObject*, int32_t Code) {
    Events.push_back({TRecordedEvent::End, Code, 0, {}});
    ActiveAtEnd = Modem->IsActive();
    ErrorCodeAtEnd = Modem->ErrorCode();
    ErrorCountAtEnd = Modem->ErrorCount();
    if (OnEnd)
      OnEnd();
  };
  Modem->OnError = [this](TObject*, int32_t Code, int32_t Count) {
    Events.push_back({TRecordedEvent::Error, Code, Count, {}});
  };
  Modem->OnFileInfo = [this](TObject*, const std::string& Name, int32_t Size) {
    Events.push_back({TRecordedEvent::FileInfo, Size, 0, Name});
  };
  Modem->OnPacketEvent = [this](TObject*, int32_t Packet, int32_t Bytes) {
    Events.push_back({TRecordedEvent::Packet, Packet, Bytes, {}});
  };
}

// The order matters: the script uses *Peer, so its thread is joined before anything is destroyed,
// and Modem was given a raw pointer to Comm, so it goes before Comm.
void TEngineTest::TearDown() {
  JoinPeer();
  Modem.reset();
  Comm.reset();
  Loop.reset();
  Peer.reset();
  RemoveTree(Dir);
}

// The thread gets its own copy of Script, so the caller's may go out of scope. A previous peer
// must be joined first: assigning to a std::thread that is still joinable terminates the program.
void TEngineTest::StartPeer(std::function<void(TSpTestPty&)> Script) {
  FPeerThread = std::thread([this, Script] { Script(*Peer); });
}

void TEngineTest::JoinPeer() {
  if (FPeerThread.joinable())
    FPeerThread.join();
}

bool TEngineTest::WaitForEnd(int TimeoutMs) {
  // Looks only at the events recorded since its last look: the loop asks after
  // every event, and a transfer of small blocks records thousands of them.
  size_t Seen = 0;
  // Seen stops at the End instead of passing it, so asking again still gives true. It starts at 0
  // on each call, so an End recorded before the call satisfies the wait at once.
  return Loop->RunUntil(
      [this, &Seen] {
        for (; Seen < Events.size(); ++Seen)
          if (Events[Seen].Kind == TRecordedEvent::End)
            return true;
        return false;
      },
      TimeoutMs);
}

void TEngineTest::RunTransfer(std::function<void(TSpTestPty&)> Script, int TimeoutMs) {
  Modem->Execute();
  StartPeer(std::move(Script));
  // EXPECT rather than ASSERT, so that a time-out still reaches the join below. Events is not
  // cleared here: a second transfer in one test would be satisfied by the End of the first.
  EXPECT_TRUE(WaitForEnd(TimeoutMs)) << "the transfer did not end";
  JoinPeer();
}

std::string TEngineTest::AddFile(const std::string& Name, const TBytes& Content) {
  const std::string Path = Dir + "/" + Name;
  WriteFile(Path, Content);
  Modem->Files().Add(Path);
  return Path;
}

int32_t TEngineTest::ExitCode() const {
  for (const auto& E : Events)
    if (E.Kind == TRecordedEvent::End)
      return E.A;
  return 1; // no end seen: never a valid code
}

int TEngineTest::StartCount() const {
  int N = 0;
  for (const auto& E : Events)
    N += E.Kind == TRecordedEvent::Start;
  return N;
}

int TEngineTest::EndCount() const {
  int N = 0;
  for (const auto& E : Events)
    N += E.Kind == TRecordedEvent::End;
  return N;
}

std::vector<std::pair<int32_t, int32_t>> TEngineTest::Errors() const {
  std::vector<std::pair<int32_t, int32_t>> R;
  for (const auto& E : Events)
    if (E.Kind == TRecordedEvent::Error)
      R.emplace_back(E.A, E.B);
  return R;
}

std::vector<std::pair<int32_t, int32_t>> TEngineTest::Packets() const {
  std::vector<std::pair<int32_t, int32_t>> R;
  for (const auto& E : Events)
    if (E.Kind == TRecordedEvent::Packet)
      R.emplace_back(E.A, E.B);
  return R;
}

// The callback stores the size in A, so the pair is put together as name first, then size.
std::vector<std::pair<std::string, int32_t>> TEngineTest::FileInfos() const {
  std::vector<std::pair<std::string, int32_t>> R;
  for (const auto& E : Events)
    if (E.Kind == TRecordedEvent::FileInfo)
      R.emplace_back(E.Name, E.A);
  return R;
}

TBytes ReadFrame(TSpTestPty& P, bool Checksum, int TimeoutMs) {
  TBytes Frame = P.Read(1, TimeoutMs);
  if (Frame.empty())
    return Frame;
  // The first byte fixes the length: with a CRC a 0x01 frame is 3 + 128 + 2 = 133 bytes and a 0x02
  // frame 3 + 1024 + 2 = 1029; a checksum makes each one byte shorter.
  size_t Data = Frame[0] == 0x01 ? 128 : Frame[0] == 0x02 ? 1024 : 0;
  if (Data == 0)
    return Frame; // not a frame: the caller sees the stray byte
  // The 2 covers the block number and its complement. This read gets a TimeoutMs of its own, so a
  // frame may take up to twice that.
  TBytes Rest = P.Read(2 + Data + (Checksum ? 1 : 2), TimeoutMs);
  Frame.insert(Frame.end(), Rest.begin(), Rest.end());
  return Frame;
}

void SendFrame(TSpTestPty& P, int Number, const TBytes& Data, size_t Length) {
  P.Write(ExpectedFrame(Number, Data, Length, false));
}

TBytes HeaderData(const std::string& Name, const std::string& Rest) {
  TBytes D(Name.begin(), Name.end());
  D.push_back(0);
  D.insert(D.end(), Rest.begin(), Rest.end());
  return D;
}

TBytes AcceptHeader(TSpTestPty& P) {
  P.Write('C');
  TBytes Header = ReadFrame(P, false);
  P.Write(kACK);
  P.Write('C');
  return Header;
}

// A byte other than EOT is consumed without an ACK, and the exchange goes on to ask for the next
// header.
TBytes AcceptEndOfBatch(TSpTestPty& P) {
  if (P.ReadByte() == kEOT)
    P.Write(kACK);
  P.Write('C');
  TBytes End = ReadFrame(P, false);
  P.Write(kACK);
  return End;
}

// Each block is acknowledged whatever ReadFrame returned, so Blocks must match the number the
// sender has for the file; the contents are not checked here.
void ReceiveOneFile(TSpTestPty& P, int Blocks) {
  AcceptHeader(P);
  for (int K = 0; K < Blocks; ++K) {
    ReadFrame(P, false);
    P.Write(kACK);
  }
  AcceptEndOfBatch(P);
}

bool Expect(TSpTestPty& P, int Expected, const char* What) {
  const int Got = P.ReadByte();
  EXPECT_EQ(Got, Expected) << What;
  return Got == Expected;
}

bool SendHeader(TSpTestPty& P, const TBytes& Header) {
  if (!Expect(P, 'C', "start request for the header"))
    return false;
  SendFrame(P, 0, Header, 128);
  // The && stops at the first mismatch, so a missing ACK does not cost a second wait for the 'C'.
  return Expect(P, kACK, "header ACK") && Expect(P, 'C', "start request for the data");
}

void SendOneFile(TSpTestPty& P, const TBytes& Header, const std::vector<TBytes>& Blocks,
                 size_t BlockLength) {
  if (!SendHeader(P, Header))
    return;
  for (size_t K = 0; K < Blocks.size(); ++K) {
    // Block 0 is the header, so data starts at 1. ExpectedFrame keeps the low byte only, and block
    // 256 goes out as number 0.
    SendFrame(P, static_cast<int>(K + 1), Blocks[K], BlockLength);
    if (!Expect(P, kACK, "block ACK"))
      return;
  }
  P.Write(kEOT);
  Expect(P, kACK, "EOT ACK");
}

void EndBatch(TSpTestPty& P) {
  if (!Expect(P, 'C', "start request for the next header"))
    return;
  // Empty data is padded to 128 zero bytes: a header with an empty name, which ends a YModem
  // batch.
  SendFrame(P, 0, {}, 128);
  Expect(P, kACK, "end-of-batch ACK");
}
