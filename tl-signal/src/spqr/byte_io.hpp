#pragma once
// Big-endian writer and bounded reader for the stored state. The reader fails with
// "invalid state" on any read past the end.

#include <cstdint>

#include "tl/crypto/bytes.hpp"

namespace tl::signal::spqr {

class ByteWriter {
 public:
  ByteWriter() { out_.reserve(8192); }  // one allocation for a usual state
  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value);
  void u32(uint32_t value);
  void u64(uint64_t value);
  void raw(crypto::ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void blob(crypto::ByteView bytes);  // u32 length ‖ bytes
  crypto::Bytes take() { return std::move(out_); }

 private:
  crypto::Bytes out_;
};

class ByteReader {
 public:
  explicit ByteReader(crypto::ByteView in) : in_(in) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  crypto::ByteView raw(size_t size);
  crypto::ByteView blob(size_t max_size);  // fails above max_size
  size_t remaining() const { return in_.size() - pos_; }
  bool at_end() const { return pos_ == in_.size(); }

 private:
  crypto::ByteView in_;
  size_t pos_ = 0;
};

}  // namespace tl::signal::spqr
