/*
 * Builds the --version text, with all formatting in the two-argument VersionText, and looks for
 * the request in the arguments.
 */
#include "TwVersion.h"

std::string VersionText(const std::string& Program) {
  return VersionText(Program, TwBuildCommit);
}

std::string VersionText(const std::string& Program, std::string_view Commit) {
  std::string Text = Program + " (" + TwProjectName + ") " + TwProjectVersion + "\n";
  if (Commit.empty()) {
    return Text;
  }
  // "git describe --dirty" marks a source folder with changes not yet committed.
  constexpr std::string_view Dirty = "-dirty";
  // The strict > leaves a bare "-dirty" whole, so the commit shown is never empty; "1a2b-dirty" is
  // cut to "1a2b".
  const bool Modified = Commit.size() > Dirty.size() && Commit.ends_with(Dirty);
  if (Modified) {
    Commit.remove_suffix(Dirty.size());
  }
  Text += "Built from commit " + std::string(Commit);
  Text += Modified ? ", with changes not yet committed.\n" : ".\n";
  return Text;
}

bool AsksForVersion(const std::vector<std::string>& Args) {
  for (const std::string& Arg : Args) {
    // The first match decides: "--version --" gives true, "-- --version" gives false.
    if (Arg == "--") {
      return false;
    }
    if (Arg == "--version") {
      return true;
    }
  }
  return false;
}
