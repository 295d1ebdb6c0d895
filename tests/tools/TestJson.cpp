/*
 * Parses one flat JSON object in a single pass from left to right. ParseFlatJsonObject drives a
 * TReader whose methods share the position At: String reads the keys, Value the values, Take the
 * punctuation between them. A failed step ends the whole parse with nullopt, so no step has to put
 * At back and no half-filled object gets out.
 */
#include "TestJson.h"

#include <cctype>
#include <cstdlib>

namespace {
struct TReader {
  const std::string& Text;
  size_t At = 0;

  void Spaces() {
    while (At < Text.size() && std::isspace(static_cast<unsigned char>(Text[At]))) {
      ++At;
    }
  }
  // Skips spaces even when C is not there, but consumes C only on a match, so a caller can try an
  // optional token and go on.
  bool Take(char C) {
    Spaces();
    if (At < Text.size() && Text[At] == C) {
      ++At;
      return true;
    }
    return false;
  }
  bool Word(const char* W) {
    const std::string S(W);
    // compare stops at the end of Text, so a cut-off word such as "tru" is a mismatch, not an
    // overrun.
    if (Text.compare(At, S.size(), S) == 0) {
      At += S.size();
      return true;
    }
    return false;
  }
  std::optional<std::string> String() {
    if (!Take('"')) {
      return std::nullopt;
    }
    std::string Out;
    while (At < Text.size()) {
      const char C = Text[At++];
      if (C == '"') {
        return Out;
      }
      if (static_cast<unsigned char>(C) < 0x20) {
        return std::nullopt; // control characters must be escaped
      }
      if (C != '\\') {
        Out += C;
        continue;
      }
      if (At >= Text.size()) {
        return std::nullopt;
      }
      const char E = Text[At++];
      switch (E) {
      case '"':
      case '\\':
      case '/':
        Out += E;
        break;
      case 'n':
        Out += '\n';
        break;
      case 'r':
        Out += '\r';
        break;
      case 't':
        Out += '\t';
        break;
      case 'b':
        Out += '\b';
        break;
      case 'f':
        Out += '\f';
        break;
      case 'u': {
        if (At + 4 > Text.size()) {
          return std::nullopt;
        }
        const long Code = std::strtol(Text.substr(At, 4).c_str(), nullptr, 16);
        At += 4;
        if (Code >= 0x80) {
          return std::nullopt; // the writer escapes only control characters
        }
        Out += static_cast<char>(Code);
        break;
      }
      default:
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  bool Value(TTestJsonValue& Out) {
    Spaces();
    if (At >= Text.size()) {
      return false;
    }
    if (Text[At] == '"') {
      auto S = String();
      if (S) {
        Out = *S;
      }
      return S.has_value();
    }
    if (Word("true")) {
      Out = true;
      return true;
    }
    if (Word("false")) {
      Out = false;
      return true;
    }
    if (Word("null")) {
      Out = nullptr;
      return true;
    }
    const char* Start = Text.c_str() + At;
    char* End = nullptr;
    const double D = std::strtod(Start, &End);
    // For "12," End lies two past Start and At moves to the comma. Nothing consumed means no
    // number, which is also how a nested "{" or "[" is refused.
    if (End == Start) {
      return false;
    }
    At += static_cast<size_t>(End - Start);
    Out = D;
    return true;
  }
};
} // namespace

std::optional<TTestJsonObject> ParseFlatJsonObject(const std::string& Text) {
  TReader R{Text};
  TTestJsonObject Object;
  if (!R.Take('{')) {
    return std::nullopt;
  }
  if (!R.Take('}')) {
    do {
      auto Key = (R.Spaces(), R.String());
      if (!Key || !R.Take(':')) {
        return std::nullopt;
      }
      TTestJsonValue V;
      // A repeated key is refused; otherwise the later value would silently replace the first.
      if (!R.Value(V) || Object.count(*Key)) {
        return std::nullopt;
      }
      Object[*Key] = V;
    } while (R.Take(','));
    if (!R.Take('}')) {
      return std::nullopt;
    }
  }
  R.Spaces();
  return R.At == Text.size() ? std::optional<TTestJsonObject>(Object) : std::nullopt;
}
