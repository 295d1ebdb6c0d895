// Text between the Win32 wide-character calls and our UTF-8 strings (Windows
// builds only).
#pragma once

#include <string>

// Length wide characters of Text as UTF-8; empty for a length of 0 or less or
// text that does not convert.
std::string SpUtf8(const wchar_t* Text, int Length);
// UTF-8 Text as wide characters; empty where it does not convert.
std::wstring SpWide(const std::string& Text);
