// SHA-256, for the content hash that ties a stored run to the exact files it ran from.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zep {

class Sha256 {
  public:
    Sha256();
    void Add(std::string_view data);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string Hex();

  private:
    void Block(const uint8_t* block);
    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

} // namespace zep
