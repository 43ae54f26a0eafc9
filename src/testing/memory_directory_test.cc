// The in-memory tree keeps the directory service's contract: the engine's
// tests are only as good as that.
#include "testing/memory_directory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/temporary_name.h"

namespace tidemirror {
namespace {

using platform::CopyResult;
using platform::Directory;
using platform::Status;

TEST(MemoryTreeTest, DescriptionsReadAndWriteTheSameTree) {
  EXPECT_EQ(MemoryTree::Canonical("b/c.txt=x@-1.5:r a/:h a/deep/ link:l dir-link/:l dev:d t@2.0000001"),
            "a/:h\n"
            "a/deep/\n"
            "b/\n"
            "b/c.txt=x@-1.5:r\n"
            "dev:d\n"
            "dir-link/:l\n"
            "link:l\n"
            "t@2.0000001\n");
}

class MemoryCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Add("src/f=new@5:r dst/f=old@-10 dst/dir/");
    ASSERT_TRUE(tree_.Open("src", &src_).ok());
    ASSERT_TRUE(tree_.Open("dst", &dst_).ok());
  }
  CopyResult Copy(const char16_t* name, bool reset) {
    platform::CopyOptions options;
    options.reset_attributes = reset;
    return dst_->CopyFileFrom(*src_, u"f", name, options);
  }
  std::vector<std::u16string> Names(Directory& dir) {
    std::vector<std::u16string> names;
    EXPECT_TRUE(dir.List([&](const platform::ListedEntry& e) { names.emplace_back(e.name); }).ok());
    return names;
  }

  MemoryTree tree_;
  std::unique_ptr<Directory> src_, dst_;
};

// While the copy is under way it is a temporary file beside the old copy,
// which stays until the new one is complete.
TEST_F(MemoryCopyTest, CopiesUnderATemporaryNameAndReplacesTheOldCopyWhenComplete) {
  std::vector<std::u16string> during;
  std::string old_during;
  tree_.At(MemoryOp::kAttributes, "dst/f", [&] {
    during = Names(*dst_);
    old_during = tree_.Dump("dst");
  });
  const CopyResult result = Copy(u"f", true);
  EXPECT_TRUE(result.copy.ok());
  EXPECT_TRUE(result.attributes.ok());
  ASSERT_EQ(during.size(), 3u);
  EXPECT_TRUE(platform::IsTemporaryName(during[2]));
  EXPECT_NE(old_during.find("f=old@-10\n"), std::string::npos);
  EXPECT_EQ(tree_.Dump("dst"), "dir/\nf=new@5\n");
}

TEST_F(MemoryCopyTest, AFailedCopyLeavesTheOldCopyAndNoTemporaryFile) {
  tree_.Fail(MemoryOp::kAttributes, "dst/f", Status::Failure(platform::Code::kNoSpace, "test"));
  EXPECT_EQ(Copy(u"f", false).copy.code(), platform::Code::kNoSpace);
  EXPECT_EQ(Copy(u"dir", false).copy.code(), platform::Code::kIsADirectory);
  EXPECT_EQ(tree_.Dump("dst"), "dir/\nf=old@-10\n");
  // With the attributes to be reset, their failure leaves the copy standing
  // with the source's.
  const CopyResult result = Copy(u"f", true);
  EXPECT_TRUE(result.copy.ok());
  EXPECT_EQ(result.attributes.code(), platform::Code::kNoSpace);
  EXPECT_EQ(tree_.Dump("dst"), "dir/\nf=new@5:r\n");
}

}  // namespace
}  // namespace tidemirror
