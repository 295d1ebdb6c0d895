// What the tools add, in Linux terms, after the port component's own message
// (which keeps the Windows wording of the component it is modelled on) when a
// port will not open.
#include "ToolTestSupport.h"
#include "TwPty.h"

#include <csignal>

namespace {

struct THintCase {
  const char* Name;
  std::string Port;    // "{pty}": the pseudo-terminal another twr52ymodem holds
  std::string Message; // the component's message, after "twr52ymodem: PORT: "
  std::string Hint;    // "{pid}": the holder's process id
};

std::string Fill(std::string Text, const std::string& Pty, const std::string& Pid,
                 const std::string& Dir) {
  for (const auto& [Key, Value] :
       {std::pair<std::string, std::string>{"{pty}", Pty}, {"{pid}", Pid}, {"{dir}", Dir}})
    for (size_t At; (At = Text.find(Key)) != std::string::npos;)
      Text.replace(At, Key.size(), Value);
  return Text;
}

class TwPortHints : public TwToolTest {};

TEST_F(TwPortHints, SecondLineInLinuxTerms) {
  TTwPty Line;
  // A receiver that waits for its sender holds the port (and its lock) meanwhile.
  TTwChildProcess Holder({TWR52_YMODEM, "receive", "--port", Line.SlavePath(), "--dir",
                          (Folder / "rx").string(), "--timeout-ms", "60000"},
                         Env());
  ASSERT_TRUE(Holder.WaitForErrLine(
      [](const std::string& L) { return L.find("asking the sender") != std::string::npos; }, 10000))
      << Transcript(Holder);
  const std::vector<THintCase> Cases = {
      {.Name = "busy",
       .Port = "{pty}",
       .Message = "Can't open specified device {pty} (Error 16, Device or resource busy)",
       .Hint = "busy: twr52ymodem (PID {pid}) has it open"},
      {.Name = "no such device",
       .Port = "{dir}/ttyNONE",
       .Message = "Specified device not found ({dir}/ttyNONE).",
       .Hint = "no such device: check the name, and that the adapter is plugged in"},
      {.Name = "a device in /dev named without it",
       .Port = "null",
       .Message = "", // relative to the current folder; only the hint is compared
       .Hint = "did you mean /dev/null?"},
      {.Name = "not a serial port",
       .Port = "/dev/null",
       .Message = "Error writing dcb (25), Inappropriate ioctl for device",
       .Hint = "not a serial port"},
  };
  const std::string Pid = std::to_string(Holder.Pid()), Dir = Folder.string();
  for (const THintCase& C : Cases) {
    const std::string Port = Fill(C.Port, Line.SlavePath(), Pid, Dir);
    TTwChildProcess Tool({TWR52_YMODEM, "receive", "--port", Port, "--dir", Folder.string()},
                         Env());
    const auto Status = Tool.WaitExit(10000);
    ASSERT_TRUE(Status.has_value()) << C.Name;
    EXPECT_EQ(*Status, 3) << C.Name << Transcript(Tool);
    const auto Err = Tool.ErrLines();
    ASSERT_EQ(Err.size(), 2u) << C.Name << Transcript(Tool);
    if (!C.Message.empty()) {
      EXPECT_EQ(Err[0].Text,
                "twr52ymodem: " + Port + ": " + Fill(C.Message, Line.SlavePath(), Pid, Dir));
    }
    EXPECT_EQ(Err[1].Text, "twr52ymodem: " + Port + ": " + Fill(C.Hint, Line.SlavePath(), Pid, Dir))
        << C.Name;
  }
  Holder.Signal(SIGTERM);
  EXPECT_TRUE(Holder.WaitExit(10000).has_value());
}

} // namespace
