/*
 * Writes integers most significant byte first and blobs as a u32 length followed by their bytes,
 * and reads them back through a cursor that each typed read moves forward by calling raw(), which
 * checks the bounds first.
 */
#include "spqr/byte_io.hpp"

#include "spqr/fail.hpp"
#include "spqr/kdf.hpp"

namespace tl::signal::spqr {

void ByteWriter::u16(uint16_t value) {
  out_.push_back(static_cast<uint8_t>(value >> 8));
  out_.push_back(static_cast<uint8_t>(value));
}
void ByteWriter::u32(uint32_t value) {
  append_be32(out_, value);
}
void ByteWriter::u64(uint64_t value) {
  append_be64(out_, value);
}
void ByteWriter::blob(crypto::ByteView bytes) {
  u32(static_cast<uint32_t>(bytes.size()));
  raw(bytes);
}

// Comparing with remaining() rather than pos_ + size means a huge size cannot wrap around.
// fail_state throws, so pos_ is left unchanged on failure.
crypto::ByteView ByteReader::raw(size_t size) {
  if (size > remaining()) fail_state();
  auto out = in_.subspan(pos_, size);
  pos_ += size;
  return out;
}

uint8_t ByteReader::u8() {
  return raw(1)[0];
}

uint16_t ByteReader::u16() {
  auto b = raw(2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t ByteReader::u32() {
  uint32_t value = 0;
  for (uint8_t b : raw(4)) value = (value << 8) | b;
  return value;
}

uint64_t ByteReader::u64() {
  uint64_t value = 0;
  for (uint8_t b : raw(8)) value = (value << 8) | b;
  return value;
}

// The length prefix is checked against max_size before raw() checks it against the input. A prefix
// of 5000 with max 1152 fails even if 5000 bytes follow.
crypto::ByteView ByteReader::blob(size_t max_size) {
  const uint32_t size = u32();
  if (size > max_size) fail_state();
  return raw(size);
}

}  // namespace tl::signal::spqr
