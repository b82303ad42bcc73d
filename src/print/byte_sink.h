#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pixtone {

// Where a page's bytes go, in order. A sink that cannot take them reports it its own way (by
// throwing, or by keeping the failure and dropping the rest).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;

    void write(std::string_view text) {
        write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

protected:
    ByteSink() = default;
    ByteSink(const ByteSink&) = default;
    ByteSink& operator=(const ByteSink&) = default;
};

}  // namespace pixtone
