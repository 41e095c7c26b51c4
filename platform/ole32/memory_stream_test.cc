// The growable memory streams of CreateStreamOnHGlobal, which the filters use for MIME text.
#include <gtest/gtest.h>

#include <string>

#include "host/com_api.h"
#include "platform/testing/fault.h"

namespace {

// Each test gets a fresh stream on new memory (null handle) that is freed on its last release;
// fault::Reset on both sides keeps a failure injected by one test from reaching the next.
class MemoryStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream_), S_OK);
  }
  void TearDown() override {
    if (stream_ != nullptr) {
      // The last reference must drop to zero here, so a test that leaves a clone or a queried
      // interface unreleased fails.
      EXPECT_EQ(stream_->Release(), 0u);
    }
    fault::Reset();
  }

  ULONG Write(IStream* stream, const std::string& data) {
    ULONG written = 0;
    EXPECT_EQ(stream->Write(data.data(), static_cast<ULONG>(data.size()), &written), S_OK);
    return written;
  }
  std::string Read(IStream* stream, ULONG size) {
    std::string buffer(size, '\0');
    ULONG read = 0;
    EXPECT_EQ(stream->Read(&buffer[0], size, &read), S_OK);
    buffer.resize(read);
    return buffer;
  }
  uint64_t Seek(IStream* stream, int64_t move, DWORD origin) {
    // Starting at all ones makes a Seek that never sets the position show up as a huge value
    // rather than as 0.
    ULARGE_INTEGER position{~0ull};
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{move}, origin, &position), S_OK);
    return position.QuadPart;
  }
  std::string Content(IStream* stream) {
    Seek(stream, 0, STREAM_SEEK_SET);
    // A 1 MiB read is a short read on these small streams, and Read trims the buffer to the count
    // returned; for example, 15 bytes of content come back as a 15-byte string.
    return Read(stream, 1 << 20);
  }

  IStream* stream_ = nullptr;
};

TEST_F(MemoryStreamTest, ReadsWritesAndSeeksLikeAFile) {
  EXPECT_EQ(Write(stream_, "hello world"), 11u);
  EXPECT_EQ(Seek(stream_, 0, STREAM_SEEK_SET), 0u);
  EXPECT_EQ(Read(stream_, 5), "hello");
  EXPECT_EQ(Seek(stream_, 1, STREAM_SEEK_CUR), 6u);
  EXPECT_EQ(Read(stream_, 100), "world");  // a short read is still S_OK
  EXPECT_EQ(Read(stream_, 100), "");       // and so is reading at the end
  // From the end of 11 bytes, -5 lands at 11 - 5 = 6, the start of "world".
  EXPECT_EQ(Seek(stream_, -5, STREAM_SEEK_END), 6u);
  EXPECT_EQ(Read(stream_, 5), "world");

  // Before the start, or from nowhere: refused, and the position stays.
  ULARGE_INTEGER position{};
  // -12 from the end of 11 bytes would be -1, before the start.
  EXPECT_EQ(stream_->Seek(LARGE_INTEGER{-12}, STREAM_SEEK_END, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream_->Seek(LARGE_INTEGER{INT64_MIN}, STREAM_SEEK_CUR, &position),
            STG_E_INVALIDFUNCTION);
  // Origin 3 is none of STREAM_SEEK_SET, CUR or END (0, 1, 2).
  EXPECT_EQ(stream_->Seek(LARGE_INTEGER{0}, 3, &position), STG_E_INVALIDFUNCTION);
  // Still 11, where the read of "world" left it: each refused seek left the position alone.
  EXPECT_EQ(Seek(stream_, 0, STREAM_SEEK_CUR), 11u);

  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(Seek(stream_, 3, STREAM_SEEK_END), 14u);
  Write(stream_, "!");
  EXPECT_EQ(Content(stream_), std::string("hello world\0\0\0!", 15));

  STATSTG stat;
  ASSERT_EQ(stream_->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.cbSize.QuadPart, 15u);
  EXPECT_EQ(stat.pwcsName, nullptr);  // memory has no name
  // 7 is neither STATFLAG_DEFAULT nor STATFLAG_NONAME.
  EXPECT_EQ(stream_->Stat(&stat, 7), STG_E_INVALIDFLAG);
}

TEST_F(MemoryStreamTest, SetSizeCutsOrExtendsAndLeavesThePosition) {
  Write(stream_, "abcdef");
  ASSERT_EQ(stream_->SetSize(ULARGE_INTEGER{3}), S_OK);
  // Cutting to 3 leaves the position at 6, past the end, so the read that follows returns nothing.
  EXPECT_EQ(Seek(stream_, 0, STREAM_SEEK_CUR), 6u);
  EXPECT_EQ(Read(stream_, 10), "");
  ASSERT_EQ(stream_->SetSize(ULARGE_INTEGER{5}), S_OK);
  // Growing back to 5 gives zeros, not the old "de" that the cut dropped.
  EXPECT_EQ(Content(stream_), std::string("abc\0\0", 5));
  // A size of 1 TiB is refused, so the stream's size has a bound.
  EXPECT_EQ(stream_->SetSize(ULARGE_INTEGER{1ull << 40}), STG_E_MEDIUMFULL);
}

TEST_F(MemoryStreamTest, ClonesShareContentButNotPosition) {
  Write(stream_, "0123456789");
  Seek(stream_, 4, STREAM_SEEK_SET);
  IStream* clone = nullptr;
  ASSERT_EQ(stream_->Clone(&clone), S_OK);
  // The clone starts at the source's position 4 but then moves on its own: it reads "45" while
  // stream_ still reads "4".
  EXPECT_EQ(Read(clone, 2), "45");
  EXPECT_EQ(Read(stream_, 1), "4");
  Seek(clone, 0, STREAM_SEEK_END);
  Write(clone, "ab");
  EXPECT_EQ(Content(stream_), "0123456789ab");
  // The clone is a separate reference and needs its own release; TearDown only checks stream_.
  EXPECT_EQ(clone->Release(), 0u);
}

TEST_F(MemoryStreamTest, CopyToCountsWhatItMoved) {
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 31 % 251);
  Write(stream_, big);
  Seek(stream_, 10, STREAM_SEEK_SET);

  IStream* target = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  ULARGE_INTEGER read{}, written{};
  // Copies from position 10, bytes 10 to 150009.
  ASSERT_EQ(stream_->CopyTo(target, ULARGE_INTEGER{150000}, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 150000u);
  EXPECT_EQ(written.QuadPart, 150000u);
  EXPECT_EQ(Content(target), big.substr(10, 150000));
  // Asking for more than is left copies what is left.
  ASSERT_EQ(stream_->CopyTo(target, ULARGE_INTEGER{~0ull}, &read, &written), S_OK);
  // The second copy starts at 150010, so it moves 200000 - 150010 = 49990 bytes.
  EXPECT_EQ(read.QuadPart, big.size() - 150010);
  EXPECT_EQ(target->Release(), 0u);

  // Onto a clone of itself at its end: the copy must come from the content as it was.
  IStream* clone = nullptr;
  ASSERT_EQ(stream_->Clone(&clone), S_OK);
  Seek(clone, 0, STREAM_SEEK_END);
  Seek(stream_, 0, STREAM_SEEK_SET);
  // Source and target share content: the clone appends at 200000 while stream_ reads from 0. If
  // the copy read bytes it had just appended, the result would not be exactly 400000 bytes of big
  // + big.
  ASSERT_EQ(stream_->CopyTo(clone, ULARGE_INTEGER{big.size()}, &read, &written), S_OK);
  EXPECT_EQ(Content(stream_), big + big);
  EXPECT_EQ(clone->Release(), 0u);
}

TEST_F(MemoryStreamTest, RefusesWhatItDoesNotSupport) {
  EXPECT_EQ(stream_->LockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream_->UnlockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 0), STG_E_INVALIDFUNCTION);
  // Locking is refused, while Commit and Revert succeed and do nothing for memory.
  EXPECT_EQ(stream_->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream_->Revert(), S_OK);

  int memory = 0;
  IStream* other = reinterpret_cast<IStream*>(&memory);
  // The out-pointer is preset to a non-null value to show that a refused call clears it.
  EXPECT_EQ(CreateStreamOnHGlobal(&memory, TRUE, &other), E_INVALIDARG);  // only new memory
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);

  void* object = nullptr;
  EXPECT_EQ(stream_->QueryInterface(IID_ISequentialStream, &object), S_OK);
  // Released at once so that TearDown's count still reaches zero.
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(stream_->QueryInterface(IID_IStorage, &object), E_NOINTERFACE);
  // A failed QueryInterface leaves the out-pointer null.
  EXPECT_EQ(object, nullptr);
}

}  // namespace
