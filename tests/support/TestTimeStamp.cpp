/*
 * Compares a text with a shape of equal length, where d takes a digit and other characters just
 * themselves.
 */
#include "TestTimeStamp.h"

#include <cctype>

bool IsIsoTimeStamp(const std::string& Text) {
  const std::string Shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (Text.size() != Shape.size())
    return false;
  for (size_t I = 0; I < Shape.size(); ++I)
    if (Shape[I] == 'd' ? !std::isdigit(static_cast<unsigned char>(Text[I])) : Text[I] != Shape[I])
      return false;
  return true;
}
