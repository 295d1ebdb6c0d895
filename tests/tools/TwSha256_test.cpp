/*
 * Checks TTwSha256 against published digests, then against itself at the lengths where padding
 * changes, and last on a file. The same input is hashed whole, in single bytes and on a reused
 * object, so that an error in the buffering between Update calls shows as a different digest.
 */
#include "TwSha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct TVector {
  std::string Message;
  size_t Repeat;
  const char* Digest;
};

// FIPS 180-4 examples and the NIST test vectors.
const TVector Vectors[] = {
    {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(TwSha256, StandardVectors) {
  for (const TVector& V : Vectors) {
    TTwSha256 Hash;
    // Repeat feeds the message in separate Update calls: the last vector makes a million calls of
    // one byte, which fill 15625 blocks of 64.
    for (size_t i = 0; i < V.Repeat; ++i) {
      Hash.Update(V.Message.data(), V.Message.size());
    }
    EXPECT_EQ(TTwSha256::ToHex(Hash.Final()), V.Digest) << V.Message.substr(0, 20);
  }
}

// Messages around the padding boundaries (55, 56, 63, 64 bytes), fed whole and
// byte by byte, give the same digest; the object is ready again after Final.
TEST(TwSha256, PaddingBoundariesAndPieces) {
  // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56
  // needs a second one. 119 and 120 are the same pair one block later.
  for (size_t Length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    std::string Message;
    for (size_t i = 0; i < Length; ++i) {
      // Neighbouring bytes differ, so a byte dropped or moved within a block changes the digest,
      // which a run of equal bytes could hide.
      Message += static_cast<char>(i * 31 + 7);
    }
    std::string Whole = TTwSha256::HexOf(Message.data(), Message.size());
    TTwSha256 Pieces;
    for (char C : Message) {
      Pieces.Update(&C, 1);
    }
    EXPECT_EQ(TTwSha256::ToHex(Pieces.Final()), Whole) << Length;
    Pieces.Update(Message.data(), Message.size());
    EXPECT_EQ(TTwSha256::ToHex(Pieces.Final()), Whole) << Length;
  }
  // 56 bytes of 'a' is a known value (the length field spills into a new block).
  std::string A56(56, 'a');
  EXPECT_EQ(TTwSha256::HexOf(A56.data(), A56.size()),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(TwSha256, File) {
  // The process id in the name keeps test processes that run side by side off each other's file.
  const std::string Path =
      (std::filesystem::temp_directory_path() / ("twsha-" + std::to_string(getpid()))).string();
  {
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    ASSERT_NE(F, nullptr);
    std::fputs("abc", F);
    // Closing writes out the buffered bytes before HexOfFile opens the path by itself.
    std::fclose(F);
  }
  EXPECT_EQ(TTwSha256::HexOfFile(Path),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::filesystem::remove(Path);
  EXPECT_EQ(TTwSha256::HexOfFile(Path), "");
}

} // namespace
