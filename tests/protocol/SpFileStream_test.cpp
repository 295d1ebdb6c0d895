// The engine's file stream on this system's own file calls: the image the upload
// reads stays readable by others (a checksum tool, a second flasher), names are
// UTF-8 on every system, and a received file never replaces an existing one.
#include "SpFileStream.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

class SpFileStreamTest : public ::testing::Test {
protected:
  void SetUp() override { Folder = fs::path(MakeTempDir()); }
  void TearDown() override { RemoveTree(Folder.string()); }

  // The path of Name (UTF-8) in the folder, as the engine gets it: UTF-8 text.
  std::string Utf8Path(const std::string& Name) const {
    const std::u8string Text =
        (Folder / fs::path(std::u8string(Name.begin(), Name.end()))).u8string();
    return std::string(Text.begin(), Text.end());
  }
  static fs::path PathOf(const std::string& Utf8) {
    return fs::path(std::u8string(Utf8.begin(), Utf8.end()));
  }
  void Write(const std::string& Utf8, const TBytes& Data) const {
    std::ofstream Out(PathOf(Utf8), std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Data.data()),
              static_cast<std::streamsize>(Data.size()));
    ASSERT_TRUE(Out.good());
  }
  static TBytes ReadAll(TSpFileStream& Stream) {
    TBytes Data(static_cast<size_t>(Stream.Size()) + 16);
    const int Got = Stream.Read(Data.data(), static_cast<int>(Data.size()));
    Data.resize(Got > 0 ? static_cast<size_t>(Got) : 0);
    return Data;
  }

  fs::path Folder;
};

TEST_F(SpFileStreamTest, TheImageStaysReadableByOthersWhileItIsSent) {
  const std::string Image = Utf8Path("image.bin");
  const TBytes Data = PatternBytes(3000);
  Write(Image, Data);

  // Someone else reads it first (an editor, a checksum tool)...
  std::ifstream Other(PathOf(Image), std::ios::binary);
  ASSERT_TRUE(Other.is_open());
  auto Stream = TSpFileStream::OpenRead(Image);
  ASSERT_NE(Stream, nullptr) << "a reader elsewhere must not stop the upload";
  EXPECT_EQ(ReadAll(*Stream), Data);

  // ...and another reader may still come while the upload holds it.
  std::ifstream Later(PathOf(Image), std::ios::binary);
  ASSERT_TRUE(Later.is_open());
  TBytes Copy(Data.size());
  Later.read(reinterpret_cast<char*>(Copy.data()), static_cast<std::streamsize>(Copy.size()));
  EXPECT_EQ(Copy, Data);

  // A second upload of the same image (two stations, one image) opens it too.
  auto Second = TSpFileStream::OpenRead(Image);
  ASSERT_NE(Second, nullptr) << "a second sender must not be refused";
  EXPECT_EQ(ReadAll(*Second), Data);
}

struct TNameCase {
  const char* Name;
  size_t Size;
};

void PrintTo(const TNameCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class SpFileStreamNames : public SpFileStreamTest,
                          public ::testing::WithParamInterface<TNameCase> {};

TEST_P(SpFileStreamNames, UsesUtf8NamesForCreateReadAndSize) {
  const std::string Path = Utf8Path(GetParam().Name);
  const TBytes Data = PatternBytes(GetParam().Size, 7);
  TSpFileStream::TOpenResult Result = TSpFileStream::orFailed;
  {
    auto Created = TSpFileStream::CreateNew(Path, Result);
    ASSERT_EQ(Result, TSpFileStream::orOpened);
    ASSERT_NE(Created, nullptr);
    ASSERT_TRUE(Created->Write(Data.data(), static_cast<int>(Data.size())));
  }
  EXPECT_TRUE(fs::exists(PathOf(Path))) << "the name on disk is the UTF-8 name, decoded";
  EXPECT_TRUE(SpFileExists(Path));
  EXPECT_EQ(SpFileSizeByName(Path), static_cast<int64_t>(Data.size()));
  EXPECT_EQ(SpExtractFileName(Path), GetParam().Name);

  auto Stream = TSpFileStream::OpenRead(Path);
  ASSERT_NE(Stream, nullptr);
  EXPECT_EQ(ReadAll(*Stream), Data);

  auto Again = TSpFileStream::CreateNew(Path, Result);
  EXPECT_EQ(Again, nullptr);
  EXPECT_EQ(Result, TSpFileStream::orExists) << "never over an existing file";
}

INSTANTIATE_TEST_SUITE_P(Names, SpFileStreamNames,
                         ::testing::Values(TNameCase{.Name = "plain.bin", .Size = 1},
                                           TNameCase{.Name = "f\xC3\xBC.bin", .Size = 3000},
                                           TNameCase{.Name = "\xE6\x9B\xB4\xE6\x96\xB0.bin",
                                                     .Size = 0}),
                         [](const ::testing::TestParamInfo<TNameCase>& Info) {
                           return "Case" + std::to_string(Info.index);
                         });

} // namespace
