// The version of the programs: one project version for all of them, and the
// commit they were built from when the build knew it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// From the build (TwBuildInfo.cpp, generated).
extern const char* const TwProjectName;    // "TwR52Update"
extern const char* const TwProjectVersion; // the CMake project version, "1.1"
extern const char* const TwBuildCommit;    // "git describe" of the source; "" when unknown

// What --version prints: "PROGRAM (TwR52Update) VERSION", then the commit line
// when the commit is known.
std::string VersionText(const std::string& Program);
// The same for a commit as "git describe --dirty" gives it.
std::string VersionText(const std::string& Program, std::string_view Commit);

// True when Args (without the program name) ask for the version: a "--version"
// before any "--" that ends the options.
bool AsksForVersion(const std::vector<std::string>& Args);
