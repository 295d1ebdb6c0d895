// The checks the tools make on their files before they touch a port, so that a
// wrong name never reaches the device: the reason comes in the system's words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The tools' paths are UTF-8 text on every system. std::filesystem reads narrow
// text in the C library's own encoding, which on Windows is not UTF-8 even when
// the program's code page is: paths go through these two.
std::filesystem::path SpFsPath(const std::string& Utf8);
std::string SpUtf8Path(const std::filesystem::path& Path);

// Path must be a regular file this process can read; with AllowEmpty false also
// not empty. Size gets its size. On failure Error reads "cannot read PATH: REASON"
// ("cannot read fw.bin: Permission denied", "... Is a directory", "... is empty").
bool SpCheckInputFile(const std::string& Path, bool AllowEmpty, int64_t& Size, std::string& Error);

// Folder must be a folder this process can create files in. A folder that does not
// exist is created, with the folders above it that are missing (Created says so).
// On failure Error names the path and the reason.
bool SpPrepareTargetFolder(const std::string& Folder, bool& Created, std::string& Error);
